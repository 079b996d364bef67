// The kinematics builtins, called from compiled scripts on the test arm:
// forward kinematics and link poses against the kinematics library, the
// inverse kinematics with its process-wide cache (the key's tolerance per
// motion version, exact limits, the calibrated links), the step charges,
// the "default" conventions and the argument errors.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/KinematicsBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace {

using math::Vector6d;

class FixedComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

class KinematicsEnvironment : public builtintest::TimerEnvironment {
 public:
  const configuration::RobotKinematicModel* getKinematicModel() override { return arm.model.get(); }
  math::Transform3d getTcpOffset() override { return tcp; }
  std::uint32_t getMotionVersion() override { return version; }
  runtime::IComputedTarget* getComputedTarget() override { return &computed; }

  kintest::TestArm arm;
  math::Transform3d tcp{Vector6d{0, 0, 0.1, 0, 0, 0}};
  std::uint32_t version = 2;
  FixedComputedTarget computed;
};

const Vector6d Q0{0.3, -1.2, 1.1, -1.4, -1.5, 0.2};

std::string listText(const Vector6d& v) {
  std::string text = "[";
  for (std::size_t i = 0; i < 6; ++i) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", v[i]);
    text += (i > 0 ? ", " : "") + std::string(number);
  }
  return text + "]";
}

std::string poseText(const Vector6d& v) { return "p" + listText(v); }

class KinematicsScripts : public ::testing::Test {
 protected:
  KinematicsScripts() { builtin::InverseKinematicsCache::instance() = builtin::InverseKinematicsCache(); }

  compiler::ProgramPtr runBody(const std::string& body) {
    compiler::ProgramPtr program = scripts.compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << body;
    return program;
  }
  std::vector<double> numbers(runtime::Program& program, const std::string& global = "a") {
    const std::int32_t slot = program.findGlobalSlot(global);
    if (slot < 0 || program.globalEntry(slot) < 0) return {};
    const runtime::const_ref_val ref = program.globalRef(slot);
    if (ref.kind == runtime::ValueKind::Pose) {
      const runtime::PoseValues p = runtime::readPose(ref.data);
      return {p.begin(), p.end()};
    }
    return builtintest::valueOf(program, global).numbers;
  }
  std::vector<double> eval(const std::string& expression) {
    compiler::ProgramPtr program = runBody("  a = " + expression);
    return numbers(*program);
  }
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile(body);
      cgtest::runToEnd(*program, env);
    });
  }
  static void expectNear(const std::vector<double>& got, const Vector6d& expected, double tolerance,
                         const std::string& what) {
    ASSERT_EQ(got.size(), 6u) << what;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << what << " element " << i;
  }

  builtintest::Scripts scripts;
  KinematicsEnvironment env;
};

TEST_F(KinematicsScripts, ForwardKinematicsAndLinkPosesFollowTheCalibratedLinks) {
  const kinematics::CalibLinks links = env.arm.links();
  const Vector6d withActiveTcp = kinematics::forwardKinematicsPose(Q0, env.tcp, links);
  expectNear(eval("get_forward_kin(" + listText(Q0) + ")"), withActiveTcp, 1e-12, "active tcp");
  expectNear(eval("get_forward_kin(" + listText(Q0) + ", \"default\")"), withActiveTcp, 1e-12, "\"default\" tcp");
  const Vector6d tool{0.01, 0.02, 0.2, 0.1, 0, 0};
  expectNear(eval("get_forward_kin(" + listText(Q0) + ", " + poseText(tool) + ")"),
             kinematics::forwardKinematicsPose(Q0, math::Transform3d(tool), links), 1e-12, "given tcp");

  // j = 6 (the default) is the flange: forward kinematics with a zero TCP.
  expectNear(eval("get_link_pose(" + listText(Q0) + ")"),
             kinematics::forwardKinematicsPose(Q0, math::Transform3d(), links), 1e-12, "flange");
  expectNear(eval("get_link_pose(" + listText(Q0) + ", 0)"), Vector6d(), 0.0, "base");
  expectNear(eval("get_link_pose(" + listText(Q0) + ", 3)"),
             kinematics::forwardKinematicsToJoint(Q0, 3, links).toPose(), 1e-12, "joint 3");

  // Another calibration gives other answers at once.
  env.arm.randomize(7);
  expectNear(eval("get_forward_kin(" + listText(Q0) + ")"),
             kinematics::forwardKinematicsPose(Q0, env.tcp, env.arm.links()), 1e-12, "recalibrated");
}

