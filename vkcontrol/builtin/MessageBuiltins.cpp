#include "vkcontrol/builtin/MessageBuiltins.h"

#include "driverH5/dev/DeviceConstants.h"
#include "exceptions/RuntimeException.h"
#include "message/ReplyMessage.h"
#include "message/ReplyQueue.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The terminal's red and its reset, around a debug line.
const char* const RED = "\x1b[0;31m";
const char* const RESET = "\x1b[0m";

// A reply for another request that stays at the front of the reply queue
// longer than this many cycles (one second) has expired.
const std::uint64_t REPLY_LIFETIME_CYCLES = static_cast<std::uint64_t>(dev::getControlFrequency());

}  // namespace

void textmsg::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }

void textmsg::popArguments(runtime::ValueStack& stack) {
  const std::string second = stack.popString();
  text_ = stack.popString() + second;
}

void textmsg::init(bool& finished) {
  message_.setText(text_.c_str());
  runtime::IRuntimeEnvironment* env = environment();
  if (runtime::IRuntimeMessageQueue* queue = env != nullptr ? env->getMessageQueue() : nullptr) {
    if (!queue->pushLowPriority(message_)) throw rex::unknownRuntimeErrorException("Too many textmsg sent.");
  }
  finished = true;
}

void varmsg::popArguments(runtime::ValueStack& stack) {
  value_ = stack.popValueText();
  name_ = stack.popString();
}

void varmsg::init(bool& finished) {
  message_.set(name_.c_str(), value_.c_str());
  runtime::IRuntimeEnvironment* env = environment();
  if (runtime::IRuntimeMessageQueue* queue = env != nullptr ? env->getMessageQueue() : nullptr) {
    if (!queue->pushLowPriority(message_)) {
      throw rex::unknownRuntimeErrorException("Queue full when pushing varmsg. Message overload.");
    }
  }
  finished = true;
}

void debugmsg::popArguments(runtime::ValueStack& stack) { text_ = stack.popString(); }

void debugmsg::init(bool& finished) {
  utility::log(utility::LOG_INFO, "%s%s%s", RED, text_.c_str(), RESET);
  finished = true;
}

popup::popup() { setSignature(*this, ID, 1, 4, {"s", "title", "warning", "error", "blocking"}); }

void popup::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushConstString("Popup");
  heap.pushBool(false);
  heap.pushBool(false);
  heap.pushBool(false);
}

void popup::popArguments(runtime::ValueStack& stack) {
  threadOf(*this).setLocalBool(BLOCKING_SLOT, stack.popBool());
  error_ = stack.popBool() ? 1 : 0;
  warning_ = stack.popBool() ? 1 : 0;
  title_ = stack.popString();
  text_ = stack.popString();
}

void popup::init(bool& finished) {
  runtime::Thread& thread = threadOf(*this);
  bool blocking = false;
  thread.getLocalBool(BLOCKING_SLOT, blocking);
  // The message keeps the first 255 bytes of the text and 31 of the title.
  const std::int32_t requestId =
      message_.set(text_.c_str(), title_.c_str(), warning_ != 0, error_ != 0, blocking);
  thread.setLocalInt(REQUEST_ID_SLOT, requestId);
  runtime::IRuntimeMessageQueue* queue = environmentOf(*this).getMessageQueue();
  // Without a queue nobody sees the pop-up: one that waits for its answer
  // would wait for ever, so it fails as a refused one does.
  if (queue == nullptr ? blocking : !queue->pushWithoutListener(message_)) {
    throw rex::unknownRuntimeErrorException("Message queue full, creating popup failed.");
  }
  if (blocking) {
    finished = false;
    return;
  }
  thread.addInstructions(NON_BLOCKING_INSTRUCTIONS);
  finished = true;
}

double popup::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& env = environmentOf(*this);
  std::int32_t requestId = 0;
  threadOf(*this).getLocalInt(REQUEST_ID_SLOT, requestId);
  message::ReplyQueue* replies = env.getReplyQueue();
  if (replies == nullptr || replies->isEmpty()) return available;
  const message::ReplyMessage* reply = replies->front();
  if (reply->getId() == requestId) {
    replies->pop();
    finished = true;
    return 0.0;
  }
  const std::uint64_t now = env.getCycleCount();
  // A stamp ahead of the cycle count (a count started afresh) is not old.
  if (now > reply->getTimestamp() && now - reply->getTimestamp() > REPLY_LIFETIME_CYCLES) {
    utility::log(utility::LOG_WARNING, "Reply message with id %u has expired", static_cast<unsigned>(reply->getId()));
    replies->pop();
  }
  return available;
}

double popup::stepAborting(double, bool& finished) {
  finished = true;
  return 0.0;
}

void halt_popup::popArguments(runtime::ValueStack& stack) { text_ = stack.popString(); }

void halt_popup::init(bool&) { throw rex::userHaltException(text_); }

}  // namespace builtin
