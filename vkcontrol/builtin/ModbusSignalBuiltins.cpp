#include "vkcontrol/builtin/ModbusSignalBuiltins.h"

#include <algorithm>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/modbuscomm/ModbusController.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"
#include "vkcontrol/motion_control/AddressText.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;
namespace type = modbuscomm::signal_type;
namespace status = modbuscomm::signal_status;
using modbuscomm::ModbusSignal;

namespace {

constexpr std::size_t MAX_SIGNAL_NAME = 20;
constexpr std::uint32_t NAME_SLOT = 0;

using NameList = std::vector<std::string>;

// Erases the name; whether it was there.
bool erase(NameList* list, const std::string& name) {
  if (list == nullptr) return false;
  const auto at = std::find(list->begin(), list->end(), name);
  if (at == list->end()) return false;
  list->erase(at);
  return true;
}

void appendOnce(NameList* list, const std::string& name) {
  if (list != nullptr && std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
}

bool isBoolTop(const runtime::ValueStack& stack) { return stack.fromTop(0).kind == runtime::ValueKind::Bool; }
bool isIntTop(const runtime::ValueStack& stack) {
  const runtime::const_ref_val top = stack.fromTop(0);
  return top.kind == runtime::ValueKind::Number && runtime::isIntNumber(top.data);
}

}  // namespace

// ---- shared ------------------------------------------------------------------------

namespace comm {

modbuscomm::ModbusController& modbus_fun::controller() const {
  modbuscomm::ModbusController* controller = environmentOf(*this).getModbusController();
  if (controller == nullptr) throw rex::runtimeErrorUnknownProblemException(name + ": no Modbus client");
  return *controller;
}

ModbusSignal& modbus_fun::signal(const std::string& signalName) const {
  ModbusSignal* found = controller().findSignal(signalName);
  if (found == nullptr) throw rex::modbusSignalDeletedException(signalName);
  return *found;
}

void modbus_fun::raisePendingError(const ModbusSignal& s) const {
  const std::uint8_t st = s.getStatus();
  if (st == status::kValid || st == status::kNoData || !s.hasPendingError()) return;
  const std::int32_t code =
      st == status::kNotAnswering ? controller().getSignalStatus(s.getName(), 2) : static_cast<std::int8_t>(st);
  throw rex::modbusSignalExceptionException(s.getName(), code);
}

void modbus_fun::invalid(const char* argument, const char* value) const {
  throw rex::invalidArgumentValueException(name, argument, value);
}

std::string modbus_fun::popName(runtime::ValueStack& stack, const char* argument) const {
  std::string text = stack.popString();
  if (text.empty()) invalid(argument, "Can not be empty");
  return text;
}

}  // namespace comm

namespace {

// The checks both add builtins make of the name and the host text.
void checkSignalName(const comm::modbus_fun& b, const std::string& signalName) {
  if (signalName.size() > MAX_SIGNAL_NAME) {
    throw rex::modbusSignalNameTooLongException(signalName.substr(0, MAX_SIGNAL_NAME), std::to_string(MAX_SIGNAL_NAME));
  }
  (void)b;
}

std::uint8_t popCount(runtime::ValueStack& stack, const runtime::builtin_fun& b, const char* argument) {
  const std::int32_t count = stack.popInt();
  if (count < 1 || count > static_cast<std::int32_t>(comm::MODBUS_MAX_VALUES)) {
    throw rex::invalidArgumentValueException(b.name, argument, "Must be between 1-123");
  }
  return static_cast<std::uint8_t>(count);
}

std::int32_t popAddress(runtime::ValueStack& stack, const runtime::builtin_fun& b, const char* argument) {
  const std::int32_t address = stack.popInt();
  if (address < 0) throw rex::invalidArgumentValueException(b.name, argument, "Must be >= 0");
  return address;
}

std::int32_t popByte(runtime::ValueStack& stack, const runtime::builtin_fun& b, const char* argument) {
  const std::int32_t value = stack.popInt();
  if (value < 0 || value > 255) throw rex::invalidArgumentValueException(b.name, argument, "Must be between 0-255");
  return value;
}

std::string popHost(runtime::ValueStack& stack, const runtime::builtin_fun& b) {
  std::string host = stack.popString();
  if (host.empty()) throw rex::invalidArgumentValueException(b.name, "host_ip", "Can not be empty");
  if (!modbuscomm::isValidHostAddress(host)) {
    throw rex::invalidArgumentValueException(b.name, "host_ip", "Invalid IP address or port number given");
  }
  return host;
}

}  // namespace

// ---- set-up ------------------------------------------------------------------------

modbus_add_signal::modbus_add_signal()
    : modbus_fun(ID, 5, 2,
                 {"host_ip", "slave_address", "signal_address", "signal_type", "signal_name", "sequential_mode",
                  "register_count"}) {}

void modbus_add_signal::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushBool(false);
  heap.pushInt(1);
}

