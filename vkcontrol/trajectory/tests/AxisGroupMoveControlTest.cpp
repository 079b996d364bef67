// The axis-group move control and the axis-group blend: arrival with the
// arm over each kind of arm path, overshoot, the time steps that change
// nothing, coasting on captured speeds, the combined path's second part,
// the failures and their texts, a path without length, and the blend's
// fraction, reversal and continuity with the path that follows.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/AxisGroupMoveControl.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::AxisGroupBlend;
using trajectory::AxisGroupMoveControl;
using trajectory::AxisGroupPathVariant;
using trajectory::AxisValues;
using trajectory::BlendCruiseDistance;

// A path travelled at a constant speed: s(t) = speed·t.
class LinearProfile : public trajectory::VelocityProfile {
 public:
  // Speed and duration are independent inputs. No method clamps its time to the duration, so
  // getPos(1.5) at speed 1 is 1.5 even when the duration is 1. That lets a test drive a control
  // past the end of its path.
  LinearProfile(double speed, double duration) : speed_(speed), duration_(duration) {}
  double getPos(double t) const override { return speed_ * t; }
  double getVel(double) const override { return speed_; }
  double getAcc(double) const override { return 0.0; }
  int getPhase(double) const override { return 1; }
  double getDuration() const override { return duration_; }
  // A profile with speed 0 yields infinity or, for s = 0, NaN here, so a test that uses speed 0
  // must not depend on this inverse.
  double getTimeFromPos(double s) const override { return s / speed_; }
  int getProfileOrder() const override { return 1; }

 private:
  double speed_;
  double duration_;
};

// Keeps a profile and the motion record that points to it together. The record holds the address
// of the profile member, so a copied or moved ProfilePath would carry a record that still points
// into the old object. Construct it in place and let it outlive the variants made by path().
struct ProfilePath {
  ProfilePath(double speed, double duration) : profile(speed, duration) {
    // There is no geometric path. The axis group needs just the distance, speed and acceleration
    // along the path, and those come from the profile.
    record.init(static_cast<const trajectory::PositionPath*>(nullptr), &profile);
  }
  AxisGroupPathVariant path() const { return AxisGroupPathVariant(record); }
  LinearProfile profile;
  trajectory::PathMotionRecord record;
};

// Returns a control that is ready at the given setpoint. The number of values in start fixes the
// number of axes, and later targets must have the same size or startPath and startBlend throw.
AxisGroupMoveControl readyControl(const AxisValues& start) {
  AxisGroupMoveControl c;
  c.initialize(start, "g");
  return c;
}

class AxisGroupControl : public ::testing::Test {
 protected:
  // The environment is built from arm, so arm has to stay declared before it: members are
  // constructed in declaration order, whatever the initialiser list says.
  AxisGroupControl() : environment(arm) {
    q0 = zztest::kHome;
    q1 = zztest::kHome + Vector6d(0.3, 0.2, -0.2, 0.1, 0.2, 0.1);
    joint.plan(q0, q1, 2.0, 2.0, 1.0);
    const math::Transform3d from = kinematics::forwardKinematics(math::Q(q0), arm.tcp, arm.links);
    math::Transform3d to = from;
    // The goal is the start pose shifted by 0.2 along x with the orientation unchanged. The offset
    // agrees with the first argument of the TrapProfile below, so change the two together.
    to.translation = to.translation + Vector3d(0.2, 0.0, 0.0);
    line = trajectory::ProfileBasedCartesianTrajectory(
        trajectory::LinePath(from, to, 0.1, 1e-6), trajectory::TrapProfile(0.2, 0.25, 1.2, 1.2, 0.0, false),
        &blendtest::toolConf());
    // Filled here and not in the initialiser list because its setpoint and segments are computed
    // from q0 and q1. The two segments go out and back, q0 to q1 to q0.
    skipBlend.emplace(blendtest::setpointAt(q0), blendtest::jointSegment(q0, q1), 1,
                                      blendtest::jointSegment(q1, q0), 2);
  }

  zztest::Arm arm;
  zztest::ArmEnvironment environment;
  Vector6d q0, q1;
  trajectory::TrapTrajectory joint;
  trajectory::ProfileBasedCartesianTrajectory line;
  std::optional<trajectory::SkipBlend> skipBlend;
};

