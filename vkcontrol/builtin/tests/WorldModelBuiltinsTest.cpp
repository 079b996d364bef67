// The world-model frame builtins from compiled scripts, on the scripted
// frames table of the world-model test doubles: the frame queries, the
// joint positions handed over only for frames below the flange, get_pose's
// rel_name and ref_name defaults, and mass properties.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "math/Q.h"
#include "vkcontrol/actin/wrapper/IWorldModelMassProperties.h"
#include "vkcontrol/builtin/WorldModelBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/motion_control/tests/WorldModelTestDoubles.h"

namespace {

using math::Vector6d;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::ReturnRef;

// Keeps the last properties set per frame, so a test can read what a script handed over straight
// from `set`.
class RecordingMass : public actin::interfaces::IWorldModelMassProperties {
 public:
  void setMassProperties(const std::string& frame, double mass, const math::Vector3d& cog,
                         const math::Vector6d& inertia) override {
    set[frame] = actin::MassProperties{mass, cog, inertia};
  }
  // Both overloads write the same map, so it makes no difference to the tests which of them a
  // builtin calls.
  void setMassProperties(const std::string& frame, const actin::MassProperties& p) override {
    set[frame] = p;
  }
  // A frame without an entry gives default properties instead of an error, and the lookup does not
  // add one, so set.count still tells whether a script set it.
  actin::MassProperties getMassProperties(const std::string& frame) const override {
    const auto it = set.find(frame);
    return it == set.end() ? actin::MassProperties{} : it->second;
  }
  actin::MassProperties getAccumulatedMassProperties(const std::string& frame) const override {
    return getMassProperties(frame);
  }
  std::map<std::string, actin::MassProperties> set;
};

class DeviceEnvironment : public builtintest::TimerEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return device; }
  dev::IRobotDevice* device = nullptr;
};

// Six different values, so that joints in the wrong order or a default vector would not compare
// equal.
const Vector6d TARGET{0.1, -1.0, 1.2, -0.5, 1.5, 0.3};

class WorldModelScripts : public ::testing::Test {
 protected:
  WorldModelScripts() {
    env.device = &device;
    // ReturnRef hands out the fixture's own objects, not copies. What a script changes is
    // therefore visible in `frames` and `mass`, and what a test changes there is seen by the next
    // script.
    ON_CALL(device, getWorldModelFrames()).WillByDefault(ReturnRef(frames));
    ON_CALL(device, getActinState()).WillByDefault(ReturnRef(state));
    ON_CALL(device, getWorldModelMassProperties()).WillByDefault(ReturnRef(mass));
    ON_CALL(device, getTargetJointPositions(0)).WillByDefault(Return(math::Q(TARGET)));
    frames.poses["base"] = math::Transform3d();
    frames.poses["belt"] = math::Transform3d(Vector6d{0.5, 0, 0, 0, 0, 0});
    frames.poses["gripper"] = math::Transform3d(Vector6d{0, 0, 0.2, 0, 0, 0});
    // Only "gripper" counts as moving with the arm; "base" and "belt" do not depend on the joints.
    state.belowFlange = {"gripper"};
  }
  // Compiles the body, runs it to its end and returns the global `a`. Bodies run just for their
  // effect leave the result unused.
  builtintest::Value run(const std::string& body) {
    compiler::ProgramPtr program = scripts.compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << body;
    return builtintest::valueOf(*program, "a");
  }
  std::vector<double> pose(const std::string& expression) {
    compiler::ProgramPtr program = scripts.compile("  a = " + expression);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << expression;
    const runtime::const_ref_val ref = program->globalRef(program->findGlobalSlot("a"));
    // Any other kind gives an empty vector, so the comparison in the test fails instead of reading
    // the bytes of another type as a pose.
    if (ref.kind != runtime::ValueKind::Pose) return {};
    const runtime::PoseValues p = runtime::readPose(ref.data);
    return {p.begin(), p.end()};
  }

  NiceMock<dev::MockRobotDevice> device;
  motiontest::ScriptedFrames frames;
  motiontest::ScriptedActinState state;
  RecordingMass mass;
  builtintest::Scripts scripts;
  DeviceEnvironment env;
};

TEST_F(WorldModelScripts, FramesAreAddedQueriedAndDeleted) {
  EXPECT_EQ(run("  a = is_frame(\"belt\")").text, "True");
  EXPECT_EQ(run("  a = is_frame(\"nothing\")").text, "False");
  // No parent is given, and the parent query below shows that the frame then hangs under "base".
  run("  add_frame(\"a\", p[0.1, 0, 0, 0, 0, 0])");
  EXPECT_EQ(pose("get_pose(\"a\")"), (std::vector<double>{0.1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(run("  a = get_frame_parent(\"a\")").text, "base");
  run("  delete_frame(\"a\")");
  EXPECT_EQ(run("  a = is_frame(\"a\")").text, "False");
  run("  delete_all_frames()");
  // The table is empty to the last entry: "base" is deleted along with the others.
  EXPECT_TRUE(frames.poses.empty());
}

TEST_F(WorldModelScripts, JointPositionsGoOnlyWithFramesBelowTheFlange) {
  EXPECT_EQ(pose("get_pose(\"belt\")"), (std::vector<double>{0.5, 0, 0, 0, 0, 0}));
  // The belt does not depend on the arm, so the query goes through the call without joints.
  EXPECT_EQ(frames.callsWithoutJoints, 1);
  EXPECT_EQ(frames.callsWithJoints, 0);
  // None as reference behaves like a reference left out, and the gripper's pose now needs the
  // joints.
  EXPECT_EQ(pose("get_pose(\"gripper\", \"base\", None)"), (std::vector<double>{0, 0, 0.2, 0, 0, 0}));
  EXPECT_EQ(frames.callsWithJoints, 1);
  // The joints are the device's target positions, as the mock returns them.
  EXPECT_EQ(frames.lastJoints, TARGET);
}

TEST_F(WorldModelScripts, MassPropertiesAndErrors) {
  run("  set_mass_properties(\"belt\", 2.5, [0, 0, 0.1])");
  ASSERT_EQ(mass.set.count("belt"), 1u);
  EXPECT_EQ(mass.set["belt"].mass, 2.5);
  EXPECT_EQ(mass.set["belt"].centerOfMass, math::Vector3d(0, 0, 0.1));
  // An inertia left out is stored as six zeros.
  EXPECT_EQ(mass.set["belt"].inertia, Vector6d());
  run("  set_mass_properties(\"belt\", 1, [0, 0, 0], [1, 2, 3, 0, 0, 0])");
  EXPECT_EQ(mass.set["belt"].inertia, (Vector6d{1, 2, 3, 0, 0, 0}));

  // A list of six numbers has the length of a pose but is not one. Compiling happens inside the
  // lambda as well, so an error from either stage is caught.
  const asttest::Error e = asttest::errorOf([&] {
    compiler::ProgramPtr program = scripts.compile("  a = convert_pose([0, 0, 0, 0, 0, 0], \"base\", \"belt\")");
    cgtest::runToEnd(*program, env);
  });
  EXPECT_EQ(e.id, "type_not_pose") << e.message;
  // From here on no script can reach the world model, so this case has to stay last. The same
  // is_frame call gives True with a device present.
  env.device = nullptr;
  const asttest::Error none = asttest::errorOf([&] {
    compiler::ProgramPtr program = scripts.compile("  a = is_frame(\"belt\")");
    cgtest::runToEnd(*program, env);
  });
  EXPECT_EQ(none.id, "unknown_runtime_error") << none.message;
}

}  // namespace
