// movec driven cycle by cycle against the real computed target and blend
// builder on the test arm: the arc through start, via and end point, the
// two orientation modes and what mode 1 leaves for the next move, the blend
// entry and its two warnings, the moves that end at their start, the
// argument order and print, and the per-call state of one object.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace {

using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;
namespace rex = runtime_exception;

// The runtime message queue with its low-priority ring.
class RecordingQueue : public vmtest::FakeMessageQueue {
 public:
  bool pushLowPriority(const message::Message& m) override {
    const auto* driverMessage = dynamic_cast<const message::RobotDriverMessage*>(&m);
    if (driverMessage != nullptr) lowPriority.push_back(*driverMessage);
    return true;
  }
  std::vector<message::RobotDriverMessage> lowPriority;
};

// The motion environment with the move continuation a previous move leaves.
class MovecEnvironment : public movetest::MotionEnvironment {
 public:
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &warnings; }
  bool isMoveContinuationCurrent() override { return continuationCurrent; }
  Vector6d getMoveContinuationPose() override { return continuationPose; }
  void setMoveContinuationPose(const Vector6d& pose) override { continuationPose = pose; }
  runtime::MoveContinuationFrame getMoveContinuationFrame() override { return continuationFrame; }
  void setMoveContinuationFrame(const runtime::MoveContinuationFrame& f) override { continuationFrame = f; }

  RecordingQueue warnings;
  bool continuationCurrent = false;
  Vector6d continuationPose;
  runtime::MoveContinuationFrame continuationFrame;
};

const Vector6d kQ0 = zztest::kHome;

class MovecTest : public ::testing::Test {
 protected:
  MovecTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    start = tcpPose(kQ0);
  }

  Transform3d tcpPose(const Vector6d& q) const { return kinematics::forwardKinematics(q, env.arm.tcp, env.arm.links); }
  Transform3d tcpPose(const math::Q& q) const { return kinematics::forwardKinematics(q, env.arm.tcp, env.arm.links); }
  // A pose offset from the start position, with the start orientation.
  Vector6d offset(double dx, double dy, double dz) const {
    Vector6d p = start.toPose();
    p[0] += dx;
    p[1] += dy;
    p[2] += dz;
    return p;
  }
  // movec(via, end, a, v, r, mode) with the given number of arguments.
  static std::function<void(runtime::ValueStack&)> args(const Vector6d& via, const Vector6d& end,
                                                        std::vector<double> numbers = {}, int mode = -1) {
    return [=](runtime::ValueStack& s) {
      s.pushPose(via);
      s.pushPose(end);
      for (double x : numbers) s.pushFloat(x);
      if (mode >= 0) s.pushInt(mode);
    };
  }

  MovecEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  runtime::Thread other;
  builtin::movec move;
  CycleDriver driver;
  Transform3d start;
};

TEST_F(MovecTest, TheToolFollowsTheCircleThroughStartViaAndEnd) {
  for (int mode : {0, 1}) {
    env.placeArm(kQ0);
    driver.clearRecords();
    // In a horizontal plane: the circle's centre lies 0.1 m along x from
    // the start, radius 0.1 m.
    const Vector6d via = offset(0.1, 0.1, 0.0);
    const Vector6d end = offset(0.2, 0.0, 0.0);
    ASSERT_FALSE(driver.call(args(via, end, {0.5, 0.1, 0.0}, mode), 6)) << mode;
    EXPECT_EQ(move.getBlendEntryDistance(), 0.0);
    ASSERT_TRUE(driver.runToEnd()) << mode;
    const Vector3d centre = start.translation + Vector3d(0.1, 0.0, 0.0);
    double farthest = 0.0;
    bool passedVia = false;
    std::vector<std::int32_t> tags;
    for (const movetest::CycleRecord& r : driver.records()) {
      const Vector3d p = tcpPose(r.setpoint.positions).translation;
      farthest = std::max(farthest, std::fabs((p - centre).norm() - 0.1));
      farthest = std::max(farthest, std::fabs(p[2] - centre[2]));
      if ((p - Vector3d(via[0], via[1], via[2])).norm() < 1e-3) passedVia = true;
      EXPECT_EQ(r.setpoint.targetCode, 7);
    }
    EXPECT_LT(farthest, 1e-5) << mode;
    EXPECT_TRUE(passedVia) << mode;
    const Vector3d last = tcpPose(driver.records().back().setpoint.positions).translation;
    EXPECT_LT((last - Vector3d(end[0], end[1], end[2])).norm(), 1e-5) << mode;
    EXPECT_EQ(driver.invariants(3.0, 1e-4), "") << mode;
    EXPECT_EQ(env.unlocks.back(), 1);
    EXPECT_EQ(env.lockHolder, nullptr);
    // The end is stored for the next move's blend entry.
    EXPECT_EQ(env.continuationPose, move.getTargetPose());
    EXPECT_FALSE(env.continuationFrame.valid);
  }
}

