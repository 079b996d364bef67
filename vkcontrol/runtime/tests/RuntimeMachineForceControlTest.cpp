// Force control, path offsets and freedrive in the arm command of the
// control cycle: the torque controller's torques reach the arm in the
// torque-commanded modes, a selected path offset moves the simulated arm,
// freedrive meets a stop that forbids it with the braking record, the
// constrained-freedrive command follows the setpoint, freedrive lifts the
// manual high-speed limit, the position-deviation warning goes out each
// time the deviation rises to its threshold, and the re-initialisation
// sends the safety packages after the safety version.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "message/SafetyVersionMessage.h"

#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/ForceControlComponents.h"
#include "vkcontrol/runtime/Freedrive.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

using machinetest::MachineRig;
using testing::_;
namespace control_mode = runtime::control_mode;
namespace robot_mode = runtime::robot_mode;
namespace run_state = runtime::run_state;

// The scriptable arm running, with no program.
struct RunningArm : testing::Test {
  RunningArm() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
    running = rig.cycleUntil([&] { return rig.machine->getTargetRobotMode() == robot_mode::RUNNING; });
  }
  runtime::RuntimeEnvironment& env() { return rig.machine->getEnvironment(); }
  std::int32_t mode() { return env().getControlMode()->getMode(); }

  MachineRig rig;
  bool running = false;
};

TEST_F(RunningArm, TheEnvironmentServesTheMachinesForceControl) {
  runtime::ForceControlComponents& force = rig.machine->getForceControl();
  EXPECT_EQ(env().getForceController(), force.getForceController());
  EXPECT_EQ(env().getTorqueController(), force.getTorqueController());
  EXPECT_EQ(env().getOffsetHandler(), &force.getOffsetHandler());
  EXPECT_EQ(env().getTrajectoryOffsetterControl(), &force.getTrajectoryOffsetter());
  // The force-mode builtins write the controller's own parameters.
  EXPECT_EQ(env().getForceModeParameters(), &force.getForceController()->getForceModeParameters());
}

// Direct torque: the program's torques reach the arm; with friction
// compensation through the direct-torque command, without it with the
// command of the torque-commanded modes.
TEST_F(RunningArm, DirectTorquesReachTheArmInJointTorqueMode) {
  ASSERT_TRUE(running);
  const math::Vector6d wanted(1.0, -2.0, 3.0, -0.5, 0.25, 0.0);
  for (const bool friction : {false, true}) {
    SCOPED_TRACE(friction);
    std::optional<math::Vector6d> withTorques;
    std::optional<math::Vector6d> direct;
    bool directFriction = false;
    EXPECT_CALL(rig.arm, setTargetWithTorques(_, _))
        .WillRepeatedly([&](const runtime::Setpoint&, const math::Vector6d& t) { withTorques = t; });
    EXPECT_CALL(rig.arm, setDirectTorqueCommand(_, _, _))
        .WillRepeatedly([&](const runtime::Setpoint&, const math::Vector6d& t, bool f) {
          direct = t;
          directFriction = f;
        });
    env().setDirectTorqueParametersValue(wanted, friction);
    ASSERT_EQ(mode(), control_mode::JOINT_TORQUE);
    rig.machine->step();
    ASSERT_EQ(mode(), control_mode::JOINT_TORQUE);
    const std::optional<math::Vector6d>& sent = friction ? direct : withTorques;
    ASSERT_TRUE(sent.has_value());
    for (int j = 0; j < 6; ++j) EXPECT_NEAR((*sent)[j], wanted[j], 1e-9) << j;
    EXPECT_EQ(friction ? withTorques.has_value() : direct.has_value(), false);
    if (friction) {
      EXPECT_TRUE(directFriction);
    }
    env().stopDirectTorque();
    EXPECT_EQ(mode(), control_mode::POSITION);
    testing::Mock::VerifyAndClearExpectations(&rig.arm);
  }
}

// ---- freedrive in the arm command ------------------------------------------------------------------

struct FreedriveCommand : RunningArm {
  FreedriveCommand()
      : freedrive(*rig.machine, rig.machine->getEnvironment(), &rig.machine->getFreedrivePayloadChecker()) {
    rig.machine->setFreedrive(&freedrive);
  }
  ~FreedriveCommand() override { rig.machine->setFreedrive(nullptr); }
  runtime::Freedrive freedrive;
};

