// pathj driven cycle by cycle against the real computed target on the test
// arm, with the joint limits of the compliance rig's safety setup ([-6, 6]):
// the argument validation, the sample stream of paths with and without
// blends (grid, limits, continuity, rest to rest), the final phase and the
// robot lock, and the per-call reset of one object used for several calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/Pathj.h"
#include "vkcontrol/builtin/PathjPlanner.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
namespace rex = runtime_exception;

constexpr double kDt = 0.002;
const Vector6d kP0(0.0, -1.5, 1.2, -1.0, -1.5, 0.0);

std::function<void(runtime::ValueStack&)> pathArgs(const std::vector<Vector6d>& points,
                                                   const std::vector<double>& radii, double vscale, double ascale,
                                                   std::size_t extraValues = 0) {
  return [=](runtime::ValueStack& s) {
    std::vector<double> flat;
    for (const Vector6d& p : points) {
      for (unsigned j = 0; j < 6; ++j) flat.push_back(p[j]);
    }
    for (std::size_t e = 0; e < extraValues; ++e) flat.push_back(0.5);
    s.pushNumberList(flat);
    s.pushNumberList(radii);
    s.pushFloat(vscale);
    s.pushFloat(ascale);
  };
}

// The motion environment with the rig's checker, whose time scale the
// builtin reads (none by default: scale 1).
struct CheckedEnvironment : movetest::MotionEnvironment {
  safety::ComplianceH5* getComplianceChecker() override { return checker; }
  safety::ComplianceH5* checker = nullptr;
};

class PathjTest : public ::testing::Test {
 protected:
  PathjTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        path(&rig.setup),
        driver(path, env, env.target, thread) {
    env.placeArm(kP0);
  }

  // Runs a call to its end; the records of the cycles that handed out a
  // new sample, with the grid time of each.
  struct Run {
    std::vector<runtime::Setpoint> samples;
    std::vector<double> times;
    bool finished = false;
    int cycles = 0;
  };
  Run run(const std::vector<Vector6d>& points, const std::vector<double>& radii, double vscale, double ascale,
          int maxCycles = 200000) {
    Run r;
    EXPECT_FALSE(driver.call(pathArgs(points, radii, vscale, ascale), 4));
    for (; r.cycles < maxCycles && !driver.finished(); ++r.cycles) {
      const movetest::CycleRecord c = driver.cycle();
      // The ramp after the last sample writes the setpoint too, but hands
      // out no sample.
      if (c.updated && (r.times.empty() || path.getLastSampleTime() != r.times.back())) {
        r.samples.push_back(c.setpoint);
        r.times.push_back(path.getLastSampleTime());
      }
      EXPECT_EQ(c.used, kDt);
    }
    r.finished = driver.finished();
    driver.clearRecords();
    return r;
  }

  // Every sample finite, within the speed limit, positions following the
  // speeds, speeds following the acceleration limit, one period apart on
  // the grid. Empty when all hold.
  static std::string checkStream(const Run& r, double vscale, double ascale) {
    std::ostringstream out;
    const double vmax = 2.25 * vscale;
    const double amax = 6.0 * ascale;
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
      const runtime::Setpoint& s = r.samples[i];
      const Vector6d q = s.positions.toVector();
      for (unsigned j = 0; j < 6; ++j) {
        if (!std::isfinite(q[j]) || !std::isfinite(s.speeds[j]) || !std::isfinite(s.accelerations[j])) {
          out << "sample " << i << " joint " << j << " not finite\n";
          continue;
        }
        if (std::fabs(s.speeds[j]) > vmax + 1e-9) out << "sample " << i << " joint " << j << " speed " << s.speeds[j] << "\n";
        if (std::fabs(s.accelerations[j]) > amax + 1e-9) out << "sample " << i << " joint " << j << " acc\n";
        if (i == 0) continue;
        const runtime::Setpoint& p = r.samples[i - 1];
        const double dq = q[j] - p.positions.toVector()[j];
        if (std::fabs(dq) > vmax * kDt + 1e-9) out << "sample " << i << " joint " << j << " step " << dq << "\n";
        if (std::fabs(dq - 0.5 * (p.speeds[j] + s.speeds[j]) * kDt) > amax * kDt * kDt + 1e-12) {
          out << "sample " << i << " joint " << j << " position jumps by " << dq << "\n";
        }
        if (std::fabs(s.speeds[j] - p.speeds[j]) > amax * kDt * (1.0 + 1e-9) + 1e-12) {
          out << "sample " << i << " joint " << j << " speed jumps\n";
        }
      }
      if (i > 0 && std::fabs(r.times[i] - r.times[i - 1] - kDt) > 1e-9) {
        out << "sample " << i << " at " << r.times[i] << " after " << r.times[i - 1] << "\n";
      }
    }
    return out.str();
  }

  static double distance(const math::Q& a, const Vector6d& b) {
    double m = 0.0;
    for (unsigned j = 0; j < 6; ++j) m = std::max(m, std::fabs(a.toVector()[j] - b[j]));
    return m;
  }

  checkstest::ComplianceRig rig;
  CheckedEnvironment env;
  runtime::Thread thread;
  runtime::Thread other;
  builtin::pathj path;
  CycleDriver driver;
};

