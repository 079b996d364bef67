#pragma once
// safety::ProtectiveStopPreventerH5: keeps a move that ends close to a safety
// limit from being stopped by the limit checks although it would have come
// to rest at its target anyway.
//
// From the present speeds it predicts how long the running motion still
// needs to reach its target when it decelerates uniformly from its present
// speed (2 * distance / speed). It remembers the unscaled speeds and the
// Jacobian of the last cycle, predicts the position a short look-ahead later,
// and supplies a cruise scale that holds the robot at the speed it already
// has instead of letting it speed up.
//
// Per cycle the trajectory limiter calls getStoppingTime (first call, reason
// 52), getStoppingTime again with second set (reason 53, from the predicted
// position), getPredictedPosition and one of cruise or stopCruising; the
// compliance checker calls update afterwards. Everything runs on the control
// thread; nothing allocates. Every case that cannot be predicted gives the
// default stopping time (1.0 s, reason 1).

#include <cstdint>
#include <variant>

#include "driverH5/safety/checks/ComplianceSettings.h"
#include "driverH5/safety/checks/MotionRecord.h"
#include "driverH5/safety/checks/StoppingTime.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"

namespace safety {

class ProtectiveStopPreventerH5 {
 public:
  static constexpr int32_t kFirstCallReason = 52;
  static constexpr int32_t kSecondCallReason = 53;

  ProtectiveStopPreventerH5(uint64_t frequency, const ComplianceSettings& settings);
  virtual ~ProtectiveStopPreventerH5() = default;

  // Once per cycle: the cycle's positions, speeds and time scale. The speeds
  // are stored unscaled (divided by the scale). While the scale is (near) 0,
  // the arm is held and the unscaled speeds are unknown: the stored speeds
  // and accelerations are kept instead of dividing by zero.
  void update(const math::Q& q, const math::Vector6d& qd, double scale);

  // q, qd: the setpoint's positions and scaled speeds; skip: its preventer
  // flag; f: the speed factor (current scale over the requested one);
  // links: the calibrated links; tcp: the device's TCP transform.
  StoppingTime getStoppingTime(const math::Q& q, const math::Vector6d& qd, bool skip, double f,
                               const MotionRecord& motion, const kinematics::Links& links,
                               const math::Transform3d& tcp, bool second);
  // The prediction of the last second call for motion type 1 (joint) or 3
  // (Cartesian); zeros for any other type.
  math::Q getPredictedPosition(int32_t motionType) const;
  // The largest scale, at most 1, at which no joint (Cartesian motions: no
  // axis of the linear velocity) moves faster than last cycle's unscaled
  // speed in the same direction; 1.0 while the target is not stable.
  double getCruiseScale(const math::Vector6d& qd, const MotionRecord& motion) const;
  bool isCruising(double x) const;
  void cruise(double x);
  void stopCruising();

  // Read-only views for the limiter's bookkeeping and for tests.
  bool isTargetStable() const { return targetStable; }
  bool isJacobianValid() const { return jacobianValid; }
  int32_t getCruiseCount() const { return cruiseCount; }
  const math::Vector6d& getSpeeds() const { return speeds; }
  const math::Vector6d& getAccelerations() const { return accelerations; }
  // The look-ahead of the next prediction, seconds.
  double getLookAhead() const;

 private:
  using Target = std::variant<std::monostate, math::Q, math::Vector6d>;

  void storeTarget(const MotionRecord& motion);
  bool jointBranch(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& v, const MotionRecord& motion,
                   double lookAhead, bool second, double& time);
  bool cartesianBranch(const math::Q& q, const math::Vector6d& v, double f, const MotionRecord& motion,
                       const kinematics::Links& links, const math::Transform3d& tcp, double lookAhead, bool second,
                       double& time);

  double periodMs;
  double lookAheadExtensionMs;
  uint8_t cruiseLimit;
  Target lastTarget;
  uint8_t lastTargetKind = MotionRecord::kNoTarget;
  math::Q lastQ;
  math::Vector6d speeds;
  math::Vector6d accelerations;
  math::Matrix6d previousJacobian;
  bool jacobianValid = false;
  math::Matrix6d jacobian;
  math::Vector3d cartesianVelocity;
  math::Q predictedJointQ;
  math::Q predictedCartesianQ;
  bool cruising = false;
  int32_t cruiseCount = 0;
  bool targetStable = false;
};

}  // namespace safety
