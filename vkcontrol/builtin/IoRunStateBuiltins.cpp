/*
 * Stores run-state choices for outputs in the RunStateDependentIO table: one setter takes a list
 * and gives it a fixed choice, the other takes one number with its choice. popArguments fills the
 * fields, then init calls start, which checks them against countOf and calls the table setter for
 * the output kind. step matters only to the builtins that finish a cycle later. Those use
 * next_cycle_finish, whose started must run before stepToNextCycle, because the step compares the
 * current cycle with the one noted there.
 */
#include "vkcontrol/builtin/IoRunStateBuiltins.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/RunStateDependentIO.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace io {

namespace {

// Each base is the end of the range before it, so the combined numbers leave no gap: 0-7, then
// 8-9, then 10-11. A changed output count moves the later bases along with it.
constexpr std::int32_t COMBINED_TOOL_BASE = STANDARD_DIGITAL_OUTPUTS;                         // 8
constexpr std::int32_t COMBINED_ANALOG_BASE = COMBINED_TOOL_BASE + TOOL_DIGITAL_OUTPUTS;       // 10
constexpr std::int32_t COMBINED_COUNT = COMBINED_ANALOG_BASE + STANDARD_ANALOG_OUTPUTS;        // 12
// A list call carries no choice of its own, so the combined branch passes this one for the entries
// it stores.
constexpr std::int32_t CHOICE_LOW_WHEN_STOPPED = 1;

std::int32_t countOf(RunStateOutputs outputs) {
  switch (outputs) {
    case RunStateOutputs::Combined: return COMBINED_COUNT;
    case RunStateOutputs::StandardDigital: return STANDARD_DIGITAL_OUTPUTS;
    case RunStateOutputs::ToolDigital: return TOOL_DIGITAL_OUTPUTS;
    case RunStateOutputs::ConfigurableDigital: return CONFIGURABLE_DIGITAL_OUTPUTS;
    case RunStateOutputs::StandardAnalog: return STANDARD_ANALOG_OUTPUTS;
    case RunStateOutputs::GpBoolean: return GP_BOOLEAN_REGISTERS;
    case RunStateOutputs::GpInteger: return GP_INTEGER_REGISTERS;
    case RunStateOutputs::GpFloat: return GP_FLOAT_REGISTERS;
  }
  // Reached only by a value outside the enumeration. A count of 0 then makes the callers refuse
  // any number, and any list that is not empty.
  return 0;
}

// A combined number 0-11 to its table setter.
std::int32_t setCombinedChoice(runtime::RunStateDependentIO& table, std::int32_t n, std::int32_t choice) {
  // Expects a number already checked as 0-11: a negative one would go to the standard digital
  // setter, one above 11 to the analog setter. 9 becomes tool output 1, and 11 becomes analog
  // output 1.
  if (n < COMBINED_TOOL_BASE) return table.setStandardDigitalOutputChoice(n, choice);
  if (n < COMBINED_ANALOG_BASE) return table.setToolDigitalOutputChoice(n - COMBINED_TOOL_BASE, choice);
  return table.setStandardAnalogOutputChoice(n - COMBINED_ANALOG_BASE, choice);
}

}  // namespace

void next_cycle_finish::started(runtime::IRuntimeEnvironment& env) {
  startCycle_ = env.getCycleCount();
  // Cleared at the start, or a second run of the same object would finish on its first step.
  waited_ = false;
}

double next_cycle_finish::stepToNextCycle(runtime::IRuntimeEnvironment* env, double available, bool& finished) {
  // A later cycle has begun (or the rest of the start's cycle was used up
  // already, where the environment counts no cycles).
  if (waited_ || (env != nullptr && env->getCycleCount() != startCycle_)) {
    finished = true;
    return 0.0;
  }
  // Started in cycle 100 and stepped in cycle 100, the builtin takes all the available time and
  // stays pending; the step in 101 sees a different count and finishes, using none. Without an
  // environment there is no count to compare, so waited_ alone ends the wait on the second step.
  waited_ = true;
  finished = false;
  return available;
}

runstate_list_setter::runstate_list_setter(std::int32_t id, RunStateOutputs outputs, bool finishesNextCycle)
    : io_fun(id, 1, {"outputs_list"}, false), outputs_(outputs), finishesNextCycle_(finishesNextCycle) {}

void runstate_list_setter::popArguments(runtime::ValueStack& stack) { list_ = stack.popIntVector(); }

void runstate_list_setter::init(bool& finished) {
  start();
  // The cycle is noted after start has returned, so a refused list throws before any wait is set
  // up.
  if (finishesNextCycle_) started(environmentOf(*this));
  finished = !finishesNextCycle_;
}

double runstate_list_setter::step(double available, bool& finished) {
  return stepToNextCycle(environment(), available, finished);
}

