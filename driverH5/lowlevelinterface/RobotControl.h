#pragma once
// The cyclic robot-control exchange: once per bus cycle a control frame from
// the arm (start-of-cycle count, joint and tool status) and the answer (joint
// and tool commands), converted to and from two fixed-layout records.
//
// Record entries are numbered by 32-bit word (word k = bytes 4k..4k+3) or by
// byte; values are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/XillyProtocol.h"

namespace lowlevelinterface {

template <size_t Words>
struct WordEntry {
  static constexpr size_t WORDS = Words;
  std::array<uint8_t, 4 * Words> bytes{};

  void clear() { bytes.fill(0); }
  uint8_t getByte(size_t k) const { return bytes[k]; }
  void setByte(size_t k, uint8_t v) { bytes[k] = v; }
  uint32_t getWord(size_t k) const { return get<uint32_t>(k); }
  void setWord(size_t k, uint32_t v) { set(k, v); }
  int32_t getInt32(size_t k) const { return get<int32_t>(k); }
  void setInt32(size_t k, int32_t v) { set(k, v); }
  float getFloat(size_t k) const { return get<float>(k); }
  void setFloat(size_t k, float v) { set(k, v); }
  uint8_t* wordPointer(size_t k) { return bytes.data() + 4 * k; }
  const uint8_t* wordPointer(size_t k) const { return bytes.data() + 4 * k; }

  template <class T>
  T get(size_t k) const {
    static_assert(sizeof(T) == 4);
    T v;
    std::memcpy(&v, bytes.data() + 4 * k, 4);
    return v;
  }
  template <class T>
  void set(size_t k, T v) {
    static_assert(sizeof(T) == 4);
    std::memcpy(bytes.data() + 4 * k, &v, 4);
  }
};

// Joint command entry: byte 0 addressed flag (zero: package to 0x0E),
// bytes 1-4 command bytes, words 2-10 floats, word 11 a float kept locally.
struct JointCommandEntry : WordEntry<12> {
  static constexpr size_t ADDRESSED_BYTE = 0;
  void reset();
  bool isAddressed() const { return bytes[ADDRESSED_BYTE] != 0; }
  void setAddressed(bool addressed) { bytes[ADDRESSED_BYTE] = addressed ? 1 : 0; }
};

// Tool command entry: all zero except word 8 = 115200 and word 9 = 1.
struct ToolCommandEntry : WordEntry<13> {
  void reset();
};

// Joint status entry; byte 0 of word 20 is the received flag.
struct JointStatusEntry : WordEntry<21> {
  static constexpr size_t RECEIVED_BYTE = 80;
  bool isReceived() const { return bytes[RECEIVED_BYTE] != 0; }
  void setReceived(bool r) { bytes[RECEIVED_BYTE] = r ? 1 : 0; }
};

// Tool status entry; byte 1 of word 28 is the received flag.
struct ToolStatusEntry : WordEntry<29> {
  static constexpr size_t RECEIVED_BYTE = 113;
  bool isReceived() const { return bytes[RECEIVED_BYTE] != 0; }
  void setReceived(bool r) { bytes[RECEIVED_BYTE] = r ? 1 : 0; }
};

struct RobotControlDataTx {
  static constexpr int32_t DEFAULT_TRAILING = 11;

  RobotControlDataTx() { reset(); }
  void reset();

  JointCommandEntry joints[6];
  ToolCommandEntry tool;
  int32_t trailing = DEFAULT_TRAILING;  // not transmitted; low byte = safety mode
};

struct RobotControlDataRx {
  RobotControlDataRx() { reset(); }
  void reset();

  JointStatusEntry joints[6];
  ToolStatusEntry tool;
  uint32_t socCount = 0;
  bool socReceived = false;
  uint16_t handOffStatus = 0;
  uint16_t cycleBalance = 0;
};

// Payload sizes on the bus.
constexpr uint32_t JOINT_COMMAND_PAYLOAD = 40;
constexpr uint32_t TOOL_COMMAND_PAYLOAD = 19;
constexpr uint32_t JOINT_STATUS_PAYLOAD = 67;
constexpr uint32_t TOOL_STATUS_PAYLOAD = 81;

// When factor is exactly -1.0: negate words 2-7 and replace words 8 and 9 by
// (-word 9, -word 8). Otherwise unchanged.
void applyDirection(JointCommandEntry& entry, double factor);

// Payload conversions (exposed for the emulator-facing tests and the logger).
void writeJointCommandPayload(const JointCommandEntry& entry, uint8_t* out);  // 40 bytes
void writeToolCommandPayload(const ToolCommandEntry& entry, uint8_t* out);    // 19 bytes
void parseJointStatusPayload(const uint8_t* in, JointStatusEntry& entry);     // 67 bytes
void parseToolStatusPayload(const uint8_t* in, ToolStatusEntry& entry);       // 81 bytes

// Exact tests applied by the control hand-off, the command generation and
// the joints to values of their own records.
namespace robotcontrol {
// first != -1 and second == 7 (command mode, robot mode).
constexpr bool isCommandValid(int32_t first, int32_t second) { return first != -1 && second == 7; }
// first is -1, 1 or 4, or second != 7.
constexpr bool isCommandIdle(int32_t first, int32_t second) {
  return first == -1 || first == 1 || first == 4 || second != 7;
}
constexpr bool isTorqueMode(uint8_t mode) { return mode == 0x88; }
constexpr bool isEstimatedAccelerationMode(uint8_t mode) { return mode == 0x8B; }
constexpr bool isAccelerationGiven(uint8_t mode) { return (mode & 0x20) != 0; }
constexpr bool isDirectMode(uint8_t mode) { return (mode & 0x40) != 0; }
constexpr bool isPositionOnly(uint8_t mode) { return (mode & 0x7F) == 8; }
// All six values within +-2^-23.
constexpr double ZERO_BOUND = 1.1920928955078125e-7;
bool isZero(const double* six);
inline bool isZero(const std::array<double, 6>& v) { return isZero(v.data()); }
}  // namespace robotcontrol

class RobotControlManager {
 public:
  RobotControlManager(const INetworkMap& networkMap, charinterface::ByteReader& reader,
                      charinterface::ByteWriter& writer);
  virtual ~RobotControlManager();
  RobotControlManager(const RobotControlManager&) = delete;
  RobotControlManager& operator=(const RobotControlManager&) = delete;

  // Opens the reader, then the writer; returns the writer's descriptor.
  int open();
  void close();
  // One control frame with the six joint commands and the tool command.
  // True when the whole frame was written; device exceptions pass through.
  bool send(const RobotControlDataTx& command);
  // Blocks until a control frame with a correct CRC arrived and fills the
  // record; returns the last parse result (0 consumed, -1 malformed).
  int receive(RobotControlDataRx& status);
  // Waits up to timeoutMs for the next control frame to begin arriving:
  // > 0 ready to receive, 0 time-out, < 0 not open.
  int waitForFrame(int timeoutMs) { return reader_.waitReadable(timeoutMs); }

 private:
  const INetworkMap& networkMap_;
  charinterface::ByteReader& reader_;
  charinterface::ByteWriter& writer_;
  charinterface::XillyProtocolReader frameReader_;
  charinterface::XillyProtocolWriter frameWriter_;
  serdes::Package txPackage_;
  serdes::Package rxPackage_;
};

}  // namespace lowlevelinterface
