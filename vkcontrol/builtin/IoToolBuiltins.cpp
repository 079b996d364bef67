/*
 * Carries out the tool connector builtins by passing checked script values to the robot device and
 * reading values back from it. popArguments copies the arguments into fields, start checks them
 * and makes the device calls, and for the getters pushResult then puts the stored result on the
 * stack, so it depends on start having run. A refused value leaves start by an exception that
 * names the builtin, ahead of the first device call that would change anything.
 */
#include "vkcontrol/builtin/IoToolBuiltins.h"

#include <limits>
#include <sstream>
#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RobotDeviceTypes.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The rates accepted by set_tool_communication; a rate must equal one of them exactly, so 14400 is
// refused.
constexpr std::int32_t BAUD_RATES[] = {9600, 19200, 38400, 57600, 115200, 1000000, 2000000, 5000000};

// An idle-character count as a stream writes a double by default.
std::string countText(float value) {
  // Default formatting keeps six significant digits and drops trailing zeros: 40.5 gives "40.5",
  // 41 gives "41", and the float nearest to 0.1 gives "0.1".
  std::ostringstream out;
  out << static_cast<double>(value);
  return out.str();
}

[[noreturn]] void invalidValue(const std::string& function, const char* argument, std::int32_t value) {
  throw rex::invalidArgumentValueException(function, argument, std::to_string(value));
}

// Accepted only within [low, high]: a NaN count fails the test.
void checkIdleChars(const std::string& function, const char* argument, float value, float low, float high) {
  if (!(value >= low && value <= high)) {
    throw rex::argumentOutOfRangeException(function, argument, countText(value));
  }
}

// A double narrowed to a float; beyond the float range it becomes the
// infinity of its sign (the conversion itself would be undefined there).
float narrowToFloat(double value) {
  // 1e39 becomes infinity, which checkIdleChars then refuses as above its limit. A NaN fails both
  // comparisons and stays a NaN through the cast.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

set_tool_voltage::set_tool_voltage() : io_fun(ID, 1, {"v"}, false) {}

void set_tool_voltage::popArguments(runtime::ValueStack& stack) { volts_ = stack.popInt(); }

void set_tool_voltage::start() {
  // Only these three exact values pass; a negative voltage is refused like any other.
  if (volts_ != 0 && volts_ != 12 && volts_ != 24) throw rex::setToolVoltageValueException(name);
  io::deviceOf(*this).setToolVoltage(volts_);
}

get_tool_current::get_tool_current() : io_fun(ID, 0, {}, false) {}

void get_tool_current::start() { result_ = io::deviceOf(*this).getToolCurrent(); }

void get_tool_current::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

set_tool_output_mode::set_tool_output_mode() : io_fun(ID, 1, {}, false) {}

void set_tool_output_mode::popArguments(runtime::ValueStack& stack) { mode_ = stack.popInt(); }

void set_tool_output_mode::start() {
  if (mode_ < 0 || mode_ > 1) invalidValue(name, "Mode", mode_);
  io::deviceOf(*this).setToolOutputMode(mode_);
}

get_tool_output_mode::get_tool_output_mode() : io_fun(ID, 0, {}, false) {}

void get_tool_output_mode::start() { result_ = io::deviceOf(*this).getToolOutputMode(); }

void get_tool_output_mode::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

set_tool_digital_output_mode::set_tool_digital_output_mode() : io_fun(ID, 2, {}, false) {}

void set_tool_digital_output_mode::popArguments(runtime::ValueStack& stack) {
  // Popped in reverse of the script's order, in which the pin comes first and the mode second.
  mode_ = stack.popInt();
  pin_ = stack.popInt();
}

void set_tool_digital_output_mode::start() {
  // The mode is tested before the pin, so a call with both wrong reports the mode.
  if (mode_ < 1 || mode_ > 3) invalidValue(name, "Mode", mode_);
  if (pin_ < 0 || pin_ >= io::TOOL_DIGITAL_OUTPUTS) invalidValue(name, "Pin", pin_);
  // The narrowing to eight bits loses nothing, because the pin has just been limited to 0 or 1.
  // Done before the check, it would turn 256 into pin 0.
  io::deviceOf(*this).setToolDigitalOutputMode(static_cast<std::uint8_t>(pin_), mode_);
}

get_tool_digital_output_mode::get_tool_digital_output_mode() : io_fun(ID, 1, {}, false) {}

void get_tool_digital_output_mode::popArguments(runtime::ValueStack& stack) { pin_ = stack.popInt(); }

void get_tool_digital_output_mode::start() {
  if (pin_ < 0 || pin_ >= io::TOOL_DIGITAL_OUTPUTS) invalidValue(name, "Pin", pin_);
  result_ = io::deviceOf(*this).getToolDigitalOutputMode(static_cast<std::uint8_t>(pin_));
}

void get_tool_digital_output_mode::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

set_tool_communication::set_tool_communication() : io_fun(ID, 6, {}, false) {}

void set_tool_communication::popArguments(runtime::ValueStack& stack) {
  // The counts are rounded to float before start checks them, so 40.000001 becomes exactly 40 and
  // is accepted.
  txIdleChars_ = narrowToFloat(stack.popFloat());
  rxIdleChars_ = narrowToFloat(stack.popFloat());
  stopBits_ = stack.popInt();
  parity_ = stack.popInt();
  baudRate_ = stack.popInt();
  enabled_ = stack.popBool();
}

void set_tool_communication::start() {
  bool knownRate = false;
  for (std::int32_t rate : BAUD_RATES) knownRate = knownRate || rate == baudRate_;
  // The checks follow the argument order, so the first wrong argument after the enable flag is the
  // one reported.
  if (!knownRate) invalidValue(name, "BaudRate", baudRate_);
  if (parity_ < 0 || parity_ > 2) invalidValue(name, "Parity", parity_);
  if (stopBits_ < 1 || stopBits_ > 2) invalidValue(name, "StopBits", stopBits_);
  // The receive count must be at least 1, while the transmit count below may be 0; both limits are
  // inclusive.
  checkIdleChars(name, "RxIdleChars", rxIdleChars_, 1.0f, 40.0f);
  checkIdleChars(name, "TxIdleChars", txIdleChars_, 0.0f, 40.0f);

  dev::ToolCommunicationSettings settings;
  settings.baudRate = baudRate_;
  settings.parity = parity_;
  settings.stopBits = stopBits_;
  settings.rxIdleChars = rxIdleChars_;
  settings.txIdleChars = txIdleChars_;
  dev::IRobotDevice& device = io::deviceOf(*this);
  // The settings go to the device before the switch, so a call that turns the line on does so
  // after they have been handed over.
  device.setToolCommunicationSettings(settings);
  device.setToolCommunicationEnabled(enabled_ ? 1 : 0);
}

}  // namespace builtin
