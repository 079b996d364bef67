#pragma once
// dev::controldatabridge::RobotCommandExtrapolator: keeps the latest and the
// previous accepted robot command and computes the command that fits a time
// balance (frames received minus two per runtime command): the latest
// command moved along its speed and acceleration by balance x period, or,
// when the runtime is ahead (balance < 0), blended back toward the previous
// one; and one braking step that never reverses a joint.

#include "driverH5/dev/RobotCommand.h"

namespace configuration {
class IJointConf;
}

namespace dev {
namespace controldatabridge {

class RobotCommandExtrapolator {
 public:
  explicit RobotCommandExtrapolator(double period = 0.001) : period_(period) {}
  virtual ~RobotCommandExtrapolator() = default;

  void setCommand(const RobotCommand& command) {
    previous_ = current_;
    current_ = command;
  }
  void setCommandMode(int32_t mode) { current_.commandMode = mode; }
  const RobotCommand& getCurrentCommand() const { return current_; }
  const RobotCommand& getPreviousCommand() const { return previous_; }
  double getPeriod() const { return period_; }

  RobotCommand calculateRobotCommand(int32_t balance, const RobotCommand& lastSent) const;
  // One braking step of length period from the command's motion, with the
  // joints' a_max; the decelerations are scaled down by the worst joint
  // overload when an evaluator is given and it exceeds 1.
  RobotCommand computeStopCommand(const RobotCommand& command, const configuration::IJointConf* jointConf,
                                  IStopTorqueOverload* overload) const;

 private:
  double period_;
  RobotCommand current_;
  RobotCommand previous_;
};

}  // namespace controldatabridge
}  // namespace dev