TEST_F(KinematicsScripts, ArgumentErrors) {
  struct Case {
    std::string body;
    const char* id;
    const char* text;  // a part of the message, or empty
  };
  const std::string q = listText(Q0);
  const Case cases[] = {
      {"  a = get_forward_kin(" + q + ", 5)", "type_not_pose", "not 'Int'"},
      {"  a = get_forward_kin(" + q + ", \"tool\")", "type_not_pose", ""},
      {"  a = get_forward_kin(\"home\")", "type_not_list_size", "size 6"},
      {"  a = get_forward_kin([1, 2, 3])", "type_not_list_size", ""},
      // A joint value that is no number has no pose (a literal beyond range
      // does not compile; a product does).
      {"  a = get_forward_kin([1e300 * 1e300, 0, 0, 0, 0, 0])", "invalid_argument_value", "('joint 0 is inf')"},
      {"  a = get_forward_kin([0, 0, 0, 0, -1e300 * 1e300, 0])", "invalid_argument_value", "('joint 4 is -inf')"},
      {"  i = 1e300 * 1e300\n  a = get_forward_kin([0, 0, 0, i - i, 0, 0])", "invalid_argument_value",
       "('joint 3 is"},
      // Nor one beyond the whole turns a joint position counts (about
      // 1.349e10 rad either way), which would be pinned to another angle.
      {"  a = get_forward_kin([1e300, 0, 0, 0, 0, 0])", "invalid_argument_value",
       "argument 'q' has invalid value ('joint 0 is 1e+300, beyond the range of a joint angle')"},
      {"  a = get_forward_kin([1e17, 0, 0, 0, 0, 0])", "invalid_argument_value",
       "('joint 0 is 1e+17, beyond the range of a joint angle')"},
      {"  a = get_forward_kin([0, 0, 0, 0, 0, -1.35e10])", "invalid_argument_value",
       "('joint 5 is -1.35e+10, beyond the range of a joint angle')"},
      // A TCP value that is no number has no pose either.
      {"  i = 1e300 * 1e300\n  a = get_forward_kin(" + q + ", p[i - i, 0, 0, 0, 0, 0])", "invalid_argument_value",
       "argument 'tcp' has invalid value ('x is"},
      {"  i = 1e300 * 1e300\n  a = get_forward_kin(" + q + ", p[0, 0, 0, 0, i, 0])", "invalid_argument_value",
       "argument 'tcp' has invalid value ('ry is inf')"},
      {"  a = get_link_pose(" + q + ", -1)", "invalid_argument_value", "('-1')"},
      {"  a = get_link_pose(" + q + ", 7)", "invalid_argument_value", "argument 'j'"},
      {"  a = get_inverse_kin(p[0.3, 0.1, 0.4, 0, 3.14, 0], \"near\")", "inv_kin_arg_qnear", "get_inverse_kin"},
      {"  a = get_inverse_kin(p[0.3, 0.1, 0.4, 0, 3.14, 0], 5)", "inv_kin_arg_qnear", ""},
      {"  a = get_inverse_kin(" + q + ")", "inv_kin_arg", "get_inverse_kin: Parameter must be a Pose"},
      {"  a = get_inverse_kin_has_solution(" + q + ")", "inv_kin_arg", ""},
      {"  a = get_numerical_inverse_kin(" + q + ", " + q + ", 0.001, 0.001)", "type_not_pose", ""},
      // The default joints come from the active device; without one the
      // call is refused instead of reading through a null device.
      {"  a = get_forward_kin()", "unknown_runtime_error", "no active robot device"},
      {"  a = get_link_pose()", "unknown_runtime_error", "no active robot device"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error(c.body);
    EXPECT_EQ(e.id, c.id) << c.body << ": " << e.message;
    EXPECT_NE(e.message.find(c.text), std::string::npos) << c.body << ": " << e.message;
  }
  // Just inside the range of a joint angle, the pose is that of the angle.
  const Vector6d far{1.349e10, 0, 0, 0, 0, -1.349e10};
  expectNear(eval("get_forward_kin([1.349e10, 0, 0, 0, 0, -1.349e10])"),
             kinematics::forwardKinematicsPose(math::Q(far), env.tcp, env.arm.links()), 1e-12, "far turns");
}

TEST_F(KinematicsScripts, InverseKinematicsRoundTripsAndKeepsTotalAngles) {
  const kinematics::CalibLinks links = env.arm.links();
  const Vector6d x = kinematics::forwardKinematicsPose(Q0, env.tcp, links);
  // A near guess; the answer lies at Q0.
  const Vector6d qnear{0.35, -1.15, 1.05, -1.45, -1.45, 0.25};
  expectNear(eval("get_inverse_kin(" + poseText(x) + ", " + listText(qnear) + ")"), Q0, 1e-7, "solution");
  // The commanded joints of the cycle stand for "default".
  env.computed.setpoint.positions = math::Q(qnear);
  expectNear(eval("get_inverse_kin(" + poseText(x) + ")"), Q0, 1e-7, "default qnear");

  // A qnear of 7.0 rad on the last joint gives total angles near it.
  Vector6d farNear = qnear;
  farNear[5] = 7.0;
  Vector6d expected = Q0;
  expected[5] = Q0[5] + 2 * 3.141592653589793;
  expectNear(eval("get_inverse_kin(" + poseText(x) + ", " + listText(farNear) + ")"), expected, 1e-7, "revolution");

  const Vector6d numerical = Vector6d{0.31, -1.19, 1.09, -1.41, -1.49, 0.21};
  expectNear(eval("get_numerical_inverse_kin(" + poseText(x) + ", " + listText(numerical) + ", 1e-10, 1e-10)"), Q0,
             1e-7, "numerical");
}

// A script asking twice for targets 1e-7 m apart: under motion version 2
// the second answer is the cached first one (a tolerance of 1e-6), under
// motion version 1 it is computed anew for its own target (1e-9).
TEST_F(KinematicsScripts, ScriptsSeeTheCacheToleranceOfTheirMotionVersion) {
  const kinematics::CalibLinks links = env.arm.links();
  const Vector6d x = kinematics::forwardKinematicsPose(Q0, env.tcp, links);
  Vector6d moved = x;
  moved[0] += 1e-7;
  const Vector6d qnear{0.35, -1.15, 1.05, -1.45, -1.45, 0.25};
  const std::string body = "  a = get_inverse_kin(" + poseText(x) + ", " + listText(qnear) + ")\n" +
                           "  b = get_inverse_kin(" + poseText(moved) + ", " + listText(qnear) + ")";
  for (const std::uint32_t version : {2u, 1u}) {
    env.version = version;
    builtin::InverseKinematicsCache::instance() = builtin::InverseKinematicsCache();
    compiler::ProgramPtr program = runBody(body);
    const std::vector<double> a = numbers(*program, "a");
    const std::vector<double> b = numbers(*program, "b");
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    if (version == 2) {
      EXPECT_EQ(a, b) << "motion version 2: the cached answer";
    } else {
      EXPECT_NE(a, b) << "motion version 1: computed for the moved target";
      const Vector6d reached = kinematics::forwardKinematicsPose(Vector6d{b[0], b[1], b[2], b[3], b[4], b[5]},
                                                                 env.tcp, links);
      EXPECT_NEAR(reached[0], moved[0], 1e-9);
    }
  }
}

TEST_F(KinematicsScripts, AnUnreachablePoseIsCachedAsFailedAndRaisesOnlyInGetInverseKin) {
  const std::string far = "p[5, 0, 0, 0, 0, 0]";
  const std::string q = listText(Q0);
  compiler::ProgramPtr program =
      runBody("  a = get_inverse_kin_has_solution(" + far + ", " + q + ")\n  b = get_inverse_kin_has_solution(" +
              poseText(kinematics::forwardKinematicsPose(Q0, env.tcp, env.arm.links())) + ", " + q + ")");
  EXPECT_EQ(builtintest::valueOf(*program, "a").text, "False");
  EXPECT_EQ(builtintest::valueOf(*program, "b").text, "True");
  runBody("  a = get_inverse_kin_has_solution(" + far + ", " + q + ")");
  const asttest::Error e = error("  a = get_inverse_kin(" + far + ", " + q + ")");
  EXPECT_EQ(e.id, "inv_kin_convergence");
  EXPECT_NE(e.message.find("Script function get_inverse_kin is unable"), std::string::npos) << e.message;
  const asttest::Error numerical = error("  a = get_numerical_inverse_kin(" + far + ", " + q + ", 1e-10, 1e-10)");
  EXPECT_EQ(numerical.id, "inv_kin_convergence");
  EXPECT_NE(numerical.message.find("Script function get_numerical_inverse is unable"), std::string::npos)
      << numerical.message;
}

// The cache key: nearly equal transforms by the motion version's tolerance,
// exactly equal limits, and the same calibrated links.
TEST_F(KinematicsScripts, TheCacheAnswersOnlyTheSameRequest) {
  const kinematics::CalibLinks links = env.arm.links();
  const math::Transform3d target = kinematics::forwardKinematics(Q0, env.tcp, links);
  const math::Q qnear(Q0);
  builtin::InverseKinematicsCache cache;
  EXPECT_FALSE(cache.matches(target, env.tcp, qnear, 1e-10, 1e-10, 1e-6, links));
  EXPECT_EQ(cache.status(), 1);
  cache.store(target, env.tcp, qnear, 1e-10, 1e-10, qnear, 0, links);
  EXPECT_TRUE(cache.matches(target, env.tcp, qnear, 1e-10, 1e-10, 1e-6, links));
  math::Transform3d moved = target;
  moved.translation[0] += 5e-7;
  EXPECT_TRUE(cache.matches(moved, env.tcp, qnear, 1e-10, 1e-10, 1e-6, links));
  EXPECT_FALSE(cache.matches(moved, env.tcp, qnear, 1e-10, 1e-10, 1e-9, links));
  EXPECT_FALSE(cache.matches(target, env.tcp, qnear, 1.1e-10, 1e-10, 1e-6, links));
  EXPECT_FALSE(cache.matches(target, env.tcp, qnear, 1e-10, 1.1e-10, 1e-6, links));
  env.arm.randomize(3);
  EXPECT_FALSE(cache.matches(target, env.tcp, qnear, 1e-10, 1e-10, 1e-6, env.arm.links()));
}

// A computed request costs 162 steps and a cached one 15: a loop of equal
// requests runs many more per cycle than a loop of different ones, and the
// step budget makes the second loop yield to the next cycles.
TEST_F(KinematicsScripts, StepChargesOfComputedAndCachedRequests) {
  const Vector6d x = kinematics::forwardKinematicsPose(Q0, env.tcp, env.arm.links());
  const std::string body = "  i = 0\n  while i < 100:\n    a = get_inverse_kin(" + poseText(x) + ", " +
                           listText(Q0) + ", %s)\n    i = i + 1\n  end";
  auto cycles = [&](const std::string& limitExpression) {
    std::string text = body;
    text.replace(text.find("%s"), 2, limitExpression);
    compiler::ProgramPtr program = scripts.compile(text);
    return builtintest::cyclesToEnd(*program, env);
  };
  const int cached = cycles("1e-10, 1e-10");
  // Each pass changes maxPositionError, so each is computed.
  const int computed = cycles("1e-10 + i * 1e-12, 1e-10");
  // 100 * 15 plus the loop's own steps fit in one budget of 2500; 100 * 162
  // need at least 7.
  EXPECT_LE(cached, 2);
  EXPECT_GE(computed, 7);
  EXPECT_LE(computed, 10);
}

std::vector<double> rowMajor(const math::Matrix6d& m) {
  std::vector<double> values;
  for (std::size_t r = 0; r < 6; ++r) {
    for (std::size_t c = 0; c < 6; ++c) values.push_back(m[r][c]);
  }
  return values;
}

std::vector<double> matrixOf(runtime::Program& program, const std::string& global) {
  const std::int32_t slot = program.findGlobalSlot(global);
  if (slot < 0 || program.globalEntry(slot) < 0) return {};
  const runtime::const_ref_val ref = program.globalRef(slot);
  if (ref.kind != runtime::ValueKind::Matrix) return {};
  return runtime::matrix_val::of(ref).toDoubles();
}

void expectClose(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << what << " element " << i;
}

TEST_F(KinematicsScripts, JacobiansAreTheKinematicsLibrarysRowByRow) {
  const kinematics::CalibLinks links = env.arm.links();
  const Vector6d tool{0, 0, 0.15, 0, 0, 0};
  const Vector6d qd{0.1, -0.2, 0.3, 0.1, 0.05, -0.4};
  compiler::ProgramPtr program = runBody("  a = get_jacobian(" + listText(Q0) + ", " + poseText(tool) +
                                         ")\n  b = get_jacobian_time_derivative(" + listText(Q0) + ", " +
                                         listText(qd) + ", " + poseText(tool) + ")");
  expectClose(matrixOf(*program, "a"), rowMajor(kinematics::jacobian(Q0, math::Transform3d(tool), links)), "J");
  expectClose(matrixOf(*program, "b"),
              rowMajor(kinematics::jacobianDerivative(Q0, qd, math::Transform3d(tool), links)), "dJ");
}

TEST_F(KinematicsScripts, DampedInverseChecksItsParametersInOrderAndReturnsTheStruct) {
  const std::string q = listText(Q0);
  struct Case {
    std::string call;
    const char* id;
    const char* text;
  };
  const Case cases[] = {
      // sbm keeps its default 0.1, which is not below sbp = 0.1.
      {"get_damped_jacobian_inv(" + q + ", sbp=0.1)", "invalid_argument_value", "'sbm' has invalid value ('0.100000')"},
      {"get_damped_jacobian_inv(" + q + ", sbp=0)", "invalid_argument_value", "'sbp'"},
      {"get_damped_jacobian_inv(" + q + ", sap=-1)", "invalid_argument_value", "'sap'"},
      {"get_damped_jacobian_inv(" + q + ", sam=0.3)", "invalid_argument_value", "'sam'"},
      {"get_damped_jacobian_inv(" + q + ", beta=1)", "invalid_argument_value", "'beta' has invalid value ('1.000000')"},
      // The first failing check is reported: sbp before beta.
      {"get_damped_jacobian_inv(" + q + ", beta=1, sbp=-1)", "invalid_argument_value", "'sbp'"},
      {"get_damped_jacobian_inv(None)", "type_not_list_size", ""},
      {"get_damped_jacobian_inv(" + q + ", 5)", "type_not_pose", ""},
      {"get_jacobian(\"default\")", "type_mismatch", "'None or List[6]'"},
      {"get_jacobian(" + q + ", 5)", "type_mismatch", "'None or Pose'"},
      {"get_jacobian_time_derivative(" + q + ", \"x\")", "type_mismatch", "'None or List[6]'"},
      // The defaults come from the device; without one the call is refused.
      {"get_jacobian()", "unknown_runtime_error", "no active robot device"},
      {"get_damped_jacobian_inv()", "unknown_runtime_error", "no active robot device"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error("  a = " + c.call);
    EXPECT_EQ(e.id, c.id) << c.call << ": " << e.message;
    EXPECT_NE(e.message.find(c.text), std::string::npos) << c.call << ": " << e.message;
  }

  compiler::ProgramPtr program =
      runBody("  r = get_damped_jacobian_inv(" + q + ", beta=0.999)\n  m = r.jacobianInv\n  a = r.minSingularVal\n"
              "  b = r.towardsSingularity");
  double minSingular = 0.0;
  bool towards = true;
  const math::Matrix6d expected = kinematics::dampedJacobianInverse(0.999, 0.05, 0.2, 0.1, 0.2, math::Q(Q0), env.tcp,
                                                                    Vector6d(), env.arm.links(), minSingular, towards);
  expectClose(matrixOf(*program, "m"), rowMajor(expected), "damped inverse");
  EXPECT_NEAR(builtintest::valueOf(*program, "a").number, minSingular, 1e-12);
  // With v all zeros the direction test is skipped.
  EXPECT_EQ(builtintest::valueOf(*program, "b").text, "False");
}

}  // namespace
