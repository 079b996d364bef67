#pragma once
// Compiling script text into programs and running them in tests: a builtin
// factory with a table of test builtins, the compile entry points on the
// real backend, a scheduler loop over the recording environment, and the
// words of a program's code.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/BuiltinNameTable.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace cgtest {

inline std::int32_t builtinId(const std::string& name) {
  const auto& table = compiler::builtinNameTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == name) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// A builtin that records its calls: pops its (Int) arguments, finishes at
// once and returns their sum.
class RecordingBuiltin : public runtime::builtin_fun {
 public:
  RecordingBuiltin(std::string n, std::vector<std::vector<std::int32_t>>* calls, bool restricted)
      : calls_(calls), restricted_(restricted) {
    name = std::move(n);
    acceptsExtraArguments = true;
  }
  void popArguments(runtime::ValueStack& s) override {
    std::vector<std::int32_t> args(static_cast<std::size_t>(givenArgumentCount));
    for (std::int32_t i = givenArgumentCount - 1; i >= 0; --i) args[static_cast<std::size_t>(i)] = s.popInt();
    sum_ = 0;
    for (std::int32_t a : args) sum_ += a;
    if (calls_) calls_->push_back(args);
  }
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& s) override { s.pushInt(sum_); }
  bool allowedInRestrictedPrograms() const override { return restricted_; }

 private:
  std::vector<std::vector<std::int32_t>>* calls_;
  bool restricted_;
  std::int32_t sum_ = 0;
};

// Makes a RecordingBuiltin for every id except those listed as missing;
// records the ids in the order asked.
class TestBuiltinFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t id) override {
    requested.push_back(id);
    for (std::int32_t m : missing) {
      if (m == id) return nullptr;
    }
    if (makers.count(id)) return makers[id]();
    const bool restricted = restrictedAllowed.count(id) != 0;
    return new RecordingBuiltin(std::string(compiler::builtinNameTable()[static_cast<std::size_t>(id)]),
                                &calls[id], restricted);
  }
  std::vector<std::int32_t> requested;
  std::vector<std::int32_t> missing;
  std::map<std::int32_t, int> restrictedAllowed;
  std::map<std::int32_t, std::function<runtime::builtin_fun*()>> makers;
  std::map<std::int32_t, std::vector<std::vector<std::int32_t>>> calls;
};

// Installs the real backend for the test's lifetime.
struct Compiler {
  Compiler() { compiler::setCompilerBackend(&backend); }
  ~Compiler() { compiler::setCompilerBackend(nullptr); }

  compiler::ProgramPtr compile(const std::string& text, int kind = 1) {
    return compiler::compileProgram(text, false, &factory, &shared, nullptr, kind);
  }
  // The text inside "def p():" ... "end".
  compiler::ProgramPtr compileBody(const std::string& body, int kind = 1) {
    return compile("def p():\n" + body + "\nend\n", kind);
  }

  compiler::SyntaxTreeBackend backend;
  TestBuiltinFactory factory;
  vmtest::FakeSharedVariables shared;
};

// Steps the program cycle by cycle until it has terminated (or `cycles`
// cycles passed). A script error propagates.
inline bool runToEnd(runtime::Program& program, vmtest::FakeEnvironment& env, int cycles = 10000) {
  program.prepareRun();
  for (int i = 0; i < cycles && !program.isTerminated(); ++i) program.step(0.002, &env);
  return program.isTerminated();
}

// The printed value of a global, "<unset>" without a value.
inline std::string global(runtime::Program& program, const std::string& name) {
  const std::int32_t slot = program.findGlobalSlot(name);
  if (slot < 0 || program.globalEntry(slot) < 0) return "<unset>";
  return runtime::streamForm(program.globalRef(slot));
}

// The code words from `from` to `to` (the end by default).
inline std::vector<std::int32_t> words(const runtime::Program& program, std::int32_t from = 0, std::int32_t to = -1) {
  const runtime::Bytecode& code = program.code();
  if (to < 0) to = code.size();
  std::vector<std::int32_t> out;
  for (std::int32_t i = from; i < to; ++i) out.push_back(code.wordAt(i));
  return out;
}

}  // namespace cgtest
