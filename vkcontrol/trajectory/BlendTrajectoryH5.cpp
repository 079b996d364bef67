/*
 * Joins two moves: it collects the segment, motion state and limits of each, picks and plans a
 * blend for the pair, then forwards the control cycle's steps to that blend. The first move has to
 * be set before the second, and both, with the kinematics, before buildBlend; duration and
 * stepping need the blend it leaves. The builders share the two states, the waypoint and the
 * tracked frame, and some rewrite them in place. When a planner has no usable blend, a skip blend
 * takes its place.
 */
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

#include <cmath>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace trajectory {

namespace {

// Container indices of the segment kinds. A pair with neither a joint segment nor two Cartesian
// ones ends in the skip blend.
constexpr std::size_t kJointSegment = 1;
constexpr std::size_t kCartesianSegment = 2;

// The larger of two limits, the second state's value asked first: on a tie
// or a value that is not a number the first state's value is taken.
double largerLimit(double second, double first) { return second > first ? second : first; }

math::Vector3d linearPart(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularPart(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }

// Turns signed joint rates into limits per joint: rates of -1.2 and 0.4 become limits of 1.2 and
// 0.4.
math::Vector6d absolute(const math::Vector6d& v) {
  math::Vector6d r;
  for (unsigned i = 0; i < 6; ++i) r[i] = std::fabs(v[i]);
  return r;
}

double largestAbsolute(const math::Vector6d& v) {
  double m = 0.0;
  for (unsigned i = 0; i < 6; ++i) {
    const double a = std::fabs(v[i]);
    // A value that is not a number fails the first comparison, so it is taken explicitly and ends
    // the loop; the callers' finiteness test then refuses it instead of seeing the largest of the
    // other joints. Values of 0.5, -3 and 1 give 3.
    if (a > m || a != a) m = a;
    if (m != m) break;
  }
  return m;
}

bool isFinite(const math::Vector6d& v) {
  for (unsigned i = 0; i < 6; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

math::Q solveInverseKinematics(const math::Transform3d& target, const math::Q& seed, const math::Transform3d& tcp,
                               const kinematics::Links& links, int32_t& status) {
  return kinematics::inverseKinematics(target, seed, tcp, links, status, true, nullptr, nullptr,
                                       BlendTrajectoryH5::kIkTolerance, BlendTrajectoryH5::kIkTolerance,
                                       BlendTrajectoryH5::kIkIterations);
}

}  // namespace

math::Q waypointJointAngles(const BlendWaypoint& waypoint) {
  // Tested first so that a waypoint of the other kind raises the controller's own exception and
  // not std::bad_variant_access.
  if (waypoint.index() != 0)
    throw runtime_exception::runtimeErrorUnknownProblemException("mWaypoint does not contain joint angles.");
  return std::get<0>(waypoint);
}

math::Transform3d waypointPose(const BlendWaypoint& waypoint) {
  if (waypoint.index() != 1)
    throw runtime_exception::runtimeErrorUnknownProblemException("mWaypoint does not contain a pose.");
  return std::get<1>(waypoint);
}

// Stretches the tool's present direction of motion to the limits, keeping the angular part in
// proportion to the linear one. For a linear velocity (0.3, 0, 0.4), an angular velocity (0, 0, 1)
// and limits of 1 and 2, ln is 0.5 and r is 2, so the speed twist is (0.6, 0, 0.8, 0, 0, 2) and
// the acceleration twist (1.2, 0, 1.6, 0, 0, 4). Without a result no joint limits can be derived,
// and the conversions report failure.
std::optional<ToolLimitTwists> toolLimitTwists(const math::Vector6d& velocity, double speedLimit,
                                               double accelerationLimit) {
  const math::Vector3d l = linearPart(velocity);
  const math::Vector3d w = angularPart(velocity);
  const double ln = l.norm();
  const double wn = w.norm();
  // Without a linear part the ratio of angular to linear speed has no value,
  // and neither have the joint limits it would scale. A linear part below
  // kMinimumLinearSpeed is rounding left over from a pure rotation (a tool
  // velocity computed from joint speeds) and counts as none.
  if (!(ln >= kMinimumLinearSpeed)) return std::nullopt;
  const double r = wn / ln;
  if (!std::isfinite(r)) return std::nullopt;
  const math::Vector3d lu = l * (1.0 / ln);
  // Without rotation the zero vector is kept: dividing it by its norm would give values that are
  // not numbers, and the last check would then refuse a pure translation.
  const math::Vector3d wu = wn == 0.0 ? w : w * (1.0 / wn);
  ToolLimitTwists t;
  for (unsigned i = 0; i < 3; ++i) {
    t.speed[i] = speedLimit * lu[i];
    t.speed[i + 3] = r * speedLimit * wu[i];
    t.acceleration[i] = accelerationLimit * lu[i];
    t.acceleration[i + 3] = r * accelerationLimit * wu[i];
  }
  if (!isFinite(t.speed) || !isFinite(t.acceleration)) return std::nullopt;
  return t;
}

// Only the skip-blend data is tested for null before use. The other pointers are dereferenced by
// the builders that need them and have to be valid by then. The waypoint starts out joint-valued.
BlendTrajectoryH5::BlendTrajectoryH5(const configuration::PayloadData* payload,
                                     const configuration::IJointConf* jointConf,
                                     const configuration::IToolConf* toolConf, kinematics::Dynamics* dynamics,
                                     runtime::IComputedTarget* computedTarget,
                                     runtime::ISkipBlendNextWaypointData* skipBlendData)
    : mPayload(payload),
      mJointConf(jointConf),
      mToolConf(toolConf),
      mDynamics(dynamics),
      mComputedTarget(computedTarget),
      mWaypoint(std::in_place_index<0>),
      mSkipBlendData(skipBlendData) {}

// Members go in reverse order: the blend, then the second segment, then the
// first.
BlendTrajectoryH5::~BlendTrajectoryH5() = default;

bool BlendTrajectoryH5::hasPoseWaypoint() const { return mWaypoint.index() == 1; }

bool BlendTrajectoryH5::isBlendPending() const { return mBlendPending; }

// Starts a new pair. The fixed time is overwritten here and combined in setSecondMove, so this
// call has to come first. The skip-blend data is optional and is passed over when its pointer is
// null.
void BlendTrajectoryH5::setFirstMove(const TrajectorySegmentVariant& segment, int32_t motionVersion,
                                     const JointOrPoseVector& position, const JointOrPoseVector& velocity,
                                     const JointOrPoseVector& acceleration, const JointOrPoseVector& speeds,
                                     double accelerationLimit, double fixedTime, const BlendWaypoint& waypoint,
                                     const runtime::TargetMotionSegment& nextWaypointData, double blendRadius) {
  mFirstSegment = segment;
  mFirstState.motionVersion = motionVersion;
  mFirstState.position = position;
  mFirstState.velocity = velocity;
  mFirstState.acceleration = acceleration;
  mFirstState.limits.acceleration = accelerationLimit;
  mFirstState.limits.speeds = speeds;
  mFixedTime = fixedTime;
  mWaypoint = waypoint;
  mBlendRadius = blendRadius;
  if (mSkipBlendData != nullptr) mSkipBlendData->setSkipBlendSegment(nextWaypointData);
}

// Fixed times add up: 2 from the first move and 3 here give 5, while a 0 on either side gives 0.
// The sum builds on the value left by setFirstMove, so a repeated call for the same pair would add
// the second time again.
void BlendTrajectoryH5::setSecondMove(const TrajectorySegmentVariant& segment, int32_t motionVersion,
                                      const JointOrPoseVector& position, const JointOrPoseVector& velocity,
                                      const JointOrPoseVector& acceleration, const JointOrPoseVector& speeds,
                                      double accelerationLimit, double fixedTime, bool forceSkipBlend) {
  mSecondSegment = segment;
  mSecondState.motionVersion = motionVersion;
  mSecondState.position = position;
  mSecondState.velocity = velocity;
  mSecondState.acceleration = acceleration;
  mSecondState.limits.acceleration = accelerationLimit;
  mSecondState.limits.speeds = speeds;
  mForceSkipBlend = forceSkipBlend;
  // A pair has a fixed time only when both of its moves have one.
  if (fixedTime == 0.0)
    mFixedTime = 0.0;
  else if (mFixedTime != 0.0)
    mFixedTime = mFixedTime + fixedTime;
}

void BlendTrajectoryH5::setKinematics(const kinematics::Links& links) {
  // The six links and the two configuration interfaces behind them.
  static_cast<kinematics::Links&>(mKinematics) = links;
}

// Keeps the move's own joint motion for convertFirstStateToJoints, which reads it when a tracked
// frame is set. Both parameters have the same type and the acceleration comes first, so swapped
// arguments would still compile.
void BlendTrajectoryH5::setFirstJointMotion(const math::Vector6d& jointAcceleration,
                                            const math::Vector6d& jointSpeed) {
  mFirstJointAcceleration = jointAcceleration;
  mFirstJointSpeed = jointSpeed;
}

// Replaces the motion of the first state in the kind of value its segment uses, and leaves the
// limits alone. The segment, the TCP and the links have to be in place before, because they select
// the kind and feed the forward kinematics. For a segment of neither kind nothing changes.
void BlendTrajectoryH5::setFirstStateFromJointState(const JointSetpoint& setpoint) {
  const std::size_t kind = mFirstSegment.index();
  if (kind == kJointSegment) {
    mFirstState.position = JointOrPoseVector::joints(setpoint.positions.toVector());
    mFirstState.velocity = JointOrPoseVector::joints(setpoint.speeds);
    mFirstState.acceleration = JointOrPoseVector::joints(setpoint.accelerations);
  } else if (kind == kCartesianSegment) {
    const math::Q& q = setpoint.positions;
    mFirstState.position = JointOrPoseVector::pose(kinematics::forwardKinematics(q, mTcp, mKinematics).toPose());
    mFirstState.velocity = JointOrPoseVector::pose(kinematics::forwardVelocity(q, setpoint.speeds, mTcp, mKinematics));
    mFirstState.acceleration = JointOrPoseVector::pose(
        kinematics::forwardAcceleration(q, setpoint.speeds, setpoint.accelerations, mTcp, mKinematics));
  }
}

// Turns a pose waypoint into joint angles after applying the frame, with qNear as the solver's
// seed. It works once per waypoint, since waypointPose throws for one that already holds joints.
void BlendTrajectoryH5::resolveWaypointJoints(const math::Transform3d& frame, const math::Q& qNear) {
  const math::Transform3d target = frame * trajectory::waypointPose(mWaypoint);
  int32_t status = 0;
  const math::Q q = solveInverseKinematics(target, qNear, mTcp, mKinematics, status);
  // Stored before the status is examined, so the waypoint is already joint-valued when one of the
  // exceptions below leaves this method.
  mWaypoint.emplace<0>(q);
  if (status == kinematics::IK_SINGULARITY) throw runtime_exception::invKinSingularityException();
  if (status != kinematics::IK_SUCCESS) throw runtime_exception::invKinConvergenceException("movej");
}

// Cartesian pairs: the distances from the first state's position to the
// waypoint's tool position and on to the second state's position. Other
// pairs: a quarter of the joint distances through the waypoint.
double BlendTrajectoryH5::getPathLength() const {
  // Joint angles are required for Cartesian pairs too; a waypoint still held as a pose throws
  // here.
  const math::Q w = trajectory::waypointJointAngles(mWaypoint);
  if (mFirstSegment.index() == kCartesianSegment && mSecondSegment.index() == kCartesianSegment) {
    const math::Vector3d p = kinematics::forwardKinematics(w, mTcp, mKinematics).translation;
    const math::Vector6d& a = mFirstState.position.getPose();
    const math::Vector6d& b = mSecondState.position.getPose();
    return math::distance(linearPart(a), p) + math::distance(p, linearPart(b));
  }
  // From here both states are read as joints, so a pose-valued state of a mixed pair must first
  // have been converted by buildJointSpaceBlend.
  const math::Vector6d& a = mFirstState.position.getJoints();
  const math::Vector6d& b = mSecondState.position.getJoints();
  double toWaypoint = 0.0, fromWaypoint = 0.0;
  for (unsigned i = 0; i < 6; ++i) {
    const double wi = w.getTotalAngle(i);
    toWaypoint += (wi - a[i]) * (wi - a[i]);
    fromWaypoint += (b[i] - wi) * (b[i] - wi);
  }
  // With 0.4 rad to the waypoint and 0.4 rad on from it the result is 0.25 * 0.8 = 0.2.
  return 0.25 * (std::sqrt(toWaypoint) + std::sqrt(fromWaypoint));
}

double BlendTrajectoryH5::getDuration() const { return mBlend.get().getDuration(); }

double BlendTrajectoryH5::step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                               const kinematics::Links& links) {
  // The setpoint is both input and output. It is overwritten after the blend has returned, so a
  // step that throws leaves the caller's value as it was.
  const BlendStepResult r = mBlend.get().step(dt, setpoint, tcp, links);
  setpoint = r.setpoint;
  return r.consumedTime;
}

double BlendTrajectoryH5::stepTracked(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                      const kinematics::Links& links, const math::Transform3d& framePose,
                                      const math::Vector6d& frameSpeed) {
  const BlendStepResult r = mBlend.get().stepInMovingFrame(dt, setpoint, tcp, links, framePose, frameSpeed);
  setpoint = r.setpoint;
  return r.consumedTime;
}

// Decides in a fixed order: a forced skip, then two Cartesian segments, then a pair with at least
// one joint segment. A builder that cannot use its planner's result falls back to a skip blend, so
// a normal return leaves a blend in mBlend.
void BlendTrajectoryH5::buildBlend(const JointSetpoint& jointState, const safety::ComplianceLimits& safetyLimits,
                                   const safety::FlangeLoadLimit* flangeLoadLimit) {
  if (mForceSkipBlend) {
    buildSkipBlend(jointState);
    return;
  }
  // Emptied before planning, so that an exception from a builder cannot leave the previous pair's
  // blend behind to be stepped.
  mBlend.reset();
  const std::size_t first = mFirstSegment.index();
  const std::size_t second = mSecondSegment.index();
  if (first == kCartesianSegment && second == kCartesianSegment) {
    // Both Cartesian blends work on tool values at both ends.
    (void)mFirstState.position.getPose();
    (void)mFirstState.velocity.getPose();
    (void)mSecondState.position.getPose();
    (void)mSecondState.velocity.getPose();
    // A fixed time does not rule out a real blend here: both builders hand it to their planner,
    // whereas the joint branch below answers it with a skip blend.
    if (optimisedSelector())
      buildOptimisedCartesianBlend(jointState, safetyLimits, flangeLoadLimit);
    else
      buildCircularBlend(jointState);
    return;
  }
  if (first == kJointSegment || second == kJointSegment) {
    // A fixed time that is not a number counts as one.
    if (!(mFixedTime == 0.0))
      buildSkipBlend(jointState);
    else
      buildJointSpaceBlend(jointState, safetyLimits, flangeLoadLimit);
    return;
  }
  buildSkipBlend(jointState);
}

void BlendTrajectoryH5::buildSkipBlend(const JointSetpoint& jointState) {
  // Built while mTrackedFrame still has its value, because the constructor gets its address;
  // clearing the frame first would hide it from the skip blend.
  const SkipBlend skip(jointState, mFirstSegment, mFirstState.motionVersion, mSecondSegment,
                       mSecondState.motionVersion, &mTrackedFrame);
  mTrackedFrame.reset();
  // An earlier skip blend can still be here on the forced route and is then assigned in place; on
  // its other routes buildBlend has already emptied the container.
  if (mBlend.holds<SkipBlend>())
    mBlend.getAs<SkipBlend>() = skip;
  else
    mBlend = skip;
}

math::Vector3d BlendTrajectoryH5::waypointPosition() const {
  if (hasPoseWaypoint()) return waypointPose().translation;
  return kinematics::forwardKinematics(waypointJointAngles(), mTcp, mKinematics).translation;
}

double BlendTrajectoryH5::totalSegmentDuration() const {
  const double first = mFirstSegment.get().getDuration();
  return first + mSecondSegment.get().getDuration();
}

void BlendTrajectoryH5::buildCircularBlend(const JointSetpoint& jointState) {
  // Element 0 serves as the linear speed limit and element 3 as the angular one. The larger value
  // of the two moves counts, so linear limits of 0.25 and 0.5 give the blend 0.5.
  const math::Vector6d& firstSpeeds = mFirstState.limits.speeds.getPose();
  const math::Vector6d& secondSpeeds = mSecondState.limits.speeds.getPose();
  const double acceleration =
      kAccelerationMargin * largerLimit(mSecondState.limits.acceleration, mFirstState.limits.acceleration);
  const math::Vector3d corner = waypointPosition();
  const double equivalentRadius = mToolConf->getEquivalentRadius();
  const CartCircularBlendTrajectory blend(mFirstState.position.getPose(), mSecondState.position.getPose(),
                                          mFirstState.velocity.getPose(), mSecondState.velocity.getPose(),
                                          largerLimit(secondSpeeds[0], firstSpeeds[0]),
                                          largerLimit(secondSpeeds[3], firstSpeeds[3]), acceleration, corner,
                                          equivalentRadius, mFixedTime);
  // A circular blend that cannot stay within the speed limit and the
  // acceleration is not used: the moves run one after the other, as for any
  // blend whose planning failed.
  if (!blend.meetsLimits()) {
    buildSkipBlend(jointState);
    return;
  }
  mBlend = blend;
}

void BlendTrajectoryH5::buildOptimisedCartesianBlend(const JointSetpoint& jointState,
                                                     const safety::ComplianceLimits& safetyLimits,
                                                     const safety::FlangeLoadLimit* flangeLoadLimit) {
  const double total = totalSegmentDuration();
  // The tracked frame is not applied here: the optimised Cartesian blend
  // follows a moving frame by itself while it is stepped.
  const math::Transform3d waypoint = hasPoseWaypoint()
                                         ? waypointPose()
                                         : kinematics::forwardKinematics(waypointJointAngles(), mTcp, mKinematics);
  const CartesianBlendState start{mFirstState.position.getPose(), mFirstState.velocity.getPose()};
  const CartesianBlendState end{mSecondState.position.getPose(), mSecondState.velocity.getPose()};
  // Outgoing (second move) first, then incoming.
  const auto [outgoingTime, incomingTime] = estimateCartesianBlendSideTimes(
      linearPart(start.pose), linearPart(start.speed), linearPart(end.pose), linearPart(end.speed), waypoint);
  ZoreZazuCartesianSettings settings = makeZoreZazuCartesianSettings(
      *mDynamics, *mPayload, *mJointConf, mTcp, mKinematics, &safetyLimits, flangeLoadLimit);
  // The settings only point at the memo. It is a member and so outlives this local object.
  settings.ikMemo = &mIkMemo;
  // The planner gets the positions of the current computed target; in this method jointState
  // serves the skip blend alone.
  const JointSetpoint& current = mComputedTarget->getSetpoint();
  // The incoming time goes in before the outgoing one, the reverse of the pair returned by the
  // estimate above, so the two must not be lined up by position.
  const ZoreZazuCartesianBlendResult result = ZoreZazuCartesianBlend::create(
      settings, start, current.positions, end, total, incomingTime, outgoingTime, mFixedTime);
  if (result.hasBlend())
    mBlend = result.blend();
  else
    buildSkipBlend(jointState);
}

void BlendTrajectoryH5::buildJointSpaceBlend(const JointSetpoint& jointState,
                                             const safety::ComplianceLimits& safetyLimits,
                                             const safety::FlangeLoadLimit* flangeLoadLimit) {
  // Has to come before the conversions, which overwrite these same fields with joint values; the
  // side times of the optimised blend are estimated from the motion as it was set.
  const StoredMotion stored{mFirstState.position, mFirstState.velocity, mSecondState.position,
                            mSecondState.velocity};
  // Each state's acceleration limit gets the margin when the other end is
  // joint-valued; a converted second state gets it before the conversion
  // reads it.
  if (mFirstState.velocity.isPose()) {
    // The first state goes first because the conversion of the second may use the first state's
    // joints as the seed for the waypoint.
    if (!convertFirstStateToJoints(jointState)) {
      buildSkipBlend(jointState);
      return;
    }
  } else {
    // For a joint move followed by a Cartesian one, the second limit is scaled here and then read
    // by convertSecondStateToJoints, so the margin carries over into its joint limit, while the
    // first limit stays as set.
    mSecondState.limits.acceleration *= kAccelerationMargin;
  }
  if (mSecondState.velocity.isPose()) {
    if (!convertSecondStateToJoints()) {
      buildSkipBlend(jointState);
      return;
    }
  } else {
    // For a Cartesian move followed by a joint one, this scales the joint limit that the
    // conversion has just written. For two joint-valued states both limits get the margin. The
    // scaling is done in place, on the stored state.
    mFirstState.limits.acceleration *= kAccelerationMargin;
  }
  // From here on both states have to be joint-valued in these four fields, since both builders
  // below read them as joints.
  for (const BlendMoveState* s : {&mFirstState, &mSecondState}) {
    (void)s->position.getJoints();
    (void)s->velocity.getJoints();
    (void)s->limits.speeds.getJoints();
    (void)s->acceleration.getJoints();
  }
  if (optimisedSelector())
    buildOptimisedJointSpaceBlend(jointState, stored, safetyLimits, flangeLoadLimit);
  else
    buildPolynomialBlend(jointState);
}

// Takes the joint positions from the joint state instead of solving for them, so the blend starts
// on the arm configuration in use. The tool limits become joint limits by mapping the limit twists
// through the inverse kinematics at that position: one speed limit per joint, but a single
// acceleration limit, the largest of the six.
bool BlendTrajectoryH5::convertFirstStateToJoints(const JointSetpoint& jointState) {
  math::Vector6d v = mFirstState.velocity.getPose();
  const math::Vector6d& speedLimits = mFirstState.limits.speeds.getPose();
  const double s = speedLimits[0];
  const double a = mFirstState.limits.acceleration;
  const math::Q& q = jointState.positions;
  math::Vector6d velocity = jointState.speeds;
  math::Vector6d acceleration = jointState.accelerations;
  if (mTrackedFrame) {
    // Under frame tracking the joint state also carries the frame's motion;
    // the move's own joint motion was stored separately.
    velocity = mFirstJointSpeed;
    acceleration = mFirstJointAcceleration;
    // The tool velocity is computed again from the move's own joint speeds, so that the limit
    // twists follow the direction of the move without the frame's motion.
    v = kinematics::forwardVelocity(q, mFirstJointSpeed, mTcp, mKinematics);
  }
  const std::optional<ToolLimitTwists> twists = toolLimitTwists(v, s, a);
  if (!twists) return false;
  const math::Vector6d speeds = absolute(kinematics::inverseVelocity(q, twists->speed, mTcp, mKinematics));
  const double accelerationLimit = largestAbsolute(
      kinematics::inverseAcceleration(q, jointState.speeds, twists->acceleration, mTcp, mKinematics));
  // Checked before the first assignment, so a refused conversion leaves the state in tool values
  // as it was.
  if (!isFinite(speeds) || !std::isfinite(accelerationLimit)) return false;
  mFirstState.position = JointOrPoseVector::joints(q.toVector());
  mFirstState.velocity = JointOrPoseVector::joints(velocity);
  mFirstState.acceleration = JointOrPoseVector::joints(acceleration);
  mFirstState.limits.speeds = JointOrPoseVector::joints(speeds);
  mFirstState.limits.acceleration = accelerationLimit;
  return true;
}

// Solves the second state's tool pose, velocity and acceleration into joints, then derives joint
// limits as for the first state. With a tracked frame the tool values are first carried from the
// frame's coordinates by its pose.
bool BlendTrajectoryH5::convertSecondStateToJoints() {
  // Pose, velocity and acceleration are copies: the frame is applied to them, while the stored
  // state keeps its tool values until the conversion has succeeded.
  math::Vector6d P = mSecondState.position.getPose();
  math::Vector6d v = mSecondState.velocity.getPose();
  const math::Vector6d& speedLimits = mSecondState.limits.speeds.getPose();
  math::Vector6d alpha = mSecondState.acceleration.getPose();
  const double s = speedLimits[0];
  const double a = mSecondState.limits.acceleration;
  if (mTrackedFrame) {
    const math::Transform3d& F = *mTrackedFrame;
    P = (F * math::Transform3d(P)).toPose();
    // Velocity and acceleration are directions, so they take the frame's rotation and not its
    // translation. This has to precede the limit twists, which are built along v.
    v = math::rotateVector6(F.rotation, v);
    alpha = math::rotateVector6(F.rotation, alpha);
    // Needs joint values in the first state, and throws when the solver fails. Without a tracked
    // frame the waypoint must already hold joints, or waypointJointAngles throws below.
    if (hasPoseWaypoint()) resolveWaypointJoints(F, math::Q(mFirstState.position.getJoints()));
  }
  const std::optional<ToolLimitTwists> twists = toolLimitTwists(v, s, a);
  if (!twists) return false;
  // The status is not examined: the solution near the waypoint is used as
  // it comes.
  int32_t status = 0;
  const math::Q qB = solveInverseKinematics(math::Transform3d(P), waypointJointAngles(), mTcp, mKinematics, status);
  // The order is fixed: the speeds are solved at qB, and the accelerations need both qB and these
  // speeds.
  const math::Vector6d qdB = kinematics::inverseVelocity(qB, v, mTcp, mKinematics);
  const math::Vector6d qddB = kinematics::inverseAcceleration(qB, qdB, alpha, mTcp, mKinematics);
  const math::Vector6d speeds = absolute(kinematics::inverseVelocity(qB, twists->speed, mTcp, mKinematics));
  const double accelerationLimit =
      largestAbsolute(kinematics::inverseAcceleration(qB, qdB, twists->acceleration, mTcp, mKinematics));
  // Tested before the state is written, so a refusal keeps its tool values; a waypoint resolved
  // above stays joint-valued all the same.
  if (!isFinite(speeds) || !std::isfinite(accelerationLimit)) return false;
  mSecondState.position = JointOrPoseVector::joints(qB.toVector());
  mSecondState.velocity = JointOrPoseVector::joints(qdB);
  mSecondState.acceleration = JointOrPoseVector::joints(qddB);
  mSecondState.limits.speeds = JointOrPoseVector::joints(speeds);
  mSecondState.limits.acceleration = accelerationLimit;
  return true;
}

void BlendTrajectoryH5::buildPolynomialBlend(const JointSetpoint& jointState) {
  const JointBlendBoundary start{mFirstState.position.getJoints(), mFirstState.velocity.getJoints(),
                                 mFirstState.acceleration.getJoints(), mFirstState.limits.speeds.getJoints(),
                                 mFirstState.limits.acceleration};
  const JointBlendBoundary end{mSecondState.position.getJoints(), mSecondState.velocity.getJoints(),
                               mSecondState.acceleration.getJoints(), mSecondState.limits.speeds.getJoints(),
                               mSecondState.limits.acceleration};
  // The planner gets positions, speeds, accelerations and limits of both ends, all in joints,
  // which is why the conversions have to run before.
  PolynomialJointSpaceBlend blend(start, end);
  // No duration keeps every joint within its limits: the moves run one
  // after the other (the skip blend takes the tracked frame over).
  if (!blend.meetsLimits()) {
    buildSkipBlend(jointState);
    return;
  }
  if (mTrackedFrame) {
    // Set before the copy into mBlend, as a later change to this local blend would not reach the
    // stored one. The frame is released only after the limits have been met, so the fallback above
    // still finds it.
    blend.setStartFrame(*mTrackedFrame);
    mTrackedFrame.reset();
  }
  mBlend = blend;
}

void BlendTrajectoryH5::buildOptimisedJointSpaceBlend(const JointSetpoint& jointState, const StoredMotion& stored,
                                                      const safety::ComplianceLimits& safetyLimits,
                                                      const safety::FlangeLoadLimit* flangeLoadLimit) {
  // A copy from before the waypoint is solved again below; the side-time estimate uses these
  // angles and not the new ones.
  const math::Q waypointJoints = waypointJointAngles();
  math::Transform3d waypoint = kinematics::forwardKinematics(waypointJoints, mTcp, mKinematics);
  // Brings the waypoint into the frame's own coordinates, those in which
  // convertSecondStateToJoints takes the stored second pose to be given.
  if (mTrackedFrame) waypoint = mTrackedFrame->inverse() * waypoint;
  if (mFirstSegment.index() == kCartesianSegment) {
    // After a Cartesian first move the waypoint is solved again near the
    // blend start's joint positions.
    int32_t status = 0;
    const math::Q solved = solveInverseKinematics(waypoint, math::Q(mFirstState.position.getJoints()), mTcp,
                                                  mKinematics, status);
    // Replaces the waypoint even when the solver has failed. In contrast to resolveWaypointJoints,
    // a failure here does not throw but leads to a skip blend.
    mWaypoint.emplace<0>(solved);
    if (status != kinematics::IK_SUCCESS) {
      buildSkipBlend(jointState);
      return;
    }
  }
  const double total = totalSegmentDuration();
  // Works on the motion saved before the conversions, so a Cartesian move still enters with its
  // tool pose and velocity.
  const auto [outgoingTime, incomingTime] =
      estimateBlendSideTimes(stored.firstPosition, stored.firstVelocity, stored.secondPosition,
                             stored.secondVelocity, waypointJoints, waypoint);
  // No fixed time is passed on: buildBlend sends a pair that has one to the skip blend before it
  // gets here.
  const ZoreZazuBlendSettings settings =
      makeZoreZazuBlendSettings(*mDynamics, *mPayload, *mJointConf, &safetyLimits, flangeLoadLimit);
  const JointBlendState start{mFirstState.position.getJoints(), mFirstState.velocity.getJoints()};
  const JointBlendState end{mSecondState.position.getJoints(), mSecondState.velocity.getJoints()};
  // As with the Cartesian planner, the incoming time comes before the outgoing one, opposite to
  // the estimate's pair.
  const ZoreZazuJointBlendResult result =
      ZoreZazuJointSpaceBlend::create(settings, start, end, total, incomingTime, outgoingTime);
  // The tracked frame has not been cleared yet, so the skip blend can still take it.
  if (!result.hasBlend()) {
    buildSkipBlend(jointState);
    return;
  }
  ZoreZazuJointSpaceBlend blend = result.blend();
  // The frame goes into the local blend before that is stored, and is cleared last so that it is
  // not applied to the next pair.
  if (mTrackedFrame) blend.setFrame(*mTrackedFrame);
  mBlend = blend;
  mTrackedFrame.reset();
}

}  // namespace trajectory
