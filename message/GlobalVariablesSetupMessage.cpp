/*
 * Writes a list of names as a run of packages, each holding as many whole names as fit. The caller
 * starts serializeFrom at 0 and passes each returned index back in until it reaches the number of
 * names. The inherited one-package calls, send and serialize, throw instead.
 */
#include "message/GlobalVariablesSetupMessage.h"

#include <ostream>
#include <stdexcept>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

GlobalVariablesSetupMessage::GlobalVariablesSetupMessage(const std::vector<std::string>* names, uint64_t timestampUs)
    : Message(kind::GlobalVariablesSetupMessage.type, kind::GlobalVariablesSetupMessage.source), names_(names) {
  setTimestamp(timestampUs);
}

GlobalVariablesSetupMessage::~GlobalVariablesSetupMessage() = default;

std::pair<size_t, size_t> GlobalVariablesSetupMessage::serializeFrom(size_t startIndex, uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writer.u8(kPackageTypeProgramVariables);
  writer.u64(getTimestamp());
  writer.i8(getRobotMessageType());
  writer.u16(static_cast<uint16_t>(startIndex));
  // A null list counts as empty and gives the bare 16-byte header.
  const size_t count = names_ != nullptr ? names_->size() : 0;
  size_t index = startIndex;
  while (index < count) {
    const std::string& name = (*names_)[index];
    size_t length = name.size();
    // The 1 is for the line feed. After the header at position 16, a name of 1398 bytes just fits
    // (16 + 1398 + 1 = 1415); one of 1399 is cut to 1398.
    if (writer.position() + length + 1 > CHUNK_LIMIT) {
      if (index != startIndex) break;
      // Alone in an empty package and still too long: cut it.
      length = CHUNK_LIMIT - writer.position() - 1;
    }
    writer.bytes(name.data(), length);
    writer.u8('\n');
    ++index;
  }
  return {index, writer.finish()};
}

bool GlobalVariablesSetupMessage::send(net::Socket&, uint8_t*, int32_t&, uint32_t) const {
  throw std::runtime_error("Cannot send Global vars directly, they must go to a serialize message list first");
}

size_t GlobalVariablesSetupMessage::serialize(uint8_t*) const {
  throw std::runtime_error("Cannot serialize Global vars setup to a single message");
}

void GlobalVariablesSetupMessage::printOn(std::ostream& os) const {
  os << "GlobalVarsSetupMessage(";
  if (names_ != nullptr)
    for (const std::string& name : *names_) os << name << "\n";
  os << ")";
}

}  // namespace message
