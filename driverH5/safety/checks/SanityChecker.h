#pragma once
// runtime::SanityChecker: the last plausibility check of a cycle's joint
// setpoint before the runtime machine hands it to the robot device: no
// invalid numbers, no jump in position, no speed that vanishes abruptly, no
// acceleration far beyond what the joints can do, and a stopping program
// that really stops within the reaction and braking time. The failed check
// is kept as the sanity code (the argument of hardware error 204) and the
// offending setpoint is logged; the checker itself never stops the robot.
//
// Sanity codes: 1 position jump, 2 position/speed inconsistency (the
// compliance checker's), 3 sudden stop, 4 not stopping within reaction and
// braking time, 5 invalid number, 7 acceleration too high. The last code set
// in a check wins.
//
// runtime::extrapolateSetpoint carries a setpoint one period forward.
//
// Used from the control thread only; nothing allocates.

#include <cstdint>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/Compliance.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/motion_control/SanityLimits.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace runtime {

class SanityChecker {
 public:
  static constexpr int32_t kPositionJump = 1;
  static constexpr int32_t kInconsistency = 2;
  static constexpr int32_t kSuddenStop = 3;
  static constexpr int32_t kNotStopping = 4;
  static constexpr int32_t kInvalidValue = 5;
  static constexpr int32_t kAccelerationTooHigh = 7;
  // Reaction and braking time of a stopping program, seconds.
  static constexpr double kReactionTime = 0.16;
  static constexpr double kBrakingTime = 0.8;

  // None of the pointers is owned; context is kept but not used by the
  // checks.
  SanityChecker(const configuration::IJointConf* jointConfiguration, void* context, safety::ISafetyCRC* safetySetup,
                double dt);

  // True = sane. lastTargetQ and lastTargetQd are the device's last target
  // joint positions and speeds, actualQ its measured positions.
  bool checkSetpoint(const Setpoint& setpoint, bool programStoppingOrStopped, const math::Q& lastTargetQ,
                     const math::Vector6d& lastTargetQd, bool isProgramControllingRobot, safety::Compliance& compliance,
                     int32_t consistencyArgument, const math::Q& actualQ);
  int32_t getSanityError() const { return sanityError; }

  // The single checks; true = failed.
  bool hasInvalidValue(const Setpoint& setpoint) const;
  // A jump against both references: one within reach is accepted.
  bool isPositionJump(const math::Q& q, const math::Q& a, const math::Q& b) const;
  // Only a setpoint of exactly zero speed can stop suddenly.
  bool isSuddenStop(const Setpoint& setpoint, const math::Vector6d& previousQd) const;
  // Advances the stop's cycle count: the full speed limit for the reaction
  // time, then falling linearly to 0 over the braking time.
  bool isNotStopping(const Setpoint& setpoint);
  // Speeding up in the direction of the previous motion by more than four
  // times a joint's maximum acceleration; deceleration never fails.
  bool isAccelerationTooHigh(const math::Vector6d& qd, const math::Vector6d& previousQd) const;
  bool checkStopping(const Setpoint& setpoint, bool stopping);

  uint64_t getStopCycles() const { return stopCycles; }
  const SanityLimits& getSanityLimits() const { return sanityLimits; }

 private:
  void logSetpoint(const Setpoint& setpoint, bool stopping, bool controlling, double scale,
                   const math::Q& lastTargetQ, const math::Vector6d& lastTargetQd) const;

  const configuration::IJointConf* jointConfiguration;
  void* context;
  safety::ISafetyCRC* safetySetup;
  double dt;
  int32_t sanityError = 0;
  SanityLimits sanityLimits;
  math::Vector6d maxAccelerations;
  uint64_t stopCycles = 0;
  uint8_t reservedFlag = 0;
  int32_t reservedValue = 0;
};

// The setpoint carried t seconds forward: a Cartesian motion (codes 11, 12,
// 14, 18, 20, 22, 24, 56, 66 and 68) along its TCP velocity and acceleration
// (code 56), any other as a joint motion (code 55). The result is marked as
// filled.
Setpoint extrapolateSetpoint(const Setpoint& setpoint, const math::Transform3d& tcp, const kinematics::Links& links,
                             double t);

}  // namespace runtime
