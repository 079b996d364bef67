// speedl and stopl on the test arm, driven cycle by cycle against the real
// computed target.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/Speedl.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
namespace rex = runtime_exception;

const Vector6d kQ0 = zztest::kHome;

// The script thread of the calls: a call started inside a cycle sees the
// cycle's remaining time (`remaining`, when set) as the script machine's
// thread does.
struct CycleThread : runtime::Thread {
  using runtime::Thread::Thread;
  double getRemainingTime() const override {
    return remaining >= 0.0 ? remaining : runtime::Thread::getRemainingTime();
  }
  double remaining = -1.0;
};

template <class Builtin>
struct Tool : ::testing::Test {
  Tool() : thread(nullptr, nullptr, 1, 0x1000, false), driver(builtin, env, env.target, thread, &compliance.scale) {
    builtin.setMoveCompliance(&compliance);
    compliance.limits = &torques;
    env.placeArm(kQ0);
    env.stopDevice.targetQ = math::Q(kQ0);
  }
  Vector6d toolSpeed(const runtime::Setpoint& sp) const {
    return kinematics::forwardVelocity(sp.positions, sp.speeds, env.arm.tcp, env.arm.links);
  }
  math::Transform3d toolPose(const runtime::Setpoint& sp) const {
    return kinematics::forwardKinematics(sp.positions, env.arm.tcp, env.arm.links);
  }
  void moveTool(const Vector6d& twist) {
    env.placeArm(kQ0, kinematics::inverseVelocity(kQ0, twist, env.arm.tcp, env.arm.links));
  }
  double totalUsed() const {
    double sum = 0.0;
    for (const movetest::CycleRecord& r : driver.records()) sum += r.used;
    return sum;
  }

  speedtest::SpeedEnvironment env;
  movetest::FakeMoveCompliance compliance;
  speedtest::RecordingTorques torques;
  CycleThread thread;
  Builtin builtin;
  CycleDriver driver;
};

std::function<void(runtime::ValueStack&)> speedlArgs(const Vector6d& xd, std::vector<double> numbers,
                                                     bool aRotAsText = false) {
  return [xd, numbers, aRotAsText](runtime::ValueStack& s) {
    s.pushNumberList(xd);
    for (double x : numbers) s.pushFloat(x);
    if (aRotAsText) s.pushString("a");
  };
}

using Speedl = Tool<builtin::speedl>;

TEST_F(Speedl, TheToolRampsToItsSpeedAlongAStraightLineAndHoldsTheStartAtFirst) {
  const Vector6d xd(0.1, 0.0, -0.05, 0.0, 0.0, 0.2);
  const math::Transform3d start = toolPose(env.target.getSetpoint());
  EXPECT_FALSE(driver.call(speedlArgs(xd, {1.0}), 2));
  EXPECT_EQ(builtin.getArguments().aRot, 1.0) << "aRot omitted is a";
  EXPECT_TRUE(env.target.isUpdated()) << "the start cycle holds the current setpoint";
  EXPECT_EQ(env.target.getSetpoint().targetCode, 20);
  const double T = 0.2;  // the angular part, 0.2 rad/s at 1 rad/s^2
  EXPECT_NEAR(builtin.getArguments().t, T, 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), T, 1e-12);
  const auto& records = driver.records();
  for (std::size_t k = 0; k < records.size(); ++k) {
    const double t = std::min((k + 1) * 0.002, T);
    const Vector6d expected = xd * (t / T);
    EXPECT_LT((toolSpeed(records[k].setpoint) - expected).norm(), 1e-6) << k;
    const math::Vector3d travelled = toolPose(records[k].setpoint).translation - start.translation;
    const double s = 0.5 * t * t / T;
    EXPECT_LT((travelled - math::Vector3d(xd[0] * s, xd[1] * s, xd[2] * s)).norm(), 1e-8) << k;
    EXPECT_EQ(records[k].setpoint.targetCode, 20);
  }
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_EQ(driver.invariants(1.0, 1e-6), "");
}

