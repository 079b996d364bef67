// The simulated arm: pacing and the controller clock, setpoint tracking,
// robot and safety modes, driver and safety-mode messages, revolution
// counters, the safety board check and the readings.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "driverH5/safety/tests/SafetyConfFixture.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "message/FirmwareUpdateMessage.h"
#include "utility/Log.h"

namespace {

using simtest::SampleArm;
using simulation_dev::CyclePacer;

constexpr double kTwoPi = 6.283185307179586;

runtime::Setpoint setpoint(const math::Vector6d& q, const math::Vector6d& qd, const math::Vector6d& qdd = {}) {
  runtime::Setpoint s;
  s.positions = math::Q(q);
  s.speeds = qd;
  s.accelerations = qdd;
  s.targetCode = 7;
  return s;
}

timespec at(int64_t sec, long nsec) { return timespec{static_cast<time_t>(sec), nsec}; }

TEST(CyclePacer, ElapsedTimeIsUnsigned32BitMicroseconds) {
  struct Case {
    timespec then, now;
    uint32_t elapsed;
  } cases[] = {
      {at(10, 0), at(10, 1999999), 1999},
      {at(10, 999999000), at(11, 1000), 2},                       // across a second
      {at(10, 500000), at(10, 0), static_cast<uint32_t>(-500)},  // the clock went back
      {at(0, 0), at(5000, 0), static_cast<uint32_t>(5000ull * 1000000ull)},  // wraps in 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(CyclePacer::elapsedUs(c.then, c.now), c.elapsed);
}

TEST(CyclePacer, SleepsTheRestOfThePeriodButNeverOnTheFirstCycleOrAfterAnOverrun) {
  simtest::FakeClock clock;
  CyclePacer pacer(8000, clock);
  // First cycle: nothing to measure from.
  EXPECT_EQ(pacer.pace(), 0u);
  // Computation times between cycles and the sleep that follows.
  struct Case {
    uint64_t computeUs;
    uint32_t sleep;
  } cases[] = {{1000, 7000}, {0, 8000}, {7999, 1}, {8000, 0}, {20000, 0}, {3000, 5000}};
  for (const Case& c : cases) {
    clock.advanceUs(c.computeUs);
    EXPECT_EQ(pacer.pace(), c.sleep) << c.computeUs;
  }
  // A clock that went backwards gives no sleep.
  clock.t.tv_sec -= 1;
  EXPECT_EQ(pacer.pace(), 0u);
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{7000, 8000, 1, 5000}));
}

TEST(RealRobotDeviceSim, EachReceiveAdvancesTheControllerClockByTheControlPeriodWhateverTheWallPeriod) {
  SampleArm sample(std::string(), 8000);
  EXPECT_EQ(sample.arm->getCyclePeriodUs(), 8000u);
  EXPECT_EQ(sample.arm->getTimestampUs(), 0u);
  for (uint64_t n = 1; n <= 5; ++n) {
    sample.cycle();
    EXPECT_EQ(sample.arm->getTimestampUs(), 2000 * n);
  }
  EXPECT_DOUBLE_EQ(sample.arm->getTime(), 0.010);
  // The first receive did not sleep; the others slept the whole period
  // (the fake wall clock stands still while the cycle computes).
  EXPECT_EQ(sample.clock.sleeps, (std::vector<uint32_t>(4, 8000)));
}

TEST(RealRobotDeviceSim, APeriodOf8000UsPacesCyclesAbout8MsApartOnTheWallClock) {
  SampleArm sample(std::string(), 8000, /*realClock=*/true);
  sample.cycle();  // the first cycle does not sleep
  constexpr int kCycles = 25;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; ++i) sample.cycle();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The sleeps follow the wall clock; a busy machine only makes cycles
  // longer, so the lower bound is firm and the upper one generous.
  EXPECT_GE(ms, kCycles * 8.0 - 8.0);
  EXPECT_LE(ms, kCycles * 8.0 * 4);
  EXPECT_EQ(sample.arm->getTimestampUs(), 2000u * (kCycles + 1));
}

