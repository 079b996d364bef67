// Freedrive and teach mode, their ends, the freedrive status, direct torque
// and set_pos, driven through the script machine's protocol.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/DirectTorque.h"
#include "vkcontrol/builtin/FreedriveBuiltins.h"
#include "vkcontrol/builtin/SetPos.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;
namespace rex = runtime_exception;

// Steps the freedrive, stop, direct torque and set_pos builtins one control cycle at a time and
// checks what they leave in a recording environment. A driver call pushes the arguments and starts
// the builtin, which is where bad arguments are refused; the work on the robot follows in the
// cycles after it. The environment logs control modes, unlocks, torques and placed positions in
// lists that grow over a whole test, so later expectations include earlier calls. Who holds the
// robot lock between call, cycle and end is part of what is checked.
const Vector6d kQ0 = zztest::kHome;

// Pushes the axes first and the feature last, the order of the script's arguments. Both are
// captured by value, so the returned function stays usable after the arguments are gone.
std::function<void(runtime::ValueStack&)> freedriveArgs(const Vector6d& axes, const std::string& feature) {
  return [axes, feature](runtime::ValueStack& s) {
    s.pushNumberList(axes);
    s.pushString(feature);
  };
}

// Common ground of the builtin tests: constructs the builtin from the arguments handed in, wires
// the driver to it and starts with the arm at kQ0.
template <class Builtin>
struct Fixture : ::testing::Test {
  template <class... A>
  explicit Fixture(A... a)
      : thread(nullptr, nullptr, 1, 0x1000, false), builtin(a...),
        driver(builtin, env, env.target, thread, &compliance.scale) {
    env.placeArm(kQ0);
  }
  // Members are constructed in this order. The driver is given the builtin, the environment, the
  // thread and the compliance scale, so it has to come last.
  speedtest::SpeedEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  Builtin builtin;
  CycleDriver driver;
};

struct Freedrive : Fixture<builtin::freedrive_mode> {
  Freedrive() : Fixture(&env.arm.conf, &blendtest::toolConf()) { builtin.setMoveCompliance(&compliance); }
};

TEST_F(Freedrive, ItWaitsForStandstillThenStagesUnconstrainedFreedriveInMode1) {
  // The negative sign shows that the magnitude counts: as a signed number -0.0011 lies below the
  // limit of 0.001, yet it holds freedrive back.
  env.placeArm(kQ0, Vector6d(0, 0, -0.0011, 0, 0, 0));
  EXPECT_FALSE(driver.call(freedriveArgs(Vector6d(1, 1, 1, 1, 1, 1), "base"), 2));
  // The robot is taken by the call itself, so no other thread can get it while this one waits for
  // standstill.
  EXPECT_EQ(env.lockHolder, &thread);
  for (int i = 0; i < 3; ++i) {
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_FALSE(r.finished);
    // A waiting step uses up the whole period; otherwise the script would spin within one cycle.
    EXPECT_EQ(r.used, CycleDriver::kPeriod);
  }
  EXPECT_TRUE(env.controlModes.empty());
  EXPECT_FALSE(env.lockAxes.isFreedriveRequested());
  // Exactly 0.001 rad/s does not hold it back.
  env.placeArm(kQ0, Vector6d(0, 0, 0.001, 0, 0, 0));
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.used, CycleDriver::kPeriod);
  EXPECT_EQ(env.controlModes, std::vector<std::int32_t>{1});
  EXPECT_TRUE(env.lockAxes.isFreedriveRequested());
  EXPECT_FALSE(env.lockAxes.isActive()) << "unconstrained";
  EXPECT_EQ(env.lockAxes.getFreeAxes(), (std::array<bool, 6>{true, true, true, true, true, true}));
  EXPECT_EQ(env.skipPayloadCheck, std::vector<bool>{false});
  EXPECT_EQ(env.lockHolder, &thread) << "freedrive keeps the robot until it ends";
  EXPECT_TRUE(env.unlocks.empty());
  // The builtin object is used again for later calls, so a selection left behind could leak into
  // the next one.
  EXPECT_FALSE(builtin.getArguments().allAxesFree) << "the parameters are reset once handed over";
}

