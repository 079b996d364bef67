#pragma once
#include "math/FixedVector.h"

namespace configuration {

class IGeometryConf {
 public:
  virtual ~IGeometryConf() = default;
  // [Geometry] keys (read only for robot sub-type 3, else 0).
  virtual double getRadiusWrist3() const = 0;
  virtual double getRadiusLowerArm() const = 0;
  virtual double getOffsetX3LowerArm() const = 0;
  // [Elbow] radius and offset.
  virtual double getElbowRadius() const = 0;
  virtual math::Vector3d getElbowOffset() const = 0;
};

}  // namespace configuration
