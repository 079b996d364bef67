/*
 * Runs a joint move as a small state machine, advanced by one step() call per cycle. setTarget()
 * supplies the two positions, which the READY step reads, so it has to come first. MOVING advances
 * the move by compliance-scaled time until it ends or is given up, and the call after that reports
 * completion and rearms the object.
 */
#include "vkcontrol/runtime/RetractionHandler.h"

#include <cmath>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

namespace {

constexpr int kSafetyModeViolation = 8;
constexpr int kSafetyModeFault = 9;
// Below this in absolute value the compliance time scale counts as zero.
constexpr double kZeroTimeScale = 4.440892098500626e-16;

}  // namespace

RetractionHandler::RetractionHandler(IRuntimeEnvironment* environment, double period, std::unique_ptr<IJointMove> move)
    : environment_(environment), period_(period), move_(std::move(move)) {
  // The members are tested, since the parameter move is already empty here.
  if (environment_ == nullptr || move_ == nullptr) {
    throw std::invalid_argument("runtime::RetractionHandler needs an environment and a joint move");
  }
  move_->setEnvironment(environment_);
}

RetractionHandler::~RetractionHandler() = default;

void RetractionHandler::setTarget(const math::Q& target, const math::Q& start) {
  target_ = target;
  start_ = start;
}

// Without a compliance checker the move runs at full time scale.
double RetractionHandler::timeScale() const {
  const safety::ComplianceH5* compliance = environment_->getComplianceChecker();
  return compliance == nullptr ? 1.0 : compliance->getComplianceResult().getScale();
}

// Even a move that is over at start() takes two calls: the first returns false, the second true.
bool RetractionHandler::step(double& speedFraction) {
  switch (phase_) {
    case READY: {
      // Set in this phase only; later steps leave the caller's value alone.
      speedFraction = 1.0;
      phase_ = MOVING;
      environment_->unlockRobotAfterMotion(continue_motion::KEEP_BLEND);
      // Publishes the standing position as the computed target before the move produces its first
      // step.
      if (IComputedTarget* target = environment_->getComputedTarget()) {
        Setpoint s;
        s.positions = start_;
        s.index = -1;
        s.targetCode = START_TARGET_CODE;
        s.modified = true;
        target->update(s);
      }
      move_->configure(target_, MOVE_ACCELERATION, MOVE_SPEED, 0.0, 0.0);
      if (move_->start()) phase_ = FINISHED;
      return false;
    }
    case MOVING: {
      const double scale = timeScale();
      // A scale of 0.5 advances the move by half a period, slowing it along the same course. The
      // end of the move is tested before the safety mode, so a move that finishes in this cycle
      // counts as finished normally.
      if (move_->step(scale * period_)) {
        phase_ = FINISHED;
        return false;
      }
      dev::IRobotDevice* device = environment_->getRobotDevice();
      // Without a device the mode reads 0, which matches neither abort mode.
      const int safetyMode = device == nullptr ? 0 : device->getSafetyMode();
      // A NaN scale gives up as well.
      const bool zeroScale = !(std::abs(scale) >= kZeroTimeScale);
      if (safetyMode == kSafetyModeViolation || safetyMode == kSafetyModeFault || zeroScale) {
        environment_->unlockRobotAfterMotion(continue_motion::END_MOTION);
        phase_ = FINISHED;
      }
      return false;
    }
    default:
      // Back to READY, so the next step() call would start another move.
      phase_ = READY;
      return true;
  }
}

}  // namespace runtime
