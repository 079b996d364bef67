/*
 * Measures the arm's path for an axis group that follows it: distance between two times, speed,
 * acceleration and duration. The MoveJ and MoveL helpers join an optional blend to a trajectory:
 * times before the blend's end are answered by the blend's geometry, later ones by the trajectory
 * on a shifted clock. The skip-blend helper covers two parts in turn and changes from the first to
 * the second when leaveBlend is called. Distances are taken straight between two points, so a
 * curved path is measured by adding up short intervals.
 */
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"

#include <cmath>
#include <variant>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

using math::Vector6d;

namespace {

// Largest error in the distance, not in the time, at which the search accepts a point as the
// anchor.
constexpr double kAnchorTolerance = 5e-5;
// Bounds the search: after 50 halvings the interval is the blend's duration divided by 2^50, so
// more steps would gain nothing.
constexpr int kAnchorHalvings = 50;

// The environment's TCP and calibrated links.
struct ArmGeometry {
  math::Transform3d tcp;
  kinematics::CalibLinks links;
};

// Asks the device and the model at each call, so a result reflects the TCP set at that moment. A
// missing environment, model or device throws instead of being dereferenced.
ArmGeometry armGeometry(runtime::IRuntimeEnvironment* environment) {
  const configuration::RobotKinematicModel* model = environment ? environment->getKinematicModel() : nullptr;
  dev::IRobotDevice* device = environment ? environment->getRobotDevice() : nullptr;
  if (model == nullptr || device == nullptr)
    throw runtime_exception::unknownRuntimeErrorException(
        "The runtime environment has no kinematic model or robot device");
  return ArmGeometry{device->getTcp(), model->getCalibratedLinks()};
}

// Throws the container's own error for an empty or valueless blend.
void requireContents(const BlendVariant& blend) { (void)blend.getBase(); }

// Whatever is not the polynomial kind is taken for the other one, so callers check
// isJointSpaceBlendIndex first. The reference points into the given variant and lives no longer
// than its contents.
const IJointSpaceBlend& jointSpaceBlend(const BlendVariant& blend) {
  if (blend.holds<PolynomialJointSpaceBlend>()) return blend.getAs<PolynomialJointSpaceBlend>();
  return blend.getAs<ZoreZazuJointSpaceBlend>();
}

// As with the joint-space kinds, the second type is assumed when the first does not match.
const ICartesianBlend& cartesianBlend(const BlendVariant& blend) {
  if (blend.holds<CartCircularBlendTrajectory>()) return blend.getAs<CartCircularBlendTrajectory>();
  return blend.getAs<ZoreZazuCartesianBlend>();
}

// Keeps a shifted time from falling before the start of the trajectory.
double nonNegative(double t) { return t < 0.0 ? 0.0 : t; }

}  // namespace

// 255 stands for a valueless variant; the MoveJ constructor relies on it to decide whether the
// source can be copied.
uint8_t blendIndexOf(const BlendVariant& blend) {
  return blend.isValueless() ? 255 : static_cast<uint8_t>(blend.index());
}

// Bisects for the time at which the joints are half the blend's path length away from its start,
// measured straight in joint space. This relies on that distance growing with time. For a length
// of 0.4 the goal is 0.2; if the distance at T/2 is 0.3, the error is positive, the upper bound
// becomes T/2 and T/4 is tried next.
double jointSpaceBlendTimeToAnchor(const IJointSpaceBlend& blend) {
  const double h = blend.getPathLength() / 2.0;
  if (std::fabs(h) <= kAnchorTolerance) return 0.0;
  const Vector6d start = blend.getJointState(0.0).q.toVector();
  const double T = blend.getDuration();
  // The midpoints approach T but stay below it, so an anchor at the very end is tested first.
  if (std::fabs(math::distance(blend.getJointState(T).q.toVector(), start) - h) <= kAnchorTolerance) return T;
  double lo = 0.0, hi = T, m = 0.0;
  for (int i = 0; i < kAnchorHalvings; ++i) {
    m = (lo + hi) * 0.5;
    const double e = math::distance(blend.getJointState(m).q.toVector(), start) - h;
    if (std::fabs(e) <= kAnchorTolerance) return m;
    if (e > 0.0)
      hi = m;
    else
      lo = m;
  }
  // No midpoint met the tolerance; the last one is the closest the halving came to the crossing.
  return m;
}

