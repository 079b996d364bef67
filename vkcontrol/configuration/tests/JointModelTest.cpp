#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using configuration::JointModel;
using configuration::JointModelCalibrationData;
using configuration::JointModelH5;
using configuration::JointModelSample;

const char* const kZeroTorqueConstant = "JointModelH5::getCurrentWindowMax() - Error: Zero torque constant";
const std::string kDashes = "------------------------------------------------------------------\n\n";

// Eight samples at -4..4 (no 0), out of order: current v/2, voltage 10|v|,
// temperature 30 + v.
JointModelCalibrationData boardData(bool calibrated = true) {
  JointModelCalibrationData d;
  for (double v : {3.0, -1.0, 4.0, -3.0, 1.0, -4.0, 2.0, -2.0})
    d.samples.push_back(JointModelSample{v, v / 2, 10 * std::fabs(v), 30 + v, 0.0});
  d.jointId = 0;
  d.selftestMajor = 1;
  d.selftestMinor = 2;
  d.selftestPatch = 3;
  d.selftestGitSHA = 0x1f;
  d.calibrated = calibrated;
  return d;
}

std::string printed(const JointModelH5& model) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  model.printCalibration(stream);
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

const std::string kJoint0Table =
    "**** Joint 0, serial number 0: \n"
    "  Calibration revision : v1.2.3\n"
    "  K_tau    tau_avg  Stiction-  Stiction+  TauMax-  TauMax+  Avg. temp. \n"
    "  +0.1000   0.1111  -0.05000    +0.05000  -0.2000   0.2000     +26.67\n"
    "\n  Ang. vel.    U        I      Temp     Tau       Km \n"
    "    -4.00   +40.000   -2.000  +26.00   -0.200   +0.099\n"
    "    -3.00   +30.000   -1.500  +27.00   -0.150   +0.099\n"
    "    -2.00   +20.000   -1.000  +28.00   -0.100   +0.099\n"
    "    -1.00   +10.000   -0.500  +29.00   -0.050   +0.099\n"
    "    +0.00    +0.000   +0.000   +0.00   +0.000     -nan\n"
    "    +1.00   +10.000   +0.500  +31.00   +0.050   +0.099\n"
    "    +2.00   +20.000   +1.000  +32.00   +0.100   +0.099\n"
    "    +3.00   +30.000   +1.500  +33.00   +0.150   +0.099\n"
    "    +4.00   +40.000   +2.000  +34.00   +0.200   +0.099\n";

struct JointModelFixture : ::testing::Test {
  JointModelFixture() {
    for (JointParameters& j : joints.joints) j.winding_resistance = 0.25;
    model.resetAll();
  }
  cfgtest::FakeJointConf joints;
  cfgtest::FakeConfigConf config{vktest::confDir()};
  JointModel model{&joints, &config};
};

TEST_F(JointModelFixture, ConversionsAreInverseAndZeroTorqueConstantWarns) {
  JointModelH5& j = *model.getJointModel(2);
  EXPECT_DOUBLE_EQ(j.currentToTorque(1.5), 0.1 * 1.5 * 100.0);
  EXPECT_DOUBLE_EQ(j.torqueToCurrent(j.currentToTorque(1.5)), 1.5);
  const math::Vector6d torques = model.currentDifferenceToTorque(math::Vector6d{}, math::Vector6d{} + 2.0);
  EXPECT_DOUBLE_EQ(torques[5], 20.0);

  joints.joints[2].torque_constant = 0.0;
  utility::LogCapture capture;
  EXPECT_EQ(j.currentToTorque(1.5), 0.0);
  EXPECT_TRUE(std::isinf(j.torqueToCurrent(3.0)));
  EXPECT_EQ(capture.count(kZeroTorqueConstant), 2u);
  // A new torque constant takes effect at once.
  joints.joints[2].torque_constant = 0.2;
  EXPECT_DOUBLE_EQ(j.currentToTorque(1.0), 20.0);
}

TEST_F(JointModelFixture, SamplesAreSortedAroundAnAddedZeroSample) {
  joints.joints[0].temperature_model_parameters[1] = 0.01;
  joints.joints[0].temperature_model_parameters[2] = 2.0;
  model.resetAll();
  JointModelH5& j = *model.getJointModel(0);
  ASSERT_TRUE(model.setCalibrationDataA(0, boardData()));

  const JointModelCalibrationData a = j.getSamplesA();
  ASSERT_EQ(a.samples.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(a.samples[i].velocity, static_cast<double>(i) - 4.0);
    EXPECT_DOUBLE_EQ(a.samples[i].factor, std::exp(0.01 * a.samples[i].temperature) + 2.0);
  }
  EXPECT_EQ(a.samples[4], (JointModelSample{0, 0, 0, 0, 3.0}));
  EXPECT_EQ(a.selftestPatch, 3u);
  EXPECT_TRUE(j.isCalibratedA());
  EXPECT_DOUBLE_EQ(j.getStictionNegative(), 0.1 * -0.5);
  EXPECT_DOUBLE_EQ(j.getStictionPositive(), 0.1 * 0.5);
  EXPECT_DOUBLE_EQ(j.getTorqueMaxNegative(), 0.1 * -2.0);
  EXPECT_DOUBLE_EQ(j.getTorqueMaxPositive(), 0.1 * 2.0);
  EXPECT_DOUBLE_EQ(j.getAverageTorque(), 1.0 / 9.0);
  EXPECT_DOUBLE_EQ(j.getAverageTemperature(), 240.0 / 9.0);
}

