/*
 * Answers script calls about the arm's pose, link poses and joint solutions. Arguments come off
 * the value stack last parameter first, and the text "default" becomes an empty optional that init
 * fills, so defaults are read when the call starts and not when its arguments are popped. init
 * solves and pushResult hands over the answer. get_inverse_kin leaves its answer in the
 * process-wide cache instead of a member and reads it back in pushResult, so no other request may
 * be stored between those two steps. The numerical solver neither reads nor writes that cache.
 */
#include "vkcontrol/builtin/KinematicsBuiltins.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "driverH5/dev/IRobotDevice.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using runtime::ValueKind;

namespace {

// pushDefaultArguments pushes this text and the pop helpers compare against it, so a script that
// writes it out gets the same result as one that omits the argument.
constexpr const char* DEFAULT_TEXT = "default";
// Passed to both solvers, so a change shifts which requests converge for get_inverse_kin and
// get_numerical_inverse_kin alike.
constexpr std::int32_t IK_ITERATIONS = 15;

// Constructed before main and alive to the end of the process.
InverseKinematicsCache processCache;

// Refuses an empty stack before looking into it. The result refers to a value still on the stack,
// so callers read its kind or type name before they pop.
runtime::const_ref_val top(const runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  return stack.fromTop(0);
}

// Whether the top is a String, which is popped; its text goes to `text`.
bool popStringIfAny(runtime::ValueStack& stack, std::string& text) {
  if (top(stack).kind != ValueKind::String) return false;
  text = stack.popString();
  return true;
}

std::string poseLine(const char* label, const math::Vector6d& v) {
  char line[400];
  // snprintf cuts the text at the end of the buffer: %f prints a value near 1e300 with some 300
  // digits, so six such values would not fit into 400 bytes.
  std::snprintf(line, sizeof line, "get_inverse_kin %s: [%f, %f, %f, %f, %f, %f]", label, v[0], v[1], v[2], v[3],
                v[4], v[5]);
  return line;
}

}  // namespace

// --- the cache ---------------------------------------------------------------

InverseKinematicsCache& InverseKinematicsCache::instance() { return processCache; }

// Poses and joints match within the tolerance, while limits and links must be equal. A hit
// therefore returns the joints solved for the stored target, not for the slightly different one
// asked for. A NaN limit equals nothing, so such a request is computed afresh each time.
bool InverseKinematicsCache::matches(const math::Transform3d& t, const math::Transform3d& tool, const math::Q& q,
                                     double positionLimit, double orientationLimit, double tolerance,
                                     const kinematics::Links& currentLinks) const {
  return valid && target.isClose(t, tolerance) && tcp.isClose(tool, tolerance) && qnear.isClose(q, tolerance) &&
         maxPositionError == positionLimit && maxOrientationError == orientationLimit &&
         links == currentLinks.getLinkArray();
}

// Overwrites the single entry, failed solves included, so that status and solution belong to the
// same request.
void InverseKinematicsCache::store(const math::Transform3d& t, const math::Transform3d& tool, const math::Q& q,
                                   double positionLimit, double orientationLimit, const math::Q& answer,
                                   std::int32_t code, const kinematics::Links& currentLinks) {
  target = t;
  tcp = tool;
  qnear = q;
  maxPositionError = positionLimit;
  maxOrientationError = orientationLimit;
  solutionQ = answer;
  statusCode = code;
  links = currentLinks.getLinkArray();
  valid = true;
}

// --- shared argument rules ---------------------------------------------------

