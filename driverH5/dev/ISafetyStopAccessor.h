#pragma once
// dev::safetymode::ISafetyStopAccessor: which safety stops hold the arm, as
// the safety mode handler (or a simulated device) last determined them.
// Safety modes: 1 NORMAL, 2 REDUCED, 3 PROTECTIVE_STOP, 4 RECOVERY,
// 5 SAFEGUARD_STOP, 6 SYSTEM_EMERGENCY_STOP, 7 ROBOT_EMERGENCY_STOP,
// 8 VIOLATION, 9 FAULT, 10 VALIDATE_JOINT_ID, 11 UNDEFINED_SAFETY_MODE,
// 12-23 the further stops.
//
// The order of the operations is fixed.

#include <cstdint>

namespace dev {
namespace safetymode {

// The stop summary of one update.
struct SafetyStatus {
  bool protectiveStopped = false;
  bool threePositionEnablingStopped = false;
  // Any safeguard stop, the automatic-mode ones included.
  bool safeguardStopped = false;
  // Any emergency stop.
  bool emergencyStopped = false;
  bool violation = false;
  bool fault = false;
  int32_t safetyMode = 11;

  bool operator==(const SafetyStatus&) const = default;
};

class ISafetyStopAccessor {
 public:
  virtual ~ISafetyStopAccessor() = default;
  virtual bool isStopped() const = 0;
  virtual bool isProtectiveStopped() const = 0;
  virtual bool isAnySafeguardStopped() const = 0;
  virtual bool isSafeguardStopped() const = 0;
  virtual bool isThreePositionEnablingStopped() const = 0;
  virtual bool isAnyEmergencyStopped() const = 0;
  virtual bool isRobotEmergencyStopped() const = 0;
  virtual bool isSystemEmergencyStopped() const = 0;
  virtual bool isAutomaticModeSafeguardStopped() const = 0;
  virtual bool isViolation() const = 0;
  virtual bool isBrakePinFailure() const = 0;
  virtual bool isFault() const = 0;
  virtual SafetyStatus getSafetyStatus() const = 0;
  // Fault, protective stop or violation.
  virtual bool isFaultProtectiveStopOrViolation() const = 0;

  // Names other components use for the operations above.
  bool isStopActive() const { return isStopped(); }
  bool isBrakeFailureStop() const { return isBrakePinFailure(); }
  SafetyStatus getStopStatus() const { return getSafetyStatus(); }
};

}  // namespace safetymode
}  // namespace dev
