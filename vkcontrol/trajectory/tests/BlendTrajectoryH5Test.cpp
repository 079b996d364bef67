// The move-pair blend trajectory and its blend builder: storing the pair,
// the fixed-time rule, path lengths, waypoint access and resolution, the
// choice of blend over segment kinds, motion versions and fixed times (with
// the fallbacks when a planner or the inverse kinematics fails), the
// acceleration margins, the joint-space conversions with and without a
// tracked frame, the tracked frame's hand-over, a pure-rotation tool motion,
// and a joint move blended into a linear move and stepped per cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/AllocationCount.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Q;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::BlendTrajectoryH5;
using trajectory::JointOrPoseVector;
using trajectory::JointSetpoint;
using trajectory::TrajectorySegmentVariant;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Blend container alternatives.
constexpr std::size_t kEmpty = 0, kSkip = 1, kPolynomial = 2, kCircular = 3, kOptimisedJoint = 4,
                      kOptimisedCartesian = 5;

Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

double maxAbs(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

Vector6d absolute(const Vector6d& v) {
  Vector6d r;
  for (unsigned i = 0; i < 6; ++i) r[i] = std::fabs(v[i]);
  return r;
}

bool finite(const Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

class FakeComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

class RecordingSkipData : public runtime::ISkipBlendNextWaypointData {
 public:
  void setSkipBlendSegment(const runtime::TargetMotionSegment& segment) override {
    ++calls;
    last = segment;
  }
  runtime::TargetMotionSegment getSkipBlendSegment() const override { return last; }
  int calls = 0;
  runtime::TargetMotionSegment last;
};

// The move geometry of the tests around the waypoint qW of the test arm.
// Joint moves approach and leave it along d1 and d2 at five times those
// offsets per second; Cartesian moves approach it along +x and leave it
// along +y (turning about z) at 0.25 m/s, 0.05 m away on each side.
struct Rig {
  enum Kind { Empty, Joint, Cartesian };

  Rig() {
    arm.conf.speeds = uniform(1e6);
    arm.conf.accelerations = uniform(1e6);
    arm.conf.torques = uniform(1e6);
    qW = zztest::kHome;
    W = kinematics::forwardKinematics(Q(qW), arm.tcp, arm.links);
    firstPose = W;
    firstPose.translation = firstPose.translation - Vector3d(0.05, 0.0, 0.0);
    secondPose = W;
    secondPose.translation = secondPose.translation + Vector3d(0.0, 0.05, 0.0);
    int32_t status = 0;
    qC1 = kinematics::inverseKinematics(firstPose, Q(qW), arm.tcp, arm.links, status, true, nullptr, nullptr, 1e-10,
                                        1e-10, 15)
              .toVector();
    reset();
  }

  void reset() {
    blend = std::make_unique<BlendTrajectoryH5>(&arm.payload, &arm.conf, &blendtest::toolConf(),
                                                arm.test.dynamics.get(), &target, &skipData);
    blend->setKinematics(arm.links);
    blend->setTcp(arm.tcp);
  }

  // The joint state at the blend start for a first move of the given kind.
  JointSetpoint jointStateFor(Kind first) const {
    JointSetpoint s;
    if (first == Cartesian) {
      s.positions = Q(qC1);
      s.speeds = kinematics::inverseVelocity(qC1, cartesianFirstVelocity, arm.tcp, arm.links);
    } else {
      s.positions = Q(qW - d1);
      s.speeds = d1 * 5.0;
    }
    return s;
  }

  void storeFirst(Kind kind, int version, double fixedTime = 0.0) {
    firstKind = kind;
    const runtime::TargetMotionSegment next;
    if (kind == Cartesian) {
      blend->setFirstMove(blendtest::cartesianSegment(qC1, Vector3d(0.05, 0.0, 0.0), arm.links), version,
                          JointOrPoseVector::pose(firstPose.toPose()), JointOrPoseVector::pose(cartesianFirstVelocity),
                          JointOrPoseVector::pose(Vector6d()), JointOrPoseVector::pose(cartesianFirstLimits),
                          firstAcceleration, fixedTime, waypoint(), next);
      // As movel does: the move's own joint motion at the blend start.
      blend->setFirstJointMotion(Vector6d(), jointStateFor(Cartesian).speeds);
    } else {
      blend->setFirstMove(kind == Joint ? blendtest::jointSegment(qW - d1, qW) : TrajectorySegmentVariant(), version,
                          JointOrPoseVector::joints(qW - d1), JointOrPoseVector::joints(d1 * 5.0),
                          JointOrPoseVector::joints(Vector6d()), JointOrPoseVector::joints(uniform(1.0)),
                          firstAcceleration, fixedTime, waypoint(), next);
    }
  }

  void storeSecond(Kind kind, int version, double fixedTime = 0.0, bool forceSkip = false) {
    if (kind == Cartesian) {
      blend->setSecondMove(blendtest::cartesianSegment(qW, Vector3d(0.0, 0.05, 0.0), arm.links), version,
                           JointOrPoseVector::pose(secondPose.toPose()),
                           JointOrPoseVector::pose(cartesianSecondVelocity), JointOrPoseVector::pose(Vector6d()),
                           JointOrPoseVector::pose(cartesianSecondLimits), secondAcceleration, fixedTime, forceSkip);
    } else {
      blend->setSecondMove(kind == Joint ? blendtest::jointSegment(qW, qW + d2) : TrajectorySegmentVariant(), version,
                           JointOrPoseVector::joints(qW + d2), JointOrPoseVector::joints(d2 * 5.0),
                           JointOrPoseVector::joints(Vector6d()), JointOrPoseVector::joints(uniform(1.0)),
                           secondAcceleration, fixedTime, forceSkip);
    }
  }

  trajectory::BlendWaypoint waypoint() const {
    if (poseWaypoint) return *poseWaypoint;
    return Q(qW);
  }

  void build() {
    const JointSetpoint state = jointStateFor(firstKind);
    target.setpoint = state;
    blend->buildBlend(state, arm.limits, &arm.flange);
  }

  zztest::Arm arm;
  FakeComputedTarget target;
  RecordingSkipData skipData;
  std::unique_ptr<BlendTrajectoryH5> blend;
  Kind firstKind = Joint;
  Vector6d qW;
  Vector6d qC1;
  Transform3d W, firstPose, secondPose;
  std::optional<Transform3d> poseWaypoint;
  Vector6d d1{0.05, 0.03, -0.02, 0.02, 0.01, 0.01};
  Vector6d d2{0.02, -0.04, 0.03, 0.01, -0.02, 0.02};
  Vector6d cartesianFirstVelocity{0.25, 0.0, 0.0, 0.0, 0.0, 0.0};
  Vector6d cartesianSecondVelocity{0.0, 0.25, 0.0, 0.0, 0.0, 0.1};
  Vector6d cartesianFirstLimits{0.25, 0.0, 0.0, 0.5, 0.0, 0.0};
  Vector6d cartesianSecondLimits{0.1, 0.0, 0.0, 1.0, 0.0, 0.0};
  double firstAcceleration = 1.0;
  double secondAcceleration = 2.5;
};

// A small tracked frame: shifted and turned a little about z.
Transform3d smallFrame() {
  return Transform3d(math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 0.02)), Vector3d(0.01, -0.005, 0.0));
}