TEST_F(PathjTest, ValidationRefusesInTheOrderOfItsChecksWithIndicesAndEps) {
  const Vector6d p1 = kP0 + Vector6d(0.3, 0, 0, 0, 0, 0);
  const Vector6d p2 = p1 + Vector6d(0, 0.3, 0, 0, 0, 0);
  Vector6d outside = p1;
  outside[4] = 6.5;
  Vector6d notANumber = p1;
  notANumber[2] = std::numeric_limits<double>::quiet_NaN();
  const Vector6d almostP1 = p1 + Vector6d(5e-5, -5e-5, 0, 0, 0, 0);
  struct Case {
    const char* what;
    std::vector<Vector6d> points;
    std::vector<double> radii;
    double vscale, ascale;
    std::size_t extra;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one point", {kP0}, {}, 1, 1, 0, "pathj: Path must contain two or move positions"},
      {"13 numbers", {kP0, p1}, {}, 1, 1, 1, "pathj: Path must contain two or move positions"},
      {"two points, a radius", {kP0, p1}, {0.1}, 1, 1, 0, "pathj: Blend list must contain"},
      {"three points, no radius", {kP0, p1, p2}, {}, 1, 1, 0, "pathj: Blend list must contain"},
      {"joint 4 of point 1", {kP0, outside, p2}, {0.0}, 1, 1, 0, "Position 1 for joint 4 is outside joint limits"},
      {"NaN joint 2 of the last point", {kP0, p1, notANumber}, {0.0}, 1, 1, 0, "Position 2 for joint 2"},
      {"points 1 and 2 too close", {kP0, p1, almostP1}, {0.0}, 1, 1, 0,
       "Positions 1 and 2 are closer than 0.0001"},
      {"limit before closeness", {kP0, outside, outside}, {0.0}, 1, 1, 0, "Position 1 for joint 4"},
      {"second radius negative", {kP0, p1, p2, kP0}, {0.0, -0.01}, 1, 1, 0, "Blend 2 is less than zero"},
      {"NaN radius", {kP0, p1, p2}, {std::numeric_limits<double>::quiet_NaN()}, 1, 1, 0, "Blend 1 is less"},
      {"vscale 0", {kP0, p1}, {}, 0.0, 1, 0, "Velocity scale 'vscale' and acceleration scale 'ascale'"},
      {"ascale above 1", {kP0, p1}, {}, 1, 1.5, 0, "Velocity scale 'vscale'"},
      {"vscale NaN", {kP0, p1}, {}, std::numeric_limits<double>::quiet_NaN(), 1, 0, "Velocity scale"},
      {"P[0] 0.05 rad away", {kP0 + Vector6d(0, 0, 0, 0.05, 0, 0), p1}, {}, 1, 1, 0,
       "Function 'pathj' argument 'P[0]' has invalid value ('joint 3 is 0.05 rad from the commanded position"},
      {"P[0] just beyond a cycle", {kP0 + Vector6d(-0.0046, 0, 0, 0, 0, 0), p1}, {}, 1, 1, 0, "argument 'P[0]'"},
  };
  for (const Case& c : cases) {
    try {
      driver.call(pathArgs(c.points, c.radii, c.vscale, c.ascale, c.extra), 4);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    // Refused before the lock.
    EXPECT_EQ(env.lockHolder, nullptr) << c.what;
  }
  // A P[0] within one cycle at the joint speed limit of the commanded
  // position passes.
  EXPECT_NO_THROW(driver.call(pathArgs({kP0 + Vector6d(0, 0.0044, 0, 0, 0, 0), p1}, {}, 1, 1), 4));
  env.lockHolder = nullptr;
  env.placeArm(kP0);
  // The bounds themselves pass; a radius of 0 passes.
  for (double scale : {1e-4, 1.0}) {
    EXPECT_NO_THROW(driver.call(pathArgs({kP0, p1, p2}, {0.0}, scale, scale), 4)) << scale;
    env.lockHolder = nullptr;
  }
}

TEST_F(PathjTest, AFirstPointNearTheCommandedPositionStartsThePathAtThatPosition) {
  // 1 and 4 mrad off (within one cycle at the speed limit, so accepted):
  // the first sample is the commanded position at rest, not P[0], and the
  // stream never steps further than the limits allow; the last point is
  // reached as given.
  for (double off : {0.001, 0.004, -0.0044}) {
    env.placeArm(kP0);
    const Vector6d p0 = kP0 + Vector6d(0, 0, 0, off, 0, 0);
    const Vector6d p1 = p0 + Vector6d(0.2, 0, 0, 0, 0, 0);
    const Vector6d p2 = p1 + Vector6d(0, 0.1, 0, 0, 0, 0);
    const Run r = run({p0, p1, p2}, {0.02}, 1.0, 1.0);
    ASSERT_TRUE(r.finished) << off;
    EXPECT_LT(distance(r.samples.front().positions, kP0), 1e-15) << off;
    EXPECT_EQ(r.samples.front().speeds, Vector6d()) << off;
    EXPECT_EQ(checkStream(r, 1.0, 1.0), "") << off;
    EXPECT_LT(distance(r.samples.back().positions, p2), 0.5 * 6.0 * (2.0 * kDt) * (2.0 * kDt)) << off;
  }
  // A second point that the commanded position makes too close to the first.
  env.placeArm(kP0);
  try {
    driver.call(pathArgs({kP0 + Vector6d(0.004, 0, 0, 0, 0, 0), kP0 + Vector6d(0.00005, 0, 0, 0, 0, 0)}, {}, 1, 1), 4);
    ADD_FAILURE() << "accepted";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("Positions 0 and 1 are closer"), std::string::npos) << e.what();
  }
  EXPECT_EQ(env.lockHolder, nullptr);
}

