#include "vkcontrol/builtin/IoFlagBuiltins.h"

#include "driverH5/dev/IRobotDevice.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/RunStateDependentIO.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace io {

namespace {

std::int32_t countOf(FlagSignal signal) {
  switch (signal) {
    case FlagSignal::Flag: return FLAG_COUNT;
    case FlagSignal::EuromapInput: return EUROMAP_INPUT_BITS;
    case FlagSignal::EuromapOutput: return EUROMAP_OUTPUT_BITS;
  }
  return 0;
}

// Within range, or the signal's WARNING with the number and false.
bool checkNumber(FlagSignal signal, std::int32_t number) {
  if (number >= 0 && number < countOf(signal)) return true;
  switch (signal) {
    case FlagSignal::Flag:
      utility::log(utility::LOG_WARNING, "%d is not a valid flag number", static_cast<int>(number));
      break;
    case FlagSignal::EuromapInput:
      utility::log(utility::LOG_WARNING, "%d is not a valid euromap input bit number", static_cast<int>(number));
      break;
    case FlagSignal::EuromapOutput:
      utility::log(utility::LOG_WARNING, "%d is not a valid euromap output bit number", static_cast<int>(number));
      break;
  }
  return false;
}

}  // namespace

flag_getter::flag_getter(std::int32_t id, FlagSignal signal, const char* keyword, bool restricted)
    : io_fun(id, 1, {keyword}, restricted), signal_(signal) {}

void flag_getter::popArguments(runtime::ValueStack& stack) { number_ = stack.popInt(); }

void flag_getter::start() {
  result_ = false;
  if (!checkNumber(signal_, number_)) return;
  dev::IRobotDevice& device = deviceOf(*this);
  switch (signal_) {
    case FlagSignal::Flag: result_ = device.getFlag(number_) != 0; break;
    // The range check makes the 8-bit bit number lossless.
    case FlagSignal::EuromapInput: result_ = device.getEuromapInput(static_cast<std::uint8_t>(number_)); break;
    case FlagSignal::EuromapOutput: result_ = device.getEuromapOutput(static_cast<std::uint8_t>(number_)); break;
  }
}

void flag_getter::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

flag_setter::flag_setter(std::int32_t id, FlagSignal signal, const char* keyword, bool restricted)
    : io_fun(id, 2, {keyword, "value"}, restricted), signal_(signal) {}

void flag_setter::popArguments(runtime::ValueStack& stack) {
  value_ = stack.popBool();
  number_ = stack.popInt();
}

void flag_setter::start() {
  if (!checkNumber(signal_, number_)) return;
  dev::IRobotDevice& device = deviceOf(*this);
  if (signal_ == FlagSignal::Flag) {
    device.setFlag(number_, value_ ? 1 : 0);
  } else {
    device.setEuromapOutput(static_cast<std::uint8_t>(number_), value_);
  }
}

}  // namespace io

get_flag::get_flag() : flag_getter(ID, io::FlagSignal::Flag, "flagNo", true) {}
set_flag::set_flag() : flag_setter(ID, io::FlagSignal::Flag, "flagNo", true) {}
get_euromap_input::get_euromap_input() : flag_getter(ID, io::FlagSignal::EuromapInput, "portNo", false) {}
get_euromap_output::get_euromap_output() : flag_getter(ID, io::FlagSignal::EuromapOutput, "portNo", false) {}
set_euromap_output::set_euromap_output() : flag_setter(ID, io::FlagSignal::EuromapOutput, "portNo", false) {}

set_euromap_runstate_dependent_choice::set_euromap_runstate_dependent_choice()
    : io_fun(ID, 2, {"outputs_number", "runstate_choice"}, false) {}

void set_euromap_runstate_dependent_choice::popArguments(runtime::ValueStack& stack) {
  choice_ = stack.popInt();
  output_ = stack.popInt();
}

void set_euromap_runstate_dependent_choice::start() {
  // An output outside 0-15 answers -1 and changes nothing; that is not an
  // error of the script.
  (void)io::runStateIoOf(*this).setEuromapOutputChoice(output_, choice_);
}

}  // namespace builtin