TEST_F(MovecTest, WithoutBlendOutTheMoveFinishesAtRestAtItsEndPose) {
  // Both modes, at a speed the arc cruises at; in mode 0 the end pose also
  // turns the tool. A move with a blend radius still hands over at speed.
  for (int mode : {0, 1}) {
    for (double r : {0.0, 0.02}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", r " + std::to_string(r));
      env.placeArm(kQ0);
      driver.clearRecords();
      const Vector6d via = offset(0.1, 0.1, 0.0);
      Vector6d end = offset(0.2, 0.0, 0.0);
      if (mode == 0) {
        const math::Rotation3d turned =
            start.rotation * math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 0.3));
        const Vector3d rv = math::rotationMatrixToRotationVector(turned);
        end[3] = rv[0];
        end[4] = rv[1];
        end[5] = rv[2];
      }
      ASSERT_FALSE(driver.call(args(via, end, {1.2, 0.25, r}, mode), 6));
      ASSERT_TRUE(driver.runToEnd());
      const runtime::Setpoint& last = driver.records().back().setpoint;
      double speed = 0.0;
      for (unsigned j = 0; j < 6; ++j) speed = std::max(speed, std::fabs(last.speeds[j]));
      const Transform3d reached = tcpPose(last.positions);
      if (r > 0.0) {
        EXPECT_GT(speed, 0.1);
        EXPECT_NEAR((reached.translation - Vector3d(end[0], end[1], end[2])).norm(), r, 1e-3);
        continue;
      }
      EXPECT_LT(speed, 1e-6);
      EXPECT_LT((reached.translation - Vector3d(end[0], end[1], end[2])).norm(), 1e-5);
      const Vector6d planned = move.getTargetPose();
      EXPECT_LT(math::rotationDistance(reached.rotation,
                                       math::rotationVectorToMatrix(Vector3d(planned[3], planned[4], planned[5])), 1.0),
                2e-4);
      // Each cycle's step lies within its speeds (the fixed mode turns the
      // tool with the arc: up to 3 rad/s on the wrist).
      EXPECT_EQ(driver.invariants(4.0, 1e-4), "");
    }
  }
}

TEST_F(MovecTest, FromRestATightFastArcIsSlowedToKeepEveryJointWithinItsAcceleration) {
  // An arc of about 6 cm radius asked at 1.32 m/s asks the joints for more
  // than a_max; a wide slow arc for far less. Each runs to its end at rest,
  // every cycle's speed change within a_max T; the tight one's largest is
  // close to the fraction of a_max the move keeps to (the probe of the arc
  // steps several cycles at a time), the wide one's below it.
  const Vector6d aMax = env.arm.conf.getJointAccelerationLimits();
  struct Case {
    const char* what;
    Vector6d via, end;
    double a, v;
    bool slowed;
  };
  const Case cases[] = {
      {"tight and fast", offset(0.045417, 0.10125, 0.0), offset(0.090834, 0.0, 0.042177), 3.2824, 1.3211, true},
      {"wide and slow", offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), 0.5, 0.1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.placeArm(kQ0);
    driver.clearRecords();
    ASSERT_FALSE(driver.call(args(c.via, c.end, {c.a, c.v, 0.0}, 0), 6));
    ASSERT_TRUE(driver.runToEnd());
    double peak = 0.0;
    math::Vector6d last;
    for (const movetest::CycleRecord& r : driver.records()) {
      for (unsigned j = 0; j < 6; ++j) {
        peak = std::max(peak, std::fabs(r.setpoint.speeds[j] - last[j]) / (aMax[j] * CycleDriver::kPeriod));
      }
      last = r.setpoint.speeds;
    }
    EXPECT_LE(peak, 1.0 + 1e-9);
    const runtime::Setpoint& end = driver.records().back().setpoint;
    EXPECT_LT((tcpPose(end.positions).translation - Vector3d(c.end[0], c.end[1], c.end[2])).norm(), 1e-5);
    EXPECT_LT(end.speeds.norm(), 1e-6);
    if (c.slowed) {
      EXPECT_GT(peak, builtin::movec::kArcAccelerationFraction - 0.05);
      EXPECT_LT(peak, builtin::movec::kArcAccelerationFraction + 0.05);
    } else {
      EXPECT_LT(peak, builtin::movec::kArcAccelerationFraction);
    }
  }
}

