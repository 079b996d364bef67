#pragma once
// Mass properties of named frames.

#include <string>

#include "math/Vector3d.h"
#include "math/Vector6d.h"
#include "vkcontrol/actin/wrapper/MassProperties.h"

namespace actin::interfaces {

class IWorldModelMassProperties {
 public:
  virtual ~IWorldModelMassProperties() = default;
  virtual void setMassProperties(const std::string& frame, double mass, const math::Vector3d& centerOfMass,
                                 const math::Vector6d& inertia) = 0;
  virtual void setMassProperties(const std::string& frame, const MassProperties& properties) = 0;
  // The frame's own link only.
  virtual MassProperties getMassProperties(const std::string& frame) const = 0;
  // The frame and everything attached below it.
  virtual MassProperties getAccumulatedMassProperties(const std::string& frame) const = 0;
};

}  // namespace actin::interfaces
