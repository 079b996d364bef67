/*
 * Runs Fpgatools and the directory checks of XillybusDev without touching hardware: a temporary
 * bus directory stands in for the device folder and a recording fake for the kernel operations. A
 * test removes a device file to make the bus look missing, runs the reset, then compares the
 * recorded sysfs writes and the captured log lines. Changes needed in mid-reset are made from the
 * fake's write callback.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/tests/BusDirectory.h"
#include "platform/kernelops/KernelOps.h"
#include "utility/Log.h"
#include "utility/StopState.h"

using namespace lowlevelinterface;
using platform::kernelops::RecordingKernelOps;

namespace {

// Given to Fpgatools as its delay, so that even the forty attempts of the give-up test run without
// pauses.
constexpr std::chrono::microseconds NO_DELAY{0};

class FpgatoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utility::resetStopStateForTest();
    platform::kernelops::setOverride(&ops);  // nothing real, whatever path is asked for
  }
  void TearDown() override {
    // The override points at a member of the fixture, so it has to be cleared before the fixture
    // is destroyed.
    platform::kernelops::setOverride(nullptr);
    utility::resetStopStateForTest();
  }
  RecordingKernelOps ops;
  utility::LogCapture capture;
};

}  // namespace

TEST_F(FpgatoolsTest, DirectorySettingAndReadyCheck) {
  ::unsetenv("VKCONTROL_BUS_DIR");
  EXPECT_EQ(XillybusDev::getDeviceDirectory(), "/dev/vkbus/");
  EXPECT_EQ(XillybusDev::getSimulatedDeviceDirectory(), "/dev/vkbus_sim/");
  llitest::BusDirectory bus;
  std::string withoutSlash = bus.path();
  // bus.path() ends in a slash; the variable is set without it to show that getDeviceDirectory
  // adds one.
  withoutSlash.pop_back();
  ::setenv("VKCONTROL_BUS_DIR", withoutSlash.c_str(), 1);
  EXPECT_EQ(XillybusDev::getDeviceDirectory(), bus.path());
  EXPECT_TRUE(XillybusDev::xillybusDeviceReady(true));
  bus.remove("pdata_us");
  EXPECT_FALSE(XillybusDev::xillybusDeviceReady(false));
  // With false the check logs nothing. This must be tested before the next call, which does log
  // the missing file.
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(XillybusDev::xillybusDeviceReady(true));
  EXPECT_TRUE(capture.contains("XillybusDev::xillybusDeviceReady: Device '" + bus.path() + "pdata_us' not found"));
  EXPECT_FALSE(XillybusDev::xillybusDeviceReady(vktest::testDir() + "/none/", true));
  EXPECT_TRUE(capture.contains("XillybusDev::xillybusDeviceReady: VKBus directory not found"));
  ::unsetenv("VKCONTROL_BUS_DIR");
}

TEST_F(FpgatoolsTest, BusPresentTouchesNothing) {
  llitest::BusDirectory bus;
  Fpgatools tools(bus.path(), nullptr, NO_DELAY);  // the installed fake is picked for the directory
  tools.ensureBusRunning();
  EXPECT_TRUE(capture.contains("VKbus was found"));
  EXPECT_TRUE(ops.calls().empty());
}

TEST_F(FpgatoolsTest, BusAppearsAfterSomeRescans) {
  llitest::BusDirectory bus;
  bus.remove("status");
  int rescans = 0;
  // The path is compared first, so only rescans advance the counter. The file returns in the third
  // rescan: three attempts of one remove and one rescan make six calls.
  ops.onWriteSysfs = [&](const std::string& path) {
    if (path == Fpgatools::PCI_RESCAN_PATH && ++rescans == 3) vktest::writeFile(bus.path() + "status", "");
  };
  Fpgatools tools(bus.path(), &ops, NO_DELAY);
  tools.ensureBusRunning();
  EXPECT_TRUE(capture.contains("VKbus not found, reseting FPGA"));
  EXPECT_TRUE(capture.contains("VKbus is now running"));
  EXPECT_EQ(ops.count("writeSysfs", Fpgatools::PCI_REMOVE_PATH), 3u);
  EXPECT_EQ(ops.count("writeSysfs", Fpgatools::PCI_RESCAN_PATH), 3u);
  const auto calls = ops.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].argument, Fpgatools::PCI_REMOVE_PATH);  // remove before rescan
  EXPECT_EQ(calls[1].argument, Fpgatools::PCI_RESCAN_PATH);
}

TEST_F(FpgatoolsTest, BusThatNeverAppearsGivesUpAfterFortyAttempts) {
  llitest::BusDirectory bus;
  bus.remove("config");
  // Every sysfs open fails, yet the rescan is still tried after a failed remove: 40 attempts times
  // 2 writes gives 80.
  ops.sysfsOpens = false;
  Fpgatools tools(bus.path(), &ops, NO_DELAY);
  try {
    tools.ensureBusRunning();
    FAIL();
  } catch (const DeviceException& e) {
    EXPECT_STREQ(e.what(), "Failed to locate and start VKbus");
  }
  EXPECT_EQ(ops.count("writeSysfs"), 80u);
  EXPECT_EQ(capture.count("Fpgatools::ResetFPGA - Failed to remove FPGA device (file "
                          "'/sys/bus/pci/devices/0000:01:00.0/remove' didn't open)"),
            40u);
  EXPECT_EQ(capture.count("Failed to reload FPGA device (file '/sys/bus/pci/rescan' didn't open)"), 40u);
  // The missing device is logged in the eleventh attempt and at the end.
  EXPECT_EQ(capture.count("Device '" + bus.path() + "config' not found"), 2u);
  EXPECT_TRUE(capture.contains("Failed to start VKbus"));
}

TEST_F(FpgatoolsTest, LowLevelStopEndsTheResetAfterTheCurrentAttempt) {
  llitest::BusDirectory bus;
  bus.remove("config");
  int rescans = 0;
  // The stop arrives during the second rescan. No third attempt starts, and since config is still
  // absent ResetFPGA returns false.
  ops.onWriteSysfs = [&](const std::string& path) {
    if (path == Fpgatools::PCI_RESCAN_PATH && ++rescans == 2) requestLowLevelShutdown();
  };
  Fpgatools tools(bus.path(), &ops, NO_DELAY);
  EXPECT_FALSE(tools.ResetFPGA());
  EXPECT_EQ(ops.count("writeSysfs", Fpgatools::PCI_RESCAN_PATH), 2u);
}