TEST_F(MovecTest, OutOfAWristTurnTheArcKeepsEveryJointWithinItsAccelerationInBothModes) {
  // The arm's last joint turns (as out of a speedj of it alone): the tool
  // barely moves but spins about its own axis. A tight arc taken from there
  // starts from the joints' motion in both orientation modes, the fixed one
  // turning the tool with the arc round most of a circle: every cycle's
  // speed change, the first one's from the speeds the arm had, stays within
  // a_max T, and the move ends at its end point at rest.
  const Vector6d aMax = env.arm.conf.getJointAccelerationLimits();
  const Vector6d spin(0.0, 0.0, 0.0, 0.0, 0.0, 0.360359);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "fixed" : "unconstrained");
    env.placeArm(kQ0, spin);
    driver.clearRecords();
    const Vector6d via = offset(0.031669, 0.078415, 0.0);
    const Vector6d end = offset(0.063337, 0.0, -0.024886);
    ASSERT_FALSE(driver.call(args(via, end, {3.2666, 0.2788, 0.0}, mode), 6));
    ASSERT_TRUE(driver.runToEnd());
    double peak = 0.0;
    std::size_t at = 0;
    math::Vector6d last = spin;
    for (std::size_t i = 0; i < driver.records().size(); ++i) {
      const runtime::Setpoint& sp = driver.records()[i].setpoint;
      for (unsigned j = 0; j < 6; ++j) {
        const double ratio = std::fabs(sp.speeds[j] - last[j]) / (aMax[j] * CycleDriver::kPeriod);
        if (ratio > peak) {
          peak = ratio;
          at = i;
        }
      }
      last = sp.speeds;
    }
    EXPECT_LE(peak, 1.0 + 1e-9) << "at cycle " << at << " of " << driver.records().size();
    const runtime::Setpoint& rest = driver.records().back().setpoint;
    EXPECT_LT((tcpPose(rest.positions).translation - Vector3d(end[0], end[1], end[2])).norm(), 1e-5);
    EXPECT_LT(rest.speeds.norm(), 1e-6);
  }
}

TEST_F(MovecTest, BlendMotionIdOnlyInModeZeroWhileTheOrientationBlends) {
  // A start in motion along the arc's tangent with a rotation, so that the
  // unconstrained orientation blends in. (Where the test arm's joints cannot
  // follow the blend within their acceleration limits the move first brings
  // the arm to rest, without a trajectory and without the blend id, and
  // then plans from there.)
  const Vector6d qd(0.0, 0.05, -0.05, 0.1, 0.0, 0.1);
  for (int mode : {0, 1}) {
    env.placeArm(kQ0, qd);
    std::vector<std::int32_t> tags;
    driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.05), {0.5, 0.1, 0.0}, mode), 6);
    while (!driver.finished()) {
      // Decided before the cycle's step, from where the trajectory is.
      const bool blending = move.getTrajectory() != nullptr && move.getTrajectory()->isInFirstOrientationSegment();
      driver.cycle();
      tags.push_back(env.target.getBlendMotionId());
      EXPECT_EQ(tags.back(), mode == 0 && blending ? 77 : -1);
    }
    const bool any77 = std::find(tags.begin(), tags.end(), 77) != tags.end();
    EXPECT_EQ(any77, mode == 0) << mode;
  }
}

