/*
 * Lets a script stop or redirect itself, check its own assumptions, and set or read a few run-time
 * modes. Arguments are popped last one first in popArguments, the action happens in init through
 * services of the runtime environment, and a value, where there is one, goes out in pushResult. An
 * init that sets finished ends the call there; powerdown and the two assertions leave it false, so
 * that step decides whether the thread goes on or waits. The environment and its services are
 * pointers that can be null, so they are tested before use.
 */
#include "vkcontrol/builtin/ProgramControlBuiltins.h"

#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "errorcodes/ErrorBase.h"
#include "exceptions/RuntimeException.h"
#include "message/TextMessage.h"
#include "vkcontrol/motion_control/IJointPositionDeviationHandler.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

const char* const POWERDOWN_TITLE = "POWERDOWN_REQUEST";

// Looks at the top value without popping it, so the caller can still name the value's type in an
// exception.
bool isIntValue(runtime::ValueStack& stack) {
  return std::string(runtime::getTypeName(stack.refFromTop(0))) == "Int";
}

}  // namespace

// ---- powerdown ---------------------------------------------------------------------------

powerdown::powerdown() { name = builtinName(ID); }

void powerdown::init(bool& finished) {
  title_ = POWERDOWN_TITLE;
  message_.set(title_.c_str(), "", 0, 0);
  runtime::IRuntimeEnvironment* env = environment();
  if (runtime::IRuntimeMessageQueue* queue = env != nullptr ? env->getMessageQueue() : nullptr) {
    // A full queue is only logged; nothing is retried, and the thread goes on to wait in step all
    // the same.
    if (!queue->pushWithoutListener(message_)) {
      utility::log(utility::LOG_ERROR, "Failed to push power down request as queue was full.");
    }
  }
  // Leaving finished false hands control to step, which keeps the thread here.
  finished = false;
}

double powerdown::step(double available, bool& finished) {
  // Never finishes: the program waits here until it is stopped.
  finished = false;
  // Returning all of the available time uses up the cycle, so no later statement runs in it.
  return available;
}

// ---- protective_stop ------------------------------------------------------------------------

void protective_stop::pushDefaultArguments(runtime::ValueStack& heap) {
  // The defaults are pushed in argument order, stop flag, error code and subcode, which is the
  // reverse of the pops below. The two orders have to be changed together.
  heap.pushBool(false);
  heap.pushInt(DEFAULT_ERROR_CODE);
  heap.pushInt(0);
}

void protective_stop::popArguments(runtime::ValueStack& stack) {
  subCode_ = stack.popInt();
  errorCode_ = stack.popInt();
  stopProgram_ = stack.popBool();
}

void protective_stop::init(bool& finished) {
  // Set before anything else, so that the early return for a missing service ends the call too.
  finished = true;
  runtime::IRuntimeEnvironment* env = environment();
  runtime::IProtectiveStop* stop = env != nullptr ? env->getProtectiveStop() : nullptr;
  if (stop == nullptr) return;
  stop->protectiveStop(
      errorcodes::ErrorBase(static_cast<std::uint32_t>(errorCode_), static_cast<std::uint32_t>(subCode_)),
      stopProgram_);
}

// ---- position_deviation_protective_stop --------------------------------------------------------

void position_deviation_protective_stop::popArguments(runtime::ValueStack& stack) {
  jointIndex_ = stack.popInt();
  // The unsigned cast checks both ends at once: 0 to 5 pass, 6 fails, and -1 becomes 4294967295
  // and fails as well.
  if (static_cast<std::uint32_t>(jointIndex_) > 5u) {
    throw rex::invalidArgumentValueException("Invalid joint index in position_deviation_protective_stop()",
                                             "joint_index", std::to_string(jointIndex_));
  }
}

void position_deviation_protective_stop::init(bool& finished) {
  finished = true;
  runtime::IRuntimeEnvironment* env = environment();
  if (handler_ == nullptr || env == nullptr) return;
  // The stop is requested for the cycle count after the present one, so a call in cycle 100 names
  // cycle 101.
  handler_->injectProtectiveStop(jointIndex_, env->getCycleCount() + 1);
}

// ---- position_deviation_warning ---------------------------------------------------------------

void position_deviation_warning::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(0.8); }

void position_deviation_warning::popArguments(runtime::ValueStack& stack) {
  // The threshold was given last and is popped first; the enable flag lies below it.
  threshold_ = stack.popFloat();
  enabled_ = stack.popBool();
}

void position_deviation_warning::init(bool& finished) {
  // NaN fails the range too.
  if (!(threshold_ > MINIMUM_THRESHOLD && threshold_ <= 1.0)) {
    // The range is open below and closed above, so MINIMUM_THRESHOLD itself is refused and 1.0 is
    // accepted. It is checked even when the warning is being disabled, and before either setting
    // is written, so a refused call leaves both as they were.
    std::ostringstream value;
    value << threshold_;
    throw rex::argumentOutOfRangeException("position_deviation_warning", "threshold", value.str());
  }
  if (runtime::IRuntimeEnvironment* env = environment()) {
    env->setPositionDeviationWarningThreshold(threshold_);
    env->setPositionDeviationWarningEnabled(enabled_);
  }
  finished = true;
}

