// The Cartesian steppers and the skip blend.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/BlendVariant.h"
#include "vkcontrol/trajectory/CartesianTrajectoryStepper.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using blendtest::armLinks;
using blendtest::JointLineCartesianTrajectory;
using blendtest::kHome;
using blendtest::setpointAt;
using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::CLIK;
using trajectory::InverseKinematicsCartesianTrajectoryStepper;
using trajectory::JointSetpoint;

// A multiple of the identity weights the three axes alike and mixes none of them. The two matrices
// go to CLIK as its last two arguments, this one first.
const Rotation3d kKp = Rotation3d::identity() * 5.0;
const Rotation3d kKo = Rotation3d::identity() * 1.5;

// Compares with exact equality and no tolerance, so it suits only setpoints that must be untouched
// or come from identical arithmetic. Results reached by different step sequences need isClose
// instead.
bool sameSetpoint(const JointSetpoint& a, const JointSetpoint& b) {
  return a.positions == b.positions && a.speeds == b.speeds && a.accelerations == b.accelerations &&
         a.index == b.index && a.targetCode == b.targetCode && a.modified == b.modified;
}

// ---- Steppers ---------------------------------------------------------------

TEST(CartesianTrajectoryStepper, ZeroTimeStepChangesNothing) {
  const kinematics::Links links = armLinks();
  const JointLineCartesianTrajectory traj(kHome, Vector6d(0.2, 0.1, -0.1, 0.2, 0.1, 0.3), links);
  JointSetpoint sp = setpointAt(kHome);
  // Speed and index are set to values the trajectory would not supply: its phase near the start is
  // 0, not 7. A stepper that wrote its own values on a zero step would therefore be noticed.
  sp.speeds = Vector6d(0.1);
  sp.index = 7;
  CLIK clik(&traj, 0.0, sp.positions, sp.speeds, kKp, kKo);
  InverseKinematicsCartesianTrajectoryStepper ik(&traj, 0.0, sp.speeds);
  // The casts give both list elements one pointer type, which the braced list needs to be deduced.
  // They also send the calls through the shared base interface.
  for (trajectory::CartesianTrajectoryStepper* stepper : {static_cast<trajectory::CartesianTrajectoryStepper*>(&clik),
                                                          static_cast<trajectory::CartesianTrajectoryStepper*>(&ik)}) {
    JointSetpoint a = sp, b = sp;
    stepper->step(0.0, a, Transform3d(), links);
    // The frame pose and its velocity are far from zero on purpose. With a zero time step even
    // these must leave the setpoint as it was.
    stepper->stepInMovingFrame(0.0, b, Transform3d(), links, Transform3d(Vector6d(1, 2, 3, 0.1, 0.2, 0.3)),
                               Vector6d(1.0));
    EXPECT_TRUE(sameSetpoint(a, sp));
    EXPECT_TRUE(sameSetpoint(b, sp));
  }
  EXPECT_EQ(clik.getTime(), 0.0);
  EXPECT_EQ(ik.getTime(), 0.0);
  // The flag must still be up after two zero-length steps, so such a step may not use up the
  // integrator's pending start.
  EXPECT_TRUE(clik.getIntegrator().k1Pending);
}

TEST(CartesianTrajectoryStepper, ClikHoldsAConstantPoseWithoutDrift) {
  const kinematics::Links links = armLinks();
  // With zero joint speeds the trajectory stays at kHome for every time, so any movement below
  // comes from the stepper itself.
  const JointLineCartesianTrajectory still(kHome, Vector6d(), links);
  JointSetpoint sp = setpointAt(kHome);
  CLIK clik(&still, 0.0, sp.positions, sp.speeds, kKp, kKo);
  // 500 steps of 0.002 s make one second, and the setpoint is fed back each time, so even a tiny
  // error per step would add up before the checks.
  for (int i = 0; i < 500; ++i) clik.step(0.002, sp, Transform3d(), links);
  EXPECT_TRUE(sp.positions.isClose(math::Q(kHome), 1e-12));
  EXPECT_LT(sp.speeds.norm(), 1e-12);
  EXPECT_LT(sp.accelerations.norm(), 1e-9);
  EXPECT_LT(clik.getError().norm(), 1e-12);
}