TEST_F(FreedriveCommand, AStopThatForbidsFreedriveGivesTheBrakingRecord) {
  ASSERT_TRUE(running);
  freedrive.setCommandRequest(1);
  rig.machine->step();
  ASSERT_EQ(mode(), control_mode::FREEDRIVE);
  const int targets = rig.arm.targets;
  // The safety mode still allows freedrive; the stop accessor already
  // reports the safeguard stop.
  rig.arm.stops.status.safeguardStopped = true;
  rig.machine->step();
  EXPECT_GT(rig.arm.targets, targets);
  EXPECT_EQ(rig.arm.lastCommand.targetCode, runtime::RuntimeMachine::NOT_IN_CONTROL_CODE);
  rig.arm.stops.status.safeguardStopped = false;
}

TEST_F(FreedriveCommand, FreedriveLiftsTheManualHighSpeedLimit) {
  ASSERT_TRUE(running);
  rig.machine->step();
  EXPECT_NE(rig.compliance.getManualHighSpeedLimit(), 1.0);
  freedrive.setCommandRequest(1);
  rig.machine->step();
  ASSERT_EQ(mode(), control_mode::FREEDRIVE);
  rig.machine->step();
  EXPECT_EQ(rig.compliance.getManualHighSpeedLimit(), 1.0);
}

// In manual mode with the enabling device pressed, the set-up's manual
// high-speed permission decides whether the speed-limit handler serves
// requests (state 1) or idles at its default limit (state 2).
TEST_F(RunningArm, TheSetupsManualHighSpeedPermissionReachesTheSpeedLimitHandler) {
  ASSERT_TRUE(running);
  ON_CALL(rig.arm, getTeachPendantInputType()).WillByDefault(testing::Return(2));
  ON_CALL(rig.arm, isThreePositionEnablingPressed()).WillByDefault(testing::Return(true));
  for (const bool allowed : {true, false, true}) {
    rig.sample.setup->setAllowManualHighSpeed(allowed);
    rig.machine->step();
    EXPECT_EQ(rig.machine->getSpeedLimitState(), allowed ? 1 : 2) << allowed;
  }
}

TEST_F(FreedriveCommand, ConstrainedFreedriveSendsTheFollowingForceModeCommand) {
  ASSERT_TRUE(running);
  int following = 0;
  int plain = 0;
  EXPECT_CALL(rig.arm, setForceModeCommandFollowing(_, _)).WillRepeatedly([&](auto&&...) { ++following; });
  EXPECT_CALL(rig.arm, setForceModeCommand(_, _)).WillRepeatedly([&](auto&&...) { ++plain; });
  // Away from the singular zero pose, so that constrained freedrive finds
  // its joint solutions.
  const math::Q q0(math::Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  rig.arm.standAt(q0);
  rig.arm.targetPose =
      kinematics::forwardKinematics(q0, rig.arm.tcp, rig.sample.model->getCalibratedLinks()).toPose();
  ON_CALL(rig.arm, getActualTcpPose()).WillByDefault(testing::Return(rig.arm.targetPose));
  rig.machine->step();
  // Lock axes in both banks: constrained freedrive whatever the program state.
  motion_control::LockAxesParameters* lockAxes = env().getLockAxesParameters();
  ASSERT_NE(lockAxes, nullptr);
  for (std::size_t bank = 0; bank < 2; ++bank) {
    lockAxes->select(bank);
    lockAxes->setActive(true);
  }
  lockAxes->select(0);
  freedrive.setCommandRequest(1);
  rig.machine->step();
  ASSERT_EQ(mode(), control_mode::FORCE);
  ASSERT_TRUE(freedrive.followsSpeedFraction());
  rig.machine->step();
  EXPECT_GT(following, 0);
  EXPECT_EQ(plain, 0);
  testing::Mock::VerifyAndClearExpectations(&rig.arm);
}

// ---- the position-deviation warning --------------------------------------------------------------------

TEST_F(RunningArm, ADeviationWarningGoesOutEachTimeTheDeviationRisesToTheThreshold) {
  ASSERT_TRUE(running);
  rig.machine->setSuppressDeviationStop(true);
  auto warnings = [&] {
    int n = 0;
    std::string last;
    for (const auto& r : rig.queue.inChannel("quiet")) {
      if (r.text.find("POSITION_DEVIATION_WARNING") != std::string::npos) {
        ++n;
        last = r.text;
      }
    }
    return std::make_pair(n, last);
  };
  auto deviate = [&](double correction) {
    ON_CALL(rig.arm, getJointCorrection())
        .WillByDefault(testing::Return(math::Vector6d(0.0, 0.0, correction, 0.0, 0.0, 0.0)));
  };
  // Disabled: no warning however far the arm deviates.
  deviate(0.5);
  for (int i = 0; i < 3; ++i) rig.machine->step();
  EXPECT_EQ(warnings().first, 0);
  deviate(0.0);
  for (int i = 0; i < 100; ++i) rig.machine->step();
  ASSERT_LT(env().getPositionDeviationValue(), 0.5);
  env().setPositionDeviationWarningEnabled(true);
  env().setPositionDeviationWarningThreshold(0.5);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    deviate(0.5);
    for (int i = 0; i < 5; ++i) rig.machine->step();
    // One warning while it stays above, with the count and the deviation.
    EXPECT_EQ(warnings().first, round);
    EXPECT_NE(warnings().second.find(std::to_string(round) + " ("), std::string::npos) << warnings().second;
    EXPECT_EQ(rig.machine->getDeviationWarningCount(), static_cast<std::uint32_t>(round));
    deviate(0.0);
    for (int i = 0; i < 100; ++i) rig.machine->step();
    ASSERT_LT(env().getPositionDeviationValue(), 0.5);
  }
  // The stop stays suppressed: warnings only.
  EXPECT_TRUE(rig.arm.protectiveStops.empty());
}

