#pragma once
// The run-state dependent output builtins: they store, for an output, the
// run-state choice (0-7) that tells the runtime machine how to drive it
// while the program runs, when it is stopped or paused, after it was
// aborted, or by the drive power; the runtime machine applies the choices
// once every control cycle. They never write an output themselves.
//
// List builtins give choice 1 to every listed output; value builtins store
// one choice (a choice outside 0-7 is logged by the table and stored as 0).
// set_runstate_outputs and set_runstate_output_to_value number the standard
// digital outputs 0-7, the tool digital outputs 8-9 and the standard analog
// outputs 10-11. set_runstate_output_to_value and
// set_runstate_tool_digital_outputs finish one control cycle after their
// start (their work is done at the start).

#include <cstdint>
#include <vector>

#include "vkcontrol/builtin/IoBuiltinSupport.h"

namespace builtin {

namespace io {

// The finish one control cycle after the start, for the builtins that do
// their work at the start but return only in the next cycle. The script
// machine may step a pending builtin in the cycle of its start already:
// such a step uses the rest of that cycle, so the calling thread goes on in
// the next one.
class next_cycle_finish {
 protected:
  void started(runtime::IRuntimeEnvironment& env);
  double stepToNextCycle(runtime::IRuntimeEnvironment* env, double available, bool& finished);

 private:
  std::uint64_t startCycle_ = 0;
  bool waited_ = false;
};

enum class RunStateOutputs { Combined, StandardDigital, ToolDigital, ConfigurableDigital, StandardAnalog,
                             GpBoolean, GpInteger, GpFloat };

class runstate_list_setter : public io_fun, private next_cycle_finish {
 public:
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  runstate_list_setter(std::int32_t id, RunStateOutputs outputs, bool finishesNextCycle);
  void start() override;

 private:
  RunStateOutputs outputs_;
  bool finishesNextCycle_;
  std::vector<std::int32_t> list_;
};

class runstate_value_setter : public io_fun, private next_cycle_finish {
 public:
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  void popArguments(runtime::ValueStack& stack) override;

 protected:
  runstate_value_setter(std::int32_t id, RunStateOutputs outputs, const char* numberKeyword, bool finishesNextCycle);
  void start() override;

 private:
  RunStateOutputs outputs_;
  bool finishesNextCycle_;
  std::int32_t number_ = 0;
  std::int32_t choice_ = 0;
};

}  // namespace io

#define VK_IO_RUNSTATE_LIST(NAME, OUTPUTS, LATE)                                 \
  class NAME : public io::runstate_list_setter {                                 \
   public:                                                                       \
    static constexpr std::int32_t ID = builtinId(#NAME);                         \
    NAME() : runstate_list_setter(ID, io::RunStateOutputs::OUTPUTS, LATE) {}     \
  };
#define VK_IO_RUNSTATE_VALUE(NAME, OUTPUTS, KEYWORD, LATE)                                  \
  class NAME : public io::runstate_value_setter {                                           \
   public:                                                                                  \
    static constexpr std::int32_t ID = builtinId(#NAME);                                    \
    NAME() : runstate_value_setter(ID, io::RunStateOutputs::OUTPUTS, KEYWORD, LATE) {}      \
  };

VK_IO_RUNSTATE_LIST(set_runstate_outputs, Combined, false)
VK_IO_RUNSTATE_LIST(set_runstate_standard_digital_outputs, StandardDigital, false)
VK_IO_RUNSTATE_LIST(set_runstate_tool_digital_outputs, ToolDigital, true)
VK_IO_RUNSTATE_LIST(set_runstate_configurable_digital_outputs, ConfigurableDigital, false)
VK_IO_RUNSTATE_LIST(set_runstate_standard_analog_outputs, StandardAnalog, false)
VK_IO_RUNSTATE_VALUE(set_runstate_output_to_value, Combined, "outputs_number", true)
VK_IO_RUNSTATE_VALUE(set_runstate_standard_digital_output_to_value, StandardDigital, "outputs_number", false)
VK_IO_RUNSTATE_VALUE(set_runstate_tool_digital_output_to_value, ToolDigital, "outputs_number", false)
VK_IO_RUNSTATE_VALUE(set_runstate_configurable_digital_output_to_value, ConfigurableDigital, "outputs_number", false)
VK_IO_RUNSTATE_VALUE(set_runstate_standard_analog_output_to_value, StandardAnalog, "outputs_number", false)
VK_IO_RUNSTATE_VALUE(set_runstate_gp_boolean_output_to_value, GpBoolean, "outputs_number", false)
VK_IO_RUNSTATE_VALUE(set_runstate_gp_integer_output_to_value, GpInteger, "outputNumber", false)
VK_IO_RUNSTATE_VALUE(set_runstate_gp_float_output_to_value, GpFloat, "outputNumber", false)

#undef VK_IO_RUNSTATE_LIST
#undef VK_IO_RUNSTATE_VALUE

// Choice 0 for every general-purpose output register; the registers keep
// their values.
class reset_runstate_gp : public io::io_fun {
 public:
  static constexpr std::int32_t ID = builtinId("reset_runstate_gp");
  reset_runstate_gp();

 protected:
  void start() override;
};

}  // namespace builtin
