// The runtime robot mode driving the arm towards its target mode, and the
// robot-mode change publisher.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/RobotDriverMessage.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConf.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/RuntimeRobotMode.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"

namespace {

using runtime::robotModeName;
using runtime::RuntimeRobotMode;
namespace mode = runtime::robot_mode;

// The calibration check, recording the public modes it is told.
class RecordingObserver : public configuration::IReadWriteCalibrationConf {
 public:
  // This and the other overrides that record nothing answer with fixed values (false, 0 or an
  // empty list), so the calibration check reports no error and no finished work in these tests.
  bool adjustForZeroedJoints(configuration::ICalibrationConf&, const configuration::IDhConf&,
                             configuration::CalibrationErrorList&) override {
    return false;
  }
  // Appends on each call without merging equal modes, so the size of the list counts the calls and
  // an unchanged size shows that a cycle made none.
  void update(int32_t robotMode, configuration::ICalibrationConf&, const configuration::IDhConf&,
              const configuration::IJointConf&, configuration::RobotKinematicModel&,
              configuration::DriverMessageQueue&) override {
    modes.push_back(robotMode);
  }
  // Kept in a list of its own, so a test can tell a cycle that runs the whole check from one that
  // just takes the checksums.
  void trackReportedChecksums(int32_t robotMode, configuration::ICalibrationConf&) override {
    trackedModes.push_back(robotMode);
  }
  bool storeJointData() override { return false; }
  bool loadCalibration(const std::string&, configuration::ICalibrationConf&) override { return false; }
  bool saveCalibration(const std::string&, configuration::ICalibrationConf&) override { return false; }
  void resetArmComparison(configuration::ICalibrationConf&) override {}
  bool isReadyForCheck() const override { return false; }
  uint32_t getJointChecksum(std::size_t) const override { return 0; }
  uint32_t getJointSelftestCrc(std::size_t) const override { return 0; }
  bool hasSelftestCrcChanged(std::size_t) const override { return false; }
  double getRawOffsetDifference(std::size_t) const override { return 0.0; }
  configuration::CalibrationErrorList checkCalibration(configuration::ICalibrationConf&, const configuration::IDhConf&,
                                                       const configuration::IJointConf&,
                                                       configuration::RobotKinematicModel&, int32_t) override {
    return {};
  }
  configuration::CalibrationErrorList compareWithArmWhenReady(configuration::ICalibrationConf&,
                                                              const configuration::IJointConf&) override {
    return {};
  }
  void compareWithArm(configuration::ICalibrationConf&, configuration::CalibrationErrorList&) override {}
  void applyArmCalibration(configuration::ICalibrationConf&, const configuration::KinematicCalibrationSet&) override {}
  void backupCalibrationFile(const std::string&) override {}

