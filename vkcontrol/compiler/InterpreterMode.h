#pragma once
// Interpreter mode of a running program: statements a client sends are
// compiled onto the end of the program's code and run by its interpreter
// thread. Before the first one, the program and its compiler environment are
// recorded; leaving (or clearing) the mode rolls both back to that record,
// keeping only the values of declared globals.
//
// The program must have been compiled by the compiler (it owns its syntax
// tree), its interpreter thread reserved and the program started. Callers
// that append while the program runs hold the program mutex.

#include <cstdint>
#include <memory>

#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SymbolTable.h"

namespace runtime {
class Program;
}

namespace compiler {

struct PreInterpreterValues {
  virtual ~PreInterpreterValues() = default;

  // The compiler environment.
  Environment::TableMarks tables;
  std::size_t declaredGlobalNames = 0;
  std::unique_ptr<SymbolTable> scopeCopy;
  std::unique_ptr<BuiltinIndex> builtinIndexCopy;

  // The program.
  std::int32_t codeWords = 0;
  std::int32_t loopDepth = 0;
  std::size_t globalSlotNames = 0;
  std::size_t programDeclaredGlobalNames = 0;
  std::size_t functions = 0;
  std::size_t builtins = 0;
  std::size_t threadDefs = 0;
  std::int32_t constantCount = 0;
  std::size_t globalEntries = 0;
  std::size_t declaredGlobalEntries = 0;
  std::size_t constantEntries = 0;
  std::int32_t heapEntries = 0;
};

// The two statements that declare the release counter and make the
// interpreter thread wait on it.
inline constexpr const char* INTERPRETER_COUNTER_STATEMENT = " global _hidden_int_counter_ = -1 \n";
inline constexpr const char* INTERPRETER_WAIT_STATEMENT = "while (_hidden_int_counter_ < 0): \nsync() \nend";

// Records the state, points the interpreter thread's definition at the end
// of the code and appends the two waiting statements.
void enterInterpreterMode(runtime::Program& program);
void captureSnapshot(runtime::Program& program);
// Rolls back to the record and consumes it. Without one:
// unknownRuntimeErrorException, nothing changed.
void restoreSnapshot(runtime::Program& program);
// Names other parts of the controller use.
inline void beginInterpreterMode(runtime::Program& program) { enterInterpreterMode(program); }
inline void restoreInterpreterSnapshot(runtime::Program& program) { restoreSnapshot(program); }
// Takes the global slots and constants the compiler added into the program;
// returns the constant count.
std::int32_t syncWithEnvironment(runtime::Program& program);

}  // namespace compiler