// ---- pause_on_error_code ------------------------------------------------------------------------

void pause_on_error_code::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(-1); }

void pause_on_error_code::popArguments(runtime::ValueStack& stack) {
  // The type is tested before each pop, so a Float is reported by its type name and is still on
  // the stack when the exception leaves.
  if (!isIntValue(stack)) throw rex::typeNotIntException(runtime::getTypeName(stack.refFromTop(0)));
  argument_ = stack.popInt();
  if (!isIntValue(stack)) throw rex::typeNotIntException(runtime::getTypeName(stack.refFromTop(0)));
  code_ = stack.popInt();
  runtime::IRuntimeEnvironment* env = environment();
  runtime::ErrorCodeMessageHandler* handler = env != nullptr ? env->getErrorCodeMessageHandler() : nullptr;
  if (handler == nullptr) return;
  // Both limits are checked here, before init registers anything, so a call over a limit throws
  // without having changed the handler. The second check needs code_, so it has to come after the
  // pops.
  if (handler->isFull()) {
    throw rex::unknownRuntimeErrorException("pause_on_error_code: Number of active error codes exceeds limit");
  }
  if (handler->isSubCodeListFull(code_)) {
    throw rex::unknownRuntimeErrorException(
        "pause_on_error_code: Number of specified arguments for the error code exceeds limit");
  }
}

void pause_on_error_code::init(bool& finished) {
  finished = true;
  runtime::IRuntimeEnvironment* env = environment();
  runtime::ErrorCodeMessageHandler* handler = env != nullptr ? env->getErrorCodeMessageHandler() : nullptr;
  if (handler == nullptr) return;
  // A negative argument registers the code alone, while zero and above registers the pair. Zero is
  // therefore a real argument: (5, 0) goes to the two-value call and (5, -1) to the one-value
  // call.
  if (argument_ < 0) {
    handler->enablePauseOnErrorCode(code_);
  } else {
    handler->enablePauseOnErrorCode(code_, argument_);
  }
}

// ---- jump_to_label ---------------------------------------------------------------------------------

void jump_to_label::popArguments(runtime::ValueStack& stack) { label_ = stack.popInt(); }

void jump_to_label::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  runtime::Thread* thread = env != nullptr ? env->getCurrentThread() : nullptr;
  if (thread == nullptr || thread->program() == nullptr) {
    throw rex::unknownRuntimeErrorException(name + " called outside a script thread");
  }
  // The current thread is passed along because the jump concerns that thread, not the program as a
  // whole. finished is set only after the jump has returned, so an exception from it leaves the
  // flag untouched.
  thread->program()->jumpToLabel(label_, thread);
  finished = true;
}

// ---- assert --------------------------------------------------------------------------------------

asserttrue::asserttrue() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"condition", "msg"};
}

// The empty default tells init that no message was given, so the text stays "Assert failed"
// without a colon.
void asserttrue::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }

void asserttrue::popArguments(runtime::ValueStack& stack) {
  // The message is the second argument and so lies above the condition.
  msg_ = stack.popString();
  condition_ = stack.popBool();
}

void asserttrue::init(bool& finished) {
  // finished stays false even when the condition holds; step then ends the call without using any
  // time.
  finished = false;
  if (condition_) return;
  // The text is built in the member itself. That works because popArguments fills msg_ afresh for
  // each call, so prefixes do not pile up.
  msg_ = msg_.empty() ? std::string("Assert failed") : "Assert failed: " + msg_;
  utility::log(utility::LOG_ERROR, "%s", msg_.c_str());
  runtime::IRuntimeEnvironment* env = environment();
  if (env == nullptr) return;
  if (runtime::IRuntimeMessageQueue* queue = env->getMessageQueue()) {
    message::TextMessage text(msg_.c_str());
    if (!queue->pushWithoutListener(text)) {
      utility::log(utility::LOG_ERROR, "Failed to push assertion message as the queue was full.");
    }
  }
  // The fault is raised after the message has been offered to the queue, and also when the queue
  // was full, so a lost message does not hold it back.
  if (dev::IRobotDevice* device = env->getRobotDevice()) device->raiseFault(FAULT_SOURCE, FAULT_CODE, 0);
}

double asserttrue::step(double available, bool& finished) {
  // A true condition finishes at once and uses 0.0 of the cycle, so the script goes on in the same
  // cycle. A false one uses the whole cycle each time and keeps the thread at the assertion.
  finished = condition_;
  return condition_ ? 0.0 : available;
}

// ---- assert_equals -------------------------------------------------------------------------------

