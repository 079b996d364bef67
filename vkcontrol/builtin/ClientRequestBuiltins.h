#pragma once
// The primary-client request builtins: a program asks the operator, through
// the clients of the primary interface, for a Bool, an Int, a Float or a
// String. The call sends one request message (question, request id, kind)
// into the low-priority ring of the runtime's message queue, then watches
// the front of the reply queue once per cycle until the reply with its id
// arrives. A foreign reply at the front is left for its own call until it
// is older than one second of cycles; then it is dropped with a warning.

#include <cstdint>
#include <string>

#include "message/RequestValueMessage.h"
#include "vkcontrol/builtin/CommBuiltinSupport.h"

namespace message {
class ReplyMessage;
}

namespace builtin {

class request_value_from_primary_client : public runtime::builtin_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 protected:
  request_value_from_primary_client(std::int32_t id, std::int32_t kind);
  // Takes the reply's value into the subclass's field.
  virtual void takeValue(const message::ReplyMessage& reply) = 0;

 private:
  std::string question_;
  std::int32_t requestId_ = 0;
  message::RequestValueMessage request_;
  std::int32_t kind_;
};

class request_boolean_from_primary_client : public request_value_from_primary_client {
 public:
  static constexpr std::int32_t ID = builtinId("request_boolean_from_primary_client");
  request_boolean_from_primary_client() : request_value_from_primary_client(ID, 0) {}
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void takeValue(const message::ReplyMessage& reply) override;

 private:
  bool value_ = false;
};

class request_integer_from_primary_client : public request_value_from_primary_client {
 public:
  static constexpr std::int32_t ID = builtinId("request_integer_from_primary_client");
  request_integer_from_primary_client() : request_value_from_primary_client(ID, 1) {}
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void takeValue(const message::ReplyMessage& reply) override;

 private:
  std::int32_t value_ = 0;
};

class request_float_from_primary_client : public request_value_from_primary_client {
 public:
  static constexpr std::int32_t ID = builtinId("request_float_from_primary_client");
  request_float_from_primary_client() : request_value_from_primary_client(ID, 2) {}
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void takeValue(const message::ReplyMessage& reply) override;

 private:
  double value_ = 0.0;
};

class request_string_from_primary_client : public request_value_from_primary_client {
 public:
  static constexpr std::int32_t ID = builtinId("request_string_from_primary_client");
  request_string_from_primary_client() : request_value_from_primary_client(ID, 3) {}
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void takeValue(const message::ReplyMessage& reply) override;

 private:
  std::string value_;
};

}  // namespace builtin