TEST_F(PathjTest, TwoPointsGoRestToRestOnOneGridAndEndInTheFinalPhase) {
  const Vector6d p1 = kP0 + Vector6d(0.5, -0.3, 0.2, 0.0, 0.1, -0.4);
  const Run r = run({kP0, p1}, {}, 1.0, 1.0);
  ASSERT_TRUE(r.finished);
  ASSERT_GT(r.samples.size(), 10u);
  EXPECT_EQ(checkStream(r, 1.0, 1.0), "");
  // The first sample is the start at rest, on the grid's time 0.
  EXPECT_LT(distance(r.samples.front().positions, kP0), 1e-15);
  EXPECT_EQ(r.samples.front().speeds, Vector6d());
  EXPECT_EQ(r.times.front(), 0.0);
  EXPECT_EQ(r.samples.front().targetCode, 15);
  // The last handed-out sample is one before the end of the final part:
  // within two cycles of deceleration of the last point.
  EXPECT_LT(distance(r.samples.back().positions, p1), 0.5 * 6.0 * (2.0 * kDt) * (2.0 * kDt));
  EXPECT_GT(distance(r.samples.back().positions, p1), 0.0);
  // The final phase hands out nothing and ends with the lock released.
  EXPECT_GT(r.cycles, static_cast<int>(r.samples.size()));
  ASSERT_EQ(env.unlocks.size(), 1u);
  EXPECT_EQ(env.unlocks.back(), 0);
  EXPECT_EQ(env.lockHolder, nullptr);
}

TEST_F(PathjTest, BlendedPathsStayWithinTheLimitsAndContinuous) {
  struct Case {
    const char* what;
    std::vector<Vector6d> offsets;  // points relative to kP0
    std::vector<double> radii;
    double vscale, ascale;
  };
  const std::vector<Case> cases = {
      {"three points", {{}, {0.6, 0.2, 0, 0, 0, 0}, {0.6, 0.8, -0.3, 0, 0, 0}}, {0.1}, 1.0, 1.0},
      // Joint 0 is idle on the first segment and moves on the second; joint
      // 1 the other way round: both start or end inside a blend at rest.
      {"idle then moving", {{}, {0, 0.5, 0, 0, 0, 0}, {0.7, 0.5, 0, 0, 0, 0}, {0.7, 0.9, 0.2, 0, 0, 0}},
       {0.2, 0.1}, 1.0, 1.0},
      {"radius 0 between blends",
       {{}, {0.3, 0.3, 0, 0, 0, 0}, {0.6, 0.3, 0.3, 0, 0, 0}, {0.9, 0.6, 0.3, 0.2, 0, 0}, {1.0, 0.6, 0.3, 0.2, 0.3, 0}},
       {0.05, 0.0, 0.1}, 1.0, 1.0},
      // Joints turning back at a point, with a radius larger than half the
      // segments (fraction 0.4999).
      {"turning back", {{}, {0.4, -0.4, 0, 0, 0, 0}, {0.0, 0.0, 0.1, 0, 0, 0}}, {1.0}, 1.0, 1.0},
      {"slow and gentle", {{}, {0.2, 0.1, 0, 0, 0, 0}, {0.3, 0.3, 0.1, 0, 0, 0}}, {0.05}, 0.3, 0.2},
  };
  for (const Case& c : cases) {
    std::vector<Vector6d> points;
    for (const Vector6d& o : c.offsets) points.push_back(kP0 + o);
    env.placeArm(kP0);
    env.unlocks.clear();
    const Run r = run(points, c.radii, c.vscale, c.ascale);
    ASSERT_TRUE(r.finished) << c.what;
    EXPECT_EQ(checkStream(r, c.vscale, c.ascale), "") << c.what;
    EXPECT_LT(distance(r.samples.front().positions, points.front()), 1e-15) << c.what;
    EXPECT_LT(distance(r.samples.back().positions, points.back()), 1e-4) << c.what;
    // Every intermediate point is passed within its radius (a radius of 0
    // is passed exactly, at rest).
    for (std::size_t h = 1; h + 1 < points.size(); ++h) {
      double closest = std::numeric_limits<double>::max();
      for (const runtime::Setpoint& s : r.samples) closest = std::min(closest, distance(s.positions, points[h]));
      EXPECT_LE(closest, c.radii[h - 1] + 1e-9) << c.what << " point " << h;
    }
    EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0}) << c.what;
  }
}

