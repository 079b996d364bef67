// The axis-group definition, query, wait and setpoint builtins from
// compiled scripts, on the world model of a simulated arm behind a scripted
// bus: defaults and argument checks in their order, the bus enable of the
// first axis, the refusal in simulation mode, the bus values with and
// without a group, the drive words, the waits' timing and the direct
// setpoints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "math/Q.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"
#include "vkcontrol/builtin/AxisGroupBuiltins.h"
#include "vkcontrol/builtin/tests/AxisGroupTestBench.h"

namespace {

using axisgrouptest::Bench;
using axisgrouptest::twoAxisGroup;

// Scripts run through Bench against two devices, the real one and its shadow, and results are read
// back from script globals, the fake bus arrays or the raised error. This statement creates the
// group "g" with no axis in it, and most scripts that need an axis append axis_group_add_axis to
// it; the indent and the final newline let the pieces be joined into one script body. State stays
// in a Bench from one run to the next, so a test defines its axes first and then runs further
// scripts on them, while tables of failing calls build a new Bench for each row.
const std::string kAxisA = "  axis_group_add(\"g\", p[0, 0, 0, 0, 0, 0])\n";

TEST(AxisGroupDefinitions, FirstAxisEnablesBothBusesAndTheSecondNothing) {
  Bench bench;
  ASSERT_TRUE(bench.run(kAxisA));
  EXPECT_TRUE(bench.groups().isAxisGroup("g"));
  // A group without axes leaves the bus alone; the enabling hangs on the first axis.
  EXPECT_FALSE(bench.realBus().isEnabled());
  ASSERT_TRUE(bench.run("  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)"));
  EXPECT_TRUE(bench.realBus().isEnabled());
  EXPECT_TRUE(bench.shadowBus().isEnabled());
  // The world model does not see the shadow's bus: only the real one counts
  // for the next addition.
  bench.realBus().disable();
  // Both buses are switched off by hand, so an enable caused by the second axis would show up in
  // the two checks after it.
  bench.shadowBus().disable();
  ASSERT_TRUE(bench.run("  axis_group_add_axis(\"g\", \"b\", \"a\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)"));
  EXPECT_FALSE(bench.realBus().isEnabled()) << "only the first axis enables the bus";
  EXPECT_FALSE(bench.shadowBus().isEnabled());
  EXPECT_TRUE(bench.groups().isAxis("b"));
}

TEST(AxisGroupDefinitions, AnEnableFailureRaisesAndKeepsTheAxis) {
  Bench bench(false);  // nothing installed on the real device's bus
  // The script creates the group and then its first axis, the point at which the bus gets enabled.
  const asttest::Error e = bench.error(kAxisA + "  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)");
  EXPECT_EQ(e.id, "external_axes_bus_could_not_be_enabled");
  EXPECT_EQ(e.message, "External Axes Bus could not be enabled.");
  // The axis enters the world model before the bus is enabled, and the failure does not take it
  // out again.
  EXPECT_TRUE(bench.groups().isAxis("a"));
  // A failure on the real device's bus ends the call before the shadow's bus is enabled.
  EXPECT_FALSE(bench.shadowBus().isEnabled());
}

TEST(AxisGroupDefinitions, AddUsesBaseAsDefaultReference) {
  Bench bench;
  ASSERT_TRUE(bench.run("  axis_group_add(\"g\", p[0.1, 0.2, 0.3, 0, 0, 0])"));
  // No reference was passed, so reading the pose relative to "base" must return the numbers given.
  const math::Vector6d pose = bench.groups().getPose("g", "base").toPose();
  EXPECT_NEAR(pose[0], 0.1, 1e-12);
  EXPECT_NEAR(pose[1], 0.2, 1e-12);
  EXPECT_NEAR(pose[2], 0.3, 1e-12);
}

// What the definitions hand the world model, on a recording double.
class RecordingAxisGroup : public actin::testing::FakeAxisGroup {
 public:
  // Keeps the arguments and then forwards them, so the fake still holds the group for the calls
  // that follow.
  void addAxisGroup(const std::optional<math::Vector6d>& q, const std::string& group, const math::Transform3d& pose,
                    const std::string& reference) override {
    joints = q;
    groupPose = pose;
    groupReference = reference;
    FakeAxisGroup::addAxisGroup(q, group, pose, reference);
  }
  // Stores the whole optional, so a test can tell a missing record from a record whose fields are
  // all empty.
  void updateAxis(const std::string& axis, const std::optional<actin::AxisUpdate>& u) override {
    update = u;
    FakeAxisGroup::updateAxis(axis, u);
  }
  // Overwritten by each addAxisGroup call; empty means that the builtin passed no joints.
  std::optional<math::Vector6d> joints;
  math::Transform3d groupPose;
  std::string groupReference;
  std::optional<actin::AxisUpdate> update;
};

// Hands the builtins whatever device the test sets. The pointer is not owned and must be set
// before a builtin's init runs.
class DeviceEnvironment : public vmtest::FakeEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return device; }
  dev::IRobotDevice* device = nullptr;
};

