#pragma once
// Mass, centre of mass and inertia of a world-model frame.

#include "math/Vector3d.h"
#include "math/Vector6d.h"

namespace actin {

struct MassProperties {
  double mass = 0.0;
  math::Vector3d centerOfMass;
  // Ixx, Iyy, Izz, Ixy, Ixz, Iyz about the centre of mass.
  math::Vector6d inertia;

  bool operator==(const MassProperties&) const = default;
};

}  // namespace actin