TEST_F(PathjTest, ShortCyclesAreNotUsedAndThePausedProgramDoesNotStepIt) {
  EXPECT_FALSE(path.runsWithoutLock());
  const Vector6d p1 = kP0 + Vector6d(0.2, 0, 0, 0, 0, 0);
  driver.call(pathArgs({kP0, p1}, {}, 1.0, 1.0), 4);
  driver.cycle();
  driver.cycle();
  const std::int32_t k = path.getSampleIndex();
  const runtime::Setpoint before = env.target.getSetpoint();
  bool finished = false;
  EXPECT_EQ(path.step(5e-5, finished), 5e-5);
  EXPECT_EQ(path.getSampleIndex(), k);
  EXPECT_EQ(env.target.getSetpoint().positions, before.positions);
  EXPECT_FALSE(finished);
}

// Under a time scale the path advances by the cycle's time times the scale:
// the speeds it hands out (motion time) times the scale agree with its
// position steps, and it takes as much longer; from a moving setpoint it
// first brakes within the path's acceleration limit, then runs to its end.
TEST_F(PathjTest, TheTimeScaleSlowsThePositionsAndAMovingStartBrakesFirst) {
  const Vector6d p1 = kP0 + Vector6d(0.3, -0.2, 0, 0, 0, 0);
  env.checker = rig.compliance.get();
  struct Case {
    double scale;
    Vector6d startSpeeds;
  };
  int fullCycles = 0;
  for (const Case& c : {Case{1.0, Vector6d()}, Case{0.37, Vector6d()}, Case{1.0, Vector6d(0.4, 0.1, 0, 0, 0, 0)},
                        Case{0.5, Vector6d(-0.3, 0, 0.2, 0, 0, 0)}}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " start speeds " << c.startSpeeds[0]);
    env.placeArm(kP0, c.startSpeeds);
    rig.compliance->setTimeScale(safety::ComplianceResult(c.scale, 1), safety::ComplianceResult(c.scale, 1));
    EXPECT_FALSE(driver.call(pathArgs({kP0, p1}, {}, 1.0, 1.0), 4));
    runtime::Setpoint previous = env.target.getSetpoint();
    int cycles = 0;
    for (; cycles < 20000 && !driver.finished(); ++cycles) {
      const movetest::CycleRecord r = driver.cycle();
      const runtime::Setpoint& s = r.setpoint;
      // The cycle that ends the path hands out its rest at once: within the
      // path's acceleration at full scale.
      const double k = r.finished ? 1.0 : c.scale;
      for (unsigned j = 0; j < 6; ++j) {
        const double dq = s.positions.toVector()[j] - previous.positions.toVector()[j];
        const double mean = 0.5 * (s.speeds[j] + previous.speeds[j]) * c.scale * kDt;
        ASSERT_LE(std::fabs(dq - mean), 6.0 * k * k * kDt * kDt + 1e-12) << "cycle " << cycles << " joint " << j;
        ASSERT_LE(std::fabs(s.speeds[j] - previous.speeds[j]), 6.0 * k * kDt + 1e-9) << "cycle " << cycles;
      }
      previous = s;
    }
    EXPECT_TRUE(driver.finished());
    // The ramp after the last sample brakes that sample's speed at the
    // path's acceleration limit, a few tens of microradians on.
    EXPECT_LT(distance(env.target.getSetpoint().positions, p1), 1e-4);
    if (c.scale == 1.0 && c.startSpeeds.norm() == 0.0) fullCycles = cycles;
    if (c.startSpeeds.norm() == 0.0 && c.scale < 1.0) {
      EXPECT_NEAR(cycles * c.scale, fullCycles, 2.0);
    }
    driver.clearRecords();
  }
}

