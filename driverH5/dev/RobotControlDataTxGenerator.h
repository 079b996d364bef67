#pragma once
// dev::controldatabridge::RobotControlDataTxGenerator: turns one robot
// command into one command record for the arm. Targets go into each joint's
// own frame (home offset, direction), the model torques are added as
// feed-forward, the torque commands and windows are bounded by the
// per-joint asymmetric torque windows and the force limitation, and the tool
// command is copied through.
//
// Called only under the control-data sender's lock; no allocation.

#include <array>
#include <atomic>

#include "driverH5/dev/AsymmetricTorqueWindow.h"
#include "driverH5/dev/RobotCommand.h"
#include "driverH5/lowlevelinterface/RobotControl.h"

namespace configuration {
class IDhConf;
class IJointConf;
}  // namespace configuration

namespace dev {
namespace controldatabridge {

class RobotControlDataTxGenerator {
 public:
  static constexpr double TORQUE_LIMIT_FACTOR = 1.2;
  static constexpr double PREDICTION_TIME = 0.002;

  // The model and the force limitation are not owned. Without a force
  // limitation the bounds are the joints' torque_max.
  RobotControlDataTxGenerator(ITorqueModel* model, IForceLimitation* forceLimitation,
                              const configuration::IDhConf* dhConf, const configuration::IJointConf* jointConf);
  virtual ~RobotControlDataTxGenerator() = default;
  RobotControlDataTxGenerator(const RobotControlDataTxGenerator&) = delete;
  RobotControlDataTxGenerator& operator=(const RobotControlDataTxGenerator&) = delete;

  // Model torques with gravity and without the rotor term, each limited to
  // +-1.2 x torque_max.
  virtual math::Vector6d computeTorques(const math::Q& positions, const math::Vector6d& speeds,
                                        const math::Vector6d& accelerations,
                                        const configuration::PayloadData& payload,
                                        const math::Vector6d& dynamicsVector);
  // The offset that keeps base + offset within +-limit (tests use the first sum).
  virtual double limitTorqueOffset(double base, double offset, double limit) const;

  lowlevelinterface::RobotControlDataTx generate(const RobotCommand& command, const math::Vector6d& measuredAngles,
                                                 const math::Vector6d& measuredSpeeds, uint8_t packetCounter);

  void pushMeasuredAngles(const math::Vector6d& angles);
  void setWindowEnabled(bool enabled);
  // A flag that another thread switches (the link's, set from the control
  // cycle): every generation first gives its value to the six windows, so
  // the windows themselves are only touched under the sender's lock. Not
  // owned; null leaves the windows as setWindowEnabled last set them.
  void setWindowEnableSource(const std::atomic<bool>* source) { windowEnableSource_ = source; }
  AsymmetricTorqueWindow& getWindow(size_t joint) { return windows_[joint]; }

 private:
  double torqueMax(size_t joint) const { return torqueMax_[joint]; }

  ITorqueModel* model_;
  IForceLimitation* forceLimitation_;
  math::Vector6d homeOffsets_{};
  math::Vector6d directions_{};
  math::Vector6d torqueMax_{};
  std::array<AsymmetricTorqueWindow, 6> windows_;
  const std::atomic<bool>* windowEnableSource_ = nullptr;
  uint8_t lastCounter_ = 0;
  math::Vector6d previousTorques_{};
  math::Vector6d lastTorques_{};
};

}  // namespace controldatabridge
}  // namespace dev