// Drives the builtin objects without a compiled script: push the arguments, popArguments, then
// init. That makes the exact values handed to the world model visible.
TEST(AxisGroupDefinitions, JointsGoWithReferencesBelowTheFlangeAndUpdatesCarryOnlyWhatIsGiven) {
  using ::testing::Return;
  using ::testing::ReturnRef;
  const math::Vector6d target(0.1, -1.0, 1.2, -0.5, 1.5, 0.3);
  ::testing::NiceMock<dev::MockRobotDevice> device;
  RecordingAxisGroup groups;
  motiontest::ScriptedActinState state;
  // These names decide whether joints are sent: "gripper" is listed, "base" is not.
  state.belowFlange = {"flange", "gripper"};
  ON_CALL(device, getAxisGroup()).WillByDefault(ReturnRef(groups));
  ON_CALL(device, getActinState()).WillByDefault(ReturnRef(state));
  // Six distinct values, so that joints from another source or in another order fail the
  // comparison.
  ON_CALL(device, getTargetJointPositions(0)).WillByDefault(Return(math::Q(target)));
  DeviceEnvironment env;
  env.device = &device;
  runtime::ValueStack stack("Thread STACK", nullptr, 0x4000, false);
  builtin::axis_group::axis_group_add add;
  add.setEnvironment(&env);
  // The same builtin object serves both rounds, with "gripper" first. Joints left over from that
  // round would show up in the "base" round, where none are expected.
  for (const char* reference : {"gripper", "base"}) {
    // Arguments are pushed in the order of the script call: name, pose, reference.
    stack.pushString(std::string("g_") + reference);
    stack.pushPose(math::Vector6d(0, 0, 0.1, 0, 0, 0));
    stack.pushString(reference);
    add.popArguments(stack);
    bool finished = false;
    add.init(finished);
    // The builtin completes within init and needs no step afterwards.
    EXPECT_TRUE(finished);
    EXPECT_EQ(groups.groupReference, reference);
    EXPECT_EQ(groups.groupPose.translation[2], 0.1);
    if (std::string(reference) == "gripper") {
      ASSERT_TRUE(groups.joints) << "a reference below the flange takes the target joints";
      EXPECT_EQ(*groups.joints, target);
    } else {
      EXPECT_FALSE(groups.joints);
    }
  }

  // Puts an axis "a" into the group left by the second round, so that the update has a target.
  groups.addAxis("g_base", "a");
  builtin::axis_group::axis_group_update_axis update;
  update.setEnvironment(&env);
  stack.pushString("a");
  // One None for each optional argument: pose, type, position limits, velocity, acceleration and
  // index, the six fields tested below.
  for (int i = 0; i < 6; ++i) stack.pushNone();
  update.popArguments(stack);
  bool finished = false;
  update.init(finished);
  ASSERT_TRUE(groups.update) << "the record itself is always present";
  EXPECT_FALSE(groups.update->pose || groups.update->type || groups.update->positionLimits ||
               groups.update->maxVelocity || groups.update->maxAcceleration || groups.update->index);
  // Popping must take every pushed value, the Nones included; a remainder would shift the
  // arguments of the next builtin.
  EXPECT_TRUE(stack.empty());
}