// A t that ends inside a cycle: the last cycle is played whole, so the
// position written with the last speed is where that speed took the tool in
// its cycle (a sleep or the program's end after it fills nothing).
TEST_F(Speedl, AtThatEndsInsideACycleEndsOnTheCycleBoundaryWithPositionAndSpeedAgreeing) {
  const Vector6d xd(0.1, 0.0, 0.0, 0.0, 0.0, 0.0);
  const math::Transform3d start = toolPose(env.target.getSetpoint());
  driver.call(speedlArgs(xd, {1.0, 0.0111}), 3);
  ASSERT_TRUE(driver.runToEnd());
  const auto& records = driver.records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_NEAR(totalUsed(), 0.012, 1e-12);
  const double t = 0.012;  // at 1 m/s^2 from rest
  EXPECT_LT((toolSpeed(records.back().setpoint) - Vector6d(t, 0, 0, 0, 0, 0)).norm(), 1e-9);
  const math::Vector3d travelled = toolPose(records.back().setpoint).translation - start.translation;
  EXPECT_LT((travelled - math::Vector3d(0.5 * t * t, 0, 0)).norm(), 1e-10);
}

TEST_F(Speedl, TheArgumentFormsAndTheirErrors) {
  driver.call(speedlArgs(Vector6d(), {1.0, 0.5, 3.0}), 4);
  EXPECT_EQ(builtin.getArguments().a, 1.0);
  EXPECT_EQ(builtin.getArguments().t, 0.5);
  EXPECT_EQ(builtin.getArguments().aRot, 3.0);
  env.unlockRobot(0);
  driver.call(speedlArgs(Vector6d(), {2.0, 0.5}, true), 4);
  EXPECT_EQ(builtin.getArguments().aRot, 2.0);
  env.unlockRobot(0);

  EXPECT_EQ(vktest::thrownText<rex::typeNotListException>([&] {
              driver.call(
                  [](runtime::ValueStack& s) {
                    s.pushFloat(1.0);
                    s.pushFloat(1.0);
                  },
                  2);
            }),
            "Type error: Must be a list, not 'Float'");

  // A struct of "vel" and "frame": the speed is rotated from the frame into
  // the base frame; a third member is refused with the struct's text.
  math::Transform3d table;
  table.rotation = math::rotationVectorToMatrix(math::Vector3d(0.0, 0.0, M_PI / 2.0));
  env.stopDevice.frames.poses["table"] = table;
  runtime::IdentifierList ids;
  auto velInFrame = [&](bool extra) {
    return [&ids, extra](runtime::ValueStack& s) {
      const std::vector<std::string> names = extra ? std::vector<std::string>{"vel", "frame", "x"}
                                                   : std::vector<std::string>{"vel", "frame"};
      s.pushStruct(static_cast<std::uint32_t>(names.size()), &ids);
      const std::uint32_t header = s.size() - 1;
      s.pushNumberList(Vector6d(0.05, 0, 0, 0, 0, 0));
      s.pushString("table");
      if (extra) s.pushFloat(1.0);
      for (std::uint32_t i = 0; i < names.size(); ++i) {
        runtime::struct_val::of(s.refAt(header)).getMember(i).setNameIndex(ids.intern(names[i]));
      }
      s.finalizeStruct();
      s.pushFloat(1.0);
      s.pushFloat(0.1);
    };
  };
  driver.call(velInFrame(false), 3);
  EXPECT_EQ(builtin.getArguments().frame, "table");
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_LT((toolSpeed(env.target.getSetpoint()) - Vector6d(0.0, 0.05, 0, 0, 0, 0)).norm(), 1e-6);
  EXPECT_THROW(driver.call(velInFrame(true), 3), rex::gotAnUnexpectedKeywordArgumentException);
}

TEST_F(Speedl, ZeroAccelerationsKeepTheToolSpeedAndEndAtOnce) {
  const Vector6d twist(0.0, 0.03, 0.0, 0.0, 0.0, 0.0);
  moveTool(twist);
  driver.call(speedlArgs(Vector6d(0.2, 0, 0, 0, 0, 0), {0.0, -1.0, 0.0}), 4);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.used, 0.0);
  EXPECT_LT((toolSpeed(r.setpoint) - twist).norm(), 1e-9);
}

