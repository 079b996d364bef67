// axis_group_movej and axis_group_speedj from compiled scripts, stepped
// cycle by cycle against the world model of a simulated arm: arrival of all
// axes in the cycle of the slowest trapezoid, the safety scale (halved and
// zero), the group lock over the move, the argument checks, and the speed
// ramps with and without a duration.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "errorcodes/ErrorBase.h"
#include "vkcontrol/builtin/tests/AxisGroupTestBench.h"
#include "vkcontrol/trajectory/TrapProfileWithInitialVelocity.h"

namespace {

using axisgrouptest::Bench;

struct CycleValues {
  double q[2];
  double v[2];
  bool locked;
};

// Runs the body to its end and records the block values of the two axes
// and the group lock after every cycle.
std::vector<CycleValues> record(Bench& bench, const std::string& body, int limit = 5000) {
  std::vector<CycleValues> cycles;
  bench.load(body);
  for (int i = 0; i < limit && !bench.finished(); ++i) {
    bench.cycle();
    const auto& b = bench.env.target.block;
    cycles.push_back({{b[0], b[1]}, {b[6], b[7]}, bench.groups().isAxisGroupLocked("g")});
  }
  return cycles;
}

// The first cycle (0-based) from which the axis stays at q.
std::size_t arrival(const std::vector<CycleValues>& cycles, int axis, double q) {
  std::size_t first = cycles.size();
  for (std::size_t i = cycles.size(); i-- > 0;) {
    if (std::fabs(cycles[i].q[axis] - q) > 1e-12) break;
    first = i;
  }
  return first;
}

std::string whatOf(Bench& bench, const std::string& body) {
  try {
    bench.load(body);
    bench.runToEnd();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

class AxisGroupMoves : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bench.run(axisgrouptest::twoAxisGroup())); }
  void scale(double s) {
    rig.compliance->setTimeScale(safety::ComplianceResult(s, 0), safety::ComplianceResult(s, 0));
    bench.env.compliance = rig.compliance.get();
  }
  Bench bench;
  checkstest::ComplianceRig rig;
};

TEST_F(AxisGroupMoves, MovejArrivesTogetherInTheSlowestProfilesTime) {
  // The slower axis: 1 m at 1 m/s and 2 m/s^2 takes 1.5 s.
  const double duration = trajectory::TrapProfileWithInitialVelocity(0.0, 1.0, 0.0, 1.0, 2.0).getDuration();
  const std::vector<CycleValues> cycles = record(bench, "  axis_group_movej(\"g\", [1.0, 0.5], 1, 1)");
  ASSERT_TRUE(bench.finished());
  const std::size_t expected = static_cast<std::size_t>(std::ceil(duration / Bench::kCycle - 1e-9));
  EXPECT_EQ(cycles.size(), expected);
  EXPECT_EQ(arrival(cycles, 0, 1.0), cycles.size() - 1);
  EXPECT_EQ(arrival(cycles, 1, 0.5), cycles.size() - 1) << "both axes arrive in the same cycle";
  for (std::size_t i = 0; i + 1 < cycles.size(); ++i) EXPECT_TRUE(cycles[i].locked) << "cycle " << i;
  EXPECT_FALSE(cycles.back().locked) << "released in the cycle the move ends";
  EXPECT_FALSE(bench.groups().isAxisGroupLocked("g"));

  // Back to the start with the safety scale halved: twice the cycles, the
  // same positions every other cycle.
  bench.env.target.block.fill(0.0);
  ASSERT_TRUE(bench.run("  axis_group_set_target_positions(\"g\", [0, 0])"));
  scale(0.5);
  const std::vector<CycleValues> halved = record(bench, "  axis_group_movej(\"g\", [1.0, 0.5], 1, 1)");
  ASSERT_TRUE(bench.finished());
  // Twice the cycles; the sum of the halved cycle times may fall short of
  // the duration by a rounding error, which takes one more cycle.
  EXPECT_GE(halved.size(), 2 * cycles.size());
  EXPECT_LE(halved.size(), 2 * cycles.size() + 1);
  EXPECT_NEAR(halved.back().q[0], 1.0, 1e-12);
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    EXPECT_NEAR(halved[2 * i + 1].q[0], cycles[i].q[0], 1e-9) << i;
    EXPECT_NEAR(halved[2 * i + 1].q[1], cycles[i].q[1], 1e-9) << i;
  }
}