TEST(CartesianTrajectoryStepper, ClikFollowsAMotionAcrossTheTurnBoundaryWithItsRevolutions) {
  const kinematics::Links links = armLinks();
  // Joint 1 starts just below a whole turn (two revolutions in) and turns on.
  Vector6d q0 = kHome;
  // The angle is 6 pi - 0.05, about 18.80 rad, which holds two whole turns. At 0.5 rad/s joint 1
  // gains 0.001 rad per step, reaches 6 pi around step 50 and ends near 6 pi + 0.05, with three
  // whole turns.
  q0[0] = 2 * 2 * M_PI + 2 * M_PI - 0.05;
  const Vector6d w(0.5, 0.1, -0.1, 0.2, 0.1, -0.3);
  const JointLineCartesianTrajectory traj(q0, w, links);
  JointSetpoint sp = setpointAt(q0);
  sp.speeds = w;
  ASSERT_EQ(sp.positions.revolutions[0], 2);
  CLIK clik(&traj, 0.0, sp.positions, sp.speeds, kKp, kKo);
  for (int i = 1; i <= 100; ++i) {
    clik.step(0.002, sp, Transform3d(), links);
    // The expected joints are computed from the start and not summed up, so the reference gathers
    // no error of its own over the 100 steps.
    const Vector6d expected = q0 + w * (0.002 * i);
    ASSERT_TRUE(sp.positions.isClose(math::Q(expected), 1e-6)) << "step " << i;
  }
  EXPECT_EQ(sp.positions.revolutions[0], 3);
  EXPECT_TRUE(sp.speeds.isClose(w, 1e-6)) << sp.speeds;
  EXPECT_EQ(sp.index, 0);  // the trajectory's phase at 0.2 s
}

TEST(CartesianTrajectoryStepper, ClikFeedbackIsClampedAndLagsOneCycle) {
  const kinematics::Links links = armLinks();
  // The trajectory starts 5 cm and 0.5 rad away from the arm's tool.
  Vector6d q1 = kHome;
  q1[0] += 0.5;
  q1[5] += 0.5;
  const JointLineCartesianTrajectory traj(q1, Vector6d(), links);
  // The small gain shows that the limit is already reached by the plain error; the large one shows
  // that a thousandfold gain gets no further.
  for (double gain : {1.0, 1e3}) {
    JointSetpoint sp = setpointAt(kHome);
    CLIK clik(&traj, 0.0, sp.positions, sp.speeds, Rotation3d::identity() * gain, Rotation3d::identity() * gain);
    // No step has measured an error yet, so the feedback starts at zero. The first step leaves an
    // error behind, and only then does feedback() return a correction.
    EXPECT_TRUE(clik.feedback().isZero());
    clik.step(0.002, sp, Transform3d(), links);
    // Guards the checks that follow: with a tiny error the limit would hold without any clamping.
    ASSERT_GT(clik.getError().norm(), 0.05);
    const Vector6d u = clik.feedback();
    for (int i = 0; i < 6; ++i) EXPECT_LE(std::fabs(u[i]), CLIK::kFeedbackLimit);
    // The first component must sit exactly on the limit, which tells clamping from a feedback that
    // merely happens to be small. The absolute value leaves the direction open.
    EXPECT_DOUBLE_EQ(std::fabs(u[0]), CLIK::kFeedbackLimit);
  }
}

TEST(CartesianTrajectoryStepper, ClikOrientationErrorTakesTheShorterForm) {
  // The components have length 3 before the division (1 + 4 + 4 = 9), so this is a unit axis and
  // the factor a below is the rotation angle itself.
  const Vector3d n = Vector3d(1.0, 2.0, -2.0) / 3.0;
  const double a = M_PI - 0.01;
  const Vector6d desired(0.0, 0.0, 0.0, a * n[0], a * n[1], a * n[2]);
  const Vector6d actual(0.0, 0.0, 0.0, -a * n[0], -a * n[1], -a * n[2]);
  EXPECT_LT(CLIK::poseError(desired, actual).norm(), 1e-15);
  // Ties give r_d - r_a; a plain difference stays a plain difference.
  const Vector6d e = CLIK::poseError(Vector6d(0.1, 0, 0, 0.2, 0, 0), Vector6d(0, 0, 0, 0.1, 0, 0));
  EXPECT_TRUE(e.isClose(Vector6d(0.1, 0, 0, 0.1, 0, 0), 1e-15));
  EXPECT_TRUE(CLIK::poseError(Vector6d(), Vector6d()).isZero());
}

