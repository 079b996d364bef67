#pragma once
// The payload mounted on the tool flange: mass, centre of gravity and the six
// independent elements of its inertia tensor (Ixx, Iyy, Izz, Ixy, Ixz, Iyz).
// Copied by value; a default payload is all zeros.

#include "math/FixedVector.h"
#include "math/Matrix.h"

namespace configuration {

class PayloadData {
 public:
  PayloadData() = default;
  PayloadData(double mass, const math::Vector3d& centerOfGravity)
      : mass_(mass), centerOfGravity_(centerOfGravity) {}
  PayloadData(double mass, const math::Vector3d& centerOfGravity, const math::Vector6d& inertia)
      : mass_(mass), centerOfGravity_(centerOfGravity), inertia_(inertia) {}
  PayloadData(const PayloadData&) = default;
  PayloadData& operator=(const PayloadData&) = default;
  virtual ~PayloadData() = default;

  double getMass() const { return mass_; }
  void setMass(double mass) { mass_ = mass; }
  const math::Vector3d& getCenterOfGravity() const { return centerOfGravity_; }
  math::Vector3d& getCenterOfGravity() { return centerOfGravity_; }
  void setCenterOfGravity(const math::Vector3d& centerOfGravity) {
    centerOfGravity_ = centerOfGravity;
  }
  const math::Vector6d& getInertia() const { return inertia_; }
  math::Vector6d& getInertia() { return inertia_; }
  void setInertia(const math::Vector6d& inertia) { inertia_ = inertia; }

  // The inertia of a solid sphere of the payload's mass whose radius is the
  // distance of the centre of gravity from the origin: 0.4 m r^2 on the
  // diagonal, 0 elsewhere.
  math::Matrix3d getSphereInertia() const;

  // True when the masses differ (NaN differs), else when the centres of
  // gravity differ (any component, NaN differs), else when some inertia
  // element differs by more than 0 (a NaN difference does not count).
  bool operator!=(const PayloadData& other) const;
  bool operator==(const PayloadData& other) const { return !(*this != other); }

 private:
  double mass_ = 0.0;
  math::Vector3d centerOfGravity_;
  math::Vector6d inertia_;
};

}  // namespace configuration
