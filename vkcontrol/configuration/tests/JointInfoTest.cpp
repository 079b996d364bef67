#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/HardwareConfigurationDataSubscriber.h"
#include "vkcontrol/configuration/JointCalibrationDataSubscriber.h"
#include "vkcontrol/configuration/JointInformationWriter.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/JointTorqueFrictionCoefficientsDataSubscriber.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using configuration::JointInformationWriter;
using configuration::JointModelCalibrationData;

// What the robot device's low-level interface does with these objects:
// build order, registration order, thread starts, and its two state calls.
struct BoardLinkStandIn {
  BoardLinkStandIn(dev::datadatareader::DataDataProvider& provider_, cfgtest::FakeJointConf& joints,
                   cfgtest::FakeConfigConf& config, configuration::JointModel& model)
      : provider(provider_),
        calibration(&joints, config.getConfigurationFolder(), &model),
        friction(&joints),
        hardware(&joints),
        serials(provider_, 224),
        writer(&model, &config, &joints),
        jointModel(model) {
    provider.subscribe(&calibration);
    calibration.start();
    provider.subscribe(&friction);
    provider.subscribe(&hardware);
    model.subscribeSerialNumbers(serials);
    writer.start();
  }
  void gotoRunning() {
    if (!writer.isWriteRequested()) writer.requestWrite();
  }
  void resetStates() {
    jointModel.resetAll();
    writer.clearWriteRequest();
  }

  dev::datadatareader::DataDataProvider& provider;
  jointcalibration::JointCalibrationDataSubscriber calibration;
  configuration::JointTorqueFrictionCoefficientsDataSubscriber friction;
  configuration::HardwareConfigurationDataSubscriber hardware;
  dev::datadatareader::DataDataNodeProvider serials;
  JointInformationWriter writer;
  configuration::JointModel& jointModel;
};

std::string block(int i, const std::string& serial, const std::string& versionA, const std::string& shaA,
                  const std::string& versionB, const std::string& shaB, const std::string& hardware) {
  return "[joint " + std::to_string(i) + "]\nserial = " + serial + "\nselftest_version_uA = " + versionA +
         "\nselftest_sha_uA = " + shaA + "\nselftest_version_uB = " + versionB + "\nselftest_sha_uB = " + shaB +
         "\n" + hardware + "\n";
}

const std::string kZeroHardware = "0 = 0\n1 = 0\n2 = 0\n3 = 0\n4 = 0\n";

JointModelCalibrationData versionData(uint32_t major, uint32_t minor, uint32_t patch, uint32_t sha, bool calibrated) {
  JointModelCalibrationData d;
  d.samples.resize(8);
  d.selftestMajor = major;
  d.selftestMinor = minor;
  d.selftestPatch = patch;
  d.selftestGitSHA = sha;
  d.calibrated = calibrated;
  return d;
}

struct JointInfoFixture : ::testing::Test {
  std::string path() const { return vktest::confDir() + "/joint_info.txt"; }
  static bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  cfgtest::FakeJointConf joints;
  cfgtest::FakeConfigConf config{vktest::confDir()};
  configuration::JointModel model{&joints, &config};
};

TEST_F(JointInfoFixture, WritesSixBlocksExactly) {
  // Joint 0 as A data only (B not calibrated), hardware item 0 = 7.
  model.setCalibrationDataA(0, versionData(1, 2, 3, 0x1F, false));
  joints.joints[0].hardwareItem(0) = 7;
  // Joint 1 with valid B data, a serial number and an all-ones item.
  model.setCalibrationDataA(1, versionData(4, 5, 6, 0xABCDEF12u, true));
  model.setCalibrationDataB(1, versionData(7, 8, 9, 0x1u, true));
  joints.joints[1].hardwareItem(4) = static_cast<int32_t>(0xFFFFFFFFu);
  joints.joints[1].hardwareItem(2) = 22;
  cfgtest::MessageBuilder serial(224, 2, 2, cfgtest::Bytes().u8(0).u8(4).raw("SN12", 4));
  model.getJointModel(1)->getSerialNumberReceiver().parse(serial.package());

  JointInformationWriter writer(&model, &config, &joints);
  JointInformationWriter::JointInfoData data;
  for (uint32_t i = 0; i < 6; ++i) {
    data.entries[i] = model.getJointModel(i)->getSamplesA();
    data.entries[6 + i] = model.getJointModel(i)->getSamplesB();
  }
  EXPECT_FALSE(writer.hasWritten());
  writer.writeFile(data);
  EXPECT_TRUE(writer.hasWritten());

  std::string expected =
      block(0, "0", "1.2.3", "0000001f", "Unknown", "Unknown", "0 = 7\n1 = 0\n2 = 0\n3 = 0\n4 = 0\n") +
      block(1, "SN12", "4.5.6", "abcdef12", "7.8.9", "00000001", "0 = 0\n1 = 0\n2 = 22\n3 = 0\n4 = -1\n");
  for (int i = 2; i < 6; ++i) expected += block(i, "0", "0.0.0", "00000000", "Unknown", "Unknown", kZeroHardware);
  EXPECT_EQ(vktest::readFile(path()), expected);
}