template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(BlendTrajectoryH5, ANewObjectHasNoBlendAndSetFirstMoveHandsOnTheNextWaypointData) {
  Rig rig;
  EXPECT_FALSE(rig.blend->hasPoseWaypoint());
  EXPECT_FALSE(rig.blend->isBlendPending());
  EXPECT_TRUE(rig.blend->getFirstState().position.isJoints());
  EXPECT_EQ(rig.blend->getFirstState().motionVersion, 2);
  EXPECT_THROW(rig.blend->getDuration(), container::InvalidVariantContainerContents);
  JointSetpoint s;
  EXPECT_THROW(rig.blend->step(0.002, s, rig.arm.tcp, rig.arm.links), container::InvalidVariantContainerContents);

  runtime::TargetMotionSegment next;
  next.setPoseTarget(Vector6d(0.1, 0.2, 0.3, 0.0, 0.0, 0.0));
  rig.blend->setFirstMove(blendtest::jointSegment(rig.qW - rig.d1, rig.qW), 1, JointOrPoseVector::joints(rig.qW),
                          JointOrPoseVector::joints(Vector6d()), JointOrPoseVector::joints(Vector6d()),
                          JointOrPoseVector::joints(uniform(1.0)), 1.0, 0.0, Q(rig.qW), next, 0.03);
  EXPECT_EQ(rig.skipData.calls, 1);
  EXPECT_EQ(rig.skipData.last.poseTarget()[1], 0.2);
  EXPECT_EQ(rig.blend->getBlendRadius(), 0.03);
  EXPECT_EQ(rig.blend->getFixedTime(), 0.0);
}

TEST(BlendTrajectoryH5, APairKeepsAFixedTimeOnlyWhenBothMovesHaveOne) {
  struct Case {
    double first, second, expected;
  };
  for (const Case c : {Case{2.0, 3.0, 5.0}, Case{2.0, 0.0, 0.0}, Case{0.0, 3.0, 0.0}, Case{0.0, 0.0, 0.0}}) {
    Rig rig;
    rig.storeFirst(Rig::Joint, 1, c.first);
    EXPECT_EQ(rig.blend->getFixedTime(), c.first);
    rig.storeSecond(Rig::Joint, 1, c.second);
    EXPECT_EQ(rig.blend->getFixedTime(), c.expected) << c.first << " then " << c.second;
  }
}

TEST(BlendTrajectoryH5, PathLengthOfJointAndCartesianPairs) {
  Rig rig;
  // Joint pair from zero through joint 1 = 1 rad to joint 1 = 2 rad: a
  // quarter of the two joint distances.
  const runtime::TargetMotionSegment next;
  const Vector6d zero;
  rig.blend->setFirstMove(blendtest::jointSegment(zero, Vector6d(1, 0, 0, 0, 0, 0)), 1, JointOrPoseVector::joints(zero),
                          JointOrPoseVector::joints(zero), JointOrPoseVector::joints(zero),
                          JointOrPoseVector::joints(uniform(1.0)), 1.0, 0.0, Q(Vector6d(1, 0, 0, 0, 0, 0)), next);
  rig.blend->setSecondMove(blendtest::jointSegment(Vector6d(1, 0, 0, 0, 0, 0), Vector6d(2, 0, 0, 0, 0, 0)), 1,
                           JointOrPoseVector::joints(Vector6d(2, 0, 0, 0, 0, 0)), JointOrPoseVector::joints(zero),
                           JointOrPoseVector::joints(zero), JointOrPoseVector::joints(uniform(1.0)), 1.0, 0.0, false);
  EXPECT_DOUBLE_EQ(rig.blend->getPathLength(), 0.5);
  EXPECT_DOUBLE_EQ(rig.blend->getLength(), 0.5);

  // Cartesian pair: the tool distances to the waypoint and on.
  rig.storeFirst(Rig::Cartesian, 1);
  rig.storeSecond(Rig::Cartesian, 1);
  EXPECT_NEAR(rig.blend->getPathLength(), 0.1, 1e-12);

  // A pose waypoint has no joint angles to measure from.
  rig.poseWaypoint = rig.W;
  rig.storeFirst(Rig::Cartesian, 1);
  EXPECT_TRUE(rig.blend->hasPoseWaypoint());
  EXPECT_EQ(messageOf<runtime_exception::runtimeErrorUnknownProblemException>([&] { rig.blend->getPathLength(); }),
            runtime_exception::runtimeErrorUnknownProblemException("mWaypoint does not contain joint angles.").what());
}

TEST(BlendTrajectoryH5, WaypointAccessAndResolution) {
  Rig rig;
  rig.storeFirst(Rig::Joint, 1);
  EXPECT_EQ(messageOf<runtime_exception::runtimeErrorUnknownProblemException>([&] { rig.blend->waypointPose(); }),
            runtime_exception::runtimeErrorUnknownProblemException("mWaypoint does not contain a pose.").what());
  EXPECT_THROW(rig.blend->resolveWaypointJoints(Transform3d(), Q(rig.qW)),
               runtime_exception::runtimeErrorUnknownProblemException);

  // A reachable pose in a frame becomes the joint angles of frame o pose.
  const Transform3d F = smallFrame();
  rig.poseWaypoint = F.inverse() * rig.W;
  rig.storeFirst(Rig::Joint, 1);
  rig.blend->resolveWaypointJoints(F, Q(rig.qW));
  ASSERT_FALSE(rig.blend->hasPoseWaypoint());
  const Transform3d reached = kinematics::forwardKinematics(rig.blend->waypointJointAngles(), rig.arm.tcp, rig.arm.links);
  EXPECT_TRUE(reached.isClose(rig.W, 1e-9));

  // An unreachable pose throws naming movej, with the waypoint already
  // overwritten by joint angles.
  Transform3d far = rig.W;
  far.translation = Vector3d(5.0, 0.0, 0.0);
  rig.poseWaypoint = far;
  rig.storeFirst(Rig::Joint, 1);
  const std::string text = messageOf<runtime_exception::invKinConvergenceException>(
      [&] { rig.blend->resolveWaypointJoints(Transform3d(), Q(rig.qW)); });
  EXPECT_NE(text.find("movej"), std::string::npos) << text;
  EXPECT_FALSE(rig.blend->hasPoseWaypoint());
}

TEST(BlendTrajectoryH5, FirstStateReanchoredAtAJointSetpoint) {
  Rig rig;
  JointSetpoint s;
  s.positions = Q(rig.qC1);
  s.speeds = Vector6d(0.1, -0.2, 0.1, 0.05, 0.0, 0.3);
  s.accelerations = Vector6d(0.5, 0.0, -0.4, 0.0, 0.2, 0.0);

  // Empty first segment: nothing changes.
  rig.blend->setFirstStateFromJointState(s);
  EXPECT_TRUE(rig.blend->getFirstState().position.isJoints());
  EXPECT_EQ(rig.blend->getFirstState().position.getJoints(), Vector6d());

  rig.storeFirst(Rig::Joint, 1);
  rig.blend->setFirstStateFromJointState(s);
  EXPECT_EQ(rig.blend->getFirstState().position.getJoints(), s.positions.toVector());
  EXPECT_EQ(rig.blend->getFirstState().velocity.getJoints(), s.speeds);
  EXPECT_EQ(rig.blend->getFirstState().acceleration.getJoints(), s.accelerations);

  rig.storeFirst(Rig::Cartesian, 1);
  rig.blend->setFirstStateFromJointState(s);
  const auto& st = rig.blend->getFirstState();
  const Vector6d pose = kinematics::forwardKinematics(s.positions, rig.arm.tcp, rig.arm.links).toPose();
  EXPECT_TRUE(st.position.getPose().isClose(pose, 1e-12));
  const math::Matrix6d J = kinematics::jacobian(s.positions, rig.arm.tcp, rig.arm.links);
  const math::Matrix6d Jd = kinematics::jacobianDerivative(s.positions, s.speeds, rig.arm.tcp, rig.arm.links);
  EXPECT_TRUE(st.velocity.getPose().isClose(J * s.speeds, 1e-12));
  EXPECT_TRUE(st.acceleration.getPose().isClose(J * s.accelerations + Jd * s.speeds, 1e-12));
}

