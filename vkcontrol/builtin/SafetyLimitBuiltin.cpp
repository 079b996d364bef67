/*
 * Answers whether a position lies within the safety limits, in one pass through init. popArguments
 * stores the arguments in members, init completes whichever of joints and pose was not given and
 * runs the compliance tests on both, and pushResult hands out the verdict. The members outlive a
 * call, so each call must overwrite what the previous one left.
 */
#include "vkcontrol/builtin/SafetyLimitBuiltin.h"

#include <string>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

is_within_safety_limits::is_within_safety_limits(const safety::Setup* setup,
                                                 const configuration::IGeometryConf* geometry)
    : setup_(setup) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"position", "qNear"};
  // Without a geometry the radius stays empty, which init takes as a reason to refuse the call.
  if (geometry != nullptr) elbowRadius_ = geometry->getElbowRadius();
}

void is_within_safety_limits::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushNone(); }

void is_within_safety_limits::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  // qNear is the last argument and so lies on top; it has to come off before position can be read.
  if (stack.fromTop(0).kind == ValueKind::None) {
    stack.pop();
    // Drops the qNear of an earlier call, which init would otherwise use as this call's starting
    // guess.
    qNear_.reset();
  } else {
    qNear_ = math::Q(stack.popList6());
  }
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const runtime::const_ref_val position = stack.fromTop(0);
  if (position.kind == ValueKind::List) {
    joints_ = math::Q(stack.popList6());
    jointsGiven_ = true;
  } else if (position.kind == ValueKind::Pose) {
    pose_ = stack.popPose();
    jointsGiven_ = false;
  } else {
    // Anything else would leave the argument on the stack and test the
    // previous call's values.
    throw rex::typeMismatchException("List[6] or Pose", runtime::getTypeName(position));
  }
}

void is_within_safety_limits::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  const configuration::RobotKinematicModel* model = env == nullptr ? nullptr : env->getKinematicModel();
  safety::ComplianceH5* compliance = env == nullptr ? nullptr : env->getComplianceChecker();
  if (model == nullptr || compliance == nullptr || setup_ == nullptr || !elbowRadius_) {
    throw rex::unknownRuntimeErrorException(name + ": the safety checks are not available");
  }
  // From here on the verdict is only ever lowered to false, so a later test that passes cannot
  // undo an earlier failure.
  result_ = true;
  const math::Transform3d tcp = env->getTcpOffset();
  const kinematics::UncalibLinks& links = model->getUncalibratedLinks();
  if (jointsGiven_) {
    pose_ = kinematics::forwardKinematics(joints_, tcp, links).toPose();
  } else {
    math::Q qNear;
    if (qNear_) {
      qNear = *qNear_;
    } else {
      runtime::IComputedTarget* computed = computedTarget();
      if (computed == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
      qNear = computed->getJointPositions();
    }
    // Starts as a failure, so that only a solver that sets it to 0 counts as having found a
    // solution.
    std::int32_t status = 1;
    joints_ = kinematics::inverseKinematicsAnalytic(math::Transform3d(pose_), qNear, tcp, model->getDhConf(), status);
    if (status != 0) {
      utility::log(utility::LOG_WARNING, "is_within_safety_limits: Inv. Kin. cannot find a solution (singularity).");
      result_ = false;
    }
  }
  if (compliance->violatesJointLimits(joints_)) result_ = false;
  if (compliance->violatesPoseLimits(math::Transform3d(pose_), tcp.toPose())) result_ = false;
  safety::SafetyKinematicState state(&setup_->getToolSpheres().getSpheres(), &links, *elbowRadius_);
  // The zero vector stands for the joint speeds: the position is judged as if the arm were at rest
  // there, whatever its present motion.
  state.update(joints_, math::Vector6d());
  if (compliance->violatesKinematicStateLimits(state)) result_ = false;
  // The answer is complete already, so the call ends without needing a step.
  finished = true;
}

void is_within_safety_limits::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

}  // namespace builtin
