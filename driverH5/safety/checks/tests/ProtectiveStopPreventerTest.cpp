#include <gtest/gtest.h>

#include <cmath>

#include "driverH5/safety/checks/ProtectiveStopPreventerH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "utility/Log.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using safety::MotionRecord;
using safety::ProtectiveStopPreventerH5;
using safety::StoppingTime;

const Vector6d kStart(0.3, -1.1, 1.3, -0.7, 1.2, 0.4);

class Preventer : public ::testing::Test {
 protected:
  Preventer() : links(arm.links()), preventer(500, settings()) {}

  static safety::ComplianceSettings settings() {
    safety::ComplianceSettings s;
    s.lookAheadExtensionMs = 10.0;
    s.cruiseLimit = 5;
    return s;
  }
  StoppingTime first(const Vector6d& qd, const MotionRecord& m, double f = 1.0, bool skip = false) {
    return preventer.getStoppingTime(Q(kStart), qd, skip, f, m, links, tcp, false);
  }
  StoppingTime second(const MotionRecord& m, double f = 1.0) {
    return preventer.getStoppingTime(Q(kStart), Vector6d(), false, f, m, links, tcp, true);
  }
  static MotionRecord jointTarget(const Vector6d& offset, int32_t type = 1, int32_t code = -1) {
    return MotionRecord::joint(Q(kStart + offset), type, code);
  }

  kintest::TestArm arm;
  kinematics::CalibLinks links;
  math::Transform3d tcp{Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0)};
  ProtectiveStopPreventerH5 preventer;
};

void expectDefault(const StoppingTime& t, const char* what) {
  EXPECT_EQ(t.getTime(), 1.0) << what;
  EXPECT_EQ(t.getReason(), 1) << what;
}

TEST_F(Preventer, FirstCallPredictsTheUniformStop) {
  struct Case {
    const char* what;
    Vector6d qd;
    Vector6d offset;
    double f;
    double time;  // < 0: the default stopping time
  } cases[] = {
      {"one joint at 1 rad/s, 0.25 short", Vector6d(1, 0, 0, 0, 0, 0), Vector6d(0.25, 0, 0, 0, 0, 0), 1.0, 0.5},
      {"the same at half the speed factor", Vector6d(1, 0, 0, 0, 0, 0), Vector6d(0.25, 0, 0, 0, 0, 0), 0.5, 1.0},
      {"the slowest-arriving joint counts", Vector6d(1, 0.2, 0, 0, 0, 0), Vector6d(0.25, 0.1, 0, 0, 0, 0), 1.0,
       1.0},
      {"all joints below 0.001 rad/s", Vector6d(0.0009, -0.0009, 0, 0, 0, 0), Vector6d(0.1, -0.1, 0, 0, 0, 0), 1.0,
       -1},
      {"a joint moving away at 0.001 rad/s", Vector6d(1, -0.001, 0, 0, 0, 0), Vector6d(0.25, 0.1, 0, 0, 0, 0), 1.0,
       -1},
      {"a joint moving away slower is ignored", Vector6d(1, -0.0005, 0, 0, 0, 0), Vector6d(0.25, 0.1, 0, 0, 0, 0),
       1.0, 0.5},
      {"a speed factor of zero", Vector6d(1, 0, 0, 0, 0, 0), Vector6d(0.25, 0, 0, 0, 0, 0), 1e-7, -1},
  };
  for (const Case& c : cases) {
    const StoppingTime t = first(c.qd, jointTarget(c.offset), c.f);
    if (c.time < 0) {
      expectDefault(t, c.what);
    } else {
      EXPECT_NEAR(t.getTime(), c.time, 1e-12) << c.what;
      EXPECT_EQ(t.getReason(), 52) << c.what;
    }
  }
  const Vector6d qd(1, 0, 0, 0, 0, 0);
  const Vector6d offset(0.25, 0, 0, 0, 0, 0);
  expectDefault(first(qd, jointTarget(offset), 1.0, true), "skip flag");
  expectDefault(first(qd, jointTarget(offset, 5)), "motion type not predicted");
  expectDefault(first(qd, MotionRecord::pose(Vector6d(0.4, 0.1, 0.3, 0, 0, 0), 1)), "joint motion, pose target");
  EXPECT_NEAR(first(qd, jointTarget(offset, 7)).getTime(), 0.5, 1e-12);
}