// ---- path offsets on the simulated arm ---------------------------------------------------------------------

TEST(RuntimeMachinePathOffsets, ASelectedPathOffsetMovesTheSimulatedArmsTool) {
  MachineRig rig(true);
  ASSERT_FALSE(rig.machine->handleRestartRequest());
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == robot_mode::RUNNING; }));
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING; }));
  for (int i = 0; i < 50; ++i) rig.machine->step();
  const math::Vector6d before = rig.simArm->getTargetTcpPose(0);
  motion_control::TrajectoryOffsetter& offsetter = rig.machine->getForceControl().getTrajectoryOffsetter();
  motion_control::PathOffsetTracker& path = offsetter.getPathOffsetTracker();
  path.enable();
  // 2 mm along x through a slow filter (time constant 2 s), so that the
  // offset's accelerations stay far below the load limit.
  path.setAlphaFilter(0.001);
  path.setPathOffset(math::Vector6d(0.002, 0.0, 0.0, 0.0, 0.0, 0.0), motion_control::PathOffsetTracker::BASE, "base");
  offsetter.selectProvider(motion_control::PATH_OFFSET_INDEX);
  utility::LogCapture log;
  for (int i = 0; i < 4000; ++i) rig.machine->step();
  const math::Vector6d after = rig.simArm->getTargetTcpPose(0);
  EXPECT_GT(after[0] - before[0], 0.0015);
  EXPECT_LT(after[0] - before[0], 0.0021);
  EXPECT_NEAR(after[1] - before[1], 0.0, 1e-4);
  EXPECT_NEAR(after[2] - before[2], 0.0, 1e-4);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(after[i], before[i], 1e-4) << i;
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_EQ(rig.machine->getProgramPlayer().currentStateId(), run_state::RUNNING);
}

}  // namespace

