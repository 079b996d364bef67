#pragma once
// modbuscomm::ModbusResponseFramer: cuts the byte stream from a Modbus TCP
// server into response frames. The reader asks how many bytes the framer
// wants (the missing header bytes, then the missing bytes of the frame),
// reads at most that many into writePosition() and reports the count; the
// framer checks the MBAP header as soon as its 7 bytes are in and says when
// a frame is complete. A frame may arrive over several reads and several
// control cycles; the framer keeps the partial frame meanwhile.
//
// Header check: protocol id (bytes 2-3) 0, length field (bytes 4-5) 2 to
// 253, so a frame is 8 to 259 bytes and always fits the 260-byte buffer.

#include <cstddef>
#include <cstdint>

namespace modbuscomm {

class ModbusResponseFramer {
 public:
  static constexpr std::size_t BUFFER_SIZE = 260;
  static constexpr std::size_t HEADER_SIZE = 7;
  static constexpr uint16_t MIN_LENGTH_FIELD = 2;
  static constexpr uint16_t MAX_LENGTH_FIELD = 253;

  enum class Step { NeedMore, Complete, InvalidHeader };

  uint8_t* writePosition() { return buffer_ + received_; }
  // Bytes the next read may take (at least 1).
  std::size_t wanted() const;
  // count bytes (1 to wanted()) were written at writePosition().
  Step add(std::size_t count);
  // Forgets the current frame (received count 0).
  void clear() {
    received_ = 0;
    lengthField_ = 0;
  }

  bool headerComplete() const { return received_ >= HEADER_SIZE; }
  const uint8_t* frame() const { return buffer_; }
  // Length field + 6 once the header is in.
  std::size_t frameLength() const { return std::size_t{lengthField_} + 6; }
  uint16_t lengthField() const { return lengthField_; }
  uint16_t receivedCount() const { return received_; }

 private:
  uint8_t buffer_[BUFFER_SIZE] = {};
  uint16_t received_ = 0;
  uint16_t lengthField_ = 0;
};

}  // namespace modbuscomm
