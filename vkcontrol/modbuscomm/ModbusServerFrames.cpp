/*
 * Turns a received Modbus request into reply bytes, with no network access and no state kept
 * between calls. decodeHeader fills a record's header, and the data bytes are added separately;
 * serveRequest then checks the record, calls the port map and builds the response. A result of 0
 * leads to encodeResponse, another value to encodeException, which works from the request because
 * a failed response may be half filled. The helpers return 0 or an exception code, so a status
 * from the map passes straight through.
 */
#include "vkcontrol/modbuscomm/ModbusServerFrames.h"

#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/vada/BigEndian.h"

namespace modbuscomm {

namespace modbus_server {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return vada::be::getU16(p); }
void putBe16(std::uint8_t* p, std::uint16_t v) { vada::be::putU16(p, v); }

void copyHeader(const ModbusFrame& request, ModbusFrame& response) {
  response.transactionId = request.transactionId;
  response.protocolId = 0;
  response.unitId = request.unitId;
  response.functionCode = request.functionCode;
}

std::uint16_t bytesForBits(std::uint16_t quantity) { return static_cast<std::uint16_t>((quantity + 7u) / 8u); }

int readBits(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response) {
  const std::uint16_t start = be16(request.data);
  const std::uint16_t quantity = be16(request.data + 2);
  // Checked before anything is written: 2000 bits need 250 bytes plus the count byte, 251 of the
  // record's 255.
  if (quantity < 1 || quantity > MAX_BITS) return ILLEGAL_DATA_VALUE;
  const std::uint16_t byteCount = bytesForBits(quantity);
  response.data[0] = static_cast<std::uint8_t>(byteCount);
  for (std::uint16_t k = 0; k < quantity; ++k) {
    bool level = false;
    const int status = map.readBit(static_cast<std::uint16_t>(start + k), level);
    if (status != 0) return status;
    // Bits are packed lowest first, so k = 10 lands in data[2] with mask 0x04. Only set bits are
    // written, which relies on serveRequest having zeroed the response.
    if (level) response.data[1 + k / 8] = static_cast<std::uint8_t>(response.data[1 + k / 8] | (1u << (k % 8)));
  }
  // Counts the unit identifier, function code, byte count and packed bits: 10 bits give 3 + 2 = 5.
  response.length = static_cast<std::uint16_t>(3 + byteCount);
  return 0;
}

int readRegisters(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response) {
  const std::uint16_t start = be16(request.data);
  const std::uint16_t quantity = be16(request.data + 2);
  if (quantity < 1 || quantity > MAX_REGISTERS) return ILLEGAL_DATA_VALUE;
  std::uint16_t values[IModbusPortMap::MAX_REGISTERS_PER_READ] = {};
  const int status = map.readRegisters(start, quantity, values);
  if (status != 0) return status;
  response.data[0] = static_cast<std::uint8_t>(2 * quantity);
  for (std::uint16_t k = 0; k < quantity; ++k) putBe16(response.data + 1 + 2 * k, values[k]);
  response.length = static_cast<std::uint16_t>(3 + 2 * quantity);
  return 0;
}

// The request as it came (its length; at most the record's data).
void echo(const ModbusFrame& request, ModbusFrame& response) {
  response.length = request.length;
  for (std::size_t i = 0; i < ModbusFrame::MAX_DATA; ++i) response.data[i] = request.data[i];
}

// Start address and quantity, length 6.
void acknowledgeRange(const ModbusFrame& request, ModbusFrame& response) {
  for (int i = 0; i < 4; ++i) response.data[i] = request.data[i];
  response.length = 6;
}

int writeCoils(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response) {
  const std::uint16_t start = be16(request.data);
  const std::uint16_t quantity = be16(request.data + 2);
  // The byte count must match the quantity exactly: 10 coils need 2. As isLongEnough has compared
  // the length with that same count, the loop reads only bytes the request announced.
  if (quantity < 1 || quantity > MAX_BITS || request.data[4] != bytesForBits(quantity)) return ILLEGAL_DATA_VALUE;
  for (std::uint16_t k = 0; k < quantity; ++k) {
    const std::uint8_t level = static_cast<std::uint8_t>((request.data[5 + k / 8] >> (k % 8)) & 1u);
    const int status = map.writeBit(static_cast<std::uint16_t>(start + k), level);
    if (status != 0) return status;
  }
  acknowledgeRange(request, response);
  return 0;
}

int writeRegisters(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response) {
  const std::uint16_t start = be16(request.data);
  const std::uint16_t quantity = be16(request.data + 2);
  if (quantity < 1 || quantity > MAX_REGISTERS || request.data[4] != 2 * quantity) return ILLEGAL_DATA_VALUE;
  for (std::uint16_t k = 0; k < quantity; ++k) {
    // The map takes signed values, so the wire word 0xFFFF is written as -1.
    const auto value = static_cast<std::int16_t>(be16(request.data + 5 + 2 * k));
    const int status = map.writeRegister(static_cast<std::uint16_t>(start + k), value);
    if (status != 0) return status;
  }
  acknowledgeRange(request, response);
  return 0;
}

// Whether the length field announces every byte the function reads: the
// unit identifier, the function code and four bytes of address and quantity
// (or value) for functions 1 to 6; for 15 and 16 also the byte count and the
// bytes it counts. A shorter request carries no address or value to serve.
bool isLongEnough(const ModbusFrame& request) {
  switch (request.functionCode) {
    case WRITE_MULTIPLE_COILS:
    case WRITE_MULTIPLE_REGISTERS:
      // The 7 covers the unit identifier, function code, address, quantity and byte count; 10
      // coils with 2 value bytes need a length of 9. A request below 7 does not carry data[4], so
      // that is tested first.
      return request.length >= 7 && request.length >= 7u + request.data[4];
    default: return request.length >= 6;
  }
}

bool isKnownFunction(std::uint8_t code) {
  switch (code) {
    case READ_COILS:
    case READ_DISCRETE_INPUTS:
    case READ_HOLDING_REGISTERS:
    case READ_INPUT_REGISTERS:
    case WRITE_SINGLE_COIL:
    case WRITE_SINGLE_REGISTER:
    case WRITE_MULTIPLE_COILS:
    case WRITE_MULTIPLE_REGISTERS: return true;
    default: return false;
  }
}

}  // namespace

