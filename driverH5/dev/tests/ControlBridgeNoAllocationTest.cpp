// The 1 kHz frame path of the control-data bridge (hand-off, timing check,
// extrapolation, package generation, measured state, following errors,
// impact detection, the hold's braking) and the runtime's read and command
// do not allocate.
// The test support counts the binary's allocations; this is the one source
// file of dev_tests that includes it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "driverH5/dev/ControlDataReceiver.h"
#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/StopTorqueOverload.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "driverH5/dev/tests/LLInterfaceTestSupport.h"
#include "testsupport/AllocationCounter.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

using namespace dev::controldatabridge;

namespace {

// Counts the packages instead of keeping them.
class CountingCommunicationControl : public bridgetest::FakeCommunicationControl {
 public:
  bool sendRobotControl(const lowlevelinterface::RobotControlDataTx&) override {
    ++packages;
    return true;
  }
  long packages = 0;
};

}  // namespace

TEST(ControlBridgeNoAllocation, FramePathAndRuntimeCycle) {
  utility::resetControllerTimeForTest();
  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  bridgetest::FixedForceLimitation limits;
  CountingCommunicationControl comm;
  bridgetest::RecordingStopSink stops;
  dev::impactdetection::ImpactDetectionHandler impact;
  RobotControlDataTxGenerator generator{&model, &limits, &dh, &joints};
  ControlDataSender sender{&comm, nullptr, &dh, &joints, nullptr, &generator, &impact};
  ControlDataReceiver receiver{&comm, &sender, &stops, nullptr, nullptr};
  lowlevelinterface::RobotControlDataRx record, out;
  for (auto& j : record.joints) j.setReceived(true);
  RobotCommand command = bridgetest::movingCommand(0.1);
  RobotCommand idle = bridgetest::movingCommand(0.0);
  idle.commandMode = 1;
  sender.release();
  ASSERT_TRUE(sender.setRobotCommand(idle));

  // The console logger prints (and allocates) on its own thread what earlier
  // tests queued: it is stopped while the count runs.
  utility::stopConsoleLogger();
  const long before = vktest::allocationCount();
  for (int cycle = 0; cycle < 200; ++cycle) {
    for (int frame = 0; frame < 2; ++frame) {
      record.socCount += 1;
      record.socReceived = true;
      sender.computeFollowingErrors(record);
      sender.updateImpactDetection(record);
      utility::advanceControllerTime(1000);
      const int32_t delta = receiver.getAndHandleSOC(record);
      const bool handedOff = receiver.handOffToRuntime(record, delta);
      record.handOffStatus = receiver.handOffStatus(handedOff, delta);
      sender.countPacket();
      record.cycleBalance = static_cast<uint16_t>(receiver.checkRuntimeTiming(delta, handedOff));
      sender.updateMeasuredState(record);
    }
    receiver.blockingReceiveForRuntimeMachine(out);
    sender.setRobotCommand(command);
  }
  const long allocations = vktest::allocationCount() - before;
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(comm.packages, 1 + 200 * 3);
  EXPECT_TRUE(stops.taken().empty());
  EXPECT_TRUE(sender.isRunning());
}

// The hold's braking steps, each evaluated against the arm's joint torques
// on the sample configuration, do not allocate either.
TEST(ControlBridgeNoAllocation, HoldWithTheJointTorqueEvaluation) {
  utility::resetControllerTimeForTest();
  linktest::SampleConfiguration sample;
  StopTorqueOverload overload(sample.configuration, sample.configuration, *sample.model,
                              configuration::WristInertiaFloor{});
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  CountingCommunicationControl comm;
  RobotControlDataTxGenerator generator{&model, nullptr, &dh, &sample.configuration};
  ControlDataSender sender{&comm, nullptr, &dh, &sample.configuration, &overload, &generator, nullptr};
  RobotCommand moving = bridgetest::movingCommand(2.0);
  moving.robotMode = 5;  // stored as it is; the hold brakes from it
  moving.payload = configuration::PayloadData(5.0, math::Vector3d(0.0, 0.0, 0.1));
  sender.setRobotCommand(moving);

  utility::stopConsoleLogger();
  const long before = vktest::allocationCount();
  for (int frame = 0; frame < 200; ++frame) sender.hold();
  const long allocations = vktest::allocationCount() - before;
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(allocations, 0);
  const RobotCommand braked = sender.getCurrentCommand();
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_LT(braked.targetSpeeds[i], 2.0);
    EXPECT_GE(braked.targetSpeeds[i], 0.0);
  }
}