// Steps the control along the path until the arm's time reaches the
// duration, the last cycle cut short as the arm's move does; returns the
// number of cycles.
int stepToEnd(AxisGroupMoveControl& c, const AxisGroupPathVariant& path, double duration, double dt,
              std::vector<AxisGroupMoveControl::RunStatus>* statuses = nullptr) {
  // The comparison below is strict, so a cycle that would land exactly on the duration also takes
  // the remainder. With a duration of 0.005 and dt = 0.002 the cycles are 0.002, 0.002 and about
  // 0.001.
  int n = 0;
  for (double t = 0.0; t < duration;) {
    const double used = t + dt < duration ? dt : duration - t;
    // The second argument is the path time before the cycle. The control evaluates the path at t +
    // used, so t may be advanced only after the call.
    c.step(used, t, path);
    t += used;
    ++n;
    if (statuses != nullptr) statuses->push_back(c.getRunStatus());
  }
  return n;
}

// One expectation covers three sources of path distance, each in its own unit. The axes move from
// 1 to 2 and from 1 to -1, so they differ in both direction and travel but must share one
// travelled fraction.
TEST_F(AxisGroupControl, TheGroupArrivesWithTheArmOnEveryKindOfPath) {
  ProfilePath profile(1.0, 1.0);
  const trajectory::MoveJWithAxisGroupTrajectoryHelper moveJ(environment, joint);
  const trajectory::MoveLWithAxisGroupTrajectoryHelper moveL(environment, line);
  struct Case {
    const char* name;
    AxisGroupPathVariant path;
    double cruise;
    double duration;
    double dt;
  };
  // The first row uses 0.25 because four such steps add up to 1.0 without rounding. The other rows
  // run at 0.002 and rely on stepToEnd to shorten the last cycle where needed. The cruise value
  // must be the length of the same path, or the fraction would not reach 1 at the duration.
  const std::vector<Case> cases = {
      {"profile, exact quarters", profile.path(), 1.0, 1.0, 0.25},
      {"joint", AxisGroupPathVariant(moveJ), moveJ.getCruiseDistance(), moveJ.getPathDuration(), 0.002},
      {"line", AxisGroupPathVariant(moveL), moveL.getCruiseDistance(), moveL.getDuration(), 0.002},
  };
  const AxisValues target{2.0, -1.0};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AxisGroupMoveControl c = readyControl({1.0, 1.0});
    c.startPath(target, {0.0, k.cruise}, false);
    std::vector<AxisGroupMoveControl::RunStatus> statuses;
    const int n = stepToEnd(c, k.path, k.duration, k.dt, &statuses);
    // Fatal on a mismatch, because the loop below indexes statuses up to n - 2.
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(n));
    // Moving in every cycle but the last one, which completes the path.
    for (int i = 0; i + 1 < n; ++i) EXPECT_EQ(statuses[i], AxisGroupMoveControl::FollowingPath) << i;
    EXPECT_EQ(statuses.back(), AxisGroupMoveControl::Ready);
    EXPECT_NEAR(c.commandedSetpoint()[0], 2.0, 1e-9);
    EXPECT_NEAR(c.commandedSetpoint()[1], -1.0, 1e-9);
    // Compared as a ratio, so that one tolerance suits lengths of different size and unit.
    EXPECT_NEAR(c.currentDistance().cruise / c.completionDistance().cruise, 1.0, 1e-9);
    EXPECT_EQ(c.currentDistance().blend, 0.0);
  }
}

// Each axis speed is its own travel times v / C, and the acceleration is the same travel times a /
// C. With travels of 1 and -2 the second axis runs at twice the speed of the first, in the other
// direction.
TEST_F(AxisGroupControl, SpeedsFollowThePathSpeed) {
  const trajectory::MoveJWithAxisGroupTrajectoryHelper moveJ(environment, joint);
  const AxisGroupPathVariant path(moveJ);
  const double C = moveJ.getCruiseDistance();
  AxisGroupMoveControl c = readyControl({0.0, 0.0});
  c.startPath({1.0, -2.0}, {0.0, C}, false);
  c.step(0.3, 0.0, path);
  // Read at 0.3, the end of the step that began at 0, since that is the moment the commanded
  // values belong to.
  const double v = moveJ.getPathVelocity(0.3);
  const double a = moveJ.getPathAcceleration(0.3);
  EXPECT_DOUBLE_EQ(c.commandedSpeeds()[0], v / C);
  EXPECT_DOUBLE_EQ(c.commandedSpeeds()[1], -2.0 * v / C);
  EXPECT_DOUBLE_EQ(c.commandedAccelerations()[1], -2.0 * a / C);
}

