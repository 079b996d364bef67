#pragma once
// modbuscomm::IModbusPortMap: the Modbus server's address map onto the
// robot's I/O and state, the general-purpose registers of the real-time data
// exchange and the map's own 128 general-purpose 16-bit registers. The
// Modbus TCP server's connections turn every request into calls of it, and
// the script builtins of the map use the same object.
//
// Every operation reduces the 16-bit address modulo 10000 first and answers
// the Modbus exception code the server sends: 0 done, 2 illegal data
// address, 3 illegal data value. Register addresses 128-255 are the map's
// own registers, all 0 when the map is built: a write stores the low 16 bits
// of the value, a read answers them zero-extended (0-65535); neither is ever
// refused. Single accesses take no lock: the connection threads and the
// "RuntimeMachine" thread use the map at the same time.
//
// Header-only: the runtime machine owns the implementation, and the
// builtins and the runtime environment reach it through this interface.

#include <cstdint>

namespace modbuscomm {

class IModbusPortMap {
 public:
  static constexpr std::uint16_t ADDRESS_MODULUS = 10000;
  static constexpr std::uint16_t GENERAL_PURPOSE_REGISTER_BASE = 128;
  static constexpr std::uint16_t GENERAL_PURPOSE_REGISTER_COUNT = 128;
  static constexpr std::uint16_t MAX_REGISTERS_PER_READ = 125;

  static constexpr int STATUS_DONE = 0;
  static constexpr int STATUS_ILLEGAL_ADDRESS = 2;
  static constexpr int STATUS_ILLEGAL_VALUE = 3;

  virtual ~IModbusPortMap() = default;

  // A coil or discrete input: the level in `value`.
  virtual int readBit(std::uint16_t address, bool& value) = 0;
  // A holding or input register: the 16-bit value in the low bits of
  // `value`.
  virtual int readRegister(std::uint16_t address, std::int32_t& value) = 0;
  // value 0 or 1.
  virtual int writeBit(std::uint16_t address, std::uint8_t value) = 0;
  virtual int writeRegister(std::uint16_t address, std::int16_t value) = 0;
  // `count` registers from `start` into values[0 .. count-1]; a count above
  // 125 answers 2.
  virtual int readRegisters(std::uint16_t start, std::uint16_t count,
                            std::uint16_t (&values)[MAX_REGISTERS_PER_READ]) = 0;
  // Once per control cycle: the general-purpose registers for the readers
  // of other threads.
  virtual void publishSnapshot() = 0;
};

}  // namespace modbuscomm
