/*
 * Runs screw driving as a state machine that moves on by one step call at a time. A start only
 * stores the request; the second step after it switches force control on. Driving then lasts until
 * the torque threshold is passed, the arm is held, and waiting leads back to a new force request,
 * so the sequence repeats until stop.
 */
#include "vkcontrol/motion_control/ScrewDriverControl.h"

#include <cmath>

#include "math/Transform3d.h"
#include "utility/Log.h"

namespace motion_control {

ScrewDriverControl::ScrewDriverControl(double force, double speedLimit, IScrewDriverEnvironment& environment)
    : force_(force), speedLimit_(speedLimit), environment_(&environment) {}

// Both values are checked before anything changes, so a refused request leaves a drive in progress
// as it was.
bool ScrewDriverControl::start(double force, double speedLimit) {
  if (!isValidForce(force) || !isValidSpeedLimit(speedLimit)) return false;
  active_ = true;
  state_ = START;
  force_ = force;
  speedLimit_ = speedLimit;
  return true;
}

void ScrewDriverControl::stop() {
  active_ = false;
  limitReached_ = false;
  state_ = IDLE;
  force_ = 0.0;
  speedLimit_ = 0.0;
  environment_->setForceControlMode(0);
  counter_ = waitCycles_;
}

double ScrewDriverControl::toolAxisTorque(const math::Vector6d& wrench) const {
  const math::Transform3d tcp(environment_->getTcpPose());
  const math::Vector3d torque(wrench[3], wrench[4], wrench[5]);
  // Equals the dot product of the torque with the tool's z axis, the third column of the TCP
  // rotation.
  return (tcp.rotation.transpose() * torque)[2];
}

void ScrewDriverControl::step(const math::Vector6d& wrench) {
  switch (state_) {
    case START:
      limitReached_ = false;
      counter_ = waitCycles_;
      state_ = START_FORCE;
      break;
    case WAITING:
      if (counter_ != 0) {
        --counter_;
      } else if (std::fabs(toolAxisTorque(wrench)) > LOADED_TORQUE) {
        // The torque is looked at only when the counter is zero: first after 50 counted steps,
        // then, while still loaded, after 25 more.
        counter_ = waitCycles_ / 2;
      } else {
        limitReached_ = false;
        state_ = START_FORCE;
      }
      break;
    case START_FORCE: {
      // Force and speed limit are read here, so values set during driving act only from the next
      // pass through this state.
      environment_->setForceControlMode(2);
      ForceModeParameters& request = environment_->getForceModeParameters();
      request.setTaskFrame(environment_->getTcpPose());
      request.setSelection({0, 0, 1, 0, 0, 0});
      request.setWrench(math::Vector6d(0.0, 0.0, force_, 0.0, 0.0, 0.0));
      request.setType(2);
      // The speed limit is kept in mm/s as the script gave it; the force
      // controller reads its limits in m/s.
      request.setLimits(math::Vector6d(0.1, 0.1, speedLimit_ / 1000.0, 0.349, 0.349, 0.349));
      state_ = DRIVING;
      break;
    }
    case DRIVING:
      // The magnitude is compared, so either turning direction stops the drive; exactly 10 keeps
      // it going.
      if (std::fabs(toolAxisTorque(wrench)) > STOP_TORQUE) {
        environment_->setForceControlMode(0);
        limitReached_ = true;
        environment_->holdCurrentPosition(HOLD_ORIGIN);
        state_ = WAITING;
      }
      break;
    case IDLE:
      break;
    default:
      utility::log(utility::LOG_WARNING, "ScrewDrivingControl default undefined behavior");
      break;
  }
}

}  // namespace motion_control
