#pragma once
// Test doubles for the joint boards and the arm board set: a joint
// configuration with limits, a dynamics model whose full inverse dynamics
// answers a table the test sets, a counting motion filter, a data sender
// that records the special commands instead of writing them, a builder of
// joint status entries, and a fixture that holds a dev::Joints on them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driverH5/dev/IMotionFilter.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace jointstest {

// Joint records with a_max, torque_max and a current-to-torque factor of
// 10 (torque constant 0.1 x gear ratio 100); configured joints selectable.
class LimitedJointConf : public bridgetest::FakeJointConf {
 public:
  LimitedJointConf() {
    for (int i = 0; i < 6; ++i) {
      joints[i].torque_constant = 0.1;
      joints[i].gear_ratio = 100.0;
    }
  }
  bool isJointPresent(int index) const override { return configured[index]; }
  math::Vector6d getJointAccelerationLimits() const override { return aMax; }
  math::Vector6d getJointTorqueLimits() const override { return torqueMax; }

  std::array<bool, 6> configured{true, true, true, true, true, true};
  math::Vector6d aMax{10.0, 10.0, 10.0, 20.0, 20.0, 20.0};
  math::Vector6d torqueMax{150.0, 150.0, 150.0, 28.0, 28.0, 28.0};
};

// The test arm's dynamics, whose full inverse dynamics answers `table`
// (when set) and records the arguments of each call.
class ScriptedDynamics : public kinematics::Dynamics {
 public:
  explicit ScriptedDynamics(kintest::TestArm& arm)
      : kinematics::Dynamics(arm.joints, arm.link, *arm.model, arm.floor, arm.maxAccelerations) {}

  struct Call {
    math::Q q;
    math::Vector6d qd;
    math::Vector6d qdd;
  };

  kinematics::JointLoadTable computeDynamics(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                             const configuration::PayloadData& payload, const math::Vector6d& wrench,
                                             bool gravity, bool rotor) override {
    calls.push_back({q, qd, qdd});
    if (useTable) return table;
    return kinematics::Dynamics::computeDynamics(q, qd, qdd, payload, wrench, gravity, rotor);
  }

  // Row k, column j = 10 k + j: told-apart terms.
  void useNumberedTable() {
    useTable = true;
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 7; ++j) table[k][j] = 10.0 * k + j;
  }

  bool useTable = false;
  kinematics::JointLoadTable table{};
  std::vector<Call> calls;
};

class CountingMotionFilter : public dev::IMotionFilter {
 public:
  trajectory::JointSetpoint filter(double, const trajectory::JointSetpoint& setpoint) override { return setpoint; }
  void requestReset() override { ++resets; }
  void addDefaultFilters(const math::Q&, const math::Transform3d&) override {}
  void clearFilters() override {}
  void resetFiltersToDefault(const math::Q&, const math::Transform3d&) override {}
  void setMode(int, double) override {}
  int resets = 0;
};

class NoNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int) const override { return -1; }
  int8_t getNetworkId(int) const override { return -1; }
};

// Records every record it is asked to send.
class RecordingDataSender : public lowlevelinterface::DataSender {
 public:
  RecordingDataSender()
      : lowlevelinterface::DataSender(vktest::testDir(), "none", map_, lowlevelinterface::charinterface::DATA_CAPACITY) {}
  bool connectIfNot() override { return true; }
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    sent.push_back(record);
    return 0;
  }
  // (node, first payload byte) of every special command sent.
  std::vector<std::pair<int, int>> commands() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : sent) out.push_back({r.getDestinationNode(), r.getData()[0]});
    return out;
  }
  std::vector<lowlevelinterface::RobotDataData> sent;

 private:
  static inline NoNetworkMap map_;
};

// A received joint status entry.
struct Status {
  lowlevelinterface::JointStatusEntry entry;
  Status() { entry.setReceived(true); }
  Status& mode(uint32_t m) {
    entry.setWord(1, m);
    return *this;
  }
  Status& revolutions(int32_t r) {
    entry.setInt32(2, r);
    return *this;
  }
  Status& word(size_t k, float v) {
    entry.setFloat(k, v);
    return *this;
  }
};

// A dev::Joints on the fakes above; the controller clock starts at 0.
struct JointsFixture : ::testing::Test {
  JointsFixture() {
    utility::resetControllerTimeForTest();
    dev::Joints::resetSeenFlagsForTest();
  }

  // Every entry absent unless given.
  void cycle(const std::array<const Status*, 6>& statuses) {
    lowlevelinterface::JointStatusEntry entries[6];
    for (int j = 0; j < 6; ++j)
      if (statuses[j] != nullptr) entries[j] = statuses[j]->entry;
    joints.receiveInputs(entries, dh);
  }
  void cycleAll(const Status& s) { cycle({&s, &s, &s, &s, &s, &s}); }
  void cycleNone() { cycle({}); }
  void cycleModes(const std::array<uint32_t, 6>& modes) {
    std::array<Status, 6> s;
    for (int j = 0; j < 6; ++j) s[j].mode(modes[j]);
    cycle({&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]});
  }
  void allModes(uint32_t mode) { cycleModes({mode, mode, mode, mode, mode, mode}); }

  kintest::TestArm arm;
  ScriptedDynamics dynamics{arm};
  LimitedJointConf jointConf;
  bridgetest::FakeDhConf dh;
  CountingMotionFilter filter;
  configuration::JointModel jointModel{&jointConf, nullptr};
  embtest::FakeLastConf lastConf;
  dev::Joints::DriverMessageQueue driverMessages{8};
  dev::Joints joints{dynamics, jointConf, filter, jointModel, &lastConf, &driverMessages};
  RecordingDataSender sender;
  bridgetest::FixedForceLimitation compliance;
};

}  // namespace jointstest