void modbus_add_signal::popArguments(runtime::ValueStack& stack) {
  count_ = popCount(stack, *this, "register_count");
  sequential_ = stack.popBool();
  signalName_ = popName(stack);
  checkSignalName(*this, signalName_);
  type_ = stack.popInt();
  if (type_ == type::MULTIPLE_REGISTER_IO) invalid("signal_type", "Type 23 shall be used with modbus_add_rw_signal");
  if (type_ != type::DIGITAL_INPUT && type_ != type::DIGITAL_OUTPUT && type_ != type::REGISTER_INPUT &&
      type_ != type::REGISTER_OUTPUT && type_ != type::MULTIPLE_DIGITAL_OUTPUT &&
      type_ != type::MULTIPLE_REGISTER_OUTPUT) {
    invalid("signal_type", "Must be one of 0,1,2,3,15,16");
  }
  address_ = popAddress(stack, *this, "signal_address");
  slave_ = popByte(stack, *this, "slave_address");
  host_ = popHost(stack, *this);
}

void modbus_add_signal::start(bool&) {
  controller().addSignal(host_, slave_, address_, type_, sequential_, signalName_, count_);
}

modbus_add_rw_signal::modbus_add_rw_signal()
    : modbus_fun(ID, 7, 1,
                 {"host_ip", "slave_address", "read_address", "read_register_count", "write_address",
                  "write_register_count", "signal_name", "sequential_mode"}) {}

void modbus_add_rw_signal::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(false); }

void modbus_add_rw_signal::popArguments(runtime::ValueStack& stack) {
  sequential_ = stack.popBool();
  signalName_ = popName(stack);
  checkSignalName(*this, signalName_);
  writeCount_ = popCount(stack, *this, "write_register_count");
  writeAddress_ = popAddress(stack, *this, "write_address");
  readCount_ = popCount(stack, *this, "read_register_count");
  readAddress_ = popAddress(stack, *this, "read_address");
  slave_ = popByte(stack, *this, "slave_address");
  host_ = popHost(stack, *this);
}

void modbus_add_rw_signal::start(bool&) {
  controller().addReadWriteSignal(host_, slave_, readAddress_, writeAddress_, sequential_, signalName_, readCount_,
                                  writeCount_);
}

modbus_delete_signal::modbus_delete_signal() : modbus_fun(ID, 1, 0, {"signal_name"}) {}

void modbus_delete_signal::popArguments(runtime::ValueStack& stack) { signalName_ = popName(stack); }

void modbus_delete_signal::start(bool&) {
  runtime::IRuntimeEnvironment& env = builtin::environmentOf(*this);
  erase(env.getModbusFreedriveInputSignals(), signalName_);
  erase(env.getModbusRunStateOutputSignals(), signalName_);
  controller().deleteSignal(signalName_);
}

modbus_set_signal_update_frequency::modbus_set_signal_update_frequency()
    : modbus_fun(ID, 2, 0, {"signal_name", "new_update_frequency"}) {}

void modbus_set_signal_update_frequency::popArguments(runtime::ValueStack& stack) {
  frequency_ = stack.popInt();
  if (frequency_ < -1 || frequency_ > 500) {
    invalid("new_update_frequency", "Must be between [0-500], or equal to -1");
  }
  signalName_ = popName(stack);
}

void modbus_set_signal_update_frequency::start(bool&) {
  const std::int32_t frequency = frequency_ == 0 ? -1 : frequency_;
  signal(signalName_).setUpdateFrequency(static_cast<std::int16_t>(frequency));
}

modbus_set_signal_watchdog::modbus_set_signal_watchdog()
    : modbus_fun(ID, 2, 0, {"signal_name", "new_timeout_in_sec"}) {}

void modbus_set_signal_watchdog::popArguments(runtime::ValueStack& stack) {
  timeout_ = stack.popFloat();
  const std::string signalName = stack.popString();
  // Written so that a NaN fails the range.
  if (!(timeout_ >= 0.0 && timeout_ < 300.0)) {
    invalid("new_timeout_in_sec", "Can not be negative and must be less than 300 sec.");
  }
  if (signalName.empty()) invalid("signal_name", "Can not be empty");
  signalName_ = signalName;
}

void modbus_set_signal_watchdog::start(bool&) { signal(signalName_).setWatchdog(timeout_); }

