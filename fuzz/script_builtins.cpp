// A script body run for a few control cycles with the real builtins: the
// values a client's program hands to the math, timing, list, string,
// conversion builtins and the methods of lists, structs and matrices. The
// body is compiled inside "def p():" ... "end". blocking_usleep pops its
// argument but does not sleep here.
//
// Promise checked: compiling and running raise only script errors
// (runtime::RuntimeException); sanitizers catch reads and writes outside
// values and stacks.
//
// The whole input is the body.
// fuzz-deps: builtin compiler vm runtime exceptions utility

#include <cstdint>
#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/TimingBuiltins.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/ScriptTimerStatistics.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

class NoSleep : public builtin::blocking_usleep {
 public:
  void init(bool& finished) override { finished = true; }
};

class Factory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t id) override {
    if (id == builtin::blocking_usleep::ID) return new NoSleep();
    return real.create(id);
  }
  builtin::BuiltinFactory real;
};

class Environment : public vmtest::NullRuntimeEnvironment {
 public:
  runtime::ScriptTimerStatistics* namedTimers() override { return &timers; }
  runtime::ScriptTimerStatistics timers;
};

struct Job {
  std::string body;
};

void run(const Job& job) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  Factory factory;
  try {
    compiler::ProgramPtr program =
        compiler::compileProgram("def p():\n" + job.body + "\nend\n", false, &factory, &shared, nullptr, 2);
    FUZZ_CHECK(program != nullptr);
    Environment env;
    program->reserveStacks(false);
    program->prepareRun();
    for (int cycle = 0; cycle < 8 && !program->isTerminated(); ++cycle) program->step(0.002, &env);
  } catch (const runtime::RuntimeException&) {
  }
  compiler::setCompilerBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  Job job{in.restText()};
  fuzz::runOnClientStack(run, job);
  return 0;
}
