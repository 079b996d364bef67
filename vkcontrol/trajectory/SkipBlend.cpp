#include "vkcontrol/trajectory/SkipBlend.h"

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

namespace {

const math::Rotation3d kPositionGain = math::Rotation3d::identity() * 5.0;
const math::Rotation3d kOrientationGain = math::Rotation3d::identity() * 1.5;

void rebindStepper(CartesianTrajectoryStepperVariant& stepper, TrajectorySegmentVariant& segment) {
  if (stepper.isEmpty() || stepper.isValueless()) return;
  stepper.get().rebind(&segment.getAs<CartTrajectorySegment>());
}

}  // namespace

SkipBlend::SkipBlend(const JointSetpoint& setpoint, const TrajectorySegmentVariant& firstSegment,
                     int32_t firstMotionVersion, const TrajectorySegmentVariant& secondSegment,
                     int32_t secondMotionVersion, std::optional<math::Transform3d>* trackedFrame)
    : mFirstSegment(firstSegment),
      mFirstMotionVersion(firstMotionVersion),
      mSecondSegment(secondSegment),
      mSecondMotionVersion(secondMotionVersion),
      mLastSetpoint(setpoint) {
  if (trackedFrame != nullptr && trackedFrame->has_value()) {
    mSwitchFrameInverse = (*trackedFrame)->inverse();
    trackedFrame->reset();
  }
}

SkipBlend::SkipBlend(const SkipBlend& other)
    : IBlend(other),
      mT(other.mT),
      mFirstSegment(other.mFirstSegment),
      mFirstStepper(other.mFirstStepper),
      mFirstMotionVersion(other.mFirstMotionVersion),
      mSecondSegment(other.mSecondSegment),
      mSecondStepper(other.mSecondStepper),
      mSecondMotionVersion(other.mSecondMotionVersion),
      mLastSetpoint(other.mLastSetpoint),
      mFrameMode(other.mFrameMode),
      mFrame(other.mFrame),
      mFrameSpeed(other.mFrameSpeed),
      mSwitchFrameInverse(other.mSwitchFrameInverse) {
  rebindSteppers();
}

SkipBlend& SkipBlend::operator=(const SkipBlend& other) {
  if (this == &other) return *this;
  mT = other.mT;
  mFirstSegment = other.mFirstSegment;
  mFirstStepper = other.mFirstStepper;
  mFirstMotionVersion = other.mFirstMotionVersion;
  mSecondSegment = other.mSecondSegment;
  mSecondStepper = other.mSecondStepper;
  mSecondMotionVersion = other.mSecondMotionVersion;
  mLastSetpoint = other.mLastSetpoint;
  mFrameMode = other.mFrameMode;
  mFrame = other.mFrame;
  mFrameSpeed = other.mFrameSpeed;
  mSwitchFrameInverse = other.mSwitchFrameInverse;
  rebindSteppers();
  return *this;
}

void SkipBlend::rebindSteppers() {
  rebindStepper(mFirstStepper, mFirstSegment);
  rebindStepper(mSecondStepper, mSecondSegment);
}

double SkipBlend::firstSegmentDuration() const { return mFirstSegment.get().getDuration(); }

double SkipBlend::getDuration() const { return mFirstSegment.get().getDuration() + mSecondSegment.get().getDuration(); }