TEST(AxisGroupControlSteps, AStepPastTheTargetExtrapolatesOnceAndStays) {
  // The duration of 10 is far beyond the time the test uses, so completion here follows from the
  // distance covered and not from the profile's duration.
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.0});
  // The path is 1 long; the arm covers 0.75 a cycle.
  c.startPath({1.0}, {0.0, 1.0}, false);
  c.step(0.75, 0.0, p.path());
  EXPECT_EQ(c.commandedSetpoint()[0], 0.75);
  EXPECT_TRUE(c.isFollowingPath());
  // The distance is now 1.5 on a path of length 1, and the setpoint becomes 0 + 1.5 · 1. It is not
  // clamped to the target of 1; reaching or passing the length is what makes the control ready.
  c.step(0.75, 0.75, p.path());
  EXPECT_EQ(c.commandedSetpoint()[0], 1.5);
  EXPECT_TRUE(c.isReady());
  // A further step while ready is ignored. If it still followed the path, the setpoint would move
  // on to 2.25.
  c.step(0.75, 1.5, p.path());
  EXPECT_EQ(c.commandedSetpoint()[0], 1.5);
}

TEST(AxisGroupControlSteps, NonPositiveTimeStepsAndReadyChangeNothing) {
  ProfilePath p(0.5, 10.0);
  AxisGroupMoveControl c = readyControl({0.0, 1.0});
  c.startPath({1.0, 3.0}, {0.0, 2.0}, false);
  c.step(0.1, 0.0, p.path());
  // Copies, not references, so that the comparisons below are made against the state after this
  // one valid step.
  const AxisValues q = c.commandedSetpoint();
  const AxisValues v = c.commandedSpeeds();
  const AxisValues a = c.commandedAccelerations();
  // NaN is in the list because it compares false with everything: a guard written as dt <= 0 would
  // let it through and spoil the setpoint.
  for (double dt : {0.0, -0.002, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(dt);
    EXPECT_EQ(c.step(dt, 0.1, p.path()), q);
    EXPECT_EQ(c.commandedSpeeds(), v);
    EXPECT_EQ(c.commandedAccelerations(), a);
    EXPECT_TRUE(c.isFollowingPath());
  }
  // Becoming ready leaves the last speeds in place. They are not zeroed, as the second expectation
  // below shows.
  c.setReady();
  EXPECT_EQ(c.step(0.1, 0.1, p.path()), q);
  EXPECT_EQ(c.commandedSpeeds(), v);
}

TEST(AxisGroupControlSteps, CoastingOnCapturedSpeeds) {
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.0, 0.0});
  c.startPath({2.0, -4.0}, {0.0, 4.0}, false);
  c.step(0.5, 0.0, p.path());
  // Speeds 0.5 and -1 at positions 0.25 and -0.5.
  ASSERT_EQ(c.commandedSpeeds(), (AxisValues{0.5, -1.0}));
  // The first coasting call captures the commanded speeds and moves each axis by captured speed ·
  // ratio · dt, without looking at a path. With ratio 1 the first axis gains 0.5 · 0.002.
  c.stepWithCapturedSpeed(0.002, 1.0);
  EXPECT_TRUE(c.isStopping());
  EXPECT_DOUBLE_EQ(c.commandedSetpoint()[0], 0.25 + 0.5 * 0.002);
  EXPECT_DOUBLE_EQ(c.commandedSetpoint()[1], -0.5 - 0.002);
  // Half of the captured 0.5 and -1.0 gives 0.25 and -0.5.
  c.stepWithCapturedSpeed(0.002, 0.5);
  EXPECT_EQ(c.commandedSpeeds(), (AxisValues{0.25, -0.5}));
  // Step keeps a stopping control where it is.
  const AxisValues held = c.commandedSetpoint();
  c.step(0.002, 0.5, p.path());
  EXPECT_EQ(c.commandedSetpoint(), held);
  EXPECT_TRUE(c.isStopping());
  // A ratio of zero ends the stop: the setpoint stays put, the control becomes ready and the
  // captured speeds are dropped. If they were kept, the next stop would coast on old values.
  c.stepWithCapturedSpeed(0.002, 0.0);
  EXPECT_EQ(c.commandedSetpoint(), held);
  EXPECT_TRUE(c.isReady());
  EXPECT_FALSE(c.hasCapturedSpeeds());
  // The next stop captures the speeds of its own moment.
  c.startPath({0.0, 0.0}, {0.0, 1.0}, false);
  c.step(0.1, 0.0, p.path());
  // The group now runs back toward zero, at about -0.25 and 0.5. These have the opposite signs to
  // the first capture, so a leftover capture would show up in the comparison below.
  const AxisValues now = c.commandedSpeeds();
  c.stepWithCapturedSpeed(0.002, 1.0);
  EXPECT_EQ(c.capturedSpeeds(), now);
  // A ratio at the threshold ends the stop; just above it does not.
  c.stepWithCapturedSpeed(0.002, 7e-16);
  EXPECT_TRUE(c.isStopping());
  c.stepWithCapturedSpeed(0.002, 6.661338147750939e-16);
  EXPECT_TRUE(c.isReady());
}