namespace kinematics_args {

std::optional<math::Transform3d> popTcp(runtime::ValueStack& stack) {
  const runtime::const_ref_val v = top(stack);
  if (v.kind == ValueKind::Pose) return math::Transform3d(stack.popPose());
  if (v.kind == ValueKind::String) {
    // Taken before the pop, since v refers to the value that popString removes.
    const std::string typeName = runtime::getTypeName(v);
    if (stack.popString() == DEFAULT_TEXT) return std::nullopt;
    throw rex::typeNotPoseException(typeName);
  }
  throw rex::typeNotPoseException(runtime::getTypeName(v));
}

std::optional<math::Q> popJointsOrDefault(runtime::ValueStack& stack) {
  const runtime::const_ref_val v = top(stack);
  if (v.kind == ValueKind::List) return math::Q(stack.popList6());
  std::string text;
  // A text other than "default" is already popped at this point, while a value of another kind is
  // still on the stack; both get the same error.
  if (popStringIfAny(stack, text) && text == DEFAULT_TEXT) return std::nullopt;
  throw rex::typeNotListSizeException(6);
}

kinematics::CalibLinks activeLinks(runtime::IRuntimeEnvironment* env, const std::string& function) {
  // The model is asked on each call, so a new calibration takes effect with the next builtin that
  // starts.
  const configuration::RobotKinematicModel* model = env == nullptr ? nullptr : env->getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(function + ": no kinematic model");
  return model->getCalibratedLinks();
}

math::Transform3d activeTcp(runtime::IRuntimeEnvironment* env, const std::string& function) {
  if (env == nullptr) throw rex::unknownRuntimeErrorException(function + ": no runtime environment");
  return env->getTcpOffset();
}

math::Q defaultTargetJoints(runtime::IRuntimeEnvironment* env, const std::string& function) {
  dev::IRobotDevice* device = env == nullptr ? nullptr : env->getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(function + ": no active robot device");
  return device->getTargetJointPositions(0);
}

void chargeSteps(runtime::IRuntimeEnvironment* env, std::uint32_t steps) {
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  // Without an environment or a current thread the cost is dropped and the call still succeeds.
  if (thread != nullptr) thread->addInstructions(steps);
}

bool isWithinJointAngleRange(double totalAngle) {
  // The total angle of the largest count of whole turns.
  constexpr double LIMIT = 2147483647.0 * 2.0 * M_PI;
  // The limit is about 1.349e10 rad and is itself excluded: 7.0, a little over one turn, passes
  // and 2e10 does not. NaN and the infinities fail the first test.
  return std::isfinite(totalAngle) && std::fabs(totalAngle) < LIMIT;
}

}  // namespace kinematics_args

namespace args = kinematics_args;

// --- get_forward_kin ---------------------------------------------------------

get_forward_kin::get_forward_kin() { setSignature(*this, ID, 0, 2, {"q", "tcp"}); }

void get_forward_kin::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushString(DEFAULT_TEXT);
  heap.pushString(DEFAULT_TEXT);
}

void get_forward_kin::popArguments(runtime::ValueStack& stack) {
  // The tcp is on top because it is the last parameter. A Pose is taken here so that its numbers
  // can be checked before a transform is built from them; "default" and wrong kinds go to popTcp.
  if (top(stack).kind == ValueKind::Pose) {
    // A TCP value that is no number gives a pose of no numbers: refused,
    // named.
    static constexpr const char* NAMES[6] = {"x", "y", "z", "rx", "ry", "rz"};
    const math::Vector6d tcp = stack.popPose();
    for (unsigned i = 0; i < 6; ++i) {
      if (!std::isfinite(tcp[i])) {
        char text[64];
        std::snprintf(text, sizeof text, "%s is %g", NAMES[i], tcp[i]);
        throw rex::invalidArgumentValueException(name, "tcp", text);
      }
    }
    tcp_ = math::Transform3d(tcp);
  } else {
    tcp_ = args::popTcp(stack);
  }
  if (top(stack).kind != ValueKind::List) {
    q_ = args::popJointsOrDefault(stack);
    return;
  }
  // A joint value that is no number, or beyond the turns a joint position
  // counts, would give the pose of another angle (joint positions keep NaN
  // as angle 0 and pin the count of turns at its largest): refused, named.
  const math::Vector6d q = stack.popList6();
  for (unsigned i = 0; i < 6; ++i) {
    if (!args::isWithinJointAngleRange(q[i])) {
      char text[96];
      // Joints count from 0 in the message: a NaN in the first list element reads "joint 0 is
      // nan".
      if (std::isfinite(q[i])) {
        std::snprintf(text, sizeof text, "joint %u is %g, beyond the range of a joint angle", i, q[i]);
      } else {
        std::snprintf(text, sizeof text, "joint %u is %g", i, q[i]);
      }
      throw rex::invalidArgumentValueException(name, "q", text);
    }
  }
  q_ = math::Q(q);
}

