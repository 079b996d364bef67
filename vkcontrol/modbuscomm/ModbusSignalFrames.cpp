// The Modbus TCP frames a signal sends and the checks of the responses it
// gets back. Every frame starts with the 7-byte MBAP header (transaction id,
// protocol id 0, length of what follows the length field, unit id) and the
// function code; all 16-bit fields are big-endian. Counts are 8-bit in the
// signal, so the high byte of every quantity is 0; addresses are taken as
// their low 16 bits.

#include <algorithm>

#include "vkcontrol/modbuscomm/ModbusSignal.h"

namespace modbuscomm {
namespace {

// Masking keeps the low 16 bits of whatever comes in, so 400 (0x0190) is stored as 01 90 and an
// int address of -1, cast to uint32_t by the caller, as FF FF.
void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

// The header and the function code; returns the offset of the data (8).
std::size_t putHeader(uint8_t* frame, uint16_t transactionId, std::size_t length, int slaveId, uint8_t function) {
  put16(frame, transactionId);
  put16(frame + 2, 0);
  put16(frame + 4, static_cast<uint32_t>(length));
  frame[6] = static_cast<uint8_t>(slaveId & 0xFF);
  frame[7] = function;
  return 8;
}

// The length 6 covers unit id, function code, address and quantity (1 + 1 + 2 + 2); with the 6
// bytes up to and including the length field the frame is 12 bytes.
std::size_t readRequest(uint8_t* frame, uint16_t id, int slave, uint8_t function, int address, uint8_t count) {
  putHeader(frame, id, 6, slave, function);
  put16(frame + 8, static_cast<uint32_t>(address));
  put16(frame + 10, count);
  return 12;
}

}  // namespace

// Returns the number of bytes written to frame, or 0 when there is nothing that can be sent. The
// caller provides the room: the longest register write is 17 + 2 * 123 = 263 bytes. It changes
// nothing in the signal, so checkWriteEcho can call it again to rebuild the request.
std::size_t ModbusSignal::buildRequest(uint8_t* frame) const {
  const uint16_t id = transactionId_;
  switch (type_) {
    case signal_type::DIGITAL_INPUT:
      return readRequest(frame, id, slaveId_, 2, readAddress_, readCount_);
    case signal_type::REGISTER_INPUT:
      return readRequest(frame, id, slaveId_, 4, readAddress_, readCount_);
    case signal_type::DIGITAL_OUTPUT:
    case signal_type::MULTIPLE_DIGITAL_OUTPUT: {
      // With no write pending an output signal polls its own outputs: function 1 reads coils, and
      // further down function 3 reads holding registers.
      if (!writePending_) return readRequest(frame, id, slaveId_, 1, readAddress_, readCount_);
      if (type_ == signal_type::DIGITAL_OUTPUT && writeCount_ == 1) {
        putHeader(frame, id, 6, slaveId_, 5);
        put16(frame + 8, static_cast<uint32_t>(writeAddress_));
        // Function 5 carries the state as a whole word: 0xFF00 is on and 0x0000 is off.
        put16(frame + 10, outputBits_[0] ? 0xFF00 : 0x0000);
        return 12;
      }
      // Rounds up to whole bytes: 10 outputs give 17 / 8 = 2 bytes, a length field of 9 and a
      // frame of 15 bytes.
      const std::size_t bytes = (writeCount_ + 7u) / 8u;
      putHeader(frame, id, 7 + bytes, slaveId_, 15);
      put16(frame + 8, static_cast<uint32_t>(writeAddress_));
      put16(frame + 10, writeCount_);
      frame[12] = static_cast<uint8_t>(bytes);
      // The loop below only sets bits, so the bytes have to start at zero; this also leaves the
      // unused high bits of the last byte 0.
      std::fill(frame + 13, frame + 13 + bytes, uint8_t{0});
      for (std::size_t i = 0; i < writeCount_; ++i) {
        // The lowest bit goes first: output 9 lands in frame[14] as bit 1, value 2.
        if (outputBits_[i]) frame[13 + i / 8] = static_cast<uint8_t>(frame[13 + i / 8] | (1u << (i % 8)));
      }
      return 13 + bytes;
    }
    case signal_type::REGISTER_OUTPUT:
    case signal_type::MULTIPLE_REGISTER_OUTPUT: {
      if (!writePending_) return readRequest(frame, id, slaveId_, 3, readAddress_, readCount_);
      if (type_ == signal_type::REGISTER_OUTPUT && writeCount_ == 1) {
        putHeader(frame, id, 6, slaveId_, 6);
        put16(frame + 8, static_cast<uint32_t>(writeAddress_));
        put16(frame + 10, static_cast<uint32_t>(outputRegisters_[0]));
        return 12;
      }
      // 123 registers are the most that function 16 allows in one request; their 246 bytes still
      // fit the one-byte count in frame[12].
      const std::size_t q = std::min<std::size_t>(writeCount_, 123);
      putHeader(frame, id, 7 + 2 * q, slaveId_, 16);
      put16(frame + 8, static_cast<uint32_t>(writeAddress_));
      put16(frame + 10, static_cast<uint32_t>(q));
      frame[12] = static_cast<uint8_t>(2 * q);
      for (std::size_t i = 0; i < q; ++i) put16(frame + 13 + 2 * i, static_cast<uint32_t>(outputRegisters_[i]));
      return 13 + 2 * q;
    }
    case signal_type::MULTIPLE_REGISTER_IO: {
      if (!writePending_) return readRequest(frame, id, slaveId_, 3, readAddress_, readCount_);
      const std::size_t q = std::min<std::size_t>(writeCount_, 123);
      // Function 23 writes and reads in one exchange, so both address and quantity pairs go out.
      // Before the values come 11 counted bytes: unit id, function, four 16-bit fields and the
      // byte count. Two registers give length 15 and a frame of 21 bytes.
      putHeader(frame, id, 11 + 2 * q, slaveId_, 23);
      put16(frame + 8, static_cast<uint32_t>(readAddress_));
      put16(frame + 10, readCount_);
      put16(frame + 12, static_cast<uint32_t>(writeAddress_));
      put16(frame + 14, static_cast<uint32_t>(q));
      frame[16] = static_cast<uint8_t>(2 * q);
      for (std::size_t i = 0; i < q; ++i) put16(frame + 17 + 2 * i, static_cast<uint32_t>(outputRegisters_[i]));
      return 17 + 2 * q;
    }
    case signal_type::CUSTOM_COMMAND: {
      const std::size_t n = customData_.size();
      // A command that is too long is refused as a whole, not cut, because a shortened one would
      // mean something else to the server.
      if (8 + n > MAX_CUSTOM_FRAME_SIZE) return 0;
      putHeader(frame, id, 2 + n, slaveId_, static_cast<uint8_t>(customFunctionCode_ & 0xFF));
      for (std::size_t i = 0; i < n; ++i) frame[8 + i] = static_cast<uint8_t>(customData_[i] & 0xFF);
      return 8 + n;
    }
    default:
      return 0;
  }
}

bool ModbusSignal::checkReadResponse(const uint8_t* frame, std::size_t length, uint8_t functionCode,
                                     uint8_t byteCount) const {
  // The length is compared first, so the bytes indexed after it exist. The 9 is the 8 bytes up to
  // the function code plus the byte count itself; the length field counts unit id, function and
  // byte count, hence + 3. Two registers mean byteCount 4, length field 7 and 13 bytes in all.
  return length == std::size_t{byteCount} + 9 && frame[0] == (transactionId_ >> 8) &&
         frame[1] == (transactionId_ & 0xFF) && frame[2] == 0 && frame[3] == 0 && frame[4] == 0 &&
         frame[5] == byteCount + 3 && frame[6] == (slaveId_ & 0xFF) && frame[7] == functionCode &&
         frame[8] == byteCount;
}

// Rebuilds the request from the signal's present state and compares the answer with it, so the
// pending write and its values must still be as they were when sent. Bytes 8 to 11 hold the
// address and then the value (functions 5 and 6) or the quantity (15 and 16). The length field is
// tested against 6, not against the request, since a request of function 15 or 16 is longer than
// its answer.
bool ModbusSignal::checkWriteEcho(const uint8_t* frame, std::size_t length, uint8_t functionCode) const {
  if (length != 12) return false;
  uint8_t expected[MAX_REQUEST_SIZE];
  if (buildRequest(expected) < 12) return false;
  return std::equal(frame, frame + 4, expected) && frame[4] == 0 && frame[5] == 6 &&
         frame[6] == (slaveId_ & 0xFF) && frame[7] == functionCode && std::equal(frame + 8, frame + 12, expected + 8);
}

}  // namespace modbuscomm
