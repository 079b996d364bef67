// The compliance checker's services to the force-control layer and the
// script builtins: the setpoint check with its motion data and the result
// recorded, the guard torques, the Cartesian step limit, the freedrive
// slowdown, joint torque limits, deviation tolerances and the load ratio;
// the static limit tests of a position; the path-offset error of a cycle
// with no admissible scale.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::ComplianceResult;

class RecordingSink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase& error, bool flag) override {
    ++reports;
    code = error.getCode();
    subCode = error.getSubCode();
    lastFlag = flag;
  }
  int reports = 0;
  uint32_t code = 0;
  uint32_t subCode = 0;
  bool lastFlag = false;
};

class ComplianceServices : public checkstest::ComplianceFixture {
 protected:
  // The rig's checker with torque margins of the whole torque limits and a
  // speed-reduction curve: without margins every torque-overload candidate
  // of a moving arm is scale 0, which would hide the speed rows these tests
  // look at.
  ComplianceServices() {
    safety::ComplianceParameters parameters;
    parameters.firstLoadSet.margins.fill(1.0);
    parameters.secondLoadSet.margins.fill(1.0);
    parameters.dynamics = arm.floor;
    parameters.powerModel = safety::PowerModelParameters{0.5, 1e6, 0.0, 1};
    parameters.settings.curveType = 12;
    compliance = std::make_unique<safety::ComplianceH5>(geometry, joints, arm.link, parameters, *arm.model, setup);
    compliance->updateState(q, Vector6d(), 1.0);
  }

  runtime::Setpoint setpointAt(const Q& positions, const Vector6d& speeds, int32_t code = 0) const {
    runtime::Setpoint s;
    s.positions = positions;
    s.speeds = speeds;
    s.targetCode = code;
    s.modified = true;
    return s;
  }

  // A limit plane n.x + d >= 0 of the active set, restricting the tool
  // spheres and, when elbow is set, the elbow.
  void limitPlane(const math::Vector3d& n, double d, bool elbow) {
    safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
    raw.plane[0].coefficients = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                                 static_cast<float>(d)};
    raw.plane[0].restrictElbow = elbow ? 1.0f : 0.0f;
    raw.plane[0].restrictToolFlange = 1.0f;
    setup.getActiveLimits().setFromRaw(raw);
  }
};

// The setpoint is checked with the motion data it goes with: the force
// control's own joint speeds scale it down where the setpoint's speeds
// would not, and the answer is the limiter's check of that target.
TEST_F(ComplianceServices, CheckSetpointScalesTheMotionItCarries) {
  struct Case {
    const char* what;
    Vector6d motionSpeeds;
    bool limited;
  };
  const Case cases[] = {
      {"still", Vector6d(), false},
      {"slow", Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0), false},
      // Twice joint 3's speed limit of 3 rad/s.
      {"too fast", Vector6d(0.0, 0.0, 6.0, 0.0, 0.0, 0.0), true},
  };
  const runtime::Setpoint setpoint = setpointAt(q, Vector6d());
  for (const Case& c : cases) {
    safety::SetpointMotion motion;
    motion.speeds = c.motionSpeeds;
    const ComplianceResult r = compliance->checkSetpoint(setpoint, motion, readings);
    safety::TrajectoryTarget target;
    target.positions = q;
    target.scalableSpeeds = c.motionSpeeds;
    const ComplianceResult same = compliance->checkTrajectory(target, 1.0, readings);
    EXPECT_EQ(r.getScale(), same.getScale()) << c.what;
    EXPECT_EQ(r.getReason(), same.getReason()) << c.what;
    if (c.limited) {
      EXPECT_LT(r.getScale(), 0.51) << c.what;
      EXPECT_GT(r.getScale(), 0.0) << c.what;
    } else {
      EXPECT_EQ(r.getScale(), 1.0) << c.what;
    }
  }
  // The setpoint with its own speeds: the fast setpoint is scaled as the
  // fast motion data was.
  safety::SetpointMotion fast;
  fast.speeds = Vector6d(0.0, 0.0, 6.0, 0.0, 0.0, 0.0);
  const runtime::Setpoint fastSetpoint = setpointAt(q, fast.speeds, 75);
  EXPECT_EQ(compliance->checkSetpoint(fastSetpoint, readings).getScale(),
            compliance->checkSetpoint(setpointAt(q, Vector6d(), 75), fast, readings).getScale());

  // The result recorded is the limiter's limiting flag.
  const ComplianceResult limiting = compliance->checkSetpoint(setpoint, fast, readings);
  compliance->recordResult(limiting);
  EXPECT_TRUE(compliance->wasLimiting());
  compliance->recordResult(ComplianceResult(1.0, 61));
  EXPECT_FALSE(compliance->wasLimiting());
  // Recording does not change the cycle's time scale.
  EXPECT_EQ(compliance->getCurrentResult().getScale(), 1.0);
}

