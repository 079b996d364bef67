/*
 * Dispatches a message by recursion along linked handlers until one returns true, and converts
 * doubles to and from network byte order.
 */
#include "armconsole/netcontrol/NetHandler.h"

#include <cstring>

namespace logger {
namespace netcontrol {

bool NetHandler::handle(const uint8_t* bytes, size_t length) {
  return next_ != nullptr && next_->handle(bytes, length);
}

bool DeviceHandler::handleCommand(const uint8_t* bytes, size_t length) {
  return commands_ != nullptr && commands_->handle(bytes, length);
}

void DeviceHandler::addCommandHandler(NetHandler* handler) {
  if (handler == nullptr) return;
  if (commands_ == nullptr) {
    commands_ = handler;
    return;
  }
  // Appending keeps earlier handlers first, so they win when two match the same message.
  NetHandler* last = commands_;
  while (last->getNext() != nullptr) last = last->getNext();
  last->setNext(handler);
}

bool CommandHandler::handle(const uint8_t* bytes, size_t length) {
  // An empty message has length 0 and fails the length test, so bytes[0] is not read.
  if (length == static_cast<size_t>(argumentLength_) + 1 && bytes[0] == command_) {
    execute(bytes + 1);
    return true;
  }
  return NetHandler::handle(bytes, length);
}

double readBigEndianDouble(const uint8_t* bytes) {
  uint64_t bits = 0;
  // Shifting makes the result independent of host byte order: 3F F0 and six zero bytes give 1.0.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes[i];
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void writeBigEndianDouble(double value, uint8_t* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // Fills from out[7] down, lowest byte first.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

}  // namespace netcontrol
}  // namespace logger