// The decision over segment kinds, motion versions, fixed times and the
// forced skip, each row once without and once with a tracked frame. Only
// the circular and a successful optimised Cartesian blend leave the frame
// engaged.
TEST(BlendBuilder, DecisionTable) {
  struct Row {
    const char* name;
    Rig::Kind first, second;
    int v1, v2;
    double fixed1, fixed2;
    bool forceSkip;
    bool tightLimits;  // the optimised planners find no feasible timing
    std::size_t expected;
  };
  const Row rows[] = {
      {"forced skip on a Cartesian pair", Rig::Cartesian, Rig::Cartesian, 1, 1, 0, 0, true, false, kSkip},
      {"forced skip on a joint pair", Rig::Joint, Rig::Joint, 2, 2, 0, 0, true, false, kSkip},
      {"Cartesian pair, classic", Rig::Cartesian, Rig::Cartesian, 1, 1, 0, 0, false, false, kCircular},
      {"Cartesian pair, classic, fixed time", Rig::Cartesian, Rig::Cartesian, 1, 1, 2, 3, false, false, kCircular},
      {"Cartesian pair, versions 1 and 2", Rig::Cartesian, Rig::Cartesian, 1, 2, 0, 0, false, false,
       kOptimisedCartesian},
      {"Cartesian pair, versions 2 and 1", Rig::Cartesian, Rig::Cartesian, 2, 1, 0, 0, false, false,
       kOptimisedCartesian},
      {"Cartesian pair, optimised, fixed time beyond the estimates", Rig::Cartesian, Rig::Cartesian, 2, 2, 100, 100,
       false, false, kSkip},
      {"Cartesian pair, optimised, planner fails", Rig::Cartesian, Rig::Cartesian, 2, 2, 0, 0, false, true, kSkip},
      {"joint then Cartesian, fixed time", Rig::Joint, Rig::Cartesian, 1, 1, 2, 3, false, false, kSkip},
      {"joint pair, fixed time, optimised", Rig::Joint, Rig::Joint, 2, 2, 2, 3, false, false, kSkip},
      {"joint pair, fixed time not a number", Rig::Joint, Rig::Joint, 1, 1, 2, kNaN, false, false, kSkip},
      {"joint pair, one fixed time only", Rig::Joint, Rig::Joint, 1, 1, 0, 3, false, false, kPolynomial},
      {"joint pair, classic", Rig::Joint, Rig::Joint, 1, 1, 0, 0, false, false, kPolynomial},
      {"joint then Cartesian, classic", Rig::Joint, Rig::Cartesian, 1, 1, 0, 0, false, false, kPolynomial},
      {"Cartesian then joint, classic", Rig::Cartesian, Rig::Joint, 1, 1, 0, 0, false, false, kPolynomial},
      {"joint pair, optimised", Rig::Joint, Rig::Joint, 2, 2, 0, 0, false, false, kOptimisedJoint},
      {"joint pair, versions 1 and 2", Rig::Joint, Rig::Joint, 1, 2, 0, 0, false, false, kOptimisedJoint},
      {"joint then Cartesian, optimised", Rig::Joint, Rig::Cartesian, 2, 1, 0, 0, false, false, kOptimisedJoint},
      {"Cartesian then joint, optimised", Rig::Cartesian, Rig::Joint, 1, 2, 0, 0, false, false, kOptimisedJoint},
      {"joint pair, optimised, planner fails", Rig::Joint, Rig::Joint, 2, 2, 0, 0, false, true, kSkip},
      {"Cartesian then joint, optimised, planner fails", Rig::Cartesian, Rig::Joint, 2, 2, 0, 0, false, true, kSkip},
      {"empty then Cartesian", Rig::Empty, Rig::Cartesian, 1, 1, 0, 0, false, false, kSkip},
      {"Cartesian then empty, optimised", Rig::Cartesian, Rig::Empty, 2, 2, 0, 0, false, false, kSkip},
      {"empty pair", Rig::Empty, Rig::Empty, 1, 1, 0, 0, false, false, kSkip},
  };
  for (const Row& row : rows) {
    for (const bool tracked : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (tracked ? ", tracked frame" : ""));
      Rig rig;
      if (row.tightLimits) rig.arm.conf.speeds = uniform(1e-4);
      rig.storeFirst(row.first, row.v1, row.fixed1);
      rig.storeSecond(row.second, row.v2, row.fixed2, row.forceSkip);
      if (tracked) rig.blend->setTrackedFrame(smallFrame());
      ASSERT_NO_THROW(rig.build());
      EXPECT_EQ(rig.blend->getBlend().index(), row.expected);
      const bool keepsFrame = row.expected == kCircular || row.expected == kOptimisedCartesian;
      EXPECT_EQ(rig.blend->getTrackedFrame().has_value(), tracked && keepsFrame);
      if (row.first != Rig::Empty && row.second != Rig::Empty) {
        EXPECT_TRUE(std::isfinite(rig.blend->getDuration()));
        EXPECT_GE(rig.blend->getDuration(), 0.0);
      }
    }
  }
}

// The circular blend receives the larger of the two limits (the first
// state's on a tie or a value that is not a number) with the acceleration
// margin, the waypoint's position (from a pose waypoint or through the
// forward kinematics), the tool's equivalent radius and the fixed time: it
// moves exactly like one built from those values.
TEST(BlendBuilder, CircularBlendArguments) {
  struct Case {
    const char* name;
    double a1, a2;
    bool poseWaypoint;
    double fixed1, fixed2;
    double acceleration, linear, angular;
  };
  const Case cases[] = {
      {"limits 1.0 and 2.5", 1.0, 2.5, false, 0, 0, 3.0, 0.25, 1.0},
      {"second limit not a number", 1.0, kNaN, false, 0, 0, 1.2, 0.25, 1.0},
      {"pose waypoint", 2.0, 1.0, true, 0, 0, 2.4, 0.25, 1.0},
      {"fixed time", 1.0, 1.0, false, 0.6, 0.7, 1.2, 0.25, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.firstAcceleration = c.a1;
    rig.secondAcceleration = c.a2;
    Vector3d corner = rig.W.translation;
    if (c.poseWaypoint) {
      Transform3d p = rig.W;
      p.translation = p.translation + Vector3d(0.0, 0.0, 0.01);
      rig.poseWaypoint = p;
      corner = p.translation;
    }
    rig.storeFirst(Rig::Cartesian, 1, c.fixed1);
    rig.storeSecond(Rig::Cartesian, 1, c.fixed2);
    rig.build();
    ASSERT_EQ(rig.blend->getBlend().index(), kCircular);
    const trajectory::CartCircularBlendTrajectory expected(
        rig.firstPose.toPose(), rig.secondPose.toPose(), rig.cartesianFirstVelocity, rig.cartesianSecondVelocity,
        c.linear, c.angular, c.acceleration, corner, blendtest::toolConf().getEquivalentRadius(), c.fixed1 + c.fixed2);
    const auto& built = rig.blend->getBlend().getAs<trajectory::CartCircularBlendTrajectory>();
    EXPECT_EQ(built.getDuration(), expected.getDuration());
    EXPECT_EQ(built.getAcceleration(), expected.getAcceleration());
    for (const double f : {0.0, 0.3, 0.6, 1.0}) {
      const double t = f * expected.getDuration();
      EXPECT_TRUE(built.getPose(t).isClose(expected.getPose(t), 0.0)) << "t = " << t;
    }
  }
}

// The blend container empties when it is reset and when the builder replaces
// the circular blend (that a container destroys what it held is the variant
// container's own test).
TEST(BlendBuilder, ResettingOrReplacingTheCircularBlendEmptiesTheContainer) {
  Rig rig;
  rig.storeFirst(Rig::Cartesian, 1);
  rig.storeSecond(Rig::Cartesian, 1);
  rig.build();
  ASSERT_EQ(rig.blend->getBlend().index(), kCircular);
  rig.blend->getBlend().reset();
  EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);

  // Built again, then replaced by a skip blend, then by a circular one.
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kCircular);
  rig.storeSecond(Rig::Cartesian, 1, 0.0, true);
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kSkip);
  rig.storeSecond(Rig::Cartesian, 1);
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kCircular);
}