namespace {

// ---- the safety packages of the re-initialisation ------------------------------------------------------

// The writers the start-up hands in, as plain functions: each writes a
// package of its type with a marker byte; the tolerances writer can make
// the queue refuse its own push.
runtimetest::RecordingMessageQueue* gQueue = nullptr;
bool gRefuseTolerances = false;
int gSetupWrites = 0;

std::size_t writePackage(std::uint8_t* buffer, std::uint8_t type) {
  const std::uint8_t bytes[] = {0, 0, 0, 7, type, 0xA5, 0x5A};
  std::memcpy(buffer, bytes, sizeof bytes);
  return sizeof bytes;
}
std::size_t writeTolerances(std::uint8_t* buffer, const safety::Setup&) {
  if (gRefuseTolerances) gQueue->refuseWithoutListener = true;
  return writePackage(buffer, 24);
}
std::size_t writeSetup(std::uint8_t* buffer, safety::Setup&) {
  ++gSetupWrites;
  return writePackage(buffer, 23);
}

TEST(RuntimeMachineSafetyPackages, TheRestartSendsVersionTolerancesAndSetupAndStopsAtTheFirstRefusal) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    MachineRig rig;
    gQueue = &rig.queue;
    gRefuseTolerances = refuse;
    gSetupWrites = 0;
    rig.machine->setSafetyPackageWriters(&writeTolerances, &writeSetup);
    utility::LogCapture log;
    rig.machine->handleRestartRequest();
    std::vector<int> packageTypes;
    for (const auto& r : rig.queue.inChannel("quiet")) {
      if (r.bytes.size() > 4) packageTypes.push_back(r.bytes[4]);
    }
    const message::SafetyVersionMessage version(0);
    std::vector<std::uint8_t> versionBytes(message::Message::MAX_SIZE);
    versionBytes.resize(version.serialize(versionBytes.data()));
    const std::vector<int> expected =
        refuse ? std::vector<int>{versionBytes[4]} : std::vector<int>{versionBytes[4], 24, 23};
    EXPECT_EQ(packageTypes, expected);
    if (!refuse) {
      const auto quiet = rig.queue.inChannel("quiet");
      EXPECT_EQ(quiet.back().bytes, (std::vector<std::uint8_t>{0, 0, 0, 7, 23, 0xA5, 0x5A}));
    }
    EXPECT_EQ(gSetupWrites, refuse ? 0 : 1);
    EXPECT_EQ(log.contains("Failed to send safety messages due to full runtime queue"), refuse);
    gQueue = nullptr;
  }
}

}  // namespace

namespace {

// ---- the return move handed in -------------------------------------------------------------------------

TEST(RuntimeMachineJointMoves, AResumeAwayFromThePausePointRunsTheHandedInReturnMove) {
  MachineRig rig;
  runtimetest::RecordingJointMove::Log returnLog;
  runtimetest::RecordingJointMove::Log retractionLog;
  returnLog.stepsToFinish = 3;
  runtimetest::RecordingJointMove returnMove(returnLog);
  runtimetest::RecordingJointMove retractionMove(retractionLog);
  rig.machine->setJointMoves(&returnMove, &retractionMove);
  // The handed-in moves run in the machine's environment.
  EXPECT_EQ(returnLog.environment, &rig.machine->getEnvironment());
  EXPECT_EQ(retractionLog.environment, &rig.machine->getEnvironment());

  rig.machine->handleRestartRequest();
  rig.runningArm();
  const math::Q pausePoint(math::Vector6d(0.1, -1.2, 1.1, -0.4, 0.6, 0.2));
  rig.arm.standAt(pausePoint);
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  auto state = [&] { return rig.machine->getProgramPlayer().currentStateId(); };
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::PAUSE_FLAG0);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::PAUSED; }));
  // Moved away a little while paused (further than 0.09 rad stops instead).
  math::Q moved = pausePoint;
  moved.setTotalAngle(0, moved.getTotalAngle(0) + 0.05);
  rig.arm.standAt(moved);
  rig.machine->step();
  rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::RESUME);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RESUMING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() != run_state::RESUMING; }, 50));
  EXPECT_EQ(state(), run_state::RUNNING);
  EXPECT_EQ(returnLog.starts, 1);
  // Back to the pause point, in three steps of the move.
  EXPECT_EQ(returnLog.steps.size(), 3u);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(returnLog.target.getTotalAngle(j), pausePoint.getTotalAngle(j), 1e-9) << j;
  EXPECT_EQ(retractionLog.starts, 0);
  rig.machine->setJointMoves(nullptr, nullptr);
}

}  // namespace

