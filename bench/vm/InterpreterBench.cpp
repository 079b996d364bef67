// Timing of the script interpreter on a numeric loop,
//   i = 0; while i < N: i = i + 1
// assembled as the compiler emits it (nine instructions per round, the
// counter a global) and stepped by the program's scheduler cycle by cycle,
// beside the same loop in Lua 5.4 in the same run. Reported: bytecode
// instructions per second ("opsPerSecond"), loop rounds per second of both
// ("roundsPerSecond", "luaRoundsPerSecond") and ours/Lua in rounds per
// second ("ratio"; 1 or more: ours is at least as fast).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <lua5.4/lua.hpp>

#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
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

void NumericLoop(benchmark::State& state) {
  runtime::ConstantStringTable strings;
  std::unique_ptr<runtime::Program> program = loopProgram(strings);
  vmtest::NullRuntimeEnvironment env;
  lua_State* lua = luaL_newstate();
  const std::string script = "local i = 0\nwhile i < " + std::to_string(kRounds) + " do i = i + 1 end\n";
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{};
  std::int64_t runs = 0;
  for (auto _ : state) {
    program->prepareRun();
    const auto t0 = Clock::now();
    while (!program->isTerminated()) program->step(0.002, &env);
    const auto t1 = Clock::now();
    if (luaL_loadstring(lua, script.c_str()) != LUA_OK || lua_pcall(lua, 0, 0, 0) != LUA_OK) {
      state.SkipWithError("Lua loop failed");
      break;
    }
    const auto t2 = Clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    ++runs;
  }
  lua_close(lua);
  const double rounds = static_cast<double>(runs) * kRounds;
  const double oursS = std::chrono::duration<double>(ours).count();
  const double luaS = std::chrono::duration<double>(reference).count();
  if (oursS > 0.0 && luaS > 0.0) {
    state.counters["opsPerSecond"] = rounds * 9.0 / oursS;
    state.counters["roundsPerSecond"] = rounds / oursS;
    state.counters["luaRoundsPerSecond"] = rounds / luaS;
    state.counters["ratio"] = (rounds / oursS) / (rounds / luaS);
  }
}
BENCHMARK(NumericLoop)->Unit(benchmark::kMillisecond);

}  // namespace
