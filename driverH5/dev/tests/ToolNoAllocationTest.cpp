// The per-cycle steps of the tool board, the base filter board, the cable
// extenders, the teach pendant and the IMMI board, and their status parsers,
// allocate nothing.

#include <gtest/gtest.h>

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/RobotCommand.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"
#include "driverH5/dev/tests/ToolTestSupport.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/safety/Setup.h"
#include "testsupport/AllocationCount.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"

namespace {

class OneCableExtender : public configuration::ICableExtenderConf {
 public:
  bool isCableExtenderConfigured() const override { return true; }
  bool isCableExtenderFilePresent() const override { return true; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return 0; }
  bool isCableExtenderSupportedByRobotType() const override { return true; }
  void readCableExtenderConfiguration() override {}
};

TEST(SmallBoardsNoAllocationTest, ControlCyclesAndStatusMessagesAllocateNothing) {
  utility::resetControllerTimeForTest();
  utility::advanceControllerTime(1000000);
  boardtest::RecordingStopModifier faults;
  faults.faults.reserve(64);
  utility::MessageQueue2<message::RobotDriverMessage> queue{8};
  OneCableExtender conf;
  safety::Setup setup{nullptr};
  setup.setEuromap67(1);
  dev::Tool tool{dev::ToolParameters{}, &faults};
  dev::BaseFilterBoard bfb{&queue, &faults};
  dev::CableExtenders extenders{conf, &faults};
  dev::TP tp;
  dev::IMMI immi{setup};
  boardtest::RecordingDataSender sender;
  sender.sent.reserve(256);

  lowlevelinterface::RobotControlDataRx record;
  record.tool.setInt32(1, 253);
  record.tool.setReceived(true);
  const auto toolStatus = boardtest::boardRecord(7, 0, 7, {253});
  const auto bfbStatus = boardtest::boardRecord(11, 0, 9, std::vector<uint8_t>(38, 253));
  auto extenderStatus = boardtest::boardPackage(9, 0, 15, std::vector<uint8_t>(17, 247));
  const auto tpStatus = boardtest::boardRecord(13, 2, 5, {253, 0x0C, 0, 0, 0, 0});
  const auto immiA = boardtest::boardRecord(14, 2, 12, std::vector<uint8_t>(13, 247));
  const auto immiB = boardtest::boardRecord(14, 4, 12, std::vector<uint8_t>(5, 253));
  dev::controldatabridge::RobotCommand command;

  // The console logger prints (and allocates) on its own thread: it is
  // stopped while the count runs, so only this thread's allocations count.
  utility::stopConsoleLogger();
  const long before = vktest::allocationCount();
  for (int c = 0; c < 40; ++c) {
    utility::advanceControllerTime(2000);
    tool.parsePriorityStatus(toolStatus);
    bfb.parse(bfbStatus);
    extenderStatus.getMessage().setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
    extenders.parse(extenderStatus);
    tp.parse(tpStatus);
    immi.parse(immiA);
    immi.parse(immiB);

    record.tool.setReceived(c % 5 != 0);
    tool.receiveInputs(record);
    tool.update(true);
    bfb.update(sender);
    extenders.update();
    tp.update();
    immi.update();

    tool.useConfiguredLostPackageTolerance();
    tool.fillToolCommand(command, c % 7 == 0);
    tool.sendCommand(sender);
    bfb.sendCommand(sender);
    extenders.sendCommand(sender);
    tp.sendCommand(sender);
    immi.setRobotEmergencyStopped(false);
    immi.sendOutputs(sender);
    immi.sendCommand(sender);
    tool.reportCommunicationFailure();
    bfb.reportCommunicationFailure();
    extenders.checkCommunication();
  }
  const long allocations = vktest::allocationCount() - before;
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(allocations, 0);
  EXPECT_FALSE(sender.sent.empty());
}

}  // namespace