TEST_F(Preventer, SecondCallRecordsThenPredictsFromTheLookAhead) {
  const Vector6d qd(0.4, 0, 0, 0, 0, 0);
  const MotionRecord target = jointTarget(Vector6d(0.2, 0, 0, 0, 0, 0));
  preventer.update(Q(kStart), qd, 1.0);
  EXPECT_DOUBLE_EQ(preventer.getLookAhead(), 0.004);

  expectDefault(second(target), "first second call after a change only records");
  EXPECT_TRUE(preventer.isTargetStable());
  const StoppingTime t = second(target);
  const double predicted = kStart[0] + 0.4 * 0.004;
  EXPECT_NEAR(t.getTime(), 2.0 * (kStart[0] + 0.2 - predicted) / 0.4, 1e-12);
  EXPECT_EQ(t.getReason(), 53);
  EXPECT_NEAR(preventer.getPredictedPosition(1).getTotalAngle(0), predicted, 1e-15);
  EXPECT_EQ(preventer.getPredictedPosition(3), Q());
  EXPECT_EQ(preventer.getPredictedPosition(2), Q());

  // A changed target starts over; an unpredicted motion code stops cruising.
  expectDefault(second(jointTarget(Vector6d(0.15, 0, 0, 0, 0, 0))), "changed target");
  EXPECT_FALSE(second(jointTarget(Vector6d(0.15, 0, 0, 0, 0, 0))).isNoStop());
  EXPECT_FALSE(second(jointTarget(Vector6d(0.15, 0, 0, 0, 0, 0), 1, 79)).isNoStop());
  preventer.cruise(1.0);
  expectDefault(second(jointTarget(Vector6d(0.15, 0, 0, 0, 0, 0), 1, 42)), "motion code 42");
  EXPECT_FALSE(preventer.isTargetStable());
  EXPECT_EQ(preventer.getCruiseCount(), 0);

  // A joint that is already decelerating is ignored.
  preventer.update(Q(kStart), Vector6d(0.3, 0, 0, 0, 0, 0), 1.0);
  EXPECT_LT(preventer.getAccelerations()[0], 0.0);
  second(target);
  expectDefault(second(target), "decelerating joint");
  preventer.update(Q(kStart), Vector6d(0.35, 0, 0, 0, 0, 0), 1.0);
  EXPECT_EQ(second(target).getReason(), 53);
}

TEST_F(Preventer, LookAheadGrowsWithTheFastestStoredSpeed) {
  struct Case {
    double speed;
    double lookAhead;
  } cases[] = {{0.0, 0.004}, {0.5, 0.004}, {-0.75, 0.009}, {1.0, 0.014}, {-3.0, 0.014}};
  for (const Case& c : cases) {
    preventer.update(Q(kStart), Vector6d(0.1, 0, 0, c.speed, 0, 0), 1.0);
    EXPECT_NEAR(preventer.getLookAhead(), c.lookAhead, 1e-15) << c.speed;
  }
}

