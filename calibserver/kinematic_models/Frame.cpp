/*
 * Holds a fixed pose as six numbers in one of three parametrisations and turns them back into a
 * transform. Constructors create the parameters through make, setFromTransform refills them
 * through store, and the getters read them through v(), so linked trial values take effect at
 * once. Each name table fixes an index order that the value arrays, the store calls and the v()
 * indices must all follow.
 */
#include "calibserver/kinematic_models/Frame.h"

#include <cmath>

#include "calibserver/kinematic_models/DHParameters.h"
#include "math/Quaternion.h"

namespace kinematicsCalib {
namespace {

const char* const kXyzNames[6] = {"rX", "rY", "rZ", "x", "y", "z"};
const char* const kRpyNames[6] = {"rR", "rP", "rY", "x", "y", "z"};
const char* const kDualDhNames[6] = {"theta1", "d1", "a", "alpha", "d2", "theta2"};
const double kZeros[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// Angles and lengths by name: lengths are the one-letter names and d1, d2.
const char* unitOf(const std::string& name) {
  // The whole name is compared, so "a" is a length while "alpha" is an angle; a name not listed
  // here gets radians.
  return (name == "x" || name == "y" || name == "z" || name == "a" || name == "d1" || name == "d2") ? "m" : "rad";
}

constexpr double kRpyTolerance = 1e-12;

}  // namespace

double frame::getPlaneOffset(const math::Vector3d& n) const {
  const math::Vector3d t = getTranslation();
  // A frame at (0, 0, 0.5) with normal (0, 0, 1) has offset -0.5, and planeDistance then puts a
  // point at height 0.7 at 0.2 from the plane. The normal must have unit length, or the distance
  // is scaled by it.
  return -(t[0] * n[0] + t[1] * n[1] + t[2] * n[2]);
}

double frame::planeDistance(const math::Vector3d& n, const math::Vector3d& p, double offset) const {
  return std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + offset);
}

void frame::make(const char* const names[6], const double values[6], const double tolerances[6]) {
  // Meant to run once, from a constructor, since the new objects simply replace the six pointers.
  for (unsigned i = 0; i < 6; ++i)
    parameters.data[i] = new calibGeneral::parameter(names[i], unitOf(names[i]), values[i], tolerances[i], false);
  selectAll(true);
}

void frame::store(unsigned i, double value) {
  calibGeneral::parameter* p = parameters.data[i];
  p->value = value;
  // Without this a linked parameter would still be read at the linked value, and the value just
  // stored would not show.
  p->valuePointer = &p->value;
  p->uncertainty = 1.0;
}

// ---- frameXYZ -----------------------------------------------------------------

frameXYZ::frameXYZ(const std::string& name_) : frame(name_, 6) { make(kXyzNames, kZeros, kZeros); }

void frameXYZ::setFromTransform(const math::Transform3d& t) {
  const math::Vector3d angles = math::rotationMatrixToRpy(t.rotation, kRpyTolerance);
  for (unsigned i = 0; i < 3; ++i) store(i, angles[i]);
  for (unsigned i = 0; i < 3; ++i) store(3 + i, t.translation[i]);
  for (unsigned i = 0; i < 6; ++i) parameters.data[i]->tolerance = 0.0;
  selectAll(true);
}

math::Vector3d frameXYZ::getTranslation() const { return math::Vector3d(v(3), v(4), v(5)); }

math::Rotation3d frameXYZ::getRotation() const { return math::rpyToRotationMatrix(v(0), v(1), v(2)); }

math::Transform3d frameXYZ::transform() const { return math::Transform3d(getRotation(), getTranslation()); }

// This row is the input z axis seen from the frame, whereas the other two classes return the
// frame's own z axis. With rX = 0.1 and the other angles 0 it is (0, 0.0998, 0.995); the third
// column would have -0.0998.
math::Vector3d frameXYZ::getPlaneNormal() const { return getRotation().getRow(2); }

// ---- frameRPY -----------------------------------------------------------------

frameRPY::frameRPY(const std::string& name_, double rR, double rP, double rY, double x, double y, double z,
                   double tolR, double tolP, double tolY, double tolX, double tolYAxis, double tolZ)
    : frame(name_, 5) {
  const double values[6] = {rR, rP, rY, x, y, z};
  const double tolerances[6] = {tolR, tolP, tolY, tolX, tolYAxis, tolZ};
  make(kRpyNames, values, tolerances);
}

void frameRPY::setFromTransform(const math::Transform3d& t) {
  // (about x, about y, about z): rR is the angle about z, rY about x.
  const math::Vector3d angles = math::rotationMatrixToRpy(t.rotation, kRpyTolerance);
  store(0, angles[2]);
  store(1, angles[1]);
  store(2, angles[0]);
  for (unsigned i = 0; i < 3; ++i) store(3 + i, t.translation[i]);
  selectAll(true);
}

math::Vector3d frameRPY::getTranslation() const { return math::Vector3d(v(3), v(4), v(5)); }

// The function takes the angles about x, y and z in that order, the reverse of how they are stored
// here.
math::Rotation3d frameRPY::getRotation() const { return math::rpyToRotationMatrix(v(2), v(1), v(0)); }

math::Transform3d frameRPY::transform() const { return math::Transform3d(getRotation(), getTranslation()); }

math::Vector3d frameRPY::getPlaneNormal() const { return getRotation().getColumn(2); }

// ---- frameDualDH --------------------------------------------------------------

frameDualDH::frameDualDH(const std::string& name_) : frame(name_, 8) { make(kDualDhNames, kZeros, kZeros); }

frameDualDH::frameDualDH(const std::string& name_, double theta1, double d1, double a, double alpha, double d2,
                         double theta2, double tolTheta1, double tolD1, double tolA, double tolAlpha, double tolD2,
                         double tolTheta2)
    : frame(name_, 8) {
  const double values[6] = {theta1, d1, a, alpha, d2, theta2};
  const double tolerances[6] = {tolTheta1, tolD1, tolA, tolAlpha, tolD2, tolTheta2};
  make(kDualDhNames, values, tolerances);
}

void frameDualDH::setFromTransform(const math::Transform3d& t) {
  // With the flag set, theta1 stays within -pi/2 to pi/2 and a carries the sign.
  const DHPair pair = transformToDH(t, true);
  store(0, pair.link.theta);
  store(1, pair.link.d);
  store(2, pair.link.a);
  store(3, pair.link.alpha);
  store(4, pair.residual.d);
  store(5, pair.residual.theta);
  selectAll(true);
}

math::Vector3d frameDualDH::getTranslation() const { return transform().translation; }

math::Rotation3d frameDualDH::getRotation() const { return transform().rotation; }

math::Transform3d frameDualDH::transform() const {
  // dhTransform takes a before d, while the parameters hold d1 before a, hence the indices 0, 2,
  // 1, 3. The second factor shifts along the twisted axis: d1 = 0.1, alpha = pi/2, d2 = 0.2 and
  // the rest 0 put the origin at (0, -0.2, 0.1).
  return dhTransform(v(0), v(2), v(1), v(3)) * dhTransform(v(5), 0.0, v(4), 0.0);
}

math::Vector3d frameDualDH::getPlaneNormal() const { return transform().rotation.getColumn(2); }

}  // namespace kinematicsCalib
