/*
 * Lets a test run a runtime environment against hand-set state and read back what it asked for.
 * The doubles keep their state in public fields: a test sets inputs such as targetQ or raw, drives
 * the code, then checks counters and call logs. Recording a command does not act it out, so a
 * recorded powerOn leaves the robot mode where the test put it. The rig holds the doubles beside
 * real parts such as the program player and hands their addresses to the environment, which is
 * therefore its last member. RecordingJointMove and FakeMachine are not wired into the rig; a test
 * creates them itself.
 */
#pragma once
// Test doubles and a rig for the runtime environment, the computed target,
// the run-state data, the retraction, the compliance stage and the robot
// mode:
//   FakeRobotMode        a robot mode with a settable raw mode;
//   ArmDevice            the scriptable FakeRobotDevice with joint, TCP,
//                        time, mode and target-record state and a log of
//                        the robot-mode commands;
//   RecordingForceControl, FakeOffsetter, FakeDeviationHandler,
//   RecordingJointMove, FakeMachine
//                        doubles of the force control, the trajectory
//                        offsetter (with a real frame tracker at place 3),
//                        the deviation handler, the runtime's joint moves and
//                        the runtime machine's face for the run-state data;
//   EnvironmentRig       a runtime environment on the compliance checker of
//                        the test arm with all of the above.

#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driverH5/dev/IRobotMode.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "message/FirmwareUpdateMessage.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/IJointPositionDeviationHandler.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/IForceControlAccess.h"
#include "vkcontrol/runtime/IJointMove.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/RuntimeStateData.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace runtimetest {

// The answers are computed from raw at the time of the call, so setting that one field moves the
// whole mode and the predicates cannot disagree with each other.
class FakeRobotMode : public dev::IRobotMode {
 public:
  // The two arm modes are reported as their general ones: 10 as 2 and 11 as 8. The predicates look
  // at raw instead, so with raw at 10 the reported mode is 2 while isBooting is false and
  // isArmBooting is true.
  std::int32_t getReportedMode() const override { return raw == 10 ? 2 : raw == 11 ? 8 : raw; }
  std::int32_t getInternalMode() const override { return raw; }
  bool isNoController() const override { return raw == -1; }
  bool isDisconnected() const override { return raw == 0; }
  bool isConfirmSafety() const override { return raw == 1; }
  bool isPowerOff() const override { return raw == 3; }
  bool isBooting() const override { return raw == 2; }
  bool isArmBooting() const override { return raw == 10; }
  bool isPowerOn() const override { return raw == 4; }
  bool isIdle() const override { return raw == 5; }
  bool isBackdrive() const override { return raw == 6; }
  bool isRunning() const override { return raw == 7; }
  bool isUpdating() const override { return raw == 8; }
  bool isArmUpdating() const override { return raw == 11; }
  bool isPoweringOff() const override { return raw == 9; }
  // True for 4, 5, 6, 7, 10 and 11. The modes 8 and 9 lie between them in number but do not count,
  // so this cannot be turned into one range check.
  bool isPoweredOnOrArmActive() const override { return raw == 4 || raw == 11 || isArmBootingOrIdleToRunning(); }
  bool isIdleToRunning() const override { return raw >= 5 && raw <= 7; }
  bool isArmBootingOrIdleToRunning() const override { return raw == 10 || isIdleToRunning(); }
  // There is no state per joint here: the joints follow the mode of the whole arm.
  bool areAllJointsIdleOrRunning() const override { return isIdleToRunning(); }

  // Starts as powered off, so a test that needs a running arm sets 7 first.
  std::int32_t raw = 3;
};

class ArmDevice : public FakeRobotDevice {
 public:
  ArmDevice();
  ~ArmDevice() override;  // compiled once: see FakeRobotDevice
  dev::IRobotMode& getRobotMode() override { return mode; }
  int getSafetyMode() override { return safetyMode; }
  math::Q getTargetJointPositions(int) override { return targetQ; }
  math::Q getActualJointPositions() override { return actualQ; }
  // Type 1 has a field of its own, so a test can tell which kind of target speed the code asked
  // for. Any other type gives targetQd; the other target getters ignore their argument.
  math::Vector6d getTargetJointSpeeds(int type) override { return type == 1 ? targetQdType1 : targetQd; }
  math::Vector6d getActualJointSpeeds() override { return actualQd; }
  math::Vector6d getTargetJointAccelerations(int) override { return targetQdd; }
  math::Vector6d getTargetTcpPose(int) override { return targetPose; }
  math::Transform3d getTcp() override { return tcp; }
  double getTime() override { return time; }
  std::uint64_t getTimestampUs() override { return timestampUs; }
  runtime::Setpoint getLastCommand() override { return lastCommand; }

