#pragma once
// The builtins of interpreter mode, in which a client feeds statements one
// by one into the running program (they arrive through the interpreter
// receiver and run on the program's interpreter thread):
//   interpreter_mode(clearQueueOnEnter=True, clearOnEnd=True)
//       enters the mode from the main thread and holds the main thread
//       until the mode has ended; each cycle it releases the statements
//       compiled so far;
//   end_interpreter()
//       ends the mode: once the receiver has cleared its queue, the
//       statements of the mode are dropped (clearOnEnd) or kept with their
//       threads;
//   clear_interpreter()
//       as a statement of the mode: drops everything compiled in the mode
//       and starts it afresh.
// None of them may run in a restricted program.

#include <cstdint>

#include "vkcontrol/builtin/BuiltinBases.h"

namespace runtime {
class Program;
}

namespace builtin {

class interpreter_mode : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("interpreter_mode");
  interpreter_mode();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  bool clearQueueOnEnter_ = true;
  runtime::Program* program_ = nullptr;
};

class end_interpreter : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("end_interpreter");
  end_interpreter();
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
};

class clear_interpreter : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("clear_interpreter");
  clear_interpreter();
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;
};

}  // namespace builtin
