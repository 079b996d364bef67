// The robot-state getters from compiled scripts, on a scripted device: the
// value of each getter and the device operation (and target kind) it reads,
// the joint-position history bounds, the joint temperature's out-of-range
// answer, the payload getters that finish a cycle later, the along-path
// speed under the safety time scale, and the refusal without a device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "math/Q.h"
#include "vkcontrol/builtin/RobotStateBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/CircularHistory.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"

namespace {

using math::Vector6d;
using ::testing::NiceMock;
using ::testing::Return;

// A computed target that holds the motion info of the cycle.
class MotionInfoTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  // Both overloads hand out the one public `info`, so a segment that a test writes through
  // `target.info` is what the next script run reads.
  const runtime::TargetMotionInfo& getMotionInfo() const override { return info; }
  runtime::TargetMotionInfo& getMotionInfo() override { return info; }
  runtime::Setpoint setpoint;
  runtime::TargetMotionInfo info;
};

// Each override answers from a public member, so a test changes the state by assigning that member
// between two script runs. The pointers here are borrowed: whatever they point to must outlive the
// last script that reads it.
class StateEnvironment : public builtintest::TimerEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return computed; }
  // Kept apart from `device`, so a test can have an active device and still no real one. It starts
  // null.
  dev::IRobotDevice* getRealDevice() override { return real; }
  std::int32_t getSteadyState() override { return steadyState; }
  runtime::IControlMode* getControlMode() override { return &controlMode; }
  const configuration::RobotKinematicModel* getKinematicModel() override { return arm.model.get(); }
  dev::IRobotDevice* getRobotDevice() override { return device; }
  math::Transform3d getTcpOffset() override { return tcp; }
  JointPositionHistory* getJointPositionHistory() override { return &history; }
  math::Q getPathTargetPositions() override { return pathQ; }
  math::Vector6d getPathTargetSpeeds() override { return pathQd; }
  double getPathTimeScale() override { return pathScale; }
  // Same transform as getTcpOffset, so the expected along-path poses are built with `tcp` as well.
  math::Transform3d getPathTcpOffset() override { return tcp; }

  kintest::TestArm arm;
  dev::IRobotDevice* device = nullptr;
  math::Transform3d tcp{Vector6d{0, 0, 0.1, 0, 0, 0}};
  // Room for 500 entries: index 499 is the last one a script may ask for.
  JointPositionHistory history{500, math::Q()};
  // Differs from the measured joints six(0.1), so an along-path getter that read the device
  // instead would give another pose.
  math::Q pathQ{Vector6d{0.3, -1.2, 1.1, -1.4, -1.5, 0.2}};
  Vector6d pathQd{0.1, 0.2, -0.1, 0.3, 0.0, 0.5};
  // Factor on `pathQd`: 1.0 leaves the speeds as they are, 0.0 stands for an arm held by the
  // safety scale.
  double pathScale = 1.0;
  runtime::IComputedTarget* computed = nullptr;
  dev::IRobotDevice* real = nullptr;
  std::int32_t steadyState = 0;
  runtime::ControlMode controlMode;
};

// Six different numbers from one base, six(30) being 30 to 35. Another base or a swapped joint
// gives another vector, so a getter wired to the wrong device call shows up in the comparison.
Vector6d six(double base) { return Vector6d{base, base + 1, base + 2, base + 3, base + 4, base + 5}; }

std::vector<double> values(const Vector6d& v) { return {v.data(), v.data() + 6}; }

