/*
 * Packs a project name, a version number and a build date into a single package. serialize first
 * makes the two texts fit, then writes the frame, the fields and the date in wire order. It works
 * on copies of the texts, so the object keeps the full ones and printOn shows them uncut.
 */
#include "message/VersionMessage.h"

#include <ostream>
#include <utility>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

VersionMessage::VersionMessage(std::string projectName, uint8_t major, uint8_t minor, int32_t patch,
                               std::string buildDate)
    : Message(kind::VersionMessage.type, kind::VersionMessage.source),
      name_(std::move(projectName)),
      major_(major),
      minor_(minor),
      patch_(patch),
      date_(std::move(buildDate)) {}

VersionMessage::~VersionMessage() = default;

size_t VersionMessage::serialize(uint8_t* buffer) const {
  std::string name = name_;
  std::string date = date_;
  // The name length travels in one byte.
  if (name.size() + 15 > MAX_SIZE || name.size() > 255) {
    name = "ProjectName";
    logOversizeOnce("Project name too long");
  }
  // 26 covers the 15 bytes before the name length, the length byte, two version bytes and two
  // int32.
  if (26 + name.size() + date.size() > MAX_SIZE) {
    // 35 is those 26 bytes plus the 9 letters of "BuildDate", so that text is used only where it
    // fits.
    if (name.size() + 35 > MAX_SIZE) {
      date.clear();
      logOversizeOnce("Project name so long no build date could be appended to message");
    } else {
      date = "BuildDate";
      logOversizeOnce("Project name and build date too long when combined");
    }
  }
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.u8(static_cast<uint8_t>(name.size()));
  writer.bytes(name.data(), name.size());
  writer.u8(major_);
  writer.u8(minor_);
  writer.i32(patch_);
  writer.i32(0);
  writer.bytes(date.data(), date.size());
  return writer.finish();
}

void VersionMessage::printOn(std::ostream& os) const {
  os << "VersionMessage(" << name_ << ", " << int(major_) << "." << int(minor_) << "." << patch_ << ", " << date_
     << ")";
}

}  // namespace message
