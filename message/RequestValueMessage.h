#pragma once
// message::RequestValueMessage: a script asks the user for a value (robot
// message type 9, source 253); message::PopupMessage is its pop-up form.
//
// Payload: 15 int32 request id, 19 int32 request type (0 boolean, 1 integer,
// 2 float, 3 string, 8 pop-up), 23 text to the end.
//
// The request id is the value that set() returned: set takes the next number
// of the process-wide request counter (atomically) and the message keeps it,
// so two requests made before the sender runs keep their own ids and each
// builtin gets its reply.

#include <cstddef>
#include <cstdint>

#include "message/Message.h"

namespace message {

// Takes the next request id (the first is 1). Thread-safe.
int32_t nextRequestId();

class RequestValueMessage : public Message {
 public:
  static constexpr size_t TEXT_CAPACITY = 256;
  static constexpr size_t MAX_TEXT_LENGTH = 1393;

  RequestValueMessage();
  RequestValueMessage(const RequestValueMessage&) = default;
  RequestValueMessage& operator=(const RequestValueMessage&) = default;
  ~RequestValueMessage() override;

  // Text (255 characters) and request type; returns the new request id.
  int32_t set(const char* text, int32_t requestType);

  int32_t getRequestId() const { return requestId_; }
  int32_t getRequestType() const { return requestType_; }
  const char* getText() const { return text_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(RequestValueMessage)
  void printOn(std::ostream& os) const override;

 protected:
  int32_t requestId_ = 0;
  int32_t requestType_ = 0;
  char text_[TEXT_CAPACITY] = {};
};

class PopupMessage : public RequestValueMessage {
 public:
  static constexpr size_t TITLE_CAPACITY = 32;
  static constexpr int32_t POPUP_REQUEST_TYPE = 8;

  PopupMessage();
  PopupMessage(const PopupMessage&) = default;
  PopupMessage& operator=(const PopupMessage&) = default;
  ~PopupMessage() override;

  // Text (255), title (31) and the flags; returns the new request id.
  int32_t set(const char* text, const char* title, bool warning, bool error, bool blocking);

  const char* getTitle() const { return title_; }

  size_t serialize(uint8_t* buffer) const override;
  VK_MESSAGE_COPY_OPERATIONS(PopupMessage)
  void printOn(std::ostream& os) const override;

 private:
  char title_[TITLE_CAPACITY] = {};
  uint8_t warning_ = 0;
  uint8_t error_ = 0;
  uint8_t blocking_ = 0;
};

}  // namespace message
