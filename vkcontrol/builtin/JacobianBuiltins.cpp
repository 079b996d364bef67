/*
 * Gives scripts the arm's Jacobians, mass matrix, velocity-dependent torques, gravity and base
 * acceleration. For the builtins with arguments, popArguments keeps an omitted joint, speed or
 * tool argument as an empty optional, and pushResult fills it from the device before it computes,
 * so a default reflects the device at the time of the push. The two builtins without arguments
 * read their value in init and only push it later. The helpers at the top turn a missing
 * environment, device or gravity handler into a script exception that names the builtin.
 */
#include "vkcontrol/builtin/JacobianBuiltins.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <array>
#include <cstdio>
#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/builtin/KinematicsBuiltins.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;
namespace args = kinematics_args;

namespace {

// Looks at the top value without removing it, so the caller can choose how to pop it. The empty
// test has to come before the access.
runtime::const_ref_val top(const runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  return stack.fromTop(0);
}

// The None convention: None leaves the default to the device; otherwise the
// value stack's optional pop (which names "None or List[6]" / "None or
// Pose" when refusing).
std::optional<math::Q> popOptionalJoints(runtime::ValueStack& stack) {
  // An empty optional records that the argument was left out, which no joint vector could express,
  // since any six numbers may be a real position.
  if (top(stack).kind == ValueKind::None) {
    stack.pop();
    return std::nullopt;
  }
  // None has already been handled, so the Q() given here does not stand for an omitted argument;
  // pushResult picks the real default.
  return stack.popOptionalList6(math::Q());
}

std::optional<math::Vector6d> popOptionalSpeeds(runtime::ValueStack& stack) {
  if (top(stack).kind == ValueKind::None) {
    stack.pop();
    return std::nullopt;
  }
  return stack.popOptionalList6(math::Vector6d());
}

std::optional<math::Transform3d> popOptionalTcp(runtime::ValueStack& stack) {
  if (top(stack).kind == ValueKind::None) {
    stack.pop();
    return std::nullopt;
  }
  return stack.popOptionalPose(math::Transform3d());
}

dev::IRobotDevice& activeDevice(runtime::IRuntimeEnvironment* env, const std::string& function) {
  // A missing environment and an environment without a device end in the same exception, so
  // callers may pass a null env and use the returned reference without a test.
  dev::IRobotDevice* device = env == nullptr ? nullptr : env->getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(function + ": no active robot device");
  return *device;
}

// The device whose dynamics model and payload the dynamics builtins use: the
// one the runtime machine was built with (an environment that names none
// gives its active device).
dev::RealRobotDevice& dynamicsDevice(runtime::IRuntimeEnvironment* env, const std::string& function) {
  dev::IRobotDevice* device = env == nullptr ? nullptr : env->getRealDevice();
  if (device == nullptr && env != nullptr) device = env->getRobotDevice();
  // A dynamic_cast of a null pointer gives null, so the one test below covers a missing
  // environment, a missing device and a device of another type.
  auto* arm = dynamic_cast<dev::RealRobotDevice*>(device);
  if (arm == nullptr) throw rex::unknownRuntimeErrorException(function + ": no robot device with a dynamics model");
  return *arm;
}

runtime::CombinedGravityHandler& gravityHandler(runtime::IRuntimeEnvironment* env, const std::string& function) {
  runtime::CombinedGravityHandler* handler = env == nullptr ? nullptr : env->getCombinedGravityHandler();
  if (handler == nullptr) throw rex::unknownRuntimeErrorException(function + ": no gravity handler");
  return *handler;
}

std::array<double, 36> rowMajor(const math::Matrix6d& m) {
  std::array<double, 36> values{};
  for (std::size_t r = 0; r < 6; ++r) {
    // Element (r, c) lands at r * 6 + c: row 1, column 2 goes to index 8.
    for (std::size_t c = 0; c < 6; ++c) values[r * 6 + c] = m[r][c];
  }
  return values;
}

std::string valueText(double v) {
  // With "%f" the largest double takes 309 digits, a point, six decimals and perhaps a sign, 317
  // characters at most, so the text fits whole.
  char text[400];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// One damping parameter: above 0 and, where given, below the upper bound.
double popDamping(runtime::ValueStack& stack, const char* keyword, bool hasUpper, double upper) {
  const double v = stack.popFloat();
  // Written as negated comparisons so that a NaN is refused too. The upper bound is exclusive: sbm
  // 0.2 with sbp 0.2 is refused. With hasUpper false the upper argument is ignored.
  if (!(v > 0.0) || (hasUpper && !(v < upper))) {
    throw rex::invalidArgumentValueException("get_damped_jacobian_inv", keyword, valueText(v));
  }
  return v;
}

}  // namespace

// --- get_jacobian ------------------------------------------------------------

get_jacobian::get_jacobian() { setSignature(*this, ID, 0, 2, {"q", "tcp"}); }

void get_jacobian::pushDefaultArguments(runtime::ValueStack& heap) {
  // One None for q and one for tcp, which popArguments turns into empty optionals.
  heap.pushNone();
  heap.pushNone();
}

void get_jacobian::popArguments(runtime::ValueStack& stack) {
  // The arguments were pushed as q, then tcp, so they come off in the opposite order; swapping the
  // two lines would test a pose as a joint list.
  tcp_ = popOptionalTcp(stack);
  q_ = popOptionalJoints(stack);
}

void get_jacobian::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  // An omitted q means the target joint positions, not the measured ones that
  // get_damped_jacobian_inv uses. The device is asked only for what is missing, so with both
  // arguments given activeDevice is not called here.
  const math::Q q = q_ ? *q_ : activeDevice(env, name).getTargetJointPositions(0);
  const math::Transform3d tcp = tcp_ ? *tcp_ : activeDevice(env, name).getTcp();
  stack.pushMatrix(rowMajor(kinematics::jacobian(q, tcp, args::activeLinks(env, name))));
}