TEST_F(MovecTest, ModeOneStoresTheOrientationItReachesForTheNextBlend) {
  Vector6d end = offset(0.2, 0.0, 0.0);
  // A given end orientation that the fixed mode does not reach.
  end[3] += 0.3;
  driver.call(args(offset(0.1, 0.1, 0.0), end, {0.5, 0.1, 0.0}, 1), 6);
  const Vector6d reached = move.getTrajectory()->getEndPose();
  EXPECT_EQ(move.getTargetPose(), reached);
  EXPECT_EQ(env.continuationPose, reached);
  EXPECT_GT(std::fabs(reached[3] - end[3]) + std::fabs(reached[4] - end[4]) + std::fabs(reached[5] - end[5]), 1e-3);
  std::ostringstream printed;
  move.print(printed);
  EXPECT_NE(printed.str().find(std::to_string(reached[3]).substr(0, 6)), std::string::npos) << printed.str();
}

TEST_F(MovecTest, MovesThatEndAtTheirStartAndTheWarnings) {
  utility::LogCapture capture;
  // Within 0.1 mm of the start, whatever the via: no move, no warning.
  EXPECT_TRUE(driver.call(args(offset(0.3, 0.3, 0.0), offset(5e-5, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6));
  // A radius beyond the whole move: no move, no warning.
  EXPECT_TRUE(driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.25}, 0), 6));
  EXPECT_TRUE(env.warnings.messages.empty());
  EXPECT_TRUE(env.warnings.lowPriority.empty());
  EXPECT_EQ(env.unlocks, (std::vector<std::int32_t>{1, 1}));

  // Moving with nothing to blend from: a 1 mm blend entry and sub-code 1 on
  // the low-priority queue.
  const Vector6d qd(0.05, 0.0, 0.0, 0.0, 0.0, 0.0);
  env.placeArm(kQ0, qd);
  EXPECT_FALSE(driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6));
  EXPECT_EQ(move.getBlendEntryDistance(), 0.001);
  ASSERT_EQ(env.warnings.lowPriority.size(), 1u);
  EXPECT_EQ(env.warnings.lowPriority[0].getCode(), 171u);
  EXPECT_EQ(env.warnings.lowPriority[0].getSubCode(), 1u);
  EXPECT_TRUE(env.warnings.messages.empty());
  ASSERT_TRUE(driver.runToEnd());

  // The previous move ended now at a corner from which the end point is
  // closer than r: sub-code 0 on the main queue, the move is skipped.
  env.placeArm(kQ0, qd);
  env.continuationCurrent = true;
  env.continuationPose = offset(0.15, 0.0, 0.0);
  const std::size_t unlocks = env.unlocks.size();
  EXPECT_TRUE(driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.06}, 0), 6));
  ASSERT_EQ(env.warnings.messages.size(), 1u);
  EXPECT_EQ(env.warnings.messages[0].getCode(), 171u);
  EXPECT_EQ(env.warnings.messages[0].getSubCode(), 0u);
  EXPECT_EQ(env.unlocks.size(), unlocks + 1);
  // The stored end stays as the previous motion left it.
  EXPECT_EQ(env.continuationPose, offset(0.15, 0.0, 0.0));
  EXPECT_FALSE(capture.contains("Failed to push movec blend warning"));

  // The same with a full queue: logged, skipped all the same.
  env.warnings.full = true;
  EXPECT_TRUE(driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.06}, 0), 6));
  EXPECT_EQ(env.warnings.messages.size(), 1u);
  EXPECT_EQ(capture.count("Failed to push movec blend warning as the queue was full."), 1u);

  // A corner that the arm is already at while moving.
  env.warnings.full = false;
  env.continuationPose = start.toPose();
  EXPECT_THROW(driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6),
               rex::blendRadiusTooSmallException);
}

