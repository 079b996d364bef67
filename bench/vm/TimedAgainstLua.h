#pragma once
// The timed runs of a script benchmark against the same program in Lua: each
// benchmark iteration runs the program to its end and then the Lua chunk on
// top of the Lua stack, timing each on its own. A run whose result check
// fails ends the benchmark with its message.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include <lua5.4/lua.hpp>

namespace vmbench {

struct TimedRuns {
  std::int64_t runs = 0;
  double oursSeconds = 0.0;
  double luaSeconds = 0.0;
};

// ourDone(): the program's result is right; luaDone(L): the value Lua left
// on its stack is right.
template <class Program, class Environment, class OurDone, class LuaDone>
TimedRuns timeAgainstLua(benchmark::State& state, Program& program, Environment& env, lua_State* L, OurDone ourDone,
                         const char* ourError, LuaDone luaDone, const char* luaError) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{};
  TimedRuns timed;
  for (auto _ : state) {
    program.prepareRun();
    program.programThread()->stepLimitReport = false;
    lua_pushvalue(L, -1);
    const auto t0 = Clock::now();
    while (!program.isTerminated()) program.step(0.002, &env);
    const auto t1 = Clock::now();
    const int luaStatus = lua_pcall(L, 0, 1, 0);
    const auto t2 = Clock::now();
    if (!ourDone()) {
      state.SkipWithError(ourError);
      break;
    }
    if (luaStatus != LUA_OK || !luaDone(L)) {
      state.SkipWithError(luaError);
      break;
    }
    lua_pop(L, 1);
    ours += t1 - t0;
    reference += t2 - t1;
    ++timed.runs;
  }
  timed.oursSeconds = std::chrono::duration<double>(ours).count();
  timed.luaSeconds = std::chrono::duration<double>(reference).count();
  return timed;
}

}  // namespace vmbench