TEST(AxisGroupDefinitions, ArgumentChecksInTheirOrder) {
  struct Case {
    const char* call;
    const char* id;
    const char* message;
  };
  // The first rows break several rules at once, and the error shows which check runs first. [1]
  // with type 7 and index -1 reports the list size; a good list with the same type and index
  // reports the index; the type is reported once the other two are right. A null message means
  // that the id alone is compared.
  const Case cases[] = {
      // The list size comes before the index and type checks.
      {"axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 7, 1, 2, [1], -1)", "type_not_list_size",
       "Type error: List is not of size 2"},
      {"axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 7, 1, 2, [1, 2, 3])", "type_not_list_size",
       "Type error: List is not of size 2"},
      {"axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 7, 1, 2, [-1, 1], -1)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_add_axis' argument 'axis index' out of range with value: '-1'"},
      {"axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 2, 1, 2)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_add_axis' argument 'axis type' out of range with value: '2'"},
      {"axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], -1, 1, 2)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_add_axis' argument 'axis type' out of range with value: '-1'"},
      {"axis_group_update_axis(\"a\", type=1.0)", "type_mismatch",
       "Type error: left-hand side of the expression expected type 'RUNTIME_VARIABLE_TYPE_INT' but found "
       "'RUNTIME_VARIABLE_TYPE_FLOAT'"},
      {"axis_group_update_axis(\"a\", axis_index=2.0)", "type_mismatch", nullptr},
      {"axis_group_update_axis(\"a\", q_limits=[1])", "type_not_list_size", "Type error: List is not of size 2"},
      {"axis_group_update_axis(\"a\", axis_index=-1)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_update_axis' argument 'axis index' out of range with value: '-1'"},
      {"axis_group_update_axis(\"a\", type=3)", "argument_out_of_range",
       "Runtime error: Function 'axis_group_update_axis' argument 'axis type' out of range with value: '3'"},
  };
  for (const Case& c : cases) {
    Bench bench;
    // rfind with position 0 matches just at the start, so this is a prefix test.
    const bool update = std::string(c.call).rfind("axis_group_update_axis", 0) == 0;
    // The update rows need an axis "a" to exist; the add rows start from the empty group.
    ASSERT_TRUE(bench.run(kAxisA + (update ? "  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)"
                                           : std::string())));
    const asttest::Error e = bench.error(std::string("  ") + c.call);
    EXPECT_EQ(e.id, c.id) << c.call;
    if (c.message != nullptr) {
      EXPECT_EQ(e.message, c.message) << c.call;
    }
    // A refused call leaves the count as it was: the one axis from the setup for updates, none for
    // additions.
    EXPECT_EQ(bench.groups().getAxisCount(), update ? 1u : 0u) << c.call;
  }
}

