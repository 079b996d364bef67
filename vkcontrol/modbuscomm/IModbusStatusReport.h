#pragma once
// modbuscomm::IModbusStatusReport: what the Modbus information package of
// the primary interface reads of the Modbus client, so that the message
// library can write the report without linking the Modbus client. The
// Modbus controller implements it. Header-only.
//
// buildSignalStatus writes the signal status report into buffer (at most
// capacity bytes; the package passes 1411) and returns its length. A result
// of exactly 4 is the empty report; the caller then sets bytes 0-3 to 0.
// Called from the client sender's thread.

#include <cstdint>

namespace modbuscomm {

class IModbusStatusReport {
 public:
  virtual ~IModbusStatusReport() = default;
  virtual int buildSignalStatus(uint8_t* buffer, int capacity) = 0;
};

}  // namespace modbuscomm