void decodeHeader(const std::uint8_t* bytes, ModbusFrame& frame) {
  // Clears the data bytes too, so a reused record keeps nothing of the previous request. Data
  // stored in the record before this call is lost.
  frame = ModbusFrame{};
  frame.transactionId = be16(bytes);
  frame.protocolId = be16(bytes + 2);
  frame.length = be16(bytes + 4);
  frame.unitId = bytes[6];
  frame.functionCode = bytes[7];
}

int serveRequest(IModbusPortMap& map, const ModbusFrame& request, ModbusFrame& response) {
  // The request and the response must be different records, since this clears the response before
  // the request is read.
  response = ModbusFrame{};
  copyHeader(request, response);
  // The function is checked before the length, so an unsupported code gets exception 1 even when
  // the request is also too short.
  if (!isKnownFunction(request.functionCode)) return ILLEGAL_FUNCTION;
  if (!isLongEnough(request)) return ILLEGAL_DATA_VALUE;
  switch (request.functionCode) {
    // Both codes go through the same map call, so coils and discrete inputs share one address
    // space here, as do the two register kinds below.
    case READ_COILS:
    case READ_DISCRETE_INPUTS: return readBits(map, request, response);
    case READ_HOLDING_REGISTERS:
    case READ_INPUT_REGISTERS: return readRegisters(map, request, response);
    case WRITE_SINGLE_COIL: {
      const std::uint16_t value = be16(request.data + 2);
      // Modbus allows two values for a single coil, 0xFF00 for on and 0x0000 for off; another
      // value such as 0x0001 is refused before the map is touched.
      if (value != 0x0000 && value != 0xFF00) return ILLEGAL_DATA_VALUE;
      const int status = map.writeBit(be16(request.data), value == 0xFF00 ? 1 : 0);
      if (status != 0) return status;
      echo(request, response);
      return 0;
    }
    case WRITE_SINGLE_REGISTER: {
      const int status = map.writeRegister(be16(request.data), static_cast<std::int16_t>(be16(request.data + 2)));
      if (status != 0) return status;
      echo(request, response);
      return 0;
    }
    case WRITE_MULTIPLE_COILS: return writeCoils(map, request, response);
    case WRITE_MULTIPLE_REGISTERS: return writeRegisters(map, request, response);
    default: return ILLEGAL_FUNCTION;
  }
}

std::size_t encodeResponse(const ModbusFrame& response, std::uint8_t* out) {
  // No response is longer than 255 bytes after the length field.
  const std::uint16_t length = response.length > ModbusFrame::MAX_DATA ? ModbusFrame::MAX_DATA : response.length;
  putBe16(out, response.transactionId);
  putBe16(out + 2, 0);
  putBe16(out + 4, length & 0xFFu);
  out[6] = response.unitId;
  out[7] = response.functionCode;
  // The length field counts the unit identifier and function code, so a length of 5 leaves 3 data
  // bytes and an 11-byte frame.
  const std::size_t dataBytes = length < 2 ? 0 : static_cast<std::size_t>(length - 2);
  for (std::size_t i = 0; i < dataBytes; ++i) out[8 + i] = response.data[i];
  // A length below 2 still sends the unit identifier and function code the
  // header carries.
  return 8 + dataBytes;
}

bool isKnownExceptionCode(int code) { return (code >= 1 && code <= 6) || code == 10 || code == 11; }

std::size_t encodeException(const ModbusFrame& request, int code, std::uint8_t* out) {
  if (!isKnownExceptionCode(code)) return 0;
  putBe16(out, request.transactionId);
  putBe16(out + 2, 0);
  putBe16(out + 4, 3);
  out[6] = request.unitId;
  // The high bit marks an exception, so a failed function 3 is answered with 0x83.
  out[7] = static_cast<std::uint8_t>(request.functionCode | 0x80u);
  out[8] = static_cast<std::uint8_t>(code);
  return 9;
}

}  // namespace modbus_server

}  // namespace modbuscomm
