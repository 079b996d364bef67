#pragma once
// The joint position deviation handler as the runtime machine and the
// builtins reach it: it watches how far the actual joint positions are from
// the commanded ones, with tolerances that follow the motion, counts down
// while a deviation is being handled, computes the retraction target, and
// lets a script inject a protective stop (the injecter base, which the
// position_deviation_protective_stop builtin holds). Header-only.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"

namespace motion_control {

class IJointPositionDeviationProtectiveStopInjecter {
 public:
  virtual ~IJointPositionDeviationProtectiveStopInjecter() = default;
  // In the cycle whose count equals `cycle` the check takes a deviation of
  // 1 on the joint (0 to 5) in place of the measured ones.
  virtual void injectProtectiveStop(std::int32_t joint, std::uint64_t cycle) = 0;
};

class IJointPositionDeviationHandler : public IJointPositionDeviationProtectiveStopInjecter {
 public:
  ~IJointPositionDeviationHandler() override = default;
  virtual void updateFilters(bool reset) = 0;
  // The deviation check of the cycle: 0, or the error code (153) when the
  // deviation ratio reaches 1; the ratio is written to `ratio`.
  virtual std::int32_t check(std::int32_t kind, bool clear, double& ratio, std::int32_t mode) = 0;
  // The retraction target: q moved back along the direction of the
  // deviation.
  virtual math::Q compensate(const math::Q& q) = 0;
  virtual std::int32_t getWorstJoint() const = 0;
  virtual math::Vector6d getTolerance() const = 0;
  virtual void evaluate(const math::Q& q, const math::Transform3d& tcp) = 0;
  // A deviation is being handled (its countdown is above 0).
  virtual bool isCountingDown() const = 0;
};

}  // namespace motion_control