TEST_F(AxisGroupMoves, MovejLeavesAnAxisAtItsTargetWhereItIs) {
  const std::vector<CycleValues> cycles = record(bench, "  axis_group_movej(\"g\", [0.2, 0.0], 1, 1)");
  ASSERT_TRUE(bench.finished());
  ASSERT_GT(cycles.size(), 10u);
  for (const CycleValues& c : cycles) {
    EXPECT_EQ(c.q[1], 0.0);
    EXPECT_EQ(c.v[1], 0.0);
  }
  EXPECT_NEAR(cycles.back().q[0], 0.2, 1e-12);
}

TEST_F(AxisGroupMoves, MovejEndingMidCycleLetsTheProgramGoOn) {
  // 0.0101 s of motion: the move ends in its sixth cycle and the next
  // statement runs in that cycle too.
  const double a = 0.0101 * 0.0101 / 4.0;  // distance of a triangle at 1 m/s^2 that takes 0.0101 s
  bench.load("  axis_group_movej(\"g\", [" + std::to_string(2.0 * a) + ", 0], 0.5, 1)\n  x = 1");
  const double duration =
      trajectory::TrapProfileWithInitialVelocity(0.0, std::stod(std::to_string(2.0 * a)), 0.0, 1.0, 1.0).getDuration();
  const int cycles = bench.runToEnd();
  EXPECT_EQ(cycles, static_cast<int>(std::ceil(duration / Bench::kCycle)));
}

TEST_F(AxisGroupMoves, MovejArgumentChecks) {
  struct Case {
    const char* call;
    const char* id;
    const char* message;
  };
  const Case cases[] = {
      {"axis_group_movej(\"g\", [1, 1], 0, 1)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_movej' argument 'a' out of range with value: '0.000000'"},
      {"axis_group_movej(\"g\", [1, 1], 1.5, 1)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_movej' argument 'a' out of range with value: '1.500000'"},
      {"axis_group_movej(\"g\", [1, 1], 1, -0.1)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_movej' argument 'v' out of range with value: '-0.100000'"},
      {"axis_group_movej(\"g\", [1, 1, 1], 1, 1)", "axis_group_list_size",
       "The argument list size (3) does not match the number of axes in the group (2)."},
      {"axis_group_speedj(\"g\", [1, 1], 0)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_speedj' argument 'a' out of range with value: '0.000000'"},
      {"axis_group_speedj(\"g\", [1], 1)", "axis_group_list_size",
       "The argument list size (1) does not match the number of axes in the group (2)."},
  };
  for (const Case& c : cases) {
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_EQ(e.message, c.message) << c.call;
    EXPECT_FALSE(bench.groups().isAxisGroupLocked("g")) << c.call;
    EXPECT_EQ(bench.env.target.block[0], 0.0) << c.call;
  }
  const std::string seven = whatOf(bench, "  axis_group_movej(\"g\", [1, 1, 1, 1, 1, 1, 1], 1, 1)");
  EXPECT_NE(seven.find("\"Exceed the FixedVector length\""), std::string::npos) << seven;
  EXPECT_EQ(bench.error("  axis_group_movej(\"g\", [0.01, 0.01], 1, 1)").id, "none") << "a = 1 is accepted";
}

TEST_F(AxisGroupMoves, SpeedjRampsAndHolds) {
  struct Case {
    const char* call;
    int cycles;
    double v0;
    double v1;
  };
  // a 0.5 of 2 m/s^2: 1 m/s^2; the ramps to 0.1 and 0.2 m/s take 0.1 and 0.2 s.
  const Case cases[] = {
      {"axis_group_speedj(\"g\", [0.1, 0.2], 0.5)", 100, 0.1, 0.2},
      {"axis_group_speedj(\"g\", [0.1, 0.2], 0.5, 2)", 1000, 0.1, 0.2},
      // Above the maximum velocity of 1 m/s: that maximum with the sign asked.
      {"axis_group_speedj(\"g\", [2.0, -3.0], 1, 0.5)", 250, 1.0, -1.0},
  };
  for (const Case& c : cases) {
    bench.env.target.block.fill(0.0);
    const std::vector<CycleValues> cycles = record(bench, std::string("  ") + c.call);
    ASSERT_TRUE(bench.finished()) << c.call;
    EXPECT_NEAR(static_cast<double>(cycles.size()), c.cycles, 1.0) << c.call;
    EXPECT_NEAR(cycles.back().v[0], c.v0, 1e-12) << c.call;
    EXPECT_NEAR(cycles.back().v[1], c.v1, 1e-12) << c.call;
    EXPECT_FALSE(bench.groups().isAxisGroupLocked("g")) << c.call;
  }
}