TEST(CartesianTrajectoryStepper, PhaseFollowsTheTrajectoryOnlyOutsideAMovingFrame) {
  const kinematics::Links links = armLinks();
  const JointLineCartesianTrajectory traj(kHome, Vector6d(0.2, 0.1, -0.1, 0.2, 0.1, 0.3), links);
  for (bool useClik : {true, false}) {
    JointSetpoint sp = setpointAt(kHome);
    // 42 is a marker that is no phase of this trajectory, so it survives only if the stepper
    // leaves the index alone.
    sp.index = 42;
    trajectory::CartesianTrajectoryStepperVariant stepper;
    if (useClik)
      stepper.emplace<CLIK>(&traj, 0.6, sp.positions, sp.speeds, kKp, kKo);
    else
      stepper.emplace<InverseKinematicsCartesianTrajectoryStepper>(&traj, 0.6, sp.speeds);
    // Copied before any step, so both setpoints start with the marker and the same joints.
    JointSetpoint moving = sp;
    // The frame is the identity and at rest, so it adds no motion. The index is kept because of
    // the method called, not because of the values passed for the frame.
    stepper.get().stepInMovingFrame(0.002, moving, Transform3d(), links, Transform3d(), Vector6d());
    EXPECT_EQ(moving.index, 42);
    stepper.get().step(0.002, sp, Transform3d(), links);
    // The stepper was started at 0.6 s, where the trajectory is in phase 1, so the plain step
    // replaces the marker with 1.
    EXPECT_EQ(sp.index, 1);
  }
}

TEST(CartesianTrajectoryStepper, InverseKinematicsStepperTracksThePoseAndDifferencesSpeeds) {
  const kinematics::Links links = armLinks();
  const Vector6d w(0.2, 0.1, -0.1, 0.2, 0.1, 0.3);
  const JointLineCartesianTrajectory traj(kHome, w, links);
  JointSetpoint sp = setpointAt(kHome);
  InverseKinematicsCartesianTrajectoryStepper ik(&traj, 0.0, Vector6d());
  ik.step(0.002, sp, Transform3d(), links);
  EXPECT_TRUE(sp.positions.isClose(math::Q(kHome + w * 0.002), 1e-8));
  EXPECT_TRUE(sp.speeds.isClose(w, 1e-8));
  // The acceleration is the change from the zero speed given to the constructor, divided by the
  // step: 0.2 / 0.002 = 100 for joint 1. The same division magnifies a speed error of 1e-8 to
  // 5e-6, hence the wider tolerance.
  EXPECT_TRUE(sp.accelerations.isClose(w / 0.002, 1e-4));
  // In a frame moving at constant translation speed the joint speeds add the
  // frame's motion.
  JointSetpoint f = setpointAt(kHome);
  InverseKinematicsCartesianTrajectoryStepper moving(&traj, 0.0, Vector6d());
  moving.stepInMovingFrame(0.002, f, Transform3d(), links, Transform3d(), Vector6d(0.1, 0, 0, 0, 0, 0));
  const Vector6d tool = kinematics::forwardVelocity(f.positions, f.speeds, Transform3d(), links);
  // Both velocities are taken at the same joints, because the map from joint speeds to tool
  // velocity depends on the pose. Their difference then holds nothing but the frame's share.
  const Vector6d own = kinematics::forwardVelocity(f.positions, w, Transform3d(), links);
  EXPECT_TRUE((tool - own).isClose(Vector6d(0.1, 0, 0, 0, 0, 0), 1e-8)) << tool - own;
}

// Stricter than operator== on doubles, since a byte comparison also tells -0.0 from 0.0. It covers
// joints, speeds, accelerations and index, but not targetCode or modified.
bool sameBits(const JointSetpoint& a, const JointSetpoint& b) {
  return std::memcmp(&a.positions, &b.positions, sizeof a.positions) == 0 &&
         std::memcmp(&a.speeds, &b.speeds, sizeof a.speeds) == 0 &&
         std::memcmp(&a.accelerations, &b.accelerations, sizeof a.accelerations) == 0 && a.index == b.index;
}

