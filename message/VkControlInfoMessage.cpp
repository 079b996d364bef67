/*
 * Keeps the suffix and build date in fixed arrays that the constructor fills and serialize
 * measures anew, so a package takes at most 113 bytes: 37 fixed ones plus 48 and 28 of text.
 */
#include "message/VkControlInfoMessage.h"

#include <cstring>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

VkControlInfoMessage::VkControlInfoMessage(int32_t major, int32_t minor, int32_t patch, const char* suffix,
                                           const char* buildDate, bool simulated)
    : Message(kind::VkControlInfoMessage.type, kind::VkControlInfoMessage.source),
      major_(major),
      minor_(minor),
      patch_(patch),
      simulated_(simulated ? 1 : 0) {
  copyCut(suffix_, suffix);
  copyCut(date_, buildDate);
}

VkControlInfoMessage::~VkControlInfoMessage() = default;

size_t VkControlInfoMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(major_);
  writer.i32(minor_);
  writer.i32(patch_);
  // strlen needs the terminating zero; the array has one byte beyond MAX_SUFFIX for it, as date_
  // has beyond MAX_DATE.
  const size_t h = std::strlen(suffix_);
  writer.u16(static_cast<uint16_t>(h));
  writer.bytes(suffix_, h);
  const size_t t = std::strlen(date_);
  writer.u16(static_cast<uint16_t>(t));
  writer.bytes(date_, t);
  writer.u8(1);
  writer.u8(simulated_);
  writer.i32(0);
  return writer.finish();
}

void VkControlInfoMessage::printOn(std::ostream&) const {}

}  // namespace message