class StateScripts : public ::testing::Test {
 protected:
  // Gives each device call its own answer before a test body runs. The 1 or 0 inside the
  // parentheses is an argument matcher: that answer holds for that target kind alone. ON_CALL sets
  // no expectation on how often a call is made, so a test may run a getter as often as it likes.
  StateScripts() {
    env.device = &device;
    ON_CALL(device, getActualJointPositions()).WillByDefault(Return(math::Q(six(0.1))));
    ON_CALL(device, getActualJointSpeeds()).WillByDefault(Return(six(1)));
    ON_CALL(device, getActualJointAccelerations()).WillByDefault(Return(six(2)));
    ON_CALL(device, getTargetJointPositions(1)).WillByDefault(Return(math::Q(six(0.3))));
    // Kind 0 answers -0.3, 0.7, 1.7 and so on, against 0.3, 1.3, 2.3 for kind 1, so a target
    // getter that asks for the wrong kind fails its row.
    ON_CALL(device, getTargetJointPositions(0)).WillByDefault(Return(math::Q(six(-0.3))));
    ON_CALL(device, getTargetJointSpeeds(1)).WillByDefault(Return(six(4)));
    ON_CALL(device, getTargetJointAccelerations(1)).WillByDefault(Return(six(5)));
    ON_CALL(device, getJointTorques()).WillByDefault(Return(six(6)));
    ON_CALL(device, getGearTorsions()).WillByDefault(Return(six(7)));
    ON_CALL(device, getActualTcpPose()).WillByDefault(Return(six(8)));
    ON_CALL(device, getActualTcpSpeed()).WillByDefault(Return(six(9)));
    ON_CALL(device, getTargetTcpPose(1)).WillByDefault(Return(six(10)));
    ON_CALL(device, getTargetTcpSpeed(1)).WillByDefault(Return(six(11)));
    ON_CALL(device, getTcpWrench()).WillByDefault(Return(six(12)));
    ON_CALL(device, getTcpForceScalar()).WillByDefault(Return(13.5));
    ON_CALL(device, getTcpPower()).WillByDefault(Return(14.5));
    ON_CALL(device, getRobotPower()).WillByDefault(Return(42.0));
    ON_CALL(device, getControllerTemperature()).WillByDefault(Return(24.0));
    ON_CALL(device, getToolAccelerometerReading()).WillByDefault(Return(math::Vector3d(0.1, 0.2, 9.8)));
    ON_CALL(device, getJointTemperatures()).WillByDefault(Return(six(30)));
    ON_CALL(device, getPayloadMass()).WillByDefault(Return(1.5));
    ON_CALL(device, getPayloadCog()).WillByDefault(Return(math::Vector3d(0, 0, 0.05)));
    ON_CALL(device, getPayloadInertia()).WillByDefault(Return(six(0.01)));
  }

  // Runs a one-line program that stores the result in the global `a`, then reads it back. The
  // check is EXPECT and not ASSERT because gtest's fatal assertions need a function returning
  // void; after a failed run the value is still read and the test goes on.
  builtintest::Value eval(const std::string& expression) {
    compiler::ProgramPtr program = scripts.compile("  a = " + expression);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << expression;
    return builtintest::valueOf(*program, "a");
  }
  // The numbers of a Pose, List or Float in `a`.
  std::vector<double> numbers(const std::string& expression) {
    compiler::ProgramPtr program = scripts.compile("  a = " + expression);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << expression;
    const std::int32_t slot = program->findGlobalSlot("a");
    // The slot is tested first, so globalEntry is not asked about a negative one. The empty vector
    // returned here differs from each expected value, so a missing `a` fails the caller's
    // comparison.
    if (slot < 0 || program->globalEntry(slot) < 0) return {};
    const runtime::const_ref_val ref = program->globalRef(slot);
    // Poses and plain numbers are decoded here from the raw reference; other kinds, such as lists,
    // fall through to valueOf.
    if (ref.kind == runtime::ValueKind::Pose) {
      const runtime::PoseValues p = runtime::readPose(ref.data);
      return {p.begin(), p.end()};
    }
    if (ref.kind == runtime::ValueKind::Number) return {runtime::numberAsDouble(ref.data)};
    return builtintest::valueOf(*program, "a").numbers;
  }
  // Compilation and the run are both inside the lambda, so an error raised in either stage is
  // captured and returned for the test to inspect.
  asttest::Error error(const std::string& expression) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile("  a = " + expression);
      cgtest::runToEnd(*program, env);
    });
  }

  // Declared before `env`, which holds a pointer to it; members are destroyed in reverse order, so
  // the device outlives that pointer.
  NiceMock<dev::MockRobotDevice> device;
  builtintest::Scripts scripts;
  StateEnvironment env;
};

TEST_F(StateScripts, EachGetterReadsItsDeviceValue) {
  struct Case {
    const char* expression;
    const char* type;
    std::vector<double> expected;
  };
  // The short names do not all read the measured value: get_joint_speeds gives the actual speeds
  // six(1), but get_tcp_speed gives the target six(11) and not the actual six(9). For the
  // temperatures, index 2 of six(30) is 32, while 6 and -1, just outside 0 to 5, answer -273.15
  // without an error.
  const Case cases[] = {
      {"get_actual_joint_positions()", "List", values(six(0.1))},
      {"get_actual_joint_speeds()", "List", values(six(1))},
      {"get_joint_speeds()", "List", values(six(1))},
      {"get_actual_joint_accelerations()", "List", values(six(2))},
      // "target" getters read target kind 1.
      {"get_target_joint_positions()", "List", values(six(0.3))},
      {"get_target_joint_speeds()", "List", values(six(4))},
      {"get_target_joint_accelerations()", "List", values(six(5))},
      {"get_joint_torques()", "List", values(six(6))},
      {"get_gear_torsions()", "List", values(six(7))},
      {"get_actual_tcp_pose()", "Pose", values(six(8))},
      {"get_actual_tcp_speed()", "Pose", values(six(9))},
      {"get_target_tcp_pose()", "Pose", values(six(10))},
      {"get_target_tcp_speed()", "Pose", values(six(11))},
      {"get_tcp_speed()", "Pose", values(six(11))},
      {"get_tcp_force()", "Pose", values(six(12))},
      {"force()", "Float", {13.5}},
      {"get_tcp_power()", "Float", {14.5}},
      {"get_robot_power()", "Float", {42.0}},
      {"get_controller_temp()", "Float", {24.0}},
      {"get_tool_accelerometer_reading()", "List", {0.1, 0.2, 9.8}},
      {"get_joint_temp(2)", "Float", {32.0}},
      {"get_joint_temp(6)", "Float", {-273.15}},
      {"get_joint_temp(-1)", "Float", {-273.15}},
      {"get_target_payload()", "Float", {1.5}},
      {"get_target_payload_cog()", "List", {0, 0, 0.05}},
      {"get_target_payload_inertia()", "List", values(six(0.01))},
      {"get_tcp_offset()", "Pose", {0, 0, 0.1, 0, 0, 0}},
  };
  // Each row is compiled and run twice, once for the type name and once for the numbers. The
  // numbers are compared exactly, so a value that passed through a float on its way, such as 0.1,
  // would fail.
  for (const Case& c : cases) {
    EXPECT_EQ(eval(c.expression).type, c.type) << c.expression;
    EXPECT_EQ(numbers(c.expression), c.expected) << c.expression;
  }
}