// A pathj started while the arm moves brakes first and plans from where it
// comes to rest: its first segment then carries the braking way on joints
// the path itself does not move there (here a few tenths of a milliradian
// on joints 2 and 5), which the next segment moves far. The blend between
// the two must not crawl at those joints' tiny entry speeds: the path ends
// at its last point, at rest, in about the time of the same path from rest,
// under every time scale, within the path's limits on every cycle.
TEST_F(PathjTest, AMovingStartWhoseBrakingLeavesSmallComponentsEndsInTime) {
  const std::vector<Vector6d> offsets = {{}, {0, 0, 0, 0, -0.185, 0}, {0, 0, 0.366, 0, -0.185, 0.165},
                                         {0, 0, 0.366, 0.0095, -0.336, -0.069}};
  std::vector<Vector6d> points;
  for (const Vector6d& o : offsets) points.push_back(kP0 + o);
  const std::vector<double> radii = {0.0467, 0.0312};
  const double vscale = 0.1678;
  const double ascale = 0.8384;
  env.checker = rig.compliance.get();
  int fromRest = 0;
  for (double scale : {1.0, 0.35}) {
    for (const Vector6d& startSpeeds : {Vector6d(), Vector6d(0, 0, -0.06, 0, 0, 0.04)}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " start speed " << startSpeeds[2]);
      env.placeArm(kP0, startSpeeds);
      env.unlocks.clear();
      rig.compliance->setTimeScale(safety::ComplianceResult(scale, 1), safety::ComplianceResult(scale, 1));
      EXPECT_FALSE(driver.call(pathArgs(points, radii, vscale, ascale), 4));
      runtime::Setpoint previous = env.target.getSetpoint();
      int cycles = 0;
      for (; cycles < 100000 && !driver.finished(); ++cycles) {
        const movetest::CycleRecord r = driver.cycle();
        const runtime::Setpoint& sp = r.setpoint;
        const double k = r.finished ? 1.0 : scale;
        for (unsigned j = 0; j < 6; ++j) {
          const double dq = sp.positions.toVector()[j] - previous.positions.toVector()[j];
          const double mean = 0.5 * (sp.speeds[j] + previous.speeds[j]) * scale * kDt;
          ASSERT_LE(std::fabs(sp.speeds[j]), 2.25 * vscale + 1e-9) << "cycle " << cycles << " joint " << j;
          ASSERT_LE(std::fabs(dq - mean), 6.0 * k * k * kDt * kDt + 1e-12) << "cycle " << cycles << " joint " << j;
          // The braking, as the path, at the path's limit 6 ascale (the
          // cycle that ends the path hands out its rest at once, within 6).
          const double limit = r.finished ? 6.0 : 6.0 * ascale;
          ASSERT_LE(std::fabs(sp.speeds[j] - previous.speeds[j]), limit * k * kDt + 1e-9) << "cycle " << cycles;
        }
        previous = sp;
      }
      ASSERT_TRUE(driver.finished());
      EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
      EXPECT_LT(distance(env.target.getSetpoint().positions, points.back()), 6.0 * kDt * kDt / 2);
      EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
      if (scale == 1.0 && startSpeeds[2] == 0.0) fromRest = cycles;
      // The braking adds a few cycles; the blends take about as long as
      // they do from rest.
      EXPECT_LT(cycles * scale, 1.1 * fromRest + 50);
      driver.clearRecords();
    }
  }
}

TEST_F(PathjTest, ASecondCallOfTheSameObjectStartsAfreshAndAnotherThreadCannotTakeOver) {
  const std::vector<Vector6d> points = {kP0, kP0 + Vector6d(0.4, 0.2, 0, 0, 0, 0),
                                        kP0 + Vector6d(0.6, 0.5, 0.1, 0, 0, 0),
                                        kP0 + Vector6d(0.2, 0.6, 0.3, 0, 0, 0)};
  const Run first = run(points, {0.1, 0.1}, 1.0, 1.0);
  ASSERT_TRUE(first.finished);

  // A call from another thread while this one runs is refused by the lock
  // and leaves the running motion as it was.
  env.placeArm(kP0);
  driver.call(pathArgs(points, {0.1, 0.1}, 1.0, 1.0), 4);
  for (int i = 0; i < 50; ++i) driver.cycle();
  const std::int32_t segment = path.getSegmentIndex();
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  pathArgs({kP0, kP0 + Vector6d(0.1, 0, 0, 0, 0, 0)}, {}, 0.5, 0.5)(stack);
  env.setCurrentThread(&other);
  path.popArguments(stack);
  bool otherFinished = false;
  EXPECT_THROW(path.init(otherFinished), rex::lockRobotException);
  EXPECT_EQ(path.getPointCount(), 4u);
  EXPECT_EQ(path.getSegmentIndex(), segment);
  while (!driver.finished()) driver.cycle();

  // The same object again, from the same start: the same stream.
  env.placeArm(kP0);
  const Run again = run(points, {0.1, 0.1}, 1.0, 1.0);
  ASSERT_EQ(again.samples.size(), first.samples.size());
  for (std::size_t i = 0; i < first.samples.size(); ++i) {
    ASSERT_EQ(again.samples[i].positions, first.samples[i].positions) << i;
    ASSERT_EQ(again.samples[i].speeds, first.samples[i].speeds) << i;
  }
}

