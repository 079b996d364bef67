#pragma once
// The conventions every robot device of the real arm keeps: target types,
// port ranges and the values and log lines for a port out of range, joint
// indexes, the flag table, and the small computations that devices share.
//
// The devices call these helpers from their operations, so that all of
// them answer a bad argument the same way:
//
//   int RealRobotDeviceH5::getStandardDigitalInput(unsigned port) {
//     return conventions::readDigital("getStandardDigitalInput", Port::StandardDigital, port,
//                                     [&] { return scb.getStandardInput(port); });
//   }

#include <array>
#include <atomic>
#include <cstdint>

#include "driverH5/dev/IRobotDevice.h"
#include "math/FixedVector.h"

namespace dev {
namespace conventions {

// The I/O port families and their sizes.
enum class Port { StandardDigital, ConfigurableDigital, ToolDigital, StandardAnalog, ToolAnalog };

constexpr unsigned portCount(Port kind) {
  switch (kind) {
    case Port::StandardDigital:
    case Port::ConfigurableDigital:
      return 8;
    case Port::ToolDigital:
    case Port::StandardAnalog:
    case Port::ToolAnalog:
      return 2;
  }
  return 0;
}
constexpr bool isValidPort(Port kind, unsigned port) { return port < portCount(kind); }
// Analog domains: 0 current, 1 voltage.
constexpr bool isValidDomain(int domain) { return domain == 0 || domain == 1; }

// Results of setters, and what getters answer for a port out of range.
inline constexpr int kDone = 0;
inline constexpr int kRefused = -1;
inline constexpr int kInvalidDigitalValue = -1;
inline constexpr double kInvalidAnalogValue = 0.0;
inline constexpr int kInvalidInputDomain = 0;
inline constexpr int kInvalidOutputDomain = 2;
// SELF_DIAGNOSTIC: the joint mode answered for a bad index or an unknown
// board mode.
inline constexpr int kUnknownJointMode = 245;
// Joint indexes of getJointMode: 0-5 the joints, 6 the tool.
inline constexpr int kToolJointModeIndex = 6;

// The text of the target-type error.
inline constexpr char kInvalidTargetTypeText[] = "Invalid target type";
// Target type 0 or 1; anything else throws std::invalid_argument with
// kInvalidTargetTypeText.
void checkTargetType(int targetType);

// Error log "RealRobotDeviceH5::<operation>: Invalid portNo was specified
// (<port>)."
void logInvalidPort(const char* operation, unsigned port);
// Error log "RealRobotDeviceH5::<operation>: Invalid number of joints was
// specified (<index>)."
void logInvalidJointCount(const char* operation, int index);

// Getters of one port: the value read, or the invalid-port log and the
// family's invalid value.
template <class Read>
int readDigital(const char* operation, Port kind, unsigned port, Read read) {
  if (!isValidPort(kind, port)) {
    logInvalidPort(operation, port);
    return kInvalidDigitalValue;
  }
  return static_cast<int>(read());
}
template <class Read>
double readAnalog(const char* operation, Port kind, unsigned port, Read read) {
  if (!isValidPort(kind, port)) {
    logInvalidPort(operation, port);
    return kInvalidAnalogValue;
  }
  return static_cast<double>(read());
}
template <class Read>
int readInputDomain(const char* operation, Port kind, unsigned port, Read read) {
  if (!isValidPort(kind, port)) {
    logInvalidPort(operation, port);
    return kInvalidInputDomain;
  }
  return static_cast<int>(read());
}
template <class Read>
int readOutputDomain(const char* operation, Port kind, unsigned port, Read read) {
  if (!isValidPort(kind, port)) {
    logInvalidPort(operation, port);
    return kInvalidOutputDomain;
  }
  return static_cast<int>(read());
}

// Setters: -1 without a log for a port (or domain) out of range; otherwise
// the write, then 0.
template <class Write>
int writePort(Port kind, unsigned port, Write write) {
  if (!isValidPort(kind, port)) return kRefused;
  write();
  return kDone;
}
template <class Write>
int writePortDomain(Port kind, unsigned port, int domain, Write write) {
  if (!isValidPort(kind, port) || !isValidDomain(domain)) return kRefused;
  write();
  return kDone;
}
// The tool digital output mode setter, which has no result: for an output
// out of range the invalid-port log and no write (never the write to another
// output).
template <class Write>
void writeToolDigitalOutputMode(unsigned output, Write write) {
  if (!isValidPort(Port::ToolDigital, output)) {
    logInvalidPort("setToolDigitalOutputMode", output);
    return;
  }
  write();
}
// Its getter: the mode, or the invalid-port log and kInvalidDigitalValue.
template <class Read>
int readToolDigitalOutputMode(unsigned output, Read read) {
  return readDigital("getToolDigitalOutputMode", Port::ToolDigital, output, read);
}

// Standard analog output domain change through the device's own
// operations: when the domain differs from getAnalogOutputDomain(port), the
// output value becomes 0 (setStandardAnalogOutput) before writeDomain runs,
// so the old value is never applied in the new domain.
template <class WriteDomain>
int changeAnalogOutputDomain(IRobotDevice& device, unsigned port, int domain, WriteDomain writeDomain) {
  if (!isValidPort(Port::StandardAnalog, port) || !isValidDomain(domain)) return kRefused;
  if (domain != device.getAnalogOutputDomain(port)) {
    device.setStandardAnalogOutput(port, 0.0);
    writeDomain();
  }
  return kDone;
}

// The three digital output families from one bit word, through the device's
// own setStandardDigitalOutput (bits 0-7), setConfigurableDigitalOutput
// (bits 8-15) and setToolDigitalOutput (bits 16-17); higher bits are ignored.
void setDigitalOutputBitsThrough(IRobotDevice& device, uint32_t bits);
// The bit word of the three families (standard in 0-7, configurable in 8-15,
// tool in 16-17).
constexpr uint32_t digitalBits(uint8_t standard, uint8_t configurable, uint8_t tool) {
  return uint32_t{standard} | (uint32_t{configurable} << 8) | ((uint32_t{tool} & 0x3u) << 16);
}

// getJointMode: index 0-5 a joint, 6 the tool; outside that the
// invalid-number log and kUnknownJointMode.
template <class Read>
int readJointMode(const char* operation, int index, Read read) {
  if (index < 0 || index > kToolJointModeIndex) {
    logInvalidJointCount(operation, index);
    return kUnknownJointMode;
  }
  return static_cast<int>(read(index));
}
// A joint index 0-5; outside that the error log "RealRobotDeviceH5::
// <operation>: Invalid joint index was specified (<index>)." and false.
bool checkJointIndex(const char* operation, int joint);

// The device's table of 32 integer flags, all 0 at first. An index outside
// 0-31 is refused with the error log "RealRobotDeviceH5::<operation>:
// Invalid flag index was specified (<index>)."; get then answers 0. Scripts
// and client interfaces set and read flags from their own threads, so every
// entry is an atomic word.
class FlagTable {
 public:
  static constexpr int kSize = 32;
  void set(int index, int32_t value);
  int32_t get(int index) const;

 private:
  std::array<std::atomic<int32_t>, kSize> flags_{};
};

// The safety mode as reported: the modes 12, 13, 14, 16, 18, 19, 22 and 23
// (the further safeguard stops) become 5 (SAFEGUARD_STOP).
int reportedSafetyMode(int safetyMode);
// Length of the force part (first three values) of a wrench.
double tcpForceScalar(const math::Vector6d& wrench);
// Sum over the joints of torque times speed.
double tcpPower(const math::Vector6d& torques, const math::Vector6d& speeds);
// Voltage times current in single precision.
double robotPower(float voltage, float current);
// The energy of one control cycle at the given power, Wh: period / 3600 *
// power.
double cycleEnergyWh(double powerW);

}  // namespace conventions
}  // namespace dev
