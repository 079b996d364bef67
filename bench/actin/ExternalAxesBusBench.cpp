// The external-axes bus's per-cycle exchange (send, then receive, as the
// runtime machine makes it) with the external-axes peer program in another
// process:
//  - with a live peer, which must allocate nothing after the first exchange
//    (the run fails when it does);
//  - with a peer that holds the segment's locks, where each direction waits
//    out its 1000 us lock time-out and warns.
// Each reports the time of one exchange as a ratio to the 2000 us control
// cycle ("cycleRatio") and the allocations per exchange.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/external_axes_peer/ForkedPeer.h"
#include "testsupport/AllocationCounter.h"
#include "vkcontrol/actin/external_axes/BuiltinBusLayout.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"

namespace {

constexpr double kCycleUs = 2000.0;

// A bus on segment and synchronisation objects of this run, the peer
// attached; the objects are removed at the end.
class BenchBus {
 public:
  BenchBus() {
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(counter_++);
    segment_ = "vkbench_eab_" + tag;
    sync_ = "vkbench_eabsync_" + tag;
    char pattern[] = "/tmp/eab-bench.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    layout_ = std::string(dir != nullptr ? dir : "/tmp") + "/layout.xml";
    std::ofstream(layout_) << actin::external_axes::kBuiltinBusLayout;
    actin::ExternalAxesBusConfig config;
    config.segmentName = segment_;
    config.syncChannelName = sync_;
    bus.configure(config);
    bus.enable(true);
    peer = std::make_unique<external_axes_peer::ForkedPeer>(
        EXTERNAL_AXES_PEER_PROGRAM,
        std::vector<std::string>{"--layout", layout_, "--segment", segment_, "--sync", sync_});
  }
  ~BenchBus() {
    peer.reset();
    ::shm_unlink(("/" + segment_).c_str());
    ::shm_unlink(("/" + sync_).c_str());
    ::unlink(layout_.c_str());
  }

  actin::ExternalAxesBus bus;
  std::unique_ptr<external_axes_peer::ForkedPeer> peer;

 private:
  inline static int counter_ = 0;
  std::string segment_, sync_, layout_;
};

void exchange(benchmark::State& state, bool peerHoldsTheSegment) {
  BenchBus b;
  if (!b.peer->attached()) {
    state.SkipWithError("the peer did not attach");
    return;
  }
  if (peerHoldsTheSegment && b.peer->request("hold segment 0") != "ok held") {
    state.SkipWithError("the peer did not take the segment's locks");
    return;
  }
  auto& impl = b.bus.activeImpl();
  const double targets[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  impl.setTargetPositions(targets);
  impl.send();  // the first exchange
  impl.receive();
  long allocations = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    const auto t0 = std::chrono::steady_clock::now();
    impl.send();
    impl.receive();
    spent += std::chrono::steady_clock::now() - t0;
    allocations += vktest::allocationCount() - before;
  }
  const double us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(state.iterations());
  state.counters["exchangeUs"] = us;
  state.counters["cycleRatio"] = us / kCycleUs;
  state.counters["allocations_per_exchange"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (peerHoldsTheSegment) {
    (void)b.peer->command("release");
  } else if (allocations != 0) {
    state.SkipWithError("the exchange allocated after its first cycle");
  }
}

void BM_ExchangeWithALivePeer(benchmark::State& state) { exchange(state, false); }
BENCHMARK(BM_ExchangeWithALivePeer)->Unit(benchmark::kMicrosecond);

void BM_ExchangeWithAPeerHoldingTheSegment(benchmark::State& state) { exchange(state, true); }
BENCHMARK(BM_ExchangeWithAPeerHoldingTheSegment)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
