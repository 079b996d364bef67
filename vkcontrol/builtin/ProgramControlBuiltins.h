#pragma once
// Builtins that steer the robot and the script's own program, check a
// script's expectations, and read or set controller-wide settings:
//   powerdown()                      asks the user interfaces to power the
//                                    robot down and waits for good;
//   protective_stop(stop_program, error_code, code)
//                                    a protective stop with C<error_code>A<code>;
//   position_deviation_warning(enabled, threshold)
//                                    the deviation warning's switch and threshold;
//   pause_on_error_code(code, argument)
//                                    pause the program when that error is reported;
//   jump_to_label(label)             the program thread continues at a label;
//   assert(condition, msg)           a false condition tells the user, faults
//                                    the robot with C208A0 and never returns;
//   assert_equals(val1, val2, epsilon)
//                                    the same for two values being equal;
//   motion_version_set(version), motion_version_get()
//                                    the motion version (1 or 2) of the motion builtins;
//   in_simulation_mode()             whether the program drives the simulated robot.
// Texts from scripts are only ever arguments of the log formats.

#include <cstdint>
#include <string>

#include "message/KeyMessage.h"
#include "vkcontrol/builtin/BuiltinBases.h"

namespace motion_control {
class IJointPositionDeviationProtectiveStopInjecter;
}

namespace builtin {

class powerdown : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("powerdown");
  powerdown();
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  std::string title_;
  message::KeyMessage message_;
};

class protective_stop : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("protective_stop");
  static constexpr std::int32_t DEFAULT_ERROR_CODE = 209;
  protective_stop() : immediate_fun(ID, 0, 3, {"stop_program", "error_code", "code"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return false; }

 private:
  bool stopProgram_ = false;
  std::int32_t errorCode_ = 0;
  std::int32_t subCode_ = 0;
};

// position_deviation_protective_stop(joint_index): the next cycle's
// deviation check sees the joint fully deviating. Without a deviation
// handler nothing is injected.
class position_deviation_protective_stop : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("position_deviation_protective_stop");
  explicit position_deviation_protective_stop(motion_control::IJointPositionDeviationProtectiveStopInjecter* handler)
      : immediate_fun(ID, 1), handler_(handler) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return false; }

 private:
  motion_control::IJointPositionDeviationProtectiveStopInjecter* handler_;
  std::int32_t jointIndex_ = 0;
};

class position_deviation_warning : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("position_deviation_warning");
  // Three times the machine epsilon: the smallest threshold refused.
  static constexpr double MINIMUM_THRESHOLD = 6.661338147750939e-16;
  position_deviation_warning() : immediate_fun(ID, 1, 1) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double threshold_ = 0.8;
  bool enabled_ = false;
};

class pause_on_error_code : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("pause_on_error_code");
  pause_on_error_code() : immediate_fun(ID, 1, 1, {"code", "argument"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t code_ = -1;
  std::int32_t argument_ = -1;
};

// jump_to_label(label): the program thread continues at the LABEL
// instruction with that number; nothing is pushed. Only the program thread
// itself may jump: a call from another thread (a thread body, the
// interpreter thread) is refused with std::runtime_error and nothing moves.
class jump_to_label : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("jump_to_label");
  jump_to_label() : immediate_fun(ID, 1, 0, {"label"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack&) override {}

 private:
  std::int32_t label_ = 0;
};

// assert(condition, msg = "").
class asserttrue : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("assert");
  static constexpr std::uint8_t FAULT_SOURCE = 253;
  static constexpr std::int32_t FAULT_CODE = 208;
  asserttrue();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }
  const std::string& message() const { return msg_; }

 private:
  bool condition_ = false;
  std::string msg_;
};

// assert_equals(val1, val2, epsilon = 0.0): numbers within epsilon (two
// Ints by their integer difference), poses component by component, lists
// element by element, other values by the language's equality. The two
// values are compared while they are still on the stack and then popped.
class assert_equals : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("assert_equals");
  assert_equals();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  bool result_ = false;
  double epsilon_ = 0.0;
  std::string failure_;
};

class motion_version_set : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("motion_version_set");
  motion_version_set() : immediate_fun(ID, 1, 0, {"version"}) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return false; }

 private:
  std::int32_t version_ = 1;
};

class motion_version_get : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("motion_version_get");
  motion_version_get();
  void pushResult(runtime::ValueStack& stack) override;
};

class in_simulation_mode : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("in_simulation_mode");
  in_simulation_mode() : immediate_fun(ID, 0) {}
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  bool simulated_ = false;
};

}  // namespace builtin
