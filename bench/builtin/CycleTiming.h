#pragma once
// What the builtins' cycle benchmarks share: one control cycle of a builtin
// stepped as the script machine steps it (the thread's cycle begun, the
// computed target's cycle started, the whole period available), and the
// percentiles of the cycle times sampled.
//
// For the figures against the 2 ms period every single piece of work is
// timed twice: on the wall clock (what the cycle sees, preemption and all)
// and on the thread's CPU clock (CLOCK_THREAD_CPUTIME_ID: the work itself).
// Beside them goes the host's noise figure: a fixed piece of arithmetic
// timed the same way, whose worst over its median is what the host adds to
// any worst measured here. Run the program on one core (taskset -c N); it
// says how many cores it may run on.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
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

// The control period the figures are set against (s).
inline constexpr double kPeriod = 0.002;

// The thread's CPU time (s).
inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The samples of one kind of work, wall and thread CPU, in microseconds.
struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;
  void reserve(std::size_t n) {
    wall.reserve(n);
    cpu.reserve(n);
  }
  void clear() {
    wall.clear();
    cpu.clear();
  }
  std::size_t size() const { return wall.size(); }
};

// Times one piece of work on both clocks.
class Stopwatch {
 public:
  void start() {
    cpu0_ = threadCpuSeconds();
    wall0_ = std::chrono::steady_clock::now();
  }
  void stop(Samples& into) {
    const auto wall1 = std::chrono::steady_clock::now();
    const double cpu1 = threadCpuSeconds();
    into.wall.push_back(std::chrono::duration<double, std::micro>(wall1 - wall0_).count());
    into.cpu.push_back(1e6 * (cpu1 - cpu0_));
  }

 private:
  std::chrono::steady_clock::time_point wall0_;
  double cpu0_ = 0.0;
};

// The median, p99, p99.9 and worst of some samples (us).
struct Spread {
  double p50 = 0.0;
  double p99 = 0.0;
  double p999 = 0.0;
  double worst = 0.0;
};

inline Spread spreadOf(std::vector<double> us) {
  Spread s;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  const auto at = [&](double p) { return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))]; };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.p999 = at(0.999);
  s.worst = us.back();
  return s;
}

// The cores this process may run on.
inline int coresAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The host's noise: a fixed piece of arithmetic (about `work` iterations of
// a short dependent chain) timed `n` times as the work is timed.
struct Noise {
  Spread wall;
  Spread cpu;
};

inline Noise hostNoise(int n, int work) {
  Samples samples;
  samples.reserve(static_cast<std::size_t>(n));
  Stopwatch watch;
  double x = 1.0;
  for (int i = 0; i < n; ++i) {
    watch.start();
    for (int k = 0; k < work; ++k) x = std::sqrt(x + 1.0) * 0.999;
    benchmark::DoNotOptimize(x);
    watch.stop(samples);
  }
  return Noise{spreadOf(samples.wall), spreadOf(samples.cpu)};
}

// Counters and one plain line per clock for `what`: median, p99, p99.9 and
// worst in microseconds, the worst as a share of the period; the host's
// noise (its worst over its median, and its worst less its median in
// microseconds) on the same line.
inline void report(benchmark::State& state, const std::string& what, const Samples& samples, const Noise& noise) {
  const Spread wall = spreadOf(samples.wall);
  const Spread cpu = spreadOf(samples.cpu);
  state.counters[what + "_wall_p99_us"] = wall.p99;
  state.counters[what + "_wall_p999_us"] = wall.p999;
  state.counters[what + "_wall_worst_us"] = wall.worst;
  state.counters[what + "_cpu_p99_us"] = cpu.p99;
  state.counters[what + "_cpu_p999_us"] = cpu.p999;
  state.counters[what + "_cpu_worst_us"] = cpu.worst;
  state.counters[what + "_cpu_worst_fraction"] = 1e-6 * cpu.worst / kPeriod;
  const auto line = [&](const char* clock, const Spread& s, const Spread& n) {
    std::printf("%-44s %-4s n=%zu p50 %8.1f p99 %8.1f p99.9 %8.1f worst %8.1f us = %5.1f %% of 2 ms"
                " | noise worst/p50 %.2f (+%.1f us)\n",
                what.c_str(), clock, samples.size(), s.p50, s.p99, s.p999, s.worst, 100.0 * 1e-6 * s.worst / kPeriod,
                n.p50 > 0.0 ? n.worst / n.p50 : 0.0, n.worst - n.p50);
  };
  line("wall", wall, noise.wall);
  line("cpu", cpu, noise.cpu);
  std::fflush(stdout);
}

inline void stepCycle(runtime::builtin_fun& builtin, runtime::Thread& thread, runtime::ComputedTarget& target,
                      bool& finished) {
  thread.beginCycle(movetest::CycleDriver::kPeriod);
  target.startCycle();
  benchmark::DoNotOptimize(builtin.step(thread.getRemainingTime(), finished));
}

}  // namespace builtinbench
