#pragma once
// What the builtins' cycle benchmarks share: one control cycle of a builtin
// stepped as the script machine steps it (the thread's cycle begun, the
// computed target's cycle started, the whole period available), and the
// percentiles of the cycle times sampled.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace builtinbench {

// The p-th percentile (0 to 1) of the samples, which it sorts; 0 for none.
inline double percentile(std::vector<double>& us, double p) {
  if (us.empty()) return 0.0;
  std::sort(us.begin(), us.end());
  return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))];
}

inline void stepCycle(runtime::builtin_fun& builtin, runtime::Thread& thread, runtime::ComputedTarget& target,
                      bool& finished) {
  thread.beginCycle(movetest::CycleDriver::kPeriod);
  target.startCycle();
  benchmark::DoNotOptimize(builtin.step(thread.getRemainingTime(), finished));
}

}  // namespace builtinbench