modbus_set_runstate_dependent_choice::modbus_set_runstate_dependent_choice()
    : modbus_fun(ID, 2, 0, {"signal_name", "runstate_choice"}) {}

void modbus_set_runstate_dependent_choice::popArguments(runtime::ValueStack& stack) {
  const std::int32_t choice = stack.popInt();
  if (choice < 0 || choice > 5) invalid("runstate_choice", "Must be between [0-6)");
  choice_ = static_cast<std::uint8_t>(choice);
  signalName_ = popName(stack);
}

void modbus_set_runstate_dependent_choice::start(bool&) {
  ModbusSignal& s = signal(signalName_);
  NameList* list = builtin::environmentOf(*this).getModbusRunStateOutputSignals();
  if (s.getType() != type::DIGITAL_OUTPUT && s.getType() != type::REGISTER_OUTPUT) {
    erase(list, signalName_);
    throw rex::modbusSignalIncorrectTypeException(signalName_, "MODBUS_TYPE_DIGITAL_OUTPUT/MODBUS_TYPE_REGISTER_OUTPUT");
  }
  if (choice_ != 0) {
    appendOnce(list, signalName_);
  } else {
    erase(list, signalName_);
  }
  s.setRunStateChoice(choice_);
}

modbus_set_digital_input_action::modbus_set_digital_input_action() : modbus_fun(ID, 2, 0, {}) {}

void modbus_set_digital_input_action::popArguments(runtime::ValueStack& stack) {
  const std::string action = popName(stack, "action");
  if (action == "freedrive") {
    freedrive_ = true;
  } else if (action == "default") {
    freedrive_ = false;
  } else {
    throw rex::gotAnUnexpectedKeywordArgumentException(name, action);
  }
  signalName_ = popName(stack);
}

void modbus_set_digital_input_action::start(bool&) {
  ModbusSignal& s = signal(signalName_);
  NameList* list = builtin::environmentOf(*this).getModbusFreedriveInputSignals();
  if (s.getType() != type::DIGITAL_INPUT) {
    erase(list, signalName_);
    throw rex::modbusSignalIncorrectTypeException(signalName_, "MODBUS_TYPE_DIGITAL_INPUT");
  }
  if (freedrive_) {
    appendOnce(list, signalName_);
  } else {
    erase(list, signalName_);
  }
}

// ---- access and status -------------------------------------------------------------

modbus_get_signal_status::modbus_get_signal_status() : modbus_fun(ID, 1, 1, {"signal_name"}) {}

void modbus_get_signal_status::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(false); }

void modbus_get_signal_status::popArguments(runtime::ValueStack& stack) {
  stack.popBool();
  const std::string signalName = popName(stack);
  comm::callingThreadOf(*this).setLocalString(NAME_SLOT, signalName.c_str());
}

namespace {

// What the result shows of a signal: its values, type and count.
void capture(const ModbusSignal& s, std::vector<std::int32_t>& values, std::int32_t& signalType,
             std::uint32_t& count) {
  values = s.getValues();
  signalType = s.getType();
  switch (signalType) {
    case type::DIGITAL_INPUT:
    case type::REGISTER_INPUT:
    case type::MULTIPLE_REGISTER_IO: count = s.getReadCount(); break;
    case type::DIGITAL_OUTPUT:
    case type::REGISTER_OUTPUT:
    case type::MULTIPLE_DIGITAL_OUTPUT:
    case type::MULTIPLE_REGISTER_OUTPUT: count = s.getWriteCount(); break;
    default: count = 1; break;
  }
  if (count == 0) count = 1;
}

}  // namespace

void modbus_get_signal_status::start(bool& finished) {
  ModbusSignal& s = signal(comm::callingThreadOf(*this).getLocalString(NAME_SLOT));
  if (s.getUpdateFrequency() == -1) {
    s.requestUpdate();
    finished = false;
    return;
  }
  if (s.getStatus() == status::kValid) {
    capture(s, values_, type_, count_);
    return;
  }
  finished = false;
}

double modbus_get_signal_status::step(double available, bool& finished) {
  ModbusSignal& s = signal(comm::callingThreadOf(*this).getLocalString(NAME_SLOT));
  if (s.getStatus() == status::kNoData) {
    if (finished) return 0.0;
    return available;
  }
  raisePendingError(s);
  capture(s, values_, type_, count_);
  finished = true;
  return 0.0;
}