// A blend that cannot keep its limits is not used: the moves run one after
// the other (the skip blend, which takes a tracked frame over).
TEST(BlendBuilder, BlendsThatCannotKeepTheirLimitsBecomeSkipBlends) {
  for (const bool tracked : {false, true}) {
    SCOPED_TRACE(tracked ? "tracked frame" : "no frame");
    // 2 m/s, 5 cm before the corner, cannot slow to the 0.25 m/s limit (or
    // stop) there at 3 m/s^2.
    Rig cartesian;
    cartesian.cartesianFirstVelocity = Vector6d(2.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    cartesian.storeFirst(Rig::Cartesian, 1);
    cartesian.storeSecond(Rig::Cartesian, 1);
    if (tracked) cartesian.blend->setTrackedFrame(smallFrame());
    cartesian.build();
    EXPECT_EQ(cartesian.blend->getBlend().index(), kSkip);
    EXPECT_FALSE(cartesian.blend->getTrackedFrame().has_value());

    // A joint that cruises at its 0.3 rad/s limit into the blend and leaves
    // it speeding up at 2 rad/s^2: over any duration the quintic either
    // passes 0.3 rad/s or 2.4 rad/s^2.
    Rig joint;
    const runtime::TargetMotionSegment next;
    const Vector6d qW = joint.qW;
    joint.blend->setFirstMove(blendtest::jointSegment(qW + Vector6d(0.5, 0, 0, 0, 0, 0), qW), 1,
                              JointOrPoseVector::joints(qW + Vector6d(0.25, 0, 0, 0, 0, 0)),
                              JointOrPoseVector::joints(Vector6d(-0.3, 0, 0, 0, 0, 0)),
                              JointOrPoseVector::joints(Vector6d()), JointOrPoseVector::joints(uniform(0.3)), 2.0,
                              0.0, Q(qW), next);
    joint.blend->setSecondMove(blendtest::jointSegment(qW, qW - Vector6d(0.5, 0, 0, 0, 0, 0)), 1,
                               JointOrPoseVector::joints(qW), JointOrPoseVector::joints(Vector6d(-0.2, 0, 0, 0, 0, 0)),
                               JointOrPoseVector::joints(Vector6d(-2.0, 0, 0, 0, 0, 0)),
                               JointOrPoseVector::joints(uniform(0.3)), 2.0, 0.0, false);
    if (tracked) joint.blend->setTrackedFrame(smallFrame());
    JointSetpoint state;
    state.positions = Q(qW + Vector6d(0.25, 0, 0, 0, 0, 0));
    state.speeds = Vector6d(-0.3, 0, 0, 0, 0, 0);
    joint.target.setpoint = state;
    joint.blend->buildBlend(state, joint.arm.limits, &joint.arm.flange);
    EXPECT_EQ(joint.blend->getBlend().index(), kSkip);
    EXPECT_FALSE(joint.blend->getTrackedFrame().has_value());
  }
}

// A movel into a movel at 90 degrees (0.25 m/s and 1.2 m/s^2 each, so the
// blend gets 1.44 m/s^2), blended from 5 cm, 5 mm and 0.3 mm before the
// corner at the speed each move has there, and stepped every 2 ms through
// the inverse kinematics: from the first move's velocity at the blend start
// to the second move's at its end, the tool never goes faster than 0.25 m/s
// nor accelerates harder than 1.44 m/s^2. (At 0.3 mm the lines used to miss
// their ends, about 12 m/s^2.)
TEST(BlendBuilder, RightAngleLinearPairKeepsItsSpeedAndAccelerationCycleByCycle) {
  for (const double radius : {0.05, 0.005, 0.0003}) {
    SCOPED_TRACE(radius);
    Rig rig;
    const double v = std::min(0.25, std::sqrt(2.0 * 1.2 * radius));
    rig.firstPose.translation = rig.W.translation - Vector3d(radius, 0.0, 0.0);
    rig.secondPose.translation = rig.W.translation + Vector3d(0.0, radius, 0.0);
    int32_t status = 0;
    rig.qC1 = kinematics::inverseKinematics(rig.firstPose, Q(rig.qW), rig.arm.tcp, rig.arm.links, status, true,
                                            nullptr, nullptr, 1e-10, 1e-10, 15)
                  .toVector();
    rig.firstAcceleration = rig.secondAcceleration = 1.2;
    rig.cartesianFirstLimits = rig.cartesianSecondLimits = Vector6d(0.25, 0.0, 0.0, 1.0, 0.0, 0.0);
    rig.cartesianFirstVelocity = Vector6d(v, 0.0, 0.0, 0.0, 0.0, 0.0);
    rig.cartesianSecondVelocity = Vector6d(0.0, v, 0.0, 0.0, 0.0, 0.0);
    rig.storeFirst(Rig::Cartesian, 1);
    rig.storeSecond(Rig::Cartesian, 1);
    rig.build();
    ASSERT_EQ(rig.blend->getBlend().index(), kCircular);
    constexpr double dt = 0.002;
    const auto& links = rig.arm.links;
    const Transform3d& tcp = rig.arm.tcp;
    JointSetpoint s = rig.jointStateFor(Rig::Cartesian);
    Vector3d p = kinematics::forwardKinematics(s.positions, tcp, links).translation;
    ASSERT_TRUE(p.isClose(rig.firstPose.translation, 1e-9));
    // The mean velocity over a cycle is the velocity in its middle.
    Vector3d velocity = rig.cartesianFirstVelocity.getTranslation();
    double mid = 0.0, t = 0.0, topSpeed = 0.0, topAcceleration = 0.0;
    for (int i = 0; i < 5000; ++i) {
      const double h = rig.blend->step(dt, s, tcp, links);
      if (h <= 0.0) break;
      const Vector3d next = kinematics::forwardKinematics(s.positions, tcp, links).translation;
      if (h > 1e-4) {
        const Vector3d vn = (next - p) / h;
        topSpeed = std::max(topSpeed, vn.norm());
        topAcceleration = std::max(topAcceleration, (vn - velocity).norm() / (t + 0.5 * h - mid));
        velocity = vn;
        mid = t + 0.5 * h;
      }
      t += h;
      p = next;
    }
    EXPECT_NEAR(t, rig.blend->getDuration(), 1e-12);
    ASSERT_TRUE(p.isClose(rig.secondPose.translation, 1e-9));
    topAcceleration =
        std::max(topAcceleration, (rig.cartesianSecondVelocity.getTranslation() - velocity).norm() / (t - mid));
    // The inverse kinematics solves each pose to 1e-10 m: over a 2 ms cycle
    // that is a few 1e-5 m/s^2 of noise.
    EXPECT_LE(topSpeed, 0.25 * (1 + 1e-6));
    EXPECT_LE(topAcceleration, 1.44 + 1e-4);
  }
}

// The optimised planners get the summed segment durations, the side-time
// estimates of the states as stored (incoming first to the planner) and,
// for the joint-space one, the converted states; under a tracked frame the
// joint-space blend carries the frame. Each installed blend equals one
// planned directly from those values, and not one with the estimates
// swapped.
TEST(BlendBuilder, OptimisedBlendsArePlannedFromTheStoredPair) {
  const Transform3d F = smallFrame();
  {
    Rig rig;
    // The second move reaches 0.05 m at 0.5 m/s: 0.2 s against the first
    // move's 0.4 s.
    rig.cartesianSecondVelocity = Vector6d(0.0, 0.5, 0.0, 0.0, 0.0, 0.1);
    rig.storeFirst(Rig::Joint, 2);
    rig.storeSecond(Rig::Cartesian, 2);
    rig.blend->setTrackedFrame(F);
    rig.build();
    ASSERT_EQ(rig.blend->getBlend().index(), kOptimisedJoint);
    const double total = rig.blend->getFirstSegment().get().getDuration() +
                         rig.blend->getSecondSegment().get().getDuration();
    const trajectory::JointBlendState start{rig.blend->getFirstState().position.getJoints(),
                                            rig.blend->getFirstState().velocity.getJoints()};
    const trajectory::JointBlendState end{rig.blend->getSecondState().position.getJoints(),
                                          rig.blend->getSecondState().velocity.getJoints()};
    // The second side's distance is measured to the waypoint expressed in
    // the tracked frame.
    const double tOut = 2.0 * math::distance(rig.secondPose.translation, (F.inverse() * rig.W).translation) / 0.5;
    const auto settings = rig.arm.jointSettings();
    const auto direct = trajectory::ZoreZazuJointSpaceBlend::create(settings, start, end, total, 0.4, tOut);
    const auto swapped = trajectory::ZoreZazuJointSpaceBlend::create(settings, start, end, total, tOut, 0.4);
    ASSERT_TRUE(direct.hasBlend());
    const auto& built = rig.blend->getBlend().getAs<trajectory::ZoreZazuJointSpaceBlend>();
    EXPECT_NEAR(built.getDuration(), direct.blend().getDuration(), 1e-12);
    EXPECT_NEAR(built.getSwitchTime(), direct.blend().getSwitchTime(), 1e-12);
    if (swapped.hasBlend()) {
      EXPECT_NE(built.getSwitchTime(), swapped.blend().getSwitchTime());
    }
    EXPECT_TRUE(built.frame.isClose(F.inverse(), 1e-15));
  }
  {
    Rig rig;
    rig.cartesianSecondVelocity = Vector6d(0.0, 0.5, 0.0, 0.0, 0.0, 0.1);
    rig.storeFirst(Rig::Cartesian, 2);
    rig.storeSecond(Rig::Cartesian, 1);
    rig.build();
    ASSERT_EQ(rig.blend->getBlend().index(), kOptimisedCartesian);
    const double total = rig.blend->getFirstSegment().get().getDuration() +
                         rig.blend->getSecondSegment().get().getDuration();
    const trajectory::CartesianBlendState start{rig.firstPose.toPose(), rig.cartesianFirstVelocity};
    const trajectory::CartesianBlendState end{rig.secondPose.toPose(), rig.cartesianSecondVelocity};
    const auto settings = rig.arm.cartesianSettings();
    const Q startJoints = rig.target.setpoint.positions;
    const auto direct = trajectory::ZoreZazuCartesianBlend::create(settings, start, startJoints, end, total, 0.4, 0.2, 0.0);
    const auto swapped = trajectory::ZoreZazuCartesianBlend::create(settings, start, startJoints, end, total, 0.2, 0.4, 0.0);
    ASSERT_TRUE(direct.hasBlend());
    const auto& built = rig.blend->getBlend().getAs<trajectory::ZoreZazuCartesianBlend>();
    EXPECT_NEAR(built.getDuration(), direct.blend().getDuration(), 1e-12);
    EXPECT_NEAR(built.position.T1, direct.blend().position.T1, 1e-12);
    if (swapped.hasBlend()) {
      EXPECT_NE(built.position.T1, swapped.blend().position.T1);
    }
  }
}

TEST(BlendBuilder, AFailedWaypointSolutionAfterACartesianMoveFallsBackToASkipBlend) {
  Rig rig;
  rig.storeFirst(Rig::Cartesian, 2);
  rig.storeSecond(Rig::Joint, 2);
  // A good frame: the waypoint is solved again near the first state's joints
  // in the frame's coordinates and replaced by that solution.
  const Transform3d F = smallFrame();
  rig.blend->setTrackedFrame(F);
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kOptimisedJoint);
  const Transform3d solved = kinematics::forwardKinematics(rig.blend->waypointJointAngles(), rig.arm.tcp, rig.arm.links);
  EXPECT_TRUE(solved.isClose(F.inverse() * rig.W, 1e-9));

  // A frame far away: the waypoint cannot be reached, which is no error.
  rig.reset();
  rig.storeFirst(Rig::Cartesian, 2);
  rig.storeSecond(Rig::Joint, 2);
  rig.blend->setTrackedFrame(Transform3d(math::Rotation3d::identity(), Vector3d(10.0, 0.0, 0.0)));
  ASSERT_NO_THROW(rig.build());
  EXPECT_EQ(rig.blend->getBlend().index(), kSkip);
  EXPECT_FALSE(rig.blend->hasPoseWaypoint());
  EXPECT_FALSE(rig.blend->getTrackedFrame().has_value());

  // Two joint moves: the waypoint is left as stored.
  rig.reset();
  rig.storeFirst(Rig::Joint, 2);
  rig.storeSecond(Rig::Joint, 2);
  rig.blend->setTrackedFrame(F);
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kOptimisedJoint);
  EXPECT_EQ(rig.blend->waypointJointAngles(), Q(rig.qW));
}

