#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"

#include <cmath>
#include <limits>

#include "math/Constants.h"
#include "math/Geometry.h"
#include "math/Scalar.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"

namespace safety {

namespace {

constexpr double kNoClamping = std::numeric_limits<double>::infinity();
constexpr double kTouching = 0.0;

double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

DetectClampingBetweenLowerArmAndWrist::DetectClampingBetweenLowerArmAndWrist(
    const configuration::RobotKinematicModel* kinematicModel_, const configuration::IGeometryConf* geometry_)
    : kinematicModel(kinematicModel_),
      geometry(geometry_),
      wristLength(kinematicModel_->getCalibratedLinks().getLink(5).d) {}

bool DetectClampingBetweenLowerArmAndWrist::isWristJointInClampingRange(double q4) {
  const double a4 = math::wrapToInterval(q4, 0.0, math::TWO_PI);
  return std::fabs(a4 - math::HALF_PI) < math::HALF_PI;
}

bool DetectClampingBetweenLowerArmAndWrist::isWristJointUnfolded(double q5) {
  const double a5 = math::wrapToInterval(q5, -math::PI, math::TWO_PI);
  return std::fabs(a5) < math::HALF_PI;
}

bool DetectClampingBetweenLowerArmAndWrist::isAhead(const math::Vector3d& a, const math::Vector3d& b,
                                                    const math::Vector3d& c) {
  return (b - a).dot(c - a) >= 0.0;
}

double DetectClampingBetweenLowerArmAndWrist::getClearance(const math::Vector6d& q) const {
  // An angle without a finite value has no position: it counts as clamping
  // (touching), never as a gap or as a position where clamping is impossible.
  for (const double angle : q)
    if (!std::isfinite(angle)) return kTouching;
  if (!isWristJointInClampingRange(q[3]) || !isWristJointFolded(q[4])) return kNoClamping;

  const kinematics::CalibLinks links = kinematicModel->getCalibratedLinks();
  math::Transform3d t;
  math::Transform3d t3;
  for (int k = 0; k < 5; ++k) {
    t = t * kinematics::linkTransform(q[k], k, links);
    if (k == 2) t3 = t;
  }
  const math::Transform3d& t5 = t;
  const math::Vector3d x3 = t3.rotation.getXAxis();
  const math::Vector3d z3 = t3.rotation.getZAxis();
  const math::Vector3d z5 = t5.rotation.getZAxis();
  const math::Vector3d& o3 = t3.translation;
  const math::Vector3d& o5 = t5.translation;

  // The wrist segment and the lower arm's axis.
  const math::Vector3d w = o5 + z5 * wristLength;
  const math::Vector3d a = o3 + z3 * geometry->getOffsetX3LowerArm() + x3 * 0.01;
  const math::Vector3d b = a + x3;
  if ((w - a).dot(x3) < 0.0) return kNoClamping;

  const math::Vector3d p = math::closestPointOnSegment(o5, w, a, b);
  const math::Vector3d v = math::vectorToLine(p, a, b);
  const math::Vector3d axis = w - o5;
  math::Vector3d u = axis.dot(axis) == 0.0 ? v : v - math::projectOnto(v, axis);
  u.normalize();
  // The point of the wrist cylinder's surface nearest the lower arm.
  const math::Vector3d x = p + u * geometry->getRadiusWrist3();
  const math::Vector3d toAxis = math::vectorToLine(x, a, b);
  // The sign turns negative once the wrist's surface point has passed
  // through the lower-arm axis. A wrist of radius 0 has its surface point on
  // the segment itself, which cannot have passed the axis: its gap is the
  // plain distance (the sign of a zero vector would make every such
  // clearance 0, touching, whatever the position).
  const math::Vector3d offset = x - p;
  const double s = offset.isZero() ? 1.0 : signOf(offset.dot(toAxis));
  const double clearance = s * toAxis.norm() - geometry->getRadiusLowerArm();
  // A geometry value without a number likewise gives no gap.
  return std::isnan(clearance) ? kTouching : clearance;
}

}  // namespace safety