// Started while the tool turns about one axis, towards a turn about another
// (the angular speed changes its direction in the ramp): the tool turns each
// cycle by its angular speed, during the ramp and after it, and every joint
// steps by what its speeds allow. The rotation vector of the summed angular
// displacement would turn the tool at another rate than its speed says
// (the joints' positions drifting off their speeds for as long as the move
// lasts), whenever the start rotation is not parallel to the target's.
TEST_F(Speedl, ATurnThatChangesItsAxisTurnsTheToolByItsAngularSpeedEveryCycle) {
  struct Case {
    const char* what;
    Vector6d start;
    Vector6d xd;
  };
  for (const Case& c : {Case{"a turn about x into one about z", Vector6d(0, 0, 0, 0.3, 0, 0),
                             Vector6d(0.02, 0, 0, 0, 0, 0.4)},
                        Case{"moving and turning into a turn the other way", Vector6d(0.05, -0.03, 0, 0, 0.25, -0.2),
                             Vector6d(0.103, 0.027, -0.019, -0.181, -0.265, 0.288)},
                        Case{"from rest", Vector6d(), Vector6d(0, 0, 0, 0.2, -0.3, 0.1)}}) {
    SCOPED_TRACE(c.what);
    moveTool(c.start);
    driver.clearRecords();
    ASSERT_FALSE(driver.call(speedlArgs(c.xd, {1.0, 0.8, 1.2}), 4));
    ASSERT_TRUE(driver.runToEnd());
    const auto& records = driver.records();
    ASSERT_EQ(records.size(), 400u);
    // The cycle in which the ramp ends turns by the speeds on both sides of
    // that moment, not by the mean of its two ends.
    const std::size_t rampEnd = static_cast<std::size_t>(builtin.getProfile().getRampTime() / 0.002);
    for (std::size_t k = 1; k < records.size(); ++k) {
      if (k == rampEnd) continue;
      const runtime::Setpoint& a = records[k - 1].setpoint;
      const runtime::Setpoint& b = records[k].setpoint;
      const math::Rotation3d turn = toolPose(b).rotation * toolPose(a).rotation.transpose();
      const Vector6d w = (toolSpeed(a) + toolSpeed(b)) * 0.5;
      const math::Vector3d expected(w[3] * 0.002, w[4] * 0.002, w[5] * 0.002);
      EXPECT_LT((math::rotationMatrixToRotationVector(turn) - expected).norm(), 1e-9) << "cycle " << k;
    }
    // (A joint whose speed peaks at the ramp's end steps a little beyond
    // both ends' speeds there.)
    EXPECT_EQ(driver.invariants(3.2, 5e-8), "");
  }
}

// Started while the tracker follows a moving belt, speedl runs relative to
// the belt: a zero relative speed ends with the tool moving along with the
// belt, and the tracking goes back to the tracker with the last setpoint.
TEST_F(Speedl, StartedWhileABeltIsTrackedTheToolEndsUpMovingWithTheBelt) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  ON_CALL(env.stopDevice.mock, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  belt.track();
  belt.advance();
  ASSERT_FALSE(driver.call(speedlArgs(Vector6d(), {1.0, 0.1}), 3));
  EXPECT_EQ(env.trackedFrame, "belt");
  EXPECT_FALSE(belt.tracker.isTracking()) << "speedl carries the frame now";
  bool finished = false;
  int cycles = 0;
  while (!finished && cycles < 1000) {
    belt.advance();
    const movetest::CycleRecord r = driver.cycle();
    finished = r.finished;
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j]));
    // After the ramp (0.05 m/s at 1 m/s^2) the tool moves with the belt.
    if (!finished && cycles > 30) {
      EXPECT_LT((toolSpeed(r.setpoint) - Vector6d(0.05, 0, 0, 0, 0, 0)).norm(), 1e-4) << cycles;
    }
    ++cycles;
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(cycles, 50);
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking()) << "the tracking is handed back";
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

// With the joints' limits known, a turn faster than the wrist may go (5 rad/s
// about the tool axis, reached at 25 rad/s^2, against 3 rad/s and 10 rad/s^2)
// is followed more slowly along the same profile: every cycle's joint speeds
// keep the limit, every speed step the acceleration limit, the positions step
// with their speeds, and the tool turns about the axis it was given. Without
// the limits known the same call runs past them.
zztest::LimitsJointConf& wristLimits() {
  static zztest::LimitsJointConf conf;
  return conf;
}

struct LimitedSpeedl : builtin::speedl {
  LimitedSpeedl() : builtin::speedl(&wristLimits()) {}
};

using SpeedlWithinLimits = Tool<LimitedSpeedl>;

