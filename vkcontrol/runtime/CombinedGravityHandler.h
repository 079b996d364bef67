#pragma once
// runtime::CombinedGravityHandler: the gravity the scripts set (the arm's
// mounting) and an added acceleration of the robot's base (an arm on a
// moving platform). Their sum is written into the configured gravity that
// the dynamics read, at most once every four cycles and only when it
// differs from what the configuration holds. The runtime environment steps
// it once per cycle.

#include "math/FixedVector.h"

namespace configuration {
class ILinkConf;
}

namespace runtime {

class CombinedGravityHandler {
 public:
  static constexpr double TOLERANCE = 1e-6;

  // The gravity starts as the configured one (zero without a source).
  explicit CombinedGravityHandler(configuration::ILinkConf* gravitySource);
  virtual ~CombinedGravityHandler();

  virtual math::Vector3d getGravity() const { return gravity_; }
  virtual void setGravity(const math::Vector3d& g) { gravity_ = g; }
  virtual math::Vector3d getBaseAcceleration() const { return baseAcceleration_; }
  virtual void setBaseAcceleration(const math::Vector3d& a) { baseAcceleration_ = a; }

  // Once per cycle. Without a gravity source it does nothing.
  void update();

 private:
  configuration::ILinkConf* gravitySource_;
  math::Vector3d gravity_;
  math::Vector3d baseAcceleration_;
  unsigned char cyclesSincePush_ = 4;
};

}  // namespace runtime