// With no path under way there is no earlier target to blend away from, so the control's own
// setpoint takes that place.
TEST(AxisGroupControlSteps, StartBlendOnAReadyControlBlendsFromItsSetpoint) {
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.5, 0.5});
  c.startBlend({1.5, 0.0}, {0.8, 1.6}, p.path(), 1.0, 0.0, false);
  EXPECT_TRUE(c.isBlending());
  EXPECT_EQ(c.blend().previousTarget(), (AxisValues{0.5, 0.5}));
  // The two distances are split for the duration of the blend: completion covers the blend part
  // alone, while the cruise part waits as pending until the path takes over.
  EXPECT_EQ(c.completionDistance(), (BlendCruiseDistance{0.8, 0.0}));
  EXPECT_EQ(c.pendingDistance(), (BlendCruiseDistance{0.0, 1.6}));
}

TEST(AxisGroupControlSteps, ABlendHandsOverToThePathContinuously) {
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.0});
  c.startPath({1.0}, {0.0, 1.0}, false);
  c.step(0.5, 0.0, p.path());  // at 0.5, speed 1
  // The next move: blend 0.8 long, cruise 1.6, ending at 1.0 on its clock.
  c.startBlend({3.0}, {0.8, 1.6}, p.path(), 1.0, 0.0, false);
  // The earlier target is the unfinished path's goal of 1.0, not the 0.5 the axis has reached. The
  // blend leads around that point toward 3.
  EXPECT_EQ(c.blend().previousTarget(), (AxisValues{1.0}));
  // f = 0.2: the blend ends at 1 + 0.2·2 = 1.4 with the speed 2·1/2 = 1.
  c.step(0.5, 0.0, p.path());
  // Half of the blend's duration of 1.0 has passed. The next step reaches 0.5 + 0.5 = 1.0 and
  // hands over to the path within the same call.
  EXPECT_TRUE(c.isBlending());
  c.step(0.5, 0.5, p.path());
  EXPECT_TRUE(c.isFollowingPath());
  EXPECT_NEAR(c.commandedSetpoint()[0], 1.4, 1e-12);
  // The pending cruise distance has become the completion distance, and the blend part is back to
  // zero.
  EXPECT_EQ(c.completionDistance(), (BlendCruiseDistance{0.0, 1.6}));
  EXPECT_NEAR(c.commandedSpeeds()[0], 1.0, 1e-12);
  // The path from the blend's end covers the remaining 1.6 over C = 1.6.
  c.step(0.8, 1.0, p.path());
  // Half of the cruise distance is done, 0.8 of 1.6, so half of the remaining travel is added: 1.4
  // + 0.5 · 1.6 = 2.2.
  EXPECT_NEAR(c.commandedSetpoint()[0], 2.2, 1e-12);
  EXPECT_NEAR(c.commandedSpeeds()[0], 1.0, 1e-12);
  c.step(0.8, 1.8, p.path());
  EXPECT_NEAR(c.commandedSetpoint()[0], 3.0, 1e-12);
  EXPECT_TRUE(c.isReady());
}

TEST_F(AxisGroupControl, ACombinedPathGoesOnIntoItsSecondPartWithoutStopping) {
  trajectory::SkipBlendAxisGroupTrajectoryHelper combined(*skipBlend, joint);
  const AxisGroupPathVariant path(combined);
  // Read before any step, while the next part is still the first one. It is then the distance the
  // group needs for its first target.
  const double first = combined.getNextPathLength();  // the skip blend's first part
  const double D = skipBlend->firstSegmentDuration();
  AxisGroupMoveControl c = readyControl({0.0});
  // A hair shorter than the first part, so that rounding of the chord sum
  // cannot leave the last cycle just short of it.
  c.startPath({1.0}, {0.0, first * (1.0 - 1e-9)}, false);
  // The second target must be known before the first part completes, because the control starts on
  // it within the completing cycle.
  c.setNextTarget({-1.0});
  std::vector<AxisGroupMoveControl::RunStatus> statuses;
  const int n = stepToEnd(c, path, D, 0.002, &statuses);
  // Makes sure that the status check below looks at several cycles and not just the completing
  // one.
  ASSERT_GT(n, 2);
  // On a single path the last status would be Ready. Here the completing cycle starts the second
  // part at once, so the group is still following.
  for (AxisGroupMoveControl::RunStatus s : statuses) EXPECT_EQ(s, AxisGroupMoveControl::FollowingPath);
  EXPECT_FALSE(combined.isInBlend());
  // The length to cover is now that of the joint path, which forms the second part.
  EXPECT_EQ(c.completionDistance(), (BlendCruiseDistance{0.0, joint.getJointDistance()}));
  // Nothing of the completing cycle is carried over.
  EXPECT_EQ(c.currentDistance(), (BlendCruiseDistance{}));
  EXPECT_EQ(c.interpolator().end(), (AxisValues{-1.0}));
  // The second interpolation starts where the group really arrived. The shortened first length
  // makes that a tiny overshoot of 1.0, hence a tolerance and not equality.
  EXPECT_NEAR(c.interpolator().start()[0], 1.0, 1e-6);
  // The second part moves the group on toward the next target.
  c.step(0.1, D, path);
  EXPECT_TRUE(c.isFollowingPath());
  // The next target, -1, lies below the start near 1, so progress shows as a falling setpoint.
  EXPECT_LT(c.commandedSetpoint()[0], c.interpolator().start()[0]);
  EXPECT_GT(c.currentDistance().cruise, 0.0);
}