TEST(RealRobotDeviceSim, StartsAtTheParkingPositionAndReachesEverySetpointAtTheNextSend) {
  SampleArm sample;
  auto& arm = *sample.arm;
  const math::Vector6d initial(-1.6007, -1.7271, -2.203, -0.808, 1.5951, -0.031);
  for (unsigned j = 0; j < 6; ++j) EXPECT_NEAR(arm.getActualJointPositions().getTotalAngle(j), initial[j], 1e-12);
  EXPECT_EQ(arm.getActualJointPositions().revolutions, (std::array<int32_t, 6>{-1, -1, -1, -1, 0, -1}));
  EXPECT_TRUE(arm.getRobotMode().isRunning());

  const math::Vector6d q(0.1, -1.2, 1.0, -0.5, 1.5, 0.2), v(0.1, 0.2, -0.3, 0.0, 0.05, -0.1);
  sample.arm->receive();
  arm.setTarget(setpoint(q, v));
  // Nothing moves before send.
  EXPECT_NEAR(arm.getActualJointPositions().getTotalAngle(0), initial[0], 1e-12);
  arm.send(0);
  EXPECT_TRUE(arm.getActualJointPositions().isClose(math::Q(q), 1e-12));
  EXPECT_EQ(arm.getActualJointSpeeds(), v);
  EXPECT_EQ(arm.getTargetJointPositions(0), arm.getActualJointPositions());
  // Commanded accelerations: (v - previously sent speeds) / T.
  EXPECT_TRUE(arm.getTargetJointAccelerations(1).isClose(v / 0.002, 1e-9));
  EXPECT_EQ(arm.getLastCommand().targetCode, 7);

  // The next setpoint's acceleration is taken from the speeds sent.
  const math::Vector6d v2(0.2, 0.2, -0.3, 0.0, 0.05, -0.1);
  arm.receive();
  arm.setTarget(setpoint(q, v2));
  arm.send(0);
  EXPECT_TRUE(arm.getTargetJointAccelerations(1).isClose((v2 - v) / 0.002, 1e-9));
  // Differentiated accelerations of the actual speeds.
  EXPECT_TRUE(arm.getActualJointAccelerations().isClose((v2 - v) / 0.002, 1e-9));

  // Speeds alone never move the position.
  arm.receive();
  arm.setTargetSpeeds(setpoint(math::Vector6d(), math::Vector6d(1, 1, 1, 1, 1, 1)));
  arm.send(0);
  EXPECT_TRUE(arm.getActualJointPositions().isClose(math::Q(q), 1e-12));

  // The TCP values follow at the next receive.
  arm.receive();
  EXPECT_EQ(arm.getActualTcpPose(), arm.getTargetTcpPose(1));
  EXPECT_TRUE(std::isfinite(arm.getActualTcpPose().norm()));
}

TEST(RealRobotDeviceSim, TheRuntimeStartUpPassLeavesThePoweredOffArmWhichThenPowersUpInFewCycles) {
  SampleArm sample;
  auto& arm = *sample.arm;
  EXPECT_EQ(arm.getRobotMode().getReportedMode(), dev::ROBOT_MODE_RUNNING);
  // The runtime's start: powered off while the arm is powered.
  ASSERT_TRUE(arm.isLinkRunning());
  int passes = 0;
  while (arm.getRobotMode().isPoweredOnOrArmActive() && passes < 10) {
    arm.gotoPowerOff();
    sample.cycle();
    ++passes;
  }
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(arm.getRobotMode().isPowerOff());
  EXPECT_EQ(arm.getRobotVoltage(), 0.0);
  EXPECT_EQ(arm.getRobotPower(), 0.0);
  EXPECT_EQ(arm.getRobotCurrent(), 0.0);
  for (int j = 0; j <= 6; ++j) EXPECT_EQ(arm.getJointMode(j), 239);
  EXPECT_EQ(arm.getToolMode(), 253);

  // One request per cycle, each seen in the next cycle's mode.
  const struct {
    void (simulation_dev::RealRobotDeviceSim::*request)();
    int32_t mode;
    double voltage;
  } steps[] = {{&simulation_dev::RealRobotDeviceSim::powerOn, dev::ROBOT_MODE_POWER_ON, 48.0},
               {&simulation_dev::RealRobotDeviceSim::gotoIdle, dev::ROBOT_MODE_IDLE, 48.0},
               {&simulation_dev::RealRobotDeviceSim::gotoRunning, dev::ROBOT_MODE_RUNNING, 48.0},
               {&simulation_dev::RealRobotDeviceSim::gotoPowerOff, dev::ROBOT_MODE_POWER_OFF, 0.0},
               {&simulation_dev::RealRobotDeviceSim::gotoRunning, dev::ROBOT_MODE_RUNNING, 0.0},
               {&simulation_dev::RealRobotDeviceSim::setBrakeFailurePowerOff, dev::ROBOT_MODE_RUNNING, 0.0}};
  for (const auto& step : steps) {
    (arm.*step.request)();
    sample.cycle();
    EXPECT_EQ(arm.getRobotMode().getInternalMode(), step.mode);
    EXPECT_EQ(arm.getRobotVoltage(), step.voltage);
    EXPECT_EQ(arm.getJointMode(0), step.mode == dev::ROBOT_MODE_RUNNING ? 253 : 239);
  }
}

