#pragma once
// dev::controldatabridge::ControlDataSender: bridges the runtime's 2 ms
// setpoints and the arm's 1 ms frames. It keeps the latest accepted robot
// command, counts the time balance (frames received minus two per runtime
// command) and answers every frame and every runtime command with a package
// extrapolated to the balance of that moment. When the runtime falls behind
// or stops commanding it holds: it brakes by itself, frame after frame,
// until the command stands still.
//
// It also turns each received status record into measured angles and
// speeds, following errors (written into the record's word 18) and the feed
// of the impact detection.
//
// One lock serialises every operation (the runtime thread's
// setRobotCommand, the receiver thread's cycle calls, the link's queries).
// Lock order: the receiver's hand-off lock before this one.

#include <array>
#include <cstdint>

#include "driverH5/dev/RobotCommand.h"
#include "driverH5/dev/RobotCommandExtrapolator.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "utility/Mutex.h"

namespace configuration {
class IDhConf;
class IJointConf;
}  // namespace configuration
namespace lowlevelinterface {
class ICommunicationControl;
class RobotControlDataLogger;
}  // namespace lowlevelinterface

namespace dev {
namespace impactdetection {
class ImpactDetectionHandler;
}
namespace controldatabridge {

class RobotControlDataTxGenerator;

class ControlDataSender {
 public:
  static constexpr double PERIOD = 0.001;

  // Not used on the controller's path: no collaborators, must not send.
  ControlDataSender();
  ControlDataSender(lowlevelinterface::ICommunicationControl* communication,
                    lowlevelinterface::RobotControlDataLogger* logger, const configuration::IDhConf* dhConf,
                    const configuration::IJointConf* jointConf, IStopTorqueOverload* stopOverload,
                    RobotControlDataTxGenerator* generator, impactdetection::ImpactDetectionHandler* impact);
  virtual ~ControlDataSender() = default;
  ControlDataSender(const ControlDataSender&) = delete;
  ControlDataSender& operator=(const ControlDataSender&) = delete;

  virtual bool isRunning();
  virtual bool isHolding();
  // Under the lock: send(delta); the balance.
  virtual int advanceAndSend(int delta);
  virtual RobotCommand getCurrentCommand();
  // One more braking step from the last commanded motion, stored and sent;
  // the balance.
  virtual int hold();
  // How many holds that braked a motion (the sender running, or its command
  // moving) have been released (wrapping): a change tells the cycle that the
  // arm was braked along the sender's own commands, which end at the last
  // one sent.
  virtual uint32_t getBrakeReleaseCount();
  // Holding, running and the balance cleared.
  virtual void release();
  virtual void resetBalance();
  virtual int getTimeBalance();
  virtual void updateMeasuredState(const lowlevelinterface::RobotControlDataRx& status);
  virtual void computeFollowingErrors(lowlevelinterface::RobotControlDataRx& status);
  virtual void updateImpactDetection(const lowlevelinterface::RobotControlDataRx& status);

  // The runtime's command (runtime thread). True when accepted; false makes
  // the caller fall back to the joints' own handling.
  bool setRobotCommand(const RobotCommand& command);
  void countPacket();

  // The channel the sender writes to is about to be closed on purpose (the
  // receive thread ends): from now on nothing is written, and nothing
  // reported, until the channel is open again (resumeSending). Waits for a
  // send in progress.
  void stopSending();
  void resumeSending();

  // Inspection (under the lock).
  uint8_t getPacketCounter();
  math::Vector6d getMeasuredAngles();
  math::Vector6d getMeasuredSpeeds();
  RobotCommand getLastSent();
  std::array<lowlevelinterface::JointCommandEntry, 6> getLastJointCommands();

 protected:
  // Called with the lock held.
  virtual void storeCommand(const RobotCommand& command) { extrapolator_.setCommand(command); }
  virtual int send(int delta);
  virtual void clearRunningAndBalance() {
    running_ = false;
    timeBalance_ = 0;
  }

 private:
  uint8_t packetCounter_ = 0;
  math::Vector6d measuredAngles_{};
  math::Vector6d measuredSpeeds_{};
  std::array<lowlevelinterface::JointCommandEntry, 6> lastJointCommands_;
  lowlevelinterface::ICommunicationControl* communication_ = nullptr;
  utility::Mutex lock_;
  int32_t timeBalance_ = 0;
  bool running_ = false;
  bool holding_ = true;
  bool brakedMotion_ = false;
  uint32_t brakeReleases_ = 0;
  bool stopped_ = false;  // the channel is being closed: sends write nothing
  RobotCommandExtrapolator extrapolator_{PERIOD};
  RobotControlDataTxGenerator* generator_ = nullptr;
  lowlevelinterface::RobotControlDataLogger* logger_ = nullptr;
  math::Vector6d homeOffsets_{};
  math::Vector6d directions_{};
  const configuration::IJointConf* jointConf_ = nullptr;
  IStopTorqueOverload* stopOverload_ = nullptr;
  RobotCommand lastSent_;
  impactdetection::ImpactDetectionHandler* impact_ = nullptr;
};

}  // namespace controldatabridge
}  // namespace dev
