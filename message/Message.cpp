/*
 * Gives the message classes their shared parts: the frame, a default send and text output. send
 * and toString call the virtual serialize and printOn, so a class that fits one package need only
 * supply those.
 */
#include "message/Message.h"

#include <ostream>
#include <sstream>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"
#include "net/Socket.h"

namespace message {

Message::Message(int8_t type, int8_t source) : source_(source), type_(type) {}

Message::~Message() = default;

bool Message::send(net::Socket& socket, uint8_t* scratch, int32_t& retries, uint32_t pauseUs) const {
  const size_t length = serialize(scratch);
  return socket.sendall(scratch, length, retries, pauseUs);
}

std::string Message::toString() const {
  std::ostringstream os;
  printOn(os);
  return os.str();
}

// Must come before any payload write: 1 + 8 + 1 + 1 bytes after the 4-byte length bring the writer
// to position 15.
void Message::writeFrame(PackageWriter& writer) const {
  writer.u8(kPackageTypeRobotMessage);
  writer.u64(timestamp_);
  writer.i8(source_);
  writer.i8(type_);
}

std::ostream& operator<<(std::ostream& os, const Message& message) {
  message.printOn(os);
  return os;
}

}  // namespace message
