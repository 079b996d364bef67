// The per-cycle compute time of the runtime machine (the arm state read,
// the mode reactions, the program step, the compliance stage and the
// command to the device) on the simulated arm of the sample configuration,
// its wall clock faked so that the arm's receive does not sleep, with a
// program that moves the tool up and down for the whole measurement with
// linear moves blended into each other. 10^5 cycles after a warm-up; the
// counters are the median, p99, p99.9 and maximum as shares of the 2 ms
// control period, and the heap allocations made by the measured cycles (the
// cycle must make none after start-up). The same figures are printed as
// plain numbers after the table ("p99_fraction 0.0123").
//
// Every cycle is also timed on the thread's CPU clock
// (CLOCK_THREAD_CPUTIME_ID): its figures ("cpu_p99_fraction" and so on) are
// the work itself, without what the host's other load adds to the wall
// clock's.
//
// A second program mixes joint, process and circular moves (movej, movep,
// movec, a closing movel) while a script thread writes and reads registers
// and a digital output every cycle; its figures carry the prefix "mix_"
// (and "mix_pinv_probe_" where the tool moves' starts probe their moves
// with the pseudo-inverse, as before their direct joint solve).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <vector>

#include <time.h>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"

namespace {

std::uint64_t fnv1a(std::uint64_t h, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 8; ++b) {
    h ^= (bits >> (8 * b)) & 0xFFu;
    h *= 1099511628211ull;
  }
  return h;
}

const char* const kBlendedLinearMoves =
    "def loop():\n"
    "  p0 = get_target_tcp_pose()\n"
    "  p1 = p0\n"
    "  p1[2] = p0[2] + 0.05\n"
    "  while True:\n"
    "    movel(p1, a=1.2, v=0.25, r=0.01)\n"
    "    movel(p0, a=1.2, v=0.25, r=0.01)\n"
    "  end\n"
    "end\n";

const char* const kMixedMovesWithIo =
    "def mix():\n"
    "  q0 = get_target_joint_positions()\n"
    "  q1 = q0\n"
    "  q1[0] = q0[0] + 0.15\n"
    "  q1[5] = q0[5] - 0.3\n"
    "  p0 = get_target_tcp_pose()\n"
    "  pa = pose_add(p0, p[0.04, 0.0, 0.03, 0.0, 0.0, 0.0])\n"
    "  via = pose_add(p0, p[0.02, 0.02, 0.0, 0.0, 0.0, 0.0])\n"
    "  pc = pose_add(p0, p[0.04, 0.0, 0.0, 0.0, 0.0, 0.0])\n"
    "  thread io():\n"
    "    n = 0\n"
    "    while True:\n"
    "      write_output_integer_register(3, n)\n"
    "      write_output_float_register(3, n * 0.5)\n"
    "      m = read_output_integer_register(3)\n"
    "      k = read_input_integer_register(3)\n"
    "      set_standard_digital_out(2, m % 2 == 0)\n"
    "      d = get_standard_digital_out(2)\n"
    "      n = (n + 1 + k) % 1000\n"
    "      sync()\n"
    "    end\n"
    "  end\n"
    "  worker = run io()\n"
    "  while True:\n"
    "    movej(q1, a=1.4, v=1.05, r=0.02)\n"
    "    movej(q0, a=1.4, v=1.05)\n"
    "    movep(pa, a=1.2, v=0.25, r=0.01)\n"
    "    movec(via, pc, a=1.2, v=0.25, r=0)\n"
    "    movel(p0, a=1.2, v=0.25)\n"
    "  end\n"
    "end\n";

