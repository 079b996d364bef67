// Program text compiled into a runnable program and run for a few control
// cycles, through the real entry points and code generation. Every builtin
// id has a plain stand-in object. It runs on a 1 MiB stack, as the client
// receivers compile.
//
// Promises checked: compiling and running raise only script errors
// (runtime::RuntimeException); a compiled program ends with HALT, every
// jump operand of its code is patched, and its scope is back at the global
// scope.
//
// The first byte selects the variant: bit 0 the single-statement form; the
// rest is the text.
// fuzz-deps: compiler vm exceptions utility


#include <cstdint>
#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

class PlainFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t) override { return new runtime::builtin_fun(); }
};

struct Job {
  bool singleStatement;
  std::string text;
};

void checkCode(const runtime::Program& program) {
  const runtime::Bytecode& code = program.code();
  FUZZ_CHECK(code.size() > 0);
  std::int32_t pc = 0;
  std::int32_t last = -1;
  while (pc < code.size()) {
    const std::int32_t op = code.wordAt(pc);
    FUZZ_CHECK(op >= 0 && op < runtime::OPCODE_COUNT);
    FUZZ_CHECK(pc + runtime::instructionLength[op] <= code.size());
    if (op == runtime::JUMP_ABSOLUTE || op == runtime::JUMP_IF_FALSE) FUZZ_CHECK(code.wordAt(pc + 1) != -1);
    last = op;
    pc += runtime::instructionLength[op];
  }
  FUZZ_CHECK(last == runtime::HALT);
}

void run(const Job& job) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  PlainFactory factory;
  try {
    compiler::ProgramPtr program =
        compiler::compileProgram(job.text, job.singleStatement, &factory, &shared, nullptr, 2);
    FUZZ_CHECK(program != nullptr);
    checkCode(*program);
    compiler::Environment& env = *program->getSyntaxTree()->environment;
    FUZZ_CHECK(env.currentScope == env.globalSymbols()->getScope());
    vmtest::NullRuntimeEnvironment runtimeEnv;
    program->reserveStacks(false);
    program->prepareRun();
    for (int cycle = 0; cycle < 8 && !program->isTerminated(); ++cycle) program->step(0.002, &runtimeEnv);
  } catch (const runtime::RuntimeException&) {
  }
  compiler::setCompilerBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  Job job{(mode & 1) != 0, in.restText()};

  fuzz::runOnClientStack(run, job);
  return 0;
}