TEST_F(Freedrive, SomeLockedAxesStageConstrainedFreedriveInMode2InTheChosenFeature) {
  // The selection is turned into flags by position: the zeros in second and last place give false
  // at index 1 and 5. A single locked axis is enough for mode 2.
  driver.call(freedriveArgs(Vector6d(1, 0, 1, 1, 1, 0), "tool"), 2);
  ASSERT_TRUE(driver.cycle().finished);
  EXPECT_EQ(env.controlModes, std::vector<std::int32_t>{2});
  EXPECT_TRUE(env.lockAxes.isActive());
  EXPECT_TRUE(env.lockAxes.getUseActualTcp());
  EXPECT_EQ(env.lockAxes.getFreeAxes(), (std::array<bool, 6>{true, false, true, true, true, false}));

  const Vector6d feature(0.1, 0.2, 0.3, 0.0, 0.0, 0.5);
  // The same builtin is called again, with a pose this time. It has to take back the actual-TCP
  // choice that "tool" made, and the pose arrives unchanged as the frame.
  driver.call(
      [&](runtime::ValueStack& s) {
        s.pushNumberList(Vector6d(0, 0, 1, 0, 0, 1));
        s.pushPose(feature);
      },
      2);
  ASSERT_TRUE(driver.cycle().finished);
  EXPECT_FALSE(env.lockAxes.getUseActualTcp());
  EXPECT_EQ(env.lockAxes.getFrame(), feature);
}

TEST_F(Freedrive, ItsArgumentErrorsCarryTheExactTextsAndTheScriptTextVerbatim) {
  // The exceptions come out of the call, before any cycle has run.
  const auto text = [&](const std::function<void(runtime::ValueStack&)>& args) {
    return vktest::thrownText<rex::invalidArgumentValueException>([&] { driver.call(args, 2); });
  };
  // A selection entry has to equal 0 or 1 exactly; 0.5 is neither rounded nor read as true.
  EXPECT_EQ(text(freedriveArgs(Vector6d(1, 0, 1, 0.5, 1, 1), "base")),
            "Function 'freedrive_mode' argument 'selection vector' has invalid value ('Only 1 or 0 allowed')");
  // NaN compares unequal to both 0 and 1, so a test for equality refuses it, while range
  // comparisons could let it through.
  EXPECT_EQ(text(freedriveArgs(Vector6d(1, 1, std::nan(""), 1, 1, 1), "base")),
            "Function 'freedrive_mode' argument 'selection vector' has invalid value ('Only 1 or 0 allowed')");
  // Feature names are case sensitive: "Tool" is not "tool".
  EXPECT_EQ(text(freedriveArgs(Vector6d(1, 1, 1, 1, 1, 1), "Tool")),
            "Function 'freedrive_mode' argument 'pose' has invalid value ('Tool')");
  // The script's text holds format placeholders of two styles. It must be inserted as data; used
  // as a format string it would be altered or would read arguments that do not exist.
  EXPECT_EQ(text(freedriveArgs(Vector6d(1, 1, 1, 1, 1, 1), "{value}%s%n")),
            "Function 'freedrive_mode' argument 'pose' has invalid value ('{value}%s%n')");
  // A number is neither pose nor string, so there is no text to quote and the message names the
  // accepted forms instead.
  EXPECT_EQ(text([](runtime::ValueStack& s) {
              s.pushNumberList(Vector6d(1, 1, 1, 1, 1, 1));
              s.pushFloat(3.0);
            }),
            "Function 'freedrive_mode' argument 'pose' has invalid value ('Neither a pose or \"tool\" or \"base\"')");
}

