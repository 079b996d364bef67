// The tool force/torque sensor: the raw sample from the tool's entry and its
// compensation (skipped while the compensation lock is busy), the wrench
// through the current model, the model handler's life cycle with its
// command to the tool, sending a calibration file to the tool, the three
// verdicts of a verification, and client file names confined to the
// configuration folder.

#include <gtest/gtest.h>

#include <regex>

#include "driverH5/dev/ForceTorqueSensor.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/tests/FakeForceTorqueTool.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "math/Constants.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/FakeConfigConf.h"

namespace {

using dev::ForceTorqueSensor;
using dev::ToolForceTorqueInput;
using fttooltest::Bytes;
using V3 = math::Vector3d;
using V6 = math::Vector6d;

class FakeRobotMode : public dev::IRobotMode {
 public:
  int32_t getReportedMode() const override { return powered ? 7 : 3; }
  int32_t getInternalMode() const override { return getReportedMode(); }
  bool isNoController() const override { return false; }
  bool isDisconnected() const override { return false; }
  bool isConfirmSafety() const override { return false; }
  bool isPowerOff() const override { return !powered; }
  bool isBooting() const override { return false; }
  bool isArmBooting() const override { return false; }
  bool isPowerOn() const override { return false; }
  bool isIdle() const override { return false; }
  bool isBackdrive() const override { return false; }
  bool isRunning() const override { return powered; }
  bool isUpdating() const override { return false; }
  bool isArmUpdating() const override { return false; }
  bool isPoweringOff() const override { return false; }
  bool isPoweredOnOrArmActive() const override { return powered; }
  bool isIdleToRunning() const override { return powered; }
  bool isArmBootingOrIdleToRunning() const override { return powered; }
  bool areAllJointsIdleOrRunning() const override { return powered; }
  bool powered = false;
};

const char* K_ROWS =
    "K = [[1,0,0,0,0,0,0,0],[0,1,0,0,0,0,0,0],[0,0,1,0,0,0,0,0],[0,0,0,1,0,0,0,0],[0,0,0,0,1,0,0,0],"
    "[0,0,0,0,0,1,0,0]]\n";

std::string linearFile(const std::string& toolId, double g0 = 2.0) {
  return "[Model]\nModel_Version = 10\n[Tool]\nTool_ID = " + toolId + "\n[FT_Parameters]\n" + K_ROWS + "G = [" +
         std::to_string(g0) + ", 2, 2, 2, 2, 2, 2, 2]\n";
}

ToolForceTorqueInput input(float base, bool received = true, float angle = 0.0f) {
  ToolForceTorqueInput in;
  in.received = received;
  for (size_t k = 0; k < 4; ++k) {
    in.firstGroup[k] = base + static_cast<float>(k);
    in.secondGroup[k] = base + 4.0f + static_cast<float>(k);
  }
  in.betaReading = base + 8.0f;
  in.further = {base + 9.0f, base + 10.0f};
  in.angle = angle;
  return in;
}

class SensorTest : public ::testing::Test {
 protected:
  void TearDown() override { sensor.reset(); }
  std::string conf(const std::string& name) const { return vktest::confDir() + "/" + name; }
  void cycle(bool toolRunning = true) { sensor->manageModelHandler(prioritySender, dataSender, provider, mode, toolRunning); }
  // The special commands the data sender sent since the last call.
  size_t handlerCommands() {
    size_t n = 0;
    for (const auto& r : dataSender.take()) {
      EXPECT_EQ(r.getType(), 240u);
      EXPECT_EQ(r.getDestinationNode(), 7);
      EXPECT_EQ(r.getDestinationDevice(), 4u);
      EXPECT_GE(r.getLength(), 2u);
      EXPECT_EQ(r.getData()[0], 64);
      EXPECT_EQ(r.getData()[1], 4);
      ++n;
    }
    return n;
  }
  // The tool sends the model of this calibration file.
  void toolSends(const std::string& text) {
    configuration::ForceTorqueModelFactory source;
    ASSERT_TRUE(source.loadModel(vktest::writeFile(vktest::testDir() + "/tool.conf", text)));
    Bytes block;
    ASSERT_TRUE(source.getCurrentModel().serialize(block));
    for (const auto& p : fttooltest::segmentsOf(block, 3)) sensor->getModelHandler()->receive(p);
    ASSERT_TRUE(vktest::waitFor([&] {
      const auto& current = sensor->getModelFactory().getCurrentModel();
      return current.getLoadSource() == 2 && current.equals(source.getCurrentModel());
    }));
  }
  std::string verdictOf(const std::string& path) {
    utility::LogCapture capture;
    sensor->verifyCalibrationWithTool(path);
    for (const std::string& line : capture.lines())
      if (line.rfind("Verify FT calibration with tool ", 0) == 0) return line.substr(32);
    return "<none>";
  }