  // The commands only append their name, in call order, and change neither mode nor safetyMode. A
  // test that waits for the result of a command has to set the new mode itself.
  void powerOn() override { commands.push_back("powerOn"); }
  void gotoPowerOff() override { commands.push_back("gotoPowerOff"); }
  void gotoIdle() override { commands.push_back("gotoIdle"); }
  void gotoRunning() override { commands.push_back("gotoRunning"); }
  // The logged text differs from the method's name here, in setRevolutionOffsets and in
  // getFirmwareUpdateProgress. Tests compare against the logged text.
  void resetProtectiveStop() override { commands.push_back("unlockProtectiveStop"); }
  void setRevolutionOffsets(const dev::RevolutionOffsets& offsets) override {
    commands.push_back("setJointOffsets");
    jointOffsets = offsets;
  }
  bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) override {
    // Each poll adds an entry, so polling in a cycle fills the log with it. The progress is
    // written whether or not the update is done; the return value alone tells that.
    commands.push_back("fillFirmwareUpdateMessage");
    out.setProgress(1, firmwareProgress);
    return firmwareDone;
  }
  bool isSimulatedInternally() override { return simulatedInternally; }
  bool hasSimulatedJoints() override { return simulatedJoints; }
  bool isPowerOnRequested() override { return powerOnRequested; }
  void handleDropFromRunning() override { commands.push_back("handleDropFromRunning"); }

  // Joint values: the still arm of the compliance test rig.
  void standAt(const math::Q& q) {
    // Target, actual and last commanded positions are set together, so that no difference between
    // them looks like motion or a deviation. Speeds and accelerations are left as they are.
    targetQ = q;
    actualQ = q;
    lastCommand.positions = q;
  }

  FakeRobotMode mode;
  int safetyMode = 1;
  math::Q targetQ, actualQ;
  math::Vector6d targetQd, targetQdType1, actualQd, targetQdd;
  math::Vector6d targetPose;
  math::Transform3d tcp;
  double time = 0.0;
  std::uint64_t timestampUs = 0;
  runtime::Setpoint lastCommand;
  bool firmwareDone = false;
  std::uint8_t firmwareProgress = 40;
  bool simulatedInternally = false;
  bool simulatedJoints = false;
  bool powerOnRequested = false;
  dev::RevolutionOffsets jointOffsets{};
  std::vector<std::string> commands;
};

// Calls are counted or stored, while the answers come from fields that the test sets.
class RecordingForceControl : public runtime::IForceControlAccess {
 public:
  // Both controllers are null, so a path that dereferences one of them cannot be run on this
  // double.
  motion_control::ComplianceControllerForce* getForceController() override { return nullptr; }
  motion_control::ComplianceControllerTorque* getTorqueController() override { return nullptr; }
  motion_control::ForceModeParameters* getForceModeParameters() override { return &parameters; }
  motion_control::LockAxesParameters* getLockAxesParameters() override { return nullptr; }
  bool isLockAxesActive() override { return lockAxesActive; }
  bool isLockAxesBlocking() override { return lockAxesBlocking; }
  bool getDirectTorqueParametersValue() override { return directTorque; }
  // Stores the values but leaves directTorque alone, as stopDirectTorque does too: the getter
  // keeps giving what the test has set.
  void setDirectTorqueParametersValue(const math::Vector6d& torques, bool friction) override {
    directTorques = torques;
    directFriction = friction;
  }
  void updateDirectTorqueParameters() override { ++directTorqueUpdates; }
  void stopDirectTorque() override { ++directTorqueStops; }
  std::uint8_t getPausePointFlag() override { return flag; }
  void setPausePointFlag(std::uint8_t value) override {
    flag = value;
    // The flag alone shows just the last write. The list also shows passing values: after writing
    // 1 and then 0 the flag is 0 again, but the list holds both.
    flagWrites.push_back(value);
  }
  bool isForceModeFlagSet() override { return forceModeFlag; }
  void resetForStart(std::int32_t value) override { resets.push_back(value); }

  motion_control::ForceModeParameters parameters{motion_control::ForceControlSettings{}};
  bool lockAxesActive = false;
  bool lockAxesBlocking = false;
  bool directTorque = false;
  math::Vector6d directTorques;
  bool directFriction = false;
  int directTorqueUpdates = 0;
  int directTorqueStops = 0;
  std::uint8_t flag = 0;
  std::vector<std::uint8_t> flagWrites;
  bool forceModeFlag = false;
  std::vector<std::int32_t> resets;
};

