/*
 * Describes the transform from one revolute joint to the next in four parametrisations. Each can
 * be built from its values or fitted to a given transform: setFromTransform works out the
 * parameters, puts what they cannot express into the residual, and lets check multiply both and
 * compare the product with the input. The joint angle q is added to the first turn about z, so it
 * turns the whole link about the input z axis. A failed fit keeps its values and is logged.
 */
#include "calibserver/kinematic_models/Joint.h"

#include <cmath>
#include <sstream>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "math/Geometry.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"

namespace kinematicsCalib {
namespace {

constexpr double kParallel = 8.881784197001252e-16;     // 2^-50
constexpr double kAxisThrough = 2.220446049250313e-14;  // 100 machine epsilons
constexpr double kRpyTolerance = 2.220446049250313e-15; // 10 machine epsilons

// The rotation whose columns are x, y and z.
math::Rotation3d fromColumns(const math::Vector3d& x, const math::Vector3d& y, const math::Vector3d& z) {
  // The constructor takes its nine values row by row, so the three columns are interleaved.
  return math::Rotation3d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
}

// The residual of the remainder rr: its x axis angle about z and its shift
// along z.
DHParameters residualOf(const math::Transform3d& rr) {
  // This is complete only if rr is a turn about z followed or preceded by a shift along z. Other
  // components are not recorded here and show up as a difference in check.
  const math::Vector3d x = rr.rotation.getColumn(0);
  return DHParameters(std::atan2(x[1], x[0]), 0.0, rr.translation[2], 0.0);
}

}  // namespace

void joint::make(unsigned i, const char* name_, const char* unit, double value) {
  parameters.data[i] = new calibGeneral::parameter(name_, unit, value, 0.0, false);
}

bool joint::check(const math::Transform3d& t, const char* suffix, bool listParameters) const {
  // Evaluated at joint angle 0, with the residual as it stands, so parameters and residual must
  // both be written before the call.
  const math::Transform3d c = transform(0.0) * residual.transform(0.0);
  if (transformsEqual(t, c)) return true;
  comm::calibrationFileHandler& log = comm::calibLog();
  log << comm::timeOfDay() << " " << (std::string(" not converted correct") + suffix) << "\n";
  log << comm::timeOfDay() << " " << "input:" << "\n";
  log << comm::timeOfDay() << " " << t;
  log << comm::timeOfDay() << " " << "output: " << "\n";
  log << comm::timeOfDay() << " " << transform(0.0) * residual.transform(0.0);
  if (listParameters) {
    std::ostringstream text;
    text.precision(20);
    print(text) << "\n";
    log << comm::timeOfDay() << " " << text.str();
  }
  return false;
}

// ---- SchillingDH ------------------------------------------------------------

jointRevoluteSchillingDH::jointRevoluteSchillingDH(const jointRevoluteSchillingDH& other) : joint(other) {}

jointRevoluteSchillingDH::jointRevoluteSchillingDH(const std::string& name_, double theta, double a, double d,
                                                   double alpha)
    : joint(name_, 4, 1) {
  make(0, "theta", "rad", theta);
  make(1, "a", "m", a);
  make(2, "d", "m", d);
  make(3, "alpha", "rad", alpha);
}

jointRevoluteSchillingDH::jointRevoluteSchillingDH(const std::string& name_, const math::Transform3d& t,
                                                   bool keepXPositive)
    : jointRevoluteSchillingDH(name_, 0.0, 0.0, 0.0, 0.0) {
  // The delegated constructor has to run first, because setFromTransform writes through parameter
  // pointers that make creates. The result is not passed on; after a failed fit the log is what
  // tells of it.
  jointRevoluteSchillingDH::setFromTransform(t, keepXPositive);
}

math::Transform3d jointRevoluteSchillingDH::transform(double q) const { return dhTransform(q + v(0), v(1), v(2), v(3)); }

bool jointRevoluteSchillingDH::setFromTransform(const math::Transform3d& t, bool keepXPositive) {
  // This split holds axes as parallel only at rounding level, so slightly skewed axes get their
  // true common normal, however far along them it lies.
  const DHPair pair = transformToDH(t, keepXPositive);
  parameters.data[0]->value = pair.link.theta;
  parameters.data[1]->value = pair.link.a;
  parameters.data[2]->value = pair.link.d;
  parameters.data[3]->value = pair.link.alpha;
  residual = pair.residual;
  return check(t, ", DH", false);
}

// ---- GordonDH ---------------------------------------------------------------

jointRevoluteGordonDH::jointRevoluteGordonDH(const jointRevoluteGordonDH& other) : joint(other) {}

jointRevoluteGordonDH::jointRevoluteGordonDH(const std::string& name_, double theta, double a, double pitch,
                                             double yaw)
    : joint(name_, 4, 2) {
  make(0, "theta", "rad", theta);
  make(1, "a", "m", a);
  make(2, "pitch", "rad", pitch);
  make(3, "yaw", "rad", yaw);
}

jointRevoluteGordonDH::jointRevoluteGordonDH(const std::string& name_, const math::Transform3d& t)
    : jointRevoluteGordonDH(name_, 0.0, 0.0, 0.0, 0.0) {
  jointRevoluteGordonDH::setFromTransform(t, true);
}

math::Transform3d jointRevoluteGordonDH::transformOf(double theta, double a, double pitch, double yaw) {
  const math::Rotation3d r = math::rpyToRotationMatrix(yaw, pitch, theta);
  // The shift follows the fully turned x axis, so the link is the rotation followed by Tx(a):
  // theta = pi/2, a = 0.3 and no pitch or yaw give the translation (0, 0.3, 0).
  return math::Transform3d(r, r.getColumn(0) * a);
}

math::Transform3d jointRevoluteGordonDH::transform(double q) const { return transformOf(q + v(0), v(1), v(2), v(3)); }

// The unnamed flag has no effect: x points from the origin towards T's axis, and a is a distance,
// so it is never negative.
bool jointRevoluteGordonDH::setFromTransform(const math::Transform3d& t, bool) {
  math::Vector3d z = t.rotation.getColumn(2);
  z.normalize();
  // The foot of the perpendicular from the input origin to T's z axis. It fixes both the length a
  // and the x direction, which is therefore at right angles to z.
  const math::Vector3d p = math::projectPointOnLine(math::Vector3d(), t.translation, z);
  const double h = p.norm();
  // When the axis passes through the origin, p has no usable direction and dividing by h would
  // blow up rounding noise or give NaN, so T's own x axis steps in.
  const math::Vector3d x = h < kAxisThrough ? t.rotation.getColumn(0) : p / h;
  const math::Vector3d y = math::cross(z, x);
  const math::Vector3d rpy = math::rotationMatrixToRpy(fromColumns(x, y, z), kAxisThrough);

  const double theta = rpy[2], a = h, pitch = rpy[1], yaw = rpy[0];
  parameters.data[0]->value = theta;
  parameters.data[1]->value = a;
  parameters.data[2]->value = pitch;
  parameters.data[3]->value = yaw;
  // For an unrotated T shifted by (0, 0.3, 0.1), the foot is (0, 0.3, 0), so theta = pi/2 and a =
  // 0.3, and the residual holds the turn back of -pi/2 and the shift of 0.1 along z.
  residual = residualOf(transformOf(theta, a, pitch, yaw).inverse() * t);
  return check(t, "", false);
}

// ---- GordonDH2 --------------------------------------------------------------

jointRevoluteGordonDH2::jointRevoluteGordonDH2(const jointRevoluteGordonDH2& other) : joint(other) {}

jointRevoluteGordonDH2::jointRevoluteGordonDH2(const std::string& name_, double dtheta, double beta, double a,
                                               double b, double alpha)
    : joint(name_, 5, 3) {
  make(0, "Dtheta", "rad", dtheta);
  make(1, "beta", "rad", beta);
  make(2, "a", "m", a);
  make(3, "b", "m", b);
  make(4, "alpha", "rad", alpha);
}

jointRevoluteGordonDH2::jointRevoluteGordonDH2(const std::string& name_, const math::Transform3d& t,
                                               bool keepXPositive)
    : jointRevoluteGordonDH2(name_, 0.0, 0.0, 0.0, 0.0, 0.0) {
  jointRevoluteGordonDH2::setFromTransform(t, keepXPositive);
}

math::Transform3d jointRevoluteGordonDH2::transformOf(double dtheta, double beta, double a, double b, double alpha) {
  const double ct = std::cos(dtheta), st = std::sin(dtheta);
  const double cb = std::cos(beta), sb = std::sin(beta);
  // a along the x axis of Rz(dtheta) Ry(beta), b along the y axis of Rz(dtheta).
  const math::Vector3d xAxis(ct * cb, st * cb, -sb);
  const math::Vector3d yAxis(-st, ct, 0.0);
  // The product is Rz(dtheta) * Ty(b) * Ry(beta) * Tx(a) * Rx(alpha).
  return math::Transform3d(math::rpyToRotationMatrix(alpha, beta, dtheta), xAxis * a + yAxis * b);
}

math::Transform3d jointRevoluteGordonDH2::transform(double q) const {
  return transformOf(q + v(0), v(1), v(2), v(3), v(4));
}

bool jointRevoluteGordonDH2::setFromTransform(const math::Transform3d& t, bool keepXPositive) {
  // The common normal is sought between T's z axis and the input y axis, not the input z axis. For
  // parallel joint axes these two are at right angles, so the normal stays well determined where
  // the plain DH split needs a substitute.
  const math::Vector3d yAxis(0.0, 1.0, 0.0);
  const math::Vector3d zT = t.rotation.getColumn(2);
  // c1 on T's axis, c2 on the input y axis.
  const auto [c1, c2] = math::closestPointsOfLines(t.translation, zT, math::Vector3d(), yAxis);
  const math::Vector3d dist = c1 - c2;

  math::Vector3d x = math::cross(yAxis, zT);
  // Reached when T's z axis runs along the input y axis. The offset between the lines then gives
  // x, or T's own x axis if they coincide.
  if (x.norm() < kParallel) x = dist.norm() < kParallel ? t.rotation.getColumn(0) : dist;
  if (keepXPositive && x[0] < 0.0) x = -x;

  // The x axis of Ry(beta) is (cos(beta), 0, -sin(beta)), hence the minus sign. The same axis,
  // projected onto dist, gives a its sign.
  const double beta = std::atan2(-x[2], x[0]);
  const double length = dist.norm();
  const double a = (dist[0] * std::cos(beta) - dist[2] * std::sin(beta) >= 0.0) ? length : -length;
  const double b = c2[1];
  // With everything but alpha undone, T's z axis is (0, -sin(alpha), cos(alpha)).
  const math::Vector3d z1 = (transformOf(0.0, beta, a, b, 0.0).inverse() * t).rotation.getColumn(2);
  const double alpha = std::atan2(-z1[1], z1[2]);

  // The fit is made at dtheta 0, the value the delegating constructor has just set, so only
  // parameters 1 to 4 are written.
  parameters.data[1]->value = beta;
  parameters.data[2]->value = a;
  parameters.data[3]->value = b;
  parameters.data[4]->value = alpha;
  // An unrotated T shifted by (0.4, 0.1, 0.2) gives a = 0.4, b = 0.1 and zero angles; the 0.2
  // along z has no parameter and ends up in the residual.
  residual = residualOf(transformOf(0.0, beta, a, b, alpha).inverse() * t);
  return check(t, ", gordon2", true);
}

// ---- RPY ----------------------------------------------------------------------

jointRevoluteRPY::jointRevoluteRPY(const jointRevoluteRPY& other) : joint(other) {}

jointRevoluteRPY::jointRevoluteRPY(const std::string& name_, double roll, double pitch, double yaw, double x,
                                   double y, double z)
    : joint(name_, 6, 4) {
  make(0, "roll", "rad", roll);
  make(1, "pitch", "rad", pitch);
  make(2, "yaw", "rad", yaw);
  make(3, "x", "m", x);
  make(4, "y", "m", y);
  make(5, "z", "m", z);
}

jointRevoluteRPY::jointRevoluteRPY(const std::string& name_, const math::Transform3d& t)
    : jointRevoluteRPY(name_, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) {
  jointRevoluteRPY::setFromTransform(t, true);
}

math::Transform3d jointRevoluteRPY::transformOf(double roll, double pitch, double yaw, double x, double y,
                                                double z) {
  const math::Rotation3d r = math::rpyToRotationMatrix(yaw, pitch, roll);
  // x, y and z are measured in the turned frame, so the offset swings with the joint when q is
  // added to roll.
  return math::Transform3d(r, r * math::Vector3d(x, y, z));
}

math::Transform3d jointRevoluteRPY::transform(double q) const {
  return transformOf(q + v(0), v(1), v(2), v(3), v(4), v(5));
}

bool jointRevoluteRPY::setFromTransform(const math::Transform3d& t, bool) {
  const math::Vector3d rpy = math::rotationMatrixToRpy(t.rotation, kRpyTolerance);
  // Undoes the rotation that transformOf applies to the offset: with roll = pi/2, a translation of
  // (0, 0.3, 0) is stored as x = 0.3.
  const math::Vector3d local = t.rotation.transpose() * t.translation;
  // The angles come back in the order x, y, z, so roll, the turn about z, is the last. Six values
  // cover the whole transform, and the residual is not written.
  parameters.data[0]->value = rpy[2];
  parameters.data[1]->value = rpy[1];
  parameters.data[2]->value = rpy[0];
  parameters.data[3]->value = local[0];
  parameters.data[4]->value = local[1];
  parameters.data[5]->value = local[2];
  return check(t, ", RPY", false);
}

}  // namespace kinematicsCalib