TEST_F(SpeedlWithinLimits, AProfileTheJointsCannotFollowRunsSlowerWithinTheirLimits) {
  const Vector6d xd(0.0, 0.0, 0.0, 0.0, 0.0, 5.0);
  const double aMax = wristLimits().accelerations[0];
  const double vMax = wristLimits().speeds[0];
  driver.call(speedlArgs(xd, {25.0, 0.6}), 3);
  ASSERT_TRUE(driver.runToEnd());
  const auto& records = driver.records();
  ASSERT_GT(records.size(), 250u);
  Vector6d previous = kinematics::inverseVelocity(kQ0, Vector6d(), env.arm.tcp, env.arm.links);
  double fastest = 0.0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const runtime::Setpoint& sp = records[k].setpoint;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_LE(std::fabs(sp.speeds[j]), vMax + 1e-9) << "cycle " << k << " joint " << j;
      EXPECT_LE(std::fabs(sp.speeds[j] - previous[j]), aMax * 0.002 + 1e-9) << "cycle " << k << " joint " << j;
      fastest = std::max(fastest, std::fabs(sp.speeds[j]));
    }
    const Vector6d x = toolSpeed(sp);
    EXPECT_LT(Vector6d(x[0], x[1], x[2], x[3], x[4], 0.0).norm(), 1e-6 * std::max(1.0, x[5])) << k;
    previous = sp.speeds;
  }
  EXPECT_GT(fastest, vMax - 1e-3) << "the joints are held at their limit, not below it";
  EXPECT_LT(builtin.getProfileRate(), 1.0);
  // The positions step with the speeds to what a cycle at the acceleration
  // limit moves (the rate changes within the cycle).
  EXPECT_EQ(driver.invariants(vMax + 1e-9, aMax * 0.002 * 0.002), "");
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

// Near the wrist's singularity (joints 3 and 5 nearly aligned, joint 5
// turning fast, joint 3 still) the joint solution of the tool's own speed
// asks the two for equal and opposite jumps, which no slower rate of the
// profile mends. No joint changes its speed by more than its acceleration
// limit allows in a cycle, in those first cycles or after them (the tool
// goes on from where it is, nothing catches up), and the positions step
// with the speeds.
TEST_F(SpeedlWithinLimits, NearTheWristSingularityNoJointChangesSpeedFasterThanItsLimit) {
  const double aMax = wristLimits().accelerations[0];
  const double vMax = wristLimits().speeds[0];
  Vector6d q = kQ0;
  q[4] = -0.005;
  const Vector6d spin(0.0, 0.0, 0.0, 0.0, 0.0, 2.4);
  env.placeArm(q, spin);
  env.stopDevice.targetQ = math::Q(q);
  driver.call(speedlArgs(Vector6d(0.06, -0.11, 0.27, 0.0, 0.0, 0.0), {1.8, 0.3}), 3);
  ASSERT_TRUE(driver.runToEnd());
  const auto& records = driver.records();
  ASSERT_EQ(records.size(), 150u);
  Vector6d previous = spin;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const runtime::Setpoint& sp = records[k].setpoint;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_LE(std::fabs(sp.speeds[j]), vMax + 1e-9) << "cycle " << k << " joint " << j;
      EXPECT_LE(std::fabs(sp.speeds[j] - previous[j]), aMax * 0.002 + 1e-9) << "cycle " << k << " joint " << j;
      // The accelerations written are those of the joints' motion: within
      // the limit, also in the cycles whose speed change was scaled.
      EXPECT_LE(std::fabs(sp.accelerations[j]), aMax + 1e-6) << "cycle " << k << " joint " << j;
    }
    previous = sp.speeds;
  }
  EXPECT_EQ(driver.invariants(vMax + 1e-9, aMax * 0.002 * 0.002), "");
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

// The rate of a cycle on joint speeds proportional to it: the largest that
// keeps the speed limits, the speed steps and the cap; the steps win over
// the cap; where the limits allow no rate together, the least excess.
TEST(SpeedlRate, TheLargestRateTheLimitsAllowOrTheLeastExcess) {
  struct Case {
    const char* what;
    Vector6d perRate, previous;
    double cap, rate;
  };
  const Vector6d vMax(3, 3, 3, 3, 3, 3);
  const Vector6d step(0.02, 0.02, 0.02, 0.02, 0.02, 0.02);
  for (const Case& c : {
           Case{"within every limit", Vector6d(1, 0, 0, 0, 0, 0), Vector6d(1, 0, 0, 0, 0, 0), 1.0, 1.0},
           Case{"at the speed limit", Vector6d(4, 0, 0, 0, 0, 0), Vector6d(2.99, 0, 0, 0, 0, 0), 1.0, 0.75},
           Case{"by the speed step", Vector6d(0, 2, 0, 0, 0, 0), Vector6d(0, 1, 0, 0, 0, 0), 1.0, 0.51},
           Case{"the cap", Vector6d(2, 0, 0, 0, 0, 0), Vector6d(1.6, 0, 0, 0, 0, 0), 0.805, 0.805},
           Case{"a cap below the steps", Vector6d(2, 0, 0, 0, 0, 0), Vector6d(1.6, 0, 0, 0, 0, 0), 0.5, 0.79},
           Case{"no rate: the least excess", Vector6d(1, 0, 0, 0, 0, 1), Vector6d(0, 0, 0, 0, 0, 1), 1.0, 0.5},
       }) {
    EXPECT_NEAR(builtin::limitedRate(c.perRate, c.previous, vMax, step, c.cap), c.rate, 1e-9) << c.what;
  }
}

