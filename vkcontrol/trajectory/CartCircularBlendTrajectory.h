#pragma once
// trajectory::CartCircularBlendTrajectory: the Cartesian blend around the
// corner between two straight tool moves. The tool leaves the first line at
// distance s before the corner, follows an arc tangent to both lines at
// constant speed v (a straight bridge when the lines continue, a pause at the
// corner when there is no middle motion) and joins the second line s after
// the corner. The fastest (s, v) within the speed limit, the line
// acceleration and the centripetal limit is chosen; a longer required
// duration (or one the tool rotation needs) slows the blend down until it
// lasts that long. The orientation is interpolated over the whole blend;
// every step solves the pose into joints by Newton refinement (origin 74).
//
// Every part it runs stays within the limits: each line reaches its end
// point at its end speed with at most the acceleration, the arc keeps the
// speed limit and the centripetal limit. When the fastest candidate's parts
// do not, the next fastest is taken, then the stop at the corner; a slowed
// blend that leaves them stops at the corner and pauses there. A blend for
// which none of these fits says so (meetsLimits() false): the builder runs
// the two moves one after the other instead.
//
// A plain value: copies hold their own parts.

#include "math/FixedVector.h"
#include "math/Scalar.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/ProfiledPositionPath.h"
#include "vkcontrol/trajectory/QuatInterp.h"

namespace trajectory {

class CartCircularBlendTrajectory : public ICartesianBlend {
 public:
  static constexpr int32_t kOrigin = 74;

  // Poses are [x, y, z, rx, ry, rz], velocities linear then angular; k is
  // the tool's equivalent radius (m/rad); requiredDuration 0 means none.
  CartCircularBlendTrajectory(const math::Vector6d& startPose, const math::Vector6d& endPose,
                              const math::Vector6d& startVelocity, const math::Vector6d& endVelocity,
                              double maxSpeed, double maxRotationSpeed, double acceleration,
                              const math::Vector3d& corner, double equivalentRadius, double requiredDuration);

  double getDuration() const override;
  BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                       const kinematics::Links& links) override;
  BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed) override;
  double getPathLength() const override;
  math::Transform3d getPose(double t) const override;
  // Throws runtime_exception::unknownRuntimeErrorException when a wait time
  // exceeds its part's motion time (a rotation-dominated blend).
  double getTimeFromPathLength(double length) const override;

  // Total time of the candidate at blend distance s and squared speed b.
  double candidateTime(double s, double b) const;

  double getArcStartTime() const;
  double getLastPartDuration() const;
  double getTotalDuration() const { return getDuration(); }
  double getTime() const { return mT; }
  double getStartSpeed() const { return mStartSpeed; }
  double getEndSpeed() const { return mEndSpeed; }
  double getCornerAngle() const { return mCornerAngle; }
  double getMaxBlendDistance() const { return mMaxBlendDistance; }
  double getArcTime() const { return mArcTime; }
  double getAcceleration() const { return mAcceleration; }
  bool hasNoArc() const { return mNoArc; }
  double getFirstWait() const { return mFirstWait; }
  double getLastWait() const { return mLastWait; }
  const ProfiledPositionPath& getFirstPart() const { return mFirstPart; }
  const ProfiledPositionPath& getArcPart() const { return mArcPart; }
  const ProfiledPositionPath& getLastPart() const { return mLastPart; }
  // The blend distance and speed the planning chose.
  double getBlendDistance() const { return mBlendDistance; }
  double getBlendSpeed() const { return mBlendSpeed; }
  // Whether the blend's parts stay within the speed limit and the
  // acceleration (false: the blend must not be used).
  bool meetsLimits() const { return mMeetsLimits; }

 private:
  // A candidate blend distance s and squared speed b with its time.
  struct Candidate {
    double s, b, time;
  };
  static constexpr int kMaxCandidates = 10;
  // Relative slack of the limit tests, for rounding only.
  static constexpr double kFeasibleSlack = 1e-9;

  bool isFeasible(double s, double b) const;
  // The feasible candidates of the minimum-time search, fastest first (on
  // equal times in the search's order); their number.
  int feasibleCandidates(Candidate (&out)[kMaxCandidates]) const;
  void fixedDurationSearch(double T, double& s, double& v) const;
  void buildParts(double s, double v);
  bool partsMeetLimits() const;
  // The speed limit of a line between speeds a and b: the larger of them, or
  // the blend's limit when both are 0 (a line from rest to rest).
  double lineSpeedLimit(double a, double b) const;
  math::Vector3d linearVelocity(double t) const;

  double mT = 0.0;
  double mStartSpeed = 0.0;
  double mMaxSpeed = 0.0;
  double mAcceleration = 0.0;
  double mEndSpeed = 0.0;
  double mCornerAngle = 0.0;
  double mMaxBlendDistance = 0.0;
  double mArcTime = 0.0;
  double mMaxRotationSpeed = 0.0;
  double mDistanceToCorner = 0.0;
  double mDistanceFromCorner = 0.0;
  bool mNoArc = false;
  double mFirstWait = 0.0;
  double mLastWait = 0.0;
  math::Vector3d mCorner;
  ProfiledPositionPath mArcPart;
  ProfiledPositionPath mFirstPart;
  ProfiledPositionPath mLastPart;
  QuatInterp mOrientation;
  math::Vector3d mStartPoint;
  math::Vector3d mEndPoint;
  double mBlendDistance = 0.0;
  double mBlendSpeed = 0.0;
  double mFirstLength = 0.0;
  double mMiddleLength = 0.0;
  double mLastLength = 0.0;
  bool mMeetsLimits = true;
};

// The searched functions of the fixed-duration search; zero at the solution.
// Function1: the time at blend distance s and speed |x|, minus the target.
class CalculateBlendTimeSearchableFunction1 : public math::iSearchableFunction {
 public:
  CalculateBlendTimeSearchableFunction1(const CartCircularBlendTrajectory* planner, double targetTime, double s)
      : planner_(planner), targetTime_(targetTime), s_(s) {}
  double evaluate(double x) override;

 private:
  const CartCircularBlendTrajectory* planner_;
  double targetTime_;
  double s_;
};

// Function2: the time at blend distance smax - (a^2 - x^2) / (2A) and squared
// speed x^2, minus the target.
class CalculateBlendTimeSearchableFunction2 : public math::iSearchableFunction {
 public:
  CalculateBlendTimeSearchableFunction2(const CartCircularBlendTrajectory* planner, double targetTime, double a,
                                        double A, double smax)
      : planner_(planner), targetTime_(targetTime), a_(a), A_(A), smax_(smax) {}
  double evaluate(double x) override;

 private:
  const CartCircularBlendTrajectory* planner_;
  double targetTime_;
  double a_;
  double A_;
  double smax_;
};

// Function3: the time at blend distance x and speed 0, minus the target;
// +infinity when the blend would have a real arc (phi * x >= 0.001).
class CalculateBlendTimeSearchableFunction3 : public math::iSearchableFunction {
 public:
  CalculateBlendTimeSearchableFunction3(const CartCircularBlendTrajectory* planner, double targetTime)
      : planner_(planner), targetTime_(targetTime) {}
  double evaluate(double x) override;

 private:
  const CartCircularBlendTrajectory* planner_;
  double targetTime_;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::CartCircularBlendTrajectory);