  cfgtest::FakeConfigConf config{vktest::confDir()};
  ForceTorqueSensor::DriverMessages messages{8};
  std::unique_ptr<ForceTorqueSensor> sensor =
      std::make_unique<ForceTorqueSensor>(&messages, &config, nullptr, ForceTorqueSensor::SensorMass{0.5, V3(0, 0, 0.01)});
  dev::datadatareader::DataDataProvider provider;
  boardfiletest::FileSender prioritySender;
  boardfiletest::FileSender dataSender;
  FakeRobotMode mode;
  utility::LogCapture log;
};

}  // namespace

TEST_F(SensorTest, TheRawSampleComesFromTheToolEntryInItsOrder) {
  lowlevelinterface::ToolStatusEntry entry;
  for (size_t w = 0; w < 28; ++w) entry.setFloat(w, static_cast<float>(w));
  entry.setReceived(true);
  const ToolForceTorqueInput in = ToolForceTorqueInput::fromToolStatus(entry);
  EXPECT_TRUE(in.received);
  sensor->updateRawSample(in);
  EXPECT_EQ(sensor->getRawSample(), (dev::RawSampleValues{24, 25, 26, 27, 20, 21, 22, 23, 19, 4, 3}));
  EXPECT_EQ(in.angle, 2.0f);
  // An entry not received this cycle leaves the sample as it was.
  entry.setReceived(false);
  entry.setFloat(24, 100.0f);
  sensor->updateRawSample(ToolForceTorqueInput::fromToolStatus(entry));
  EXPECT_EQ(sensor->getRawSample()[0], 24.0f);
}

TEST_F(SensorTest, TheChannelsAreCompensatedUnlessTheCompensationIsBeingReplaced) {
  configuration::ForceTorqueCompensationModel model;
  model.setHarmonic(0, 1);
  model.setCoefficient(1, 0, 0, 2.0f);   // channel 0: -2 cos(theta)
  model.setCoefficient(0, 0, 7, 1.0f);   // channel 7: -sin(theta)
  sensor->setCompensationModel(model);
  EXPECT_TRUE(sensor->getCompensationModel() == model);
  sensor->updateRawSample(input(10.0f, true, static_cast<float>(math::PI / 2)));
  const dev::RawSampleValues raw = sensor->getRawSample();
  EXPECT_NEAR(raw[0], 14.0f, 1e-5f);  // cos(pi/2) ~ 0
  EXPECT_NEAR(raw[7], 13.0f - 1.0f, 1e-6f);
  EXPECT_EQ(raw[8], 18.0f);           // never compensated
  {
    // While a new model is being installed the cycle does not wait: this
    // sample stays uncompensated; the next one is compensated again.
    utility::AutoLock busy(sensor->getCompensationMutex());
    sensor->updateRawSample(input(10.0f, true, 0.0f));
    EXPECT_EQ(sensor->getRawSample()[0], 14.0f);
  }
  sensor->updateRawSample(input(10.0f, true, 0.0f));
  EXPECT_NEAR(sensor->getRawSample()[0], 12.0f, 1e-6f);
}