TEST_F(PathjTest, ASlowScalePlansLongPartsWithoutBuffers) {
  // 1 rad at 2.25e-4 rad/s: a straight part of more than two million
  // cycles, planned in one go; its samples come on demand.
  const Vector6d p1 = kP0 + Vector6d(1.0, 0, 0, 0, 0, 0);
  driver.call(pathArgs({kP0, p1}, {}, 1e-4, 1e-4), 4);
  driver.cycle();
  EXPECT_GT(path.getPlanner().getLastSampleIndex(), 2000000);
  for (int i = 0; i < 10; ++i) driver.cycle();
  EXPECT_TRUE(std::isfinite(env.target.getSetpoint().speeds[0]));
}

TEST_F(PathjTest, FactoryCreatesItWithTheSafetySetup) {
  builtin::BuiltinFactory factory(nullptr, nullptr, configuration::ParametersConfig(), nullptr, nullptr, nullptr,
                                  &rig.setup, nullptr, nullptr, nullptr);
  std::unique_ptr<runtime::builtin_fun> created(factory.create(builtin::pathj::ID));
  ASSERT_NE(dynamic_cast<builtin::pathj*>(created.get()), nullptr);
  std::ostringstream printed;
  created->print(printed);
  EXPECT_EQ(printed.str(), "pathj()");
  EXPECT_EQ(created->requiredArgumentCount, 1);
  EXPECT_EQ(created->optionalArgumentCount, 3);
}

TEST(PathjPlannerTest, BlendFractionAndAdjustedViaPoint) {
  using builtin::PathjPlanner;
  EXPECT_EQ(PathjPlanner::blendFraction(Vector6d(1.0, 0.5, 0, 0, 0, 0), 0.5), 0.4999);
  EXPECT_EQ(PathjPlanner::blendFraction(Vector6d(1.0, 0.5, 0, 0, 0, 0), 0.25), 0.25);
  EXPECT_EQ(PathjPlanner::blendFraction(Vector6d(1.0, 0.5, 0, 0, 0, 0), 0.0), 0.0);
  // Joint 0 turns back at the via point, joint 1 goes on.
  const Vector6d adjusted = PathjPlanner::adjustViaPoint(Vector6d(0.0, 0.0, 0, 0, 0, 0), Vector6d(0.3, 0.3, 0, 0, 0, 0),
                                                         Vector6d(0.2, 0.5, 0, 0, 0, 0));
  EXPECT_NEAR(adjusted[0], 0.3 * 0.3 / 0.4, 1e-15);
  EXPECT_EQ(adjusted[1], 0.3);
}

builtin::PathjPlanner::Limits plannerLimits(double speed, double acceleration) {
  builtin::PathjPlanner::Limits limits;
  limits.speed = Vector6d(speed);
  for (Vector6d& set : limits.acceleration) set = Vector6d(acceleration);
  return limits;
}

