// is_within_safety_limits from compiled scripts, on the compliance checker
// of the test arm with open limits: joints and poses inside, joints outside
// the joint range, an unreachable pose, a tool sphere beyond a plane, the
// default qNear of the cycle and the refused argument kinds.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/SafetyLimitBuiltin.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace {

using math::Vector6d;

// Holds a setpoint the test fills in; its positions serve as the default qNear when a script
// leaves that argument out.
class FixedComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

class SafetyEnvironment : public builtintest::TimerEnvironment {
 public:
  // Keeps a reference, so the rig must outlive the environment, and limits changed on the rig
  // later are seen by the next script.
  explicit SafetyEnvironment(checkstest::ComplianceRig& r) : rig(r) {}
  const configuration::RobotKinematicModel* getKinematicModel() override { return rig.arm.model.get(); }
  safety::ComplianceH5* getComplianceChecker() override { return rig.compliance.get(); }
  math::Transform3d getTcpOffset() override { return tcp; }
  runtime::IComputedTarget* getComputedTarget() override { return &computed; }

  checkstest::ComplianceRig& rig;
  math::Transform3d tcp{Vector6d{0, 0, 0.1, 0, 0, 0}};
  FixedComputedTarget computed;
};

// Writes a script list literal. Seventeen significant digits bring a double back unchanged, so the
// script works on the same joints as the C++ side. A "p" put in front turns the text into a pose.
std::string listText(const Vector6d& v) {
  std::string text = "[";
  for (std::size_t i = 0; i < 6; ++i) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", v[i]);
    text += (i > 0 ? ", " : "") + std::string(number);
  }
  return text + "]";
}

class SafetyLimitScripts : public ::testing::Test {
 protected:
  // `env` binds to `rig`, which is declared first and so already constructed. The probe registered
  // under the builtin's ID makes the factory build it with this rig's set-up and geometry, by
  // pointer, so a limit changed afterwards applies to the next call.
  SafetyLimitScripts() : env(rig) {
    scripts.factory.probes[builtin::is_within_safety_limits::ID] = [this] {
      return new builtin::is_within_safety_limits(&rig.setup, &rig.geometry);
    };
  }
  std::string answer(const std::string& call) {
    compiler::ProgramPtr program = scripts.compile("  a = " + call);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << call;
    return builtintest::valueOf(*program, "a").text;
  }
  // Builds the pose from joints known to be reachable, with the same TCP the environment reports
  // and the uncalibrated links, so the inverse kinematics has a solution to find near `q`.
  Vector6d flangeTcpPose(const math::Q& q) {
    return kinematics::forwardKinematics(q, env.tcp, rig.arm.model->getUncalibratedLinks()).toPose();
  }

  checkstest::ComplianceRig rig;
  builtintest::Scripts scripts;
  SafetyEnvironment env;
};

TEST_F(SafetyLimitScripts, JointsAndPosesInsideAndOutsideTheLimits) {
  const Vector6d q = rig.q.toVector();
  EXPECT_EQ(answer("is_within_safety_limits(" + listText(q) + ")"), "True");
  // Only joint 0 differs from the accepted joints, so the False comes from that joint's range.
  Vector6d outside = q;
  outside[0] = 6.5;  // the joint range is [-6, 6]
  EXPECT_EQ(answer("is_within_safety_limits(" + listText(outside) + ")"), "False");

  const std::string pose = "p" + listText(flangeTcpPose(rig.q));
  EXPECT_EQ(answer("is_within_safety_limits(" + pose + ", " + listText(q) + ")"), "True");
  // qNear omitted: the commanded joints of the cycle.
  env.computed.setpoint.positions = rig.q;
  EXPECT_EQ(answer("is_within_safety_limits(" + pose + ")"), "True");
  // Out of reach: a warning and False, no error.
  EXPECT_EQ(answer("is_within_safety_limits(p[5, 0, 0, 0, 0, 0], " + listText(q) + ")"), "False");
}

TEST_F(SafetyLimitScripts, AToolSphereBeyondAPlaneAnswersFalse) {
  const Vector6d q = rig.q.toVector();
  const math::Vector3d centre = rig.sphereCentre(rig.q);
  // A floor plane (n.x + d >= 0 allowed) above the tool sphere's centre.
  auto floorAt = [&](double height) {
    // Starts from open limits on each call, so the plane of an earlier call is replaced and
    // nothing but the new one restricts the arm.
    safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
    // With normal (0, 0, 1) and d = -height, the allowed side is z >= height.
    raw.plane[0].coefficients = {0.0f, 0.0f, 1.0f, static_cast<float>(-height)};
    // The elbow is exempt and the tool flange restricted, so the answer depends on the tool side
    // alone.
    raw.plane[0].restrictElbow = 0.0f;
    raw.plane[0].restrictToolFlange = 1.0f;
    rig.setup.getActiveLimits().setFromRaw(raw);
  };
  // The floor is 10 below the centre, so n.x + d is 10 there: well inside.
  floorAt(centre[2] - 10.0);
  EXPECT_EQ(answer("is_within_safety_limits(" + listText(q) + ")"), "True");
  // Now n.x + d is -0.01 at the centre itself, so the sphere is beyond the plane whatever its
  // radius.
  floorAt(centre[2] + 0.01);
  EXPECT_EQ(answer("is_within_safety_limits(" + listText(q) + ")"), "False");
}

TEST_F(SafetyLimitScripts, RefusedArguments) {
  struct Case {
    std::string call;
    const char* id;
  };
  // A wrong kind of value and a list of the wrong length have separate error ids. The last row has
  // a valid pose, so its error comes from the two-element qNear.
  const Case cases[] = {
      {"is_within_safety_limits(5)", "type_mismatch"},
      {"is_within_safety_limits(\"home\")", "type_mismatch"},
      {"is_within_safety_limits([0, 0, 0])", "type_not_list_size"},
      {"is_within_safety_limits(p[0.3, 0, 0.3, 0, 3.1, 0], [0, 0])", "type_not_list_size"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile("  a = " + c.call);
      cgtest::runToEnd(*program, env);
    });
    EXPECT_EQ(e.id, c.id) << c.call << ": " << e.message;
    // The accepted kinds are named in the type_mismatch message only. Converting to std::string
    // compares the text, not the two pointers.
    if (std::string(c.id) == "type_mismatch") {
      EXPECT_NE(e.message.find("'List[6] or Pose'"), std::string::npos) << e.message;
    }
  }
  // Made without the safety set-up, the builtin refuses to run.
  scripts.factory.probes.clear();
  // These joints are accepted in the first test, so the refusal here cannot come from the
  // argument.
  const asttest::Error e = asttest::errorOf([&] {
    compiler::ProgramPtr program = scripts.compile("  a = is_within_safety_limits(" + listText(rig.q.toVector()) + ")");
    cgtest::runToEnd(*program, env);
  });
  EXPECT_EQ(e.id, "unknown_runtime_error") << e.message;
}

}  // namespace
