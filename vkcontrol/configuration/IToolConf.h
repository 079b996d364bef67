#pragma once
#include <cstdint>

namespace configuration {

// [Tool] of "vkcontrol.conf".
class IToolConf {
 public:
  virtual ~IToolConf() = default;
  virtual double getDefaultToolSpeed() const = 0;
  virtual double getDefaultToolAcceleration() const = 0;
  // The length one radian of rotation counts as on a Cartesian path.
  virtual double getEquivalentRadius() const = 0;
  virtual int32_t getIgnoreMissingTool() const = 0;

  double getEqRadius() const { return getEquivalentRadius(); }
};

}  // namespace configuration
