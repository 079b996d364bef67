#include "driverH5/dev/RobotArm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "driverH5/dev/tests/JointsTestSupport.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using namespace dev::jointmode;
using jointstest::Status;
using V6 = math::Vector6d;

class NoCableExtenderConf : public configuration::ICableExtenderConf {
 public:
  bool isCableExtenderConfigured() const override { return false; }
  bool isCableExtenderFilePresent() const override { return false; }
  bool isCableExtenderFileCorrupted() const override { return false; }
  int32_t getCableExtenderType() const override { return -1; }
  bool isCableExtenderSupportedByRobotType() const override { return false; }
  void readCableExtenderConfiguration() override {}
};

// Records its zeroings and answers a wrench made of the payload mass and
// one element of the flange rotation.
class RecordingSensor : public dev::NullForceTorqueSensor {
 public:
  explicit RecordingSensor(bool loaded) : loaded_(loaded) {}
  bool isModelLoaded() const override { return loaded_; }
  void zeroSensor(const math::Rotation3d&, const math::Vector3d& cog, double mass) override {
    zeroMasses.push_back(mass);
    lastCog = cog;
  }
  V6 getCompensatedWrench(const math::Rotation3d& flange, const math::Vector3d& cog, double mass) const override {
    return V6(mass, cog.z(), flange(0, 2), 0, 0, 0);
  }
  std::vector<double> zeroMasses;
  math::Vector3d lastCog;

 private:
  bool loaded_;
};

class CountingListener : public dev::IPayloadListener {
 public:
  void onPayloadChanged(const configuration::PayloadData& payload) override {
    ++calls;
    lastMass = payload.getMass();
  }
  int calls = 0;
  double lastMass = 0.0;
};

class RobotArmTest : public ::testing::Test {
 protected:
  explicit RobotArmTest(bool loadedSensor = false) {
    utility::resetControllerTimeForTest();
    dev::Joints::resetSeenFlagsForTest();
    auto owned = std::make_unique<RecordingSensor>(loadedSensor);
    sensor = owned.get();
    dev::RobotArmInputs in{*testArm.dynamics, *testArm.model, jointConf, filter, jointModel, cableConf};
    in.lastConf = &lastConf;
    in.driverMessages = &driverMessages;
    in.sensor = std::move(owned);
    arm = std::make_unique<dev::RobotArm>(std::move(in));
  }

  // Every joint reports `s`.
  void cycle(const Status& s) {
    lowlevelinterface::JointStatusEntry entries[6];
    for (auto& e : entries) e = s.entry;
    arm->getJoints().receiveInputs(entries, dh);
    arm->update();
  }

  kintest::TestArm testArm;
  jointstest::LimitedJointConf jointConf;
  bridgetest::FakeDhConf dh;
  jointstest::CountingMotionFilter filter;
  configuration::JointModel jointModel{&jointConf, nullptr};
  NoCableExtenderConf cableConf;
  embtest::FakeLastConf lastConf;
  dev::Joints::DriverMessageQueue driverMessages{8};
  RecordingSensor* sensor = nullptr;
  std::unique_ptr<dev::RobotArm> arm;
};

class RobotArmWithSensorModelTest : public RobotArmTest {
 protected:
  RobotArmWithSensorModelTest() : RobotArmTest(true) {}
};

TEST_F(RobotArmTest, BeforeTheFirstUpdateTheStateIsZeroAndTheTcpTheIdentity) {
  EXPECT_EQ(arm->getActualTcpPose(), V6());
  EXPECT_EQ(arm->getTargetTcpSpeed(1), V6());
  EXPECT_EQ(arm->getTcp().toPose(), V6());
  EXPECT_EQ(arm->getPayloadMass(), 0.0);
  EXPECT_EQ(arm->getAccelerometerOverride(), math::Vector3d());
  for (int32_t v : arm->getIntegerTable()) EXPECT_EQ(v, 0);
}