void get_forward_kin::init(bool& finished) {
  // Each argument falls back on its own. With q given, no robot device is needed, only an
  // environment with a kinematic model.
  const math::Q q = q_ ? *q_ : args::defaultTargetJoints(environment(), name);
  const math::Transform3d tcp = tcp_ ? *tcp_ : args::activeTcp(environment(), name);
  result_ = kinematics::forwardKinematicsPose(q, tcp, args::activeLinks(environment(), name));
  finished = true;
}

void get_forward_kin::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

// --- get_inverse_kin ---------------------------------------------------------

get_inverse_kin::get_inverse_kin() : get_inverse_kin(ID) {}

// The id is a parameter so that get_inverse_kin_has_solution can register its own while sharing
// the signature, defaults, argument rules and init. One argument is required and four are
// optional, so pushDefaultArguments must push four values in this order.
get_inverse_kin::get_inverse_kin(std::int32_t id) {
  setSignature(*this, id, 1, 4, {"x", "qnear", "maxPositionError", "maxOrientationError", "tcp"});
}

void get_inverse_kin::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushString(DEFAULT_TEXT);
  heap.pushFloat(1e-10);
  heap.pushFloat(1e-10);
  heap.pushString(DEFAULT_TEXT);
}

void get_inverse_kin::popArguments(runtime::ValueStack& stack) {
  // Pops run against the signature: tcp, the two limits, qnear, then x. Changing the parameter
  // order means changing this order and the defaults with it.
  tcp_ = args::popTcp(stack);
  maxOrientationError_ = stack.popFloat();
  maxPositionError_ = stack.popFloat();
  const runtime::const_ref_val q = top(stack);
  if (q.kind == ValueKind::List) {
    qnear_ = math::Q(stack.popList6());
  } else {
    std::string text;
    if (!popStringIfAny(stack, text) || text != DEFAULT_TEXT) {
      throw rex::invKinArgQnearException("get_inverse_kin");
    }
    // Drops a qnear from an earlier call on the same object, which init would otherwise prefer to
    // the commanded joints.
    qnear_.reset();
  }
  if (top(stack).kind != ValueKind::Pose) throw rex::invKinArgException("get_inverse_kin");
  x_ = stack.popPose();
}

void get_inverse_kin::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  const math::Transform3d target(x_);
  const math::Transform3d tcp = tcp_ ? *tcp_ : args::activeTcp(env, name);
  math::Q qnear;
  if (qnear_) {
    qnear = *qnear_;
  } else {
    // While the robot moves, an omitted qnear differs from cycle to cycle, so a repeated request
    // hits the cache only as long as these joints stay within the tolerance.
    runtime::IComputedTarget* computed = computedTarget();
    if (computed == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
    qnear = computed->getJointPositions();
  }
  const kinematics::CalibLinks links = args::activeLinks(env, name);
  // Two targets that differ by a step between these tolerances are solved separately under motion
  // version 1 and share one answer under the others.
  const double tolerance = (env != nullptr && env->getMotionVersion() == 1) ? 1e-9 : 1e-6;
  InverseKinematicsCache& cache = InverseKinematicsCache::instance();
  finished = true;
  // A stored failure is a hit too: repeating it costs the cached price, logs nothing, and leaves
  // pushResult to report the stored status again.
  if (cache.matches(target, tcp, qnear, maxPositionError_, maxOrientationError_, tolerance, links)) {
    args::chargeSteps(env, InverseKinematicsCache::CACHED_COST);
    return;
  }
  // 0 means solved. Starting at 1 makes a status the solver leaves untouched count as a failure.
  std::int32_t status = 1;
  double positionError = 1.0;
  double orientationError = 1.0;
  const math::Q solution = kinematics::inverseKinematics(target, qnear, tcp, links, status, true, &positionError,
                                                         &orientationError, maxPositionError_, maxOrientationError_,
                                                         IK_ITERATIONS);
  // Stored before the status is examined, because pushResult takes both status and joints from the
  // cache, for failures as well.
  cache.store(target, tcp, qnear, maxPositionError_, maxOrientationError_, solution, status, links);
  if (status != 0) {
    // Logs how far the start joints' pose lies from the target, using the same tcp and links as
    // the solve. Nothing is thrown here, since get_inverse_kin_has_solution shares this init and
    // has to answer False for a failure.
    const math::Vector6d nearPose = kinematics::forwardKinematics(qnear, tcp, links).toPose();
    const double targetNorm = x_.getTranslation().norm();
    const double nearNorm = nearPose.getTranslation().norm();
    const double distance = (nearPose.getTranslation() - x_.getTranslation()).norm();
    utility::log(utility::LOG_INFO, "%s", poseLine("target pose", x_).c_str());
    utility::log(utility::LOG_INFO, "get_inverse_kin target pose norm: %f", targetNorm);
    utility::log(utility::LOG_INFO, "%s", poseLine("qnear", qnear.toVector()).c_str());
    utility::log(utility::LOG_INFO, "%s", poseLine("qnear pose", nearPose).c_str());
    utility::log(utility::LOG_INFO, "get_inverse_kin qnear pose norm: %f", nearNorm);
    utility::log(utility::LOG_INFO, "get_inverse_kin pose/qnear dist: %f", distance);
  }
  args::chargeSteps(env, InverseKinematicsCache::COMPUTED_COST);
}

