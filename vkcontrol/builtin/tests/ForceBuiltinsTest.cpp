// The force-mode, screw-driving and joint-torque builtins in the runtime's
// environment on the simulated arm: what reaches the force-mode
// parameters and the screw driver control (the speed limit in m/s), the
// control modes, the ranges, and values that are not numbers refused before
// they reach a setpoint or a limit.

#include <gtest/gtest.h>

#include <string>

#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/runtime/IControlMode.h"

namespace {

// Each test gets a new arm, environment and set of force parameters, so values stored by one
// script are seen by the later scripts of the same test but not by other tests. The scripts run
// through the bench; parameters() then reads the very object that the environment was given, and
// mode() reads the environment's control mode, so the checks see what the builtins left behind and
// not only what the scripts return.
class ForceTest : public ::testing::Test, public forcetest::SimulatedBench {
 protected:
  motion_control::ForceModeParameters& parameters() { return bench.force.parameters; }
  std::int32_t mode() { return bench.env.getControlMode()->getMode(); }
};

TEST_F(ForceTest, ForceModeStoresItsRequestAndSwitchesToForceMode) {
  ASSERT_TRUE(bench.run(
      "  force_mode(p[0.1, 0, 0, 0, 0, 0.5], [0, 0.5, -1, 0, 0, 0], [0, 0, 5, 0, 0, 0], 2, [0.1, 0.1, 0.15, 1, 1, 1])"));
  EXPECT_EQ(mode(), runtime::control_mode::FORCE);
  EXPECT_EQ(parameters().getTaskFrame()[5], 0.5);
  // A selection entry counts as set when it is not zero: 0.5 is not cut down to 0, and -1 does not
  // wrap to 255.
  EXPECT_EQ(parameters().getSelection(), (std::array<std::uint8_t, 6>{0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(parameters().getWrench()[2], 5.0);
  EXPECT_EQ(parameters().getType(), 2);
  EXPECT_EQ(parameters().getLimits()[2], 0.15);

  // A refused type leaves the new frame, selection and wrench, and the old
  // type and limits.
  for (const char* type : {"0", "4"}) {
    // Back to 0 before each refused call, so the FORCE found afterwards comes from that call and
    // not from the one before.
    bench.env.setControlMode(0);
    // The wrench and the limits differ from the stored ones, which shows how far the call got: the
    // wrench becomes 1 on the first axis, while the limit stays 0.15 and not 9.
    EXPECT_EQ(bench.error(std::string("  force_mode(p[0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], ") +
                          type + ", [9, 9, 9, 9, 9, 9])")
                  .id,
              "invalid_force_mode_type")
        << type;
    EXPECT_EQ(mode(), runtime::control_mode::FORCE) << "the control mode had become 2";
    EXPECT_EQ(parameters().getWrench()[0], 1.0);
    EXPECT_EQ(parameters().getType(), 2);
    EXPECT_EQ(parameters().getLimits()[2], 0.15);
  }
  bench.env.setControlMode(0);
  // The selection has five entries instead of six. This is refused while the arguments are popped,
  // before anything is stored, unlike the type above, which is checked after the mode has changed.
  EXPECT_EQ(bench.error("  force_mode(p[0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], 2, [1, 1, 1, 1, 1, 1])")
                .id,
            "type_not_list_size");
  EXPECT_EQ(mode(), 0) << "a refused pop changes nothing";
}

TEST_F(ForceTest, ForceModeRefusesNotANumberBeforeAnythingChanges) {
  // Each case spoils one argument and keeps the others valid, so the name in the message must be
  // that of the spoiled one. The wrench is tried with an infinity as well as with a NaN.
  const std::pair<std::string, std::string> cases[] = {
      {"p[0, 0, 0.0/0.0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 5, 0, 0, 0], 2, [1, 1, 1, 1, 1, 1]", "'task_frame'"},
      {"p[0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 0.0/0.0, 0, 0, 0], 2, [1, 1, 1, 1, 1, 1]", "'wrench'"},
      {"p[0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 1.0/0.0, 0, 0, 0], 2, [1, 1, 1, 1, 1, 1]", "'wrench'"},
      {"p[0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 5, 0, 0, 0], 2, [1, 1, 0.0/0.0, 1, 1, 1]", "'limits'"},
  };
  for (const auto& [args, argument] : cases) {
    const auto e = bench.error("  force_mode(" + args + ")");
    EXPECT_EQ(e.id, "invalid_argument_value") << args;
    EXPECT_NE(e.message.find(argument), std::string::npos) << e.message;
    EXPECT_EQ(mode(), 0) << args;
    // No call in this test succeeds, so a zero wrench and type 0 are still the starting values.
    // Each call carries type 2, so a partial store would show here.
    EXPECT_EQ(parameters().getWrench(), math::Vector6d()) << args;
    EXPECT_EQ(parameters().getType(), 0) << args;
  }
}

TEST_F(ForceTest, DampingAndGainScalingRanges) {
  ASSERT_TRUE(bench.run("  d = force_mode_get_damping()\n  g = force_mode_get_gain_scaling()"));
  EXPECT_EQ(bench.global("d").number, 0.005);
  EXPECT_EQ(bench.global("g").number, 1.0);
  // The order matters: 1 is the last damping accepted and 2 the last gain, so the reads after the
  // loop expect these two. A NaN compares false with both limits, which is why it is tried next to
  // the values just past them.
  const std::pair<std::string, std::string> cases[] = {
      {"force_mode_set_damping(0)", "none"},
      {"force_mode_set_damping(1)", "none"},
      {"force_mode_set_damping(1.0001)", "invalid_force_mode_damping"},
      {"force_mode_set_damping(-0.0001)", "invalid_force_mode_damping"},
      {"force_mode_set_damping(0.0/0.0)", "invalid_force_mode_damping"},
      {"force_mode_set_gain_scaling(2)", "none"},
      {"force_mode_set_gain_scaling(2.01)", "invalid_force_mode_gain_scaling"},
      {"force_mode_set_gain_scaling(0.0/0.0)", "invalid_force_mode_gain_scaling"},
  };
  for (const auto& [call, id] : cases) EXPECT_EQ(bench.error("  " + call).id, id) << call;
  ASSERT_TRUE(bench.run("  d = force_mode_get_damping()\n  g = force_mode_get_gain_scaling()"));
  EXPECT_EQ(bench.global("d").number, 1.0) << "refused values leave the stored one";
  EXPECT_EQ(bench.global("g").number, 2.0);
}

TEST_F(ForceTest, EndForceModeTakesTheMeasuredStateAndReturnsToPositionControl) {
  ASSERT_TRUE(bench.run("  end_force_mode()"));
  EXPECT_EQ(mode(), 0);
  // The target code tells which builtin set the target: 2 here, 4 after end_screw_driving and 3
  // after end_joint_torque_mode.
  EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().targetCode, 2);
  ASSERT_TRUE(bench.run(
      "  force_mode(p[0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 5, 0, 0, 0], 2, [1, 1, 1, 1, 1, 1])\n"
      "  end_force_mode()"));
  EXPECT_EQ(mode(), 0);
}

TEST_F(ForceTest, ScrewDrivingRangesTypesAndTheSpeedLimitInMetresPerSecond) {
  // The second text is a part of the expected message, or "none" for an accepted call. The limits
  // themselves are accepted: 125 and -125 for the force, 0 and 500 for the speed.
  const std::pair<std::string, std::string> cases[] = {
      {"screw_driving(125, 500)", "none"},
      {"screw_driving(-125, 0)", "none"},
      {"screw_driving(125.5, 10)", "'force'"},
      {"screw_driving(10, 501)", "'speed_limit'"},
      {"screw_driving(0.0/0.0, 10)", "'force'"},
      {"screw_driving(10, 0.0/0.0)", "'speed_limit'"},
      {"screw_driving(10, \"fast\")", "'Float'"},
      {"screw_driving([10], 5)", "'Float'"},
  };
  motion_control::ScrewDriverControl* control = bench.env.getScrewDriverControl();
  ASSERT_NE(control, nullptr);
  for (const auto& [call, text] : cases) {
    // An accepted call leaves the control active, so it is stopped before each case; otherwise a
    // refused call would seem to have started it.
    control->stop();
    const auto e = bench.error("  " + call);
    if (text == "none") {
      EXPECT_EQ(e.id, "none") << call;
      EXPECT_TRUE(control->isActive()) << call;
    } else {
      EXPECT_NE(e.message.find(text), std::string::npos) << call << ": " << e.message;
      EXPECT_FALSE(control->isActive()) << call << ": a refused call leaves the control as it was";
    }
  }
  EXPECT_EQ(bench.error("  screw_driving(10, \"fast\")").id, "type_mismatch");

  // The control runs on in the background; its force mode gets the limit
  // in m/s.
  control->stop();
  ASSERT_TRUE(bench.run("  screw_driving(20, 250)"));
  EXPECT_EQ(control->getSpeedLimit(), 250.0) << "kept in mm/s as the script gave it";
  // The script has already ended, so the test steps the control itself before it looks at the mode
  // and the force parameters.
  control->step(math::Vector6d());
  control->step(math::Vector6d());
  EXPECT_EQ(mode(), runtime::control_mode::FORCE);
  EXPECT_DOUBLE_EQ(parameters().getLimits()[2], 0.25) << "250 mm/s reaches the force controller as 0.25 m/s";
  EXPECT_EQ(parameters().getWrench()[2], 20.0);

  ASSERT_TRUE(bench.run("  end_screw_driving()"));
  // Ending must stop the control as well as reset the mode; a control left active would go on
  // after the script.
  EXPECT_FALSE(control->isActive());
  EXPECT_EQ(mode(), 0);
  EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().targetCode, 4);
}

TEST_F(ForceTest, JointTorqueModeFillsTheRecordAndEndsAtRest) {
  ASSERT_TRUE(bench.run(
      "  joint_torque_mode([1, 1, 1, 1, 1, 1], [2, 2, 2, 2, 2, 2], [3, 3, 3, 3, 3, 3], [4, 4, 4, 4, 4, 4])"));
  EXPECT_EQ(mode(), runtime::control_mode::JOINT_TORQUE);
  // The arguments carry 1, 2, 3 and 4 in script order and land in C, D, A and B. Since the values
  // differ, two swapped vectors would show.
  EXPECT_EQ(bench.env.getJointTorqueVectorC()[0], 1.0) << "position gains";
  EXPECT_EQ(bench.env.getJointTorqueVectorD()[0], 2.0) << "speed gains";
  EXPECT_EQ(bench.env.getJointTorqueVectorA()[0], 3.0) << "torque limits";
  EXPECT_EQ(bench.env.getJointTorqueVectorB()[0], 4.0) << "speed limits";
  // Only the third argument is bad. The fourth is 5 where 4 is stored, so finding 4 afterwards
  // shows that the arguments are checked before the record is written.
  const auto e = bench.error(
      "  joint_torque_mode([1, 1, 1, 1, 1, 1], [2, 2, 2, 2, 2, 2], [3, 3, 0.0/0.0, 3, 3, 3], [5, 5, 5, 5, 5, 5])");
  EXPECT_EQ(e.id, "invalid_argument_value");
  EXPECT_NE(e.message.find("'torque limits'"), std::string::npos) << e.message;
  EXPECT_EQ(bench.env.getJointTorqueVectorB()[0], 4.0) << "nothing stored";
  // The simulated arm stands still: the first step ends joint torque mode.
  ASSERT_TRUE(bench.run("  end_joint_torque_mode()"));
  EXPECT_EQ(mode(), 0);
  EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().targetCode, 3);
}

TEST_F(ForceTest, JerkGainScalingRangeAndTheOneCycleBuiltins) {
  ASSERT_TRUE(bench.run("  j = jerk_gain_scaling_get()"));
  EXPECT_EQ(bench.global("j").number, 1.0);
  // Both limits, 0.01 and 1.0, are accepted. A NaN is reported with the text of the lower limit,
  // although it is not less than 0.01.
  const std::pair<std::string, std::string> cases[] = {
      {"jerk_gain_scaling_set(0.01)", "none"},
      {"jerk_gain_scaling_set(1.0)", "none"},
      {"jerk_gain_scaling_set(0.0099)", "'< 0.010000'"},
      {"jerk_gain_scaling_set(0.0/0.0)", "'< 0.010000'"},
      {"jerk_gain_scaling_set(1.01)", "'> 1.0'"},
      {"set_safety_mode_transition_hardness(2)", "('2')"},
      {"set_safety_mode_transition_hardness(-1)", "('-1')"},
  };
  for (const auto& [call, text] : cases) {
    const auto e = bench.error("  " + call);
    if (text == "none") {
      EXPECT_EQ(e.id, "none") << call;
    } else {
      EXPECT_NE(e.message.find(text), std::string::npos) << call << ": " << e.message;
    }
  }
  bench.load("  set_joint_param(0, 1, 2.5)\n  send_joint_regulation_parameter(1, 2, 3)");
  // Two calls of one cycle each, then a third cycle in which the program ends.
  EXPECT_EQ(bench.runToEnd(), 3) << "each holds the script for one cycle";
}

TEST_F(ForceTest, ToolContactThresholdAndWrenchLimitChecks) {
  // The second call names its threshold and uses 0, the smallest value accepted; -1 is refused
  // below.
  ASSERT_TRUE(bench.run("  a = tool_contact()\n  b = tool_contact(p[0, 0, -1, 0, 0, 0], force_threshold=0)\n"
                        "  zero_ftsensor()"));
  EXPECT_EQ(bench.global("a").type, "Int");
  EXPECT_EQ(bench.global("a").number, 0.0) << "the simulated arm touches nothing";
  // The force limits start at 0.1 and the moment limits at 0.01, so 0.09 is just too small for Fx.
  // With both Fy and Mz too small the message names Fy, so the forces are checked before Mz.
  const std::pair<std::string, std::string> cases[] = {
      {"tool_contact(force_threshold=-1)", "'force_threshold'"},
      {"tool_contact(force_threshold=0.0/0.0)", "'force_threshold'"},
      {"tool_wrench_limit_set(p[0, 0, 0, 0, 0, 0], Fx=0.09)", "'Fx' has invalid value ('must be greater than or equal to 0.100000')"},
      {"tool_wrench_limit_set(p[0, 0, 0, 0, 0, 0], Fy=0.05, Mz=0.001)", "'Fy'"},
      {"tool_wrench_limit_set(p[0, 0, 0, 0, 0, 0], Mz=0.001)", "('must be greater than or equal to 0.010000')"},
      {"tool_wrench_limit_set(p[0, 0, 0, 0, 0, 0], Mx=0.0/0.0)", "'Mx'"},
  };
  for (const auto& [call, text] : cases) {
    const auto e = bench.error("  " + call);
    EXPECT_EQ(e.id, "invalid_argument_value") << call;
    EXPECT_NE(e.message.find(text), std::string::npos) << call << ": " << e.message;
  }
}

}  // namespace
