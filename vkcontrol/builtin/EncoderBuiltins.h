#pragma once
// The conveyor encoder builtins. The five encoder_ builtins name an encoder
// (0 or 1) of the runtime's encoder manager: hardware pulse decoding, or
// set-tick samples that the script writes, in one of the tick ranges (ids 1
// to 4: 8, 16, 24 and 32 bits unsigned; any other id the signed 32-bit
// range); the count read back is filtered, or the decoder's raw count. The
// three older builtins work on encoder 0 alone.
//
// An encoder index below 0 is refused when the arguments are popped; the
// encoder manager's own errors (index above 1, a value outside the range,
// an encoder not set up for samples) reach the runtime as they are.

#include <cstdint>

#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace motion_control {
template <unsigned N>
class BasicEncoderManager;
}

namespace builtin {

class encoder_common : public runtime::builtin_fun {
 protected:
  encoder_common(std::int32_t id, std::int32_t required, std::int32_t optional);
  motion_control::BasicEncoderManager<2u>& encoders() const;
  // popInt; below 0 raises indexOutOfRangeException.
  static std::int32_t popEncoderIndex(runtime::ValueStack& stack);

  std::int32_t index_ = 0;
};

class encoder_enable_pulse_decode : public encoder_common {
 public:
  static constexpr std::int32_t ID = builtinId("encoder_enable_pulse_decode");
  encoder_enable_pulse_decode();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t type_ = 0;
  std::int32_t pinA_ = 0;
  std::int32_t pinB_ = 0;
};

class encoder_enable_set_tick_count : public encoder_common {
 public:
  static constexpr std::int32_t ID = builtinId("encoder_enable_set_tick_count");
  encoder_enable_set_tick_count();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t rangeId_ = 0;
};

class encoder_set_tick_count : public encoder_common {
 public:
  static constexpr std::int32_t ID = builtinId("encoder_set_tick_count");
  encoder_set_tick_count();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  double count_ = 0.0;
  std::uint64_t cycle_ = 0;
};

class encoder_get_tick_count : public encoder_common {
 public:
  static constexpr std::int32_t ID = builtinId("encoder_get_tick_count");
  encoder_get_tick_count();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& stack) override;

 private:
  bool raw_ = false;
};

class encoder_unwind_delta_tick_count : public encoder_common {
 public:
  static constexpr std::int32_t ID = builtinId("encoder_unwind_delta_tick_count");
  encoder_unwind_delta_tick_count();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double delta_ = 0.0;
  double result_ = 0.0;
};

class conveyor_pulse_decode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("conveyor_pulse_decode");
  conveyor_pulse_decode();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t type_ = 0;
  std::int32_t a_ = 0;
  std::int32_t b_ = -1;
};

class set_conveyor_tick_count : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_conveyor_tick_count");
  set_conveyor_tick_count();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t tickCount_ = 0;
  std::int32_t resolution_ = 0;
};

class get_conveyor_tick_count : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_conveyor_tick_count");
  get_conveyor_tick_count();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  double result_ = 0.0;
};

}  // namespace builtin