namespace {

bool numbersWithin(const runtime::word_t* a, const runtime::word_t* b, double epsilon) {
  // Two integers are subtracted in 64 bits, because 2147483647 - (-2147483648) = 4294967295 does
  // not fit in 32. A mixed pair falls through to the comparison as doubles.
  if (runtime::isIntNumber(a) && runtime::isIntNumber(b)) {
    const std::int64_t difference =
        static_cast<std::int64_t>(runtime::readInt(a)) - static_cast<std::int64_t>(runtime::readInt(b));
    return static_cast<double>(difference < 0 ? -difference : difference) <= epsilon;
  }
  const double difference = runtime::numberAsDouble(a) - runtime::numberAsDouble(b);
  // The bound is inclusive, so epsilon 0 still accepts equal numbers. A NaN in either value or in
  // epsilon makes the comparison false, and the assertion fails.
  return (difference < 0 ? -difference : difference) <= epsilon;
}

[[noreturn]] void mismatch(runtime::const_ref_val first, runtime::const_ref_val second) {
  throw rex::typeMismatchException(runtime::getTypeName(first), runtime::getTypeName(second));
}

}  // namespace

assert_equals::assert_equals() {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 1;
  argumentNames = {"val1", "val2", "epsilon"};
}

void assert_equals::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(0.0); }

void assert_equals::popArguments(runtime::ValueStack& stack) {
  epsilon_ = stack.popFloat();
  // The two values are only referenced, not popped. The comparison and the failure text both read
  // them in place, so the whole verdict is reached here and init merely acts on it.
  const runtime::const_ref_val second = stack.refFromTop(0);
  const runtime::const_ref_val first = stack.refFromTop(1);
  switch (first.kind) {
    case runtime::ValueKind::Number:
      // A different kind is an error in the script and throws, whereas equal kinds with different
      // contents make the assertion fail.
      if (second.kind != runtime::ValueKind::Number) mismatch(first, second);
      result_ = numbersWithin(first.data, second.data, epsilon_);
      break;
    case runtime::ValueKind::Pose:
      if (second.kind != runtime::ValueKind::Pose) mismatch(first, second);
      result_ = runtime::poseEquals(first, second, 0, epsilon_);
      break;
    case runtime::ValueKind::List:
      if (second.kind != runtime::ValueKind::List) mismatch(first, second);
      result_ = runtime::listEquals(first, second, epsilon_);
      break;
    default:
      // Kinds without a case above are compared without epsilon, and a difference in kind does not
      // throw here.
      result_ = runtime::compareValues(first, second, 0);
      break;
  }
  // Cleared on each call, so that text from an earlier failure does not remain after a comparison
  // that holds.
  failure_.clear();
  if (!result_) {
    std::ostringstream text;
    text << "Assert failed: First value was ";
    runtime::printValue(first, text);
    text << " but second was ";
    runtime::printValue(second, text);
    failure_ = text.str();
  }
  // The pop has to come last, since first and second refer to values on the stack that the
  // printing above still reads.
  stack.pop(2);
}

void assert_equals::init(bool& finished) {
  finished = false;
  if (result_) return;
  utility::log(utility::LOG_ERROR, "%s", failure_.c_str());
  runtime::IRuntimeEnvironment* env = environment();
  if (env == nullptr) return;
  if (runtime::IRuntimeMessageQueue* queue = env->getMessageQueue()) {
    message::TextMessage text(failure_.c_str());
    if (!queue->pushWithoutListener(text)) {
      utility::log(utility::LOG_ERROR, "Failed to push assertion equals message as the queue was full.");
    }
  }
  if (dev::IRobotDevice* device = env->getRobotDevice()) {
    // Uses the same fault source and code as asserttrue, so the device cannot tell the two
    // assertions apart; the message text does.
    device->raiseFault(asserttrue::FAULT_SOURCE, asserttrue::FAULT_CODE, 0);
  }
}

double assert_equals::step(double available, bool& finished) {
  // Works as in asserttrue: equal values end the call at no cost in time, while unequal ones hold
  // the thread here cycle after cycle.
  finished = result_;
  return result_ ? 0.0 : available;
}

// ---- motion version and simulation ------------------------------------------------------------

void motion_version_set::popArguments(runtime::ValueStack& stack) {
  version_ = stack.popInt();
  // Only 1 and 2 pass, so the cast to unsigned in init cannot change the value.
  if (version_ != 1 && version_ != 2) throw rex::invalidArgumentValueException(name, "version", std::to_string(version_));
}

void motion_version_set::init(bool& finished) {
  if (runtime::IRuntimeEnvironment* env = environment()) env->setMotionVersion(static_cast<std::uint32_t>(version_));
  finished = true;
}

motion_version_get::motion_version_get() { name = builtinName(ID); }

void motion_version_get::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  // The version is read when the result is pushed. Without an environment it is 2, the same
  // fallback the pose builtins use for their distance tolerance.
  stack.pushInt(static_cast<std::int32_t>(env != nullptr ? env->getMotionVersion() : 2u));
}

void in_simulation_mode::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  // The null test comes first and short-circuits, so a call without an environment reports false.
  simulated_ = env != nullptr && env->isSimulated();
  finished = true;
}

void in_simulation_mode::pushResult(runtime::ValueStack& stack) { stack.pushBool(simulated_); }

}  // namespace builtin
