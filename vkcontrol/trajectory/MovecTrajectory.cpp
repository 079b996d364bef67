#include "vkcontrol/trajectory/MovecTrajectory.h"

#include <algorithm>
#include <cmath>

#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/trajectory/ChordSearch.h"

namespace trajectory {

namespace {

// Directions closer than this count as the same.
constexpr double kCollinearAngle = 1e-5;
// Below this linear speed (m/s) the tool counts as at rest; below this
// angular speed (rad/s) it counts as not turning.
constexpr double kRestSpeed = 0.001;
constexpr double kRestAngularSpeed = 0.01;
// The shortest blend-in, as a distance (m).
constexpr double kMinBlendIn = 5e-8;
constexpr double kEpsilon = 0x1p-52;

math::Vector3d linearPart(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularPart(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }

}  // namespace

// ---- MovecTrajectory --------------------------------------------------------

MovecTrajectory::MovecTrajectory() {
  blendInRotation_.initFromAxisAngle(math::Rotation3d(), math::Vector3d(0.0, 0.0, 1.0), 0.0);
  mainRotation_.initFromAxisAngle(math::Rotation3d(), math::Vector3d(0.0, 0.0, 1.0), 0.0);
}

double MovecTrajectory::getHalfDuration() const { return positionMotion_.profileDuration() / 2.0; }

void MovecTrajectory::planMove(const math::Q& startJoints, const math::Transform3d& startPose,
                               const math::Transform3d& currentPose, const math::Transform3d& endPose,
                               const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                               double blendInDistance, double a, double v) {
  JointSetpoint start;
  start.positions = startJoints;
  planMove(start, startPose, currentPose, endPose, viaPoint, startVelocity, blendInDistance, a, v);
}

double MovecTrajectory::getBlendOutTime(double blendRadius) const {
  if (blendRadius > 0.0) return positionMotion_.timeAtDistanceFromEnd(blendRadius);
  return positionMotion_.profileDuration();
}

math::Vector6d MovecTrajectory::getEndPose() const {
  const math::Vector3d& p = endPose_.translation;
  const math::Vector3d r = math::rotationMatrixToRotationVector(endOrientation_);
  return math::Vector6d(p[0], p[1], p[2], r[0], r[1], r[2]);
}

double MovecTrajectory::getStraightLength() const { return viaCollinear_ ? straightPath_.getLength() : 0.0; }

double MovecTrajectory::getStartAngularSpeed() const {
  const double w = startAngularVelocity_.norm();
  return w < kRestAngularSpeed ? 0.0 : w;
}

bool MovecTrajectory::buildPath(const math::Vector3d& viaPoint, const math::Vector3d& currentPosition,
                                double blendInDistance) {
  const math::Vector3d& start = startPose_.translation;
  const math::Vector3d& end = endPose_.translation;
  viaCollinear_ = math::isAngleBelow(viaPoint - start, end - start, kCollinearAngle);

  if (viaCollinear_) {
    // A straight move has no circle: the circle data of an earlier plan
    // must not steer its orientation, so a re-plan equals a fresh plan.
    circleFrame_ = math::Transform3d();
    arcAngle_ = 0.0;
    arcRadius_ = 0.0;
    if (startsFromRest_ || math::isAngleBelow(startLinearVelocity_, end - start, kCollinearAngle)) {
      straightPath_.init(currentPosition, end);
      activePath_ = &straightPath_;
      return false;
    }
    // Moving sideways: an arc from the present direction of travel onto
    // the line, then the rest of the line.
    firstArc_.fromTangentToLine(currentPosition, startLinearVelocity_, start, end);
    straightPath_.init(firstArc_.getPosition(firstArc_.getLength()), end);
    firstComposite_.setParts(&firstArc_, &straightPath_);
    activePath_ = &firstComposite_;
    return false;
  }

  if (startsFromRest_) {
    firstArc_.fromThreePoints(start, viaPoint, end);
    circleFrame_ = firstArc_.getFrame();
    arcAngle_ = firstArc_.getAngle();
    arcRadius_ = firstArc_.getRadius();
    activePath_ = &firstArc_;
    return false;
  }

  // Moving: blend from the direction of travel into the circle at the
  // point a chord of blendInDistance along it, then follow the rest of the
  // same circle to the end.
  circleArc_.fromThreePoints(start, viaPoint, end);
  circleFrame_ = circleArc_.getFrame();
  arcAngle_ = circleArc_.getAngle();
  arcRadius_ = circleArc_.getRadius();
  const double s = pathParameterAtChordFromStart(circleArc_, blendInDistance);
  const math::Vector3d P = circleArc_.getPosition(s);
  const math::Vector3d T = circleArc_.getVelocity(s, 1.0);
  buildBlendedCompositePath(currentPosition, startLinearVelocity_.normalized(), P, T.normalized(), firstArc_,
                            secondArc_, straightPath_, firstComposite_);
  circleArc_.fromPointTangentAndEnd(P, T, end);
  fullComposite_.setParts(&firstComposite_, &circleArc_);
  activePath_ = &fullComposite_;
  return true;
}

void MovecTrajectory::planSteps(const JointSetpoint& start, const math::Transform3d& startPose,
                                const math::Transform3d& currentPose, const math::Transform3d& endPose,
                                const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                                double blendInDistance, double a, double v) {
  startPose_ = startPose;
  endPose_ = endPose;
  startLinearVelocity_ = linearPart(startVelocity);
  startAngularVelocity_ = angularPart(startVelocity);
  const double startSpeed = startLinearVelocity_.norm();
  // Strict, and a NaN speed counts as moving.
  startsFromRest_ = kRestSpeed > startSpeed;

  firstArc_ = CircularPositionPath();
  secondArc_ = CircularPositionPath();
  circleArc_ = CircularPositionPath();
  firstComposite_ = CompositePositionPath();
  fullComposite_ = CompositePositionPath();
  straightPath_ = LinePositionPath();

  const bool blendedIn = buildPath(viaPoint, currentPose.translation, blendInDistance);

  const double L = activePath_->getLength();
  positionProfile_.init(L, a, startSpeed, v, 0.0);
  pathSpeedProfile_ = &positionProfile_;
  // A move that ends at rest brakes to a stop at the end of the path. The
  // stopping profile needs a positive acceleration and speed; without them
  // the cruising profile handles what is not positive, as for any move.
  if (stopAtEnd_ && a > 0.0 && v > 0.0 && std::isfinite(a) && std::isfinite(v) && std::isfinite(startSpeed) &&
      std::isfinite(L)) {
    stopProfile_.init(L, a, startSpeed, v);
    pathSpeedProfile_ = &stopProfile_;
  }
  positionMotion_.init(activePath_, pathSpeedProfile_);

  const double D = positionMotion_.profileDuration();
  double f = 0.0;
  if (blendedIn)
    f = pathSpeedProfile_->getTimeFromPos(firstComposite_.getLength());
  else if (startsFromRest_)
    f = getHalfDuration();
  else if (blendInDistance > kMinBlendIn)
    f = blendInDistance / v;
  blendInTime_ = std::min(D, std::max(kMinBlendIn / v, f));

  computeTargetOrientation(currentPose);
  setupOrientationProfiles(a, v);
  activeCombined_ = buildCombinedTrajectory(start);
}

math::Rotation3d MovecTrajectory::continuedRotation(const math::Rotation3d& R0, double time) const {
  const math::Vector3d e = (R0.transpose() * startAngularVelocity_).normalized();
  const double phi = getStartAngularSpeed() * time;
  return R0 * math::rotationVectorToMatrix(e * phi);
}

double MovecTrajectory::pathRampEndTime() const {
  return stopping() ? stopProfile_.getRampEndTime() : positionProfile_.getRampEndTime();
}

double MovecTrajectory::mainRotationDuration(double f) const {
  const double D = positionMotion_.profileDuration();
  return std::min(D, std::max(kEpsilon, D - f));
}

// ---- MovecTrajectoryFixed ---------------------------------------------------

MovecTrajectoryFixed::MovecTrajectoryFixed() = default;

void MovecTrajectoryFixed::planMove(const JointSetpoint& start, const math::Transform3d& startPose,
                                    const math::Transform3d& currentPose, const math::Transform3d& endPose,
                                    const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                                    double blendInDistance, double a, double v) {
  planSteps(start, startPose, currentPose, endPose, viaPoint, startVelocity, blendInDistance, a, v);
}

bool MovecTrajectoryFixed::isBlending() const { return activeCombined_ != nullptr && activeCombined_->isBlending(); }

double MovecTrajectoryFixed::getOrientationBlendTime() const {
  return restWithoutRotation_ ? pathRampEndTime() : blendInTime_ / 2.0;
}

math::Rotation3d MovecTrajectoryFixed::computeTargetOrientation(const math::Transform3d& currentPose) {
  const math::Rotation3d& Rs = startPose_.rotation;
  const math::Rotation3d& R0 = currentPose.rotation;
  endOrientation_ = Rs;
  if (viaCollinear_) {
    arcNormal_ = math::Vector3d();
  } else {
    arcNormal_ = Rs.transpose() * circleFrame_.rotation.getZAxis();
    endOrientation_ = Rs * axisAngleMatrix(arcNormal_, arcAngle_);
  }
  math::Rotation3d target;
  if (startsFromRest_ && getStartAngularSpeed() == 0.0) {
    restWithoutRotation_ = true;
    const double T = getOrientationBlendTime();
    // During the ramp the orientation turns with the arc.
    target = viaCollinear_ ? endOrientation_
                           : R0 * axisAngleMatrix(arcNormal_, pathSpeedProfile_->getPos(T) / arcRadius_);
  } else {
    restWithoutRotation_ = false;
    target = continuedRotation(R0, getOrientationBlendTime());
  }
  blendInRotation_.init(R0, target);
  mainRotation_.initNear(target, endOrientation_, arcNormal_);
  return target;
}

void MovecTrajectoryFixed::setupOrientationProfiles(double a, double v) {
  const double f = getOrientationBlendTime();
  if (restWithoutRotation_ && arcRadius_ > 0.0) {
    // The angle about the normal mirrors the position's speed profile.
    const double R = arcRadius_;
    arcRotationProfile_.init(blendInRotation_.getAngle(), a / R, startLinearVelocity_.norm() / R, v / R, 0.0);
    blendInOrientationMotion_.init(&blendInRotation_, &arcRotationProfile_);
  } else {
    // Also a straight move from rest: it has no radius to follow, and its
    // planned orientation does not turn.
    blendInRotationProfile_ = RectProfile(blendInRotation_.getAngle(), 1.0, f, true);
    blendInOrientationMotion_.init(&blendInRotation_, &blendInRotationProfile_);
  }
  mainRotationProfile_ = RectProfile(mainRotation_.getAngle(), 1.0, mainRotationDuration(f), true);
  mainOrientationMotion_.init(&mainRotation_, &mainRotationProfile_);
  if (stopping()) {
    // The main rotation runs on the path's clock from f: in step with the
    // rest of the path, it comes to rest where the path does.
    mainStopSection_.init(pathSpeedProfile_, f, 0.0, mainRotation_.getAngle());
    if (mainStopSection_.isValid()) mainOrientationMotion_.init(&mainRotation_, &mainStopSection_);
  }
}

BaseCombinedTrajectory* MovecTrajectoryFixed::buildCombinedTrajectory(const JointSetpoint& start) {
  if (restWithoutRotation_) {
    plainCombined_.init(&positionMotion_, &blendInOrientationMotion_, &mainOrientationMotion_, start);
    return &plainCombined_;
  }
  // The arc-following orientation where the blend-in ends.
  const math::Vector3d P = positionMotion_.position(blendInTime_);
  const double phi = arcAngleAbout(startPose_.translation, P, circleFrame_);
  const math::Rotation3d X = startPose_.rotation * axisAngleMatrix(arcNormal_, phi);
  adaptiveBlend_.init(&positionMotion_, &blendInOrientationMotion_, &mainOrientationMotion_, start,
                      startPose_.rotation, endOrientation_, arcNormal_, X, blendInTime_, arcRadius_,
                      &positionProfile_, stopping() ? pathSpeedProfile_ : nullptr);
  return &adaptiveBlend_;
}

// ---- MovecTrajectoryUnconstrained -------------------------------------------

void MovecTrajectoryUnconstrained::planMove(const JointSetpoint& start, const math::Transform3d& startPose,
                                            const math::Transform3d& currentPose, const math::Transform3d& endPose,
                                            const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                                            double blendInDistance, double a, double v) {
  planSteps(start, startPose, currentPose, endPose, viaPoint, startVelocity, blendInDistance, a, v);
}

bool MovecTrajectoryUnconstrained::isBlending() const {
  // The combined trajectory has no motions before the first plan.
  return activeCombined_ != nullptr && combinedTrajectory_.isBlending();
}

double MovecTrajectoryUnconstrained::getOrientationBlendTime() const { return blendInTime_ / 2.0; }

math::Rotation3d MovecTrajectoryUnconstrained::computeTargetOrientation(const math::Transform3d& currentPose) {
  const math::Rotation3d& R0 = currentPose.rotation;
  endOrientation_ = endPose_.rotation;
  const math::Rotation3d target = continuedRotation(R0, getOrientationBlendTime());
  blendInRotation_.init(R0, target);
  mainRotation_.initNear(target, endOrientation_, startPose_.rotation.transpose() * circleFrame_.rotation.getZAxis());
  return target;
}

void MovecTrajectoryUnconstrained::setupOrientationProfiles(double, double) {
  const double f = getOrientationBlendTime();
  blendInRotationProfile_ = RectProfile(blendInRotation_.getAngle(), 1.0, f, true);
  blendInOrientationMotion_.init(&blendInRotation_, &blendInRotationProfile_);
  mainRotationProfile_ = RectProfile(mainRotation_.getAngle(), 1.0, mainRotationDuration(f), true);
}

BaseCombinedTrajectory* MovecTrajectoryUnconstrained::buildCombinedTrajectory(const JointSetpoint& start) {
  combinedTrajectory_.init(&positionMotion_, &blendInOrientationMotion_, endOrientation_, false, 0.0, start);
  if (stopping()) combinedTrajectory_.followPathSpeed(pathSpeedProfile_);
  return &combinedTrajectory_;
}

}  // namespace trajectory