namespace {

// A joint motion of the program while the path offset is selected (with
// no offset set): the offset stage maps the motion through the tool and
// back, and the arm gets the program's joint speeds, with no stop.
TEST(RuntimeMachinePathOffsets, AMovingProgramKeepsItsSpeedsUnderAZeroOffset) {
  MachineRig rig(true);
  ASSERT_FALSE(rig.machine->handleRestartRequest());
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == robot_mode::RUNNING; }));
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING; }));
  for (int i = 0; i < 50; ++i) rig.machine->step();
  motion_control::TrajectoryOffsetter& offsetter = rig.machine->getForceControl().getTrajectoryOffsetter();
  offsetter.getPathOffsetTracker().enable();
  offsetter.selectProvider(motion_control::PATH_OFFSET_INDEX);
  for (int i = 0; i < 20; ++i) rig.machine->step();
  utility::LogCapture log;
  runtime::Setpoint s = rig.machine->getEnvironment().computedTarget().getSetpoint();
  const double speed = 0.05;
  const math::Q start = rig.simArm->getTargetJointPositions(0);
  for (int i = 1; i <= 500; ++i) {
    s.positions = start;
    s.positions.setTotalAngle(0, start.getTotalAngle(0) + speed * 0.002 * i);
    s.speeds = math::Vector6d(speed, 0, 0, 0, 0, 0);
    s.modified = true;
    rig.machine->getEnvironment().computedTarget().update(s);
    rig.machine->step();
  }
  const math::Vector6d qd = rig.simArm->getTargetJointSpeeds(0);
  EXPECT_NEAR(qd[0], speed, 1e-3);
  for (int j = 1; j < 6; ++j) EXPECT_NEAR(qd[j], 0.0, 1e-3) << j;
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
}

}  // namespace

namespace {

// A joint motion started while a 2 mm path offset is applied, and again
// once the offsets are switched off where the arm stands: the arm follows
// the program's base motion with no stop. (The sample arm's tool stands
// just beyond the orientation limit, where any tilt of the checked motion
// stops at once.)
TEST(RuntimeMachinePathOffsets, AMovingProgramUnderASettledOffsetRunsWithoutAStop) {
  MachineRig rig(true);
  ASSERT_FALSE(rig.machine->handleRestartRequest());
  rig.machine->requestPowerOn();
  rig.machine->requestBrakeRelease();
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.simArm->getRobotMode().getInternalMode() == robot_mode::RUNNING; }));
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramPlayer().currentStateId() == run_state::RUNNING; }));
  for (int i = 0; i < 50; ++i) rig.machine->step();
  motion_control::TrajectoryOffsetter& offsetter = rig.machine->getForceControl().getTrajectoryOffsetter();
  motion_control::PathOffsetTracker& path = offsetter.getPathOffsetTracker();
  path.enable();
  // Through the slow filter, so that the offset's accelerations stay low.
  path.setAlphaFilter(0.001);
  path.setPathOffset(math::Vector6d(0.002, 0.0, 0.0, 0.0, 0.0, 0.0), motion_control::PathOffsetTracker::BASE, "base");
  offsetter.selectProvider(motion_control::PATH_OFFSET_INDEX);
  const math::Vector6d before = rig.simArm->getTargetTcpPose(0);
  for (int i = 0; i < 4000; ++i) rig.machine->step();
  ASSERT_NEAR(rig.simArm->getTargetTcpPose(0)[0] - before[0], 0.002, 1e-4);
  utility::LogCapture log;
  runtime::ComputedTarget& target = rig.machine->getEnvironment().computedTarget();
  const double speed = 0.05;
  // The base driven from the program's own setpoint.
  const auto driveBase = [&](const char* phase) {
    runtime::Setpoint s = target.getSetpoint();
    const math::Q start = s.positions;
    for (int i = 1; i <= 500; ++i) {
      s.positions = start;
      s.positions.setTotalAngle(0, start.getTotalAngle(0) + speed * 0.002 * i);
      s.speeds = math::Vector6d(speed, 0, 0, 0, 0, 0);
      s.modified = true;
      target.update(s);
      rig.machine->step();
      ASSERT_FALSE(rig.simArm->getSafetyStopAccessor().isProtectiveStopped())
          << phase << ", cycle " << i << ": " << testing::PrintToString(log.lines());
    }
    EXPECT_NEAR(rig.simArm->getTargetJointSpeeds(0)[0], speed, 5e-3) << phase;
  };
  driveBase("under the offset");
  // The offsets end as the script's disable ends them; the program goes on
  // from where the arm stands.
  rig.machine->getEnvironment().getOffsetHandler()->disableOffsets();
  target.setFromDeviceTarget(50);
  rig.machine->step();
  driveBase("after the offsets ended");
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_EQ(rig.machine->getProgramPlayer().currentStateId(), run_state::RUNNING);
}

}  // namespace
