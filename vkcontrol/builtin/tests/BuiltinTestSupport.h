#pragma once
// Running scripts with the real builtins: a factory that makes the real
// builtin objects (and, for chosen ids, test probes in their place), the
// compiler on its real backend, an environment with the named timers, and
// the value a script left in a global. Header-only.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/runtime/ScriptTimerStatistics.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace builtintest {

// The real factory, except for the ids given a probe.
class ProbeFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t id) override {
    const auto probe = probes.find(id);
    if (probe != probes.end()) return probe->second();
    return real.create(id);
  }
  builtin::BuiltinFactory real;
  std::map<std::int32_t, std::function<runtime::builtin_fun*()>> probes;
};

// The controller's environment as far as these builtins reach it.
class TimerEnvironment : public vmtest::FakeEnvironment {
 public:
  runtime::ScriptTimerStatistics* namedTimers() override { return &timers; }
  runtime::ScriptTimerStatistics timers;
};

// What a script left in a global.
struct Value {
  std::string type;   // the type name ("Int", "Float", "List"...), "<unset>" without value
  std::string text;   // the stream form
  double number = 0;  // Int or Float
  std::vector<double> numbers;  // a list of numbers
  std::uint32_t capacity = 0;   // a list's capacity
};

inline Value valueOf(runtime::Program& program, const std::string& name) {
  Value v;
  const std::int32_t slot = program.findGlobalSlot(name);
  if (slot < 0 || program.globalEntry(slot) < 0) {
    v.type = "<unset>";
    return v;
  }
  const runtime::const_ref_val ref = program.globalRef(slot);
  v.type = runtime::getTypeName(ref);
  v.text = runtime::streamForm(ref);
  if (ref.kind == runtime::ValueKind::Number) v.number = runtime::numberAsDouble(ref.data);
  if (ref.kind == runtime::ValueKind::List) {
    const runtime::list_val list = runtime::list_val::of(ref);
    v.capacity = list.capacity();
    for (std::uint32_t i = 0; i < list.length(); ++i) {
      const runtime::const_ref_val e = list.at(i);
      if (e.kind == runtime::ValueKind::Number) v.numbers.push_back(runtime::numberAsDouble(e.data));
    }
  }
  return v;
}

struct Scripts {
  Scripts() { compiler::setCompilerBackend(&backend); }
  ~Scripts() { compiler::setCompilerBackend(nullptr); }

  // The program of the body ("def p():" ... "end").
  compiler::ProgramPtr compile(const std::string& body) {
    return compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared, nullptr, 1);
  }
  // Runs the body to its end and gives the global `a`.
  Value run(const std::string& body, const std::string& global = "a") {
    compiler::ProgramPtr program = compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << body;
    return valueOf(*program, global);
  }
  // a = <expression>.
  Value eval(const std::string& expression) { return run("  a = " + expression); }
  // The script error of the body.
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = compile(body);
      cgtest::runToEnd(*program, env);
    });
  }

  compiler::SyntaxTreeBackend backend;
  ProbeFactory factory;
  vmtest::FakeSharedVariables shared;
  TimerEnvironment env;
};

// Cycles of 2 ms until the program ends (at most `limit`).
inline int cyclesToEnd(runtime::Program& program, runtime::IRuntimeEnvironment& env, int limit = 1000) {
  program.prepareRun();
  int cycles = 0;
  while (!program.isTerminated() && cycles < limit) {
    program.step(0.002, &env);
    ++cycles;
  }
  return cycles;
}

// One call of a builtin on a stack whose arguments the caller pushed: the
// pop, the start, the steps (of `cycle` seconds) until it finishes, the
// push of the result.
inline void callBuiltin(runtime::builtin_fun& b, runtime::ValueStack& stack, runtime::IRuntimeEnvironment& env,
                        double cycle = 0.002) {
  b.setEnvironment(&env);
  b.popArguments(stack);
  bool finished = false;
  b.init(finished);
  for (int i = 0; !finished && i < 100000; ++i) b.step(cycle, finished);
  b.pushResult(stack);
}

}  // namespace builtintest
