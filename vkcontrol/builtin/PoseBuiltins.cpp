/*
 * Computes the pose arithmetic of the script language: adding, composing, inverting, measuring and
 * interpolating poses, and converting rotations and wrenches. A call runs in a fixed order:
 * popArguments moves the arguments from the value stack into members, init calls compute, and
 * pushResult puts the result member back on the stack. Rotations are combined as matrices or
 * transforms, not by adding rotation vectors. The two builtins that use a line path also need the
 * tool's equivalent radius and the program's motion version.
 */
#include "vkcontrol/builtin/PoseBuiltins.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/Transform3d.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/trajectory/LinePath.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

namespace {

// Only NaN is looked for; an infinite component passes.
bool hasNaN(const math::Vector6d& v) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (std::isnan(v[i])) return true;
  }
  return false;
}

// Translation and rotation are given separately because pose_add and pose_sub combine them
// independently, unlike a product of transforms.
math::Vector6d poseOf(const math::Rotation3d& r, const math::Vector3d& p) {
  math::Vector6d pose;
  pose.setTranslation(p);
  pose.setRotation(math::rotationMatrixToRotationVector(r));
  return pose;
}

// The equivalent radius of the tool; a builtin made without the tool
// configuration refuses to guess one.
double equivalentRadius(const configuration::IToolConf* toolConf, const std::string& name) {
  if (toolConf == nullptr) throw rex::unknownRuntimeErrorException(name + ": no tool configuration");
  return toolConf->getEquivalentRadius();
}

// The distance tolerance of the running program's motion version.
double distanceTolerance(runtime::IRuntimeEnvironment* env) {
  // Without an environment the motion version counts as 2, which gives the tolerance 1e-6.
  const std::uint32_t version = env != nullptr ? env->getMotionVersion() : 2u;
  return version == 1 ? 1e-9 : 1e-6;
}

}  // namespace

std::string nanReportList(const math::Vector6d& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < 6; ++i) {
    // "%#g" writes six significant digits, at most about 13 characters with sign and exponent, so
    // 64 bytes hold any double.
    char number[64];
    // A NaN with its sign bit set prints as "nan" too.
    std::snprintf(number, sizeof number, "%#g", std::isnan(values[i]) ? std::fabs(values[i]) : values[i]);
    // The separator goes before every value but the first, so 1 followed by NaN starts as
    // "[1.00000, nan, ".
    if (i > 0) text += ", ";
    text += number;
  }
  return text + "]";
}

pose_fun::pose_fun(std::int32_t id, std::vector<std::string> keywords, bool restricted) : restricted_(restricted) {
  name = builtinName(id);
  // The count has to be read before the keywords are moved into argumentNames below; after the
  // move the vector's size can no longer be relied on.
  requiredArgumentCount = static_cast<std::int32_t>(keywords.size());
  optionalArgumentCount = 0;
  argumentNames = std::move(keywords);
}

void two_pose_fun::popArguments(runtime::ValueStack& stack) {
  // The last argument lies on top of the stack, so the second pose comes off first. Swapping the
  // two pops would swap the operands, which matters because rotations do not commute.
  second_ = stack.popPose();
  first_ = stack.popPose();
}

void two_pose_fun::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

// The translations are summed as they stand, so the second one is not turned by the first pose's
// rotation. Only the rotations are multiplied, first times second.
void pose_add::compute() {
  const math::Rotation3d r = math::rotationVectorToMatrix(first_) * math::rotationVectorToMatrix(second_);
  result_ = poseOf(r, first_.getTranslation() + second_.getTranslation());
  if (hasNaN(result_)) {
    throw rex::runtimeErrorUnknownProblemException("pose_add::init() Got a NAN " + nanReportList(result_) + "\n");
  }
}

// This undoes pose_add: with R = R2^T * R1 and p = p1 - p2, adding the result to the second pose
// gives R2 * R = R1 and p2 + p = p1.
void pose_sub::compute() {
  const math::Rotation3d r =
      math::rotationVectorToMatrix(second_).transpose() * math::rotationVectorToMatrix(first_);
  result_ = poseOf(r, first_.getTranslation() - second_.getTranslation());
}