// ---- MoveJ -------------------------------------------------------------------

MoveJWithAxisGroupTrajectoryHelper::MoveJWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& env,
                                                                       const JointTrajectory& traj) {
  initWithoutBlend(env, traj);
}

MoveJWithAxisGroupTrajectoryHelper::MoveJWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& env,
                                                                       const JointTrajectory& traj,
                                                                       const BlendVariant& source,
                                                                       double anchorDistance)
    : environment(&env), trajectory(&traj), blendIndex(255) {
  // An index of 255 stays above the limit, so a valueless source is not copied and blendIndex
  // keeps its 255.
  const uint8_t index = blendIndexOf(source);
  if (index <= 5) {
    blend = source;
    blendIndex = index;
  }
  hasBlend = true;
  const ArmGeometry arm = armGeometry(environment);
  handoverTime = timeAtTcpDistanceFromStart(traj, anchorDistance, arm.tcp, arm.links);
  // A valueless source was not copied: its own error is the one to raise.
  requireContents(blendIndex == 255 ? source : blend);
  // Read after the contents check, so an empty blend raises its own error first.
  blendDuration = blend.get().getDuration();
}

// Sets each blend member back, so a helper that carried a blend can be used again for a plain
// move. Environment and trajectory are kept as pointers and must outlive the helper.
void MoveJWithAxisGroupTrajectoryHelper::initWithoutBlend(runtime::IRuntimeEnvironment& env,
                                                          const JointTrajectory& traj) {
  environment = &env;
  trajectory = &traj;
  blend.reset();
  blendIndex = 0;
  hasBlend = false;
  handoverTime = 0.0;
  blendDuration = 0.0;
}

// With a blend, only the part after the handover point counts. If one joint moves by 1.0 and has
// covered 0.2 at the handover, 0.8 remains.
double MoveJWithAxisGroupTrajectoryHelper::getRemainingPathDistance() const {
  if (!hasBlend) return trajectory->getJointDistance();
  return math::distance(trajectory->getPos(handoverTime), trajectory->getPos(trajectory->getDuration()));
}

// A blend that is not in joint space has no length in joint units, so it reports 0.
double MoveJWithAxisGroupTrajectoryHelper::getBlendPathLength() const {
  if (!hasBlend) return 0.0;
  if (blend.isValueless()) requireContents(blend);
  if (!isJointSpaceBlendIndex(blendIndex)) return 0.0;
  return jointSpaceBlend(blend).getPathLength();
}

double MoveJWithAxisGroupTrajectoryHelper::getPathVelocity(double t) const {
  return trajectory->getVel(nonNegative(shifted(t))).norm();
}

double MoveJWithAxisGroupTrajectoryHelper::getPathAcceleration(double t) const {
  const double u = shifted(t);
  // getPathVelocity holds the start speed for these times, and a constant speed has no
  // acceleration.
  if (u < 0.0) return 0.0;
  return trajectory->getAcc(u).norm();
}

double MoveJWithAxisGroupTrajectoryHelper::getPathDuration() const {
  // The blend takes the place of the trajectory's first handoverTime seconds: a 2.0 s trajectory
  // with a 0.5 s blend and a handover at 0.3 s lasts 2.2 s.
  return hasBlend ? trajectory->getDuration() + blendDuration - handoverTime : trajectory->getDuration();
}

double MoveJWithAxisGroupTrajectoryHelper::getTimeToAnchor() const {
  if (hasBlend && blend.isValueless()) requireContents(blend);
  if (!hasBlend || !isJointSpaceBlendIndex(blendIndex))
    throw actin::exception::internal::TrajectoryIntegrationFailedException(
        "Unimplemented case. This is rather unexpected.");
  return jointSpaceBlendTimeToAnchor(jointSpaceBlend(blend));
}