TEST(AxisGroupDefinitions, IndexOtherThanIntIsAbsentAndUpdatesChangeOnlyWhatIsGiven) {
  Bench bench;
  // The three numbers after the pose are type, velocity limit and acceleration limit. A Float
  // index counts as not given here, whereas axis_group_update_axis refuses 2.0 with a type
  // mismatch.
  ASSERT_TRUE(bench.run(kAxisA + "  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2, [-1, 1], 2.0)\n"
                                 "  axis_group_add_axis(\"g\", \"b\", \"a\", p[0, 0, 0, 0, 0, 0], 1, 1, 2, [-1, 1], 4)"));
  EXPECT_EQ(bench.groups().getAxisIndex("a"), 0u) << "the Float 2.0 leaves the index to the world model";
  EXPECT_EQ(bench.groups().getAxisIndex("b"), 4u);

  // A copy on purpose: with a reference into the world model, the comparison after the update
  // could compare the limits with themselves.
  const actin::AxisLimits before = bench.groups().getAxisLimits("a");
  ASSERT_TRUE(bench.run("  axis_group_update_axis(\"a\")"));
  EXPECT_EQ(bench.groups().getAxisLimits("a"), before) << "a name only changes nothing";

  // An empty q_limits is not a size error. It removes the position limits, which then read -1e300
  // and 1e300, while the acceleration limit keeps the 2 it was defined with.
  ASSERT_TRUE(bench.run("  axis_group_update_axis(\"a\", v_limit=0.5, q_limits=[])"));
  const actin::AxisLimits& after = bench.groups().getAxisLimits("a");
  EXPECT_EQ(after.minPosition, -1e300);
  EXPECT_EQ(after.maxPosition, 1e300);
  EXPECT_EQ(after.maxVelocity, 0.5);
  EXPECT_EQ(after.maxAcceleration, 2.0);
}

// Every builtin that reaches the world model or the bus refuses simulation
// mode, and the world model of the commanded device stays as it was.
TEST(AxisGroupDefinitions, SimulationModeIsRefused) {
  // axis_group_set_target_positions is absent because it is accepted in simulation mode; the
  // setpoint tests cover it.
  const char* calls[] = {
      "axis_group_add(\"h\", p[0, 0, 0, 0, 0, 0])",
      "axis_group_delete(\"g\")",
      "axis_group_add_axis(\"g\", \"c\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)",
      "axis_group_update_axis(\"a\", v_limit=0.5)",
      "is_axis_group(\"g\")",
      "is_axis(\"a\")",
      "get_pose_from_axis_group_positions(\"g\", [0], \"a\", \"world\")",
      "axis_group_get_actual_positions()",
      "axis_group_get_target_positions(\"g\")",
      "axis_group_get_axis_index(\"a\")",
      "axis_group_get_axis_name(0)",
      "axis_group_get_axis_limits(\"a\")",
      "axis_group_get_axis_command_word(\"a\")",
      "axis_group_set_axis_command_word(\"a\", 3)",
      "axis_group_get_axis_status_word(\"a\")",
      "axis_group_set_axes_command_words(3)",
      "axis_group_await_axis_position(\"a\")",
      "axis_group_await_positions(\"g\")",
      "axis_group_offset_positions(\"g\", [1])",
      "axis_group_sync_target_position(\"a\")",
      "axis_group_movej(\"g\", [1], 1, 1)",
      "axis_group_speedj(\"g\", [0.1], 1)",
  };
  for (const char* call : calls) {
    Bench bench;
    // The shadow's world model holds one group with one axis, so that the
    // pops that look the group up find it.
    actin::interfaces::IAxisGroup& shadow = bench.shadowArm.device.getAxisGroup();
    // The group and axis go straight into the world model, since the script builtins that would
    // define them are themselves refused in this mode.
    shadow.addAxisGroup(std::nullopt, "g", math::Transform3d(), "world");
    actin::AxisDefinition d;
    d.name = "a";
    d.maxVelocity = 1.0;
    d.maxAcceleration = 2.0;
    shadow.addAxis("g", d);
    bench.env.simulated = true;
    // The assignment also stands before calls made for their effect alone; the error is raised
    // during the call, before anything could be assigned.
    const asttest::Error e = bench.error(std::string("  x = ") + call);
    EXPECT_EQ(e.id, "external_axes_not_supported_in_simulation_mode") << call;
    EXPECT_EQ(e.message, "External axes are not yet supported in Simulation Mode.") << call;
    // Each check catches some of the calls had they gone through: the names catch adding "h" or
    // deleting "g", the axis count adding "c", the velocity limit the update to 0.5, and the
    // offsets the offset call.
    EXPECT_EQ(shadow.getAxisGroupNames(), std::vector<std::string>{"g"}) << call;
    EXPECT_EQ(shadow.getAxisCount(), 1u) << call;
    EXPECT_EQ(shadow.getAxisLimits("a").maxVelocity, 1.0) << call;
    EXPECT_FALSE(shadow.getPositionOffsets("g")) << call;
  }
}

