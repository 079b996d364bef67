#pragma once
// The flag and Euromap builtins: 32 Bool flags that the robot device holds
// for every program of the controller run, the Euromap 67 input bits 0-20
// and output bits 0-15, and the run-state choice of a Euromap output.
// Unlike the digital I/O builtins they raise nothing for a bad number: they
// log a WARNING and carry on (a getter answers False).

#include <cstdint>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

inline constexpr std::int32_t FLAG_COUNT = 32;
inline constexpr std::int32_t EUROMAP_INPUT_BITS = 21;
inline constexpr std::int32_t EUROMAP_OUTPUT_BITS = 16;

enum class FlagSignal { Flag, EuromapInput, EuromapOutput };

class flag_getter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  flag_getter(std::int32_t id, FlagSignal signal, const char* keyword, bool restricted);
  void start() override;

 private:
  FlagSignal signal_;
  std::int32_t number_ = 0;
  bool result_ = false;
};

class flag_setter : public io_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  flag_setter(std::int32_t id, FlagSignal signal, const char* keyword, bool restricted);
  void start() override;

 private:
  FlagSignal signal_;
  std::int32_t number_ = 0;
  bool value_ = false;
};

}  // namespace io

#define VK_IO_FLAG_BUILTIN(NAME, BASE)                   \
  class NAME : public io::BASE {                         \
   public:                                               \
    static constexpr std::int32_t ID = builtinId(#NAME); \
    NAME();                                              \
  };

VK_IO_FLAG_BUILTIN(get_flag, flag_getter)
VK_IO_FLAG_BUILTIN(set_flag, flag_setter)
VK_IO_FLAG_BUILTIN(get_euromap_input, flag_getter)
VK_IO_FLAG_BUILTIN(get_euromap_output, flag_getter)
VK_IO_FLAG_BUILTIN(set_euromap_output, flag_setter)

#undef VK_IO_FLAG_BUILTIN

// Stores a run-state choice for a Euromap output, both numbers unchecked:
// the run-state dependent outputs ignore an output outside 0-15 and log a
// choice outside 0-7 (storing 0).
class set_euromap_runstate_dependent_choice : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_euromap_runstate_dependent_choice");
  set_euromap_runstate_dependent_choice();
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  void start() override;

 private:
  std::int32_t output_ = 0;
  std::int32_t choice_ = 0;
};

}  // namespace builtin
