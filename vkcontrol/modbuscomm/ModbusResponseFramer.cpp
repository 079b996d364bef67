/*
 * Counts received bytes toward one Modbus TCP response, first up to the header's end and then up
 * to the frame length it announces, so that a read stops at the frame's last byte.
 */
#include "vkcontrol/modbuscomm/ModbusResponseFramer.h"

namespace modbuscomm {

std::size_t ModbusResponseFramer::wanted() const {
  if (!headerComplete()) return HEADER_SIZE - received_;
  return frameLength() - received_;
}

ModbusResponseFramer::Step ModbusResponseFramer::add(std::size_t count) {
  if (count > wanted()) count = wanted();  // never past the frame or the buffer
  const bool hadHeader = headerComplete();
  received_ = static_cast<uint16_t>(received_ + count);
  if (!headerComplete()) return Step::NeedMore;
  // Runs once per frame, on the call that completes the header: bytes 4-5 of 00 05 give an 11-byte
  // frame, 4 bytes still wanted.
  if (!hadHeader) {
    lengthField_ = static_cast<uint16_t>((buffer_[4] << 8) | buffer_[5]);
    if (buffer_[2] != 0 || buffer_[3] != 0 || lengthField_ < MIN_LENGTH_FIELD || lengthField_ > MAX_LENGTH_FIELD) {
      return Step::InvalidHeader;
    }
  }
  return received_ >= frameLength() ? Step::Complete : Step::NeedMore;
}

}  // namespace modbuscomm