TEST_F(ComplianceServices, ForceControlQueriesAnswerAsTheChecksTheyName) {
  // Guard torques, in place, for both parameter sets and the kinds.
  for (const int kind : {0, 1, 3}) {
    for (const bool first : {true, false}) {
      Vector6d adjusted(1, 2, 3, 4, 5, 6);
      Vector6d guarded = adjusted;
      compliance->adjustJointTorques(readings, kind, adjusted, first);
      compliance->addGuardTorques(readings, kind, guarded, first);
      EXPECT_EQ(adjusted, guarded) << kind << first;
    }
  }

  // Joint torque limits: those of the commanded speeds, whatever the arm
  // measures.
  const Vector6d commanded(0.4, 0.3, 0.0, 0.0, 0.0, 0.0);
  const Vector6d limits = compliance->getJointTorqueLimits(q, commanded, Vector6d(2, 2, 2, 2, 2, 2));
  EXPECT_EQ(limits, compliance->checkForceLimits(q, commanded));
  EXPECT_EQ(compliance->getJointTorqueLimits(q, commanded, Vector6d()), limits);

  // Force control's deviation tolerances are the wide ones.
  checkstest::expectNear(compliance->getDeviationTolerances(), Vector6d(0.15, 0.15, 0.15, 0.15, 0.15, 0.15), 1e-15,
                         "deviation tolerances");

  // The load ratio: 1 at the limit, twice joint 1's maximum acceleration
  // from rest gives at least 2.
  const Vector6d qdd(20.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  const double ratio = compliance->getLoadRatio(q, Vector6d(), qdd, readings);
  EXPECT_EQ(ratio, compliance->computeTorqueOverload(q, Vector6d(), qdd, readings, false, false, true));
  EXPECT_GE(ratio, 2.0 - 1e-12);
  EXPECT_LT(compliance->getLoadRatio(q, Vector6d(), Vector6d(), readings), 1.0);

  // The stops' zero-speed dynamics and the planners' records.
  const configuration::PayloadData payload;
  EXPECT_EQ(compliance->jointTorques(q, qdd, payload, Vector6d()),
            compliance->computeJointTorques(q, Vector6d(), qdd, payload, Vector6d()));
  EXPECT_EQ(&compliance->getFrameRecord(), &compliance->getToolWrenchLimit());
  EXPECT_EQ(compliance->getSafetyLimits().ellipsoidEnabled, compliance->getComplianceLimits().ellipsoidEnabled);
}

// Constrained freedrive slows down within 0.1 rad (one cycle ahead) of a
// joint limit of the active set (+-6 rad).
TEST_F(ComplianceServices, ConstrainedFreedriveSlowsNearAJointLimit) {
  struct Case {
    double joint3;
    double speed;
    bool slowed;
  };
  const Case cases[] = {
      {1.3, 0.0, false}, {5.85, 0.0, false}, {5.95, 0.0, true},
      {5.85, 30.0, true},  // 0.06 rad further next cycle
      {-5.95, 0.0, true},  {-5.95, 30.0, false},
  };
  for (const Case& c : cases) {
    Q at = q;
    at.setTotalAngle(2, c.joint3);
    const Vector6d qd(0.0, 0.0, c.speed, 0.0, 0.0, 0.0);
    EXPECT_EQ(compliance->isConstrainedFreedriveSlowed(at, qd), c.slowed) << c.joint3 << " " << c.speed;
    EXPECT_EQ(compliance->isConstrainedFreedriveSlowed(at, qd),
              compliance->getClampingChecker().isNearJointLimit(at, qd));
  }
}

// A Cartesian step towards a plane the tool sphere touches: locked in the
// other axes it stays where it is, free along the plane it slides; away
// from every plane the requested pose passes.
TEST_F(ComplianceServices, CartesianStepIsLimitedAtASafetyPlane) {
  const math::Transform3d tcp;
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(q, compliance->getLinks());
  const math::Vector3d c = sphereCentre(q);
  const Vector6d current = flange.toPose();
  // Floor just below the sphere (radius 0.05): touching within 2 cm.
  limitPlane(math::Vector3d(0, 0, 1), -(c[2] - 0.05 - 0.005), false);
  compliance->updateState(q, Vector6d(), 1.0);
  const Vector6d step(0.01, 0.0, -0.01, 0.0, 0.0, 0.0);
  math::Transform3d requested = flange;
  requested.translation = flange.translation + math::Vector3d(0.01, 0.0, -0.01);

  const math::Transform3d locked = compliance->limitCartesianStep(tcp, current, requested, step, {1.0, 0.0, 0.0});
  EXPECT_NEAR((locked.translation - flange.translation).norm(), 0.0, 1e-9);
  const math::Transform3d slid = compliance->limitCartesianStep(tcp, current, requested, step, {1.0, 1.0, 0.0});
  EXPECT_GT(slid.translation[0] - flange.translation[0], 1e-4);
  EXPECT_GE(slid.translation[2], flange.translation[2] - 1e-9);

  // Without a requested pose the step itself gives it, from the target pose.
  const math::Transform3d own = compliance->limitCartesianStep(tcp, current, step, {1.0, 0.0, 0.0});
  EXPECT_NEAR((own.translation - locked.translation).norm(), 0.0, 1e-12);

  limitPlane(math::Vector3d(0, 0, 1), 10.0, false);
  const math::Transform3d free = compliance->limitCartesianStep(tcp, current, requested, step, {1.0, 0.0, 0.0});
  EXPECT_NEAR((free.translation - requested.translation).norm(), 0.0, 1e-12);
  // The step's rotation vector turns the pose in base axes; a turn of at
  // most 1e-10 leaves the rotation as it is.
  const Vector6d turn(0.01, 0.0, -0.01, 0.0, 0.0, 0.2);
  const math::Transform3d turned = compliance->limitCartesianStep(tcp, current, turn, {1.0, 1.0, 1.0});
  const math::Transform3d expected(math::Rotation3d(math::rotationVectorToMatrix(math::Vector3d(0, 0, 0.2))) *
                                       flange.rotation,
                                   requested.translation);
  EXPECT_NEAR((turned.translation - expected.translation).norm(), 0.0, 1e-12);
  EXPECT_NEAR((turned.rotation * math::Vector3d(1, 0, 0) - expected.rotation * math::Vector3d(1, 0, 0)).norm(), 0.0,
              1e-12);
  const math::Transform3d still = safety::ComplianceH5::advancedPose(current, Vector6d(0, 0, 0, 1e-11, 0, 0));
  EXPECT_EQ(still.rotation * math::Vector3d(1, 0, 0), math::Transform3d(current).rotation * math::Vector3d(1, 0, 0));
}

TEST_F(ComplianceServices, JointAndPoseTestsOfAPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct JointCase {
    int joint;
    double angle;
    bool violates;
  };
  for (const JointCase c : {JointCase{2, 1.3, false}, JointCase{2, 6.0, false}, JointCase{2, 6.01, true},
                            JointCase{0, -6.2, true}, JointCase{4, nan, true}}) {
    Q at = q;
    at.setTotalAngle(c.joint, c.angle);
    EXPECT_EQ(compliance->violatesJointLimits(at), c.violates) << c.joint << " " << c.angle;
  }

  // Orientation cone of 0.3 rad about base z; the tool direction is the
  // flange's z axis. The TCP offset is taken out of the pose first.
  safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
  raw.maximumTcpOrientationDeviation = 0.3f;
  setup.getActiveLimits().setFromRaw(raw);
  struct PoseCase {
    const char* what;
    Vector6d pose;
    Vector6d tcpOffset;
    bool violates;
  };
  const PoseCase poses[] = {
      {"upright", Vector6d(0.4, 0.1, 0.3, 0, 0, 0), Vector6d(), false},
      {"tilted", Vector6d(0.4, 0.1, 0.3, 0.5, 0, 0), Vector6d(), true},
      {"tilted by its tilted TCP only", Vector6d(0.4, 0.1, 0.3, 0.5, 0, 0), Vector6d(0, 0, 0.1, 0.5, 0, 0), false},
      {"upright TCP pose of a tilted TCP", Vector6d(0.4, 0.1, 0.3, 0, 0, 0), Vector6d(0, 0, 0.1, 0.5, 0, 0), true},
      {"within the cone", Vector6d(0.4, 0.1, 0.3, 0, 0.2, 0), Vector6d(), false},
  };
  for (const PoseCase& c : poses) {
    EXPECT_EQ(compliance->violatesPoseLimits(math::Transform3d(c.pose), c.tcpOffset), c.violates) << c.what;
  }
}

// The builtin's own kinematic state (speeds zero) against the active
// planes: a tool sphere or the elbow beyond one violates; touching or a
// plane that does not restrict the elbow does not.
TEST_F(ComplianceServices, KinematicStateTestAgainstThePlanes) {
  safety::SafetyKinematicState state(&setup.getToolSpheres().getSpheres(), &arm.model->getUncalibratedLinks(),
                                     geometry.getElbowRadius());
  state.update(q, Vector6d());
  const math::Vector3d c = state.getToolState(0).getPosition();
  const double r = state.getSphereRadius(0);
  const math::Vector3d e = state.getElbowState().getPosition();
  const double re = state.getElbowState().getRadius();
  struct Case {
    const char* what;
    math::Vector3d normal;
    double offset;
    bool elbow;
    bool violates;
  };
  const math::Vector3d up(0, 0, 1);
  const math::Vector3d down(0, 0, -1);
  const Case cases[] = {
      {"floor far below", up, 10.0, false, false},
      {"floor through the sphere", up, -(c[2] - 0.5 * r), false, true},
      {"floor beyond the sphere's centre", up, -(c[2] + 0.01), false, true},
      {"floor a little under the sphere", up, -(c[2] - r - 0.001), false, false},
      {"ceiling through the elbow, elbow restricted", down, e[2] + 0.5 * re, true, true},
      {"ceiling through the elbow, tool only", down, e[2] + 0.5 * re, false, c[2] - r > e[2] + 0.5 * re},
  };
  for (const Case& k : cases) {
    limitPlane(k.normal, k.offset, k.elbow);
    EXPECT_EQ(compliance->violatesKinematicStateLimits(state), k.violates) << k.what;
  }
  // No planes at all.
  setup.getActiveLimits().setFromRaw(checkstest::openLimits(false));
  EXPECT_FALSE(compliance->violatesKinematicStateLimits(state));
}

// An unscalable joint speed above its limit leaves the cycle no admissible
// scale: the main result carries joint-speed error 1. Without a path-offset
// provider that is the script error; with one, the provider's error 219
// with sub-code 1 goes to the sink and the cycle goes on.
TEST_F(ComplianceServices, CycleWithoutAdmissibleScaleIsAPathOffsetError) {
  safety::ComplianceCycleInput input;
  input.target.positions = q;
  input.target.unscalableSpeeds = Vector6d(0.0, 0.0, 4.0, 0.0, 0.0, 0.0);
  const std::pair<ComplianceResult, ComplianceResult> scales =
      compliance->computeTimeScale(input, 0, 1.0, readings);
  ASSERT_EQ(scales.second.getErrorCode(), 1);

  RecordingSink sink;
  EXPECT_THROW(compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false),
               runtime_exception::pathOffsetNotEnabledException);
  EXPECT_EQ(sink.reports, 0);

  motion_control::PathOffsetTracker tracker;
  const double x = compliance->checkCycle(input, readings, true, 0, 1.0, &tracker, sink, false);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(sink.reports, 1);
  EXPECT_EQ(sink.code, 219u);
  EXPECT_EQ(sink.subCode, 1u);
  EXPECT_TRUE(sink.lastFlag);
  EXPECT_EQ(compliance->getComplianceResult().getScale(), 0.0);
  EXPECT_EQ(compliance->getComplianceResult().getErrorCode(), 1);

  // A motion the limits admit reports nothing.
  input.target.unscalableSpeeds = Vector6d();
  compliance->checkCycle(input, readings, true, 0, 1.0, &tracker, sink, false);
  EXPECT_EQ(sink.reports, 1);
}

}  // namespace