// Of the inverse kinematics in the joint-space preparation, only the
// waypoint's resolution is checked: the second state's own solution is used
// as it comes.
TEST(BlendBuilder, InverseKinematicsFailuresInTheJointSpacePreparation) {
  {
    Rig rig;
    rig.secondPose.translation = Vector3d(5.0, 0.0, 0.0);
    rig.storeFirst(Rig::Joint, 1);
    rig.storeSecond(Rig::Cartesian, 1);
    ASSERT_NO_THROW(rig.build());
    EXPECT_TRUE(rig.blend->getSecondState().position.isJoints());
    // No polynomial from the first state to the solver's last iterate keeps
    // the limits: the moves run one after the other.
    EXPECT_EQ(rig.blend->getBlend().index(), kSkip);
  }
  {
    Rig rig;
    Transform3d far = rig.W;
    far.translation = Vector3d(5.0, 0.0, 0.0);
    rig.poseWaypoint = far;
    rig.storeFirst(Rig::Joint, 1);
    rig.storeSecond(Rig::Cartesian, 1);
    rig.blend->setTrackedFrame(smallFrame());
    const std::string text = messageOf<runtime_exception::invKinConvergenceException>([&] { rig.build(); });
    EXPECT_NE(text.find("movej"), std::string::npos) << text;
    EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);
    EXPECT_FALSE(rig.blend->hasPoseWaypoint());
  }
}