// Joints 0 and 1 enter the blend moving and change speed in one ramp: they
// keep their entry speed, ramp to rest with the blend acceleration at the
// switch and then stay at their blend-out points. Joint 2 is at rest at both
// ends of the blend but moves within it: it goes rest to rest.
TEST(PathjPlannerTest, AJointEnteringTheBlendMovingChangesSpeedInOneRamp) {
  const std::vector<Vector6d> P = {Vector6d(), Vector6d(0.5, 0.25, 0, 0, 0, 0), Vector6d(1.0, 0.5, 0.3, 0, 0, 0)};
  builtin::PathjPlanner planner;
  planner.reset(P[0], plannerLimits(2.25, 6.0), kDt);
  planner.planBlendPart(P, 1, 0.1, 0.0);
  const Vector6d entry = (P[1] - P[0]) * planner.getBlendEntrySpeed();
  ASSERT_GT(entry[0], 0.5);
  ASSERT_GT(planner.getBlendDuration(), 0.1);

  struct Joint {
    std::vector<double> x, v, a;
  };
  std::array<Joint, 3> joints;
  for (std::int32_t k = 0; k <= planner.getLastSampleIndex(); ++k) {
    if (planner.sampleTime(k) <= planner.getStraightDuration()) continue;
    const builtin::PathjSample s = planner.sample(k);
    for (unsigned j = 0; j < 3; ++j) {
      joints[j].x.push_back(s.positions[j]);
      joints[j].v.push_back(s.speeds[j]);
      joints[j].a.push_back(s.accelerations[j]);
    }
  }
  ASSERT_GT(joints[0].x.size(), 50u);
  for (unsigned j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const Joint& J = joints[j];
    // Entry speed first, with no acceleration.
    EXPECT_NEAR(J.v.front(), entry[j], 1e-12);
    EXPECT_EQ(J.a.front(), 0.0);
    // One ramp down: speeds never rise, accelerations are 0 or the blend's.
    for (std::size_t m = 1; m < J.v.size(); ++m) {
      EXPECT_LE(J.v[m], J.v[m - 1] + 1e-12) << m;
      EXPECT_TRUE(J.a[m] == 0.0 || J.a[m] == -6.0) << m << " " << J.a[m];
    }
    // The last sample lies less than a period before the blend's end.
    EXPECT_NEAR(J.x.back(), planner.getBlendOutPoint()[j], 3.0 * kDt * kDt);
    EXPECT_LE(J.v.back(), 6.0 * kDt);
  }
  // Joint 1 has the shorter move: it arrives well before the blend ends and
  // stays there at rest.
  std::size_t atRest = 0;
  for (std::size_t m = 0; m < joints[1].v.size(); ++m) {
    if (joints[1].v[m] == 0.0 && std::fabs(joints[1].x[m] - planner.getBlendOutPoint()[1]) < 1e-12) ++atRest;
  }
  EXPECT_GT(atRest, 10u);
  // Joint 2 starts at rest, moves and ends at rest at its blend-out point.
  EXPECT_LT(std::fabs(joints[2].v.front()), 6.0 * kDt + 1e-12);
  EXPECT_GT(*std::max_element(joints[2].v.begin(), joints[2].v.end()), 0.1);
  EXPECT_NEAR(joints[2].x.back(), planner.getBlendOutPoint()[2], 3.0 * kDt * kDt);
  EXPECT_LT(std::fabs(joints[2].v.back()), 6.0 * kDt + 1e-12);
}

// The blend at P[1] of a path on which joint 2 moves by `small` on the
// incoming segment and far on the outgoing one (joint 0 the other way
// round), at vscale 0.5 and ascale 0.8; the incoming segment.
constexpr double kSmallComponentSpeed = 2.25 * 0.5;
constexpr double kSmallComponentAcceleration = 6.0 * 0.8;
Vector6d planWithASmallComponent(double small, builtin::PathjPlanner& planner) {
  const std::vector<Vector6d> P = {Vector6d(), Vector6d(0.4, 0, small, 0, 0, 0), Vector6d(0.4, 0, 0.5, 0, 0, 0)};
  planner.reset(P[0], plannerLimits(kSmallComponentSpeed, kSmallComponentAcceleration), kDt);
  planner.planBlendPart(P, 1, 0.08, 0.0);
  return P[1] - P[0];
}

// A joint that enters the blend barely moving (a component just above the
// moving threshold on the incoming segment, turning back or going on) and
// moves far on the outgoing one speeds up inside the blend instead of
// keeping its tiny entry speed: the blend takes about as long as with that
// joint at rest on the incoming segment, and the joint reaches its blend-out
// point at rest, within its limits.
TEST(PathjPlannerTest, AJointEnteringTheBlendBarelyMovingDoesNotStretchIt) {
  const double speed = kSmallComponentSpeed;
  const double acceleration = kSmallComponentAcceleration;
  const auto plan = planWithASmallComponent;
  builtin::PathjPlanner reference;
  plan(0.0, reference);
  ASSERT_GT(reference.getBlendDuration(), 0.0);
  for (double small : {3e-4, -3e-4, 1e-3}) {
    SCOPED_TRACE(small);
    builtin::PathjPlanner planner;
    plan(small, planner);
    ASSERT_GT(std::fabs((Vector6d(0, 0, small, 0, 0, 0) * planner.getBlendEntrySpeed())[2]), 0.0);
    EXPECT_LT(planner.getBlendDuration(), 1.2 * reference.getBlendDuration());
    builtin::PathjSample previous = planner.sample(0);
    for (std::int32_t k = 1; k <= planner.getLastSampleIndex(); ++k) {
      const builtin::PathjSample sample = planner.sample(k);
      for (unsigned j = 0; j < 6; ++j) {
        ASSERT_LE(std::fabs(sample.speeds[j]), speed + 1e-12) << k << " " << j;
        ASSERT_LE(std::fabs(sample.speeds[j] - previous.speeds[j]), acceleration * kDt * (1.0 + 1e-9) + 1e-12)
            << k << " " << j;
        const double dq = sample.positions[j] - previous.positions[j];
        ASSERT_LE(std::fabs(dq - 0.5 * (sample.speeds[j] + previous.speeds[j]) * kDt),
                  acceleration * kDt * kDt + 1e-12)
            << k << " " << j;
      }
      previous = sample;
    }
    EXPECT_NEAR(previous.positions[2], planner.getBlendOutPoint()[2], acceleration * kDt * kDt);
    EXPECT_LE(std::fabs(previous.speeds[2]), acceleration * kDt + 1e-12);
  }
}

