#pragma once
// The Modbus client builtins: declaring, deleting and configuring named
// signals of remote Modbus TCP slaves (modbus_add_signal and the option
// builtins), and reading, writing and querying them and their connections
// (modbus_get_signal_status, the two output builtins, modbus_get_error,
// modbus_reset_connection...). The signals live in the controller's Modbus
// client (modbuscomm::ModbusController); every argument is checked while it
// is popped, last argument first, before the client sees it.
//
// A signal or connection is looked up by its name or id again at every
// start and step, never kept across cycles: another script thread may delete
// it in between.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/builtin/CommBuiltinSupport.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"

namespace modbuscomm {
class ModbusController;
class ModbusSignal;
}  // namespace modbuscomm

namespace builtin {

namespace comm {

// The most values one output call writes.
inline constexpr std::uint32_t MODBUS_MAX_VALUES = 123;

class modbus_fun : public runtime::builtin_fun {
 public:
  bool allowedInRestrictedPrograms() const override { return true; }
  void init(bool& finished) override {
    finished = true;
    start(finished);
  }

 protected:
  modbus_fun(std::int32_t id, std::int32_t required, std::int32_t optional, std::vector<std::string> keywords) {
    setSignature(*this, id, required, optional, std::move(keywords));
  }
  // Clears `finished` to stay pending.
  virtual void start(bool& finished) = 0;
  modbuscomm::ModbusController& controller() const;
  // The signal of the name; modbusSignalDeletedException when none has it.
  modbuscomm::ModbusSignal& signal(const std::string& signalName) const;
  // The error rule of a signal's state: raises modbusSignalExceptionException
  // when its status is neither 0 nor 255 and its error is pending.
  void raisePendingError(const modbuscomm::ModbusSignal& signal) const;
  // invalidArgumentValueException with this builtin's name.
  [[noreturn]] void invalid(const char* argument, const char* value) const;
  std::string popName(runtime::ValueStack& stack, const char* argument = "signal_name") const;
};

}  // namespace comm

class modbus_add_signal : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_add_signal");
  modbus_add_signal();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string host_;
  std::string signalName_;
  std::int32_t slave_ = 0;
  std::int32_t address_ = 0;
  std::int32_t type_ = 0;
  std::uint8_t count_ = 1;
  bool sequential_ = false;
};

class modbus_add_rw_signal : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_add_rw_signal");
  modbus_add_rw_signal();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string host_;
  std::string signalName_;
  std::int32_t slave_ = 0;
  std::int32_t readAddress_ = 0;
  std::int32_t writeAddress_ = 0;
  std::uint8_t readCount_ = 1;
  std::uint8_t writeCount_ = 1;
  bool sequential_ = false;
};

class modbus_delete_signal : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_delete_signal");
  modbus_delete_signal();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
};

class modbus_set_signal_update_frequency : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_signal_update_frequency");
  modbus_set_signal_update_frequency();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  std::int32_t frequency_ = 10;
};

class modbus_set_signal_watchdog : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_signal_watchdog");
  modbus_set_signal_watchdog();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  double timeout_ = 0.0;
};

class modbus_set_runstate_dependent_choice : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_runstate_dependent_choice");
  modbus_set_runstate_dependent_choice();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  std::uint8_t choice_ = 0;
};

class modbus_set_digital_input_action : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_digital_input_action");
  modbus_set_digital_input_action();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  bool freedrive_ = false;
};

class modbus_get_signal_status : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_get_signal_status");
  modbus_get_signal_status();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::vector<std::int32_t> values_;
  std::int32_t type_ = 0;
  std::uint32_t count_ = 1;
};

namespace comm {

// modbus_set_output_signal (bits) and modbus_set_output_register.
class modbus_output_fun : public modbus_fun {
 public:
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  modbus_output_fun(std::int32_t id, bool registers);
  void start(bool& finished) override;

 private:
  bool registers_;
  std::string signalName_;
  std::array<std::uint8_t, MODBUS_MAX_VALUES> bits_{};
  std::array<std::int32_t, MODBUS_MAX_VALUES> values_{};
  std::uint32_t count_ = 0;
};

}  // namespace comm

class modbus_set_output_signal : public comm::modbus_output_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_output_signal");
  modbus_set_output_signal() : modbus_output_fun(ID, false) {}
};

class modbus_set_output_register : public comm::modbus_output_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_set_output_register");
  modbus_set_output_register() : modbus_output_fun(ID, true) {}
};

class modbus_request_update_signal_value : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_request_update_signal_value");
  modbus_request_update_signal_value();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
};

class modbus_send_custom_command : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_send_custom_command");
  // The data of one request, one byte per element: a Modbus TCP frame of at
  // most 260 bytes holds 252 after the function code. A longer list would
  // never be sent, so it is refused with a script error rather than
  // accepted and silently dropped.
  static constexpr std::size_t MAX_DATA_ELEMENTS = 252;
  modbus_send_custom_command();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string host_;
  std::int32_t slave_ = 0;
  std::int32_t functionCode_ = 0;
  std::vector<std::int32_t> data_;
};

class modbus_get_error : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_get_error");
  modbus_get_error();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  double step(double available, bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  std::int32_t source_ = 0;
  std::int32_t result_ = 0;
};

class modbus_get_time_since_signal_invalid : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_get_time_since_signal_invalid");
  modbus_get_time_since_signal_invalid();
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start(bool& finished) override;

 private:
  std::string signalName_;
  double result_ = 0.0;
};

class modbus_reset_connection : public comm::modbus_fun {
 public:
  static constexpr std::int32_t ID = builtinId("modbus_reset_connection");
  modbus_reset_connection();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  double step(double available, bool& finished) override;

 protected:
  void start(bool& finished) override;

 private:
  // The server has answered one of the unit's signals since the reset.
  bool hasAnsweredSinceReset(const modbuscomm::ModbusUnit& unit) const;

  std::string connectionId_;
  bool blocking_ = true;
  // The unit's count of answers when the reset was made.
  std::uint32_t answersAtReset_ = 0;
};

}  // namespace builtin