TEST_F(Freedrive, AnActiveOffsetRefusesFreedriveAndHandsNothingOver) {
  env.offsetterStatus.selected = 3;
  // The arguments are accepted here; the selected offset is looked at only in the step, which
  // throws before anything is staged.
  driver.call(freedriveArgs(Vector6d(1, 1, 1, 1, 1, 1), "base"), 2);
  EXPECT_THROW(driver.cycle(), rex::trajectoryInstructionInFreedriveModeException);
  EXPECT_TRUE(env.controlModes.empty());
  EXPECT_FALSE(env.lockAxes.isFreedriveRequested());
}

TEST(TeachMode, BothArgumentlessFormsStageEveryAxisFreeInBaseAndOnlyOneSkipsThePayloadCheck) {
  speedtest::SpeedEnvironment env;
  runtime::Thread thread(nullptr, nullptr, 1, 0x1000, false);
  builtin::teach_mode teach(&env.arm.conf, &blendtest::toolConf());
  builtin::freedrive_mode_no_incorrect_payload_check noCheck(&env.arm.conf, &blendtest::toolConf());
  env.placeArm(kQ0);
  // Both builtins are freedrive_mode objects run in one environment, so its lists collect one
  // entry from each, in this order.
  for (builtin::freedrive_mode* b : std::initializer_list<builtin::freedrive_mode*>{&teach, &noCheck}) {
    EXPECT_EQ(b->optionalArgumentCount, 0);
    CycleDriver driver(*b, env, env.target, thread);
    driver.call([](runtime::ValueStack&) {}, 0);
    ASSERT_TRUE(driver.cycle().finished) << b->name;
    // Freedrive does not give the robot back when it finishes, so the lock is released by hand
    // before the next builtin asks for it.
    env.unlockRobot(0);
  }
  EXPECT_EQ(teach.name, "teach_mode");
  EXPECT_EQ(noCheck.name, "freedrive_mode_no_incorrect_payload_check");
  EXPECT_EQ(env.controlModes, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(env.skipPayloadCheck, (std::vector<bool>{false, true}));
}

struct EndFreedrive : Fixture<builtin::end_freedrive_mode> {
  EndFreedrive() {
    builtin.setMoveCompliance(&compliance);
    // The recorder notes each torque question, which lets a test see from which speed the stop was
    // worked out.
    compliance.limits = &torques;
  }
  speedtest::RecordingTorques torques;
};

TEST_F(EndFreedrive, ItLeavesFreedriveFromTheMeasuredStateAndStopsWithTheTorqueFactorCapped) {
  // Freedrive was requested by a freedrive call that still holds the robot.
  env.lockAxes.setFreedriveRequested(true);
  env.lockRobot(&thread);
  // Together with the request flag and the lock this is the state a finished freedrive call leaves
  // behind.
  env.controlMode.setMode(runtime::control_mode::FREEDRIVE);
  const Vector6d moved = kQ0 + Vector6d(0.1, 0, 0, 0, 0, 0);
  // The arm was pushed 0.1 rad away from kQ0, where the setpoint still stands. A stop that began
  // at the old setpoint would make the arm jump back by that much.
  env.stopDevice.actualQ = math::Q(moved);
  env.stopDevice.actualQd = Vector6d(0.5, 0, 0, 0, 0, 0);
  env.stopDevice.targetQ = math::Q(moved);
  EXPECT_EQ(builtin.name, "end_freedrive_mode");
  EXPECT_FALSE(driver.call([](runtime::ValueStack&) {}, 0));
  EXPECT_TRUE(env.unlocks.empty()) << "nothing happens before the first step";
  const movetest::CycleRecord first = driver.cycle();
  EXPECT_EQ(env.controlMode.getMode(), runtime::control_mode::POSITION);
  // Leaving freedrive releases the robot and the stop takes it again, both within this first step;
  // hence one recorded unlock although the thread is the holder.
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_FALSE(env.lockAxes.isFreedriveRequested());
  EXPECT_EQ(env.lockHolder, &thread) << "the stop holds the robot again";
  EXPECT_NEAR(builtin.getLastTorqueFactor(), 0.3, 1e-15);
  ASSERT_EQ(torques.questions.size(), 1u);
  EXPECT_EQ(torques.questions[0].qd, Vector6d(0.5, 0, 0, 0, 0, 0)) << "it stops from the measured speed";
  // The default deceleration of 5 rad/s^2.
  EXPECT_NEAR(first.setpoint.accelerations[0], -5.0, 1e-12);
  // The position advances with the speed already reduced in this step: 0.5 - 5 * 0.002 = 0.49, so
  // the joint moves on by 0.49 * 0.002 = 0.00098 from the measured position.
  EXPECT_TRUE(first.setpoint.positions.isClose(math::Q(moved) + first.setpoint.speeds * 0.002, 1e-12));
  ASSERT_TRUE(driver.runToEnd());
  // One unlock from leaving freedrive, one from the end of the stop.
  EXPECT_EQ(env.unlocks, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
}

TEST_F(EndFreedrive, WithoutFreedriveItStillLeavesTheModeAndStopsLikeStopj) {
  // Freedrive is not marked as requested here, only the mode differs from position control.
  env.controlMode.setMode(2);
  env.placeArm(kQ0, Vector6d(0, 0.2, 0, 0, 0, 0));
  // The argument replaces the default deceleration, so joint 2 is slowed with 2 instead of 5
  // rad/s^2.
  driver.call([](runtime::ValueStack& s) { s.pushFloat(2.0); }, 1);
  const movetest::CycleRecord first = driver.cycle();
  EXPECT_EQ(env.controlModes, std::vector<std::int32_t>{0});
  // With no freedrive request there is nothing to release up front; the single unlock comes when
  // the stop ends.
  EXPECT_TRUE(env.unlocks.empty());
  EXPECT_NEAR(first.setpoint.accelerations[1], -2.0, 1e-12);
  EXPECT_EQ(first.setpoint.targetCode, 21);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

TEST(FreedriveStatus, ItIsZeroWheneverLockAxesIsInactive) {
  speedtest::SpeedEnvironment env;
  builtin::get_freedrive_status status;
  // init works out the status from the environment, so the environment must be set first. It
  // finishes at once, without a step.
  status.setEnvironment(&env);
  bool finished = false;
  status.init(finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(status.getStatus(), 0);
  env.lockAxesActive = true;  // no force controller: still 0
  status.init(finished);
  EXPECT_EQ(status.getStatus(), 0);
  runtime::ValueStack s("s", nullptr, 0x100, false);
  // The script receives the status of the latest init as an integer.
  status.pushResult(s);
  EXPECT_EQ(s.popInt(), 0);
}

// ---- direct_torque ---------------------------------------------------------------------

struct DirectTorque : Fixture<builtin::direct_torque> {};

TEST_F(DirectTorque, ItHoldsTheMeasuredStateReleasesTheRobotAndHandsTheTorquesOver) {
  // The measured state differs from kQ0 in position and speed, so the setpoint checks below can
  // tell it from the placed one.
  env.stopDevice.actualQ = math::Q(kQ0 + Vector6d(0, 0.01, 0, 0, 0, 0));
  env.stopDevice.actualQd = Vector6d(0, 0.02, 0, 0, 0, 0);
  driver.call(
      [](runtime::ValueStack& s) {
        s.pushNumberList(Vector6d());
        s.pushBool(false);
      },
      2);
  EXPECT_EQ(env.lockHolder, &thread);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.used, CycleDriver::kPeriod);
  EXPECT_TRUE(r.updated);
  EXPECT_TRUE(r.setpoint.positions == env.stopDevice.actualQ);
  EXPECT_EQ(r.setpoint.speeds, env.stopDevice.actualQd);
  EXPECT_EQ(r.setpoint.targetCode, 29);
  // The robot is released in the same step that hands the torques over, unlike freedrive, which
  // keeps it.
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{2});
  ASSERT_EQ(env.directTorques.size(), 1u);
  EXPECT_EQ(env.directTorques[0].torques, Vector6d());
  EXPECT_FALSE(env.directTorques[0].friction);

  // While pausing or stopping no hold setpoint is written.
  for (std::int32_t state : {3, 0}) {
    env.runState.state = state;
    driver.call([](runtime::ValueStack& s) { s.pushNumberList(Vector6d(1, 2, 3, 4, 5, 6)); }, 1);
    EXPECT_FALSE(driver.cycle().updated) << state;
  }
  // One call before the loop and two inside it: the torques are handed over in each run state,
  // only the hold setpoint is left out.
  EXPECT_EQ(env.directTorques.size(), 3u);
  EXPECT_TRUE(env.directTorques.back().friction) << "friction compensation by default";
}

TEST_F(DirectTorque, TheFirstOffendingJointDecidesBetweenTheNaNAndTheInfText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Vector6d torques;
    const char* text;
  };
  // Each case holds both kinds of bad value. Scanning all joints for NaN first and for Inf second
  // would report NaN twice; the joints are walked in order, so the value at index 2 decides.
  for (const Case& c : {Case{Vector6d(0, 0, nan, 0, -inf, 0), "Invalid target torque values: NaN detected."},
                        Case{Vector6d(0, 0, -inf, 0, nan, 0), "Invalid target torque values: Inf detected."}}) {
    EXPECT_EQ(vktest::thrownText<std::out_of_range>([&] {
                driver.call([&](runtime::ValueStack& s) { s.pushNumberList(c.torques); }, 1);
              }),
              c.text);
  }
  // The refusal comes before the robot is locked, so no lock is left behind for another thread to
  // run into.
  EXPECT_EQ(env.lockHolder, nullptr);
  EXPECT_TRUE(env.directTorques.empty());
}

// Both threads go through one builtin object. Popped arguments may replace those of the running
// call only after the lock is won, otherwise the first thread would send the torques of the
// refused one.
TEST_F(DirectTorque, ASecondThreadsRefusedCallLeavesTheTorquesOfTheRunningOne) {
  driver.call([](runtime::ValueStack& s) { s.pushNumberList(Vector6d(1, 0, 0, 0, 0, 0)); }, 1);
  runtime::Thread other(nullptr, nullptr, 2, 0x1000, false);
  env.setCurrentThread(&other);
  runtime::ValueStack& s = driver.stack();
  s.pushNumberList(Vector6d(9, 9, 9, 9, 9, 9));
  s.pushBool(false);
  builtin.popArguments(s);
  bool finished = false;
  EXPECT_THROW(builtin.init(finished), rex::lockRobotException);
  ASSERT_TRUE(driver.cycle().finished);
  ASSERT_EQ(env.directTorques.size(), 1u);
  EXPECT_EQ(env.directTorques[0].torques, Vector6d(1, 0, 0, 0, 0, 0));
  // The refused call passed false, so true shows that the friction choice was kept along with the
  // torques.
  EXPECT_TRUE(env.directTorques[0].friction);
}

// ---- set_pos -----------------------------------------------------------------------------

struct SetPos : Fixture<builtin::set_pos> {};

TEST_F(SetPos, TheSimulatedArmTakesThePositionsAndTheSetpointJumpsThereAtRest) {
  // The arm is moving beforehand, so the zero speeds below are something set_pos wrote and not a
  // leftover.
  env.placeArm(kQ0, Vector6d(0.1, 0, 0, 0, 0, 0));
  driver.call([](runtime::ValueStack& s) { s.pushNumberList(Vector6d(-0.5, 7.0, 0, 0, 0, 0)); }, 1);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  // The step uses no time, which leaves the whole period to what follows.
  EXPECT_EQ(r.used, 0.0);
  ASSERT_EQ(env.stopDevice.placed.size(), 1u);
  const math::Q& q = env.stopDevice.placed[0];
  // A position is kept as an angle from 0 up to 2 pi plus whole revolutions: -0.5 becomes 2 pi -
  // 0.5 (about 5.783) with revolution -1, and 7.0 becomes 7 - 2 pi (about 0.717) with revolution
  // 1.
  EXPECT_NEAR(q.angles[0], 2.0 * math::PI - 0.5, 1e-15);
  EXPECT_EQ(q.revolutions[0], -1);
  EXPECT_NEAR(q.angles[1], 7.0 - 2.0 * math::PI, 1e-15);
  EXPECT_EQ(q.revolutions[1], 1);
  EXPECT_TRUE(r.setpoint.positions == q);
  EXPECT_EQ(r.setpoint.speeds, Vector6d());
  EXPECT_EQ(r.setpoint.accelerations, Vector6d());
  EXPECT_EQ(r.setpoint.targetCode, 33);
  std::ostringstream printed;
  builtin.print(printed);
  // rfind from position 0 can match only at the start, so this checks the prefix without fixing
  // how the numbers are printed.
  EXPECT_EQ(printed.str().rfind("set_pos(", 0), 0u);
}

TEST_F(SetPos, TheRealArmRefusesInTheStepAndTheSetpointStays) {
  // An answer of 0 from the device means that it did not take the positions.
  env.stopDevice.setPositionAnswer = 0;
  EXPECT_FALSE(driver.call([](runtime::ValueStack& s) { s.pushNumberList(Vector6d()); }, 1));
  EXPECT_EQ(vktest::thrownText<rex::setPosErrorException>([&] { driver.cycle(); }),
            "set_pos is not allowed on the real robot");
  // The device is asked before the setpoint is written. In the other order a refused call would
  // leave a setpoint far from where the arm stands.
  EXPECT_FALSE(env.target.isUpdated());
  EXPECT_TRUE(env.target.getSetpoint().positions == math::Q(kQ0));
  // NaN is refused with the arguments already, without asking the device.
  EXPECT_THROW(driver.call([](runtime::ValueStack& s) { s.pushNumberList(Vector6d(0, std::nan(""), 0, 0, 0, 0)); }, 1),
               rex::invalidArgumentValueException);
}

TEST(SetPosOnTheSimulationDevice, TheDeviceTakesThePositionsAtRest) {
  simtest::SampleConfiguration sample;
  // The device gets plain pointers into the sample, which therefore has to be declared before it
  // and outlive it.
  dev::SimulationDevice device(sample.model.get(), &sample.configuration, &sample.configuration, {},
                               sample.setup.get(), 0.002);
  speedtest::SpeedEnvironment env;
  // From here the environment answers with the simulation device in place of the recording one.
  env.device = &device;
  runtime::Thread thread(nullptr, nullptr, 1, 0x1000, false);
  builtin::set_pos b;
  CycleDriver driver(b, env, env.target, thread);
  const Vector6d q(0.2, -1.0, 1.1, -0.4, 1.4, 0.3);
  driver.call([&](runtime::ValueStack& s) { s.pushNumberList(q); }, 1);
  ASSERT_TRUE(driver.cycle().finished);
  EXPECT_TRUE(device.getActualJointPositions().isClose(math::Q(q), 1e-12));
  EXPECT_EQ(device.getActualJointSpeeds(), Vector6d());
  EXPECT_TRUE(env.target.getSetpoint().positions == math::Q(q));
}

TEST(MotionBuiltinTable, TheFactoryMakesEachOfTheseBuiltinsUnderItsName) {
  builtin::BuiltinFactory factory;
  for (const char* name : {"speedj", "speedl", "stopj", "stopl", "freedrive_mode", "teach_mode",
                           "freedrive_mode_no_incorrect_payload_check", "end_freedrive_mode", "end_teach_mode",
                           "get_freedrive_status", "direct_torque", "set_pos"}) {
    // The id comes from the compiler's name table and the object from the factory, so a mismatch
    // between the two shows up as a wrong name. The test owns what create returns.
    std::unique_ptr<runtime::builtin_fun> b(factory.create(compiler::builtinIdOf(name)));
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->name, name);
  }
}

}  // namespace