TEST_F(AxisGroupMoves, AProtectiveStopHandsTheGroupToItsStopRampAndTheMoveGoesOnAfterIt) {
  // Each cycle as the runtime runs it: the program, then the commit that
  // steps the ramps of groups without an owner.
  auto cycle = [&] {
    bench.cycle();
    bench.groups().commitCycle(2, bench.env.target, 1.0);
  };
  struct Case {
    const char* call;
    bool movej;
  };
  for (const Case& c : {Case{"axis_group_movej(\"g\", [1.0, 0.5], 1, 1)", true},
                        Case{"axis_group_speedj(\"g\", [0.6, 0.3], 1, 2)", false}}) {
    const char* call = c.call;
    ASSERT_TRUE(bench.run("  axis_group_set_target_positions(\"g\", [0, 0])")) << call;
    bench.load(std::string("  ") + call);
    for (int i = 0; i < 200; ++i) cycle();
    const double moving = bench.env.target.block[6];
    ASSERT_GT(moving, 0.3) << call;
    double before = bench.env.target.block[0];
    cycle();
    double step = bench.env.target.block[0] - before;
    bench.realArm.device.protectiveStop(errorcodes::ErrorBase(743u, 7u, 0u));
    // Released at once; from there each step shrinks by what the
    // acceleration limit (2 m/s^2) allows in a cycle, down to rest.
    int cycles = 0;
    for (; cycles < 500 && bench.groups().isAxisGroupMoving("g"); ++cycles) {
      before = bench.env.target.block[0];
      cycle();
      EXPECT_FALSE(bench.groups().isAxisGroupLocked("g")) << call;
      const double next = bench.env.target.block[0] - before;
      EXPECT_LE(std::fabs(next - step), 2.0 * Bench::kCycle * Bench::kCycle + 1e-12) << call << " cycle " << cycles;
      EXPECT_LE(next, step + 1e-12) << call << " cycle " << cycles;
      step = next;
    }
    EXPECT_LE(std::fabs(step), 2.0 * Bench::kCycle * Bench::kCycle + 1e-12) << call;
    EXPECT_NEAR(cycles, moving / (2.0 * Bench::kCycle), 2.0) << call;
    before = bench.env.target.block[0];
    cycle();
    EXPECT_EQ(bench.env.target.block[0], before) << "at rest: " << call;
    EXPECT_FALSE(bench.finished()) << call;
    for (int i = 0; i < 10; ++i) cycle();
    EXPECT_FALSE(bench.finished()) << "the move waits while the stop lasts: " << call;
    // Once the stop is over the move goes on from where the ramp left it.
    bench.realArm.device.unlockProtectiveStop();
    const double rest = bench.env.target.block[0];
    cycle();
    EXPECT_TRUE(bench.groups().isAxisGroupLocked("g")) << call;
    EXPECT_LE(std::fabs(bench.env.target.block[0] - rest), 2.0 * Bench::kCycle * Bench::kCycle) << call;
    int after = 1;
    for (; after < 5000 && !bench.finished(); ++after) cycle();
    ASSERT_TRUE(bench.finished()) << call;
    EXPECT_FALSE(bench.groups().isAxisGroupLocked("g")) << call;
    if (c.movej) {
      // At its targets, at rest.
      EXPECT_NEAR(bench.env.target.block[0], 1.0, 1e-12);
      EXPECT_NEAR(bench.env.target.block[1], 0.5, 1e-12);
      EXPECT_EQ(bench.env.target.block[6], 0.0);
    } else {
      // At its speeds, for the time that was left of the 2 s: 201 cycles
      // ran before the stop.
      EXPECT_NEAR(bench.env.target.block[6], 0.6, 1e-12);
      EXPECT_NEAR(bench.env.target.block[7], 0.3, 1e-12);
      EXPECT_NEAR(after, 1000 - 201, 1);
    }
  }
}