void runCycles(benchmark::State& state, const char* source, const char* prefix) {
  vktest::setUpIsolatedEnvironment();
  machinetest::MachineRig rig(true);
  rig.machine->handleRestartRequest();
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  if (!rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == runtime::robot_mode::RUNNING; })) {
    state.SkipWithError("the simulated arm did not reach running");
    return;
  }
  builtin::BuiltinFactory factory(&rig.sample.configuration, &rig.sample.configuration,
                                  rig.sample.configuration.getParametersConfig(), &rig.sample.configuration,
                                  rig.sample.model.get(), &rig.sample.configuration, rig.sample.setup.get(), nullptr,
                                  &rig.machine->getEnvironment().computedTarget(), nullptr);
  compiler::ProgramPtr program = compiler::compileProgram(
      source, false, &factory, &rig.machine->getSharedVariables(), &rig.sample.configuration, 1);
  rig.machine->setPrimaryProgram(std::unique_ptr<runtime::Program>(program.release()), false);
  rig.machine->processLifetimeManager();
  if (!rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == runtime::run_state::RUNNING; })) {
    state.SkipWithError("the program did not start");
    return;
  }
  // Warm-up: the ramps and the first blend of the checker settle.
  for (int i = 0; i < 2000; ++i) rig.machine->step();

  constexpr int kCycles = 100000;
  std::vector<double> seconds(kCycles);
  std::vector<double> cpuSeconds(kCycles);
  const auto threadCpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };
  // The fake wall clock records every sleep of the arm: room for them all.
  rig.clock.sleeps.reserve(rig.clock.sleeps.size() + 2 * kCycles);
  long allocations = 0;
  double fastest = 0.0;
  std::uint64_t digest = 14695981039346656037ull;
  for (auto _ : state) {
    const long before = vktest::allocationCount();
    for (int i = 0; i < kCycles; ++i) {
      const double c0 = threadCpu();
      const auto t0 = std::chrono::steady_clock::now();
      rig.machine->step();
      const auto t1 = std::chrono::steady_clock::now();
      const double c1 = threadCpu();
      seconds[static_cast<std::size_t>(i)] = std::chrono::duration<double>(t1 - t0).count();
      cpuSeconds[static_cast<std::size_t>(i)] = c1 - c0;
      const math::Q sent = rig.simArm->getTargetJointPositions(0);
      const math::Vector6d speeds = rig.simArm->getTargetJointSpeeds(0);
      for (unsigned j = 0; j < 6; ++j) {
        digest = fnv1a(digest, sent.angles[j]);
        digest = fnv1a(digest, static_cast<double>(sent.revolutions[j]));
        digest = fnv1a(digest, speeds[j]);
      }
      if ((i & 63) == 0) fastest = std::max(fastest, rig.simArm->getTargetJointSpeeds(0).norm());
    }
    allocations += vktest::allocationCount() - before;
  }
  if (rig.machine->getProgramPlayer().currentStateId() != runtime::run_state::RUNNING) {
    state.SkipWithError("the program stopped during the measurement");
    return;
  }
  if (rig.simArm->getSafetyMode() != 1) {
    state.SkipWithError("the arm left the normal safety mode during the measurement");
    return;
  }
  if (!(fastest > 0.01)) {
    state.SkipWithError("the arm did not move during the measurement");
    return;
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpuSeconds.begin(), cpuSeconds.end());
  const double period = runtime::RuntimeMachine::CONTROL_PERIOD;
  auto at = [&](double q) { return seconds[static_cast<std::size_t>(q * (kCycles - 1))] / period; };
  auto cpuAt = [&](double q) { return cpuSeconds[static_cast<std::size_t>(q * (kCycles - 1))] / period; };
  state.counters["cpu_p99_fraction"] = cpuAt(0.99);
  state.counters["cpu_p999_fraction"] = cpuAt(0.999);
  state.counters["cpu_max_fraction"] = cpuSeconds.back() / period;
  std::printf("%scpu_median_fraction %.6f\n%scpu_p99_fraction %.6f\n%scpu_p999_fraction %.6f\n"
              "%scpu_max_fraction %.6f\n",
              prefix, cpuAt(0.5), prefix, cpuAt(0.99), prefix, cpuAt(0.999), prefix, cpuSeconds.back() / period);
  state.counters["median_fraction"] = at(0.5);
  state.counters["p99_fraction"] = at(0.99);
  state.counters["p999_fraction"] = at(0.999);
  state.counters["max_fraction"] = seconds.back() / period;
  const double perCycle =
      static_cast<double>(allocations) / (static_cast<double>(kCycles) * static_cast<double>(state.iterations()));
  state.counters["allocations_per_cycle"] = perCycle;
  // Every bit of every cycle's commanded joint positions and speeds: a change
  // that only makes the cycle faster leaves it as it was.
  std::printf("%ssetpoint_digest %016" PRIx64 "\n", prefix, digest);
  std::printf("%smedian_fraction %.6f\n%sp99_fraction %.6f\n%sp999_fraction %.6f\n%smax_fraction %.6f\n"
              "%sallocations_per_cycle %.6f\n",
              prefix, at(0.5), prefix, at(0.99), prefix, at(0.999), prefix, seconds.back() / period, prefix,
              perCycle);
}

void runtimeCycle(benchmark::State& state) { runCycles(state, kBlendedLinearMoves, ""); }
void runtimeCycleMixedMovesWithIo(benchmark::State& state) { runCycles(state, kMixedMovesWithIo, "mix_"); }
// The same with the tool moves' start probe and look-ahead on the Jacobian's
// pseudo-inverse, as before their direct joint solve: the figures before
// and after on the same host in one run, and the digest of the motion that
// the direct solve leaves as it was (to the rounding of the slow-down's
// fit).
void runtimeCycleMixedMovesWithIoPinvProbe(benchmark::State& state) {
  trajectory::LookAheadSolve::setEnabled(false);
  runCycles(state, kMixedMovesWithIo, "mix_pinv_probe_");
  trajectory::LookAheadSolve::setEnabled(true);
}

BENCHMARK(runtimeCycle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(runtimeCycleMixedMovesWithIo)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(runtimeCycleMixedMovesWithIoPinvProbe)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
