// Timing of the script interpreter on a numeric loop,
//   i = 0; while i < N: i = i + 1
// assembled as the compiler emits it (nine instructions per round) and
// stepped by the program's scheduler cycle by cycle, beside the same loop in
// Lua 5.4 in the same run. Reported: bytecode instructions per second
// ("opsPerSecond"), loop rounds per second of both ("roundsPerSecond",
// "luaRoundsPerSecond") and ours/Lua in rounds per second ("ratio"; 1 or
// more: ours is at least as fast).
//
// Both loops count to the same N and both results are checked, so neither
// side can be cut short. NumericLoop keeps the counter where a top-level
// script variable lives, in a global slot (an indexed heap entry); its Lua
// twin keeps it in a local, Lua's indexed slot (a Lua global would be a
// string-keyed table lookup, more work than ours). NumericLoopInFunction has
// the counter as a function's local variable on both sides. Lua compiles
// its chunk once, outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <lua5.4/lua.hpp>

#include "bench/vm/TimedAgainstLua.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

constexpr std::int32_t kRounds = 100000;

std::unique_ptr<runtime::Program> loopProgram(runtime::ConstantStringTable& strings) {
  using runtime::ConstantValue;
  std::vector<ConstantValue> constants = {ConstantValue::ofBool(false), ConstantValue::ofBool(true),
                                          ConstantValue::none(),        ConstantValue::ofInt(0),
                                          ConstantValue::ofInt(1),      ConstantValue::ofInt(kRounds)};
  auto p = std::make_unique<runtime::Program>(nullptr, std::move(constants), &strings, nullptr, nullptr, false);
  p->setUpGlobals({"i"}, {}, false);
  runtime::Bytecode& c = p->code();
  const runtime::ScriptPosition at{1, 1, 0};
  c.emit(at, runtime::LOAD_CONSTANT, 3);
  c.emit(at, runtime::STORE_GLOBAL, 0);
  const std::int32_t loop = c.size();
  c.emit(at, runtime::LOAD_GLOBAL, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 5);
  c.emit(at, runtime::COMPARE_OP, 5);
  const std::int32_t exit = c.size();
  c.emit(at, runtime::JUMP_IF_FALSE, -1);
  c.emit(at, runtime::LOAD_GLOBAL, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 4);
  c.emit(at, runtime::BINARY_ADD);
  c.emit(at, runtime::STORE_GLOBAL, 0);
  c.emit(at, runtime::JUMP_ABSOLUTE, loop);
  c.patch(exit, 1, c.size() - exit);
  c.emit(at, runtime::HALT);
  return p;
}

// The same loop inside a function whose local variable is the counter:
//   def count(): k = 0; while k < N: k = k + 1 end; return k end
//   i = count()
// (nine instructions per round, and a few to call and return).
std::unique_ptr<runtime::Program> functionLoopProgram(runtime::ConstantStringTable& strings) {
  using runtime::ConstantValue;
  std::vector<ConstantValue> constants = {ConstantValue::ofBool(false), ConstantValue::ofBool(true),
                                          ConstantValue::none(),        ConstantValue::ofInt(0),
                                          ConstantValue::ofInt(1),      ConstantValue::ofInt(kRounds)};
  auto p = std::make_unique<runtime::Program>(nullptr, std::move(constants), &strings, nullptr, nullptr, false);
  p->setUpGlobals({"i"}, {}, false);
  auto* count = new runtime::fun_def();
  count->name = "count";
  count->localVariableCount = 1;
  p->addFunction(count);
  runtime::Bytecode& c = p->code();
  const runtime::ScriptPosition at{1, 1, 0};
  const std::int32_t skip = c.size();
  c.emit(at, runtime::JUMP_ABSOLUTE, -1);
  count->codeStart = c.size();
  c.emit(at, runtime::LOAD_CONSTANT, 3);
  c.emit(at, runtime::STORE_LOCAL_DEREF, 0, 0);
  const std::int32_t loop = c.size();
  c.emit(at, runtime::LOAD_LOCAL_DEREF, 0, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 5);
  c.emit(at, runtime::COMPARE_OP, 5);
  const std::int32_t exit = c.size();
  c.emit(at, runtime::JUMP_IF_FALSE, -1);
  c.emit(at, runtime::LOAD_LOCAL_DEREF, 0, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 4);
  c.emit(at, runtime::BINARY_ADD);
  c.emit(at, runtime::STORE_LOCAL_DEREF, 0, 0);
  c.emit(at, runtime::JUMP_ABSOLUTE, loop);
  c.patch(exit, 1, c.size() - exit);
  c.emit(at, runtime::LOAD_LOCAL_DEREF, 0, 0);
  c.emit(at, runtime::RETURN);
  c.patch(skip, 1, c.size());
  c.emit(at, runtime::MAKE_FUNCTION, 0);
  c.emit(at, runtime::PUSH_LINK_FRAME, 0);
  c.emit(at, runtime::CALL_FUNCTION, 0, 0);
  c.emit(at, runtime::STORE_GLOBAL, 0);
  c.emit(at, runtime::HALT);
  return p;
}