TEST_F(StateScripts, PosesComputedFromTheJoints) {
  const kinematics::CalibLinks links = env.arm.links();
  // Has to equal the fixture's answer for getActualJointPositions, since the expected poses are
  // computed from it.
  const math::Q actual(six(0.1));
  EXPECT_EQ(numbers("tool_pose()"), values(kinematics::forwardKinematicsPose(actual, env.tcp, links)));
  // The flange pose leaves the TCP offset out; `env.tcp` would move it by 0.1 along the tool's z
  // axis.
  EXPECT_EQ(numbers("get_actual_tool_flange_pose()"),
            values(kinematics::forwardKinematicsFlange(actual, links).toPose()));
  EXPECT_EQ(numbers("get_target_tcp_pose_along_path()"),
            values(kinematics::forwardKinematics(env.pathQ, env.tcp, links).toPose()));
  EXPECT_EQ(numbers("get_target_flange_pose_along_path()"),
            values(kinematics::forwardKinematicsFlange(env.pathQ, links).toPose()));
  env.pathScale = 0.5;
  // The scale acts on the joint speeds: joint 0 goes from 0.1 to 0.05. Halving a double is exact,
  // so the exact comparison holds whether the scale is applied before or after the Jacobian
  // product.
  const Vector6d speed = kinematics::jacobian(env.pathQ, env.tcp, links) * (env.pathQd * 0.5);
  EXPECT_EQ(numbers("get_target_tcp_speed_along_path()"), values(speed));
  // No speed along the path while the safety scale holds the arm.
  env.pathScale = 0.0;
  EXPECT_EQ(numbers("get_target_tcp_speed_along_path()"), std::vector<double>(6, 0.0));
  EXPECT_EQ(numbers("get_target_flange_speed_along_path()"), std::vector<double>(6, 0.0));
}

TEST_F(StateScripts, TheJointPositionHistoryBounds) {
  // Pushes 100 more than the history holds, so the oldest are overwritten and 100 to 599 remain.
  // The argument counts back from the newest entry: n gives 599 - n, so 499 gives 100, and leaving
  // it out is the same as 0.
  for (int i = 0; i < 600; ++i) env.history.push(math::Q(Vector6d{double(i), 0, 0, 0, 0, 0}));
  EXPECT_EQ(numbers("get_actual_joint_positions_history()"), (std::vector<double>{599, 0, 0, 0, 0, 0}));
  EXPECT_EQ(numbers("get_actual_joint_positions_history(499)"), (std::vector<double>{100, 0, 0, 0, 0, 0}));
  // One past the last valid index: refused, not clamped to the oldest entry.
  const asttest::Error tooFar = error("get_actual_joint_positions_history(500)");
  EXPECT_EQ(tooFar.id, "invalid_argument_value");
  EXPECT_NE(tooFar.message.find("('500')"), std::string::npos) << tooFar.message;
  // The index is treated as unsigned 32-bit, so -1 becomes 4294967295 and is reported as that
  // number.
  const asttest::Error negative = error("get_actual_joint_positions_history(-1)");
  EXPECT_EQ(negative.id, "invalid_argument_value");
  EXPECT_NE(negative.message.find("('4294967295')"), std::string::npos) << negative.message;
}

