/*
 * Sends the values behind a list of entries as a pass of packages, each carrying the count of
 * variables written before it. serializeFrom fills one package and returns the position and count
 * that the next call needs; send runs that loop straight to a socket. Values that no package could
 * hold go out as an empty entry and are handed to reportTooBig, which uses the caller's reported
 * set to stay quiet on later passes.
 */
#include "message/GlobalVariablesUpdateMessage.h"

#include <ostream>
#include <stdexcept>

#include "errorcodes/ErrorCodes.h"
#include "message/MessageTable.h"
#include "message/PackageWriter.h"
#include "message/RobotDriverMessage.h"
#include "net/Socket.h"
#include "utility/Log.h"

namespace message {

GlobalVariablesUpdateMessage::GlobalVariablesUpdateMessage(const std::vector<int32_t>* entries,
                                                           IGlobalVariableValues* values,
                                                           std::unordered_set<int32_t>* reported, uint64_t timestampUs)
    : Message(kind::GlobalVariablesUpdateMessage.type, kind::GlobalVariablesUpdateMessage.source),
      entries_(entries),
      values_(values),
      reported_(reported) {
  setTimestamp(timestampUs);
}

GlobalVariablesUpdateMessage::~GlobalVariablesUpdateMessage() = default;

void GlobalVariablesUpdateMessage::reportTooBig(int32_t variable) {
  if (reported_ != nullptr && reported_->count(variable) != 0) return;
  if (values_ != nullptr) {
    const uint64_t now = values_->controllerTimeUs();
    // The interval holds back only the driver message. A variable found too big within 5 s of the
    // last one still gets its log line and is still marked as reported.
    if (now - lastReportUs_ > REPORT_INTERVAL_US) {
      const RobotDriverMessage report(errorcodes::GUI_COMMUNICATION::INSTALLATION_VARIABLE_TOO_BIG(), now,
                                      kind::GlobalVariablesUpdateMessage.source, 2);
      values_->pushLowPriority(report);
      lastReportUs_ = now;
    }
  }
  utility::log(1, "Variable is too large to be sent to dovetail.");
  if (reported_ != nullptr) reported_->insert(variable);
}

GlobalVariablesUpdateMessage::Chunk GlobalVariablesUpdateMessage::serializeFrom(size_t position, uint16_t count,
                                                                                uint8_t* buffer) {
  PackageWriter writer(buffer);
  writer.u8(kPackageTypeProgramVariables);
  writer.u64(getTimestamp());
  writer.i8(getRobotMessageType());
  writer.u16(count);
  Chunk chunk;
  chunk.count = count;
  const size_t n = entryCount();
  size_t index = position;
  uint8_t value[MAX_SIZE];
  for (; index < n; ++index) {
    const int32_t entry = (*entries_)[index];
    // Skipped entries move the index but not the count: entries 5, -1, 0 end with next 3 and count
    // 2. So the count cannot serve as an entry index.
    if (entry == -1) continue;
    const size_t e = (entry == 0 || values_ == nullptr) ? 0 : values_->encodedSize(entry);
    const bool tooBig = e > MAX_VALUE_BYTES;
    size_t written = 0;
    if (e != 0 && !tooBig) {
      written = values_->encode(entry, value, sizeof value);
      // An encoder that disagrees with its own size gives the empty form.
      if (written != e + 1) written = 0;
    }
    // An empty entry takes a 0 byte and the line feed. Otherwise written already includes the type
    // code, so a value of 1398 bytes needs 1399 + 1 = 1400, which exactly fills the 1416 after the
    // header.
    const size_t need = written == 0 ? 2 : written + 1;
    if (writer.position() + need > MAX_SIZE) break;
    // Reported only after the room check, so an entry put off to the next chunk is not reported
    // twice. The number reported is the entry's index, not its value position.
    if (tooBig) reportTooBig(static_cast<int32_t>(index));
    if (written == 0) {
      writer.u8(0);
    } else {
      writer.bytes(value, written);
    }
    writer.u8('\n');
    ++chunk.count;
  }
  chunk.next = index;
  chunk.length = writer.finish();
  return chunk;
}

bool GlobalVariablesUpdateMessage::send(net::Socket& socket, uint8_t* scratch, int32_t& retries,
                                        uint32_t pauseUs) const {
  // serializeFrom may change lastReportUs_, which this const method cannot, so the pass runs on a
  // copy. The copy points to the same reported set, so variables marked during the pass stay
  // marked.
  GlobalVariablesUpdateMessage pass(*this);
  const size_t n = entryCount();
  size_t position = 0;
  uint16_t count = 0;
  // The body runs at least once, so an empty entry list still sends one 16-byte package.
  do {
    const Chunk chunk = pass.serializeFrom(position, count, scratch);
    if (!socket.sendall(scratch, chunk.length, retries, pauseUs)) return false;
    if (chunk.next == position && position < n) break;  // no progress
    position = chunk.next;
    count = chunk.count;
  } while (position < n);
  return true;
}

size_t GlobalVariablesUpdateMessage::serialize(uint8_t*) const {
  throw std::runtime_error("Cannot serialize Global vars to a single message");
}

void GlobalVariablesUpdateMessage::printOn(std::ostream& os) const { os << "VarMessage(\")"; }

}  // namespace message