// Places 0 and 1 are empty; places 2 and 3 hold a real path offset tracker
// and frame tracker.
class FakeOffsetter : public motion_control::ITrajectoryOffsetterControl,
                      public motion_control::ITrajectoryOffsetterStatus {
 public:
  // Any index is taken without a check, also one whose place is empty.
  void selectProvider(int index) override { selected = index; }
  void setOffsetJointSpeed(const math::Vector6d& v) override { speed = v; }
  const math::Vector6d& getOffsetJointSpeed() const override { return speed; }
  motion_control::IOffsetProvider* getSelectedProvider() override {
    // This tests whether an index is set, not whether it is other than 0. With place 0 selected,
    // hasSelectedProvider is true and the provider is still null.
    return selected ? getProvider(*selected) : nullptr;
  }
  motion_control::IOffsetProvider* getProvider(int index) override {
    if (index == motion_control::PATH_OFFSET_INDEX) return &pathOffset;
    return index == motion_control::FRAME_TRACKER_INDEX ? &tracker : nullptr;
  }
  // Must give the same places as the overload above; a tracker added to one of them has to be
  // added to the other.
  const motion_control::IOffsetProvider* getProvider(int index) const override {
    if (index == motion_control::PATH_OFFSET_INDEX) return &pathOffset;
    return index == motion_control::FRAME_TRACKER_INDEX ? &tracker : nullptr;
  }
  // Resets the real trackers along with the selection. speed and selectedActive keep their values,
  // but isSelectedProviderActive turns false because no index is selected any more.
  void clearProviders() override {
    selected.reset();
    pathOffset.reset();
    tracker.reset();
    ++clears;
  }
  motion_control::OffsetUpdate applyOffset(const math::Transform3d& pose, const math::Vector6d& v, double, bool,
                                           bool) override {
    // Hands the pose and the speed through unchanged with a default offset and offset speed. The
    // selected provider is not asked, even when it counts as active.
    return {math::Transform3d(), math::Vector6d(), pose, v};
  }
  void resetReference() override {}
  bool hasSelectedProvider() const override { return selected.has_value(); }
  std::optional<int> getSelectedIndex() const override { return selected; }
  bool isSelectedProviderActive() const override { return selected.has_value() && selectedActive; }

  std::optional<int> selected;
  bool selectedActive = false;
  math::Vector6d speed;
  motion_control::PathOffsetTracker pathOffset;
  motion_control::frame_tracking::FrameTracker tracker;
  int clears = 0;
};

// Reports no deviation unless a test changes a field; the evaluation and filter calls do nothing.
class FakeDeviationHandler : public motion_control::IJointPositionDeviationHandler {
 public:
  void injectProtectiveStop(std::int32_t, std::uint64_t) override {}
  void updateFilters(bool) override {}
  std::int32_t check(std::int32_t, bool, double& ratio, std::int32_t) override {
    // The ratio is an output of the call, so it is written here to keep the caller from reading
    // whatever its variable held before.
    ratio = 0.0;
    return 0;
  }
  // The fixed 0.01 on the first joint makes a compensated position recognisable: 0.50 comes out as
  // 0.51, the other joints unchanged.
  math::Q compensate(const math::Q& q) override { return q + retractionOffset; }
  std::int32_t getWorstJoint() const override { return 0; }
  math::Vector6d getTolerance() const override { return {}; }
  void evaluate(const math::Q&, const math::Transform3d&) override {}
  bool isCountingDown() const override { return countingDown; }

  math::Vector6d retractionOffset{0.01, 0.0, 0.0, 0.0, 0.0, 0.0};
  bool countingDown = false;
};

// Records every call; the move finishes after `stepsToFinish` steps (0: at
// start).
class RecordingJointMove : public runtime::IJointMove {
 public:
  // Belongs to the test and is held by reference, so the records can still be read after the move
  // is gone. It has to outlive the move.
  struct Log {
    runtime::IRuntimeEnvironment* environment = nullptr;
    math::Q target;
    std::vector<double> parameters;
    int starts = 0;
    std::vector<double> steps;
    int releases = 0;
    int stepsToFinish = 2;
  };

  explicit RecordingJointMove(Log& log) : log_(log) {}
  void setEnvironment(runtime::IRuntimeEnvironment* environment) override { log_.environment = environment; }
  void configure(const math::Q& target, double a, double v, double t, double r) override {
    log_.target = target;
    log_.parameters = {a, v, t, r};
    // A move configured again counts its steps from zero, while the starts, steps and releases in
    // the log go on adding up.
    done_ = 0;
  }
  bool start() override {
    ++log_.starts;
    return log_.stepsToFinish == 0;
  }
  bool step(double dt) override {
    log_.steps.push_back(dt);
    // With stepsToFinish at 2 the first step returns false and the second true. Further steps stay
    // true, as the count is not reset on finishing.
    return ++done_ >= log_.stepsToFinish;
  }
  // Only counts; the object is not deleted here, so whoever created the move still owns it.
  void release() override { ++log_.releases; }