TEST(AxisGroupControlFailures, UninitialisedMismatchedAndUnknownPaths) {
  ProfilePath p(1.0, 1.0);
  AxisGroupMoveControl fresh;
  // These two queries answer on a fresh control without throwing, unlike getRunStatus and the
  // motion calls checked below.
  EXPECT_FALSE(fresh.isInitialized());
  EXPECT_FALSE(fresh.isMoving());
  const char* notInitialised = "AxisGroupMoveControl: must be initialized for given operation";
  // Runs one call and requires the exact exception type, text and number. An exception of another
  // type is not caught here and fails the test.
  auto expectNotInitialised = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const actin::exception::internal::AxisGroupMoveControlNotInitializedException& e) {
      EXPECT_EQ(e.detail(), notInitialised);
      EXPECT_EQ(e.number(), 1002);
    }
  };
  expectNotInitialised([&] { (void)fresh.getRunStatus(); });
  expectNotInitialised([&] { fresh.startPath({1.0}, {0.0, 1.0}, false); });
  expectNotInitialised([&] { fresh.startBlend({1.0}, {1.0, 1.0}, p.path(), 1.0, 0.0, false); });
  expectNotInitialised([&] { fresh.step(0.002, 0.0, p.path()); });
  expectNotInitialised([&] { fresh.stepWithCapturedSpeed(0.002, 1.0); });
  // The refused calls must not leave the control half set up.
  EXPECT_FALSE(fresh.isInitialized());

  AxisGroupMoveControl c = readyControl({0.0, 0.0});
  c.startPath({1.0, 1.0}, {0.0, 2.0}, false);
  try {
    // Three values for a two-axis control. The distance of 5.0 differs from the running path's
    // 2.0, so a partly stored request would be noticed.
    c.startPath({1.0, 1.0, 1.0}, {0.0, 5.0}, false);
    ADD_FAILURE() << "no exception";
  } catch (const actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException& e) {
    EXPECT_EQ(e.detail(), "AxisGroupMoveControl: Initial setpoint and desired setpoint must be of the same size.");
    EXPECT_EQ(e.number(), 1001);
  }
  // The sizes are checked before anything is stored: the running path keeps its distance and its
  // target after the failure.
  EXPECT_EQ(c.completionDistance(), (BlendCruiseDistance{0.0, 2.0}));
  EXPECT_EQ(c.interpolator().end(), (AxisValues{1.0, 1.0}));
  EXPECT_THROW(c.startBlend({1.0}, {1.0, 1.0}, p.path(), 1.0, 0.0, false),
               actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException);
  EXPECT_TRUE(c.isFollowingPath());

  // Index 7 stands for a kind of path that the visitors do not handle. Each must throw a text with
  // its own name in it, instead of reading the record as some other type.
  const AxisGroupPathVariant unknown = AxisGroupPathVariant::fromRaw(&p.record, 7);
  auto whatOf = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<none>";
  };
  // The text names getPathDist, which shows that step asks for the distance before the speed or
  // acceleration.
  EXPECT_EQ(whatOf([&] { c.step(0.002, 0.0, unknown); }), "AxisGroupMoveControl::getPathDist non-exhaustive visitor!");
  EXPECT_EQ(whatOf([&] { AxisGroupMoveControl::getPathVelocity(0.0, unknown); }),
            "AxisGroupMoveControl::getPathVelocity non-exhaustive visitor!");
  EXPECT_EQ(whatOf([&] { AxisGroupMoveControl::getPathAcceleration(0.0, unknown); }),
            "AxisGroupMoveControl::getPathAcceleration non-exhaustive visitor!");
  EXPECT_EQ(whatOf([&] { AxisGroupMoveControl::getPathDuration(unknown); }),
            "AxisGroupMoveControl::getPathDuration non-exhaustive visitor!");
  EXPECT_EQ(whatOf([&] { trajectory::AxisGroupTrajectoryWrapper w(unknown); }),
            "AxisGroupTrajectoryWrapper::AxisGroupTrajectoryWrapper non-exhaustive visitor!");
  EXPECT_EQ(whatOf([&] { trajectory::AxisGroupTrajectoryWrapper w(AxisGroupPathVariant::fromRaw(&p.record, 3)); }),
            "AxisGroupTrajectoryWrapper::AxisGroupTrajectoryWrapper non-exhaustive visitor!");
  AxisValues seven;
  EXPECT_THROW(seven.assign(std::vector<double>(7).begin(), std::vector<double>(7).end()), std::length_error);
}

