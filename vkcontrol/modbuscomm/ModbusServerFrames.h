#pragma once
// The Modbus TCP server's frames: the record a request is read into and a
// response is built in, the header's wire decoding, and the serving of one
// request on the register map. Function codes 1-6, 15 and 16 are served;
// the unit identifier is ignored and echoed.
//
// Wire layout (all multi-byte fields big-endian): bytes 0-1 transaction
// identifier, 2-3 protocol identifier, 4-5 length (the bytes that follow,
// unit identifier included), 6 unit identifier, 7 function code, 8...
// data. The record keeps the header fields in host order and the data bytes
// exactly as on the wire; it is zeroed before every receive, so data bytes
// that a request announces but does not carry read as 0.

#include <cstddef>
#include <cstdint>

namespace modbuscomm {

class IModbusPortMap;

struct ModbusFrame {
  static constexpr std::size_t HEADER_SIZE = 8;
  static constexpr std::size_t MAX_DATA = 255;
  // The largest length field a request may carry (unit identifier,
  // function code and 255 data bytes).
  static constexpr std::uint16_t MAX_LENGTH = 257;
  // The longest frame on the wire: 6 bytes before the unit identifier.
  static constexpr std::size_t MAX_WIRE_SIZE = 6 + MAX_LENGTH;

  std::uint16_t transactionId = 0;
  std::uint16_t protocolId = 0;
  std::uint16_t length = 0;
  std::uint8_t unitId = 0;
  std::uint8_t functionCode = 0;
  std::uint8_t data[MAX_DATA] = {};

  // The number of data bytes the length field announces (0 below 3).
  std::size_t announcedDataBytes() const { return length < 3 ? 0 : static_cast<std::size_t>(length - 2); }
};

namespace modbus_server {

// Function codes.
constexpr std::uint8_t READ_COILS = 1;
constexpr std::uint8_t READ_DISCRETE_INPUTS = 2;
constexpr std::uint8_t READ_HOLDING_REGISTERS = 3;
constexpr std::uint8_t READ_INPUT_REGISTERS = 4;
constexpr std::uint8_t WRITE_SINGLE_COIL = 5;
constexpr std::uint8_t WRITE_SINGLE_REGISTER = 6;
constexpr std::uint8_t WRITE_MULTIPLE_COILS = 15;
constexpr std::uint8_t WRITE_MULTIPLE_REGISTERS = 16;

// Exception codes.
constexpr int ILLEGAL_FUNCTION = 1;
constexpr int ILLEGAL_DATA_ADDRESS = 2;
constexpr int ILLEGAL_DATA_VALUE = 3;

constexpr std::uint16_t MAX_BITS = 2000;
constexpr std::uint16_t MAX_REGISTERS = 125;

// The header fields of 8 wire bytes into a zeroed record.
void decodeHeader(const std::uint8_t* bytes, ModbusFrame& frame);

// Serves `request` on the map. 0: `response` holds the normal response
// (its header copied from the request, its length set); otherwise the
// exception code to answer with. Values written before a failing one stay
// written.
int serveRequest(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response);

// A response's wire bytes (length + 6 of them, the protocol identifier 0 and
// the length's high byte 0) into `out`, which holds MAX_WIRE_SIZE bytes.
// Returns the count.
std::size_t encodeResponse(const ModbusFrame& response, std::uint8_t* out);

// True for the codes an exception response may carry (1-6, 10 and 11).
bool isKnownExceptionCode(int code);
// The exception response to `request` (its header, length 3, function code
// + 0x80, the code) into `out`; 9. A code isKnownExceptionCode refuses
// gives 0 and nothing is written.
std::size_t encodeException(const ModbusFrame& request, int code, std::uint8_t* out);

}  // namespace modbus_server

}  // namespace modbuscomm
