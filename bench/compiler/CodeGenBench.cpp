// Program text to runnable program: compile time of a 1,000-line program
// ("secondsPer1000Lines", "linesPerSecond"), and a numeric loop compiled from
// text and stepped by the program's scheduler beside the same loop in Lua
// 5.4 in the same run ("ratio" = our rounds per second / Lua's; 1 or more:
// ours is at least as fast). Both chunks are compiled before the timing and
// both loops' results are checked.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <lua5.4/lua.hpp>

#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

constexpr std::int32_t kRounds = 100000;

// 1,000 lines: functions with loops and conditions, lists and calls.
std::string thousandLines() {
  std::string text = "def p():\n";
  int lines = 1;
  for (int f = 0; lines < 990; ++f) {
    const std::string n = std::to_string(f);
    text += "  def f" + n + "(a, b=2):\n    local s = 0\n    i = 0\n    while i < a:\n      if i % 2 == 0:\n"
            "        s = s + i * b\n      else:\n        s = s - 1\n      end\n      i = i + 1\n    end\n"
            "    return [s, a, b]\n  end\n  r" + n + " = f" + n + "(10, b=3)[0] + 1\n";
    lines += 14;
  }
  for (; lines < 999; ++lines) text += "  x = 1 + 2\n";
  return text + "end\n";
}

void CompileThousandLines(benchmark::State& state) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  const std::string text = thousandLines();
  for (auto _ : state) {
    compiler::ProgramPtr program = compiler::compileProgram(text, false, nullptr, &shared, nullptr, 1);
    benchmark::DoNotOptimize(program.get());
  }
  compiler::setCompilerBackend(nullptr);
  state.counters["linesPerSecond"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  state.counters["secondsPer1000Lines"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CompileThousandLines)->Unit(benchmark::kMillisecond);

void CompiledLoopAgainstLua(benchmark::State& state) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  const std::string text =
      "def p():\n  i = 0\n  while i < " + std::to_string(kRounds) + ":\n    i = i + 1\n  end\nend\n";
  compiler::ProgramPtr program = compiler::compileProgram(text, false, nullptr, &shared, nullptr, 1);
  const std::int32_t counter = program->findGlobalSlot("i");
  vmtest::NullRuntimeEnvironment env;
  // Both chunks are compiled here, outside the timing: only the loops are
  // timed, and both results are checked.
  lua_State* lua = luaL_newstate();
  const std::string script =
      "local i = 0\nwhile i < " + std::to_string(kRounds) + " do i = i + 1 end\nreturn i\n";
  if (counter < 0 || luaL_loadstring(lua, script.c_str()) != LUA_OK) {
    state.SkipWithError("a loop does not compile");
    lua_close(lua);
    compiler::setCompilerBackend(nullptr);
    return;
  }
  // The loop runs for hundreds of cycles, so its program thread reports its
  // step limit once per run. A first run, before the timing, shows the
  // report reaching the queue; the timed runs start with it made, as a
  // program that keeps running would, so the log gets one such line per
  // benchmark instead of one per run.
  program->prepareRun();
  while (!program->isTerminated()) program->step(0.002, &env);
  if (env.queue.count != 1) state.SkipWithError("the step-limit report did not reach the queue");
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{};
  std::int64_t runs = 0;
  const std::string expected = std::to_string(kRounds);
  for (auto _ : state) {
    program->prepareRun();
    program->programThread()->stepLimitReport = false;
    lua_pushvalue(lua, -1);
    const auto t0 = Clock::now();
    while (!program->isTerminated()) program->step(0.002, &env);
    const auto t1 = Clock::now();
    const int luaStatus = lua_pcall(lua, 0, 1, 0);
    const auto t2 = Clock::now();
    if (program->globalEntry(counter) < 0 || runtime::streamForm(program->globalRef(counter)) != expected) {
      state.SkipWithError("the script loop did not count to the end");
      break;
    }
    if (luaStatus != LUA_OK || lua_tointeger(lua, -1) != kRounds) {
      state.SkipWithError("the Lua loop did not count to the end");
      break;
    }
    lua_pop(lua, 1);
    ours += t1 - t0;
    reference += t2 - t1;
    ++runs;
  }
  lua_close(lua);
  program.reset();
  compiler::setCompilerBackend(nullptr);
  const double rounds = static_cast<double>(runs) * kRounds;
  const double oursS = std::chrono::duration<double>(ours).count();
  const double luaS = std::chrono::duration<double>(reference).count();
  if (oursS > 0.0 && luaS > 0.0) {
    state.counters["roundsPerSecond"] = rounds / oursS;
    state.counters["luaRoundsPerSecond"] = rounds / luaS;
    state.counters["ratio"] = (rounds / oursS) / (rounds / luaS);
  }
}
BENCHMARK(CompiledLoopAgainstLua)->Unit(benchmark::kMillisecond);

}  // namespace