// --- get_jacobian_time_derivative ---------------------------------------------

get_jacobian_time_derivative::get_jacobian_time_derivative() { setSignature(*this, ID, 0, 3, {"q", "qd", "tcp"}); }

void get_jacobian_time_derivative::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNone();
  heap.pushNone();
  heap.pushNone();
}

void get_jacobian_time_derivative::popArguments(runtime::ValueStack& stack) {
  // Reverse of the signature order q, qd, tcp.
  tcp_ = popOptionalTcp(stack);
  qd_ = popOptionalSpeeds(stack);
  q_ = popOptionalJoints(stack);
}

void get_jacobian_time_derivative::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  // Each argument falls back on its own: a script may give q alone and have it combined with the
  // device's target speeds and its TCP.
  const math::Q q = q_ ? *q_ : activeDevice(env, name).getTargetJointPositions(0);
  const math::Vector6d qd = qd_ ? *qd_ : activeDevice(env, name).getTargetJointSpeeds(0);
  const math::Transform3d tcp = tcp_ ? *tcp_ : activeDevice(env, name).getTcp();
  stack.pushMatrix(rowMajor(kinematics::jacobianDerivative(q, qd, tcp, args::activeLinks(env, name))));
}

// --- get_damped_jacobian_inv ---------------------------------------------------

get_damped_jacobian_inv::get_damped_jacobian_inv() {
  setSignature(*this, ID, 0, 8, {"q", "tcp", "v", "beta", "sam", "sap", "sbm", "sbp"});
}

void get_damped_jacobian_inv::pushDefaultArguments(runtime::ValueStack& heap) {
  // For q and tcp the default is the string "default" rather than None, because this builtin pops
  // them with the kinematics_args helpers. The pushes follow the signature order q, tcp, v, beta,
  // sam, sap, sbm, sbp.
  heap.pushString("default");
  heap.pushString("default");
  heap.pushNumberList(math::Vector6d());
  // From here on the defaults must pass popDamping themselves: beta 0.02 is below 1, sam 0.05
  // below sap 0.2, and sbm 0.1 below sbp 0.2.
  heap.pushFloat(0.02);
  heap.pushFloat(0.05);
  heap.pushFloat(0.2);
  heap.pushFloat(0.1);
  heap.pushFloat(0.2);
}

void get_damped_jacobian_inv::popArguments(runtime::ValueStack& stack) {
  // The upper parameter of each pair lies above its lower one on the stack, so sbp_ is known when
  // sbm is checked against it, and sap_ when sam is. This order must stay in step with the
  // signature.
  sbp_ = popDamping(stack, "sbp", false, 0.0);
  sbm_ = popDamping(stack, "sbm", true, sbp_);
  sap_ = popDamping(stack, "sap", false, 0.0);
  sam_ = popDamping(stack, "sam", true, sap_);
  beta_ = popDamping(stack, "beta", true, 1.0);
  v_ = stack.popList6();
  tcp_ = args::popTcp(stack);
  q_ = args::popJointsOrDefault(stack);
}

void get_damped_jacobian_inv::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  // An omitted q means the measured joint positions here, unlike the target positions used by the
  // other builtins.
  const math::Q q = q_ ? *q_ : activeDevice(env, name).getActualJointPositions();
  const math::Transform3d tcp = tcp_ ? *tcp_ : args::activeTcp(env, name);
  // Both are filled in by the call below and become the second and third members of the result.
  double minSingularValue = 0.0;
  bool towardsSingularity = false;
  const math::Matrix6d inverse = kinematics::dampedJacobianInverse(
      beta_, sam_, sap_, sbm_, sbp_, q, tcp, v_, args::activeLinks(env, name), minSingularValue, towardsSingularity);

  // The member names have to be interned in the running program, so a call without a current
  // thread or program is refused before anything is pushed.
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  runtime::Program* program = thread == nullptr ? nullptr : thread->program();
  if (program == nullptr) throw rex::unknownRuntimeErrorException(name + " called outside a program");
  // The order here fixes which name goes with which value: it must match the order in which the
  // members are pushed below.
  const std::int32_t names[3] = {static_cast<std::int32_t>(program->internString("jacobianInv")),
                                 static_cast<std::int32_t>(program->internString("minSingularVal")),
                                 static_cast<std::int32_t>(program->internString("towardsSingularity"))};
  // The struct is built in steps: its header goes on the stack first, then the three members, and
  // finalizeStruct closes it.
  stack.pushStruct(3, &program->getIdentifiers());
  {
    // The header is named before the members move it.
    runtime::struct_val header = runtime::struct_val::of(stack.refFromTop(0));
    // refFromTop(0) finds the header only while nothing lies on top of it, so this loop has to
    // stay ahead of the member pushes.
    for (std::uint32_t i = 0; i < 3; ++i) header.getMember(i).setNameIndex(names[i]);
  }
  // Matrix, number and flag, matching jacobianInv, minSingularVal and towardsSingularity.
  stack.pushMatrix(rowMajor(inverse));
  stack.pushFloat(minSingularValue);
  stack.pushBool(towardsSingularity);
  stack.finalizeStruct();
}