// ---- stopl ------------------------------------------------------------------------------

using Stopl = Tool<builtin::stopl>;

TEST_F(Stopl, TheDecelerationsAreClampedAndAnOmittedARotIsAAsGiven) {
  struct Case {
    std::vector<double> given;
    bool aRotAsText;
    double a, aRot;
  };
  for (const Case& c : {Case{{200.0}, true, 150.0, 200.0}, Case{{-400.0, -500.0}, false, 150.0, 300.0},
                        Case{{2.0, 3.0}, false, 2.0, 3.0}}) {
    driver.call(
        [&c](runtime::ValueStack& s) {
          for (double x : c.given) s.pushFloat(x);
          if (c.aRotAsText) s.pushString("a");
        },
        static_cast<std::int32_t>(c.given.size()) + (c.aRotAsText ? 1 : 0));
    EXPECT_EQ(builtin.getArguments().a, c.a);
    EXPECT_EQ(builtin.getArguments().aRot, c.aRot);
    env.unlockRobot(0);
  }
}

TEST_F(Stopl, AMovingToolStopsAlongItsDirectionAndAResetArmEndsInTheFirstCycle) {
  const Vector6d twist(0.1, 0.05, 0.0, 0.0, 0.0, 0.0);
  moveTool(twist);
  driver.call([](runtime::ValueStack& s) { s.pushFloat(1.0); }, 1);
  EXPECT_EQ(env.target.getSetpoint().targetCode, 20) << "the start cycle holds the setpoint";
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(static_cast<double>(driver.records().size()), std::hypot(0.1, 0.05) / 0.002, 1.5);
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
  EXPECT_EQ(env.target.getSetpoint().targetCode, 22);
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  for (const movetest::CycleRecord& r : driver.records()) {
    const Vector6d x = toolSpeed(r.setpoint);
    EXPECT_LT(std::fabs(x[0] - 2.0 * x[1]), 1e-6) << "the direction is kept";
  }

  driver.clearRecords();
  env.placeArm(kQ0);
  driver.call([](runtime::ValueStack& s) { s.pushFloat(1.0); }, 1);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.setpoint.positions == math::Q(kQ0));
}

TEST_F(Stopl, ASetpointOfAHalfSpeedMotionIsHalvedInTheFirstCycle) {
  const Vector6d twist(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);
  moveTool(twist);
  compliance.scale = 0.5;
  driver.call([](runtime::ValueStack& s) { s.pushFloat(10.0); }, 1);
  EXPECT_EQ(builtin.getPreviousSpeedScale(), 0.5);
  const movetest::CycleRecord r = driver.cycle();
  // Half the speed, less one 0.002 s period of deceleration (the stop
  // integrates with the fixed period whatever the scale).
  EXPECT_NEAR(toolSpeed(r.setpoint)[0], 0.1 - 10.0 * 0.002, 1e-6);
}

// A stop called where a speed move ended inside the cycle advances only by
// the rest of the cycle, as the joint stop does: the cycle carries one
// period of motion, not one and a half.
TEST_F(Stopl, StartedInsideACycleItsFirstStepTakesOnlyTheRestOfTheCycle) {
  const Vector6d v = kinematics::inverseVelocity(kQ0, Vector6d(0.1, 0.05, 0.0, 0.0, 0.0, 0.0), env.arm.tcp,
                                                 env.arm.links);
  const double T = CycleDriver::kPeriod;
  for (double remaining : {0.0004, 0.0011}) {
    env.placeArm(kQ0, v);
    env.placeArm(kQ0 + v * (T - remaining), v);
    driver.clearRecords();
    this->thread.remaining = remaining;
    const movetest::CycleRecord r = driver.callMidCycle([](runtime::ValueStack& s) { s.pushFloat(1.0); }, 1, remaining);
    this->thread.remaining = -1.0;
    EXPECT_NEAR(r.used, remaining, 1e-18);
    EXPECT_FALSE(r.finished);
    const Vector6d step = r.setpoint.positions.toVector() - kQ0;
    const Vector6d dv = r.setpoint.speeds - v;
    for (unsigned j = 0; j < 6; ++j) {
      // The part of the cycle the speed move used at v, then the rest of
      // it decelerating: one period at about v in all.
      EXPECT_LE(std::fabs(step[j] - v[j] * T), std::fabs(dv[j]) * remaining + 1e-12) << remaining << " joint " << j;
      EXPECT_LE(std::fabs(dv[j]), std::fabs(v[j]) / 0.1 * remaining + 1e-9) << remaining << " joint " << j;
    }
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
    env.unlockRobot(0);
  }
}

