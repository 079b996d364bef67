#include "vkcontrol/builtin/MessageBuiltins.h"

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The terminal's red and its reset, around a debug line.
const char* const RED = "\x1b[0;31m";
const char* const RESET = "\x1b[0m";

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

void halt_popup::popArguments(runtime::ValueStack& stack) { text_ = stack.popString(); }

void halt_popup::init(bool&) { throw rex::userHaltException(text_); }

}  // namespace builtin