TEST(RealRobotDeviceSim, AProtectiveStopIsLoggedEachTimeAndReportedByExactlyOneDriverMessage) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.cycle();
  utility::LogCapture capture;
  arm.protectiveStop(1, 2);
  EXPECT_EQ(capture.count("Protective stop. Error code: C1A2"), 1u);
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_PROTECTIVE_STOP);
  EXPECT_TRUE(arm.getSafetyStopAccessor().isProtectiveStopped());

  message::RobotDriverMessage m;
  ASSERT_TRUE(arm.getMessage(m));
  EXPECT_EQ(m.getCode(), 1u);
  EXPECT_EQ(m.getSubCode(), 2u);
  EXPECT_EQ(m.getReportLevel(), 2);
  EXPECT_EQ(m.getFields().source, -2);  // 254 as a signed byte
  EXPECT_FALSE(arm.getMessage(m));

  // A later stop replaces one not yet fetched; a second stop logs again.
  arm.protectiveStop(3, 4);
  arm.protectiveStop(5, 6);
  EXPECT_EQ(capture.count("Protective stop. Error code:"), 3u);
  ASSERT_TRUE(arm.getMessage(m));
  EXPECT_EQ(m.getCode(), 5u);

  // The reset drops the message and takes the commanded setpoint back to the
  // sent one.
  arm.setTarget(setpoint(math::Vector6d(0.3, -1, 1, -1, 1, 0), math::Vector6d(1, 1, 1, 1, 1, 1)));
  arm.protectiveStop(7, 0);
  arm.resetProtectiveStop();
  EXPECT_FALSE(arm.getMessage(m));
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_NORMAL);
  sample.cycle();
  EXPECT_EQ(arm.getActualJointSpeeds(), math::Vector6d());

  // A fault while faulted changes and queues nothing; a protective stop
  // still applies.
  arm.fault(253, 155, 0);
  ASSERT_TRUE(arm.getMessage(m));
  EXPECT_EQ(m.getCode(), 155u);
  capture.clear();
  arm.fault(253, 156, 0);
  EXPECT_FALSE(arm.getMessage(m));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_FAULT);
  arm.protectiveStop(1, 0);
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_PROTECTIVE_STOP);
}

TEST(RealRobotDeviceSim, SafetyModeMessagesComeOncePerChangeWithTheStoredErrorForStops) {
  SampleArm sample;
  auto& arm = *sample.arm;
  message::SafetyModeMessage m;
  struct Step {
    const char* what;
    int mode;
    int8_t source;
    uint32_t code;
  };
  // Each change gives one message; asking again without a change gives none.
  auto expectOnce = [&](const Step& s) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(arm.getSafetyModeMessage(m));
    EXPECT_EQ(m.getSafetyMode(), s.mode);
    EXPECT_EQ(m.getCode(), s.code);
    EXPECT_EQ(m.getSource(), s.source);
    EXPECT_FALSE(arm.getSafetyModeMessage(m));
  };
  expectOnce({"first report", dev::SAFETY_MODE_NORMAL, -2, 0});
  arm.protectiveStop(12, 3);
  expectOnce({"protective stop", dev::SAFETY_MODE_PROTECTIVE_STOP, -3, 12});
  EXPECT_EQ(m.getSubCode(), 3u);
  arm.resetProtectiveStop();
  expectOnce({"back to normal", dev::SAFETY_MODE_NORMAL, -2, 0});
  arm.fault(0, 77, 1);
  expectOnce({"fault", dev::SAFETY_MODE_FAULT, -3, 77});
  // Two changes between two reports give one message, of the last mode.
  arm.resetProtectiveStop();
  arm.protectiveStop(13, 0);
  arm.resetProtectiveStop();
  expectOnce({"normal again", dev::SAFETY_MODE_NORMAL, -2, 0});
}

