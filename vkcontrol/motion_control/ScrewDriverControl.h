#pragma once
// motion_control::ScrewDriverControl: screw driving in force mode. It pushes
// along the tool's z axis with the given force and speed limit and watches the
// torque about that axis: above 10 N*m the screw has seated and driving stops;
// it restarts once the torque has stayed at or below 7 N*m for the waiting
// cycles.

#include <cstdint>

#include "math/FixedVector.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"

namespace motion_control {

// What screw driving needs of the runtime environment.
class IScrewDriverEnvironment {
 public:
  virtual ~IScrewDriverEnvironment() = default;
  // 2 starts force control for screw driving, 0 ends it.
  virtual void setForceControlMode(int32_t mode) = 0;
  // Pose vector of the current TCP.
  virtual math::Vector6d getTcpPose() const = 0;
  virtual ForceModeParameters& getForceModeParameters() = 0;
  // The computed target holds the arm's current position with this origin.
  virtual void holdCurrentPosition(int32_t origin) = 0;
};

class ScrewDriverControl : public utility::NonCopyable {
 public:
  enum State : int32_t { START = 0, WAITING = 1, START_FORCE = 2, DRIVING = 3, IDLE = 4 };
  static constexpr double STOP_TORQUE = 10.0;
  static constexpr double LOADED_TORQUE = 7.0;
  static constexpr int32_t HOLD_ORIGIN = 48;

  ScrewDriverControl(double force, double speedLimit, IScrewDriverEnvironment& environment);
  virtual ~ScrewDriverControl() = default;

  virtual bool isActive() const { return active_; }
  virtual bool isLimitReached() const { return limitReached_ && isActive(); }

  // The request ranges of the screw-driving script function; NaN fails.
  static bool isValidForce(double force) { return force >= -125.0 && force <= 125.0; }
  static bool isValidSpeedLimit(double speedLimit) { return speedLimit >= 0.0 && speedLimit <= 500.0; }
  // Starts driving; a request outside the ranges starts nothing (false).
  bool start(double force, double speedLimit);
  void setForce(double force) { force_ = force; }
  void setSpeedLimit(double speedLimit) { speedLimit_ = speedLimit; }
  void stop();
  void clearLimitReached() { limitReached_ = false; }
  // One control cycle with the TCP wrench.
  void step(const math::Vector6d& wrench);
  // Torque about the tool's z axis.
  double toolAxisTorque(const math::Vector6d& wrench) const;

  int32_t getState() const { return state_; }
  int32_t getCounter() const { return counter_; }
  double getForce() const { return force_; }
  double getSpeedLimit() const { return speedLimit_; }

 private:
  bool active_ = false;
  bool limitReached_ = false;
  double force_;
  double speedLimit_;
  int32_t waitCycles_ = 50;
  int32_t counter_ = 50;
  int32_t state_ = IDLE;
  IScrewDriverEnvironment* environment_;
};

}  // namespace motion_control
