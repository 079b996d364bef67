#pragma once
// Times each run of a planning call on its own and reports its tail against
// the 2 ms control cycle: the 99th and 99.9th percentiles of one run
// (p99_us, p999_us) and those as fractions of the cycle (p99_of_cycle,
// p999_of_cycle). These percentiles are the figures: the single slowest run
// of a benchmark mostly measures the machine's other load (preemption, a
// cache flushed by another process), not the planner.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace benchtiming {

inline constexpr double kCycleUs = 2000.0;

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

template <class F>
void timeEachRun(benchmark::State& state, F&& run) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  const double p99 = percentile(us, 0.99);
  const double p999 = percentile(us, 0.999);
  state.counters["p99_us"] = p99;
  state.counters["p999_us"] = p999;
  state.counters["p99_of_cycle"] = p99 / kCycleUs;
  state.counters["p999_of_cycle"] = p999 / kCycleUs;
}

}  // namespace benchtiming