TEST_F(MovecTest, ABlendCornerFromTheMoveBeforeIsWhereTheArcStarts) {
  // Moving along +x; the previous move's end lies 2 mm ahead.
  env.placeArm(kQ0, Vector6d(0.05, 0.0, 0.0, 0.0, 0.0, 0.0));
  env.continuationCurrent = true;
  const Vector3d v = Vector3d(kinematics::forwardVelocity(math::Q(kQ0), Vector6d(0.05, 0, 0, 0, 0, 0), env.arm.tcp,
                                                          env.arm.links)[0],
                              kinematics::forwardVelocity(math::Q(kQ0), Vector6d(0.05, 0, 0, 0, 0, 0), env.arm.tcp,
                                                          env.arm.links)[1],
                              kinematics::forwardVelocity(math::Q(kQ0), Vector6d(0.05, 0, 0, 0, 0, 0), env.arm.tcp,
                                                          env.arm.links)[2]);
  Transform3d corner = start;
  corner.translation = start.translation + v * (0.002 / v.norm());
  env.continuationPose = corner.toPose();
  const Vector6d via = offset(0.1, 0.1, 0.0);
  const Vector6d end = offset(0.2, 0.0, 0.0);
  EXPECT_FALSE(driver.call(args(via, end, {0.5, 0.1, 0.0}, 0), 6));
  EXPECT_NEAR(move.getBlendEntryDistance(), 0.002, 1e-12);
  EXPECT_EQ(move.getBlendCorner().translation, corner.translation);
  EXPECT_TRUE(env.warnings.messages.empty());
  EXPECT_TRUE(env.warnings.lowPriority.empty());
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(driver.invariants(3.0, 1e-4), "");
  const Vector3d last = tcpPose(driver.records().back().setpoint.positions).translation;
  EXPECT_LT((last - Vector3d(end[0], end[1], end[2])).norm(), 1e-5);
}

TEST_F(MovecTest, ArgumentsPopLastFirstWithTheModeRefusedFirst) {
  // Mode 2 is refused before the (wrong) targets are looked at.
  EXPECT_THROW(driver.call(
                   [](runtime::ValueStack& s) {
                     s.pushInt(1);
                     s.pushInt(2);
                     s.pushFloat(1.0);
                     s.pushFloat(1.0);
                     s.pushFloat(0.0);
                     s.pushInt(2);
                   },
                   6),
               rex::invalidRotationModeException);
  try {
    driver.call(
        [this](runtime::ValueStack& s) {
          s.pushPose(offset(0.1, 0.1, 0));
          s.pushInt(2);
        },
        2);
    ADD_FAILURE() << "an Int end target was accepted";
  } catch (const rex::moveArgumentTypeException& e) {
    EXPECT_NE(std::string(e.what()).find("unknown value type on the stack(1)"), std::string::npos) << e.what();
  }
  try {
    driver.call(
        [this](runtime::ValueStack& s) {
          s.pushInt(2);
          s.pushPose(offset(0.2, 0, 0));
        },
        2);
    ADD_FAILURE() << "an Int via target was accepted";
  } catch (const rex::moveArgumentTypeException& e) {
    EXPECT_NE(std::string(e.what()).find("unknown value type on the stack(2)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(env.lockHolder, nullptr);

  // Only the two points: the tool defaults, r 0 and mode 0.
  driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0)), 2);
  EXPECT_EQ(move.getArguments().a, blendtest::toolConf().getDefaultToolAcceleration());
  EXPECT_EQ(move.getArguments().v, blendtest::toolConf().getDefaultToolSpeed());
  EXPECT_EQ(move.getArguments().r, 0.0);
  EXPECT_EQ(move.getArguments().mode, 0);
  ASSERT_TRUE(driver.runToEnd());

  // The via's orientation never matters: a pose with another orientation
  // and a joint list at the same position give the same via point.
  const Vector6d qVia = kQ0 + Vector6d(0.15, 0.05, 0.0, 0.0, 0.0, 0.0);
  Vector6d viaPose = tcpPose(qVia).toPose();
  viaPose[3] += 0.5;
  const Vector6d end = tcpPose(kQ0 + Vector6d(0.3, 0.0, 0.0, 0.0, 0.0, 0.0)).toPose();
  env.placeArm(kQ0);
  driver.call(args(viaPose, end, {0.5, 0.1, 0.0}, 0), 6);
  const Vector3d fromPose = move.getViaPosition();
  env.placeArm(kQ0);
  driver.call(
      [&](runtime::ValueStack& s) {
        s.pushNumberList(qVia);
        s.pushPose(end);
        s.pushFloat(0.5);
        s.pushFloat(0.1);
        s.pushFloat(0.0);
        s.pushInt(0);
      },
      6);
  EXPECT_LT((move.getViaPosition() - fromPose).norm(), 1e-12);
}

