// Timing of whole script workloads compiled from program text and stepped
// by the program's scheduler cycle by cycle, each beside the same program in
// Lua 5.4 in the same run:
//   Fibonacci  recursive fib(20): the cost of calling and returning;
//   ListSum    a list of 1000 numbers built, every element written by index,
//              then read back and summed;
//   StringScan a text grown by concatenation, 100 times, each time compared
//              with the text searched for (a linear search over its
//              prefixes).
// Reported: runs of the workload per second of both ("runsPerSecond",
// "luaRunsPerSecond") and ours/Lua ("ratio"; 1 or more: ours is at least as
// fast). Both sides' results are checked after every run, so neither can be
// cut short; both chunks are compiled before the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <lua5.4/lua.hpp>

#include "bench/vm/TimedAgainstLua.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

// `script` leaves its result in the global `result`; `lua` returns it as an
// integer.
void timeWorkload(benchmark::State& state, const std::string& script, const std::string& lua,
                  const std::string& expected) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  compiler::ProgramPtr program = compiler::compileProgram(script, false, nullptr, &shared, nullptr, 1);
  const std::int32_t result = program ? program->findGlobalSlot("result") : -1;
  vmtest::NullRuntimeEnvironment env;
  lua_State* L = luaL_newstate();
  if (result < 0 || luaL_loadstring(L, lua.c_str()) != LUA_OK) {
    state.SkipWithError("a workload does not compile");
    lua_close(L);
    program.reset();
    compiler::setCompilerBackend(nullptr);
    return;
  }
  const auto ourResult = [&] {
    return program->globalEntry(result) < 0 ? std::string("(none)") : runtime::streamForm(program->globalRef(result));
  };
  // A first run of each, outside the timing, checks the results.
  program->prepareRun();
  while (!program->isTerminated()) program->step(0.002, &env);
  lua_pushvalue(L, -1);
  const bool luaRan = lua_pcall(L, 0, 1, 0) == LUA_OK;
  const std::string luaFirst = luaRan ? std::to_string(lua_tointeger(L, -1)) : "(error)";
  if (luaRan) lua_pop(L, 1);
  if (ourResult() != expected || luaFirst != expected) {
    state.SkipWithError(("results differ from " + expected + ": ours " + ourResult() + ", Lua's " + luaFirst).c_str());
    lua_close(L);
    program.reset();
    compiler::setCompilerBackend(nullptr);
    return;
  }
  const vmbench::TimedRuns timed = vmbench::timeAgainstLua(
      state, *program, env, L, [&] { return ourResult() == expected; }, "the script workload did not finish",
      [&](lua_State* lua) { return std::to_string(lua_tointeger(lua, -1)) == expected; },
      "the Lua workload did not finish");
  lua_close(L);
  program.reset();
  compiler::setCompilerBackend(nullptr);
  const double oursS = timed.oursSeconds;
  const double luaS = timed.luaSeconds;
  if (oursS > 0.0 && luaS > 0.0) {
    state.counters["runsPerSecond"] = static_cast<double>(timed.runs) / oursS;
    state.counters["luaRunsPerSecond"] = static_cast<double>(timed.runs) / luaS;
    state.counters["ratio"] = luaS / oursS;
  }
}

void Fibonacci(benchmark::State& state) {
  timeWorkload(state,
               "def p():\n"
               "  def fib(n):\n"
               "    if n < 2:\n"
               "      return n\n"
               "    end\n"
               "    return fib(n - 1) + fib(n - 2)\n"
               "  end\n"
               "  result = fib(20)\n"
               "end\n",
               "local function fib(n)\n"
               "  if n < 2 then return n end\n"
               "  return fib(n - 1) + fib(n - 2)\n"
               "end\n"
               "return fib(20)\n",
               "6765");
}
BENCHMARK(Fibonacci)->Unit(benchmark::kMillisecond);

std::string zeros(const char* separator) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += i == 0 ? "0" : std::string(separator) + "0";
  return text;
}

void ListSum(benchmark::State& state) {
  timeWorkload(state,
               "def p():\n"
               "  l = [" + zeros(", ") + "]\n"
               "  i = 0\n"
               "  while i < 1000:\n"
               "    l[i] = i * 2\n"
               "    i = i + 1\n"
               "  end\n"
               "  s = 0\n"
               "  i = 0\n"
               "  while i < 1000:\n"
               "    s = s + l[i]\n"
               "    i = i + 1\n"
               "  end\n"
               "  result = s\n"
               "end\n",
               "local l = {" + zeros(", ") + "}\n"
               "local i = 0\n"
               "while i < 1000 do l[i + 1] = i * 2; i = i + 1 end\n"
               "local s = 0\n"
               "i = 0\n"
               "while i < 1000 do s = s + l[i + 1]; i = i + 1 end\n"
               "return s\n",
               "999000");
}
BENCHMARK(ListSum)->Unit(benchmark::kMillisecond);

void StringScan(benchmark::State& state) {
  std::string key;
  for (int i = 0; i < 73; ++i) key += "ab";
  timeWorkload(state,
               "def p():\n"
               "  t = \"\"\n"
               "  found = -1\n"
               "  i = 0\n"
               "  while i < 100:\n"
               "    t = t + \"ab\"\n"
               "    if t == \"" + key + "\":\n"
               "      found = i\n"
               "    end\n"
               "    i = i + 1\n"
               "  end\n"
               "  result = found\n"
               "end\n",
               "local t = \"\"\n"
               "local found = -1\n"
               "local i = 0\n"
               "while i < 100 do\n"
               "  t = t .. \"ab\"\n"
               "  if t == \"" + key + "\" then found = i end\n"
               "  i = i + 1\n"
               "end\n"
               "return found\n",
               "72");
}
BENCHMARK(StringScan)->Unit(benchmark::kMillisecond);

}  // namespace