TEST(RealRobotDeviceSim, TheTriggerPlaneAnswerSwitchesNormalAndReducedOnlyOutsideStops) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.compliance.beyond = true;
  sample.cycle();
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_REDUCED);
  EXPECT_TRUE(arm.isReducedMode());
  sample.compliance.beyond = false;
  sample.cycle();
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_NORMAL);

  sample.compliance.beyond = true;
  arm.protectiveStop(1, 0);
  sample.cycle();
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_PROTECTIVE_STOP);
  EXPECT_TRUE(arm.isReducedMode());  // the answer is kept all the same
  arm.resetProtectiveStop();
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_NORMAL);
  sample.cycle();
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_REDUCED);
}

TEST(RealRobotDeviceSim, CurrentsFollowTheJointTorquesWithinTheComplianceTorqueLimits) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.cycle();
  // The joint torques of the dynamics (row 6).
  const math::Vector6d torques = arm.getTargetMoment();
  EXPECT_GT(torques.norm(), 1.0);  // the arm holds itself against gravity
  const math::Vector6d target = arm.getTargetCurrents();
  for (int j = 0; j < 6; ++j) {
    const ::JointParameters* p = sample.configuration.getJoint(j);
    EXPECT_NEAR(target[j], torques[j] / (p->gear_ratio * p->torque_constant), 1e-12);
    EXPECT_NEAR(arm.getMaximumCurrents()[j] - arm.getMinimumCurrents()[j], 2 * arm.getCurrentWindow()[j], 1e-12);
    EXPECT_GT(arm.getCurrentWindow()[j], 0.0);
  }
  // The actual currents are those of the previous send.
  EXPECT_EQ(arm.getActualCurrents(), math::Vector6d());
  arm.receive();
  EXPECT_EQ(arm.getActualCurrents(), target);
}

// Holds the safety setup's lock on another thread until destroyed, as a
// reload does while it rebuilds the limit sets, planes and spheres.
class SetupHeldElsewhere {
 public:
  explicit SetupHeldElsewhere(const safety::Setup& setup)
      : thread_([this, &setup] {
          safety::SetupReadGuard guard(setup);
          std::unique_lock<std::mutex> lock(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return release_; });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; }));
  }
  ~SetupHeldElsewhere() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

TEST(RealRobotDeviceSim, WhileTheSafetySetupIsRebuiltTheCycleKeepsTheLastTriggerPlaneAnswer) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.compliance.beyond = true;
  sample.cycle();
  ASSERT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_REDUCED);
  const int asked = sample.compliance.beyondQuestions;
  {
    SetupHeldElsewhere reload(*sample.setup);
    sample.compliance.beyond = false;
    sample.cycle();
    // The planes and spheres are not read while they are rewritten.
    EXPECT_EQ(sample.compliance.beyondQuestions, asked);
    EXPECT_TRUE(arm.isReducedMode());
    EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_REDUCED);
  }
  sample.cycle();
  EXPECT_EQ(sample.compliance.beyondQuestions, asked + 1);
  EXPECT_FALSE(arm.isReducedMode());
  EXPECT_EQ(arm.getSafetyMode(), dev::SAFETY_MODE_NORMAL);
}