void runstate_list_setter::start() {
  // Counts entries, duplicates included: nine entries are refused for the 8 standard digital
  // outputs even if some repeat. An empty list passes.
  if (list_.size() > static_cast<std::size_t>(countOf(outputs_))) throw rex::invalidIoPortListLengthException(name);
  runtime::RunStateDependentIO& table = runStateIoOf(*this);
  switch (outputs_) {
    case RunStateOutputs::Combined:
      for (std::int32_t n : list_) {
        // The cast turns -1 into 4294967295, so a negative entry fails this test instead of being
        // taken for a digital output.
        if (static_cast<std::uint32_t>(n) < static_cast<std::uint32_t>(COMBINED_TOOL_BASE)) {
          table.setStandardDigitalOutputChoice(n, CHOICE_LOW_WHEN_STOPPED);
        } else if (n < COMBINED_ANALOG_BASE) {
          // A negative entry reaches the tool setter, which refuses it.
          table.setToolDigitalOutputChoice(n - COMBINED_TOOL_BASE, CHOICE_LOW_WHEN_STOPPED);
        } else if (n < COMBINED_COUNT) {
          table.setStandardAnalogOutputChoice(n - COMBINED_ANALOG_BASE, CHOICE_LOW_WHEN_STOPPED);
        } else {
          throw rex::invalidIoPortException(name, n);
        }
      }
      break;
    case RunStateOutputs::StandardDigital: table.setStandardDigitalOutputList(list_); break;
    case RunStateOutputs::ToolDigital: table.setToolDigitalOutputList(list_); break;
    case RunStateOutputs::StandardAnalog: table.setStandardAnalogOutputList(list_); break;
    case RunStateOutputs::ConfigurableDigital:
      // This table setter reports a refusal through its return value, which is turned into a
      // script exception here.
      if (!table.setConfigurableDigitalOutputList(list_)) throw rex::configurableOutputInUseForSafety2Exception(name);
      break;
    case RunStateOutputs::GpBoolean:
    case RunStateOutputs::GpInteger:
    case RunStateOutputs::GpFloat: break;
  }
}

runstate_value_setter::runstate_value_setter(std::int32_t id, RunStateOutputs outputs, const char* numberKeyword,
                                             bool finishesNextCycle)
    : io_fun(id, 2, {numberKeyword, "runstateDependentChoice"}, false),
      outputs_(outputs),
      finishesNextCycle_(finishesNextCycle) {}

void runstate_value_setter::popArguments(runtime::ValueStack& stack) {
  // The last argument lies on top of the stack, so the choice comes off before the number.
  choice_ = stack.popInt();
  number_ = stack.popInt();
}

void runstate_value_setter::init(bool& finished) {
  start();
  if (finishesNextCycle_) started(environmentOf(*this));
  finished = !finishesNextCycle_;
}

double runstate_value_setter::step(double available, bool& finished) {
  return stepToNextCycle(environment(), available, finished);
}

void runstate_value_setter::start() {
  // Compared as unsigned: a negative number is out of range as well.
  if (static_cast<std::uint32_t>(number_) >= static_cast<std::uint32_t>(countOf(outputs_))) {
    throw rex::invalidIoPortException(name, number_);
  }
  // The number is now within the range of its kind, which setCombinedChoice relies on. The choice
  // is handed on as the script gave it.
  runtime::RunStateDependentIO& table = runStateIoOf(*this);
  switch (outputs_) {
    case RunStateOutputs::Combined: setCombinedChoice(table, number_, choice_); break;
    case RunStateOutputs::StandardDigital: table.setStandardDigitalOutputChoice(number_, choice_); break;
    case RunStateOutputs::ToolDigital: table.setToolDigitalOutputChoice(number_, choice_); break;
    case RunStateOutputs::ConfigurableDigital: table.setConfigurableDigitalOutputChoice(number_, choice_); break;
    case RunStateOutputs::StandardAnalog: table.setStandardAnalogOutputChoice(number_, choice_); break;
    case RunStateOutputs::GpBoolean: table.setGpBooleanOutputChoice(number_, choice_); break;
    case RunStateOutputs::GpInteger: table.setGpIntegerOutputChoice(number_, choice_); break;
    case RunStateOutputs::GpFloat: table.setGpFloatOutputChoice(number_, choice_); break;
  }
}

}  // namespace io

reset_runstate_gp::reset_runstate_gp() : io_fun(ID, 0, {}, false) {}

void reset_runstate_gp::start() {
  // Uses the same table setters as the value builtins, one register at a time, so the effect is
  // that of storing choice 0 for each number in turn.
  for (std::int32_t i = 0; i < io::GP_BOOLEAN_REGISTERS; ++i) io::runStateIoOf(*this).setGpBooleanOutputChoice(i, 0);
  for (std::int32_t i = 0; i < io::GP_INTEGER_REGISTERS; ++i) io::runStateIoOf(*this).setGpIntegerOutputChoice(i, 0);
  for (std::int32_t i = 0; i < io::GP_FLOAT_REGISTERS; ++i) io::runStateIoOf(*this).setGpFloatOutputChoice(i, 0);
}

}  // namespace builtin