// Both ends go through jointPositionsAt, so an interval that begins in the blend and ends on the
// trajectory is measured correctly across the change.
double MoveJWithAxisGroupTrajectoryHelper::getPathDist(double t0, double t1) const {
  return math::distance(jointPositionsAt(t0), jointPositionsAt(t1));
}

Vector6d MoveJWithAxisGroupTrajectoryHelper::jointPositionsAt(double t) const {
  // The comparison is strict: at exactly blendDuration the trajectory answers. Without a blend the
  // time is passed on unshifted.
  if (hasBlend && t < blendDuration) return blendJointPositionsAt(t);
  return trajectory->getPos(hasBlend ? nonNegative(shifted(t)) : t);
}

Vector6d MoveJWithAxisGroupTrajectoryHelper::blendJointPositionsAt(double t) const {
  if (!hasBlend)
    throw actin::exception::internal::TrajectoryBlendSanityFailureException(
        "MoveJWithAxisGroupTrajectoryHelper does not contain a blend");
  if (t > blendDuration)
    throw actin::exception::internal::TrajectoryBlendSanityFailureException(
        "MoveJWithAxisGroupTrajectoryHelper blend has already ended");
  requireContents(blend);
  if (isJointSpaceBlendIndex(blendIndex)) return jointSpaceBlend(blend).getJointState(t).q.toVector();
  const ArmGeometry arm = armGeometry(environment);
  // step runs on a copy, so a query in this const method leaves the stored blend as it was.
  BlendVariant copy = blend;
  // A tool-space blend solves its pose into joints near the setpoint it is
  // given: the move's own start, the corner the blend turns around, keeps
  // the solution on the arm's branch (all-zero joints would not).
  JointSetpoint near;
  near.positions = math::Q(trajectory->getPos(0.0));
  return copy.get().step(t, near, arm.tcp, arm.links).setpoint.positions.toVector();
}

// ---- MoveL -------------------------------------------------------------------

MoveLWithAxisGroupTrajectoryHelper::MoveLWithAxisGroupTrajectoryHelper(
    runtime::IRuntimeEnvironment& env, const ProfileBasedCartesianTrajectory& traj)
    : environment(&env), trajectory(traj) {}

// The handover is given as a path length. Both forms are kept: the time shifts the clock, the
// length gives the blend distance for index 1.
MoveLWithAxisGroupTrajectoryHelper::MoveLWithAxisGroupTrajectoryHelper(
    runtime::IRuntimeEnvironment& env, const ProfileBasedCartesianTrajectory& traj, const BlendVariant& source,
    double length)
    : handoverTime(traj.getTimeFromPathLength(length)),
      blendDuration(source.get().getDuration()),
      handoverLength(length),
      environment(&env),
      trajectory(traj),
      blend(source),
      blendIndex(blendIndexOf(source)) {}

double MoveLWithAxisGroupTrajectoryHelper::getDuration() const {
  const double d = trajectory.getDuration();
  return withBlend() ? d + blendDuration - handoverTime : d;
}

// Uses the same choice of measure and the same rotation weight as getPathDist. The two must stay
// alike, or dividing covered distance by cruise distance would mix metres with weighted radians.
double MoveLWithAxisGroupTrajectoryHelper::getCruiseDistance() const {
  const double s = withBlend() ? handoverTime : 0.0;
  const Vector6d a = trajectory.getPose(s);
  const Vector6d b = trajectory.getPose(trajectory.getDuration());
  if (trajectory.isTranslationDominant())
    return math::distance(math::Vector3d(a[0], a[1], a[2]), math::Vector3d(b[0], b[1], b[2]));
  return math::rotationDistance(math::Transform3d(a), math::Transform3d(b), getRotationWeight());
}