TEST(RealRobotDeviceSim, AnExternalForceTorqueSampleIsTheTcpWrenchWhileTheInputIsOn) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.cycle();
  // The joints track perfectly: no wrench is estimated at the TCP.
  EXPECT_EQ(arm.getTcpWrench(), math::Vector6d());
  EXPECT_EQ(arm.getEstimatedTcpWrench(), math::Vector6d());

  utility::LogCapture capture;
  arm.enableExternalFtSensor(true, false);
  EXPECT_EQ(capture.count("Enabled FT sensor input"), 1u);
  const math::Vector6d input(10, -20, 30, 1, -2, 3);
  arm.setTcpForceTorqueInput(input);
  sample.cycle();
  // The sample's force and torque, whichever axes it is expressed in.
  EXPECT_NEAR(arm.getTcpForceScalar(), std::sqrt(1400.0), 1e-9);
  const math::Vector6d w = arm.getTcpWrench();
  EXPECT_NEAR(std::sqrt(w[3] * w[3] + w[4] * w[4] + w[5] * w[5]), std::sqrt(14.0), 1e-9);
  EXPECT_EQ(arm.getTcpWrench(true), w);
  EXPECT_EQ(arm.getEstimatedTcpWrench(), math::Vector6d());
  // A sample over 1000 N is dropped; the last one stays.
  arm.setTcpForceTorqueInput(math::Vector6d(1500, 0, 0, 0, 0, 0));
  sample.cycle();
  EXPECT_EQ(arm.getTcpWrench(), w);

  capture.clear();
  EXPECT_EQ(arm.getTcpWrench(false), math::Vector6d());
  EXPECT_EQ(capture.count("ForceTorque::getTcpWrench: Does not support disabling payload compensation!"), 1u);

  arm.enableExternalFtSensor(false, false);
  EXPECT_EQ(capture.count("Disabled FT sensor input"), 1u);
  sample.cycle();
  EXPECT_EQ(arm.getTcpWrench(), math::Vector6d());
}

TEST(RealRobotDeviceSim, TheArmAtRestDrawsTheIdlePowerOfThePowerModel) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.cycle();
  // The default record: model 0 without resistance.
  EXPECT_DOUBLE_EQ(arm.getRobotPower(), 46.0);
  EXPECT_DOUBLE_EQ(arm.getRobotCurrent(), 46.0 / 48.0);
}

TEST(RealRobotDeviceSim, RobotPowerIsThePowerModelOfTheSentSpeedsAndTheDynamicsTorques) {
  const kinematics::PowerCalculationParameters models[] = {{2.0, 0.0, 0.0, 0}, {0.5, 0.0, 0.0, 1}};
  const double c[6] = {65.6, 65.6, 32.0, 9.6, 9.6, 9.6};
  for (const auto& model : models) {
    SCOPED_TRACE(model.algorithm);
    SampleArm sample("", 2000, false, [&](simulation_dev::SimulatedArmInputs& in) { in.powerModel = model; });
    auto& arm = *sample.arm;
    sample.cycle();
    const double idle = 46.0 + (46.0 / 48.0) * (46.0 / 48.0) * model.resistance;
    EXPECT_NEAR(arm.getRobotPower(), idle, 1e-12);

    // Moving each joint in the direction of its holding torque: positive
    // mechanical power.
    const math::Vector6d rest = arm.getTargetMoment();
    math::Vector6d v;
    for (int j = 0; j < 6; ++j) v[j] = rest[j] >= 0.0 ? 0.2 : -0.2;
    arm.receive();
    arm.setTargetWithAcceleration(setpoint(arm.getActualJointPositions().toVector(), v));
    arm.send(0);
    const math::Vector6d tau = arm.getTargetMoment();
    double d = 0.0;
    for (int j = 0; j < 6; ++j) d += model.algorithm == 0 ? 1.5 * v[j] * tau[j] : v[j] * (c[j] * v[j] + tau[j]);
    ASSERT_GT(d, 1.0);
    const double current = (46.0 + d) / 48.0;
    const double power = d + current * current * model.resistance + 46.0;
    EXPECT_NEAR(arm.getRobotPower(), power, 1e-9);
    EXPECT_NEAR(arm.getRobotCurrent(), power / 48.0, 1e-9);
    arm.integrateRobotEnergy();
    EXPECT_NEAR(arm.getRobotEnergy(), 0.002 / 3600.0 * power, 1e-15);

    arm.gotoPowerOff();
    EXPECT_EQ(arm.getRobotPower(), 0.0);
    EXPECT_EQ(arm.getRobotCurrent(), 0.0);
  }

  // An unknown model is reported once, not every cycle, and draws nothing.
  utility::LogCapture capture;
  SampleArm sample("", 2000, false, [](simulation_dev::SimulatedArmInputs& in) { in.powerModel.algorithm = 5; });
  for (int i = 0; i < 3; ++i) {
    sample.cycle();
    sample.arm->integrateRobotEnergy();
  }
  EXPECT_EQ(sample.arm->getRobotPower(), 0.0);
  EXPECT_EQ(sample.arm->getRobotEnergy(), 0.0);
  EXPECT_EQ(capture.count("Unknown power calculation algorithm: 5"), 1u);
}