TEST_F(Preventer, CartesianTargetsAlongAndAgainstTheMotion) {
  const Vector6d qd(0.2, -0.3, 0.4, 0.1, 0.0, 0.2);
  const Q q(kStart);
  const Vector3d p = kinematics::forwardKinematics(q, tcp, links).translation;
  const Vector3d u = kinematics::forwardVelocity(q, qd, tcp, links).getTranslation();
  const auto pose = [](const Vector3d& x) { return Vector6d(x[0], x[1], x[2], 0.0, 0.0, 0.0); };

  const StoppingTime ahead = first(qd, MotionRecord::pose(pose(p + u * 0.3), 3));
  EXPECT_NEAR(ahead.getTime(), 0.6, 1e-9);
  EXPECT_EQ(ahead.getReason(), 52);
  expectDefault(first(qd, MotionRecord::pose(pose(p - u * 0.3), 3)), "moving away");
  expectDefault(first(qd, MotionRecord::pose(pose(p), 8)), "at the target");

  // A joint target of a Cartesian move is taken at the flange.
  const Vector3d flange = kinematics::forwardKinematicsFlange(q, links).translation;
  const Vector3d uf = kinematics::forwardVelocity(q, qd, math::Transform3d(), links).getTranslation();
  const MotionRecord joints = MotionRecord::joint(Q(kStart + Vector6d(0.01, 0, 0, 0, 0, 0)), 4);
  const StoppingTime viaFlange = first(qd, joints);
  const Vector3d target = kinematics::forwardKinematicsFlange(Q(kStart + Vector6d(0.01, 0, 0, 0, 0, 0)), links).translation;
  const Vector3d w = target - flange;
  const double v = std::fabs(uf.dot(w)) / w.norm();
  EXPECT_NEAR(viaFlange.getTime(), 2.0 * w.norm() / v, 1e-9);
  EXPECT_TRUE(preventer.isJacobianValid());
  second(jointTarget(Vector6d()));  // a joint-space second call starts the Jacobian history afresh
  EXPECT_FALSE(preventer.isJacobianValid());
}

TEST_F(Preventer, CruiseScaleAndCruising) {
  const MotionRecord target = jointTarget(Vector6d(0.5, -0.5, 0, 0, 0, 0));
  preventer.update(Q(kStart), Vector6d(0.4, -0.2, 0, 0, 0, 0), 1.0);
  const Vector6d faster(0.8, 0.1, 0, 0, 0.0005, 0);
  EXPECT_EQ(preventer.getCruiseScale(faster, target), 1.0);  // target not stable yet
  second(target);
  ASSERT_TRUE(preventer.isTargetStable());
  // Joint 0 may go at half its requested speed; joint 1 turns the other way
  // and does not lower the scale.
  EXPECT_DOUBLE_EQ(preventer.getCruiseScale(faster, target), 0.5);
  EXPECT_EQ(preventer.getCruiseScale(Vector6d(0.2, -0.1, 0, 0, 0, 0), target), 1.0);
  EXPECT_EQ(preventer.getCruiseScale(faster, jointTarget(Vector6d(0.5, 0, 0, 0, 0, 0), 4)), 1.0);

  utility::LogCapture capture;
  for (int i = 1; i <= 4; ++i) preventer.cruise(1.0);
  EXPECT_TRUE(preventer.isCruising(1.0));
  EXPECT_EQ(capture.count("Cruising for longer than expected"), 0u);
  preventer.cruise(1.0);  // count 5 reaches the limit 5 / 1
  EXPECT_FALSE(preventer.isCruising(1.0));
  EXPECT_TRUE(preventer.isCruising(0.5));  // 10 at half the requested scale
  preventer.cruise(1.0);
  EXPECT_EQ(capture.count("Cruising for longer than expected"), 2u);
  preventer.stopCruising();
  EXPECT_EQ(preventer.getCruiseCount(), 0);
  EXPECT_FALSE(preventer.isCruising(0.5));
}

// While the arm is held the cycle's time scale is 0: the unscaled speeds are
// unknown and the stored ones are kept rather than divided by zero, so the
// predictions stay numbers.
TEST_F(Preventer, ZeroTimeScaleKeepsTheStoredSpeeds) {
  preventer.update(Q(kStart), Vector6d(0.4, 0, 0, 0, 0, 0), 0.5);
  EXPECT_EQ(preventer.getSpeeds()[0], 0.8);
  const Vector6d accelerations = preventer.getAccelerations();
  for (double scale : {0.0, -0.0, 5e-7}) {
    preventer.update(Q(kStart), Vector6d(0.3, 0.1, 0, 0, 0, 0), scale);
    EXPECT_EQ(preventer.getSpeeds(), Vector6d(0.8, 0, 0, 0, 0, 0)) << scale;
    EXPECT_EQ(preventer.getAccelerations(), accelerations) << scale;
  }
  const MotionRecord target = jointTarget(Vector6d(0.5, 0, 0, 0, 0, 0));
  second(target);
  const StoppingTime t = second(target);
  EXPECT_TRUE(std::isfinite(t.getTime()));
  EXPECT_EQ(t.getReason(), 53);
}

