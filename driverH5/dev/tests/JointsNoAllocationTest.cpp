// The per-cycle paths of the joint boards, the arm board set and the tool
// contact detection allocate nothing.

#include <gtest/gtest.h>

#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/ToolContactDetection.h"
#include "driverH5/dev/tests/JointsTestSupport.h"
#include "testsupport/AllocationCount.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"

namespace {

using namespace dev::jointmode;
using V6 = math::Vector6d;

class NoCableExtenders : public configuration::ICableExtenderConf {
 public:
  bool isCableExtenderConfigured() const override { return false; }
  bool isCableExtenderFilePresent() const override { return false; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return -1; }
  bool isCableExtenderSupportedByRobotType() const override { return false; }
  void readCableExtenderConfiguration() override {}
};

// The console logger prints (and allocates) on its own thread: it is stopped
// while a test counts, after it printed what earlier tests queued.
struct QuietLogger {
  QuietLogger() { utility::stopConsoleLogger(); }
  ~QuietLogger() { utility::restartConsoleLoggerForTest(); }
};

TEST(JointsNoAllocationTest, AControlCycleOfTheJointsAndTheArmAllocatesNothing) {
  QuietLogger quiet;
  utility::resetControllerTimeForTest();
  kintest::TestArm testArm;
  jointstest::LimitedJointConf jointConf;
  bridgetest::FakeDhConf dh;
  jointstest::CountingMotionFilter filter;
  configuration::JointModel jointModel{&jointConf, nullptr};
  NoCableExtenders cableConf;
  embtest::FakeLastConf lastConf;
  dev::Joints::DriverMessageQueue driverMessages{8};
  jointstest::RecordingDataSender sender;
  sender.sent.reserve(64);
  bridgetest::FixedForceLimitation compliance;
  dev::RobotArmInputs in{*testArm.dynamics, *testArm.model, jointConf, filter, jointModel, cableConf};
  in.lastConf = &lastConf;
  in.driverMessages = &driverMessages;
  dev::RobotArm arm(std::move(in));
  dev::Joints& joints = arm.getJoints();

  lowlevelinterface::JointStatusEntry entries[6];
  for (auto& e : entries) {
    e.setReceived(true);
    e.setWord(1, RUNNING);
    e.setFloat(3, 0.4f);
    e.setFloat(4, 0.1f);
  }
  dev::controldatabridge::RobotCommand command;
  const long before = vktest::allocationCount();
  for (int c = 0; c < 20; ++c) {
    entries[c % 6].setReceived(c % 4 != 0);
    joints.receiveInputs(entries, dh);
    arm.update();
    joints.setTargetWithAcceleration(joints.getActualPositions(), V6(0.1, 0, 0, 0, 0, 0), V6(1, 0, 0, 0, 0, 0), false);
    if (c % 3 == 0) joints.setTarget(joints.getActualPositions(), V6(), true);
    joints.fillJointCommand(command, compliance, arm, false);
    joints.gotoIdle();
    joints.sendSpecialCommands(sender);
    joints.sendParameter(sender);
    utility::advanceControllerTime(2000);
  }
  EXPECT_EQ(vktest::allocationCount(), before);
}

TEST(JointsNoAllocationTest, ToolContactUpdatesAndQueriesAllocateNothingAfterTheFirstUpdate) {
  QuietLogger quiet;
  dev::toolcontactdetection::ToolContactDetection detector;
  detector.update({0, 0, 1, 0, 0, 0}, {0, 0, 0}, 1.0);
  const long before = vktest::allocationCount();
  // The force rises along the queried direction: every case is evaluated
  // and none fires (a contact's log line would be printed by the logger
  // thread, which allocates while the count runs).
  for (int c = 0; c < 50; ++c) {
    detector.update({0, 0, 1.0 + c, 0, 0, 0}, {0, 0, 0.01 * c}, 1.0);
    EXPECT_EQ(detector.detect({0, 0, 1}, 0.0, false), 0);
    EXPECT_EQ(detector.detect({0, 0, 0}, 1e9, true), 0);
  }
  EXPECT_EQ(vktest::allocationCount(), before);
}

}  // namespace