void get_inverse_kin::pushResult(runtime::ValueStack& stack) {
  const InverseKinematicsCache& cache = InverseKinematicsCache::instance();
  // A failed solve has stored joints as well, so the status must be tested before they are handed
  // out.
  if (cache.status() != 0) throw rex::invKinConvergenceException("get_inverse_kin");
  stack.pushNumberList(cache.solution().toVector());
}

void get_inverse_kin_has_solution::pushResult(runtime::ValueStack& stack) {
  // Turns the status that get_inverse_kin would raise on into a False.
  stack.pushBool(InverseKinematicsCache::instance().status() == 0);
}

// --- get_numerical_inverse_kin -----------------------------------------------

get_numerical_inverse_kin::get_numerical_inverse_kin() {
  // Four required arguments and no optional ones, hence no default arguments. q_near must be a
  // list here, as popArguments has no branch for the text "default".
  setSignature(*this, ID, 4, 0, {"x", "q_near", "maxPositionError", "maxOrientationError"});
}

void get_numerical_inverse_kin::popArguments(runtime::ValueStack& stack) {
  maxOrientationError_ = stack.popFloat();
  maxPositionError_ = stack.popFloat();
  qnear_ = math::Q(stack.popList6());
  x_ = stack.popPose();
}

void get_numerical_inverse_kin::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  // There is no tcp parameter, so the active TCP applies. The solution goes to result_, and a
  // failure throws from here before finished is set, so pushResult needs no status check.
  const math::Transform3d tcp = args::activeTcp(env, name);
  std::int32_t status = 1;
  double positionError = 1.0;
  double orientationError = 1.0;
  result_ = kinematics::inverseKinematicsNumerical(math::Transform3d(x_), qnear_, tcp, args::activeLinks(env, name),
                                                   status, &positionError, &orientationError, maxPositionError_,
                                                   maxOrientationError_, IK_ITERATIONS);
  // The error names the builtin as it always has.
  if (status != 0) throw rex::invKinConvergenceException("get_numerical_inverse");
  finished = true;
}

void get_numerical_inverse_kin::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_.toVector()); }

// --- get_link_pose -----------------------------------------------------------

get_link_pose::get_link_pose() { setSignature(*this, ID, 0, 2, {"q", "j"}); }

void get_link_pose::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushString(DEFAULT_TEXT);
  heap.pushInt(6);
}

void get_link_pose::popArguments(runtime::ValueStack& stack) {
  const std::int32_t j = stack.popInt();
  // Compared as unsigned: negative values are out of range too.
  if (static_cast<std::uint32_t>(j) > 6u) {
    throw rex::invalidArgumentValueException("get_link_pose", "j", std::to_string(j));
  }
  j_ = j;
  q_ = args::popJointsOrDefault(stack);
}

void get_link_pose::init(bool& finished) {
  const math::Q q = q_ ? *q_ : args::defaultTargetJoints(environment(), name);
  // No TCP is passed, so changing the active TCP leaves this pose as it is, unlike get_forward_kin
  // with its default tcp.
  result_ = kinematics::forwardKinematicsToJoint(q, j_, args::activeLinks(environment(), name)).toPose();
  finished = true;
}

void get_link_pose::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

}  // namespace builtin