TEST(RealRobotDeviceSim, EachReceiveUpdatesTheForceTorqueModelAndFeedsTheToolContactDetection) {
  SampleArm sample;
  auto& arm = *sample.arm;
  const auto& contact = arm.getToolContactDetection();
  EXPECT_EQ(contact.getWindow(), 128u);
  EXPECT_EQ(contact.getHistory(), 500u);
  EXPECT_FALSE(contact.hasHistory());
  arm.setPayload(configuration::PayloadData(1.25, math::Vector3d(0, 0, 0.05), math::Vector6d()));

  // A wrench declared in base axes is the model's: it is turned into TCP
  // axes at the sent position and TCP of the model's last update.
  const math::Vector6d w(10, -20, 30, 1, -2, 3);
  arm.setTcpWrench(w, true);
  const auto applied = [&](const math::Transform3d& tcp) {
    const math::Transform3d pose = kinematics::forwardKinematics(arm.getTargetJointPositions(0), tcp,
                                                                 sample.model->getLinks());
    return math::rotateVector6(pose.rotation.transpose(), w);
  };
  sample.cycle();
  sample.cycle();
  EXPECT_TRUE(arm.getAppliedTcpWrench().isClose(applied(math::Transform3d()), 1e-12));
  EXPECT_TRUE(contact.hasHistory());
  EXPECT_EQ(contact.getPayloadMass(), 1.25);
  // Setting the TCP updates the model at once.
  const math::Transform3d tcp(math::rotationVectorToMatrix(math::Vector3d(0, 0, 0.5)), math::Vector3d(0, 0, 0.1));
  arm.setTcp(tcp);
  EXPECT_TRUE(arm.getAppliedTcpWrench().isClose(applied(tcp), 1e-12));
  EXPECT_FALSE(arm.getAppliedTcpWrench().isClose(applied(math::Transform3d()), 1e-6));
  arm.setTcpWrench(w, false);
  EXPECT_EQ(arm.getAppliedTcpWrench(), w);
  EXPECT_EQ(arm.detectToolContact(math::Vector3d(0, 0, 1), 10.0, true), 0);

  // The actual currents equal the target ones: the model finds no joint
  // torque beyond what the joints are commanded; the dynamics hold the arm.
  EXPECT_EQ(arm.getJointTorques(), math::Vector6d());
  EXPECT_EQ(arm.getTcpPower(), 0.0);
  EXPECT_GT(arm.getTargetMoment().norm(), 1.0);
  EXPECT_EQ(arm.getTargetTorques(), arm.getTargetMoment());
}