BlendStepResult SkipBlend::step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                const kinematics::Links& links) {
  JointSetpoint s = previous;
  const double D = getDuration();
  double h;
  if (mT + dt < D) {
    mT += dt;
    h = dt;
  } else {
    h = D - mT;
    mT = D;
  }
  const double firstDuration = firstSegmentDuration();
  const bool inFirst = mT < firstDuration;
  TrajectorySegmentVariant& segment = inFirst ? mFirstSegment : mSecondSegment;
  CartesianTrajectoryStepperVariant& stepper = inFirst ? mFirstStepper : mSecondStepper;
  const int32_t version = inFirst ? mFirstMotionVersion : mSecondMotionVersion;
  const double tau = inFirst ? mT : mT - firstDuration;
  Trajectory& active = segment.get();

  if (segment.holds<JointTrajectorySegment>()) {
    const auto& joint = segment.getAs<JointTrajectorySegment>();
    s.positions = math::Q(joint.getPos(tau));
    s.speeds = joint.getVel(tau);
    s.accelerations = joint.getAcc(tau);
  } else {
    auto& cart = segment.getAs<CartTrajectorySegment>();
    if (stepper.isEmpty()) {
      if (version == 1)
        stepper.emplace<CLIK>(&cart, tau - h, mLastSetpoint.positions, mLastSetpoint.speeds, kPositionGain,
                              kOrientationGain);
      else
        stepper.emplace<InverseKinematicsCartesianTrajectoryStepper>(&cart, tau - h, mLastSetpoint.speeds);
    }
    if (mFrameMode)
      stepper.get().stepInMovingFrame(h, s, tcp, links, mFrame, mFrameSpeed);
    else
      stepper.get().step(h, s, tcp, links);
  }
  s.targetCode = active.getProfileOrder() == 2 ? kOriginJerkLimited : kOrigin;
  s.originDetail = {};
  s.index = inFirst ? 0 : 1;
  s.modified = true;
  mLastSetpoint = s;
  return BlendStepResult{s, h};
}

BlendStepResult SkipBlend::stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                             const kinematics::Links& links, const math::Transform3d& frame,
                                             const math::Vector6d& frameSpeed) {
  mFrameMode = true;
  const double t0 = mT;
  const double firstDuration = firstSegmentDuration();
  const bool firstActive = firstDuration > t0;
  if (!isCartesian(firstActive ? mFirstSegment : mSecondSegment))
    throw runtime_exception::unknownRuntimeErrorException(
        "Jointspace SkipBlends while frame tracking is currently not supported.");
  mFrame = frame;
  mFrameSpeed = frameSpeed;
  BlendStepResult result = step(dt, previous, tcp, links);
  if (isCartesian(mFirstSegment) && mSecondSegment.holds<JointTrajectorySegment>() && t0 < firstDuration &&
      mT >= firstDuration)
    mSwitchFrameInverse = frame.inverse();
  return result;
}

math::Vector2d SkipBlend::segmentLengths() const {
  auto length = [](const TrajectorySegmentVariant& segment) {
    if (segment.holds<JointTrajectorySegment>()) return segment.getAs<JointTrajectorySegment>().getJointDistance();
    return segment.getAs<CartTrajectorySegment>().getLength();
  };
  return math::Vector2d(length(mFirstSegment), length(mSecondSegment));
}

JointOrPoseVector SkipBlend::positionAt(double t) const {
  const double firstDuration = firstSegmentDuration();
  const bool inFirst = t < firstDuration;
  const TrajectorySegmentVariant& segment = inFirst ? mFirstSegment : mSecondSegment;
  const double tau = inFirst ? t : t - firstDuration;
  if (segment.holds<JointTrajectorySegment>())
    return JointOrPoseVector::joints(segment.getAs<JointTrajectorySegment>().getPos(tau));
  return JointOrPoseVector::pose(segment.getAs<CartTrajectorySegment>().getPose(tau));
}

double SkipBlend::firstSegmentSpeed(double t) const {
  if (mFirstSegment.holds<JointTrajectorySegment>())
    return mFirstSegment.getAs<JointTrajectorySegment>().getVel(t).norm();
  const auto& cart = mFirstSegment.getAs<CartTrajectorySegment>();
  return cart.getVelocityProfile().getVel(t + cart.getTFrom());
}

double SkipBlend::firstSegmentAcceleration(double t) const {
  if (mFirstSegment.holds<JointTrajectorySegment>())
    return mFirstSegment.getAs<JointTrajectorySegment>().getAcc(t).norm();
  const auto& cart = mFirstSegment.getAs<CartTrajectorySegment>();
  return cart.getVelocityProfile().getAcc(t + cart.getTFrom());
}

}  // namespace trajectory
