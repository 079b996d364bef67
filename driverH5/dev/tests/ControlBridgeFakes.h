/*
 * Lets the bridge's sender, generator and receiver run without a robot, with outputs that can be
 * worked out by hand. A test sets the public fields of the configuration, model and limitation
 * doubles, passes in a command built by the helper at the end, and reads back what the
 * communication and stop doubles collected. The doubles are handed over by address and must
 * outlive the objects using them. Stops are recorded under a lock and the open and close counts
 * are atomic; the package list and the frame queue have no lock of their own.
 */
#pragma once
// Test doubles of the control-data bridge's collaborators: joint and DH
// configuration, a torque model with easily told-apart terms, a fixed force
// limitation, a recording protective-stop sink and a communication control
// that records the command records it is given and answers receives from a
// queue of status records.

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/dev/RobotCommand.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IJointConf.h"

namespace bridgetest {

class FakeJointConf : public configuration::IJointConf {
 public:
  // Gives all six joints the same limits; a test that needs them to differ can change the public
  // array afterwards.
  FakeJointConf(double aMax = 1.0, double torqueMax = 60.0) {
    for (int i = 0; i < 6; ++i) {
      joints[i].index = i;
      joints[i].size = 1;
      joints[i].a_max = aMax;
      joints[i].torque_max = torqueMax;
    }
  }
  bool isJointPresent(int) const override { return true; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return joints; }
  // Returns a pointer into the fake's own array without checking the index, so it must be 0 to 5.
  JointParameters* getJoint(int i) override { return &joints[i]; }
  const JointParameters* getJoint(int i) const override { return &joints[i]; }
  double getDefaultJointSpeed() const override { return 1.0; }
  double getDefaultJointAcceleration() const override { return 1.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  // The limits given to the constructor do not show up in these vectors, which stay empty; code
  // under test has to read them from the joint parameters.
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return {}; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}
  JointParameters joints[6];
};

class FakeDhConf : public configuration::IDhConf {
 public:
  const double* getA() const override { return zeros; }
  const double* getD() const override { return zeros; }
  const double* getAlpha() const override { return zeros; }
  const double* getHomeOffsets() const override { return homeOffsets; }
  const double* getJointDirections() const override { return directions; }
  // One zero array serves all three link parameters. With offsets of 0 and directions of 1, joint
  // and arm angles are equal until a test changes them.
  double zeros[6] = {};
  double homeOffsets[6] = {};
  double directions[6] = {1, 1, 1, 1, 1, 1};
};

// torque_i = 10 qdd_i + 0.5 qd_i, plus `gravity` when gravity is on and
// 100 qdd_i more with the rotor term.
class FakeTorqueModel : public dev::controldatabridge::ITorqueModel {
 public:
  math::Vector6d getTorques(const math::Q&, const math::Vector6d& qd, const math::Vector6d& qdd,
                            const configuration::PayloadData&, const math::Vector6d&, bool withGravity,
                            bool rotor) override {
    math::Vector6d t;
    for (size_t i = 0; i < 6; ++i) {
      // The factors keep the terms apart in a sum: an acceleration of 2 at rest gives 20, and 220
      // with the rotor term. Positions and payload have no influence.
      t[i] = 10.0 * qdd[i] + 0.5 * qd[i] + (withGravity ? gravity : 0.0) + (rotor ? 100.0 * qdd[i] : 0.0);
    }
    ++calls;
    return t;
  }
  double gravity = 0.0;
  int calls = 0;
};

class FixedForceLimitation : public dev::controldatabridge::IForceLimitation {
 public:
  math::Vector6d checkForceLimits(const math::Q&, const math::Vector6d&, const math::Vector6d&) override {
    return bounds;
  }
  math::Vector6d bounds{};
};

class RecordingStopSink : public dev::controldatabridge::IProtectiveStopSink {
 public:
  void protectiveStop(const errorcodes::ErrorBase& error, uint64_t) override {
    // Stops may be reported from another thread than the one that reads them, so both sides take
    // the lock. Only the sub code is kept.
    std::lock_guard<std::mutex> lock(mutex);
    subCodes.push_back(error.getSubCode());
  }
  std::vector<uint32_t> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy made under the lock and does not clear the list, so later calls include the
    // earlier stops again.
    return subCodes;
  }
  std::mutex mutex;
  std::vector<uint32_t> subCodes;
};

// Only the robot-control operations are usable.
class FakeCommunicationControl : public lowlevelinterface::ICommunicationControl {
 public:
  int openRobotControl() override {
    ++opens;
    return 3;
  }
  void closeRobotControl() override { ++closes; }
  bool sendRobotControl(const lowlevelinterface::RobotControlDataTx& command) override {
    // Throws before anything is recorded, so a failed send leaves the list of packages unchanged.
    if (failSends) throw std::runtime_error("broken pipe");
    sent.push_back(command);
    return true;
  }
  int receiveRobotControl(lowlevelinterface::RobotControlDataRx& status) override {
    // An empty queue throws instead of waiting, so a test must queue one frame for each receive it
    // expects to succeed.
    if (frames.empty()) throw std::runtime_error("no frame");
    // The frame is copied out before it is removed, since removing it ends the life of the front
    // element.
    status = frames.front();
    frames.pop_front();
    return 0;
  }
  lowlevelinterface::DataReceiver* getDataDataReceiver() override { return nullptr; }
  lowlevelinterface::DataSender* getDataDataSender() override { return nullptr; }
  lowlevelinterface::DataReceiver* getPriorityDataReceiver() override { return nullptr; }
  lowlevelinterface::DataSender* getPriorityDataSender() override { return nullptr; }
  lowlevelinterface::charinterface::RegisterReader* getRegisterReader() override { return nullptr; }
  lowlevelinterface::charinterface::RegisterWriter* getRegisterWriter() override { return nullptr; }
  void openRegisterReader() override {}
  void openRegisterWriter() override {}
  void closeRegisterReader() override {}
  void closeRegisterWriter() override {}
  bool isAllDevicesClosed() override { return true; }

  std::vector<lowlevelinterface::RobotControlDataTx> sent;
  std::deque<lowlevelinterface::RobotControlDataRx> frames;
  bool failSends = false;
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
};

// A running command (mode 2, robot mode 7) moving every joint at `speed`.
inline dev::controldatabridge::RobotCommand movingCommand(double speed, double acceleration = 0.0) {
  dev::controldatabridge::RobotCommand c;
  c.commandMode = 2;
  c.robotMode = 7;
  c.jointControlMode = 0x8B;
  for (size_t i = 0; i < 6; ++i) {
    // Each joint is placed at 1.0 rad in turn 0 whatever the speed, so two commands in a row do
    // not describe a continuous motion unless the test moves the positions itself.
    c.targetPositions.setJoint(static_cast<unsigned>(i), 1.0, 0);
    c.targetSpeeds[i] = speed;
    c.targetAccelerations[i] = acceleration;
    c.jointEnabled[i] = 1;
  }
  return c;
}

}  // namespace bridgetest
