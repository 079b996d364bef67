// The dynamics builtins from compiled scripts: the mass matrix and the
// Coriolis torques on the dynamics model and payload of the device the
// runtime was built with (also while the program drives the simulated
// device, whose target joints give the defaults), the gravity of the
// gravity handler, the base acceleration from an axis group that carries
// the base or else the handler's added acceleration, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "math/Q.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/builtin/JacobianBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace {

using math::Vector6d;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::ReturnRef;

// Scripts assign a builtin's result to the global a, and the tests compare it with a direct call
// on the same dynamics object or with values planted in mocks. The environment hands out two
// devices, the active one and the real one, and the fixture gives their mocks different numbers,
// so a result shows which device was asked. Tests change the scene by swapping the environment's
// pointers before running a script. This first class supplies a computed target whose setpoint
// stays as the test leaves it.
class FixedComputedTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

// The active device and the real device are separate pointers, so a test can let the program drive
// a simulated device while the robot stays reachable. The pointers are borrowed and start as null;
// the arm and the computed target belong to the environment.
class DynamicsEnvironment : public builtintest::TimerEnvironment {
 public:
  const configuration::RobotKinematicModel* getKinematicModel() override { return arm.model.get(); }
  dev::IRobotDevice* getRobotDevice() override { return active; }
  dev::IRobotDevice* getRealDevice() override { return real; }
  runtime::CombinedGravityHandler* getGravityHandler() override { return gravity; }
  runtime::IComputedTarget* getComputedTarget() override { return &computed; }

  kintest::TestArm arm;
  dev::IRobotDevice* active = nullptr;
  dev::IRobotDevice* real = nullptr;
  runtime::CombinedGravityHandler* gravity = nullptr;
  FixedComputedTarget computed;
};

const Vector6d Q0{0.3, -1.2, 1.1, -1.4, -1.5, 0.2};
const Vector6d QD{0.4, -0.3, 0.6, 0.2, -0.5, 0.9};

// Seventeen significant digits bring a double back unchanged when the script parses it: 0.3 is
// written as 0.29999999999999999, which reads as the same value. Fewer digits could use up the
// 1e-12 tolerance of the comparisons.
std::string listText(const Vector6d& v) {
  std::string text = "[";
  for (std::size_t i = 0; i < 6; ++i) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", v[i]);
    text += (i > 0 ? ", " : "") + std::string(number);
  }
  return text + "]";
}

// Flattens row by row so that the result can be compared index by index with the 36 numbers a
// script matrix yields.
std::vector<double> rowMajor(const math::Matrix6d& m) {
  std::vector<double> values;
  for (std::size_t r = 0; r < 6; ++r) {
    for (std::size_t c = 0; c < 6; ++c) values.push_back(m[r][c]);
  }
  return values;
}

std::vector<double> values(const Vector6d& v) { return {v.data(), v.data() + 6}; }

// The environment is declared last and therefore destroyed first, so the devices and the gravity
// handler it points to outlive it.
class DynamicsScripts : public ::testing::Test {
 protected:
  DynamicsScripts() : gravity(nullptr) {
    env.real = &real;
    // By default the robot is also the active device; the tests for simulation and for refusals
    // replace this.
    env.active = &real;
    env.gravity = &gravity;
    // Returns a reference into the environment's arm, so the scripts and the expected values
    // computed in the tests use one and the same model.
    ON_CALL(real, getDynamics()).WillByDefault(ReturnRef(*env.arm.dynamics));
    ON_CALL(real, getPayloadData()).WillByDefault(Return(realPayload));
    ON_CALL(real, getTargetJointPositions(0)).WillByDefault(Return(math::Q(Q0)));
    ON_CALL(real, getTargetJointSpeeds(0)).WillByDefault(Return(QD));
    ON_CALL(real, getToolTemperature()).WillByDefault(Return(36.5));
    // Half the robot's joint values, and below a payload of 7.0 against the robot's 1.5, make a
    // value read from the wrong device visible in the result.
    ON_CALL(shadow, getTargetJointPositions(0)).WillByDefault(Return(math::Q(Q0 * 0.5)));
    ON_CALL(shadow, getTargetJointSpeeds(0)).WillByDefault(Return(QD * 0.5));
    ON_CALL(shadow, getPayloadData()).WillByDefault(Return(configuration::PayloadData(7.0, {0, 0, 0.2}, {})));
    // Handed out by reference, so a base acceleration set on the axis group later in a test is
    // seen by the next script.
    ON_CALL(shadow, getAxisGroup()).WillByDefault(ReturnRef(axes));
  }