TEST(AxisGroupControlFailures, APathWithoutLengthCompletesAtOnceWithZeroSpeeds) {
  // With a length of zero, v / C would be infinite at speed 1 and NaN at speed 0. Both have to
  // come out as zero speeds, and the path counts as complete, so the setpoint is the target
  // itself.
  for (double speed : {1.0, 0.0}) {
    SCOPED_TRACE(speed);
    ProfilePath p(speed, 1.0);
    AxisGroupMoveControl c = readyControl({0.0, 1.0});
    c.startPath({1.0, 2.0}, {0.0, 0.0}, false);
    c.step(0.002, 0.0, p.path());
    EXPECT_TRUE(c.isReady());
    EXPECT_EQ(c.commandedSetpoint(), (AxisValues{1.0, 2.0}));
    EXPECT_EQ(c.commandedSpeeds(), (AxisValues{0.0, 0.0}));
    EXPECT_EQ(c.commandedAccelerations(), (AxisValues{0.0, 0.0}));
  }
}

TEST(AxisGroupControlText, TextForms) {
  std::ostringstream d;
  d << BlendCruiseDistance{0.5, 2.0};
  EXPECT_EQ(d.str(), "{Blend: 0.5 Cruise: 2}");
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.0, 1.0});
  c.startPath({1.0, 3.0}, {0.0, 2.0}, false);
  c.step(0.5, 0.0, p.path());
  std::ostringstream s;
  s << c;
  // A distance of 0.5 out of 2 is a quarter of the way, which gives 0.25 · 1 and 1 + 0.25 · 2. The
  // status is printed as its number, and each setpoint value is followed by a space, the last one
  // included.
  EXPECT_EQ(s.str(),
            "AxisGroupMoveControl(runStatus=1, currentDistance={Blend: 0 Cruise: 0.5}, "
            "completionDistance={Blend: 0 Cruise: 2}, commandedSetpoint=[0.25 1.5 ])");
  const BlendCruiseDistance a{1.0, 2.0}, b{0.5, 4.0};
  EXPECT_EQ(a + b, (BlendCruiseDistance{1.5, 6.0}));
  EXPECT_EQ(a - b, (BlendCruiseDistance{0.5, -2.0}));
  EXPECT_EQ(a * 2.0, (BlendCruiseDistance{2.0, 4.0}));
  // Division works part by part like the other operators, 1 / 0.5 and 2 / 4, and does not form a
  // ratio of totals.
  EXPECT_EQ(a / b, (BlendCruiseDistance{2.0, 0.5}));
}

TEST(AxisGroupControlCopies, AnAssignmentReusesTheTargetsStorage) {
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl source = readyControl({0.0, 0.0});
  source.startBlend({1.0, 1.0}, {0.8, 1.6}, p.path(), 1.0, 0.0, false);
  AxisGroupMoveControl published;
  // The first assignment has to allocate room for the two axes' profiles. Later ones of the same
  // size must write into that storage, so that copying in a control cycle needs no allocation.
  published = source;
  const auto* storage = published.blend().profiles().data();
  ASSERT_NE(storage, nullptr);
  // Changes the source, so that the setpoint comparison below proves the second assignment copied
  // new data and did not merely leave the storage alone.
  source.step(0.5, 0.0, p.path());
  published = source;
  EXPECT_EQ(published.blend().profiles().data(), storage);
  EXPECT_EQ(published.commandedSetpoint(), source.commandedSetpoint());
  published.reset();
  EXPECT_FALSE(published.isInitialized());
  // Reset empties the control but keeps the room for both axes.
  EXPECT_EQ(published.blend().profiles().capacity(), 2u);
}

// ---- the blend -------------------------------------------------------------------------

