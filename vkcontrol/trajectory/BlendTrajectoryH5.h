#pragma once
// trajectory::BlendTrajectoryH5: the blend between a pair of moves. The
// computed target owns one for the whole run. The move builtins store the
// move being executed (the first move, which ends near the waypoint) and the
// move that follows (the second move) with their segments, their states at
// the two ends of the blend and their limits; buildBlend then chooses and
// builds the blend, which is stepped through this object every control
// cycle. Between two moves the object persists, so the second move of one
// pair becomes the first move of the next.
//
// The blend builder's choice, first matching row:
//   1 the second move asked for a skip blend            -> skip blend
//   2 two Cartesian segments, optimised selector        -> optimised Cartesian
//                                                          (skip on failure)
//   3 two Cartesian segments, classic selector          -> circular blend
//                                                          (skip when it
//                                                          cannot keep the
//                                                          limits)
//   4 a joint segment and a fixed time                  -> skip blend
//   5 a joint segment, no fixed time, optimised         -> optimised joint
//                                                          space (skip on
//                                                          failure)
//   6 a joint segment, no fixed time, classic           -> polynomial blend
//                                                          (skip when no
//                                                          duration keeps
//                                                          the limits)
//   7 anything else (an empty segment, no joint one)    -> skip blend
// The optimised selector holds when either move was planned under motion
// version 2.
//
// Everything is held by value; storing moves, building and stepping a blend
// need no heap allocation. One thread at a time.

#include <cstdint>
#include <optional>
#include <variant>

#include "driverH5/safety/checks/ComplianceLimits.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/BlendVariant.h"
#include "vkcontrol/trajectory/HMCBlendTraj.h"
#include "vkcontrol/trajectory/JointOrPoseVector.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"

namespace trajectory {

// The limits of a move: for joint values the six joint speeds and a joint
// acceleration; for tool values element 0 of the speeds is the linear and
// element 3 the angular tool speed, and the acceleration the tool
// acceleration. The tag of `speeds` is the tag of the record.
struct MoveLimits {
  double acceleration = 0.0;
  JointOrPoseVector speeds;
};

// One move's state at an end of the blend: for the first move where the
// blend leaves it, for the second where the blend joins it.
struct BlendMoveState {
  JointOrPoseVector position;
  JointOrPoseVector velocity;
  JointOrPoseVector acceleration;
  // The motion version (1 or 2) under which the move was planned.
  int32_t motionVersion = 2;
  MoveLimits limits;
};

// The waypoint between the two moves: joint angles (index 0) or a pose
// (index 1).
using BlendWaypoint = std::variant<math::Q, math::Transform3d>;

// runtime_exception::runtimeErrorUnknownProblemException ("mWaypoint does
// not contain joint angles." / "mWaypoint does not contain a pose.") when
// the waypoint holds the other kind.
math::Q waypointJointAngles(const BlendWaypoint& waypoint);
math::Transform3d waypointPose(const BlendWaypoint& waypoint);

// The speed and acceleration twists of a tool motion: the direction of the
// tool velocity v = (l, w) and its ratio r = |w| / |l| of angular to linear
// speed, scaled to the linear speed limit s and the acceleration limit a:
// (s l^, r s w^) and (a l^, r a w^). A zero part keeps its zero direction.
struct ToolLimitTwists {
  math::Vector6d speed;
  math::Vector6d acceleration;
};
// None when the motion has no linear part (|l| below kMinimumLinearSpeed),
// or the ratio or a twist is not finite: the ratio is then undefined and the
// limits it would give have no numbers.
inline constexpr double kMinimumLinearSpeed = 1e-9;  // m/s
std::optional<ToolLimitTwists> toolLimitTwists(const math::Vector6d& velocity, double speedLimit,
                                               double accelerationLimit);

class BlendTrajectoryH5 : public HMCBlendTraj, public utility::NonCopyable {
 public:
  // Acceleration margin of a state whose other end is joint-valued.
  static constexpr double kAccelerationMargin = 1.2;
  // Inverse kinematics of the waypoint and of the second state's pose.
  static constexpr double kIkTolerance = 1e-10;
  static constexpr int kIkIterations = 15;

  // The six collaborators are owned elsewhere and outlive the object.
  BlendTrajectoryH5(const configuration::PayloadData* payload, const configuration::IJointConf* jointConf,
                    const configuration::IToolConf* toolConf, kinematics::Dynamics* dynamics,
                    runtime::IComputedTarget* computedTarget, runtime::ISkipBlendNextWaypointData* skipBlendData);
  ~BlendTrajectoryH5() override;