  // A program that does not end is reported here but still returned, because the callers read the
  // globals from it.
  compiler::ProgramPtr run(const std::string& body) {
    compiler::ProgramPtr program = scripts.compile(body);
    EXPECT_TRUE(cgtest::runToEnd(*program, env)) << body;
    return program;
  }
  // Gives an empty vector when the global is missing, unset or not a matrix, which the size check
  // in expectClose then reports. The numbers are copied out while the program that holds them is
  // still alive.
  std::vector<double> matrix(const std::string& expression) {
    compiler::ProgramPtr program = run("  a = " + expression);
    const std::int32_t slot = program->findGlobalSlot("a");
    if (slot < 0 || program->globalEntry(slot) < 0) return {};
    const runtime::const_ref_val ref = program->globalRef(slot);
    if (ref.kind != runtime::ValueKind::Matrix) return {};
    return runtime::matrix_val::of(ref).toDoubles();
  }
  builtintest::Value eval(const std::string& expression) {
    compiler::ProgramPtr program = run("  a = " + expression);
    return builtintest::valueOf(*program, "a");
  }
  // Compiling happens inside the guarded call too, so an error raised by the compiler is captured
  // just like one raised while running.
  asttest::Error error(const std::string& expression) {
    return asttest::errorOf([&] {
      compiler::ProgramPtr program = scripts.compile("  a = " + expression);
      cgtest::runToEnd(*program, env);
    });
  }
  kinematics::Dynamics& dynamics() { return *env.arm.dynamics; }

  configuration::PayloadData realPayload{1.5, math::Vector3d(0.01, 0.0, 0.05), Vector6d{0.01, 0.02, 0.03, 0, 0, 0}};
  NiceMock<dev::MockRealRobotDevice> real;
  NiceMock<dev::MockRobotDevice> shadow;
  actin::testing::FakeAxisGroup axes;
  runtime::CombinedGravityHandler gravity;
  builtintest::Scripts scripts;
  DynamicsEnvironment env;
};

void expectClose(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what) {
  // The assertion leaves this helper alone, not the calling test. It keeps the loop from indexing
  // past the shorter vector.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << what << " element " << i;
}

TEST_F(DynamicsScripts, MassMatrixAndCoriolisTorquesOfTheDevicesModel) {
  const math::Q q(Q0);
  const Vector6d zero;
  // The script passes no joints, so it has to pick up the device's target positions, which the
  // mock sets to Q0.
  expectClose(matrix("get_mass_matrix()"), rowMajor(dynamics().getMassMatrix(q, realPayload, false)), "default q");
  expectClose(matrix("get_mass_matrix(" + listText(Q0) + ", True)"),
              rowMajor(dynamics().getMassMatrix(q, realPayload, true)), "with rotors");
  expectClose(matrix("get_mass_matrix(include_rotor_inertia=True)"),
              rowMajor(dynamics().getMassMatrix(q, realPayload, true)), "keyword");
  // One expected vector serves the call with defaults and the call with explicit lists, since the
  // mock's target speeds equal QD.
  const Vector6d coriolis = dynamics().getTorques(q, QD, zero, realPayload, zero, false, false);
  expectClose(eval("get_coriolis_and_centrifugal_torques()").numbers, values(coriolis), "default q, qd");
  expectClose(eval("get_coriolis_and_centrifugal_torques(" + listText(Q0) + ", " + listText(QD) + ")").numbers,
              values(coriolis), "given q, qd");
  // Without speed there are no velocity torques, whatever the pose.
  expectClose(eval("get_coriolis_and_centrifugal_torques(None, " + listText(zero) + ")").numbers,
              std::vector<double>(6, 0.0), "at rest");
}