std::string runtimeErrorOf(const std::function<void()>& call) {
  // Returns the text of the expected exception type. Other types pass through and fail the test,
  // and a call that does not throw yields a text that cannot match.
  try {
    call();
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    return e.what();
  }
  return "<none>";
}

TEST(AxisGroupBlendTest, FractionFailuresAndTheirText) {
  ProfilePath p(1.0, 10.0);
  const AxisValues from{0.0}, speeds{0.0}, s{1.0}, target{2.0};
  const std::string expected = "Unknown error: percentCompleteAfterBlend expected to be less than 1.0";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    BlendCruiseDistance distance;
    bool given;
    double fraction;
  };
  // Without a given fraction it is B/2 over B/2 + C. For C = 0 that is 0.4 / 0.4 = 1, and for B =
  // C = 0 it is 0 / 0, a NaN. The limit is exclusive, and NaN must fail it too, so the check has
  // to accept values below 1 and not reject values from 1 up.
  for (const Case& k : std::vector<Case>{{"C = 0", {0.8, 0.0}, false, 0.0},
                                         {"B = C = 0", {0.0, 0.0}, false, 0.0},
                                         {"given NaN", {0.8, 1.6}, true, nan},
                                         {"given 1", {0.8, 1.6}, true, 1.0}}) {
    SCOPED_TRACE(k.name);
    AxisGroupBlend blend;
    const std::string what = runtimeErrorOf([&] {
      if (k.given)
        blend.init(from, speeds, s, target, k.distance, 1.0, p.path(), k.fraction);
      else
        blend.start(from, speeds, s, target, k.distance, 1.0, p.path());
    });
    // Searched for and not compared whole, since the exception may add text around the message.
    EXPECT_NE(what.find(expected), std::string::npos) << what;
    EXPECT_EQ(blend.target().size(), 0u);  // nothing stored
  }
  AxisGroupBlend blend;
  // Two current positions against one value in the other inputs: the blend checks sizes itself,
  // apart from the control's own check.
  EXPECT_THROW(blend.start({0.0, 0.0}, speeds, s, target, {0.8, 1.6}, 1.0, p.path()),
               actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException);
}

TEST(AxisGroupBlendTest, AGivenFractionWithoutCruiseFollowsTheMoveDirectly) {
  ProfilePath p(1.0, 10.0);
  AxisGroupMoveControl c = readyControl({0.0});
  // The same distances without a given fraction would fail, as C = 0 makes the computed one 1. The
  // given 0.5 is accepted, and with no cruise distance the control skips the blend.
  c.startBlend({2.0}, {0.8, 0.0}, p.path(), 1.0, 0.5, true);
  EXPECT_TRUE(c.isFollowingPath());
  EXPECT_EQ(c.blend().duration(), 0.0);
  // The path has no length, so the first step completes it and puts the axis on its target with
  // zero speed.
  c.step(0.002, 0.0, p.path());
  EXPECT_EQ(c.commandedSetpoint(), (AxisValues{2.0}));
  EXPECT_EQ(c.commandedSpeeds(), (AxisValues{0.0}));
  // Only finiteness is required, since a division by the zero length would show up here as
  // infinity or NaN.
  EXPECT_TRUE(std::isfinite(c.commandedAccelerations()[0]));
}