TEST_F(SensorTest, TheWrenchComesFromTheCurrentModel) {
  EXPECT_FALSE(sensor->isModelLoaded());
  EXPECT_EQ(sensor->getToolId(), "default");
  sensor->updateRawSample(input(1.0f));
  sensor->updateModel();
  EXPECT_EQ(sensor->getWrench(), V6());
  const math::Rotation3d rz = math::rotationVectorToMatrix(V3(0, 0, math::PI / 2));
  EXPECT_EQ(sensor->getCompensatedWrench(rz, V3(), 1.0), V6());

  ASSERT_TRUE(sensor->getModelFactory().loadModel(vktest::writeFile(conf("lin.conf"), linearFile("L1"))));
  EXPECT_TRUE(sensor->isModelLoaded());
  EXPECT_EQ(sensor->getToolId(), "L1");
  sensor->updateModel();
  // Sample channels 5, 6, 7, 8, 1, 2 over G = 2.
  EXPECT_EQ(sensor->getWrench(), V6(2.5, 3, 3.5, 4, 0.5, 1));
  // Zeroed with a payload of 2 kg at the flange rotation rz: the
  // compensated wrench is then zero, in base axes it follows the change.
  sensor->zeroSensor(rz, V3(0, 0, 0.1), 2.0);
  for (double v : sensor->getCompensatedWrench(rz, V3(0, 0, 0.1), 2.0)) EXPECT_NEAR(v, 0.0, 1e-12);
  const V6 gravity = sensor->getGravityWrench(rz, V3(0, 0, 0.1), 2.0);
  EXPECT_NEAR(gravity[2], -2.5 * 9.82, 1e-12);  // payload and sensor, configured gravity (0, 0, 9.82)
  sensor->updateRawSample(input(3.0f));
  sensor->updateModel();
  const V6 w = sensor->getCompensatedWrench(rz, V3(0, 0, 0.1), 2.0);
  // The change (1, 1, 1 | 1, 1, 1) in sensor axes, turned 90 degrees about z.
  EXPECT_NEAR(w[0], -1.0, 1e-12);
  EXPECT_NEAR(w[1], 1.0, 1e-12);
  EXPECT_NEAR(w[2], 1.0, 1e-12);
}

TEST_F(SensorTest, TheModelHandlerLivesWhileTheArmIsPoweredAndAsksTheToolForItsModel) {
  cycle(true);
  EXPECT_FALSE(sensor->hasModelHandler());
  mode.powered = true;
  cycle(false);
  EXPECT_FALSE(sensor->hasModelHandler());
  cycle(true);
  ASSERT_TRUE(sensor->hasModelHandler());
  EXPECT_EQ(provider.getSubscriber(212), sensor->getModelHandler());
  EXPECT_EQ(provider.getSubscriber(213), sensor->getModelHandler());
  EXPECT_TRUE(vktest::waitFor([&] { return sensor->getModelHandler()->isRunning(); }));
  EXPECT_EQ(handlerCommands(), 1u);
  // A running handler stays, whatever the tool's mode.
  cycle(true);
  cycle(false);
  EXPECT_TRUE(sensor->hasModelHandler());
  EXPECT_EQ(handlerCommands(), 0u);
  // Off: dropped and unsubscribed; on again: a new one and the command again.
  mode.powered = false;
  cycle(true);
  EXPECT_FALSE(sensor->hasModelHandler());
  EXPECT_EQ(provider.getSubscriber(212), nullptr);
  mode.powered = true;
  cycle(true);
  EXPECT_TRUE(sensor->hasModelHandler());
  EXPECT_EQ(handlerCommands(), 1u);
}

TEST_F(SensorTest, SendingACalibrationFileToTheTool) {
  const std::string file = vktest::writeFile(conf("cal.conf"), linearFile("77"));
  sensor->sendModelFileToTool(file);
  EXPECT_TRUE(log.contains(file + " could not sent to tool because forceTorqueModelHandler is NULL"));
  EXPECT_FALSE(sensor->isModelLoaded());

  mode.powered = true;
  cycle(true);
  sensor->sendModelFileToTool(file);
  EXPECT_TRUE(log.contains(file + " sent to tool"));
  EXPECT_TRUE(sensor->isModelLoaded());
  EXPECT_EQ(sensor->getModelFactory().getCurrentModel().getLoadSource(), 1);
  fttooltest::FakeTool tool;
  EXPECT_EQ(tool.acknowledge(prioritySender, [](const auto&) {}), 1u);
  EXPECT_EQ(tool.segments.at(0).length, 200);

  // A file that does not load makes the default model current.
  sensor->sendModelFileToTool(vktest::writeFile(conf("broken.conf"), "[Model]\nModel_Version = 10\n[FT_Parameters]\nK = [[x]]\n"));
  EXPECT_TRUE(log.contains("broken.conf could not be loaded by the forceTorqueModelFactory"));
  EXPECT_FALSE(sensor->isModelLoaded());
}