TEST_F(DynamicsScripts, WhileSimulatedTheDefaultsComeFromTheActiveDeviceAndTheModelFromTheRobot) {
  env.active = &shadow;
  const math::Q q(Q0 * 0.5);
  // Joints at half of Q0 come from the active device, but the payload expected is the robot's 1.5
  // and not the active device's 7.0.
  expectClose(matrix("get_mass_matrix()"), rowMajor(dynamics().getMassMatrix(q, realPayload, false)), "mass");
  const Vector6d zero;
  expectClose(eval("get_coriolis_and_centrifugal_torques()").numbers,
              values(dynamics().getTorques(q, QD * 0.5, zero, realPayload, zero, false, false)), "coriolis");
  // The temperature is set on the robot's mock, so it has to be read there although another device
  // is active.
  EXPECT_EQ(eval("get_tool_temp()").number, 36.5);
}

TEST_F(DynamicsScripts, GravityAndBaseAcceleration) {
  gravity.setGravity(math::Vector3d(0.0, 0.0, 9.82));
  EXPECT_EQ(eval("get_gravity()").numbers, (std::vector<double>{0.0, 0.0, 9.82}));
  // No axis group carries the base: the handler's added acceleration.
  env.active = &shadow;
  EXPECT_EQ(eval("get_base_acceleration()").numbers, (std::vector<double>{0.0, 0.0, 0.0}));
  gravity.setBaseAcceleration(math::Vector3d(0.5, 0.0, 0.0));
  EXPECT_EQ(eval("get_base_acceleration()").numbers, (std::vector<double>{0.5, 0.0, 0.0}));
  // The gravity excludes the added base acceleration.
  EXPECT_EQ(eval("get_gravity()").numbers, (std::vector<double>{0.0, 0.0, 9.82}));
  // An axis group carries the base: its answer.
  axes.baseAcceleration_ = math::Vector3d(0.0, 1.25, 0.0);
  // The handler still holds 0.5 along x, so this result shows that the axis group's answer
  // replaces it: a sum would give 0.5, 1.25, 0.
  EXPECT_EQ(eval("get_base_acceleration()").numbers, (std::vector<double>{0.0, 1.25, 0.0}));
}

TEST_F(DynamicsScripts, Refusals) {
  struct Case {
    std::string call;
    const char* id;
    const char* text;
  };
  // The id is compared whole, the text is searched for as a fragment of the message.
  const Case cases[] = {
      {"get_mass_matrix(\"default\")", "type_mismatch", "'None or List[6]'"},
      {"get_mass_matrix(None, 1.5)", "type_not_bool", ""},
      {"get_coriolis_and_centrifugal_torques(None, p[0, 0, 0, 0, 0, 0])", "type_mismatch", "'None or List[6]'"},
  };
  for (const Case& c : cases) {
    const asttest::Error e = error(c.call);
    EXPECT_EQ(e.id, c.id) << c.call << ": " << e.message;
    EXPECT_NE(e.message.find(c.text), std::string::npos) << c.call << ": " << e.message;
  }
  // A device without a dynamics model, and no gravity handler.
  env.real = &shadow;
  env.active = &shadow;
  EXPECT_NE(error("get_mass_matrix()").message.find("no robot device with a dynamics model"), std::string::npos);
  EXPECT_EQ(error("get_tool_temp()").id, "unknown_runtime_error");
  // The active device's axis group still carries no base, so the base acceleration falls back to
  // the handler and meets the null pointer as well.
  env.gravity = nullptr;
  EXPECT_NE(error("get_gravity()").message.find("no gravity handler"), std::string::npos);
  EXPECT_NE(error("get_base_acceleration()").message.find("no gravity handler"), std::string::npos);
  env.active = nullptr;
  env.real = nullptr;
  EXPECT_NE(error("get_coriolis_and_centrifugal_torques()").message.find("no active robot device"),
            std::string::npos);
}

}  // namespace