TEST_F(MovecTest, PrintsTheEndTargetAndOnlyAPositiveRadius) {
  driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6);
  std::ostringstream text;
  move.print(text);
  const Vector6d end = move.getTargetPose();
  std::ostringstream expected;
  expected << std::showpoint << "movec([" << end[0] << ", " << end[1] << ", " << end[2] << ", " << end[3] << ", "
           << end[4] << ", " << end[5] << "]";
  expected.flags(std::ios_base::fmtflags());
  expected << ", a=" << 0.5 << ", v=" << 0.1 << ")";
  EXPECT_EQ(text.str(), expected.str());
  ASSERT_TRUE(driver.runToEnd());

  // A joint target prints as joint positions; r > 0 prints.
  env.placeArm(kQ0);
  const Vector6d qEnd = kQ0 + Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);
  driver.call(
      [&](runtime::ValueStack& s) {
        s.pushPose(tcpPose(kQ0 + Vector6d(0.1, 0.05, 0.0, 0.0, 0.0, 0.0)).toPose());
        s.pushNumberList(qEnd);
        s.pushFloat(0.5);
        s.pushFloat(0.1);
        s.pushFloat(0.01);
        s.pushInt(0);
      },
      6);
  std::ostringstream joint;
  move.print(joint);
  std::ostringstream q;
  q << math::Q(qEnd);
  EXPECT_EQ(joint.str().rfind("movec(" + q.str() + ", a=0.5, v=0.1, r=0.01)", 0), 0u) << joint.str();
}

TEST_F(MovecTest, AnotherThreadsCallLeavesTheRunningMoveAsItIs) {
  driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6);
  for (int i = 0; i < 20; ++i) driver.cycle();
  const Vector6d target = move.getTargetPose();
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  args(offset(0.0, 0.1, 0.1), offset(0.0, 0.2, 0.0), {1.0, 0.2, 0.0}, 1)(stack);
  env.setCurrentThread(&other);
  move.popArguments(stack);
  bool otherFinished = false;
  EXPECT_THROW(move.init(otherFinished), rex::lockRobotException);
  EXPECT_EQ(move.getTargetPose(), target);
  EXPECT_EQ(move.getArguments().mode, 0);
  EXPECT_EQ(move.getArguments().a, 0.5);
  ASSERT_TRUE(driver.runToEnd());
  const Vector3d last = tcpPose(driver.records().back().setpoint.positions).translation;
  EXPECT_LT((last - Vector3d(target[0], target[1], target[2])).norm(), 1e-5);
}

TEST_F(MovecTest, ANonPositiveAccelerationOrSpeedNeverHangsNorGivesNaN) {
  // Not refused by movec: whatever the speed profile makes of them, the
  // move ends within bounded cycles without a NaN, or is refused as a
  // script error.
  for (const auto& av : std::vector<std::pair<double, double>>{{0.0, 0.1}, {0.5, 0.0}, {-1.0, 0.1}}) {
    env.placeArm(kQ0);
    driver.clearRecords();
    try {
      const bool finished = driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {av.first, av.second, 0.0}, 0), 6);
      if (!finished) {
        EXPECT_TRUE(driver.runToEnd(10000)) << av.first << " " << av.second;
      }
      // A zero a or v gives the profile no duration: the move ends in its
      // first cycle.
      if (av.first == 0.0 || av.second == 0.0) {
        EXPECT_EQ(move.getDuration(), 0.0);
        EXPECT_LE(driver.records().size(), 1u);
      }
      EXPECT_EQ(driver.invariants(10.0, 1e-3).find("not finite"), std::string::npos) << av.first << " " << av.second;
    } catch (const runtime::RuntimeException& e) {
      SUCCEED() << e.what();
    }
    env.lockHolder = nullptr;
  }
}

