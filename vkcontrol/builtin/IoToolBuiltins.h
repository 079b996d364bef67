#pragma once
// The tool connector builtins: the supply voltage (0, 12 or 24 V), the
// current the tool draws, the tool output mode (0 or 1), the mode of each
// tool digital output (1, 2 or 3), and the tool's serial line (its settings
// and whether it is on). Every argument is checked before anything reaches
// the device; nothing of a refused call is handed over.

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

class set_tool_voltage : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tool_voltage");
  set_tool_voltage();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t volts_ = 0;
};

class get_tool_current : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_tool_current");
  get_tool_current();
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  double result_ = 0.0;
};

class set_tool_output_mode : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tool_output_mode");
  set_tool_output_mode();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t mode_ = 0;
};

class get_tool_output_mode : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_tool_output_mode");
  get_tool_output_mode();
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t result_ = 0;
};

class set_tool_digital_output_mode : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tool_digital_output_mode");
  set_tool_digital_output_mode();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t pin_ = 0;
  std::int32_t mode_ = 0;
};

class get_tool_digital_output_mode : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_tool_digital_output_mode");
  get_tool_digital_output_mode();
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t pin_ = 0;
  std::int32_t result_ = 0;
};

// (enabled, BaudRate, Parity, StopBits, RxIdleChars, TxIdleChars): the
// settings are checked and handed over whether the line goes on or off.
class set_tool_communication : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_tool_communication");
  set_tool_communication();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  bool enabled_ = false;
  std::int32_t baudRate_ = 0;
  std::int32_t parity_ = 0;
  std::int32_t stopBits_ = 0;
  float rxIdleChars_ = 0.0f;
  float txIdleChars_ = 0.0f;
};

}  // namespace builtin
