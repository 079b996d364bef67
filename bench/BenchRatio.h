#pragma once
// Times our operation against a reference library's in the same run: each
// benchmark iteration runs a batch of ours and a batch of the reference's, in
// alternation so both see the same machine state. The counters are the mean
// time per operation of each ("oursNs" and the reference's counter name) and
// their ratio, ours over the reference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace vkbench {

// `ours(i)` and `reference(i)` are called with i = 0 .. batch - 1.
template <class Ours, class Reference>
void ratioRun(benchmark::State& state, Ours ours, Reference reference, int batch = 256,
              const char* referenceCounter = "referenceNs") {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  std::int64_t batches = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours(i);
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) reference(i);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
    ++batches;
  }
  const double operations = static_cast<double>(batches) * batch;
  const double oursNs = std::chrono::duration<double, std::nano>(oursTime).count() / operations;
  const double referenceNs = std::chrono::duration<double, std::nano>(referenceTime).count() / operations;
  state.counters["oursNs"] = oursNs;
  state.counters[referenceCounter] = referenceNs;
  state.counters["ratio"] = referenceNs > 0.0 ? oursNs / referenceNs : 0.0;
}

}  // namespace vkbench