  // HMCBlendTraj: a length measure of the blended path (see the .cpp), the
  // held blend's duration, and a step of the held blend.
  double getPathLength() const override;
  double getDuration() const override;
  double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
              const kinematics::Links& links) override;

  virtual bool hasPoseWaypoint() const;
  virtual bool isBlendPending() const;

  // Stores the first move. The blend radius the move builtins pass is kept
  // in a field of its own that the blend builder does not read.
  void setFirstMove(const TrajectorySegmentVariant& segment, int32_t motionVersion, const JointOrPoseVector& position,
                    const JointOrPoseVector& velocity, const JointOrPoseVector& acceleration,
                    const JointOrPoseVector& speeds, double accelerationLimit, double fixedTime,
                    const BlendWaypoint& waypoint, const runtime::TargetMotionSegment& nextWaypointData,
                    double blendRadius = 0.0);
  // Stores the second move; the pair's fixed time stays only when both
  // moves have one (then it is their sum).
  void setSecondMove(const TrajectorySegmentVariant& segment, int32_t motionVersion, const JointOrPoseVector& position,
                     const JointOrPoseVector& velocity, const JointOrPoseVector& acceleration,
                     const JointOrPoseVector& speeds, double accelerationLimit, double fixedTime,
                     bool forceSkipBlend);
  void setTrackedFrame(const math::Transform3d& frame) { mTrackedFrame = frame; }
  void setKinematics(const kinematics::Links& links);
  void setTcp(const math::Transform3d& tcp) { mTcp = tcp; }
  const math::Transform3d& getTcp() const { return mTcp; }
  void setFirstJointMotion(const math::Vector6d& jointAcceleration, const math::Vector6d& jointSpeed);
  // Re-anchors the first state at the setpoint's joint state (in tool values
  // when the first segment is Cartesian); nothing for an empty segment.
  void setFirstStateFromJointState(const JointSetpoint& setpoint);

  void setBlendPending(bool pending) { mBlendPending = pending; }
  void clearBlendPending() { mBlendPending = false; }
  double getBlendRadius() const { return mBlendRadius; }
  void setBlendRadius(double radius) { mBlendRadius = radius; }

  math::Q waypointJointAngles() const { return trajectory::waypointJointAngles(mWaypoint); }
  math::Transform3d waypointPose() const { return trajectory::waypointPose(mWaypoint); }
  const BlendWaypoint& getWaypoint() const { return mWaypoint; }
  // Turns a pose waypoint into joint angles: inverse kinematics of frame o
  // pose near qNear. The waypoint is overwritten before the status is
  // examined; status 2 throws runtime_exception::invKinSingularityException,
  // any other failure runtime_exception::invKinConvergenceException
  // ("movej").
  void resolveWaypointJoints(const math::Transform3d& frame, const math::Q& qNear);

  // Chooses, builds and stores the blend of the stored pair. The safety
  // limits and the flange load limit only reach the optimised planners.
  void buildBlend(const JointSetpoint& jointState, const safety::ComplianceLimits& safetyLimits,
                  const safety::FlangeLoadLimit* flangeLoadLimit);
  // step() while the motion is expressed in a moving frame.
  double stepTracked(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                     const kinematics::Links& links, const math::Transform3d& framePose,
                     const math::Vector6d& frameSpeed);

  // Read access for the move builtins and the tests.
  const BlendVariant& getBlend() const { return mBlend; }
  BlendVariant& getBlend() { return mBlend; }
  const TrajectorySegmentVariant& getFirstSegment() const { return mFirstSegment; }
  const TrajectorySegmentVariant& getSecondSegment() const { return mSecondSegment; }
  const BlendMoveState& getFirstState() const { return mFirstState; }
  const BlendMoveState& getSecondState() const { return mSecondState; }
  double getFixedTime() const { return mFixedTime; }
  const std::optional<math::Transform3d>& getTrackedFrame() const { return mTrackedFrame; }
  const kinematics::CalibLinks& getKinematics() const { return mKinematics; }
  bool isForceSkipBlend() const { return mForceSkipBlend; }