TEST(RealRobotDeviceSim, RevolutionResetMovesOnlyUnlimitedJointsByWholeTurns) {
  std::string text = safetytest::setKey(safetytest::sampleText(), "NormalModeSafetyLimits", "minJointRevolutions",
                                        "[-2, -2, -2, -2, -2, -2147483648]");
  text = safetytest::setKey(text, "NormalModeSafetyLimits", "maxJointRevolutions", "[2, 2, 2, 2, 2, 2147483647]");
  SampleArm sample(text);
  auto& arm = *sample.arm;
  arm.initialize();
  ASSERT_TRUE(sample.setup->getNormalModeLimits().isJointUnlimited(5));
  ASSERT_FALSE(sample.setup->getNormalModeLimits().isJointUnlimited(0));
  sample.cycle();
  const math::Q before = arm.getActualJointPositions();
  arm.shiftRevolutionOffsets({1, 1, 1, 1, 1, 1});
  const math::Q after = arm.getActualJointPositions();
  for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(after.getTotalAngle(j), before.getTotalAngle(j)) << j;
  EXPECT_NEAR(after.getTotalAngle(5), before.getTotalAngle(5) - kTwoPi, 1e-9);
  EXPECT_NEAR(arm.getTargetJointPositions(0).getTotalAngle(5), before.getTotalAngle(5) - kTwoPi, 1e-9);
  EXPECT_EQ(arm.getRevolutionOffsets(), (dev::RevolutionOffsets{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(sample.configuration.getLastSeenRevolutionOffsets(), (std::array<int32_t, 6>{0, 0, 0, 0, 0, 1}));
  // Setting the counters shifts by the difference to the offset.
  arm.setRevolutionOffsets({0, 0, 0, 0, 0, 3});
  EXPECT_EQ(arm.getRevolutionOffsets(), (dev::RevolutionOffsets{0, 0, 0, 0, 0, 3}));
  arm.clearRevolutionOffsets();
  EXPECT_EQ(arm.getRevolutionOffsets(), (dev::RevolutionOffsets{}));
}

TEST(RealRobotDeviceSim, RestartChecksTheConfigurationCrcsAsTheSafetyBoardWould) {
  {
    SampleArm sample;
    unsigned size = 1;
    EXPECT_EQ(sample.arm->getSafetyBoard().getPayloadForPackage(11, size), nullptr);
    EXPECT_EQ(sample.arm->initialize(), 1);
    // The sample's checksums hold with the robot type byte of the
    // configuration: the board serves its packages.
    EXPECT_NE(sample.arm->getSafetyBoard().getPayloadForPackage(11, size), nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(static_cast<uint32_t>(sample.arm->getSafetyConfigurationValue11()),
              sample.setup->getSafetyParametersChecksum());
  }
  {
    // A changed file fails the check; restart reports it only in the log.
    SampleArm sample(safetytest::setKey(safetytest::sampleText(), "NormalModeSafetyLimits", "maxPower", "299"));
    utility::LogCapture capture;
    sample.arm->restart();
    EXPECT_EQ(capture.count("Crc verification of safety configuration failed"), 1u);
    unsigned size = 1;
    EXPECT_EQ(sample.arm->getSafetyBoard().getPayloadForPackage(11, size), nullptr);
  }
}

TEST(RealRobotDeviceSim, FixedAndDerivedReadings) {
  SampleArm sample;
  auto& arm = *sample.arm;
  sample.cycle();
  EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { arm.getTargetJointPositions(2); }),
            "Invalid target type");
  EXPECT_EQ(vktest::thrownText<std::invalid_argument>([&] { arm.getTargetTcpPose(-1); }), "Invalid target type");
  EXPECT_EQ(arm.getJointTemperatures(), math::Vector6d(25.5, 25.0, 24.5, 24.0, 23.5, 23.0));
  EXPECT_EQ(arm.getControllerTemperature(), 24.0);
  EXPECT_EQ(arm.getMainVoltage(), 48.0);
  EXPECT_EQ(arm.getModeAfterEmergencyStop(), dev::ROBOT_MODE_IDLE);
  EXPECT_EQ(arm.getMappedOperationalMode(), 2);
  EXPECT_FALSE(arm.isSafetyConfirmationPending());
  EXPECT_FALSE(arm.isToolMissingOrIgnored());
  EXPECT_FALSE(arm.isSafetyIOEntry17Or19Configured());

  // At rest the tool accelerometer reads gravity in the flange frame.
  EXPECT_NEAR(arm.getToolAccelerometerReading().norm(), 9.82, 1e-9);
  arm.setAccelerometerOverride(math::Vector3d(1, 2, 3));
  EXPECT_NEAR(arm.getToolAccelerometerReading().norm(), 9.82, 1e-9);
  arm.setAccelerometerOverrideEnabled(true);
  EXPECT_EQ(arm.getToolAccelerometerReading(), math::Vector3d(1, 2, 3));

  // Energy at the robot power per cycle, charge by a fixed amount.
  arm.integrateRobotEnergy();
  arm.integrateEnergyEaterEnergy();
  arm.integrateEnergyEaterEnergy();
  EXPECT_DOUBLE_EQ(arm.getRobotEnergy(), 0.002 / 3600.0 * arm.getRobotPower());
  EXPECT_DOUBLE_EQ(arm.getEnergyEaterEnergy(), 5.6e-5);

  utility::LogCapture capture;
  arm.zeroForceTorqueSensor();
  arm.runForceTorqueCompensationCommand("x");
  EXPECT_EQ(arm.resetTpUsb(), 0);
  arm.zeroJoint(3);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ZeroForceTorqueSensor: sensor not available in simulation",
                                                        "Force torque compensation commands are not supported in "
                                                        "simulation mode",
                                                        "Reset USB in Tp cannot be called in Simulation mode",
                                                        "Zero  joint 3"}));

  // The firmware update completes at once and leaves the arm idle.
  message::FirmwareUpdateMessage progress;
  EXPECT_TRUE(arm.getFirmwareUpdateProgress(progress));
  EXPECT_EQ(progress.getProgress(), 100);
  EXPECT_TRUE(arm.getRobotMode().isIdle());
}

}  // namespace