// A step prepared ahead is taken only where its inputs are those of the
// step: in every case two steps give the bits of a stepper that never
// prepared, and a prepared solution from other inputs (a seed a turn away on
// the wrist, another tool, another step length, another tool velocity at the
// same pose) would give other joints or speeds.
TEST(CartesianTrajectoryStepper, PreparedStepIsTakenOnlyForTheSameInputs) {
  const kinematics::Links links = armLinks();
  const Vector6d w(0.2, 0.1, -0.1, 0.2, 0.1, 0.3);
  // Both lines pass the same pose at t = 0 with other tool velocities.
  const JointLineCartesianTrajectory traj(kHome, w, links);
  const JointLineCartesianTrajectory other(kHome, Vector6d(-0.3, 0.2, 0.1, 0.0, -0.2, 0.1), links);
  const Transform3d tcp(Vector6d(0.0, 0.0, 0.1, 0.0, 0.0, 0.0));
  const double dt = 0.002;
  // The start lies a few milliradians off the line, so the seed is not already the solution at t =
  // 0 and the joints found can depend on the inputs of the solve.
  JointSetpoint start = setpointAt(kHome + Vector6d(1e-3, -2e-3, 1e-3, 2e-3, -1e-3, 1e-3));
  JointSetpoint turned = start;
  // The wrist points the same way but its total angle is 2 pi larger, so only a comparison that
  // includes whole turns can tell this seed from start.
  turned.positions.setTotalAngle(5, turned.positions.getTotalAngle(5) + 2 * M_PI);

  // Holds the inputs of prepareStep only. The real steps below run with start, tcp, dt and traj in
  // every case, and each row after the first changes exactly one input.
  struct Case {
    const char* name;
    const JointSetpoint* seed;
    Transform3d tcp;
    double dt;
    const JointLineCartesianTrajectory* preparedOn;
  };
  const Case cases[] = {
      {"the same inputs", &start, tcp, dt, &traj},
      {"a seed a turn away", &turned, tcp, dt, &traj},
      {"another tool", &start, Transform3d(), dt, &traj},
      {"another step length", &start, tcp, 2 * dt, &traj},
      {"another velocity at the same pose", &start, tcp, dt, &other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock reaches exactly 0 after the first step.
    InverseKinematicsCartesianTrajectoryStepper plain(&traj, -dt, Vector6d());
    InverseKinematicsCartesianTrajectoryStepper prepared(c.preparedOn, -dt, Vector6d());
    prepared.prepareStep(c.dt, *c.seed, c.tcp, links);
    // Puts the stepper on the trajectory that plain follows. In the last case the pose at t = 0 is
    // the same on both lines, so matching the pose alone would not reveal that the prepared speeds
    // belong to the other one.
    prepared.rebind(&traj);
    JointSetpoint a = start, b = start;
    // The first step is the one that could take the prepared solution. The second shows that
    // nothing of a rejected one is left to affect later steps.
    for (int i = 0; i < 2; ++i) {
      plain.step(dt, a, tcp, links);
      prepared.step(dt, b, tcp, links);
      EXPECT_TRUE(sameBits(a, b)) << "step " << i;
    }
    // Both clocks have gone from -dt through two steps, so preparing, even with 2 * dt, must not
    // advance the clock.
    EXPECT_EQ(prepared.getTime(), plain.getTime());
  }
  // The wrong solutions differ indeed: a turn on the wrist, another tool.
  InverseKinematicsCartesianTrajectoryStepper far(&traj, -dt, Vector6d());
  JointSetpoint f = turned;
  far.step(dt, f, tcp, links);
  JointSetpoint a = start;
  InverseKinematicsCartesianTrajectoryStepper near(&traj, -dt, Vector6d());
  near.step(dt, a, tcp, links);
  // The solver stays near its seed, so the two wrist angles end about 2 pi = 6.28 apart. Taking
  // the wrong prepared solution above would thus have failed the bit comparison.
  EXPECT_GT(std::fabs(f.positions.getTotalAngle(5) - a.positions.getTotalAngle(5)), 6.0);
}

// ---- Skip blend -------------------------------------------------------------

struct SkipFixture {
  kinematics::Links links = armLinks();
  // Uses kHome plus an offset of length sqrt(0.11), about 0.33, which is the joint-space length of
  // a segment between the two points.
  Vector6d qMid = kHome + Vector6d(0.2, -0.1, 0.1, 0.0, 0.1, -0.2);
};

TEST(SkipBlend, RunsTheSegmentsBackToBackWithPhasesOriginsAndConsumedTime) {
  SkipFixture f;
  const auto first = blendtest::jointSegment(kHome, f.qMid);
  const auto second = blendtest::jointSegment(f.qMid, kHome);
  trajectory::SkipBlend blend(setpointAt(kHome), first, 2, second, 2);
  const double d1 = blend.firstSegmentDuration();
  const double D = blend.getDuration();
  // The way back covers the same distance as the way out, so both segments last equally long, and
  // the blend neither overlaps them nor adds a pause.
  ASSERT_NEAR(D, 2 * d1, 1e-12);
  EXPECT_NEAR(blend.segmentLengths()[0], (f.qMid - kHome).norm(), 1e-12);

  JointSetpoint sp = setpointAt(kHome);
  double consumed = 0.0;
  int steps = 0;
  bool sawSecond = false;
  // The step count bounds the loop, so a clock that stops advancing fails the checks below instead
  // of hanging the test.
  while (steps < 10000) {
    const double t0 = blend.getTime();
    const trajectory::BlendStepResult r = blend.step(0.01, sp, Transform3d(), f.links);
    sp = r.setpoint;
    ++steps;
    // The last step may use less than 0.01 s. Summing what was really consumed must give D exactly
    // to rounding, where counting whole steps could overshoot.
    consumed += r.consumedTime;
    EXPECT_EQ(sp.targetCode, trajectory::SkipBlend::kOrigin);
    EXPECT_TRUE(sp.modified);
    const bool inFirst = blend.getTime() < d1;
    EXPECT_EQ(sp.index, inFirst ? 0 : 1);
    if (t0 < d1 && !inFirst) {
      // The crossing step continues on the second segment.
      sawSecond = true;
      // Time left over after the switch is spent on the second segment. If d1 were 0.995, a step
      // from 0.99 to 1.00 would end at 0.005 of that segment.
      const Vector6d expected = second.getAs<trajectory::JointTrajectorySegment>().getPos(blend.getTime() - d1);
      EXPECT_TRUE(sp.positions.isClose(math::Q(expected), 1e-12));
    }
    if (blend.getTime() >= D) break;
  }
  // Without this, the comparison inside the loop could be skipped unnoticed if no step crossed the
  // boundary.
  EXPECT_TRUE(sawSecond);
  EXPECT_NEAR(consumed, D, 1e-12);
  EXPECT_TRUE(sp.positions.isClose(math::Q(kHome), 1e-9));
  // Once the end is reached a further step consumes nothing and leaves the clock at D, so a caller
  // can pass its whole cycle on to the next motion.
  const trajectory::BlendStepResult after = blend.step(0.01, sp, Transform3d(), f.links);
  EXPECT_EQ(after.consumedTime, 0.0);
  EXPECT_EQ(blend.getTime(), D);
}

TEST(SkipBlend, JerkLimitedSegmentGivesItsOwnOrigin) {
  SkipFixture f;
  const Vector6d qEnd = kHome;
  for (bool jerk : {false, true}) {
    SCOPED_TRACE(jerk ? "jerk-limited" : "trapezoid");
    const auto first = blendtest::jointSegment(f.qMid, qEnd);
    const auto second = blendtest::cartesianSegment(qEnd, Vector3d(0.02, 0, 0), f.links, jerk);
    ASSERT_EQ(second.get().getProfileOrder(), jerk ? 2 : 1);
    trajectory::SkipBlend blend(setpointAt(f.qMid), first, 2, second, 2);
    JointSetpoint sp = setpointAt(f.qMid);
    sp = blend.step(0.01, sp, Transform3d(), f.links).setpoint;
    // The code follows the segment being run. During the joint segment it is 72 in both passes,
    // even when a jerk-limited segment comes next.
    EXPECT_EQ(sp.targetCode, 72);
    while (blend.isInFirstSegment()) sp = blend.step(0.05, sp, Transform3d(), f.links).setpoint;
    EXPECT_EQ(sp.targetCode, jerk ? 79 : 72);
    EXPECT_EQ(sp.index, 1);
    for (int i = 0; i < 10; ++i) sp = blend.step(0.01, sp, Transform3d(), f.links).setpoint;
    const Vector3d at = kinematics::forwardKinematicsPosition(sp.positions, Transform3d(), f.links);
    // The segment has its own clock starting at the switch, so the first segment's duration is
    // subtracted from the blend's time.
    const Vector6d want = second.getAs<trajectory::CartTrajectorySegment>().getPose(blend.getTime() -
                                                                                    blend.firstSegmentDuration());
    EXPECT_TRUE(at.isClose(Vector3d(want[0], want[1], want[2]), 1e-6));
  }
}

TEST(SkipBlend, RefusesFrameTrackingOverAJointSegment) {
  SkipFixture f;
  trajectory::SkipBlend blend(setpointAt(kHome), blendtest::jointSegment(kHome, f.qMid), 2,
                              blendtest::jointSegment(f.qMid, kHome), 2);
  // A plain try block is used because the message is checked as well as the type.
  try {
    blend.stepInMovingFrame(0.01, setpointAt(kHome), Transform3d(), f.links, Transform3d(), Vector6d());
    FAIL() << "no exception";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("Jointspace SkipBlends while frame tracking is currently not supported."),
              std::string::npos)
        << e.what();
  }
  // The refused call must not advance the clock, yet frame mode is already on afterwards: it is
  // set before the refusal.
  EXPECT_EQ(blend.getTime(), 0.0);
  EXPECT_TRUE(blend.isFrameMode());
}

