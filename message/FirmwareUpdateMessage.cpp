/*
 * Keeps the two progress bytes of a firmware update and writes them behind the common frame, flag
 * first, as a 17-byte package. Neither setProgress nor serialize checks the percentage against
 * 100.
 */
#include "message/FirmwareUpdateMessage.h"

#include <ostream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

FirmwareUpdateMessage::FirmwareUpdateMessage()
    : Message(kind::FirmwareUpdateMessage.type, kind::FirmwareUpdateMessage.source) {}

FirmwareUpdateMessage::~FirmwareUpdateMessage() = default;

void FirmwareUpdateMessage::setProgress(uint8_t active, uint8_t percent) {
  active_ = active;
  progress_ = percent;
}

size_t FirmwareUpdateMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.u8(active_);
  writer.u8(progress_);
  return writer.finish();
}

void FirmwareUpdateMessage::printOn(std::ostream& os) const {
  // Without the cast the stream would print the uint8_t as a character.
  os << "FirmwareUpdateMessage(" << static_cast<unsigned>(progress_);
}

}  // namespace message