TEST_F(SensorTest, TheThreeVerdictsOfAVerification) {
  const std::string file = vktest::writeFile(conf("verify.conf"), linearFile("V9"));
  EXPECT_EQ(verdictOf(file), "failed as no model loaded from tool");

  mode.powered = true;
  cycle(true);
  sensor->sendModelFileToTool(file);  // equal, but loaded from the file
  EXPECT_EQ(verdictOf(file), "failed");

  toolSends(linearFile("V9"));
  EXPECT_EQ(verdictOf(file), "succeed");
  toolSends(linearFile("V9", 2.5));  // the tool's model differs
  EXPECT_EQ(verdictOf(file), "failed");

  // Each verification appended its line; the file still loads.
  const std::string text = vktest::readFile(file);
  const std::regex line("\n#\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} Verified with tool (succeed|failed|failed as no "
                        "model loaded from tool)\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 4);
  EXPECT_EQ(text.rfind(linearFile("V9"), 0), 0u);
  configuration::ForceTorqueModelFactory again;
  EXPECT_TRUE(again.loadModel(file));

  // A verification of a file that does not exist yet creates it in the folder.
  EXPECT_EQ(verdictOf(conf("new.conf")), "failed");
  EXPECT_NE(vktest::readFile(conf("new.conf")).find(" Verified with tool failed\n"), std::string::npos);
}

// Client-named files outside the configuration folder are neither loaded,
// created nor appended to; the current model stays.
TEST_F(SensorTest, FileNamesAreConfinedToTheConfigurationFolder) {
  mode.powered = true;
  cycle(true);
  const std::string inside = vktest::writeFile(conf("cal.conf"), linearFile("IN"));
  sensor->sendModelFileToTool("cal.conf");  // relative names are taken in the folder
  ASSERT_EQ(sensor->getToolId(), "IN");
  const std::string outside = vktest::writeFile(vktest::testDir() + "/elsewhere/cal.conf", linearFile("OUT"));
  ::symlink(outside.c_str(), conf("link.conf").c_str());
  const std::string names[] = {outside, conf("../elsewhere/cal.conf"), "../elsewhere/cal.conf", conf("link.conf"),
                               "", vktest::confDir()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    log.clear();
    sensor->sendModelFileToTool(name);
    EXPECT_TRUE(log.contains(name + " could not be loaded by the forceTorqueModelFactory"));
    EXPECT_EQ(sensor->getToolId(), "IN");
    EXPECT_TRUE(sensor->isModelLoaded());
  }
  const std::string before = vktest::readFile(outside);
  for (const std::string& name : {outside, conf("../elsewhere/cal.conf"), conf("link.conf"),
                                  vktest::testDir() + "/elsewhere/new.conf"}) {
    SCOPED_TRACE(name);
    log.clear();
    sensor->verifyCalibrationWithTool(name);
    EXPECT_TRUE(log.contains("nothing verified"));
    EXPECT_FALSE(log.contains("Verify FT calibration with tool"));
  }
  EXPECT_EQ(vktest::readFile(outside), before);
  EXPECT_NE(::access((vktest::testDir() + "/elsewhere/new.conf").c_str(), F_OK), 0);

  // A missing file inside the folder is no unsafe name: the load fails and
  // the default model is current.
  sensor->sendModelFileToTool("missing.conf");
  EXPECT_TRUE(log.contains("missing.conf could not be loaded by the forceTorqueModelFactory"));
  EXPECT_FALSE(sensor->isModelLoaded());
}