TEST_F(JointInfoFixture, WrittenOncePerBringingToRunningUntilCleared) {
  dev::datadatareader::DataDataProvider provider;
  {
    BoardLinkStandIn link(provider, joints, config, model);
    EXPECT_EQ(provider.getSubscriber(192), &link.calibration);
    EXPECT_EQ(provider.getSubscriber(194), &link.friction);
    EXPECT_EQ(provider.getSubscriber(198), &link.hardware);
    EXPECT_EQ(provider.getSubscriber(224), &link.serials);

    // A board's data arrives through the registry, then the arm goes running.
    cfgtest::MessageBuilder hw(198, 2, 1,
                               cfgtest::Bytes().u32(1).u16(0).u16(1).u8(1).u32(0).u32(7).u16(0).u16(0).u8(0));
    provider.dispatch(hw.package());
    link.gotoRunning();
    EXPECT_TRUE(link.writer.isWriteRequested());
    ASSERT_TRUE(vktest::waitFor([&] { return link.writer.hasWritten() && exists(path()); }));
    EXPECT_NE(vktest::readFile(path()).find("[joint 0]\nserial = 0\n"), std::string::npos);
    EXPECT_NE(vktest::readFile(path()).find("0 = 7\n"), std::string::npos);

    // Running again without a reset of states does not request again.
    std::remove(path().c_str());
    model.setCalibrationDataA(2, versionData(3, 1, 4, 0x15, true));
    link.gotoRunning();
    EXPECT_FALSE(exists(path()));

    // After a reset of states the next bringing to running writes again.
    link.resetStates();
    EXPECT_FALSE(link.writer.isWriteRequested());
    link.gotoRunning();
    ASSERT_TRUE(vktest::waitFor([&] { return exists(path()); }));
    EXPECT_NE(vktest::readFile(path()).find("selftest_version_uA = 3.1.4\n"), std::string::npos);
  }
  // The destructors left the registry empty and the threads stopped.
  for (int type : {192, 194, 198, 224}) EXPECT_EQ(provider.getSubscriber(type), nullptr) << type;
}

TEST_F(JointInfoFixture, DroppedRequestStillSetsTheFlag) {
  JointInformationWriter writer(&model, &config, &joints);
  // Not started: both records wait, the third request finds none.
  writer.requestWrite();
  writer.requestWrite();
  writer.clearWriteRequest();
  writer.requestWrite();
  EXPECT_TRUE(writer.isWriteRequested());
  writer.start();
  ASSERT_TRUE(vktest::waitFor([&] { return writer.hasWritten() && exists(path()); }));
  writer.stop();
  writer.join();
  EXPECT_FALSE(writer.isRunning());
}

TEST_F(JointInfoFixture, UnwritableFileIsLoggedAndCountsAsWritten) {
  ASSERT_EQ(::mkdir(path().c_str(), 0755), 0);
  JointInformationWriter writer(&model, &config, &joints);
  utility::LogCapture capture;
  writer.writeFile(JointInformationWriter::JointInfoData{});
  EXPECT_TRUE(writer.hasWritten());
  EXPECT_TRUE(capture.contains("ConfigWriter::writefile: Cannot open file (" + path() + ") for writing."));
}

}  // namespace
