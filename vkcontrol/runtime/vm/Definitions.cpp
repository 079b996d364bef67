/*
 * Keeps the two process-wide handle tables behind fun_def and thread_def: the constructors
 * register each record, and fromHandle finds it again by its handle.
 */
#include "vkcontrol/runtime/vm/Definitions.h"

#include <utility>

namespace runtime {

namespace {

// Built on first use, so even a fun_def with static storage finds it ready; it finishes
// construction before that record does and is therefore destroyed after it.
HandleTable<fun_def>& functionDefinitions() {
  static HandleTable<fun_def> table("fun_def handles");
  return table;
}

HandleTable<thread_def>& threadDefinitions() {
  static HandleTable<thread_def> table("thread_def handles");
  return table;
}

}  // namespace

fun_def::fun_def() : handle_(functionDefinitions(), this) {}
fun_def::~fun_def() = default;
fun_def* fun_def::fromHandle(std::uint32_t handle) { return functionDefinitions().find(handle); }
std::uint64_t fun_def::destroyedCount() { return functionDefinitions().removedCount(); }

thread_def::thread_def() : handle_(threadDefinitions(), this) {}
thread_def::thread_def(std::string threadName, std::int32_t symbols, std::int32_t start)
    : name(std::move(threadName)), symbolCount(symbols), codeStart(start), handle_(threadDefinitions(), this) {}
thread_def::~thread_def() = default;
thread_def* thread_def::fromHandle(std::uint32_t handle) { return threadDefinitions().find(handle); }

}  // namespace runtime
