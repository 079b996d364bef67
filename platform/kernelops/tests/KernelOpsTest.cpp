#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/kernelops/KernelOps.h"
#include "testsupport/TestEnvironment.h"

using namespace platform::kernelops;

TEST(KernelOps, SelectionNeverHandsOutTheRealOpsForAnotherDirectory) {
  const std::string dir = vktest::testDir() + "/bus/";
  ::mkdir(dir.c_str(), 0700);
  KernelOps& ops = forBusDirectory(dir);
  EXPECT_EQ(dynamic_cast<RealKernelOps*>(&ops), nullptr);
  EXPECT_NE(dynamic_cast<BusDirectoryKernelOps*>(&ops), nullptr);
  EXPECT_EQ(&forBusDirectory(vktest::testDir() + "/bus"), &ops);

  // The real bus directory gets the real implementation (only compared, never
  // called here).
  EXPECT_NE(dynamic_cast<RealKernelOps*>(&forBusDirectory("/dev/vkbus/")), nullptr);
  EXPECT_NE(dynamic_cast<RealKernelOps*>(&forBusDirectory("/dev/vkbus")), nullptr);

  RecordingKernelOps fake;
  setOverride(&fake);
  EXPECT_EQ(&forBusDirectory("/dev/vkbus/"), &fake);
  setOverride(nullptr);
}

TEST(KernelOps, BusDirectoryOpsWriteControlFilesOnly) {
  const std::string dir = vktest::testDir() + "/bus2/";
  ::mkdir(dir.c_str(), 0700);
  BusDirectoryKernelOps ops(dir);
  EXPECT_TRUE(ops.writeSysfs("/sys/bus/pci/rescan"));
  EXPECT_TRUE(ops.writeSysfs("/sys/bus/pci/devices/0000:01:00.0/remove"));
  EXPECT_EQ(ops.unloadModule("xillybus_pcie"), 0);
  EXPECT_EQ(vktest::readFile(dir + ".kernelops/sysfs_rescan"), "1");
  EXPECT_EQ(vktest::readFile(dir + ".kernelops/sysfs_remove"), "1");
  EXPECT_EQ(vktest::readFile(dir + ".kernelops/unload_xillybus_pcie"), "1");
  EXPECT_NE(ops.unloadModule("../x"), 0);
  EXPECT_EQ(ops.findProcessByCommand("xillybu"), -1);
  EXPECT_NE(ops.setSchedulingPriority(1, 79), 0);
}

TEST(KernelOps, RecordingFakeRecordsAndAnswersAsConfigured) {
  RecordingKernelOps ops;
  ops.irqPid = 1234;
  ops.setPriorityResult = 0;
  EXPECT_EQ(ops.findProcessByCommand("xillybu"), 1234);
  int prio = 0;
  EXPECT_EQ(ops.getSchedulingPriority(1234, prio), 0);
  EXPECT_EQ(prio, 50);
  EXPECT_EQ(ops.setSchedulingPriority(1234, 79), 0);
  EXPECT_EQ(ops.currentPriority, 79);
  ops.unloadResult = 16;
  EXPECT_EQ(ops.unloadModule("xillybus_pcie"), 16);
  const auto calls = ops.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].operation, "setSchedulingPriority");
  EXPECT_EQ(calls[2].argument, "1234");
  EXPECT_EQ(calls[2].value, 79);
  EXPECT_EQ(ops.count("unloadModule", "xillybus_pcie"), 1u);
}
