// The time one control cycle gives a critical section that never ends: the
// program's step runs the section up to its steps in one cycle and ends the
// program with its runtime error. Two loop bodies: an Int counter (the
// scheduler's common path) and a list built and indexed each round (the
// general handlers). Each is timed beside a Lua 5.4 loop of the same rounds
// in the same run.
// Reported: the cycle's time ("cycleUs", microseconds; the control cycle is
// 2000), the time per step ("stepNs"), Lua's time for the same rounds
// ("luaUs") and ours/Lua ("ratio").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <lua5.4/lua.hpp>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

// `body` runs for ever inside a critical section; `rounds` rounds of `lua`'s
// loop take as many steps as the section's bound allows (`stepsPerRound`).
void timeEndlessSection(benchmark::State& state, const std::string& body, const std::string& luaBody,
                        std::uint32_t stepsPerRound) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  runtime::StubSharedVariables shared;
  const std::string script = "def endless():\n  x = 0\n  l = [0, 0]\n  enter_critical\n  while True:\n" + body +
                             "  end\n  exit_critical\nend\n";
  compiler::ProgramPtr program = compiler::compileProgram(script, false, nullptr, &shared, nullptr, 1);
  vmtest::NullRuntimeEnvironment env;
  lua_State* L = luaL_newstate();
  const std::uint32_t rounds = runtime::Thread::MAX_CRITICAL_STEPS_PER_CYCLE / stepsPerRound;
  const std::string lua = "local x = 0\nlocal l = {0, 0}\nfor r = 1, " + std::to_string(rounds) + " do\n" + luaBody +
                          "end\nreturn x\n";
  if (!program || luaL_loadstring(L, lua.c_str()) != LUA_OK) {
    state.SkipWithError("the loop does not compile");
    lua_close(L);
    program.reset();
    compiler::setCompilerBackend(nullptr);
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{};
  std::int64_t runs = 0;
  for (auto _ : state) {
    program->prepareRun();
    bool ended = false;
    lua_pushvalue(L, -1);
    const auto t0 = Clock::now();
    try {
      program->step(0.002, &env);
    } catch (const runtime::RuntimeException& e) {
      ended = std::string(e.getPayload()).rfind("critical_section_too_long:", 0) == 0;
    }
    const auto t1 = Clock::now();
    const int luaStatus = lua_pcall(L, 0, 1, 0);
    const auto t2 = Clock::now();
    if (!ended) {
      state.SkipWithError("the endless section did not end with its error in one cycle");
      break;
    }
    if (luaStatus != LUA_OK) {
      state.SkipWithError("the Lua loop failed");
      break;
    }
    lua_pop(L, 1);
    ours += t1 - t0;
    reference += t2 - t1;
    ++runs;
  }
  lua_close(L);
  program.reset();
  compiler::setCompilerBackend(nullptr);
  const double oursS = std::chrono::duration<double>(ours).count();
  const double luaS = std::chrono::duration<double>(reference).count();
  if (runs > 0 && oursS > 0.0 && luaS > 0.0) {
    state.counters["cycleUs"] = oursS / static_cast<double>(runs) * 1e6;
    state.counters["stepNs"] = oursS / static_cast<double>(runs) / runtime::Thread::MAX_CRITICAL_STEPS_PER_CYCLE * 1e9;
    state.counters["luaUs"] = luaS / static_cast<double>(runs) * 1e6;
    state.counters["ratio"] = oursS / luaS;
  }
}

void EndlessCounterSection(benchmark::State& state) {
  timeEndlessSection(state, "    x = x + 1\n", "  x = x + 1\n", 6);
}
BENCHMARK(EndlessCounterSection)->Unit(benchmark::kMicrosecond);

void EndlessListSection(benchmark::State& state) {
  timeEndlessSection(state, "    l = [x, x + 1]\n    x = l[1]\n", "  l = {x, x + 1}\n  x = l[2]\n", 14);
}
BENCHMARK(EndlessListSection)->Unit(benchmark::kMicrosecond);

}  // namespace