// Here the second translation is turned by the first rotation. With first = [1, 0, 0, 0, 0, pi/2]
// and second = [1, 0, 0, 0, 0, 0] the position is [1, 1, 0], where pose_add gives [2, 0, 0].
void pose_trans::compute() {
  result_ = (math::Transform3d(first_) * math::Transform3d(second_)).toPose();
  if (hasNaN(result_)) {
    throw rex::runtimeErrorUnknownProblemException("pose_trans::init() Got a NAN " + nanReportList(result_) + "\n");
  }
}

void pose_inv::popArguments(runtime::ValueStack& stack) { pose_ = stack.popPose(); }
void pose_inv::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

// The inverse translation is -R^T * p, not just -p: [1, 0, 0, 0, 0, pi/2] becomes [0, 1, 0, 0, 0,
// -pi/2].
void pose_inv::compute() {
  result_ = math::Transform3d(pose_).inverse().toPose();
  if (hasNaN(result_)) {
    utility::log(utility::LOG_WARNING, "pose_inv::init(runtimeEnv) Got a NAN %s", nanReportList(result_).c_str());
  }
}

void point_dist::popArguments(runtime::ValueStack& stack) {
  second_ = stack.popPose();
  first_ = stack.popPose();
}
void point_dist::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

void point_dist::compute() { result_ = (second_.getTranslation() - first_.getTranslation()).norm(); }

void pose_dist::popArguments(runtime::ValueStack& stack) {
  second_ = stack.popPose();
  first_ = stack.popPose();
}
void pose_dist::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

void pose_dist::compute() {
  // The radius turns an angle into a length so that it can be compared with the translation. With
  // a radius of 0.1, a move of 0.05 that also turns by pi/2 has the length 0.157, set by the
  // rotation.
  const double w = equivalentRadius(toolConf_, name);
  const trajectory::LinePath path(math::Transform3d(first_), math::Transform3d(second_), w,
                                  distanceTolerance(environment()));
  result_ = path.getLength();
}

void interpolate_pose::popArguments(runtime::ValueStack& stack) {
  // alpha is the last argument and has to come off first, so that x_to is on top when its kind is
  // examined below.
  alpha_ = stack.popFloat();
  // The emptiness check has to precede fromTop(0), which looks at the top value without popping
  // it.
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const runtime::const_ref_val top = stack.fromTop(0);
  if (top.kind == ValueKind::List) {
    // A Pose in x_from is refused by the list pop.
    to_ = stack.popList6();
    from_ = stack.popList6();
  } else if (top.kind == ValueKind::Pose) {
    to_ = stack.popPose();
    from_ = stack.popPose();
  } else {
    // Anything else would leave both pose arguments on the stack.
    throw rex::typeMismatchException("Pose or List", runtime::getTypeName(top));
  }
}

void interpolate_pose::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

void interpolate_pose::compute() {
  const double w = equivalentRadius(toolConf_, name);
  const trajectory::LinePath path(math::Transform3d(from_), math::Transform3d(to_), w,
                                  distanceTolerance(environment()));
  // The path is addressed by distance, not by fraction, hence the product: alpha 0.25 on a path of
  // length 0.4 asks for the pose at 0.1. The path is built as in pose_dist, so both work with the
  // same length.
  result_ = path.getPose(alpha_ * path.getLength());
}

void rotvec2rpy::popArguments(runtime::ValueStack& stack) { vector_ = stack.popVector3(); }
// The angles go back as a plain list of three numbers, the form that rpy2rotvec pops again.
void rotvec2rpy::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }
void rotvec2rpy::compute() { result_ = math::rotationVectorToRpy(vector_); }

void rpy2rotvec::popArguments(runtime::ValueStack& stack) { vector_ = stack.popVector3(); }
void rpy2rotvec::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }
void rpy2rotvec::compute() { result_ = math::rpyToRotationVector(vector_); }

void wrench_trans::popArguments(runtime::ValueStack& stack) {
  // The wrench is taken as a list of six numbers and the transform as a Pose; the result is pushed
  // as a list too, since a wrench is not a pose.
  wrench_ = stack.popList6();
  transform_ = stack.popPose();
}
void wrench_trans::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }

void wrench_trans::compute() {
  result_ = math::transformWrench(math::Transform3d(transform_), wrench_);
  if (hasNaN(result_)) {
    throw rex::runtimeErrorUnknownProblemException("wrench_trans::init() Got a NAN " + nanReportList(result_) + "\n");
  }
}

}  // namespace builtin
