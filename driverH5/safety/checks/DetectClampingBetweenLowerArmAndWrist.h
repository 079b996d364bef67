#pragma once
// safety::DetectClampingBetweenLowerArmAndWrist: the clearance between the
// wrist and the lower arm for a joint position, both modelled as cylinders
// around line segments. When the wrist folds back towards the lower arm a
// hand or an object between them can be clamped; the position-limit and the
// clamping checks ask this detector for the clearance of the positions they
// examine.
//
// The geometry values ([Geometry] radius_wrist3, radius_lower_arm,
// offset_x3_lower_arm) are read at every call, so a changed configuration
// takes effect at once; the wrist length (d of the sixth link) is fixed at
// construction. The frames come from the kinematic model's calibrated links,
// which the model publishes without blocking; nothing is allocated.

#include <array>

#include "math/FixedVector.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace safety {

class DetectClampingBetweenLowerArmAndWrist {
 public:
  // Neither is owned; both must outlive the detector.
  DetectClampingBetweenLowerArmAndWrist(const configuration::RobotKinematicModel* kinematicModel,
                                        const configuration::IGeometryConf* geometry);
  virtual ~DetectClampingBetweenLowerArmAndWrist() = default;

  // Metres; positive is the gap between the cylinders, zero or negative means
  // they touch or overlap. +infinity when clamping between lower arm and
  // wrist is geometrically impossible in this position (joint 4 not strictly
  // between 0 and pi, joint 5 folded by less than a right angle, or the wrist
  // point behind the start of the lower arm). An angle that is NaN or
  // infinite, or a clearance without a number, gives 0 (touching).
  virtual double getClearance(const math::Vector6d& q) const;

  // Joint 4 in (0, pi) after wrapping into [0, 2pi).
  static bool isWristJointInClampingRange(double q4);
  // |joint 5| < pi/2 after wrapping into [-pi, pi).
  static bool isWristJointUnfolded(double q5);
  static bool isWristJointFolded(double q5) { return !isWristJointUnfolded(q5); }
  // (b - a) . (c - a) >= 0.
  static bool isAhead(const math::Vector3d& a, const math::Vector3d& b, const math::Vector3d& c);

  double getWristLength() const { return wristLength; }

 private:
  const configuration::RobotKinematicModel* kinematicModel;
  const configuration::IGeometryConf* geometry;
  double wristLength;
};

}  // namespace safety