TEST(BlendBuilder, WrongKindsAndPoseWaypointsLeaveTheBlendEmpty) {
  Rig rig;
  // A previous blend is dropped before the builder fails.
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Joint, 1);
  rig.build();
  ASSERT_EQ(rig.blend->getBlend().index(), kPolynomial);

  // A Cartesian pair whose second position was stored as joint values.
  rig.storeFirst(Rig::Cartesian, 1);
  rig.blend->setSecondMove(blendtest::cartesianSegment(rig.qW, Vector3d(0.0, 0.05, 0.0), rig.arm.links), 1,
                           JointOrPoseVector::joints(rig.qW), JointOrPoseVector::pose(rig.cartesianSecondVelocity),
                           JointOrPoseVector::pose(Vector6d()), JointOrPoseVector::pose(rig.cartesianSecondLimits),
                           2.5, 0.0, false);
  EXPECT_THROW(rig.build(), std::bad_variant_access);
  EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);
  EXPECT_THROW(rig.blend->getDuration(), container::InvalidVariantContainerContents);

  // A Cartesian second move with a pose waypoint and no tracked frame.
  rig.poseWaypoint = rig.W;
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Cartesian, 1);
  EXPECT_EQ(messageOf<runtime_exception::runtimeErrorUnknownProblemException>([&] { rig.build(); }),
            runtime_exception::runtimeErrorUnknownProblemException("mWaypoint does not contain joint angles.").what());
  EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);

  // The optimised joint-space blend reads the waypoint's joint angles.
  rig.storeFirst(Rig::Joint, 2);
  rig.storeSecond(Rig::Joint, 2);
  EXPECT_THROW(rig.build(), runtime_exception::runtimeErrorUnknownProblemException);
  EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);
  // The classic one does not, nor do the Cartesian blends (they read the
  // pose).
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Joint, 1);
  EXPECT_NO_THROW(rig.build());
  EXPECT_EQ(rig.blend->getBlend().index(), kPolynomial);
  rig.storeFirst(Rig::Cartesian, 1);
  rig.storeSecond(Rig::Cartesian, 1);
  EXPECT_NO_THROW(rig.build());
  EXPECT_EQ(rig.blend->getBlend().index(), kCircular);

  // An empty first segment before a joint segment: the optimised branch
  // asks the empty segment for its duration.
  rig.poseWaypoint.reset();
  rig.storeFirst(Rig::Empty, 2);
  rig.storeSecond(Rig::Joint, 2);
  EXPECT_THROW(rig.build(), container::InvalidVariantContainerContents);
  EXPECT_EQ(rig.blend->getBlend().index(), kEmpty);
}

TEST(BlendBuilder, AccelerationMarginGoesToTheStateWhoseOtherEndIsJointValued) {
  Rig rig;
  rig.firstAcceleration = 2.0;
  rig.secondAcceleration = 3.0;
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Joint, 1);
  rig.build();
  EXPECT_EQ(rig.blend->getBlend().index(), kPolynomial);
  EXPECT_DOUBLE_EQ(rig.blend->getFirstState().limits.acceleration, 2.4);
  EXPECT_DOUBLE_EQ(rig.blend->getSecondState().limits.acceleration, 3.6);

  // Cartesian first move: its converted limit gets the margin, the joint
  // move's stays. The first tool motion is along +x without rotation.
  rig.reset();
  rig.firstAcceleration = 1.0;
  rig.secondAcceleration = 3.0;
  rig.storeFirst(Rig::Cartesian, 1);
  rig.storeSecond(Rig::Joint, 1);
  rig.build();
  {
    const JointSetpoint js = rig.jointStateFor(Rig::Cartesian);
    const double converted = maxAbs(kinematics::inverseAcceleration(js.positions, js.speeds,
                                                                    Vector6d(1.0, 0, 0, 0, 0, 0), rig.arm.tcp,
                                                                    rig.arm.links));
    const auto& first = rig.blend->getFirstState();
    EXPECT_NEAR(first.limits.acceleration, 1.2 * converted, 1e-9 * converted);
    const Vector6d speeds =
        absolute(kinematics::inverseVelocity(js.positions, Vector6d(0.25, 0, 0, 0, 0, 0), rig.arm.tcp, rig.arm.links));
    EXPECT_TRUE(first.limits.speeds.getJoints().isClose(speeds, 1e-12));
    EXPECT_EQ(first.position.getJoints(), js.positions.toVector());
    EXPECT_EQ(first.velocity.getJoints(), js.speeds);
    EXPECT_EQ(rig.blend->getSecondState().limits.acceleration, 3.0);
  }

  // Cartesian second move: its tool limit gets the margin before the
  // conversion reads it; the joint move's stays. The second tool motion
  // moves along +y at 0.25 m/s and turns about z at 0.1 rad/s (ratio 0.4).
  rig.reset();
  rig.firstAcceleration = 2.0;
  rig.secondAcceleration = 2.5;
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Cartesian, 1);
  rig.build();
  {
    int32_t status = 0;
    const Q qB = kinematics::inverseKinematics(rig.secondPose, Q(rig.qW), rig.arm.tcp, rig.arm.links, status, true,
                                               nullptr, nullptr, 1e-10, 1e-10, 15);
    const Vector6d qdB = kinematics::inverseVelocity(qB, rig.cartesianSecondVelocity, rig.arm.tcp, rig.arm.links);
    const double a = 1.2 * 2.5;
    const double converted = maxAbs(kinematics::inverseAcceleration(qB, qdB, Vector6d(0, a, 0, 0, 0, 0.4 * a),
                                                                    rig.arm.tcp, rig.arm.links));
    const auto& second = rig.blend->getSecondState();
    EXPECT_NEAR(second.limits.acceleration, converted, 1e-9 * converted);
    EXPECT_TRUE(second.position.getJoints().isClose(qB.toVector(), 1e-12));
    EXPECT_TRUE(second.velocity.getJoints().isClose(qdB, 1e-12));
    const Vector6d speeds = absolute(
        kinematics::inverseVelocity(qB, Vector6d(0, 0.1, 0, 0, 0, 0.04), rig.arm.tcp, rig.arm.links));
    EXPECT_TRUE(second.limits.speeds.getJoints().isClose(speeds, 1e-12));
    EXPECT_EQ(rig.blend->getFirstState().limits.acceleration, 2.0);
  }
}