 private:
  Log& log_;
  int done_ = 0;
};

// Answers from its fields and counts the program steps and error flag clears. No program is run:
// stepPrimaryProgram returns 0 each time, also with a program set.
class FakeMachine : public runtime::IRunStateFacilitator {
 public:
  runtime::Program* getCurrentProgram() override { return program; }
  std::int32_t stepPrimaryProgram() override {
    ++programSteps;
    return 0;
  }
  double getSpeedFraction() override { return speedFraction; }
  // Leaves the target fraction alone; a test that wants the two to agree sets both.
  void setSpeedFraction(double f) override { speedFraction = f; }
  double getTargetSpeedFraction() override { return targetSpeedFraction; }
  bool isRobotControlAllowed() override { return robotControlAllowed; }
  void clearProgramErrorFlag() override { ++errorFlagClears; }
  bool isQuitWhenProgramDone() override { return quitWhenDone; }
  bool isPayloadCheckEnabled() override { return payloadCheck; }
  motion_control::IJointPositionDeviationHandler* getDeviationHandler() override { return &deviation; }

  runtime::Program* program = nullptr;
  int programSteps = 0;
  double speedFraction = 1.0;
  double targetSpeedFraction = 1.0;
  bool robotControlAllowed = true;
  int errorFlagClears = 0;
  bool quitWhenDone = false;
  bool payloadCheck = true;
  FakeDeviationHandler deviation;
};

// Gives the rig's program player a constant permission, independent of the robotControlAllowed
// field of FakeMachine.
class AllowedControl : public runtime::IRobotControlAllowed {
 public:
  bool isRobotControlAllowed() override { return true; }
};

// A runtime environment on the compliance checker of the test arm, with the
// doubles above; the arm stands still at the rig's position.
struct EnvironmentRig {
  // Members are initialised in the order of their declaration, not of this list. When env is
  // built, parts() has the finished player, error codes and doubles to point to.
  EnvironmentRig() : player(&breakPoints, &queue, &control), errorCodes(&player), env(parts()) {
    player.setState(nullptr);
  }

  // Runs while env itself is not yet constructed, so it may use only the members declared before
  // it. It also puts the arm at the rig's position, so a later call would move an arm that a test
  // has placed elsewhere.
  runtime::RuntimeEnvironmentParts parts() {
    arm.standAt(rig.q);
    runtime::RuntimeEnvironmentParts p;
    p.realDevice = &arm;
    p.jointConf = &rig.joints;
    p.linkConf = &rig.arm.link;
    p.kinematicModel = rig.arm.model.get();
    p.wristInertiaFloor = rig.arm.floor;
    // One checker serves both roles, so a scale set through setTimeScale is seen by the
    // environment whichever of the two it asks.
    p.compliance = rig.compliance.get();
    p.complianceTimeScale = rig.compliance.get();
    p.breakPointHandler = &breakPoints;
    p.programPlayer = &player;
    p.messageQueue = &queue;
    p.errorCodeMessageHandler = &errorCodes;
    p.forceControl = &force;
    // The same double takes the control calls and answers the status queries, so a selection made
    // through one is visible through the other.
    p.offsetterControl = &offsetter;
    p.offsetterStatus = &offsetter;
    return p;
  }

  // A world model set up as start-up does (frames "world", "base", "tcp").
  void setUpWorldModel() { actin::testing::setUpModel(arm.getWorldModel(), vktest::confDir()); }

  // The compliance checker's current time scale.
  void setTimeScale(double scale, std::int32_t reason = 1) {
    // The same scale and reason go into both arguments, so the checker holds no second, different
    // result: setTimeScale(0.5) gives 0.5 with reason 1 in each.
    rig.compliance->setTimeScale(safety::ComplianceResult(scale, reason), safety::ComplianceResult(scale, reason));
  }

  // The order of these members matters: the environment holds pointers to those above it, so it
  // comes last, is built after them and is destroyed first. A new double that parts() uses has to
  // go above env.
  checkstest::ComplianceRig rig;
  ArmDevice arm;
  RecordingMessageQueue queue;
  RecordingForceControl force;
  FakeOffsetter offsetter;
  runtime::BreakPointHandler breakPoints;
  AllowedControl control;
  runtime::ProgramPlayer player;
  runtime::ErrorCodeMessageHandler errorCodes;
  runtime::RuntimeEnvironment env;
};

}  // namespace runtimetest