// --- get_mass_matrix ----------------------------------------------------------

get_mass_matrix::get_mass_matrix() { setSignature(*this, ID, 0, 2, {"q", "include_rotor_inertia"}); }

void get_mass_matrix::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNone();
  // Rotor inertia is left out unless the script asks for it.
  heap.pushBool(false);
}

void get_mass_matrix::popArguments(runtime::ValueStack& stack) {
  includeRotorInertia_ = stack.popBool();
  q_ = popOptionalJoints(stack);
}

void get_mass_matrix::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  // The default q comes from the active device, while the model and payload come from
  // dynamicsDevice, which prefers the device named by getRealDevice. The two need not be the same
  // object.
  const math::Q q = q_ ? *q_ : activeDevice(env, name).getTargetJointPositions(0);
  dev::RealRobotDevice& arm = dynamicsDevice(env, name);
  // The payload is read from the device at this point, so the matrix reflects the payload held
  // when the result is pushed.
  stack.pushMatrix(rowMajor(arm.getDynamics().getMassMatrix(q, arm.getPayloadData(), includeRotorInertia_)));
}

// --- get_coriolis_and_centrifugal_torques ----------------------------------------

get_coriolis_and_centrifugal_torques::get_coriolis_and_centrifugal_torques() {
  setSignature(*this, ID, 0, 2, {"q", "qd"});
}

void get_coriolis_and_centrifugal_torques::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNone();
  heap.pushNone();
}

void get_coriolis_and_centrifugal_torques::popArguments(runtime::ValueStack& stack) {
  // qd was pushed last and is popped first; popping the two the other way round would swap speeds
  // and positions without an error, as both are lists of six.
  qd_ = popOptionalSpeeds(stack);
  q_ = popOptionalJoints(stack);
}

void get_coriolis_and_centrifugal_torques::pushResult(runtime::ValueStack& stack) {
  runtime::IRuntimeEnvironment* env = environment();
  const math::Q q = q_ ? *q_ : activeDevice(env, name).getTargetJointPositions(0);
  const math::Vector6d qd = qd_ ? *qd_ : activeDevice(env, name).getTargetJointSpeeds(0);
  dev::RealRobotDevice& arm = dynamicsDevice(env, name);
  // Only q, qd and the payload vary between calls; the two remaining vectors are
  // default-constructed and both flags are off.
  stack.pushNumberList(arm.getDynamics().getTorques(q, qd, math::Vector6d(), arm.getPayloadData(), math::Vector6d(),
                                                    false, false));
}

// --- get_gravity ------------------------------------------------------------------

get_gravity::get_gravity() { setSignature(*this, ID, 0, 0, {}); }

void get_gravity::init(bool& finished) {
  // The value is taken once, in init, and the builtin finishes in the same call; pushResult hands
  // over this copy even if the handler changes in between.
  value_ = gravityHandler(environment(), name).getGravity();
  finished = true;
}

void get_gravity::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(value_); }

// --- get_base_acceleration ----------------------------------------------------------

get_base_acceleration::get_base_acceleration() { setSignature(*this, ID, 0, 0, {}); }

void get_base_acceleration::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  runtime::IComputedTarget* target = computedTarget();
  // The target is dereferenced further down, so its absence has to stop the builtin here.
  if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
  safety::ComplianceH5* checker = env == nullptr ? nullptr : env->getCompliance();
  // Without a compliance checker the scale is 1.0, so the axis groups get an unreduced value.
  const double scale = checker == nullptr ? 1.0 : checker->getComplianceResult().getScale();
  const std::optional<math::Vector3d> carried =
      activeDevice(env, name).getAxisGroups().getBaseAcceleration(*target, scale);
  // The axis groups take precedence. The gravity handler is consulted only when they give no
  // value, so a missing handler raises an exception only in that case.
  value_ = carried ? *carried : gravityHandler(env, name).getBaseAcceleration();
  finished = true;
}

void get_base_acceleration::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(value_); }

}  // namespace builtin