// A joint that enters the blend slowly keeps its entry speed through it, as
// the planner's rule has it (the blend takes the joints' longest time of
// keeping the entry speed and braking to rest in one ramp), however long
// that makes the blend, up to ten times what stopping and going would take;
// only beyond that (a component of 1 cm or less on the incoming segment
// here, a blend of seconds instead of a quarter of one) does it stop and go,
// and the blend is no longer than with that joint at rest on the way in.
TEST(PathjPlannerTest, AJointEnteringTheBlendSlowlyKeepsItsSpeedUnlessThatTakesTenTimesAsLong) {
  const double acceleration = kSmallComponentAcceleration;
  const auto plan = planWithASmallComponent;
  builtin::PathjPlanner reference;
  plan(0.0, reference);
  struct Case {
    double small;
    bool keptSpeed;
  };
  for (const Case& c : {Case{0.2, true}, Case{0.05, true}, Case{0.02, true}, Case{-0.02, true}, Case{0.01, false},
                        Case{0.003, false}}) {
    SCOPED_TRACE(c.small);
    builtin::PathjPlanner planner;
    const Vector6d incoming = plan(c.small, planner);
    // Every joint keeps its entry speed and brakes to rest in one ramp at
    // the blend's acceleration (the exit speed is 0).
    double kept = 0.0;
    for (unsigned j = 0; j < 6; ++j) {
      const double vA = incoming[j] * planner.getBlendEntrySpeed();
      if (std::fabs(incoming[j]) < builtin::PathjPlanner::kEpsilon) continue;
      const double d = planner.getBlendOutPoint()[j] - planner.getBlendInPoint()[j];
      const double sign = vA > 0.0 ? 1.0 : -1.0;
      const double l = -vA * d >= 0.0 ? acceleration * sign : -acceleration * sign;
      kept = std::max(kept, std::fabs(d + vA * vA / (2.0 * l)) / std::fabs(vA) - vA / l);
    }
    if (c.keptSpeed) {
      EXPECT_NEAR(planner.getBlendDuration(), kept, 1e-12 * kept);
    } else {
      EXPECT_GT(kept, 10.0 * reference.getBlendDuration());
      EXPECT_LT(planner.getBlendDuration(), 1.2 * reference.getBlendDuration());
    }
  }
}

// A planning whose samples cannot be counted is refused before anything is
// handed out: a straight part too slow for a 32-bit sample count, and a
// period of zero.
TEST(PathjPlannerTest, APlanningTooLongToSampleIsRefused) {
  const Vector6d start;
  const Vector6d segment(1.0, 0, 0, 0, 0, 0);
  struct Case {
    const char* what;
    double speed;
    double period;
  };
  for (const Case& c : {Case{"too slow", 1e-9, kDt}, Case{"no period", 2.25, 0.0}}) {
    SCOPED_TRACE(c.what);
    builtin::PathjPlanner planner;
    planner.reset(start, plannerLimits(c.speed, 6.0), c.period);
    try {
      planner.planFinalPart(segment);
      ADD_FAILURE() << "not refused";
    } catch (const rex::unknownRuntimeErrorException& ex) {
      EXPECT_NE(std::string(ex.what()).find("too long to be sampled"), std::string::npos) << ex.what();
    }
    const std::vector<Vector6d> P = {start, segment, segment + Vector6d(0, 1.0, 0, 0, 0, 0)};
    planner.reset(start, plannerLimits(c.speed, 6.0), c.period);
    EXPECT_THROW(planner.planBlendPart(P, 1, 0.1, 0.0), rex::unknownRuntimeErrorException);
  }
  // Just inside the bound a slow part is planned.
  builtin::PathjPlanner planner;
  planner.reset(start, plannerLimits(1e-6, 6.0), kDt);
  ASSERT_NO_THROW(planner.planFinalPart(segment));
  EXPECT_GT(planner.getLastSampleIndex(), 400000000);
}

}  // namespace