TEST_F(MovecTest, FactoryCreatesItWithTheToolDefaults) {
  builtin::BuiltinFactory factory(&env.arm.conf, nullptr, configuration::ParametersConfig(), &blendtest::toolConf(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::unique_ptr<runtime::builtin_fun> created(factory.create(builtin::movec::ID));
  auto* made = dynamic_cast<builtin::movec*>(created.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->requiredArgumentCount, 2);
  EXPECT_EQ(made->optionalArgumentCount, 4);
  EXPECT_TRUE(made->runsWithoutLock());
  EXPECT_EQ(made->getMotionDescriptor().id, 7);
  EXPECT_EQ(made->getMotionDescriptor().type, 6);
}

}  // namespace

namespace {

// A circular move started while the frame tracker follows a moving belt
// plans relative to the belt, is carried along with it, leaves the frame it
// ended in for the next move and hands the tracking back once.
TEST_F(MovecTest, AMoveStartedWhileAFrameIsTrackedMovesWithTheFrame) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  belt.track();
  belt.advance();
  const Vector3d atStart = belt.displacement();
  const Vector6d end = offset(0.2, 0.0, 0.0);
  ASSERT_FALSE(driver.call(args(offset(0.1, 0.1, 0.0), end, {0.5, 0.1, 0.0}, 0), 6));
  EXPECT_EQ(env.trackedFrame, "belt");
  EXPECT_FALSE(belt.tracker.isTracking());
  EXPECT_TRUE(env.continuationFrame.valid);
  EXPECT_EQ(env.target.getSetpoint().targetCode, 7);
  int cycles = 0;
  while (!driver.finished() && cycles < 20000) {
    belt.advance();
    const movetest::CycleRecord r = driver.cycle();
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.speeds[j])) << cycles;
    ++cycles;
  }
  ASSERT_TRUE(driver.finished());
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking());
  const Vector3d tool = tcpPose(env.target.getSetpoint().positions).translation;
  const Vector3d expected = Vector3d(end[0], end[1], end[2]) + (belt.displacement() - atStart);
  // Within a cycle of the belt's travel (1e-4 m).
  EXPECT_LT((tool - expected).norm(), 1e-4);
  EXPECT_GT((belt.displacement() - atStart).norm(), 0.01);
  EXPECT_TRUE(env.continuationFrame.valid);
  EXPECT_EQ(env.unlocks.back(), 1);
}

