#pragma once
// The robot command record the link's send builds from the runtime's
// setpoint and hands to the control-data sender, and the small interfaces
// the control-data bridge (extrapolation, package generation, hand-off)
// reaches its collaborators through: the torque model, the force
// limitation, the torque-overload evaluation of a braking step and the
// protective stop. Copied by value everywhere.

#include <array>
#include <cstdint>

#include "driverH5/lowlevelinterface/RobotControl.h"
#include "errorcodes/ErrorBase.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace dev {
namespace controldatabridge {

struct RobotCommand {
  int32_t commandMode = -1;  // -1 no command; 1 and 4 hold
  int32_t robotMode = -1;    // 7 running
  int32_t safetyMode = 11;   // its low byte becomes the command record's trailing integer's
  uint8_t stopped = 0;
  uint8_t jointControlMode = 0;
  uint8_t oneShot = 0;
  int32_t jointCommandWord = 1;
  math::Q targetPositions;
  math::Vector6d targetSpeeds{};
  math::Vector6d targetAccelerations{};
  math::Vector6d torqueCommands{};
  math::Vector6d jointWord10{};
  lowlevelinterface::ToolCommandEntry toolCommand{};
  configuration::PayloadData payload;
  math::Vector6d dynamicsVector{};
  std::array<uint8_t, 6> jointEnabled{};

  bool isValid() const { return lowlevelinterface::robotcontrol::isCommandValid(commandMode, robotMode); }
  bool isIdle() const { return lowlevelinterface::robotcontrol::isCommandIdle(commandMode, robotMode); }
  bool hasZeroSpeeds() const { return lowlevelinterface::robotcontrol::isZero(targetSpeeds.begin()); }
  bool hasZeroAccelerations() const {
    return lowlevelinterface::robotcontrol::isZero(targetAccelerations.begin());
  }
};

// Joint torques of the arm's model (inverse dynamics). The link adapts its
// kinematics::Dynamics (DynamicsTorqueModel.h); tests give simple models.
class ITorqueModel {
 public:
  virtual ~ITorqueModel() = default;
  virtual math::Vector6d getTorques(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                    const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                    bool gravity, bool rotor) = 0;
};

// The compliance checker's force limitation: six per-joint torque bounds
// (>= 0) for the predicted state.
class IForceLimitation {
 public:
  virtual ~IForceLimitation() = default;
  virtual math::Vector6d checkForceLimits(const math::Q& predicted, const math::Vector6d& targetSpeeds,
                                          const math::Vector6d& measuredSpeeds) = 0;
};

// The worst joint overload (torque needed / torque available) of a braking
// step; above 1 the step's decelerations are scaled down by it.
class IStopTorqueOverload {
 public:
  virtual ~IStopTorqueOverload() = default;
  virtual double getWorstJointOverload(const RobotCommand& command, const math::Vector6d& decelerations) = 0;
};

// Where the control-data bridge raises its protective stops (the safety
// mode handler's stop modifier adapts to it).
class IProtectiveStopSink {
 public:
  virtual ~IProtectiveStopSink() = default;
  virtual void protectiveStop(const errorcodes::ErrorBase& error, uint64_t controllerTimeUs) = 0;
};

}  // namespace controldatabridge
}  // namespace dev