  std::vector<int32_t> modes;
  std::vector<int32_t> trackedModes;
};

// Scripted joint offsets: a test sets the pending state, and the calls that settle it are listed
// in order with their argument, as in "reset 0".
class JointOffsets : public runtime::IJointOffsetComponent {
 public:
  std::int32_t getPendingState() override { return pending; }
  dev::RevolutionOffsets getJointOffsets() override { return offsets; }
  // Clears the pending state as a side effect, so a caller that needs the old state must read it
  // before the reset; confirm leaves it alone.
  void reset(std::int32_t v) override {
    calls.push_back("reset " + std::to_string(v));
    pending = 0;
  }
  void confirm(std::int32_t v) override { calls.push_back("confirm " + std::to_string(v)); }
  std::int32_t pending = 0;
  // Unequal entries with both signs, so the comparison with what the arm received notices a lost
  // sign or swapped values.
  dev::RevolutionOffsets offsets{1, 0, -1, 0, 2, 0};
  std::vector<std::string> calls;
};

// Brake-release listeners write into the arm's command log, so the order of
// the release shows in one list.
class ReleaseListener : public runtime::IBrakeReleaseListener {
 public:
  // Keeps a reference to the log, which must therefore outlive the listener; in the fixture the
  // arm that owns it is declared before the listeners.
  ReleaseListener(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  // Writes the name and the value as one entry: "torque" released with 1 gives "torque 1".
  void onBrakeRelease(std::int32_t value) override { log_.push_back(name_ + " " + std::to_string(value)); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

// Grants or refuses the robot mode its permission to command the arm. It starts out halted, which
// is the permitting state; the test that sets it to false expects no command at all.
class Facilitator : public runtime::IRobotModeFacilitator {
 public:
  bool isProgramHalted() override { return halted; }
  bool halted = true;
};

class Stops : public runtime::IProtectiveStop {
 public:
  // Fills two lists in step: the same index in errors and stops belongs to one call.
  void protectiveStop(const errorcodes::ErrorBase& e, bool stopProgram) override {
    errors.push_back(e);
    stops.push_back(stopProgram);
  }
  // Records nothing, so an "unlockProtectiveStop" entry in the arm's commands cannot come from
  // here.
  void unlockProtectiveStop() override {}
  std::vector<errorcodes::ErrorBase> errors;
  std::vector<bool> stops;
};

class RuntimeRobotModeTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list. The three listeners
  // share arm.commands, so arm has to be declared before them.
  RuntimeRobotModeTest()
      : target(&arm, nullptr, nullptr, nullptr, nullptr),
        player(&breakPoints, &queue, &control),
        pre(arm.commands, "pre"),
        torque(arm.commands, "torque"),
        component(arm.commands, "component"),
        robotMode(parts()) {}
  ~RuntimeRobotModeTest() override { checkstest::drainLog(); }

  // Called while the fixture is still being constructed. It hands out plain pointers to members,
  // which exist by then because robotMode is declared after them; a new member used here must also
  // be declared above robotMode.
  runtime::RuntimeRobotModeParts parts() {
    runtime::RuntimeRobotModeParts p;
    p.device = &arm;
    p.computedTarget = &target;
    p.torqueController = &torque;
    p.runtimeComponent = &component;
    p.messageQueue = &queue;
    p.protectiveStop = &stops;
    p.facilitator = &facilitator;
    p.preReleaseComponent = &pre;
    p.observer = &observer;
    p.programPlayer = &player;
    p.jointOffsets = &offsets;
    p.calibration = &arm3.calibration;
    p.dh = &arm3.dh;
    p.joints = &arm3.joints;
    return p;
  }

  void update() { robotMode.update(*arm3.model); }
  // Compares whole entries, with the "log:" prefix added here, so a part of a message does not
  // match.
  bool logged(const std::string& text) const {
    return std::count(log.events.begin(), log.events.end(), "log:" + text) > 0;
  }

  runtimetest::EventLog log;
  runtimetest::ArmDevice arm;
  runtime::ComputedTarget target;
  runtimetest::RecordingMessageQueue queue;
  runtime::BreakPointHandler breakPoints;
  runtimetest::AllowedControl control;
  runtime::ProgramPlayer player;
  ReleaseListener pre, torque, component;
  Stops stops;
  Facilitator facilitator;
  RecordingObserver observer;
  JointOffsets offsets;
  kintest::TestArm arm3;
  // Last on purpose: it is built after the parts it points to and destroyed before them.
  RuntimeRobotMode robotMode;
};

TEST_F(RuntimeRobotModeTest, TheOffsetsGoOnceAndTheBrakesAreReleasedInOrder) {
  arm.mode.raw = mode::IDLE;
  robotMode.setTargetMode(mode::RUNNING);
  update();
  // The offsets go first, then the pre-release component with 0, the arm's own command, and the
  // torque controller and runtime component with 1. The listeners write into the arm's list, so a
  // swapped step fails the comparison.
  const std::vector<std::string> first = {"setJointOffsets", "pre 0", "gotoRunning", "torque 1", "component 1"};
  EXPECT_EQ(arm.commands, first);
  EXPECT_EQ(arm.jointOffsets, offsets.offsets);
  arm.commands.clear();
  update();  // still idle: the offsets are not handed over again
  // Starting at begin() + 1 leaves out "setJointOffsets"; the release itself is repeated in each
  // cycle that finds the arm still idle.
  EXPECT_EQ(arm.commands, std::vector<std::string>(first.begin() + 1, first.end()));
  arm.mode.raw = mode::RUNNING;
  update();
  arm.mode.raw = mode::IDLE;
  // Cleared after the running cycle, so that the list holds the commands of the next idle cycle
  // alone.
  arm.commands.clear();
  update();  // seen running in between: the offsets go again
  EXPECT_EQ(arm.commands, first);
}

TEST_F(RuntimeRobotModeTest, APendingOffsetIsConfirmedWhenTheBrakesAreReleased) {
  arm.mode.raw = mode::IDLE;
  offsets.pending = 1;
  robotMode.setTargetMode(mode::RUNNING);
  update();
  // The reset comes before the confirmation and has already set pending to 0 here, so the
  // confirmation cannot depend on reading the state afterwards.
  EXPECT_EQ(offsets.calls, (std::vector<std::string>{"reset 0", "confirm 1"}));
  EXPECT_EQ(arm.commands.back(), "unlockProtectiveStop");
}

TEST_F(RuntimeRobotModeTest, IdleHoldsTheActualPositionAndANonRunningArmPausesTheProgram) {
  arm.mode.raw = mode::IDLE;
  // A position other than zero on one joint, so that a setpoint left at zero would not pass for
  // the held position.
  arm.actualQ = math::Q(math::Vector6d(0.2, 0, 0, 0, 0, 0));
  robotMode.setTargetMode(mode::IDLE);
  update();
  EXPECT_EQ(target.getSetpoint().targetCode, RuntimeRobotMode::IDLE_HOLD_CODE);
  EXPECT_EQ(target.getSetpoint().positions, arm.actualQ);
  EXPECT_EQ(player.request(), runtime::ProgramPlayerBase::PAUSE_FLAG0);
  EXPECT_TRUE(arm.commands.empty()) << "the arm is where the target wants it";
  // Takes back the pause of the first half; otherwise the check at the end would still see it and
  // could not tell whether the running arm asked for a new one.
  player.setRequest(0);
  arm.mode.raw = mode::RUNNING;
  robotMode.setTargetMode(mode::RUNNING);
  update();
  EXPECT_EQ(player.request(), 0) << "a running arm lets the program go on";
}

TEST_F(RuntimeRobotModeTest, TheStepsTowardsEachTargetMode) {
  struct Case {
    std::int32_t target;
    std::int32_t arm;
    // The step depends on the change as well as on the present mode: with target RUNNING and the
    // arm at POWER_ON, a previous POWER_ON gives "gotoIdle", while a previous RUNNING gives
    // "handleDropFromRunning" and a target of POWER_OFF.
    std::int32_t lastArm;
    std::vector<std::string> commands;
    // The target may be rewritten by the update: BOOTING and POWERING_OFF both end as POWER_OFF
    // once the arm is at POWER_OFF, but POWERING_OFF stays while the arm is still IDLE.
    std::int32_t targetAfter;
  };
  const Case cases[] = {
      {mode::POWER_OFF, mode::IDLE, mode::IDLE, {"gotoPowerOff"}, mode::POWER_OFF},
      {mode::IDLE, mode::POWER_OFF, mode::POWER_OFF, {"powerOn"}, mode::IDLE},
      {mode::IDLE, mode::POWER_ON, mode::POWER_ON, {"gotoIdle"}, mode::IDLE},
      {mode::IDLE, mode::RUNNING, mode::RUNNING, {"gotoIdle"}, mode::IDLE},
      {mode::RUNNING, mode::BOOTING, mode::BOOTING, {"powerOn"}, mode::RUNNING},
      {mode::RUNNING, mode::POWER_ON, mode::POWER_ON, {"gotoIdle"}, mode::RUNNING},
      {mode::RUNNING, mode::POWER_ON, mode::RUNNING, {"handleDropFromRunning"}, mode::POWER_OFF},
      {mode::BOOTING, mode::POWER_OFF, mode::POWER_OFF, {}, mode::POWER_OFF},
      {mode::POWERING_OFF, mode::POWER_OFF, mode::POWER_OFF, {}, mode::POWER_OFF},
      {mode::POWERING_OFF, mode::IDLE, mode::IDLE, {}, mode::POWERING_OFF},
      {mode::BACKDRIVE, mode::IDLE, mode::IDLE, {}, mode::BACKDRIVE},
      // The bus lost under a powered arm: powered off, whatever the target.
      {mode::RUNNING, mode::DISCONNECTED, mode::RUNNING, {"gotoPowerOff"}, mode::POWER_OFF},
      {mode::IDLE, mode::DISCONNECTED, mode::IDLE, {"gotoPowerOff"}, mode::POWER_OFF},
  };
  // The rows share one robotMode, so state passes from row to row. A lost bus makes later power
  // requests be dropped until the power-down is seen, as the next test shows, so a row added after
  // the two DISCONNECTED ones can start in that state.
  for (const Case& c : cases) {
    // The arm's mode of the previous cycle.
    arm.mode.raw = c.lastArm;
    // The target is set to the arm's own mode for this preparing cycle, and whatever it commands
    // is cleared before the cycle under test.
    robotMode.setTargetMode(c.lastArm);
    update();
    arm.commands.clear();
    arm.mode.raw = c.arm;
    robotMode.setTargetMode(c.target);
    update();
    EXPECT_EQ(arm.commands, c.commands) << robotModeName(c.target) << " from " << robotModeName(c.arm);
    EXPECT_EQ(robotMode.getTargetMode(), c.targetAfter) << robotModeName(c.target) << " from " << robotModeName(c.arm);
  }
}

// From a loss of the bus until the arm joined again reports itself powered
// down (a mode of 1 to 3 and the robot voltage below 40 V), a power on or
// brake release is dropped, the target left at power off, and the clients
// get one driver message naming it; after that a power on runs as usual.
TEST_F(RuntimeRobotModeTest, PowerRequestsFromTheLossUntilThePowerDownAreDroppedAndTold) {
  using ::testing::Return;
  // Empties the arm's driver message queue and returns the code and subcode of each message. The
  // local queue hides the fixture's member of the same name, which is a different queue. Because
  // it empties the queue, each check sees just the messages since the previous call.
  auto takeMessages = [&] {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
    auto& queue = arm.getDriverMessageQueue();
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      // Both codes are copied out before release() gives the message back to the queue; m must not
      // be read after that.
      codes.emplace_back(m->getCode(), m->getSubCode());
      queue.release(m);
    }
    return codes;
  };
  using Codes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  arm.mode.raw = mode::RUNNING;
  robotMode.setTargetMode(mode::RUNNING);
  update();
  arm.mode.raw = mode::DISCONNECTED;
  update();
  EXPECT_EQ(robotMode.getTargetMode(), mode::POWER_OFF);
  // Discards what the loss itself may have sent, so the next comparison covers the dropped request
  // alone.
  takeMessages();

  // A power on while the bus is lost.
  robotMode.setTargetMode(mode::IDLE);
  // Checked before any update: the request is refused in setTargetMode itself, not in the
  // following cycle.
  EXPECT_EQ(robotMode.getTargetMode(), mode::POWER_OFF);
  update();
  // Code 271 has subcode 7 while the bus is lost and 8 once the arm has joined again but is still
  // powered.
  EXPECT_EQ(takeMessages(), (Codes{{271u, 7u}}));
  // Joined again, the boards still powered: a brake release is dropped too.
  ON_CALL(arm, getRobotVoltage()).WillByDefault(Return(48.0));
  // The mode alone already looks powered down; 48 V is above the 40 V limit, so the voltage is
  // what keeps the requests blocked.
  arm.mode.raw = mode::POWER_OFF;
  update();
  robotMode.setTargetMode(mode::RUNNING);
  arm.commands.clear();
  update();
  EXPECT_EQ(robotMode.getTargetMode(), mode::POWER_OFF);
  EXPECT_EQ(takeMessages(), (Codes{{271u, 8u}}));
  EXPECT_TRUE(arm.commands.empty());
  // Powered down: a power on runs from the boards' states.
  ON_CALL(arm, getRobotVoltage()).WillByDefault(Return(0.0));
  // One cycle at 0 V before the request, so that the robot mode has seen the power-down when the
  // power on arrives.
  update();
  robotMode.setTargetMode(mode::IDLE);
  update();
  EXPECT_EQ(robotMode.getTargetMode(), mode::IDLE);
  EXPECT_EQ(arm.commands, (std::vector<std::string>{"powerOn"}));
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(RuntimeRobotModeTest, PowerOnWithPendingOffsetsRaisesItsError) {
  arm.mode.raw = mode::POWER_ON;
  offsets.pending = 2;
  robotMode.setTargetMode(mode::IDLE);
  update();
  ASSERT_EQ(stops.errors.size(), 1u);
  EXPECT_EQ(stops.errors[0].getCode(), 160u);
  EXPECT_EQ(stops.errors[0].getSubCode(), 0u);
  // The error is raised without asking for the program to be stopped, and the step to idle is
  // still commanded in the same cycle.
  EXPECT_FALSE(stops.stops[0]);
  EXPECT_EQ(arm.commands, std::vector<std::string>{"gotoIdle"});
}

TEST_F(RuntimeRobotModeTest, ATargetBelowTheArmIsRevertedWithOneError) {
  arm.mode.raw = mode::IDLE;
  robotMode.setTargetMode(mode::CONFIRM_SAFETY);
  update();
  EXPECT_EQ(robotMode.getTargetMode(), mode::IDLE);
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(),
                       "log:Cannot revert robot mode from ROBOT_MODE_CONFIRM_SAFETY to ROBOT_MODE_IDLE"),
            1);
  // A second cycle with the target already reverted must not log again. The search is for a part
  // of the text, so a repeat naming other modes would be counted too.
  update();
  EXPECT_EQ(std::count_if(log.events.begin(), log.events.end(),
                          [](const std::string& e) { return e.find("Cannot revert") != std::string::npos; }),
            1);
}

TEST_F(RuntimeRobotModeTest, WithoutPermissionTheProgramPausesAndTheArmIsLeftAlone) {
  arm.mode.raw = mode::RUNNING;
  // With permission, a target of POWER_OFF under a powered arm would command "gotoPowerOff";
  // without it the list must stay empty.
  facilitator.halted = false;
  robotMode.setTargetMode(mode::POWER_OFF);
  update();
  EXPECT_TRUE(arm.commands.empty());
  EXPECT_EQ(player.request(), runtime::ProgramPlayerBase::PAUSE_FLAG0);
}

TEST_F(RuntimeRobotModeTest, FirmwareProgressIsSentWhilePendingAndATargetChangeIsLogged) {
  arm.mode.raw = mode::UPDATING_FIRMWARE;
  robotMode.setTargetMode(mode::RUNNING);
  update();
  // A new robot mode starts with the target DISCONNECTED, which is why the first change is logged
  // from there.
  EXPECT_TRUE(logged("RTM: Target RobotMode changed from ROBOT_MODE_DISCONNECTED to ROBOT_MODE_RUNNING"));
  EXPECT_TRUE(robotMode.isFirmwareUpdatePending());
  ASSERT_EQ(queue.inChannel("quiet").size(), 1u);
  // The arm has finished its own update but the device still reports one.
  arm.mode.raw = mode::IDLE;
  // From here the queue refuses the progress message; the update has to log that and carry on.
  queue.refuseWithoutListener = true;
  update();
  EXPECT_TRUE(logged("Cannot send firmware update message as queue is full."));
  // An idle arm with target RUNNING would normally have its brakes released; the pending firmware
  // update holds that back.
  EXPECT_EQ(std::count(arm.commands.begin(), arm.commands.end(), "gotoRunning"), 0);
  arm.firmwareDone = true;
  update();
  EXPECT_FALSE(robotMode.isFirmwareUpdatePending());
  // Cleared after the cycle that ends the pending state, so the count of one belongs to the
  // following cycle.
  arm.commands.clear();
  update();
  EXPECT_EQ(std::count(arm.commands.begin(), arm.commands.end(), "gotoRunning"), 1) << "back to the target";
}

TEST_F(RuntimeRobotModeTest, TheObserverAndThePowerOnRequest) {
  arm.mode.raw = mode::ARM_BOOTING;
  robotMode.setTargetMode(mode::ARM_BOOTING);
  update();
  // ARM_BOOTING is an internal mode; the observer is told BOOTING in its place.
  EXPECT_EQ(observer.modes, std::vector<int32_t>{mode::BOOTING}) << "the public mode";
  arm.simulatedInternally = true;
  update();
  EXPECT_EQ(observer.modes.size(), 1u) << "an arm simulated inside the device has nothing to check";
  EXPECT_TRUE(observer.trackedModes.empty());
  arm.simulatedInternally = false;
  arm.simulatedJoints = true;
  update();
  EXPECT_EQ(observer.modes.size(), 1u) << "simulated joints are not checked";
  EXPECT_EQ(observer.trackedModes, std::vector<int32_t>{mode::BOOTING}) << "only their checksums are taken";
  // The request comes from the device, not from setTargetMode, and moves the target from
  // ARM_BOOTING to IDLE within one cycle.
  arm.powerOnRequested = true;
  update();
  EXPECT_EQ(robotMode.getTargetMode(), mode::IDLE);
}

TEST(RobotModeNameTest, Names) {
  EXPECT_STREQ(runtime::robotModeName(-1), "ROBOT_MODE_NO_CONTROLLER");
  EXPECT_STREQ(runtime::robotModeName(7), "ROBOT_MODE_RUNNING");
  EXPECT_STREQ(runtime::robotModeName(11), "ROBOT_MODE_ARM_UPDATING");
  // A number without a name gets a fixed text instead of a null pointer, so callers can print the
  // result directly.
  EXPECT_STREQ(runtime::robotModeName(12), "Undefined_RobotMode");
}

// Notes each call with the mode before the change: going from 3 to idle gives "idle 3".
class RecordingSubscriber : public runtime::robotmode::RobotModeChangeSubscriberBase {
 public:
  void robotModeChangedToIdle(const int& previous) override { calls.push_back("idle " + std::to_string(previous)); }
  void robotModeChangedToRunning(const int& previous) override {
    calls.push_back("running " + std::to_string(previous));
  }
  std::vector<std::string> calls;
};

TEST(RobotModeChangePublisherTest, OnlyChangesToIdleAndRunningAreTold) {
  runtimetest::EventLog log;
  // The 3 is the starting last mode, so the first publish(5) counts as a change and reports 3 as
  // the previous mode.
  runtime::robotmode::RobotModeChangePublisher publisher(3);
  RecordingSubscriber a, b;
  publisher.registerSubscriber(&a);
  publisher.registerSubscriber(&b);
  publisher.registerSubscriber(&a);
  // The logged text contains the full function signature, so renaming the method, its namespace or
  // its parameter type changes what is expected here.
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(),
                       "log:virtual void runtime::robotmode::RobotModeChangePublisher::registerSubscriber("
                       "runtime::robotmode::IRobotModeChangeSubscriber*) - Subscriber is already registered"),
            1);
  publisher.publish(5);
  publisher.publish(5);
  // Mode 4 is told to nobody but still becomes the last mode, so the later publish(7) reports
  // "running 4" and not "running 5". The repeated 5 before it is no change and adds no entry.
  publisher.publish(4);
  EXPECT_EQ(publisher.lastMode(), 4);
  publisher.publish(7);
  const std::vector<std::string> expected = {"idle 3", "running 4"};
  EXPECT_EQ(a.calls, expected) << "one entry per subscriber, however often it registered";
  EXPECT_EQ(b.calls, expected);
  try {
    // A null subscriber is refused with an exception, unlike a repeated one, which is just logged.
    // The exception is caught by hand because its text is compared as well.
    publisher.registerSubscriber(nullptr);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "virtual void runtime::robotmode::RobotModeChangePublisher::registerSubscriber("
              "runtime::robotmode::IRobotModeChangeSubscriber*) - Failed to register IRobotModeChangeSubscriber. The "
              "input is a NULL pointer.");
  }
}

}  // namespace