  // Names other parts of the controller use.
  void setupExit(const TrajectorySegmentVariant& segment, int32_t motionVersion, const JointOrPoseVector& position,
                 const JointOrPoseVector& velocity, const JointOrPoseVector& acceleration,
                 const JointOrPoseVector& speeds, double accelerationLimit, double fixedTime,
                 const BlendWaypoint& waypoint, const runtime::TargetMotionSegment& nextWaypointData,
                 double blendRadius = 0.0) {
    setFirstMove(segment, motionVersion, position, velocity, acceleration, speeds, accelerationLimit, fixedTime,
                 waypoint, nextWaypointData, blendRadius);
  }
  void setupEntry(const TrajectorySegmentVariant& segment, int32_t motionVersion, const JointOrPoseVector& position,
                  const JointOrPoseVector& velocity, const JointOrPoseVector& acceleration,
                  const JointOrPoseVector& speeds, double accelerationLimit, double fixedTime, bool forceSkipBlend) {
    setSecondMove(segment, motionVersion, position, velocity, acceleration, speeds, accelerationLimit, fixedTime,
                  forceSkipBlend);
  }
  void build(const JointSetpoint& jointState, const safety::ComplianceLimits& safetyLimits,
             const safety::FlangeLoadLimit* flangeLoadLimit) {
    buildBlend(jointState, safetyLimits, flangeLoadLimit);
  }
  void solveWaypointFromPose(const math::Transform3d& frame, const math::Q& qNear) {
    resolveWaypointJoints(frame, qNear);
  }
  bool waypointIsPose() const { return hasPoseWaypoint(); }
  math::Transform3d waypointTransform() const { return waypointPose(); }
  void setLinks(const kinematics::Links& links) { setKinematics(links); }
  void setTcpOffset(const math::Transform3d& tcp) { setTcp(tcp); }
  void setTrackedFrameState(const math::Transform3d& frame) { setTrackedFrame(frame); }
  // Speed first, then acceleration.
  void setTrackedJointMotion(const math::Vector6d& jointSpeed, const math::Vector6d& jointAcceleration) {
    setFirstJointMotion(jointAcceleration, jointSpeed);
  }
  bool isBlending() const { return isBlendPending(); }
  bool isMotionActive() const { return isBlendPending(); }
  void setMotionActive(bool active) { setBlendPending(active); }

 private:
  // The blend builder's parts.
  bool optimisedSelector() const { return mFirstState.motionVersion == 2 || mSecondState.motionVersion == 2; }
  void buildSkipBlend(const JointSetpoint& jointState);
  void buildCircularBlend(const JointSetpoint& jointState);
  void buildJointSpaceBlend(const JointSetpoint& jointState, const safety::ComplianceLimits& safetyLimits,
                            const safety::FlangeLoadLimit* flangeLoadLimit);
  void buildOptimisedCartesianBlend(const JointSetpoint& jointState, const safety::ComplianceLimits& safetyLimits,
                                    const safety::FlangeLoadLimit* flangeLoadLimit);
  // The four tagged vectors as stored, before the joint-space conversions.
  struct StoredMotion {
    JointOrPoseVector firstPosition, firstVelocity, secondPosition, secondVelocity;
  };
  void buildOptimisedJointSpaceBlend(const JointSetpoint& jointState, const StoredMotion& stored,
                                     const safety::ComplianceLimits& safetyLimits,
                                     const safety::FlangeLoadLimit* flangeLoadLimit);
  void buildPolynomialBlend(const JointSetpoint& jointState);
  math::Vector3d waypointPosition() const;
  double totalSegmentDuration() const;

 public:
  // The joint-space conversions of the blend builder. Each rewrites its
  // state in joint values; false (with the state as it was) when the
  // state's tool velocity has no linear part, so that no limits can be
  // derived from it.
  bool convertFirstStateToJoints(const JointSetpoint& jointState);
  bool convertSecondStateToJoints();

 private:
  double mFixedTime = 0.0;
  const configuration::PayloadData* mPayload;
  const configuration::IJointConf* mJointConf;
  const configuration::IToolConf* mToolConf;
  kinematics::Dynamics* mDynamics;
  runtime::IComputedTarget* mComputedTarget;
  TrajectorySegmentVariant mFirstSegment;
  TrajectorySegmentVariant mSecondSegment;
  BlendVariant mBlend;
  BlendMoveState mFirstState;
  math::Vector6d mFirstJointAcceleration;
  math::Vector6d mFirstJointSpeed;
  BlendWaypoint mWaypoint;
  math::Transform3d mTcp;
  kinematics::CalibLinks mKinematics;
  runtime::ISkipBlendNextWaypointData* mSkipBlendData;
  BlendMoveState mSecondState;
  bool mForceSkipBlend = false;
  bool mBlendPending = false;
  std::optional<math::Transform3d> mTrackedFrame;
  double mBlendRadius = 0.0;
  // The optimised Cartesian blend's refinements of its end and switch
  // poses: a program that blends through the same corners again solves
  // them once.
  kinematics::InverseKinematicsMemo mIkMemo;
};

}  // namespace trajectory