TEST_F(JointModelFixture, RulesForRefusedAndPartialData) {
  JointModelH5& j = *model.getJointModel(1);
  // No sample: refused, uncalibrated, means are 0/0.
  EXPECT_FALSE(j.setCalibrationDataA(JointModelCalibrationData{{}, 1, 0, 0, 0, 0, true}));
  EXPECT_FALSE(j.isCalibratedA());
  EXPECT_TRUE(std::isnan(j.getAverageTorque()));
  EXPECT_TRUE(std::isnan(j.getAverageTemperature()));
  EXPECT_EQ(j.getTorqueMaxNegative(), 0.0);

  // Data the board marks invalid is kept, but gives no stiction.
  EXPECT_TRUE(j.setCalibrationDataA(boardData(false)));
  EXPECT_FALSE(j.isCalibratedA());
  EXPECT_EQ(j.getSamplesA().samples.size(), 9u);
  EXPECT_EQ(j.getStictionNegative(), 0.0);

  // Fewer than six samples: stiction stays 0 instead of reading past them.
  JointModelCalibrationData few = boardData();
  few.samples.resize(3);
  EXPECT_TRUE(j.setCalibrationDataA(few));
  EXPECT_TRUE(j.isCalibratedA());
  EXPECT_EQ(j.getSamplesA().samples.size(), 4u);
  EXPECT_EQ(j.getStictionNegative(), 0.0);
  EXPECT_EQ(j.getStictionPositive(), 0.0);

  // A joint with gear ratio 1.0 ignores A data.
  joints.joints[3].gear_ratio = 1.0;
  JointModelH5& direct = *model.getJointModel(3);
  EXPECT_TRUE(direct.setCalibrationDataA(boardData()));
  EXPECT_FALSE(direct.isCalibratedA());
  EXPECT_TRUE(direct.getSamplesA().samples.empty());

  // B data is stored as it is.
  const JointModelCalibrationData b = boardData();
  EXPECT_TRUE(j.setCalibrationDataB(b));
  EXPECT_EQ(j.getSamplesB(), b);
}

TEST_F(JointModelFixture, ResetKeepsSamplesButClearsCalibrationAndSerial) {
  JointModelH5& j = *model.getJointModel(0);
  ASSERT_TRUE(j.setCalibrationDataA(boardData()));
  EXPECT_FALSE(j.isCalibratedWithSerial());  // no serial number yet

  cfgtest::MessageBuilder serial(224, 2, 1, cfgtest::Bytes().u8(0).u8(2).u8('A').u8('B'));
  j.getSerialNumberReceiver().parse(serial.package());
  EXPECT_TRUE(j.isCalibratedWithSerial());
  EXPECT_EQ(j.getSerialNumber(), "AB");

  joints.joints[0].gear_ratio = 50.0;
  j.reset();
  EXPECT_FALSE(j.isCalibratedA());
  EXPECT_FALSE(j.isCalibratedWithSerial());
  EXPECT_EQ(j.getStictionNegative(), 0.0);
  EXPECT_EQ(j.getSamplesA().samples.size(), 9u);
  EXPECT_DOUBLE_EQ(j.currentToTorque(1.0), 0.1 * 50.0);
  EXPECT_EQ(j.getSerialNumber(), "AB");  // the bytes stay
}

TEST_F(JointModelFixture, PrintsTheCalibrationTable) {
  EXPECT_EQ(printed(*model.getJointModel(4)), "Joint 4 not calibrated!\n");
  ASSERT_TRUE(model.setCalibrationDataA(0, boardData()));
  EXPECT_EQ(printed(*model.getJointModel(0)), kJoint0Table);
}

TEST_F(JointModelFixture, WritesTheSummaryFile) {
  ASSERT_TRUE(model.setCalibrationDataA(0, boardData()));
  model.writeCalibrationSummary();
  std::string expected = kJoint0Table + kDashes;
  for (int i = 1; i < 6; ++i) expected += "Joint " + std::to_string(i) + " not calibrated!\n" + kDashes;
  EXPECT_EQ(vktest::readFile(vktest::confDir() + "/robot_calibration_summary.txt"), expected);

  // A folder path far longer than 128 characters is handled whole.
  const std::string deep = vktest::confDir() + "/" + std::string(150, 'x');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  config.folder = deep;
  model.writeCalibrationSummary();
  EXPECT_EQ(vktest::readFile(deep + "/robot_calibration_summary.txt"), expected);

  // Unwritable: a directory stands where the file would be.
  const std::string blocked = deep + "/robot_calibration_summary.txt";
  std::remove(blocked.c_str());
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  utility::LogCapture capture;
  model.writeCalibrationSummary();
  EXPECT_TRUE(capture.contains("Unable to open file: " + blocked));
}

}  // namespace
