// Timing of the value stack and of operator dispatch: a push and pop of an
// Int, and the addition of two Ints and of two Floats through the BINARY_ADD
// rules and tables (push both, add, pop the result). Each is timed beside the
// same stack operations of the Lua 5.4 C API in the same run, and reported as
// ns per operation ("oursNs", "referenceNs") and ours/reference ("ratio";
// below 1: ours is faster).

#include <benchmark/benchmark.h>

#include "bench/BenchRatio.h"

#include <chrono>
#include <cstdint>

#include <lua5.4/lua.hpp>

#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace {

struct Vm {
  runtime::ConstantStringTable strings;
  runtime::ValueStack stack{"Thread STACK", &strings, 0x40000, false};
  runtime::ValueStack heap{"Program HEAP", &strings, 0x400000, false};
  lua_State* lua = luaL_newstate();
  ~Vm() { lua_close(lua); }
};

template <class Ours, class Reference>
void ratioRun(benchmark::State& state, Ours ours, Reference reference) {
  vkbench::ratioRun(state, ours, reference, 1024);
}

void PushPopInt(benchmark::State& state) {
  Vm vm;
  ratioRun(
      state,
      [&](int i) {
        vm.stack.pushInt(i);
        benchmark::DoNotOptimize(vm.stack.words());
        vm.stack.pop();
      },
      [&](int i) {
        lua_pushinteger(vm.lua, i);
        benchmark::DoNotOptimize(vm.lua);
        lua_pop(vm.lua, 1);
      });
}
BENCHMARK(PushPopInt);

void AddInts(benchmark::State& state) {
  Vm vm;
  ratioRun(
      state,
      [&](int i) {
        vm.stack.pushInt(i);
        vm.stack.pushInt(3);
        runtime::binaryAdd(vm.stack, vm.heap);
        benchmark::DoNotOptimize(vm.stack.words()[2]);
        vm.stack.pop();
      },
      [&](int i) {
        lua_pushinteger(vm.lua, i);
        lua_pushinteger(vm.lua, 3);
        lua_arith(vm.lua, LUA_OPADD);
        benchmark::DoNotOptimize(lua_tointeger(vm.lua, -1));
        lua_pop(vm.lua, 1);
      });
}
BENCHMARK(AddInts);

void AddFloats(benchmark::State& state) {
  Vm vm;
  ratioRun(
      state,
      [&](int i) {
        vm.stack.pushFloat(i * 0.5);
        vm.stack.pushFloat(0.25);
        runtime::binaryAdd(vm.stack, vm.heap);
        benchmark::DoNotOptimize(vm.stack.words()[2]);
        vm.stack.pop();
      },
      [&](int i) {
        lua_pushnumber(vm.lua, i * 0.5);
        lua_pushnumber(vm.lua, 0.25);
        lua_arith(vm.lua, LUA_OPADD);
        benchmark::DoNotOptimize(lua_tonumber(vm.lua, -1));
        lua_pop(vm.lua, 1);
      });
}
BENCHMARK(AddFloats);

}  // namespace