TEST(AxisGroupBlendTest, ProfilesPerAxis) {
  // Path speed 1, B = 0.8, C = 1.6: f = 0.2, L = 2, anchor time 0.4, end at 1.
  ProfilePath p(1.0, 10.0);
  // The columns are the axes. The rows are the current positions, the current speeds, the earlier
  // target s and the new target p.
  const AxisValues from{0.0, 0.9, 1.0};
  const AxisValues speeds{0.5, 0.5, 0.0};
  const AxisValues s{1.0, 1.0, 1.0};
  const AxisValues target{2.0, 0.0, 0.0};
  AxisGroupBlend blend;
  blend.start(from, speeds, s, target, {0.8, 1.6}, 1.0, p.path());
  ASSERT_EQ(blend.profiles().size(), 3u);
  // Axis 0 keeps its direction, axis 2 is at rest although its end speed is
  // negative: one profile each. Axis 1 moves away from its new target.
  EXPECT_EQ(blend.profiles()[0].second.getDuration(), 0.0);
  EXPECT_EQ(blend.profiles()[2].second.getDuration(), 0.0);
  // A reversing axis uses both profiles of its pair: 0.4 to come to rest at the anchor time, then
  // the remaining 0.6 of the blend's duration of 1.
  EXPECT_DOUBLE_EQ(blend.profiles()[1].first.getDuration(), 0.4);
  EXPECT_DOUBLE_EQ(blend.profiles()[1].second.getDuration(), 0.6);
  // The reversing axis comes to rest exactly at s at the anchor time.
  EXPECT_DOUBLE_EQ(blend.positionsAt(0.4)[1], 1.0);
  EXPECT_DOUBLE_EQ(blend.speedsAt(0.4)[1], 0.0);
  // After the anchor time the axis is already on its way to its new target of 0, hence below 1.
  EXPECT_LT(blend.positionsAt(0.7)[1], 1.0);
  // At the end: M = s + f·(p − s), V = (p − s)·v / L.
  const AxisValues end = blend.positionsAt(1.0);
  const AxisValues v = blend.speedsAt(1.0);
  // Axis 0 ends at 1 + 0.2 · (2 - 1) = 1.2 with the speed 1 · 1 / 2. Axes 1 and 2 end at 1 + 0.2 ·
  // (0 - 1) = 0.8 with -1 · 1 / 2.
  const double expectedEnd[] = {1.2, 0.8, 0.8};
  const double expectedSpeed[] = {0.5, -0.5, -0.5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(end[i], expectedEnd[i], 1e-12) << i;
    EXPECT_NEAR(v[i], expectedSpeed[i], 1e-12) << i;
  }
  // The start matches the current state.
  EXPECT_NEAR(blend.positionsAt(0.0)[1], 0.9, 1e-12);
  EXPECT_NEAR(blend.speedsAt(0.0)[0], 0.5, 1e-12);
  // advance reports the end in the call that reaches it.
  bool finished = false;
  // The two times add up to 0.99, just short of the end at 1. The next call adds up to exactly 1
  // and must report the end.
  blend.advance(0.5, 0.49, finished);
  EXPECT_FALSE(finished);
  blend.advance(0.5, 0.5, finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(blend.positions(), end);
  blend.clear();
  EXPECT_EQ(blend.duration(), 0.0);
  // A cleared blend has duration 0, so even a step of zero length at time zero counts as reaching
  // its end.
  blend.advance(0.0, 0.0, finished);
  EXPECT_TRUE(finished);
}

TEST(AxisGroupBlendTest, WithoutBlendDistanceTheAxesReachThePreviousTarget) {
  ProfilePath p(2.0, 10.0);
  AxisGroupBlend blend;
  // With B = 0 the fraction is 0 / 4 = 0, so the blend ends on s itself, still with the speed the
  // following path needs.
  blend.start({0.0}, {1.0}, {1.0}, {3.0}, {0.0, 4.0}, 1.0, p.path());
  EXPECT_NEAR(blend.positionsAt(1.0)[0], 1.0, 1e-12);
  // (p − s)·v / C = 2·2 / 4.
  EXPECT_NEAR(blend.speedsAt(1.0)[0], 1.0, 1e-12);
}

}  // namespace

namespace {

// The motion record hands the block on every cycle: the previous segment
// gets a copy, the current one an uninitialised block on the same storage.
TEST(AxisGroupControlCopies, TheMotionRecordsRollOverKeepsTheBlocksStorage) {
  ProfilePath p(1.0, 10.0);
  runtime::TargetMotionInfo info;
  // A reference into the record, used to fill the current segment before the roll-over. After it,
  // the tests read the segments through info again.
  AxisGroupMoveControl& first = info.firstSegment().axisGroupControl;
  first = readyControl({0.0, 0.0});
  first.startBlend({1.0, 1.0}, {0.8, 1.6}, p.path(), 1.0, 0.0, false);
  const auto* storage = first.blend().profiles().data();
  info.rollOver();
  EXPECT_TRUE(info.secondSegment().axisGroupControl.isBlending());
  EXPECT_FALSE(info.firstSegment().axisGroupControl.isInitialized());
  // The current segment's block is uninitialised but still owns its old storage, so the previous
  // segment must have received a copy and not taken the storage over.
  EXPECT_EQ(info.firstSegment().axisGroupControl.blend().profiles().data(), storage);
  EXPECT_EQ(info.firstSegment().profiles.capacity(), 0u);
  const auto* previous = info.secondSegment().axisGroupControl.blend().profiles().data();
  // Makes the current segment a running blend again. The second roll-over then copies onto a
  // previous segment that already has room, so from there on neither block may change its storage.
  info.firstSegment().axisGroupControl = info.secondSegment().axisGroupControl;
  info.rollOver();
  EXPECT_EQ(info.secondSegment().axisGroupControl.blend().profiles().data(), previous);
  EXPECT_EQ(info.firstSegment().axisGroupControl.blend().profiles().data(), storage);
}

}  // namespace