void modbus_get_signal_status::pushResult(runtime::ValueStack& stack) {
  const bool bits = type_ == type::DIGITAL_INPUT || type_ == type::DIGITAL_OUTPUT ||
                    type_ == type::MULTIPLE_DIGITAL_OUTPUT;
  auto valueAt = [&](std::uint32_t i) { return i < values_.size() ? values_[i] : -1; };
  if (count_ == 1) {
    if (values_.size() == 1 && values_[0] == -1) {
      stack.pushInt(-1);
    } else if (bits) {
      stack.pushBool(valueAt(0) != 0);
    } else {
      stack.pushInt(valueAt(0));
    }
    return;
  }
  if (bits) {
    for (std::uint32_t i = 0; i < count_; ++i) stack.pushBool(valueAt(i) != 0);
    stack.makeList(count_, count_, stack.fromTop(count_ - 1));
    return;
  }
  std::vector<std::int32_t> list(count_);
  for (std::uint32_t i = 0; i < count_; ++i) list[i] = valueAt(i);
  stack.pushIntList(list);
}

namespace comm {

modbus_output_fun::modbus_output_fun(std::int32_t id, bool registers)
    : modbus_fun(id, 2, 1, {"signal_name", registers ? "new_register_value" : "new_signal_value"}),
      registers_(registers) {}

void modbus_output_fun::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(false); }

void modbus_output_fun::popArguments(runtime::ValueStack& stack) {
  stack.popBool();
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const char* argument = registers_ ? "new_register_value" : "new_signal_value";
  const runtime::const_ref_val top = stack.fromTop(0);
  if (!registers_ && top.kind == runtime::ValueKind::Bool) {
    bits_.fill(0);
    bits_[0] = stack.popBool() ? 1 : 0;
    count_ = 1;
  } else if (registers_ && top.kind == runtime::ValueKind::Number) {
    values_[0] = runtime::isIntNumber(top.data) ? stack.popInt() : runtime::truncateToInt32(stack.popFloat());
    count_ = 1;
  } else if (top.kind == runtime::ValueKind::List) {
    const runtime::list_val list = runtime::list_val::of(top);
    const std::uint32_t length = list.length();
    const bool elementsFit = registers_ ? runtime::isNumberType(list.elementType())
                                        : list.elementType() == runtime::RUNTIME_VARIABLE_TYPE_BOOL;
    if (length > 0 && !elementsFit) {
      stack.pop();
      invalid(argument, registers_ ? "Must be a list of numbers" : "Must be a list of bools");
    }
    if (length == 0) {
      stack.pop();
      invalid(argument, "Can not be an empty list");
    }
    if (length > MODBUS_MAX_VALUES) {
      stack.pop();
      invalid(argument, "Max allowed list size is 123");
    }
    if (registers_) {
      values_.fill(0);
      stack.extractListFromTopToBuffer(values_.data(), MODBUS_MAX_VALUES);
    } else {
      bool buffer[MODBUS_MAX_VALUES] = {};
      stack.extractListFromTopToBuffer(buffer, MODBUS_MAX_VALUES);
      for (std::uint32_t i = 0; i < MODBUS_MAX_VALUES; ++i) bits_[i] = buffer[i] ? 1 : 0;
    }
    count_ = length;
  } else {
    stack.pop();
    invalid(argument, registers_ ? "Neither a int or List" : "Neither a bool or List");
  }
  signalName_ = popName(stack);
  const ModbusSignal& s = signal(signalName_);
  if (count_ > s.getWriteCount()) {
    invalid(argument, registers_ ? "Input list size is bigger than the signal's declared write register count"
                                 : "Input list size is bigger than the signal's declared coil count");
  }
}

void modbus_output_fun::start(bool&) {
  ModbusSignal& s = signal(signalName_);
  const int t = s.getType();
  if (registers_) {
    if (t != type::REGISTER_OUTPUT && t != type::MULTIPLE_REGISTER_OUTPUT && t != type::MULTIPLE_REGISTER_IO) {
      throw rex::modbusSignalIncorrectTypeException(
          signalName_,
          "MODBUS_TYPE_REGISTER_OUTPUT or MODBUS_TYPE_MULTIPLE_REGISTER_OUTPUT or MODBUS_TYPE_MULTIPLE_REGISTER_IO");
    }
  } else if (t != type::DIGITAL_OUTPUT && t != type::MULTIPLE_DIGITAL_OUTPUT) {
    throw rex::modbusSignalIncorrectTypeException(signalName_,
                                                  "MODBUS_TYPE_DIGITAL_OUTPUT or MODBUS_TYPE_MULTIPLE_DIGITAL_OUTPUT");
  }
  const std::uint8_t st = s.getStatus();
  if (st != status::kValid && st != status::kNoData) {
    // An invalid signal within its watchdog time is not written.
    raisePendingError(s);
    return;
  }
  const bool taken = registers_ ? controller().setOutputRegisters(&s, values_.data(), count_)
                                : controller().setOutputBits(&s, bits_.data(), count_);
  if (!taken) throw rex::modbusSignalDeletedException(signalName_);
}

}  // namespace comm

