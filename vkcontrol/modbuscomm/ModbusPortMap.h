#pragma once
// modbuscomm::ModbusPortMap: the Modbus face of the robot's I/O and state,
// the general-purpose registers of the real-time data exchange and the
// map's own 128 general-purpose 16-bit registers (see IModbusPortMap.h for
// the address rules and the status codes). The runtime machine owns the one
// map and hands it to the runtime environment; the Modbus server's
// connection threads and the map builtins call it.
//
// Values of every register are answered zero-extended (0-65535): scaled
// values are rounded to the nearest integer (halves away from zero) and cut
// to their low 16 bits, so a negative value reads in two's complement.
//
// Threads: no lock. Connection threads, scripts on the runtime thread and
// the cycle's publishSnapshot use the map at the same time. The map's own
// registers and the latched clock are 16-bit atomics, written and read
// whole. Multi-register reads of 128-255 take the snapshot the cycle
// published, through a sequence lock: every reader copies one whole
// cycle's registers (and copies again when the cycle published during its
// copy), and the cycle never waits for a reader. Writes of the digital
// output registers change only the outputs they name, each through its own
// setter, so that a concurrent change of another output (by a script or
// another client) is never undone.

#include <atomic>
#include <cstdint>

#include "vkcontrol/modbuscomm/IModbusPortMap.h"

namespace dev {
class IRobotDevice;
}
namespace runtime {
class IRTDataFacilitator;
}

namespace modbuscomm {

class ModbusPortMap final : public IModbusPortMap {
 public:
  // The address that reads as address 0 and refuses writes.
  static constexpr std::uint16_t ALIAS_OF_ZERO = 9999;
  static constexpr std::uint16_t CLOCK_LATCH_REGISTER = 2048;

  // The machine is not owned; its device, register file and environment
  // are asked for at every call.
  explicit ModbusPortMap(runtime::IRTDataFacilitator& machine);
  ~ModbusPortMap() override;

  ModbusPortMap(const ModbusPortMap&) = delete;
  ModbusPortMap& operator=(const ModbusPortMap&) = delete;

  int readBit(std::uint16_t address, bool& value) override;
  int readRegister(std::uint16_t address, std::int32_t& value) override;
  int writeBit(std::uint16_t address, std::uint8_t value) override;
  int writeRegister(std::uint16_t address, std::int16_t value) override;
  int readRegisters(std::uint16_t start, std::uint16_t count,
                    std::uint16_t (&values)[MAX_REGISTERS_PER_READ]) override;
  void publishSnapshot() override;

  // An SI value (A for domain 0, V for domain 1) as the 16-bit analog value;
  // another domain logs an error and gives 0.
  static std::uint16_t analogSIUnitToUINT16(double value, int domain);
  // The nearest integer (halves away from zero), cut to 16 bits; a
  // non-finite value gives 0.
  static std::uint16_t roundToRegister(double value);

 private:
  int readBitAt(dev::IRobotDevice& device, std::uint16_t a, bool& value);
  int readRegisterAt(dev::IRobotDevice& device, std::uint16_t a, std::int32_t& value);
  int writeBitAt(dev::IRobotDevice& device, std::uint16_t a, bool on);
  int writeRegisterAt(dev::IRobotDevice& device, std::uint16_t a, std::uint16_t value);
  void latchClock(double seconds);

  runtime::IRTDataFacilitator& machine_;
  std::atomic<std::uint16_t> registers_[GENERAL_PURPOSE_REGISTER_COUNT];
  // milliseconds, seconds, minutes, hours, days.
  std::atomic<std::uint16_t> clock_[5];
  // The published snapshot, four registers to a word; the sequence is odd
  // while the cycle writes it and 0 before the first publication.
  static constexpr unsigned SNAPSHOT_WORDS = GENERAL_PURPOSE_REGISTER_COUNT / 4;
  // A copy of the snapshot of one cycle; false before the first publication.
  bool readSnapshot(std::uint16_t (&out)[GENERAL_PURPOSE_REGISTER_COUNT]) const;
  std::atomic<std::uint32_t> snapshotSequence_{0};
  std::atomic<std::uint64_t> snapshotWords_[SNAPSHOT_WORDS];
};

}  // namespace modbuscomm