TEST(SkipBlend, RecordsTheFrameAtTheSwitchFromCartesianToJointsThenRefuses) {
  SkipFixture f;
  const auto first = blendtest::cartesianSegment(kHome, Vector3d(0.0, 0.02, 0.0), f.links);
  int32_t status = 0;
  const Transform3d firstEnd(first.getAs<trajectory::CartTrajectorySegment>().getPose(first.get().getDuration()));
  // Solves for the joints at the end of the Cartesian segment, seeded with kHome to stay on the
  // same arm configuration, so that the joint segment begins where the first one stops.
  const Vector6d qEnd = kinematics::inverseKinematicsNumerical(firstEnd, math::Q(kHome), Transform3d(), f.links,
                                                               status, nullptr, nullptr, 1e-10, 1e-10, 15)
                            .toVector();
  std::optional<Transform3d> tracked = Transform3d(Vector6d(0.5, 0, 0, 0, 0, 0.3));
  trajectory::SkipBlend blend(setpointAt(kHome), first, 1, blendtest::jointSegment(qEnd, kHome), 2, &tracked);
  // The constructor takes the frame out of the caller's optional and keeps its inverse. A caller
  // that still needs the frame has to copy it beforehand.
  EXPECT_FALSE(tracked.has_value());
  EXPECT_TRUE(blend.getSwitchFrameInverse().isClose(Transform3d(Vector6d(0.5, 0, 0, 0, 0, 0.3)).inverse(), 1e-15));

  // Differs clearly from the frame given at construction, 0.001 against 0.5 along x, so the check
  // after the loop shows that the switch replaced the stored inverse.
  const Transform3d frame(Vector6d(0.001, 0, 0, 0, 0, 0));
  JointSetpoint sp = setpointAt(kHome);
  while (blend.isInFirstSegment()) sp = blend.stepInMovingFrame(0.01, sp, Transform3d(), f.links, frame, Vector6d()).setpoint;
  EXPECT_TRUE(blend.getSwitchFrameInverse().isClose(frame.inverse(), 1e-15));
  // The call that crossed the boundary still returned normally. Only the next one, which starts in
  // the joint segment, is refused.
  EXPECT_THROW(blend.stepInMovingFrame(0.01, sp, Transform3d(), f.links, frame, Vector6d()),
               runtime_exception::unknownRuntimeErrorException);
}