// ---- queries and words --------------------------------------------------------------------

class AxisGroupQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Axes "a" and "b" take bus slots 0 and 1, with target positions 0.25 and -0.5. A fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(bench.run(twoAxisGroup("[0.25,-0.5]")));
    // Every slot of every array gets its own value, so a wrong index or a wrong array shows in the
    // result: slot 1 holds position 2, command word 101 and status word 201.
    for (int i = 0; i < 6; ++i) {
      bench.bus->actualPositions[i] = 1.0 + i;
      bench.bus->commandWords[i] = 100 + i;
      bench.bus->statusWords[i] = 200 + i;
    }
  }
  // GoogleTest builds a new fixture for each test, so offsets, live flags and a disabled bus do
  // not carry over.
  Bench bench;
};

TEST_F(AxisGroupQueries, AnswersAndResults) {
  struct Case {
    const char* expression;
    const char* text;
  };
  // Results are compared as printed text. Without a group the position queries return all six bus
  // slots, with "g" just the two of its axes.
  const Case cases[] = {
      {"is_axis_group(\"g\")", "True"},
      {"is_axis_group(\"a\")", "False"},
      {"is_axis(\"b\")", "True"},
      {"axis_group_get_axis_index(\"b\")", "1"},
      {"axis_group_get_axis_name(1)", "b"},
      {"axis_group_get_axis_command_word(\"b\")", "101"},
      {"axis_group_get_axis_status_word(\"a\")", "200"},
      {"axis_group_get_actual_positions()", "[1,2,3,4,5,6]"},
      {"axis_group_get_target_positions()", "[0.25,-0.5,0,0,0,0]"},
      {"axis_group_get_target_positions(\"g\")", "[0.25,-0.5]"},
      {"axis_group_get_axis_limits(\"a\").range", "[-1e+300,1e+300]"},
      {"axis_group_get_axis_limits(\"a\").vel", "1"},
      {"axis_group_get_axis_limits(\"a\").acc", "2"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(bench.run(std::string("  x = ") + c.expression)) << c.expression;
    EXPECT_EQ(bench.global("x").text, c.text) << c.expression;
  }
  ASSERT_TRUE(bench.run("  x = axis_group_get_axis_limits(\"a\")"));
  EXPECT_EQ(bench.global("x").type, "Struct");
  ASSERT_TRUE(bench.run("  x = axis_group_get_axis_limits(\"a\").range"));
  // The range is a list with room for exactly its two limits.
  EXPECT_EQ(bench.global("x").capacity, 2u);
}

TEST_F(AxisGroupQueries, GroupValuesCarryTheOffsetsAndNeedLiveAxes) {
  ASSERT_TRUE(bench.run("  axis_group_offset_positions(\"g\", [10, 20])"));
  // No axis is live yet. The group query refuses that, while the query without a group, in the
  // test above, answers in the same state.
  const asttest::Error notLive = bench.error("  x = axis_group_get_actual_positions(\"g\")");
  EXPECT_EQ(notLive.id, "axis_position_not_live");
  // Just the start of the message is compared.
  EXPECT_EQ(notLive.message.rfind("Axis 'One or more axes are not live' has no EtherCAT drive", 0), 0u)
      << notLive.message;
  bench.bus->live[0] = bench.bus->live[1] = true;
  ASSERT_TRUE(bench.run("  x = axis_group_get_actual_positions(\"g\")\n  y = axis_group_get_actual_positions()\n"
                        "  z = axis_group_get_target_positions(\"g\")"));
  // Bus positions 1 and 2 plus the offsets 10 and 20.
  EXPECT_EQ(bench.global("x").text, "[11,22]");
  EXPECT_EQ(bench.global("y").text, "[1,2,3,4,5,6]") << "no offsets without a group";
  // Targets carry the offsets too: 0.25 + 10 and -0.5 + 20.
  EXPECT_EQ(bench.global("z").text, "[10.25,19.5]");

  const asttest::Error size = bench.error("  axis_group_offset_positions(\"g\", [1])");
  EXPECT_EQ(size.id, "axis_group_list_size");
  EXPECT_EQ(size.message, "The argument list size (1) does not match the number of axes in the group (2).");
}

TEST_F(AxisGroupQueries, CommandWords) {
  // The fraction is cut off, not rounded: 15.7 becomes 15. The other five slots keep their values.
  ASSERT_TRUE(bench.run("  axis_group_set_axis_command_word(\"b\", 15.7)"));
  EXPECT_EQ(std::vector<std::int32_t>(bench.bus->commandWords, bench.bus->commandWords + 6),
            (std::vector<std::int32_t>{100, 15, 102, 103, 104, 105}));
  // Writes all six slots, including the four that belong to no axis.
  ASSERT_TRUE(bench.run("  axis_group_set_axes_command_words(7)"));
  EXPECT_EQ(std::vector<std::int32_t>(bench.bus->commandWords, bench.bus->commandWords + 6),
            (std::vector<std::int32_t>(6, 7)));
  // Stricter than the form for one axis: a Float is refused even when its value is whole.
  const asttest::Error e = bench.error("  axis_group_set_axes_command_words(15.0)");
  EXPECT_EQ(e.id, "type_not_int");
  EXPECT_EQ(e.message, "Type error: Must be an integer, not 'Float'");
}

TEST_F(AxisGroupQueries, ErrorsOfLookupsAndOfADisabledBus) {
  const asttest::Error size = bench.error("  x = get_pose_from_axis_group_positions(\"g\", [1], \"a\", \"world\")");
  EXPECT_EQ(size.id, "axis_group_list_size");
  EXPECT_EQ(size.message, "The argument list size (1) does not match the number of axes in the group (2).");
  // The same call with one position per axis succeeds, so the size was what failed before.
  ASSERT_TRUE(bench.run("  x = get_pose_from_axis_group_positions(\"g\", [0.1, 0.2], \"b\", \"g\")"));
  EXPECT_EQ(bench.global("x").type, "Pose");

  // The index appears in the message as the script gave it, with its sign.
  const asttest::Error name = bench.error("  x = axis_group_get_axis_name(-1)");
  EXPECT_EQ(name.message, "No axis with index '-1' exists.");

  // The two axes stay defined; these calls are refused on the state of the bus alone.
  bench.realBus().disable();
  const char* calls[] = {"axis_group_get_actual_positions()", "axis_group_get_target_positions(\"g\")",
                         "axis_group_get_axis_command_word(\"a\")", "axis_group_set_axis_command_word(\"a\", 1)",
                         "axis_group_get_axis_status_word(\"a\")", "axis_group_set_axes_command_words(1)"};
  for (const char* call : calls) {
    const asttest::Error e = bench.error(std::string("  x = ") + call);
    EXPECT_EQ(e.id, "external_axes_bus_not_enabled") << call;
    EXPECT_EQ(e.message,
              "There are no external axes currently defined. Please define one with script function "
              "'axis_group_add_axis' and try again.")
        << call;
  }
}

TEST(AxisGroupQueryPrint, NameAndEmptyParentheses) {
  builtin::BuiltinFactory factory;
  // The factory hands over a raw pointer, and the unique_ptr takes ownership. The builtin is
  // printed without having popped any arguments.
  std::unique_ptr<runtime::builtin_fun> b(factory.create(builtin::axis_group::axis_group_get_axis_name::ID));
  ASSERT_NE(b, nullptr);
  std::ostringstream out;
  b->print(out);
  EXPECT_EQ(out.str(), "axis_group_get_axis_name()");
}

TEST(AxisGroupQueryTarget, AnUndefinedPositionRaisesItsError) {
  Bench bench;
  // Defining an axis does not give it a target position, so the query has nothing to return for
  // "a".
  ASSERT_TRUE(bench.run(kAxisA + "  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)"));
  const asttest::Error e = bench.error("  x = axis_group_get_target_positions(\"g\")");
  EXPECT_EQ(e.id, "axis_position_undefined");
}

// ---- waits and direct setpoints -------------------------------------------------------------

// The step (1-based) in which a wait with this timeout gives up: the first
// in which the sum of the cycle times exceeds it.
int failingStep(double timeout) {
  // Adds the cycle times one by one, since dividing the timeout by the cycle could land one step
  // off through rounding. The comparison is strict: a sum equal to the timeout still waits, and a
  // timeout of 0 fails in step 1.
  double waited = 0.0;
  for (int i = 1;; ++i) {
    waited += Bench::kCycle;
    if (waited > timeout) return i;
  }
}

TEST(AxisGroupWaits, KnownPositionFinishesAtOnceAndUnknownTimesOut) {
  Bench bench;
  ASSERT_TRUE(bench.run(twoAxisGroup()));
  // Known: the wait finishes in its first step, using all of the time left,
  // so the next statement only runs in the following cycle.
  bench.load("  axis_group_await_axis_position(\"a\")\n  x = 1");
  bench.cycle();
  EXPECT_FALSE(bench.finished());
  // One more cycle runs x = 1 and ends the script.
  EXPECT_EQ(bench.runToEnd(), 1);

  // Two axes of unknown position; the group wait names the first in the
  // group's order (axis index 3 before 4, whatever the order of addition).
  ASSERT_TRUE(bench.run("  axis_group_add_axis(\"g\", \"d\", \"b\", p[0, 0, 0, 0, 0, 0], 1, 1, 2, [-1, 1], 4)\n"
                        "  axis_group_add_axis(\"g\", \"c\", \"b\", p[0, 0, 0, 0, 0, 0], 1, 1, 2, [-1, 1], 3)"));
  struct Case {
    const char* call;
    int step;
    const char* id;
  };
  // The first row passes no timeout and must fail when one of 1.0 would, which pins the default.
  const Case cases[] = {
      {"axis_group_await_axis_position(\"c\")", failingStep(1.0), "axis_position_undefined"},
      {"axis_group_await_axis_position(\"c\", 0)", 1, "axis_position_undefined"},
      {"axis_group_await_positions(\"g\", 0.01)", failingStep(0.01), "axis_position_undefined"},
  };
  for (const Case& c : cases) {
    bench.load(std::string("  ") + c.call);
    int steps = 0;
    const asttest::Error e = asttest::errorOf([&] {
      // The limit of 2000 steps turns a wait that does not give up into a failed comparison
      // instead of a hanging test.
      while (!bench.finished() && steps < 2000) {
        // Counted before the cycle runs, so that the cycle that raises is included.
        ++steps;
        bench.cycle();
      }
    });
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_NE(e.message.find("axis 'c'"), std::string::npos) << e.message;
    // The start and the first step share the first cycle.
    EXPECT_EQ(steps, c.step) << c.call;
  }
}

TEST(AxisGroupSetpoints, TargetPositionsOfAllOrOneGroupGoToTheBus) {
  Bench bench;
  // The axes sit in slots 0, 1 and 5, which leaves 2 to 4 without an axis and puts the second
  // group apart from the first.
  ASSERT_TRUE(bench.run(twoAxisGroup() + "  axis_group_add(\"h\", p[0, 0, 0, 0, 0, 0])\n"
                        "  axis_group_add_axis(\"h\", \"c\", \"h\", p[0, 0, 0, 0, 0, 0], 1, 1, 2, [-10, 10], 5)"));
  // The positions set are also the groups' commanded positions, at rest:
  // the next move starts there.
  auto commanded = [&] {
    const auto& block = bench.env.target.block;
    return std::vector<double>(block.begin(), block.end());
  };
  // 0.5 marks slots that were not written. The block holds three runs of six; for each axis that
  // is set, the first run takes the position and the other two take 0.
  bench.env.target.block.fill(0.5);
  ASSERT_TRUE(bench.run("  axis_group_set_target_positions([1, 2, 0, 0, 0, 3])"));
  EXPECT_EQ(std::vector<double>(bench.bus->targetPositions, bench.bus->targetPositions + 6),
            (std::vector<double>{1, 2, 0, 0, 0, 3}));
  EXPECT_EQ(commanded(), (std::vector<double>{1, 2, 0.5, 0.5, 0.5, 3, 0, 0, 0.5, 0.5, 0.5, 0, 0, 0, 0.5, 0.5, 0.5, 0}));
  // Marked afresh, or the values of the call before would hide which slots this one writes.
  bench.env.target.block.fill(0.5);
  ASSERT_TRUE(bench.run("  axis_group_set_target_positions(\"g\", [4, 5])"));
  // Slot 5 still holds the 3 from the call before, because a group's setpoints leave other groups'
  // slots alone.
  EXPECT_EQ(std::vector<double>(bench.bus->targetPositions, bench.bus->targetPositions + 6),
            (std::vector<double>{4, 5, 0, 0, 0, 3}));
  // Only the group's own axes.
  EXPECT_EQ(commanded(),
            (std::vector<double>{4, 5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0.5, 0.5, 0.5, 0.5}));
  // Also in simulation mode, on the commanded (shadow) device.
  bench.env.simulated = true;
  actin::interfaces::IAxisGroup& shadow = bench.shadowArm.device.getAxisGroup();
  // The id "none" means that nothing was raised. The six values are accepted although the shadow's
  // world model has no axis.
  EXPECT_EQ(bench.error("  axis_group_set_target_positions([0, 0, 0, 0, 0, 0])").id, "none");
  EXPECT_EQ(shadow.getAxisCount(), 0u);
}

TEST(AxisGroupSetpoints, SyncLogsTheDeprecationOnEveryCall) {
  const std::string text =
      "axis_group_sync_target_position is deprecated: use 'axis_group_await_axis_position' or "
      "'axis_group_await_positions' instead";
  Bench bench;
  ASSERT_TRUE(bench.run(twoAxisGroup()));
  // Slot 1 belongs to "b". Its measured position differs from its target, so the copy from one to
  // the other can be seen.
  bench.bus->actualPositions[1] = 0.75;
  bench.bus->live[1] = true;
  // Capturing starts after the setup, so the counts cover just the calls below.
  utility::LogCapture capture;
  ASSERT_TRUE(bench.run("  axis_group_sync_target_position(\"b\")\n  x = axis_group_get_target_positions()"));
  EXPECT_EQ(capture.count(text), 1u);
  double positions[6] = {};
  bench.groups().getAxisPositions(positions);
  EXPECT_DOUBLE_EQ(positions[1], 0.75);
  EXPECT_DOUBLE_EQ(bench.env.target.block[1], 0.75);
  // Index 7 is slot 1 in the second run of six: the axis is commanded to stand still at its new
  // position.
  EXPECT_DOUBLE_EQ(bench.env.target.block[7], 0.0);

  bench.env.simulated = true;
  EXPECT_EQ(bench.error("  axis_group_sync_target_position(\"b\")").id, "external_axes_not_supported_in_simulation_mode");
  // The refused call logged as well, so the deprecation message comes before the check for
  // simulation mode.
  EXPECT_EQ(capture.count(text), 2u);
}

}  // namespace
