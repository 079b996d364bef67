/*
 * Builds the packages that ask a client for a value or show a pop-up. set() must come before the
 * message is queued, because it stores the texts and draws the id that the caller later looks for
 * in the replies. Both serialize() functions write the common frame first and then their fields in
 * a fixed order; the text comes last and has no length field, so its end follows from the package
 * length.
 */
#include "message/RequestValueMessage.h"

#include <atomic>
#include <cstring>
#include <ostream>

#include "message/MessageTable.h"
#include "message/MessageText.h"
#include "message/PackageWriter.h"

namespace message {

// fetch_add returns the old value, so the first call gets 0 + 1 = 1. Relaxed order is enough
// because the ids need only be distinct. After 2147483647 they continue as negative numbers.
int32_t nextRequestId() {
  static std::atomic<uint32_t> counter{0};
  return static_cast<int32_t>(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

RequestValueMessage::RequestValueMessage()
    : Message(kind::RequestValueMessage.type, kind::RequestValueMessage.source) {}
RequestValueMessage::~RequestValueMessage() = default;

// Each call draws a new id, so setting a message again makes it a new request.
int32_t RequestValueMessage::set(const char* text, int32_t requestType) {
  copyCut(text_, text);
  requestType_ = requestType;
  requestId_ = nextRequestId();
  return requestId_;
}

size_t RequestValueMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(requestId_);
  writer.i32(requestType_);
  const size_t length = std::strlen(text_);
  if (length > MAX_TEXT_LENGTH) {
    static const char kError[] = "Error: RequestValueMessage exceeds MAX_SIZE";
    writer.bytes(kError, sizeof kError - 1);
    logOversizeOnce("RequestValueMessage exceeds MAX_SIZE");
  } else {
    writer.bytes(text_, length);
  }
  return writer.finish();
}

void RequestValueMessage::printOn(std::ostream& os) const { os << "RequestValueMessage(\"" << text_ << "\")"; }

// The base constructor has already set the source; just the type is set again from the pop-up's
// own row.
PopupMessage::PopupMessage() { setRobotMessageType(kind::PopupMessage.type); }
PopupMessage::~PopupMessage() = default;

int32_t PopupMessage::set(const char* text, const char* title, bool warning, bool error, bool blocking) {
  copyCut(title_, title);
  warning_ = warning ? 1 : 0;
  error_ = error ? 1 : 0;
  blocking_ = blocking ? 1 : 0;
  return RequestValueMessage::set(text, POPUP_REQUEST_TYPE);
}

size_t PopupMessage::serialize(uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  writer.i32(requestId_);
  writer.i32(requestType_);
  writer.u8(warning_);
  writer.u8(error_);
  writer.u8(blocking_);
  const size_t titleLength = std::strlen(title_);
  // One byte holds the title length, as the title buffer limits it to 31.
  writer.u8(static_cast<uint8_t>(titleLength));
  writer.bytes(title_, titleLength);
  const size_t length = std::strlen(text_);
  // 27 is the 15-byte frame, two int32 (8), three flags and the title length byte. A title of 5
  // and a text of 10 make 42 bytes.
  if (27 + titleLength + length > MAX_SIZE) {
    static const char kError[] = "Error: PopupMessage exceeds MAX_SIZE";
    writer.bytes(kError, sizeof kError - 1);
    logOversizeOnce("PopupMessage exceeds MAX_SIZE");
  } else {
    writer.bytes(text_, length);
  }
  return writer.finish();
}

void PopupMessage::printOn(std::ostream& os) const {
  os << "PopupMessage(\"" << text_ << "\", \"" << title_ << "\")";
}

}  // namespace message