TEST(SkipBlend, EmptyOptionalFrameKeepsTheIdentity) {
  SkipFixture f;
  std::optional<Transform3d> none;
  trajectory::SkipBlend blend(setpointAt(kHome), blendtest::jointSegment(kHome, f.qMid), 2,
                              blendtest::jointSegment(f.qMid, kHome), 2, &none);
  // The pointer is valid but the optional is empty, and the zero tolerance demands the exact
  // identity.
  EXPECT_TRUE(blend.getSwitchFrameInverse().isClose(Transform3d(), 0.0));
}

// A copy made after a stepper exists steps on its own segments: the original
// is destroyed first (the sanitizer build catches a stepper left pointing
// into it).
TEST(SkipBlend, CopyStepsOnAfterTheOriginalIsDestroyed) {
  SkipFixture f;
  for (int version : {1, 2}) {
    const auto first = blendtest::cartesianSegment(kHome, Vector3d(0.03, 0.0, -0.01), f.links);
    const auto second = blendtest::jointSegment(kHome, f.qMid);
    auto original = std::make_unique<trajectory::SkipBlend>(setpointAt(kHome), first, version, second, 2);
    trajectory::SkipBlend twin(*original);
    JointSetpoint sp = setpointAt(kHome);
    for (int i = 0; i < 5; ++i) {
      sp = original->step(0.01, sp, Transform3d(), f.links).setpoint;
      // The result is dropped; the call only brings the twin's clock to 0.05 s along with the
      // original's.
      twin.step(0.01, sp, Transform3d(), f.links);
    }
    // The copies below test something only if a stepper already exists to be copied, so the test
    // stops here otherwise.
    ASSERT_FALSE(original->getFirstStepper().isEmpty());
    trajectory::BlendVariant held = *original;  // copy into the blend container
    // Built from twin first, so the next line runs copy assignment over a blend that already has a
    // stepper, a different path from copy construction.
    trajectory::SkipBlend assigned = twin;
    assigned = *original;
    original.reset();
    JointSetpoint a = sp, b = sp;
    for (int i = 0; i < 5; ++i) {
      a = held.get().step(0.01, a, Transform3d(), f.links).setpoint;
      b = assigned.step(0.01, b, Transform3d(), f.links).setpoint;
    }
    // One step of 0.05 reaches the same 0.1 s as the five short ones but integrates more coarsely.
    // It is therefore compared within 1e-4, while a and b must match exactly.
    const JointSetpoint c = twin.step(0.05, sp, Transform3d(), f.links).setpoint;
    EXPECT_TRUE(sameSetpoint(a, b));
    EXPECT_TRUE(a.positions.isClose(c.positions, 1e-4));
    const Vector6d tool = kinematics::forwardKinematicsPose(a.positions, Transform3d(), f.links);
    const Vector6d want = first.getAs<trajectory::CartTrajectorySegment>().getPose(0.1);
    EXPECT_NEAR((Vector3d(tool[0], tool[1], tool[2]) - Vector3d(want[0], want[1], want[2])).norm(), 0.0, 1e-4);
  }
}