TEST_F(RobotArmTest, UpdateComputesTheActualAndTargetStatesWithTheCalibratedLinks) {
  Status s;
  s.mode(RUNNING).word(3, 0.3f).word(4, 0.2f);
  cycle(s);  // entering RUNNING puts the targets at the measured position
  const math::Q& q = arm->getJoints().getActualPositions();
  const kinematics::CalibLinks links = testArm.model->getCalibratedLinks();
  const math::Transform3d tcp;
  const V6 pose = kinematics::forwardKinematicsPose(q, tcp, links);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(arm->getActualTcpPose()[i], pose[i], 1e-12);
    EXPECT_NEAR(arm->getTargetTcpPose(0)[i], pose[i], 1e-12);
    EXPECT_NEAR(arm->getTargetTcpPose(1)[i], pose[i], 1e-12);
    EXPECT_NEAR(arm->getActualTcpPoseUncalibrated()[i], pose[i], 1e-12);  // no calibration deltas
  }
  const V6 speed = kinematics::forwardVelocity(q, arm->getJoints().getActualSpeeds(), tcp, links);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(arm->getActualTcpSpeed()[i], speed[i], 1e-12);
}

TEST_F(RobotArmTest, TheForceTorqueModelTurnsAWrenchInBaseAxesWithTheTypeZeroTargets) {
  const V6 w(1, 2, 3, 4, 5, 6);
  arm->setTcpWrench(w, true);
  Status s;
  s.mode(RUNNING).word(3, 0.3f).word(4, 0.2f);
  cycle(s);
  const math::Q target = arm->getJoints().getPublishedState().targetPositions[0];
  const math::Rotation3d rt =
      kinematics::forwardKinematics(target, arm->getTcp(), testArm.model->getLinks()).rotation.transpose();
  const V6 expected = math::rotateVector6(rt, w);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(arm->getAppliedTcpWrench()[i], expected[i], 1e-12);
  arm->setTcpWrench(w, false);
  EXPECT_EQ(arm->getAppliedTcpWrench(), w);
}

TEST_F(RobotArmTest, JointTorquesFromCurrentsComeFromTheJointModels) {
  Status s;
  s.mode(RUNNING).word(5, 0.5f);
  cycle(s);
  // 0.5 A x torque constant 0.1 x gear ratio 100.
  EXPECT_EQ(arm->getJointTorquesFromCurrents(), V6(5, 5, 5, 5, 5, 5));
  // The force/torque model: measured 0.5 A beyond the commanded 0 A.
  EXPECT_EQ(arm->getJointTorques(), V6(5, 5, 5, 5, 5, 5));
}

TEST_F(RobotArmTest, ANewTcpIsVisibleAtOnce) {
  Status s;
  s.mode(IDLE).word(3, 0.7f);
  cycle(s);
  const V6 before = arm->getActualTcpPose();
  const math::Transform3d flange = arm->getFlangeTransform();
  arm->setTcp(math::Transform3d(math::Rotation3d::identity(), math::Vector3d(0.0, 0.0, 0.1)));
  const math::Vector3d shift = flange.rotation * math::Vector3d(0.0, 0.0, 0.1);
  const V6 after = arm->getActualTcpPose();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i] - before[i], shift[i], 1e-12);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(after[i], before[i], 1e-12);
  EXPECT_NEAR(arm->getTcp().translation.z(), 0.1, 0.0);
}

TEST_F(RobotArmTest, OnlyTargetTypesZeroAndOneExist) {
  try {
    arm->getTargetTcpPose(2);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid target type");
  }
  EXPECT_THROW(arm->getTargetTcpSpeed(-1), std::invalid_argument);
  EXPECT_THROW(arm->getTargetTcpAcceleration(2), std::invalid_argument);
}