modbus_request_update_signal_value::modbus_request_update_signal_value() : modbus_fun(ID, 1, 0, {"signal_name"}) {}

void modbus_request_update_signal_value::popArguments(runtime::ValueStack& stack) { signalName_ = popName(stack); }

void modbus_request_update_signal_value::start(bool&) { signal(signalName_).requestUpdate(); }

modbus_send_custom_command::modbus_send_custom_command()
    : modbus_fun(ID, 4, 0, {"host_ip", "slave_number", "function_code", "data"}) {}

void modbus_send_custom_command::popArguments(runtime::ValueStack& stack) {
  data_ = stack.popIntVector();
  // The request must fit one Modbus frame.
  if (data_.size() > MAX_DATA_ELEMENTS) invalid("data", "Max allowed list size is 252");
  functionCode_ = popByte(stack, *this, "function_code");
  slave_ = popByte(stack, *this, "slave_address");
  host_ = popName(stack, "host_ip");
}

void modbus_send_custom_command::start(bool&) {
  if (!controller().sendCustomCommand(host_, slave_, functionCode_, data_)) {
    throw rex::modbusSendCustomaddSignalLimitException("modbus_send_custom_command", functionCode_, host_);
  }
}

modbus_get_error::modbus_get_error() : modbus_fun(ID, 1, 1, {"signal_name", "error_source"}) {}

void modbus_get_error::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void modbus_get_error::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  if (!isIntTop(stack)) {
    stack.pop();
    invalid("error_source", "Must be an integer value");
  }
  source_ = stack.popInt();
  if (source_ < 0 || source_ > 2) invalid("error_source", "Must be 0, 1 or 2");
  signalName_ = popName(stack);
}

void modbus_get_error::start(bool& finished) {
  signal(signalName_);
  finished = false;
}

double modbus_get_error::step(double available, bool& finished) {
  result_ = controller().getSignalStatus(signalName_, source_);
  finished = true;
  return available;
}

void modbus_get_error::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

modbus_get_time_since_signal_invalid::modbus_get_time_since_signal_invalid()
    : modbus_fun(ID, 1, 0, {"signal_name"}) {}

void modbus_get_time_since_signal_invalid::popArguments(runtime::ValueStack& stack) { signalName_ = popName(stack); }

void modbus_get_time_since_signal_invalid::start(bool&) { result_ = signal(signalName_).timeSinceInvalid(); }

void modbus_get_time_since_signal_invalid::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

modbus_reset_connection::modbus_reset_connection() : modbus_fun(ID, 1, 1, {"connection_id", "is_blocking"}) {}

void modbus_reset_connection::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(true); }

void modbus_reset_connection::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  if (!isBoolTop(stack)) {
    stack.pop();
    invalid("is_blocking", "Must be a bool value");
  }
  blocking_ = stack.popBool();
  connectionId_ = popName(stack, "connection_id");
}

void modbus_reset_connection::start(bool& finished) {
  try {
    controller().resetConnection(connectionId_);
  } catch (const rex::modbusConnectionNotExistException&) {
    return;
  }
  const auto& units = controller().units();
  const auto found = units.find(connectionId_);
  if (found != units.end()) answersAtReset_ = found->second->getAnswersReceived();
  finished = !blocking_;
}

double modbus_reset_connection::step(double available, bool& finished) {
  // Looked up again each cycle: the connection goes with its last signal.
  const auto& units = controller().units();
  const auto found = units.find(connectionId_);
  if (found == units.end() || (found->second->connectionStatus() == 0 && hasAnsweredSinceReset(*found->second))) {
    finished = true;
    return 0.0;
  }
  return available;
}

bool modbus_reset_connection::hasAnsweredSinceReset(const modbuscomm::ModbusUnit& unit) const {
  // The connection works once the server has answered after the reset. The
  // connection status alone is 0 on every new socket, before its connect
  // has had a chance to fail, so a failing server would end the wait at
  // each new attempt; it is also 0 for a while on a socket whose peer reset
  // it, until a send fails. What the signals remember (a valid status, a
  // custom command's measured answer) may come from before the outage. Only
  // a response that arrived after the reset counts, whatever kind of signal
  // it answered. (The count wraps: compared by difference.)
  return unit.getAnswersReceived() - answersAtReset_ != 0u;
}

}  // namespace builtin