TEST(SkipBlend, QueriesOnBothSegments) {
  SkipFixture f;
  const auto first = blendtest::jointSegment(kHome, f.qMid);
  const auto second = blendtest::cartesianSegment(f.qMid, Vector3d(0.02, 0, 0), f.links);
  const trajectory::SkipBlend blend(setpointAt(kHome), first, 2, second, 2);
  const double d1 = blend.firstSegmentDuration();
  EXPECT_TRUE(blend.positionAt(0.0).isJoints());
  EXPECT_EQ(blend.positionAt(0.0).getJoints(), kHome);
  EXPECT_THROW(blend.positionAt(0.0).getPose(), std::bad_variant_access);
  // The boundary instant belongs to the second segment, so the answer changes from joints to a
  // pose exactly at d1.
  EXPECT_TRUE(blend.positionAt(d1).isPose());
  EXPECT_EQ(blend.positionAt(d1 + 0.01).getPose(), second.getAs<trajectory::CartTrajectorySegment>().getPose(0.01));
  // Lengths are in each segment's own space: here the straight tool path of 0.02, for a joint
  // segment the norm of the joint difference.
  EXPECT_NEAR(blend.segmentLengths()[1], 0.02, 1e-12);
  EXPECT_NEAR(blend.firstSegmentSpeed(d1 / 2), first.getAs<trajectory::JointTrajectorySegment>().getVel(d1 / 2).norm(),
              1e-15);
}

}  // namespace