TEST(BlendBuilder, ConversionsUnderATrackedFrame) {
  const Transform3d F = smallFrame();
  // First state: the move's own joint motion replaces the joint state's, and
  // the tool velocity the limits follow is that motion's.
  {
    Rig rig;
    rig.storeFirst(Rig::Cartesian, 1);
    rig.storeSecond(Rig::Joint, 1);
    const Vector6d ownSpeed(0.2, 0.1, -0.1, 0.0, 0.05, 0.0);
    const Vector6d ownAcceleration(0.3, 0.0, 0.0, -0.2, 0.0, 0.1);
    rig.blend->setFirstJointMotion(ownAcceleration, ownSpeed);
    rig.blend->setTrackedFrame(F);
    rig.build();
    EXPECT_EQ(rig.blend->getBlend().index(), kPolynomial);
    EXPECT_FALSE(rig.blend->getTrackedFrame().has_value());
    const auto& first = rig.blend->getFirstState();
    EXPECT_EQ(first.velocity.getJoints(), ownSpeed);
    EXPECT_EQ(first.acceleration.getJoints(), ownAcceleration);
    const Q q(rig.qC1);
    const Vector6d v = kinematics::forwardVelocity(q, ownSpeed, rig.arm.tcp, rig.arm.links);
    const Vector3d l(v[0], v[1], v[2]), w(v[3], v[4], v[5]);
    const double r = w.norm() / l.norm();
    const Vector3d lu = l * (0.25 / l.norm()), wu = w * (r * 0.25 / w.norm());
    const Vector6d twist(lu[0], lu[1], lu[2], wu[0], wu[1], wu[2]);
    const Vector6d speeds = absolute(kinematics::inverseVelocity(q, twist, rig.arm.tcp, rig.arm.links));
    EXPECT_TRUE(first.limits.speeds.getJoints().isClose(speeds, 1e-9));
  }
  // Second state: its pose and motion are carried into the frame, and a pose
  // waypoint given in the frame is resolved through it near the first
  // state's joints.
  {
    Rig rig;
    rig.poseWaypoint = F.inverse() * rig.W;
    rig.storeFirst(Rig::Joint, 1);
    rig.storeSecond(Rig::Cartesian, 1);
    rig.blend->setTrackedFrame(F);
    rig.build();
    EXPECT_EQ(rig.blend->getBlend().index(), kPolynomial);
    ASSERT_FALSE(rig.blend->hasPoseWaypoint());
    const Transform3d wp = kinematics::forwardKinematics(rig.blend->waypointJointAngles(), rig.arm.tcp, rig.arm.links);
    EXPECT_TRUE(wp.isClose(rig.W, 1e-9));
    const auto& second = rig.blend->getSecondState();
    const Q qB(second.position.getJoints());
    const Transform3d reached = kinematics::forwardKinematics(qB, rig.arm.tcp, rig.arm.links);
    EXPECT_TRUE(reached.isClose(F * rig.secondPose, 1e-9));
    const Vector6d tool = kinematics::forwardVelocity(qB, second.velocity.getJoints(), rig.arm.tcp, rig.arm.links);
    EXPECT_TRUE(tool.isClose(math::rotateVector6(F.rotation, rig.cartesianSecondVelocity), 1e-9));
  }
}

TEST(BlendBuilder, ToolLimitTwistsKeepTheDirectionAndRatioOfTheToolMotion) {
  struct Case {
    Vector6d v;
    bool defined;
    Vector6d speed;
  };
  const Case cases[] = {
      {Vector6d(0.3, 0.4, 0, 0, 0, 0), true, Vector6d(0.6, 0.8, 0, 0, 0, 0)},      // no rotation: no angular part
      {Vector6d(0, 0.5, 0, 0, 0, -0.25), true, Vector6d(0, 1, 0, 0, 0, -0.5)},     // ratio 0.5
      {Vector6d(0, 0, 0, 0, 0.7, 0), false, Vector6d()},                           // pure rotation
      {Vector6d(), false, Vector6d()},                                            // at rest
      {Vector6d(kNaN, 0, 0, 0, 0, 0), false, Vector6d()},
      {Vector6d(1e-300, 0, 0, 0, 1e10, 0), false, Vector6d()},                     // ratio overflows
  };
  for (const Case& c : cases) {
    const auto t = trajectory::toolLimitTwists(c.v, 1.0, 2.0);
    ASSERT_EQ(t.has_value(), c.defined) << c.v;
    if (!t) continue;
    EXPECT_TRUE(t->speed.isClose(c.speed, 1e-15)) << t->speed;
    EXPECT_TRUE(t->acceleration.isClose(c.speed * 2.0, 1e-15)) << t->acceleration;
  }
}

// A tool velocity without a linear part leaves the ratio of angular to
// linear speed undefined: the builder falls back to the skip blend (and
// hands the tracked frame to it) instead of building a blend without
// numbers.
TEST(BlendBuilder, APureRotationToolVelocityBuildsTheSkipBlend) {
  for (const int version : {1, 2}) {
    for (const bool cartesianFirst : {false, true}) {
      SCOPED_TRACE(std::string(cartesianFirst ? "Cartesian first" : "Cartesian second") + ", version " +
                   std::to_string(version));
      Rig rig;
      if (cartesianFirst) {
        rig.cartesianFirstVelocity = Vector6d(0, 0, 0, 0, 0, 0.5);
        rig.storeFirst(Rig::Cartesian, version);
        rig.storeSecond(Rig::Joint, version);
      } else {
        rig.cartesianSecondVelocity = Vector6d(0, 0, 0, 0.3, 0, 0.4);
        rig.storeFirst(Rig::Joint, version);
        rig.storeSecond(Rig::Cartesian, version);
      }
      rig.blend->setTrackedFrame(smallFrame());
      ASSERT_NO_THROW(rig.build());
      ASSERT_EQ(rig.blend->getBlend().index(), kSkip);
      EXPECT_FALSE(rig.blend->getTrackedFrame().has_value());
      EXPECT_TRUE(std::isfinite(rig.blend->getDuration()));
      JointSetpoint s = rig.jointStateFor(rig.firstKind);
      for (int i = 0; i < 50; ++i) {
        rig.blend->step(0.002, s, rig.arm.tcp, rig.arm.links);
        ASSERT_TRUE(finite(s.positions.toVector()) && finite(s.speeds)) << "cycle " << i;
      }
    }
  }
}

TEST(BlendTrajectoryH5, StepAndStepTrackedForwardToTheHeldBlend) {
  Rig rig;
  rig.storeFirst(Rig::Joint, 1);
  rig.storeSecond(Rig::Joint, 1);
  rig.build();
  ASSERT_EQ(rig.blend->getBlend().index(), kPolynomial);
  const double duration = rig.blend->getDuration();
  EXPECT_EQ(duration, rig.blend->getBlend().get().getDuration());
  JointSetpoint s = rig.jointStateFor(Rig::Joint);
  s.targetCode = 0;
  const double used = rig.blend->step(0.002, s, rig.arm.tcp, rig.arm.links);
  EXPECT_EQ(used, 0.002);
  EXPECT_EQ(s.targetCode, trajectory::PolynomialJointSpaceBlend::kOrigin);
  EXPECT_TRUE(s.modified);
  // In the identity frame a tracked step follows the plain one.
  JointSetpoint t = s;
  const double usedTracked = rig.blend->stepTracked(0.002, t, rig.arm.tcp, rig.arm.links, Transform3d(), Vector6d());
  EXPECT_EQ(usedTracked, 0.002);
  const auto& poly = rig.blend->getBlend().getAs<trajectory::PolynomialJointSpaceBlend>();
  EXPECT_TRUE(t.positions.toVector().isClose(poly.getJointState(0.004).q.toVector(), 1e-9));
}