double MoveLWithAxisGroupTrajectoryHelper::getBlendDistance() const {
  if (!withBlend()) return 0.0;
  // Decided before the other kinds: the handover length counts twice, so 0.05 gives a blend
  // distance of 0.1.
  if (blendIndex == 1) return 2.0 * handoverLength;
  if (isJointSpaceBlendIndex(blendIndex)) return jointSpaceBlend(blend).getPathLength();
  return cartesianBlend(blend).getPathLength();
}

// Forward kinematics turns the blend's joint state into a tool pose, so that it can be compared
// with poses of the Cartesian trajectory.
Vector6d MoveLWithAxisGroupTrajectoryHelper::blendToolPose(const IJointSpaceBlend& jointBlend, double t) const {
  const ArmGeometry arm = armGeometry(environment);
  return kinematics::forwardKinematicsPose(jointBlend.getJointState(t).q, arm.tcp, arm.links);
}

Vector6d MoveLWithAxisGroupTrajectoryHelper::getPose(double t) const {
  if (!withBlend()) return trajectory.getPose(t);
  // The end of the blend itself already belongs to the trajectory, as in the MoveJ helper.
  if (t >= blendDuration) return trajectory.getPose(nonNegative(shifted(t)));
  return getBlendPose(t);
}

Vector6d MoveLWithAxisGroupTrajectoryHelper::getBlendPose(double t) const {
  if (!withBlend())
    throw actin::exception::internal::TrajectoryBlendSanityFailureException(
        "MoveLWithAxisGroupTrajectoryHelper does not contain a blend");
  if (t > blendDuration)
    throw actin::exception::internal::TrajectoryBlendSanityFailureException(
        "MoveLWithAxisGroupTrajectoryHelper blend has already ended");
  // Cartesian kinds sample a pose directly, joint-space kinds need the arm's geometry, and other
  // kinds throw.
  if (isCartesianBlendIndex(blendIndex)) return cartesianBlend(blend).sample(t).toPose();
  if (isJointSpaceBlendIndex(blendIndex)) return blendToolPose(jointSpaceBlend(blend), t);
  throw runtime_exception::unknownRuntimeErrorException("Unsupported blend type in MoveLWithAxisGroupTrajectoryHelper");
}

double MoveLWithAxisGroupTrajectoryHelper::getPathVelocity(double t) const {
  return trajectory.getVelocityProfile().getVel(nonNegative(shifted(t)));
}

double MoveLWithAxisGroupTrajectoryHelper::getPathAcceleration(double t) const {
  const VelocityProfile& profile = trajectory.getVelocityProfile();
  const double u = shifted(t);
  // The speed is clamped to its start value for these times, so the matching acceleration is 0.
  return u < 0.0 ? 0.0 : profile.getAcc(u);
}

double MoveLWithAxisGroupTrajectoryHelper::getPathDist(double t0, double t1) const {
  const Vector6d a = getPose(t0);
  const Vector6d b = getPose(t1);
  // A move that mainly turns the tool hardly shifts its position. Measured by translation it would
  // show almost no progress and the axes would lag, so the weighted rotation is used instead.
  if (trajectory.isTranslationDominant())
    return math::distance(math::Vector3d(a[0], a[1], a[2]), math::Vector3d(b[0], b[1], b[2]));
  return math::rotationDistance(math::Transform3d(a), math::Transform3d(b), getRotationWeight());
}

double MoveLWithAxisGroupTrajectoryHelper::getTimeToAnchor() const {
  if (isJointSpaceBlendIndex(blendIndex)) return jointSpaceBlendTimeToAnchor(jointSpaceBlend(blend));
  // The anchor is the middle of the blend, so the time at half its distance is asked for.
  if (isCartesianBlendIndex(blendIndex)) return cartesianBlend(blend).getTimeFromPathLength(getBlendDistance() / 2.0);
  return 0.0;
}

// ---- skip blend --------------------------------------------------------------

SkipBlendAxisGroupTrajectoryHelper::SkipBlendAxisGroupTrajectoryHelper(const SkipBlend& skip,
                                                                       const ProfileBasedCartesianTrajectory& next)
    : skipBlend(skip), cartesianNext(&next), nextIsCartesian(true) {}