// Under frame tracking a blend left pending by the move before is entered
// from its waypoint pose, which the tracked move before kept relative to the
// belt: the arc starts at that corner and the pending mark is cleared. A
// pending blend whose waypoint is only joint angles cannot be carried with
// the frame: the move is refused, the blend stays pending and the tracking
// goes back to the tracker.
TEST_F(MovecTest, APendingBlendUnderTrackingIsEnteredAtItsWaypointPoseOrRefused) {
  movetest::TrackedBelt belt;
  env.belt = &belt;
  zztest::TcpDevice device;
  ON_CALL(device, getTargetJointPositions(::testing::_)).WillByDefault(::testing::Return(math::Q(kQ0)));
  ON_CALL(device, getAxisGroup()).WillByDefault(::testing::ReturnRef(belt.frames.device.axes));
  env.device = &device;
  const Vector6d q1 = kQ0 + Vector6d(0.3, -0.15, 0.2, 0.0, 0.0, 0.0);
  builtin::movej before(&env.arm.conf, &blendtest::toolConf());
  before.setMoveCompliance(&compliance);
  CycleDriver beforeDriver(before, env, env.target, thread, &compliance.scale);
  const auto blendedMoveTo = [&](const Vector6d& q) {
    ASSERT_FALSE(beforeDriver.call(movetest::jointGoal(q, {1.2, 0.8, 0.0, 0.02}), 5));
    ASSERT_TRUE(before.isBlendExitPlanned());
    bool finished = false;
    for (int i = 0; i < 20000 && !finished; ++i) {
      belt.advance();
      finished = beforeDriver.cycle().finished;
    }
    ASSERT_TRUE(finished);
  };
  trajectory::BlendTrajectoryH5& blend = env.target.getBlendBuilder();

  belt.track();
  belt.advance();
  blendedMoveTo(q1);
  ASSERT_TRUE(blend.isBlendPending());
  ASSERT_TRUE(blend.waypointIsPose());
  ASSERT_TRUE(belt.tracker.isTracking());
  const Transform3d corner = blend.waypointTransform();

  belt.advance();
  const Vector3d atCall = belt.displacement();
  const Vector6d end = start.toPose();
  const Vector3d mid = 0.5 * (corner.translation + start.translation) + Vector3d(0.0, 0.0, 0.05);
  const Vector6d via(mid[0], mid[1], mid[2], end[3], end[4], end[5]);
  env.postedFrames.clear();
  ASSERT_FALSE(driver.call(args(via, end, {0.5, 0.1, 0.0}, 0), 6));
  EXPECT_FALSE(blend.isBlendPending());
  EXPECT_LT((move.getBlendCorner().translation - corner.translation).norm(), 1e-12);
  EXPECT_GT(move.getBlendEntryDistance(), 1e-3);
  EXPECT_TRUE(env.warnings.messages.empty());
  EXPECT_TRUE(env.warnings.lowPriority.empty());
  EXPECT_EQ(env.trackedFrame, "belt");
  int cycles = 0;
  while (!driver.finished() && cycles < 20000) {
    belt.advance();
    const movetest::CycleRecord r = driver.cycle();
    for (unsigned j = 0; j < 6; ++j) ASSERT_TRUE(std::isfinite(r.setpoint.positions.toVector()[j])) << cycles;
    ++cycles;
  }
  ASSERT_TRUE(driver.finished());
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  const Vector3d tool = tcpPose(env.target.getSetpoint().positions).translation;
  EXPECT_LT((tool - (start.translation + (belt.displacement() - atCall))).norm(), 1e-4);

  // A blend with a joint waypoint, left by a move without tracking.
  belt.tracker.reset();
  ASSERT_FALSE(belt.tracker.isTracking());
  env.placeArm(env.target.getSetpoint().positions.toVector());
  blendedMoveTo(q1);
  ASSERT_TRUE(blend.isBlendPending());
  ASSERT_FALSE(blend.waypointIsPose());
  belt.track();
  belt.advance();
  env.postedFrames.clear();
  thread.setTrackingValue(57);
  EXPECT_THROW(driver.call(args(via, end, {0.5, 0.1, 0.0}, 0), 6), rex::frameTrackingUnsupportedBlendEntryException);
  EXPECT_TRUE(blend.isBlendPending());
  EXPECT_EQ(env.postedFrames, (std::vector<std::string>{"belt", ""}));
  EXPECT_TRUE(belt.tracker.isTracking());
  EXPECT_EQ(belt.tracker.getFrameName(), "belt");
  EXPECT_EQ(thread.getTrackingValue(), 57);
}

TEST_F(MovecTest, AHaltedScaleHoldsTheSetpointWithoutNaN) {
  driver.call(args(offset(0.1, 0.1, 0.0), offset(0.2, 0.0, 0.0), {0.5, 0.1, 0.0}, 0), 6);
  for (int i = 0; i < 100; ++i) driver.cycle();
  compliance.scale = 0.0;
  const double elapsed = move.getElapsedTime();
  const runtime::Setpoint before = env.target.getSetpoint();
  for (int i = 0; i < 5; ++i) {
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_EQ(r.used, CycleDriver::kPeriod);
    EXPECT_EQ(r.setpoint.positions, before.positions);
    for (unsigned j = 0; j < 6; ++j) EXPECT_TRUE(std::isfinite(r.setpoint.accelerations[j]));
  }
  EXPECT_EQ(move.getElapsedTime(), elapsed);
  compliance.scale = 1.0;
  ASSERT_TRUE(driver.runToEnd());
}

TEST_F(MovecTest, SetArgumentsFillsTheCallForCallersInsideTheProgram) {
  const Vector6d end = offset(0.2, 0.0, 0.0);
  move.setEnvironment(&env);
  env.setCurrentThread(&thread);
  move.setArguments(offset(0.1, 0.1, 0.0), end, 0.5, 0.1, 0.0, "base", "base", 1);
  bool finished = true;
  move.init(finished);
  EXPECT_FALSE(finished);
  EXPECT_EQ(move.getArguments().a, 0.5);
  EXPECT_EQ(move.getArguments().v, 0.1);
  EXPECT_EQ(move.getArguments().mode, 1);
  EXPECT_GT(move.getDuration(), 0.0);
  EXPECT_THROW(move.setArguments(end, end, 0.5, 0.1, 0.0, "base", "base", 2), rex::invalidRotationModeException);
}

}  // namespace
