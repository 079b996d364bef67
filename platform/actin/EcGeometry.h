#pragma once
// Stand-in for the robotics kit that this machine lacks: its kinematic core
// only (no dynamics, collision or shapes beyond empty value types). The
// classes keep the kit's global names so that the world model maps one to
// one onto them; vkcontrol/actin/ is the only code that uses them.
//
// This header: the value types (vectors, rigid transforms, velocities,
// empty shapes).

#include <array>
#include <cmath>

#include "math/Transform3d.h"

// A 3-vector.
struct EcVector {
  double x = 0.0, y = 0.0, z = 0.0;

  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  EcVector operator+(const EcVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  EcVector operator-(const EcVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  EcVector operator-() const { return {-x, -y, -z}; }
  EcVector operator*(double s) const { return {x * s, y * s, z * s}; }
  EcVector& operator+=(const EcVector& o) { return *this = *this + o; }
  double dot(const EcVector& o) const { return x * o.x + y * o.y + z * o.z; }
  EcVector cross(const EcVector& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  bool operator==(const EcVector&) const = default;
};

// A rigid transform: a 3x3 rotation (row-major) and a translation; a point
// p maps to R*p + t.
class EcCoordinateSystemTransformation {
 public:
  EcCoordinateSystemTransformation() = default;
  EcCoordinateSystemTransformation(const std::array<double, 9>& rotation, const EcVector& translation)
      : rotation_(rotation), translation_(translation) {}
  explicit EcCoordinateSystemTransformation(const EcVector& translation) : translation_(translation) {}

  static EcCoordinateSystemTransformation identity() { return {}; }
  // Elementary transforms.
  static EcCoordinateSystemTransformation rotationZ(double angle);
  static EcCoordinateSystemTransformation rotationX(double angle);
  static EcCoordinateSystemTransformation translationOf(const EcVector& v) {
    return EcCoordinateSystemTransformation(v);
  }

  const std::array<double, 9>& rotation() const { return rotation_; }
  const EcVector& translation() const { return translation_; }
  void setTranslation(const EcVector& t) { translation_ = t; }
  void setRotation(const std::array<double, 9>& r) { rotation_ = r; }

  // this o other: (R1*R2, R1*t2 + t1).
  EcCoordinateSystemTransformation operator*(const EcCoordinateSystemTransformation& other) const;
  // (R^T, -R^T*t).
  EcCoordinateSystemTransformation inverse() const;
  EcVector transform(const EcVector& point) const { return rotate(point) + translation_; }
  EcVector rotate(const EcVector& v) const;
  // Column c of the rotation (the image of the c-th unit vector).
  EcVector axis(int c) const { return {rotation_[c], rotation_[3 + c], rotation_[6 + c]}; }

  bool operator==(const EcCoordinateSystemTransformation&) const = default;

  // Element-by-element copies of the twelve values.
  static EcCoordinateSystemTransformation fromTransform3d(const math::Transform3d& t);
  math::Transform3d toTransform3d() const;

 private:
  std::array<double, 9> rotation_{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  EcVector translation_;
};

// A twist or its derivative: linear and angular 3-vectors.
struct EcGeneralVelocity {
  EcVector linear;
  EcVector angular;
  bool operator==(const EcGeneralVelocity&) const = default;
};

// Shapes are not modelled: empty value types.
struct EcShapeUnion {
  bool operator==(const EcShapeUnion&) const = default;
};
struct EcShapeContainer {
  bool operator==(const EcShapeContainer&) const = default;
};