// One of the two next pointers is set, and nextIsCartesian tells which one may be used. The next
// trajectory is not owned and must outlive the helper.
SkipBlendAxisGroupTrajectoryHelper::SkipBlendAxisGroupTrajectoryHelper(const SkipBlend& skip,
                                                                       const JointTrajectory& next)
    : skipBlend(skip), nextIsCartesian(false), jointNext(&next) {}

double SkipBlendAxisGroupTrajectoryHelper::getPathDuration() const {
  const double first = skipBlend.firstSegmentDuration();
  // With a first segment of 0.4 s and a next trajectory of 1.5 s, the result is 0.4 before
  // leaveBlend and 1.9 after it.
  if (inBlend) return first;
  return (nextIsCartesian ? cartesianNext->getDuration() : jointNext->getDuration()) + first;
}

double SkipBlendAxisGroupTrajectoryHelper::getPathDist(double t1, double t2) const {
  if (inBlend) {
    const JointOrPoseVector p1 = skipBlend.pointAt(t1);
    const JointOrPoseVector p2 = skipBlend.pointAt(t2);
    // A pose and a joint vector have no common distance, so an interval whose ends differ in kind
    // is refused.
    if (p1.index() != p2.index())
      throw runtime_exception::unknownRuntimeErrorException("SkipBlend type currently unsupported");
    // For poses only the translation counts here; the orientation does not enter the distance.
    if (p1.isPose()) {
      const Vector6d& a = p1.getPose();
      const Vector6d& b = p2.getPose();
      return math::distance(math::Vector3d(a[0], a[1], a[2]), math::Vector3d(b[0], b[1], b[2]));
    }
    return math::distance(p1.getJoints(), p2.getJoints());
  }
  // The caller's clock runs on from the start of the blend, while the next trajectory starts at
  // its own 0: at t = 0.45 with a first segment of 0.4, its time is 0.05.
  const double D = skipBlend.firstSegmentDuration();
  const double u1 = t1 - D, u2 = t2 - D;
  if (!nextIsCartesian) return math::distance(jointNext->getPos(u1), jointNext->getPos(u2));
  const Vector6d a = cartesianNext->getPose(u1);
  const Vector6d b = cartesianNext->getPose(u2);
  if (cartesianNext->isTranslationDominant())
    return math::distance(math::Vector3d(a[0], a[1], a[2]), math::Vector3d(b[0], b[1], b[2]));
  return math::rotationDistance(math::Transform3d(a), math::Transform3d(b), cartesianNext->getToolEquivalentRadius());
}

// inBlend, not the time, selects the part that answers, so the result changes source when
// leaveBlend is called.
double SkipBlendAxisGroupTrajectoryHelper::getPathVelocity(double t) const {
  if (inBlend) return skipBlend.getPathVelocity(t);
  const double u = t - skipBlend.firstSegmentDuration();
  return nextIsCartesian ? cartesianNext->getVelocityProfile().getVel(u) : jointNext->getVel(u).norm();
}

double SkipBlendAxisGroupTrajectoryHelper::getPathAcceleration(double t) const {
  if (inBlend) return skipBlend.firstSegmentAcceleration(t);
  const double u = t - skipBlend.firstSegmentDuration();
  return nextIsCartesian ? cartesianNext->getVelocityProfile().getAcc(u) : jointNext->getAcc(u).norm();
}

// A switch that works once: the true answer tells the group control to start on the next target,
// and from then on the other queries describe the next trajectory.
bool SkipBlendAxisGroupTrajectoryHelper::leaveBlend() {
  if (!inBlend) return false;
  inBlend = false;
  return true;
}

// Call leaveBlend first to get the length of the next trajectory; before that, the result is the
// length of the blend's first segment.
double SkipBlendAxisGroupTrajectoryHelper::getNextPathLength() const {
  if (inBlend) return skipBlend.segmentLengths()[0];
  return nextIsCartesian ? cartesianNext->getLength() : jointNext->getJointDistance();
}

}  // namespace trajectory