class NullSink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase&, bool) override {}
};

// The fixture's checker with the parameters of a moving arm (torque margins
// and a speed-reduction curve), so that the full check's scale follows the
// preventer's speeds instead of being held at 0.
class PreventerInTheChecker : public checkstest::ComplianceFixture {
 protected:
  PreventerInTheChecker() { rebuild(movingParameters()); }
};

// The same guard as the checker's per-cycle update meets it: a joint motion
// runs, a stop flag brings the cycle to a full stop (time value 0, scale 0),
// and the following updates pass that time value with the arm at rest. The
// preventer keeps the speeds of the motion, and when the motion resumes the
// full check gives a number, not a scale derived from 0 / 0.
TEST_F(PreventerInTheChecker, UpdateAfterAFullStopKeepsTheSpeedsOfTheMotion) {
  NullSink sink;
  safety::ComplianceCycleInput input;
  input.target.positions = q;
  input.target.scalableSpeeds = Vector6d(0.4, -0.2, 0.1, 0, 0, 0);
  input.target.motionState = 2;
  input.motion = MotionRecord::joint(Q(q.toVector() + Vector6d(0.5, -0.25, 0.125, 0, 0, 0)), 1);
  readings.commandedSpeeds = input.target.scalableSpeeds * 0.5;
  readings.actualSpeeds = readings.commandedSpeeds;

  // Moving at half the requested scale: the preventer keeps the unscaled
  // speeds.
  compliance->setTimeScale(safety::ComplianceResult(0.5, 8), safety::ComplianceResult(0.5, 8));
  compliance->updateState(q, input.target.scalableSpeeds, 0.5);
  const safety::ProtectiveStopPreventerH5& preventer = compliance->getTrajectoryLimiter().getPreventer();
  const Vector6d moving = preventer.getSpeeds();
  EXPECT_EQ(moving, Vector6d(0.8, -0.4, 0.2, 0, 0, 0));
  compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
  compliance->updateState(q, input.target.scalableSpeeds, 0.5);
  const Vector6d accelerations = preventer.getAccelerations();

  // The full stop: the cycle's time value is 0, and the next updates get it
  // while the arm still moves (x / 0) and once it is at rest (0 / 0).
  input.state.stopFlags[2] = true;
  const double stopped = compliance->checkCycle(input, readings, false, 0, 1.0, nullptr, sink, false);
  ASSERT_EQ(stopped, 0.0);
  for (const Vector6d& speeds : {readings.actualSpeeds, Vector6d()}) {
    for (const double x : {stopped, -0.0, 5e-7}) {
      compliance->updateState(q, speeds, x);
      EXPECT_EQ(preventer.getSpeeds(), moving) << x;
      EXPECT_EQ(preventer.getAccelerations(), accelerations) << x;
    }
    compliance->checkCycle(input, readings, false, 0, 1.0, nullptr, sink, false);
  }

  // The motion resumes: a full check of the same target.
  input.state.stopFlags[2] = false;
  compliance->setTimeScale(safety::ComplianceResult(0.5, 8), safety::ComplianceResult(0.5, 8));
  compliance->updateState(q, input.target.scalableSpeeds, 0.5);
  compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
  const double scale = compliance->getComplianceResult().getScale();
  EXPECT_FALSE(std::isnan(scale));
  EXPECT_GT(scale, 0.0);
  EXPECT_LE(scale, 1.0);
}

}  // namespace
