#pragma once
// common_filters::motion::JointSpaceDifferentiator: joint speeds and
// accelerations estimated by finite differences over the last five joint
// positions (one per control cycle). Differences are taken of total angles,
// so a joint that crosses a full turn gives its true speed.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/motion_control/CircularHistory.h"

namespace common_filters::motion {

class JointSpaceDifferentiator {
 public:
  enum DifferentiationType : int32_t { CENTRAL_DIFFERENCE = 0, WIDE_CENTRAL_DIFFERENCE = 1 };

  // Cycle time 0, central difference, all-zero positions.
  JointSpaceDifferentiator();
  JointSpaceDifferentiator(double cycleTime, int32_t type, const math::Q& initialPosition);
  virtual ~JointSpaceDifferentiator() = default;

  // position = h0; speed = (h0 - h2) / (2 dt); acceleration by type: 0
  // (h0 - 2 h1 + h2) / dt^2, 1 (speed - (h2 - h4) / (2 dt)) / (2 dt). Any
  // other type logs a warning at every call and uses type 0.
  virtual void differentiate();
  // Fills the history with q and marks the differentiator initialised,
  // without differentiating.
  virtual void reset(const math::Q& q);

  // Pushes q (the first sample, or one with reinitialise set, fills the
  // history), then differentiates.
  void addSample(const math::Q& q, bool reinitialise);
  // The same, overwriting the newest sample instead of pushing.
  void replaceLatestSample(const math::Q& q, bool reinitialise);

  const math::Q& getPosition() const { return position_; }
  const math::Vector6d& getSpeed() const { return speed_; }
  const math::Vector6d& getAcceleration() const { return acceleration_; }
  bool isInitialised() const { return initialised_; }

 private:
  double cycleTime_;
  int32_t type_;
  bool initialised_ = false;
  math::Q position_;
  math::Vector6d speed_;
  math::Vector6d acceleration_;
  CircularHistory<math::Q> history_;
};

}  // namespace common_filters::motion
