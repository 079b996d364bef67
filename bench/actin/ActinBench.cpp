// The world model's per-cycle and per-command costs:
//  - a whole copy of a model with 50 frames and 6 axis groups into another
//    device's model, as the path-computation command makes it;
//  - one kinematic control step of the kit system plus the refresh of the
//    attached placements, over all 59 manipulators, which must allocate
//    nothing once the first cycle has sized the states.
// Each run reports allocations per iteration as a counter; the step fails
// the run when it allocates.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"

namespace {

std::string benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/actin-bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

// A set-up model with 50 frames (every fifth attached to the one before it,
// some on the tcp) and 6 axis groups in their slots.
void populate(actin::ActinWrapper& model) {
  actin::testing::setUpModel(model, benchFolder());
  auto& frames = model.getWorldModelFrames();
  const math::Vector6d q(0.1, -1.0, 1.2, -0.3, 0.5, 0.2);
  model.getActinState().setJointPositions(q);
  for (int i = 0; i < 50; ++i) {
    const std::string name = "frame" + std::to_string(i);
    frames.addFrame(q, name, math::Transform3d(math::Vector6d(0.01 * i, 0.02, 0.03, 0.0, 0.1, 0.0)), "world");
    if (i % 5 == 1) frames.attachFrame(q, name, "frame" + std::to_string(i - 1));
    if (i % 7 == 3) frames.attachFrame(q, name, "tcp");
  }
  actin::ActinWrapper::Impl& impl = model.impl();
  for (int g = 0; g < 6; ++g) {
    const std::string name = "group" + std::to_string(g);
    impl.claimAxisGroupSlot(name, math::Transform3d(math::Vector6d(1.0 + g, 0.0, 0.0, 0.0, 0.0, 0.0)));
    impl.axisGroups.push_back({name, nullptr, 0.0});
  }
}

void BM_WorldModelCopy(benchmark::State& state) {
  actin::ActinWrapper source;
  populate(source);
  actin::ActinWrapper target;
  target = source;  // the target's executive exists from here on, as a device's does
  long allocations = 0;
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    target = source;
    allocations += vktest::allocationCount() - before;
    benchmark::DoNotOptimize(&target);
  }
  state.counters["allocations_per_copy"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (!(target == source)) state.SkipWithError("the copy is not equal to its source");
}
BENCHMARK(BM_WorldModelCopy)->Unit(benchmark::kMicrosecond);

void BM_CalculateAndRefreshState(benchmark::State& state) {
  actin::ActinWrapper model;
  populate(model);
  actin::ActinWrapper::Impl& impl = model.impl();
  actin::ActinExecutiveModifier& executive = *impl.executive;
  // The arm under position control, so that the step moves it and carries
  // everything attached to it.
  executive.executive().positionControlSystem().enableController(0, true);
  EcPositionController& arm = *executive.positionController(0);
  executive.setTimeScale(0.5);
  // The first cycle sizes every state.
  executive.calculateState(impl.systemState);
  executive.refreshState();
  long allocations = 0;
  double angle = 0.0;
  for (auto _ : state) {
    angle += 1e-4;
    arm.positionState.jointPositions[0] = angle;
    const long before = vktest::allocationCount();
    executive.calculateState(impl.systemState);
    executive.refreshState();
    allocations += vktest::allocationCount() - before;
  }
  state.counters["allocations_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["manipulators"] = executive.manipulatorCount();
  if (allocations != 0) state.SkipWithError("the control step allocated after its first cycle");
}
BENCHMARK(BM_CalculateAndRefreshState)->Unit(benchmark::kMicrosecond);

}  // namespace
