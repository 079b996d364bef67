#pragma once
// A program whose pool is a real WorkerThreadPool (or a subclass of it),
// for the tests of the pool and of the asynchronous steps. Header-only test
// double.

#include <memory>

#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace pooltest {

// Its workers are deferred unless asked for; `factory` may build a
// subclass of the pool.
struct PoolProgram {
  explicit PoolProgram(bool deferWorkers = true,
                       runtime::WorkerThreadPool::DestructionTimes times = runtime::WorkerThreadPool::DestructionTimes())
      : PoolProgram(deferWorkers, runtime::WorkerThreadPool::factory(times)) {}
  PoolProgram(bool deferWorkers, runtime::Program::WorkerPoolFactory factory)
      : program(nullptr, vmtest::standardConstants(), &strings, nullptr, nullptr, deferWorkers,
                runtime::Program::THREAD_STACK_BYTES, runtime::Program::HEAP_BYTES,
                runtime::Program::defaultThreadFactory(), std::move(factory)) {
    program.prepareRun();
  }
  runtime::WorkerThreadPool& pool() { return static_cast<runtime::WorkerThreadPool&>(program.getWorkerPool()); }
  runtime::Thread& thread(std::int32_t id) { return *program.getThreads()[static_cast<std::size_t>(id)]; }

  runtime::ConstantStringTable strings;
  runtime::Program program;
};

}  // namespace pooltest