TEST_F(RobotArmTest, SettingThePayloadZeroesTheSensorAndTellsTheListenerOnce) {
  CountingListener listener;
  arm->setPayloadListener(&listener);
  arm->setPayload(configuration::PayloadData(2.5, math::Vector3d(0.0, 0.01, 0.04), V6(1, 2, 3, 4, 5, 6)));
  EXPECT_EQ(sensor->zeroMasses, (std::vector<double>{2.5}));
  EXPECT_EQ(sensor->lastCog, math::Vector3d(0.0, 0.01, 0.04));
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(arm->getPayloadMass(), 2.5);
  EXPECT_EQ(arm->getPayloadInertia(), V6(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(arm->getPayloadData().getCenterOfGravity(), math::Vector3d(0.0, 0.01, 0.04));

  arm->zeroForceTorqueSensor();
  EXPECT_EQ(sensor->zeroMasses, (std::vector<double>{2.5, 2.5}));
  EXPECT_EQ(listener.calls, 2);
  EXPECT_EQ(listener.lastMass, 2.5);
}

TEST_F(RobotArmTest, WithoutASensorModelTheWrenchComesFromTheForceTorqueModel) {
  arm->setPayload(configuration::PayloadData(2.0, math::Vector3d()));
  EXPECT_EQ(arm->getForceTorqueSensorWrench(), V6());
  EXPECT_EQ(arm->getTcpWrench(true), V6());
  utility::LogCapture capture;
  EXPECT_EQ(arm->getTcpWrench(false), V6());
  EXPECT_TRUE(capture.contains("ForceTorque::getTcpWrench: Does not support disabling payload compensation!"));

  // External sensor input (mode 0: the active payload is compensated):
  // samples of 1000 N or 1000 Nm and more are dropped. The kept one is the
  // TCP wrench from the next update on.
  arm->setPayload(configuration::PayloadData());
  arm->enableExternalFtSensor(true, 0);
  EXPECT_EQ(arm->getForceTorque().getExternalSensorMode(), 0);
  EXPECT_TRUE(arm->setTcpForceTorqueInput(V6(10, 0, 0, 0, 0, 999)));
  EXPECT_FALSE(arm->setTcpForceTorqueInput(V6(1000.5, 0, 0, 0, 0, 0)));
  EXPECT_FALSE(arm->setTcpForceTorqueInput(V6(0, 0, 0, 0, 0, std::nan(""))));
  arm->update();
  const math::Rotation3d flange =
      kinematics::forwardKinematicsFlange(arm->getJoints().getPublishedState().targetPositions[0],
                                          testArm.model->getCalibratedLinks())
          .rotation;
  const V6 expected = math::rotateVector6(flange, V6(10, 0, 0, 0, 0, 999));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(arm->getTcpWrench(true)[i], expected[i], 1e-9);
  EXPECT_TRUE(capture.contains("Enabled FT sensor input"));
  arm->enableExternalFtSensor(true, 1);
  EXPECT_EQ(arm->getForceTorque().getExternalSensorMode(), 1);

  arm->setTcpWrench(V6(1, 2, 3, 4, 5, 6), false);
  EXPECT_EQ(arm->getAppliedTcpWrench(), V6(1, 2, 3, 4, 5, 6));
}

TEST_F(RobotArmWithSensorModelTest, ALoadedSensorModelAnswersWithOrWithoutThePayload) {
  arm->setPayload(configuration::PayloadData(3.0, math::Vector3d(0.0, 0.0, 0.2)));
  const double flangeZ = arm->getFlangeTransform().rotation(0, 2);
  EXPECT_EQ(arm->getTcpWrench(true), V6(3.0, 0.2, flangeZ, 0, 0, 0));
  EXPECT_EQ(arm->getTcpWrench(false), V6(0.0, 0.0, flangeZ, 0, 0, 0));
  EXPECT_EQ(arm->getForceTorqueSensorWrench(), V6(3.0, 0.2, flangeZ, 0, 0, 0));
  // With the external input enabled the force/torque model answers instead.
  // (the sample, compensated for the payload, from the next update on).
  arm->enableExternalFtSensor(true, 0);
  EXPECT_TRUE(arm->setTcpForceTorqueInput(V6(0, 0, 5, 0, 0, 0)));
  arm->update();
  EXPECT_EQ(arm->getTcpWrench(true), arm->getForceTorque().getExternalSample());
  EXPECT_NE(arm->getTcpWrench(true), V6(3.0, 0.2, flangeZ, 0, 0, 0));
  EXPECT_NE(arm->getTcpWrench(true), V6());
}

TEST_F(RobotArmTest, PowerOffAndPoweredDownCoverTheJointsAndTheOtherBoards) {
  Status s;
  s.mode(RUNNING);
  cycle(s);
  arm->powerOffAll();
  EXPECT_EQ(arm->getJoints().getSpecialCommand(0), dev::Joints::kParkCommand);
  EXPECT_EQ(arm->getTool().getPendingCommand(), dev::Tool::kPowerOffCommand);
  EXPECT_EQ(arm->getBaseFilterBoard().getPendingCommand(), dev::BaseFilterBoard::kPowerOffCommand);
  EXPECT_FALSE(arm->allPoweredDown());
}

TEST_F(RobotArmTest, ClientThreadsSetTheTcpAndPayloadAndReadWhileTheCycleRuns) {
  Status s;
  s.mode(RUNNING).word(3, 0.5f).word(4, 0.01f);
  std::atomic<bool> done{false};
  std::thread client([&] {
    for (int i = 0; !done.load(); ++i) {
      arm->setTcp(math::Transform3d(math::Rotation3d::identity(), math::Vector3d(0.0, 0.0, 0.01 * (i % 3))));
      arm->setPayload(configuration::PayloadData(0.5 * (i % 4), math::Vector3d()));
      const V6 pose = arm->getActualTcpPose();
      const dev::Joints::PublishedState state = arm->getJoints().getPublishedState();
      EXPECT_TRUE(std::isfinite(pose[2]));
      EXPECT_LE(state.modes[0], RUNNING);
    }
  });
  bridgetest::FixedForceLimitation compliance;
  dev::controldatabridge::RobotCommand command;
  for (int c = 0; c < 300; ++c) {
    cycle(s);
    arm->getJoints().setTarget(arm->getJoints().getActualPositions(), V6(), false);
    arm->getJoints().fillJointCommand(command, compliance, *arm, false);
  }
  done.store(true);
  client.join();
  const double mass = arm->getPayloadMass();
  EXPECT_TRUE(mass == 0.0 || mass == 0.5 || mass == 1.0 || mass == 1.5);
}

TEST_F(RobotArmTest, TheToolAnswersTheStoredSerialSettingsBeforeItAppliedThem) {
  const dev::ToolCommunicationSettings settings{19200, 2, 2, 2.5f, 4.5f};
  arm->getTool().setCommunicationSettings(settings);
  EXPECT_EQ(arm->getTool().getCommunicationSettings(), settings);
  EXPECT_EQ(arm->getTool().getReservedValue(), 0.0);
}

TEST_F(RobotArmTest, CommandFillUsesTheArmsPayloadAndAppliedWrench) {
  arm->setPayload(configuration::PayloadData(1.25, math::Vector3d(0, 0, 0.1)));
  arm->setTcpWrench(V6(0, 0, 4, 0, 0, 0), false);
  bridgetest::FixedForceLimitation compliance;
  dev::controldatabridge::RobotCommand command;
  arm->getJoints().setTarget(math::Q(), V6(), false);
  arm->getJoints().fillJointCommand(command, compliance, *arm, false);
  EXPECT_EQ(command.payload.getMass(), 1.25);
  EXPECT_EQ(command.dynamicsVector, V6(0, 0, 4, 0, 0, 0));
}

}  // namespace