// No tool-space step within the torques in four attempts: away from a
// singular pose the stop goes on in joint space, within the torques; at one
// (wrist 2 within 0.01 rad of 0) the cycle fails without writing.
TEST_F(Stopl, NoValidAccelerationsInFourAttemptsStopsInJointSpaceOrFailsTheCycleAtASingularity) {
  const Vector6d v = kinematics::inverseVelocity(kQ0, Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0), env.arm.tcp,
                                                 env.arm.links);
  moveTool(Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0));
  driver.call([](runtime::ValueStack& s) { s.pushFloat(5.0); }, 1);
  torques.ratio = 10.0;
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(env.target.isUpdated());
  for (int j = 0; j < 6; ++j) {
    EXPECT_LE(std::fabs(r.setpoint.speeds[j]), std::fabs(v[j]) + 1e-15) << "joint " << j;
  }
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
  env.unlockRobot(0);

  Vector6d singular = kQ0;
  singular[4] = 0.005;
  env.placeArm(singular, Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0));
  env.stopDevice.targetQ = math::Q(singular);
  driver.call([](runtime::ValueStack& s) { s.pushFloat(5.0); }, 1);
  utility::LogCapture capture;
  EXPECT_EQ(vktest::thrownText<rex::singularityException>([&] { driver.cycle(); }),
            "Robot is in a singularity (stopl unable to generate valid setpoint)");
  EXPECT_FALSE(env.target.isUpdated());
  EXPECT_TRUE(capture.contains("stopl: Unable to generate setpoint with valid accelerations"));
}

TEST_F(Stopl, WithATrackedBeltAndTheArmAtRestRelativeToItItEndsInItsStart) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  ON_CALL(env.stopDevice.mock, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  belt.track();
  belt.advance();
  EXPECT_TRUE(driver.call([](runtime::ValueStack& s) { s.pushFloat(1.0); }, 1));
  EXPECT_EQ(env.target.getSetpoint().targetCode, 22);
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking()) << "the tracking is handed back";
}

TEST_F(Stopl, ADecelerationOfNoMagnitudeIsRefusedBeforeItTakesTheRobot) {
  const Vector6d twist(0.0, 0.0, 0.04, 0.0, 0.0, 0.0);
  moveTool(twist);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> given;  // a, or a and aRot
    const char* text;
  };
  for (const Case& c : {Case{{0.0}, "argument 'a' has invalid value ('0')"},
                        Case{{-0.0, 1.0}, "argument 'a' has invalid value ('-0')"},
                        Case{{1.0, 0.0}, "argument 'aRot' has invalid value ('0')"},
                        Case{{inf}, "argument 'a' has invalid value ('inf')"},
                        Case{{1.0, -inf}, "argument 'aRot' has invalid value ('-inf')"},
                        Case{{nan}, "argument 'a'"}, Case{{1.0, nan}, "argument 'aRot'"}}) {
    const std::string text = vktest::thrownText<rex::invalidArgumentValueException>([&] {
      driver.call(
          [&c](runtime::ValueStack& s) {
            for (double x : c.given) s.pushFloat(x);
          },
          static_cast<std::int32_t>(c.given.size()));
    });
    EXPECT_NE(text.find(std::string("Function 'stopl' ") + c.text), std::string::npos) << text;
  }
  EXPECT_EQ(env.lockHolder, nullptr);
  // A negative deceleration stops with its magnitude.
  driver.call([](runtime::ValueStack& s) { s.pushFloat(-1.0); }, 1);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(static_cast<double>(driver.records().size()), 0.04 / 0.002, 1.5);
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
}

}  // namespace