namespace {

// A receive after a setpoint that was not sent yet: the commanded and the
// actual joint states differ, and each gets its own TCP values, exactly as
// the kinematics functions give them.
TEST(RealRobotDeviceSim, ReceiveReportsTheTcpValuesOfTheCommandedAndOfTheActualJointState) {
  SampleArm sample;
  auto& arm = *sample.arm;
  const math::Vector6d q1(0.1, -1.2, 1.0, -0.5, 1.5, 0.2), v1(0.1, 0.2, -0.3, 0.0, 0.05, -0.1),
      a1(1.0, -0.5, 0.2, 0.3, -2.0, 0.4);
  const math::Vector6d q2(0.12, -1.18, 0.99, -0.49, 1.52, 0.19), v2(-0.2, 0.1, 0.3, 0.4, -0.05, 0.2),
      a2(-1.0, 0.5, 2.0, -0.3, 0.7, -0.4);
  for (bool sendSecond : {false, true}) {
    SCOPED_TRACE(sendSecond ? "actual = commanded" : "actual behind the command");
    arm.receive();
    arm.setTargetWithAcceleration(setpoint(q1, v1, a1));
    arm.send(0);
    arm.receive();
    arm.setTargetWithAcceleration(setpoint(q2, v2, a2));
    if (sendSecond) arm.send(0);
    arm.receive();

    const kinematics::CalibLinks links = sample.model->getCalibratedLinks();
    const math::Transform3d tcp = arm.getTcp();
    const math::Q commanded = arm.getLastCommand().positions;
    const math::Q actual = arm.getActualJointPositions();
    const math::Vector6d actualSpeeds = arm.getActualJointSpeeds();
    const math::Vector6d actualAccelerations = arm.getTargetJointAccelerations(1);
    EXPECT_EQ(arm.getTargetTcpPose(0), kinematics::forwardKinematicsPose(commanded, tcp, links));
    EXPECT_EQ(arm.getTargetTcpSpeed(0), kinematics::forwardVelocity(commanded, v2, tcp, links));
    EXPECT_EQ(arm.getTargetTcpAcceleration(0), kinematics::forwardAcceleration(commanded, v2, a2, tcp, links));
    EXPECT_EQ(arm.getActualTcpPose(), kinematics::forwardKinematicsPose(actual, tcp, links));
    EXPECT_EQ(arm.getActualTcpSpeed(), kinematics::forwardVelocity(actual, actualSpeeds, tcp, links));
    EXPECT_EQ(arm.getActualTcpAcceleration(),
              kinematics::forwardAcceleration(actual, actualSpeeds, actualAccelerations, tcp, links));
    EXPECT_EQ(arm.getActualTcpPose() == arm.getTargetTcpPose(0), sendSecond);
    // The accelerometer reads gravity in the flange frame of the actual state.
    EXPECT_EQ(arm.getToolAccelerometerReading(),
              sample.configuration.getGravity() * kinematics::forwardKinematicsFlange(actual, links).rotation);
  }
}

}  // namespace