using ProgramBuilder = std::unique_ptr<runtime::Program> (*)(runtime::ConstantStringTable&);

void timeLoops(benchmark::State& state, ProgramBuilder build, const std::string& luaScript) {
  runtime::ConstantStringTable strings;
  std::unique_ptr<runtime::Program> program = build(strings);
  vmtest::NullRuntimeEnvironment env;
  lua_State* lua = luaL_newstate();
  if (luaL_loadstring(lua, luaScript.c_str()) != LUA_OK) {
    state.SkipWithError("Lua loop does not compile");
    lua_close(lua);
    return;
  }
  // The loop runs for hundreds of cycles, so its program thread reports its
  // step limit once per run ("The Main Robot Program used a lot of time.").
  // A first run, before the timing, shows the report reaching the queue; the
  // timed runs start with it made, as a program that keeps running would,
  // so the log gets one such line per benchmark instead of one per run.
  program->prepareRun();
  while (!program->isTerminated()) program->step(0.002, &env);
  if (env.queue.count != 1) {
    state.SkipWithError("the step-limit report did not reach the queue");
    lua_close(lua);
    return;
  }
  const vmbench::TimedRuns timed = vmbench::timeAgainstLua(
      state, *program, env, lua,
      [&] { return runtime::streamForm(program->globalRef(0)) == std::to_string(kRounds); },
      "the script loop did not count to the end", [](lua_State* L) { return lua_tointeger(L, -1) == kRounds; },
      "the Lua loop did not count to the end");
  lua_close(lua);
  const double rounds = static_cast<double>(timed.runs) * kRounds;
  const double oursS = timed.oursSeconds;
  const double luaS = timed.luaSeconds;
  if (oursS > 0.0 && luaS > 0.0) {
    state.counters["opsPerSecond"] = rounds * 9.0 / oursS;
    state.counters["roundsPerSecond"] = rounds / oursS;
    state.counters["luaRoundsPerSecond"] = rounds / luaS;
    state.counters["ratio"] = (rounds / oursS) / (rounds / luaS);
  }
}

void NumericLoop(benchmark::State& state) {
  timeLoops(state, loopProgram,
            "local i = 0\nwhile i < " + std::to_string(kRounds) + " do i = i + 1 end\nreturn i\n");
}
BENCHMARK(NumericLoop)->Unit(benchmark::kMillisecond);

void NumericLoopInFunction(benchmark::State& state) {
  timeLoops(state, functionLoopProgram,
            "local function count()\n  local k = 0\n  while k < " + std::to_string(kRounds) +
                " do k = k + 1 end\n  return k\nend\nreturn count()\n");
}
BENCHMARK(NumericLoopInFunction)->Unit(benchmark::kMillisecond);

}  // namespace