TEST_F(AxisGroupMoves, APauseBringsTheGroupToRestWithinItsAccelerationsAndTheMoveGoesOnAfterIt) {
  constexpr int kPausing = 3, kPaused = 4, kRunning = 2;
  const double limit = 2.0 * Bench::kCycle * Bench::kCycle + 1e-12;
  for (const char* call : {"axis_group_movej(\"g\", [1.0, 0.5], 1, 1)", "axis_group_speedj(\"g\", [0.6, 0.3], 1, 2)"}) {
    SCOPED_TRACE(call);
    scale(1.0);
    ASSERT_TRUE(bench.run("  axis_group_set_target_positions(\"g\", [0, 0])"));
    bench.load(std::string("  ") + call);
    // Each cycle as the runtime runs it: the program unless paused, then the
    // commit; every step of both axes is checked against the last one.
    std::array<double, 2> last{bench.env.target.block[0], bench.env.target.block[1]};
    std::array<double, 2> step{0.0, 0.0};
    double largest = 0.0;
    auto cycle = [&](int runState, bool stepProgram) {
      if (stepProgram) bench.cycle();
      bench.groups().commitCycle(runState, bench.env.target, 1.0);
      for (std::size_t k = 0; k < 2; ++k) {
        const double d = bench.env.target.block[k] - last[k];
        largest = std::max(largest, std::fabs(d - step[k]));
        step[k] = d;
        last[k] = bench.env.target.block[k];
      }
    };
    for (int i = 0; i < 200; ++i) cycle(kRunning, true);
    ASSERT_GT(bench.env.target.block[6], 0.3);
    EXPECT_LE(largest, limit);
    // The program's speed falls to 0 in five cycles, faster than the axes
    // can follow; then the paused program steps nothing.
    for (int i = 1; i <= 5; ++i) {
      scale(1.0 - 0.2 * i);
      cycle(kPausing, true);
    }
    int paused = 0;
    for (; paused < 1000 && (bench.groups().isAxisGroupMoving("g") || paused < 10); ++paused) cycle(kPaused, false);
    EXPECT_LE(largest, limit) << "slowing down";
    EXPECT_LE(std::fabs(step[0]), limit) << "at rest";
    EXPECT_LE(std::fabs(step[1]), limit) << "at rest";
    EXPECT_FALSE(bench.finished());
    // Resumed, the move goes on from where the group came to rest.
    scale(1.0);
    int after = 0;
    for (; after < 5000 && !bench.finished(); ++after) cycle(kRunning, true);
    ASSERT_TRUE(bench.finished());
    EXPECT_LE(largest, limit) << "starting again";
    if (std::string(call).find("movej") != std::string::npos) {
      EXPECT_NEAR(bench.env.target.block[0], 1.0, 1e-12);
      EXPECT_NEAR(bench.env.target.block[1], 0.5, 1e-12);
    } else {
      // At its speeds when its time ran out; a move that ends inside a
      // cycle hands the group to its ramp for the rest of it.
      EXPECT_NEAR(bench.env.target.block[6], 0.6, 2.0 * Bench::kCycle + 1e-12);
      EXPECT_NEAR(bench.env.target.block[7], 0.3, 2.0 * Bench::kCycle + 1e-12);
    }
    bench.groups().unlockAxisGroup("g", 0.0);
  }
}

TEST_F(AxisGroupMoves, ZeroSafetyScaleHoldsWithoutNaN) {
  scale(0.0);
  for (const char* call : {"axis_group_speedj(\"g\", [0.1, 0.2], 0.5)", "axis_group_movej(\"g\", [1, 1], 1, 1)"}) {
    bench.load(std::string("  ") + call);
    for (int i = 0; i < 20; ++i) bench.cycle();
    EXPECT_FALSE(bench.finished()) << call;
    for (double x : bench.env.target.block) EXPECT_TRUE(std::isfinite(x)) << call;
    EXPECT_EQ(bench.env.target.block[0], 0.0) << call;
    EXPECT_TRUE(bench.groups().isAxisGroupLocked("g")) << call;
    // Release the group for the next call.
    bench.groups().unlockAxisGroup("g", 0.0);
  }
}

}  // namespace