TEST_F(StateScripts, WithoutADevice) {
  env.device = nullptr;
  // The one getter here that answers None without a device; those in the loop below raise an
  // error.
  EXPECT_EQ(eval("get_target_payload_inertia()").type, "None");
  for (const char* expression : {"get_actual_joint_positions()", "get_tcp_force()", "get_target_payload()",
                                 "get_joint_temp(1)", "tool_pose()"}) {
    const asttest::Error e = error(expression);
    EXPECT_EQ(e.id, "unknown_runtime_error") << expression;
    EXPECT_NE(e.message.find("no active robot device"), std::string::npos) << e.message;
  }
}

TEST_F(StateScripts, TargetWaypointFromTheMotionInfo) {
  // Lives on this test's stack while the fixture's `env` points to it, so no script may run after
  // the test body with `env.computed` still set.
  MotionInfoTarget target;
  env.computed = &target;
  const kinematics::CalibLinks links = env.arm.links();
  // The fixture answers kind 1 only, with six(10); this adds kind 0, so a result of 20 to 25
  // proves which kind the fallback reads.
  ON_CALL(device, getTargetTcpPose(0)).WillByDefault(Return(six(20)));
  // No waypoint in either segment: the target TCP pose of kind 0.
  EXPECT_EQ(numbers("get_target_waypoint()"), values(six(20)));
  EXPECT_EQ(eval("get_target_waypoint()").type, "Pose");

  // A joint waypoint in the previous segment only: the forward kinematics
  // with the active TCP.
  const math::Q joints(Vector6d{0.2, -1.0, 1.2, -1.3, -1.5, 0.4});
  // The first segment stays empty, so the getter has to go on to the second one to find this
  // waypoint.
  target.info.secondSegment().target = joints;
  target.info.secondSegment().kind = runtime::TargetMotionSegment::JOINT_TARGET;
  EXPECT_EQ(numbers("get_target_waypoint()"), values(kinematics::forwardKinematicsPose(joints, env.tcp, links)));

  // A pose taught with another TCP, in the current segment: re-expressed for
  // the active TCP.
  const Vector6d taught{0.4, -0.2, 0.3, 0.1, 3.0, 0.2};
  const math::Transform3d taughtTcp(Vector6d{0.0, 0.05, 0.2, 0.0, 0.0, 0.5});
  // The second segment still holds its joint waypoint, so this also checks that the first segment
  // wins when both have one.
  target.info.firstSegment().setPoseTarget(taught);
  target.info.firstSegment().frame = taughtTcp;
  const std::vector<double> got = numbers("get_target_waypoint()");
  // Undoing the taught TCP gives the flange pose, and applying the active TCP to that gives the
  // expected pose. The transforms round, hence the 1e-12 tolerance.
  const Vector6d expected = (math::Transform3d(taught) * taughtTcp.inverse() * env.tcp).toPose();
  // Fatal on purpose: the loop below indexes six elements, and `numbers` may return an empty
  // vector.
  ASSERT_EQ(got.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
  // With the TCP it was taught with, the waypoint is unchanged.
  const std::vector<double> same = values(builtin::waypointPoseForTcp(taught, taughtTcp, taughtTcp));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(same[i], taught[i], 1e-12) << i;

  // A missing computed target is an error; the getter does not fall back to the device's pose as
  // it does for empty segments.
  env.computed = nullptr;
  EXPECT_NE(error("get_target_waypoint()").message.find("no computed target"), std::string::npos);
}

TEST_F(StateScripts, ToolTemperatureOfTheRobotDevice) {
  NiceMock<dev::MockRealRobotDevice> robot;
  ON_CALL(robot, getToolTemperature()).WillByDefault(Return(31.25));
  // The temperature comes from the device behind getRealDevice, a different mock from the
  // fixture's `device`.
  env.real = &robot;
  EXPECT_EQ(numbers("get_tool_temp()"), std::vector<double>{31.25});
  // The active device is no whole arm and none was named: refused.
  env.real = nullptr;
  // The fixture's `device` is still set here, so the refusal comes from the missing real device
  // alone.
  EXPECT_EQ(error("get_tool_temp()").id, "unknown_runtime_error");
}

TEST_F(StateScripts, SteadyOnlyInStateTwoAndPositionControl) {
  struct Case {
    std::int32_t state;
    std::int32_t mode;
    const char* expected;
  };
  // The first three rows keep state 2 and vary the mode, the last three keep position control and
  // vary the state, so each condition is shown to be needed by itself.
  const Case cases[] = {
      {2, runtime::control_mode::POSITION, "True"},  {2, runtime::control_mode::FORCE, "False"},
      {2, runtime::control_mode::FREEDRIVE, "False"}, {0, runtime::control_mode::POSITION, "False"},
      {1, runtime::control_mode::POSITION, "False"},  {3, runtime::control_mode::POSITION, "False"},
  };
  for (const Case& c : cases) {
    env.steadyState = c.state;
    env.controlMode.setMode(c.mode);
    EXPECT_EQ(eval("is_steady()").text, c.expected) << c.state << " " << c.mode;
  }
}

}  // namespace