// movej then movel: the joint move runs to the blend start, the blend
// carries the arm to the point 0.2 s into the linear move, and the linear
// move goes on from there; cycle by cycle the joint positions and speeds
// have no jumps at either hand-over.
TEST(BlendBuilder, JointMoveBlendedIntoALinearMoveSteppedPerCycle) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE("motion version " + std::to_string(version));
    Rig rig;
    // The optimised blend keeps within the arm's joint acceleration limits.
    rig.arm.conf.accelerations = uniform(5.0);
    const auto& links = rig.arm.links;
    const Transform3d& tcp = rig.arm.tcp;
    constexpr double dt = 0.002;

    // The joint move to the waypoint and the linear move from it.
    trajectory::TrapTrajectory movej;
    const Vector6d qA = rig.qW - Vector6d(0.4, 0.3, -0.3, 0.2, 0.2, -0.1);
    movej.plan(qA, rig.qW, 2.0, 2.0, 1.0);
    const trajectory::LinePath path(rig.W, Transform3d(rig.W.rotation, rig.W.translation + Vector3d(0.0, 0.15, -0.05)),
                                    0.1, 1e-6);
    const trajectory::ProfileBasedCartesianTrajectory movel(
        path, trajectory::TrapProfile(path.getLength(), 0.25, 1.2, 1.2, 0.0, false), &blendtest::toolConf());
    const double t1 = std::round((movej.getDuration() - 0.2) / dt) * dt;  // blend start in movej
    const double t2 = 0.2;                                                // blend end in movel

    const trajectory::JointTrajectoryVariant jv = movej;
    trajectory::CartesianTrajectoryVariant cv = movel;
    const runtime::TargetMotionSegment next;
    rig.blend->setFirstMove(trajectory::JointTrajectorySegment(jv, t1, movej.getDuration()), version,
                            JointOrPoseVector::joints(movej.getPos(t1)), JointOrPoseVector::joints(movej.getVel(t1)),
                            JointOrPoseVector::joints(movej.getAcc(t1)), JointOrPoseVector::joints(uniform(1.0)), 2.0,
                            0.0, Q(rig.qW), next);
    rig.blend->setSecondMove(trajectory::CartTrajectorySegment(cv, 0.0, t2), version,
                             JointOrPoseVector::pose(movel.getPose(t2)), JointOrPoseVector::pose(movel.getVel(t2)),
                             JointOrPoseVector::pose(movel.getAcc(t2)),
                             JointOrPoseVector::pose(Vector6d(0.25, 0, 0, 1.0, 0, 0)), 1.2, 0.0, false);

    // Stepping movej to the blend start.
    std::vector<JointSetpoint> cycles;
    for (double t = 0.0; t <= t1 + 1e-9; t += dt) {
      JointSetpoint s;
      s.positions = Q(movej.getPos(t));
      s.speeds = movej.getVel(t);
      s.accelerations = movej.getAcc(t);
      cycles.push_back(s);
    }
    rig.target.setpoint = cycles.back();
    rig.blend->buildBlend(cycles.back(), rig.arm.limits, &rig.arm.flange);
    const std::size_t kind = rig.blend->getBlend().index();
    EXPECT_EQ(kind, version == 1 ? kPolynomial : kOptimisedJoint);

    // The blend, cycle by cycle, until it ends inside a cycle.
    JointSetpoint s = cycles.back();
    double used = dt;
    int blendCycles = 0;
    while (blendCycles < 5000) {
      used = rig.blend->step(dt, s, tcp, links);
      if (used < dt) break;
      cycles.push_back(s);
      ++blendCycles;
    }
    ASSERT_LT(blendCycles, 5000);
    ASSERT_GT(blendCycles, 10);
    // In the cycle the blend ends in, movel takes over for the rest of the
    // cycle; from then on it runs through inverse kinematics each cycle.
    const double blendEndCycle = cycles.size() - 1;
    for (double t = t2 + (dt - used); t < t2 + 0.3; t += dt) {
      JointSetpoint n;
      int32_t status = 0;
      n.positions = kinematics::inverseKinematics(Transform3d(movel.getPose(t)), cycles.back().positions, tcp, links,
                                                  status, false, nullptr, nullptr, 1e-12, 1e-12, 30);
      ASSERT_EQ(status, kinematics::IK_SUCCESS);
      n.speeds = kinematics::inverseVelocity(n.positions, movel.getVel(t), tcp, links);
      cycles.push_back(n);
    }
    // Joint speeds stay below about 1.2 rad/s: a jump shows as a position
    // step beyond 0.004 rad in one cycle. The speeds change from cycle to
    // cycle, hand-overs included, by no more than the blend's acceleration
    // limit allows: the larger of the two states' joint acceleration limits
    // for the polynomial blend, the arm's joint acceleration limits for the
    // optimised one (each move itself stays below them).
    const double accelerationLimit =
        version == 1 ? std::max(rig.blend->getFirstState().limits.acceleration,
                                rig.blend->getSecondState().limits.acceleration)
                     : maxAbs(rig.arm.conf.accelerations);
    for (std::size_t i = 1; i < cycles.size(); ++i) {
      const Vector6d dq = cycles[i].positions.toVector() - cycles[i - 1].positions.toVector();
      const Vector6d dqd = cycles[i].speeds - cycles[i - 1].speeds;
      ASSERT_LT(maxAbs(dq), 0.004) << "cycle " << i << " of " << cycles.size() << ", blend ends at " << blendEndCycle;
      ASSERT_LE(maxAbs(dqd) / dt, accelerationLimit * (1 + 1e-6))
          << "cycle " << i << " of " << cycles.size() << ", blend ends at " << blendEndCycle;
      // Positions follow the speeds.
      const Vector6d meanSpeed = (cycles[i].speeds + cycles[i - 1].speeds) * 0.5;
      ASSERT_LT(maxAbs(dq - meanSpeed * dt), 2e-4) << "cycle " << i << ", blend ends at " << blendEndCycle;
    }
  }
}

// Building any kind of blend, the fallbacks included, and stepping it work on
// values held in the object: no heap allocation.
TEST(BlendBuilder, BuildingAndSteppingAllocateNothing) {
  struct Row {
    Rig::Kind first, second;
    int v1, v2;
    bool tight, tracked;
    std::size_t expected;
  };
  const Row rows[] = {
      {Rig::Cartesian, Rig::Cartesian, 1, 1, false, true, kCircular},
      {Rig::Cartesian, Rig::Cartesian, 2, 2, false, false, kOptimisedCartesian},
      {Rig::Cartesian, Rig::Cartesian, 2, 2, true, true, kSkip},
      {Rig::Joint, Rig::Cartesian, 1, 1, false, true, kPolynomial},
      {Rig::Cartesian, Rig::Joint, 2, 2, false, true, kOptimisedJoint},
      {Rig::Joint, Rig::Joint, 2, 2, true, false, kSkip},
  };
  for (const Row& row : rows) {
    Rig rig;
    if (row.tight) rig.arm.conf.speeds = uniform(1e-4);
    rig.storeFirst(row.first, row.v1);
    rig.storeSecond(row.second, row.v2);
    if (row.tracked) rig.blend->setTrackedFrame(smallFrame());
    const JointSetpoint state = rig.jointStateFor(row.first);
    rig.target.setpoint = state;
    JointSetpoint s = state;
    const long before = vktest::allocationCount();
    rig.blend->buildBlend(state, rig.arm.limits, &rig.arm.flange);
    for (int i = 0; i < 100; ++i) rig.blend->step(0.002, s, rig.arm.tcp, rig.arm.links);
    const long allocations = vktest::allocationCount() - before;
    EXPECT_EQ(rig.blend->getBlend().index(), row.expected);
    EXPECT_EQ(allocations, 0) << "blend " << row.expected;
  }
}

}  // namespace
