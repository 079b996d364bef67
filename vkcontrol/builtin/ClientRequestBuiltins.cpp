/*
 * Carries a value request through popArguments, init, step and pushResult. init gives the popped
 * question a request id and queues it, and step compares that id with the front reply on each
 * call. On a match the subclass's takeValue stores the value, which its pushResult later puts on
 * the stack. The base class holds the id and the subclass the value, so the four kinds differ in
 * the type they read and push.
 */
#include "vkcontrol/builtin/ClientRequestBuiltins.h"

#include "driverH5/dev/DeviceConstants.h"
#include "exceptions/ScriptExceptions.h"
#include "message/ReplyMessage.h"
#include "message/ReplyQueue.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// A foreign reply older than this many cycles (one second) has expired.
const std::uint64_t REPLY_LIFETIME_CYCLES = static_cast<std::uint64_t>(dev::getControlFrequency());

}  // namespace

request_value_from_primary_client::request_value_from_primary_client(std::int32_t id, std::int32_t kind)
    : kind_(kind) {
  // The keyword of the question is the builtin's own name.
  builtin::setSignature(*this, id, 1, 0, {builtinName(id)});
}

void request_value_from_primary_client::popArguments(runtime::ValueStack& stack) { question_ = stack.popString(); }

void request_value_from_primary_client::init(bool& finished) {
  // The message keeps at most 255 characters of the question.
  requestId_ = request_.set(question_.c_str(), kind_);
  runtime::IRuntimeMessageQueue* queue = builtin::environmentOf(*this).getRuntimeMessageQueue();
  // A missing queue ends the call like a failed push does: without a sent request no reply could
  // match, and step would wait without end.
  if (queue == nullptr || !queue->pushLowPriority(request_)) {
    throw rex::unknownRuntimeErrorException(
        "Too many messages queued up, request_value_from_primary_client failed.");
  }
  finished = false;
}

double request_value_from_primary_client::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& env = builtin::environmentOf(*this);
  message::ReplyQueue* replies = env.getReplyQueue();
  if (replies == nullptr || replies->isEmpty()) return available;
  const message::ReplyMessage* reply = replies->front();
  if (reply->getId() == requestId_) {
    // The value is taken before pop, because reply points at the queue's front entry.
    takeValue(*reply);
    replies->pop();
    finished = true;
    return 0.0;
  }
  // The own id is tested first, so the awaited reply is accepted at any age. At most one expired
  // reply goes per call: with three of them in front, the own reply is reached in the fourth call.
  if (env.getCycleCount() - reply->getTimestamp() > REPLY_LIFETIME_CYCLES) {
    utility::log(utility::LOG_WARNING, "Reply message with id %u has expired", static_cast<unsigned>(reply->getId()));
    replies->pop();
  }
  return available;
}

void request_boolean_from_primary_client::takeValue(const message::ReplyMessage& reply) { value_ = reply.getBool(); }
void request_boolean_from_primary_client::pushResult(runtime::ValueStack& stack) { stack.pushBool(value_); }

void request_integer_from_primary_client::takeValue(const message::ReplyMessage& reply) { value_ = reply.getInt(); }
void request_integer_from_primary_client::pushResult(runtime::ValueStack& stack) { stack.pushInt(value_); }

void request_float_from_primary_client::takeValue(const message::ReplyMessage& reply) { value_ = reply.getFloat(); }
void request_float_from_primary_client::pushResult(runtime::ValueStack& stack) { stack.pushFloat(value_); }

void request_string_from_primary_client::takeValue(const message::ReplyMessage& reply) { value_ = reply.getString(); }
void request_string_from_primary_client::pushResult(runtime::ValueStack& stack) { stack.pushString(value_); }

}  // namespace builtin
