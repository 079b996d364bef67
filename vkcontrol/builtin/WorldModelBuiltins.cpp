/*
 * Gives scripts access to the world model of the robot device they drive: its frame tree, the
 * masses on it and the axis groups tied to it. A call works through the builtin's own fields:
 * popArguments fills them from the value stack, init does the work, and pushResult, where there is
 * a result, puts it on the stack. The device is looked up through the environment at each use, so
 * no reference to it is kept between stages. attach_frame and move_frame consult the frame tracker
 * before they touch the tree. reset_world_model is the one builtin here that can leave init
 * unfinished and carry on in step.
 */
#include "vkcontrol/builtin/WorldModelBuiltins.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <cmath>
#include <optional>
#include <string>
#include <typeinfo>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/actin/wrapper/IWorldModelMassProperties.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/OffsetProvider.h"
#include "vkcontrol/runtime/PayloadTransition.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin::builtin_with_world_model {

// The frame test comes first, so a name that is both a frame and an axis passes without its
// position status being read. For an axis, a status other than undefined or pending passes.
void validateReferenceFrame(dev::IRobotDevice& device, const std::string& name) {
  if (device.getWorldModelFrames().isFrame(name)) return;
  const actin::interfaces::IAxisGroup& axes = device.getAxisGroups();
  if (axes.isAxisGroup(name)) return;
  if (axes.isAxis(name)) {
    const std::int32_t status = axes.getAxisPositionStatus(name);
    if (status == actin::kAxisPositionUndefined) {
      throw runtime_exception::axisPositionUndefinedException(name);
    }
    if (status == actin::kAxisPositionPending) throw runtime_exception::axisPositionPendingException(name);
    return;
  }
  throw runtime_exception::worldModelObjectDoesNotExistException("frame/axis_group/axis", name);
}

}  // namespace builtin::builtin_with_world_model

namespace builtin::world_model {

namespace rex = runtime_exception;

namespace {

// Turns a missing environment or device into a script error that names the builtin. Callers can
// therefore use the reference unchecked, and after this call they also know that environment() is
// not null.
dev::IRobotDevice& deviceOf(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  dev::IRobotDevice* device = env == nullptr ? nullptr : env->getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no active robot device");
  return *device;
}

actin::interfaces::IWorldModelFrames& framesOf(const runtime::builtin_fun& b) {
  return deviceOf(b).getWorldModelFrames();
}

// The target joints (kind 0) when the first of the names that is not empty
// hangs below the flange; nothing otherwise.
std::optional<math::Vector6d> jointsFor(const runtime::builtin_fun& b, std::initializer_list<const std::string*> names) {
  dev::IRobotDevice& device = deviceOf(b);
  const actin::interfaces::IActinState& state = device.getActinState();
  for (const std::string* name : names) {
    if (name->empty()) continue;
    if (state.isBelowFlange(*name)) return device.getTargetJointPositions(0).toVector();
    return std::nullopt;
  }
  return std::nullopt;
}

// The operations that always take joints are given the target joints; for
// frames that do not move with the arm they do not change the answer.
math::Vector6d jointsOrTarget(const runtime::builtin_fun& b, const std::string& name) {
  const std::optional<math::Vector6d> q = jointsFor(b, {&name});
  return q ? *q : deviceOf(b).getTargetJointPositions(0).toVector();
}

// The frame tracker at provider 3 of the trajectory offsetter; none without
// an offsetter or a provider there. A provider of another kind is refused
// with std::bad_cast.
const motion_control::frame_tracking::FrameTracker* frameTracker(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  motion_control::ITrajectoryOffsetterControl* control = env == nullptr ? nullptr : env->getOffsetterControl();
  motion_control::IOffsetProvider* provider =
      control == nullptr ? nullptr : control->getProvider(motion_control::FRAME_TRACKER_INDEX);
  if (provider == nullptr) return nullptr;
  return &dynamic_cast<const motion_control::frame_tracking::FrameTracker&>(*provider);
}

// The name of the frame that frame tracking follows when it hangs below
// `name` (or is it); nothing otherwise.
std::optional<std::string> trackedFrameBelow(const runtime::builtin_fun& b, const std::string& name) {
  const motion_control::frame_tracking::FrameTracker* tracker = frameTracker(b);
  // A disabled tracker counts as none, so its frame name is not even read and a frame it followed
  // earlier blocks nothing.
  if (tracker == nullptr || !tracker->isEnabled()) return std::nullopt;
  const std::string& tracked = tracker->getFrameName();
  actin::interfaces::IWorldModelFrames& frames = framesOf(b);
  // isFrame guards isBelow: when the tracked name is not a frame, the tree is not asked about it.
  // The result is a copy, so it does not depend on the tracker's own string afterwards.
  if (!frames.isFrame(tracked) || !frames.isBelow(name, tracked)) return std::nullopt;
  return tracked;
}

}  // namespace

is_frame::is_frame() { setSignature(*this, ID, 1, 0); }
void is_frame::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void is_frame::init(bool& finished) {
  result_ = framesOf(*this).isFrame(name_);
  finished = true;
}
void is_frame::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

// Two required arguments and one optional one; the names are listed in call order.
add_frame::add_frame() { setSignature(*this, ID, 2, 1, {"name", "pose", "ref_name"}); }
void add_frame::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString("base"); }
// The last argument lies on top, so arguments come off in the reverse of the signature: ref_name,
// pose, name. A change to the signature needs the same change here and in pushDefaultArguments.
void add_frame::popArguments(runtime::ValueStack& stack) {
  reference_ = stack.popString();
  pose_ = stack.popPose();
  name_ = stack.popString();
}
// The joints are chosen by the reference, not by the new name, because the new frame is not in the
// tree yet.
void add_frame::init(bool& finished) {
  framesOf(*this).addFrame(jointsOrTarget(*this, reference_), name_, math::Transform3d(pose_), reference_);
  finished = true;
}

delete_frame::delete_frame() { setSignature(*this, ID, 1, 0); }
void delete_frame::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void delete_frame::init(bool& finished) {
  framesOf(*this).deleteFrame(jointsOrTarget(*this, name_), name_);
  finished = true;
}

delete_all_frames::delete_all_frames() { setSignature(*this, ID, 0, 0); }
// Calls for the frames only; reset_world_model::reset also deletes the axis groups, places "base"
// and clears a payload taken from attached frames.
void delete_all_frames::init(bool& finished) {
  framesOf(*this).deleteAllFrames();
  finished = true;
}

get_frame_parent::get_frame_parent() { setSignature(*this, ID, 1, 0); }
void get_frame_parent::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void get_frame_parent::init(bool& finished) {
  result_ = framesOf(*this).getParent(name_);
  finished = true;
}
void get_frame_parent::pushResult(runtime::ValueStack& stack) { stack.pushString(result_); }

get_pose::get_pose() { setSignature(*this, ID, 1, 2, {"name", "rel_name", "ref_name"}); }
// The defaults go on in signature order, rel_name and then ref_name, so the None ends up on top,
// where popArguments looks for it first.
void get_pose::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushConstString("base");
  heap.pushNone();
}
void get_pose::popArguments(runtime::ValueStack& stack) {
  // fromTop(0) reads the top value before anything is popped, so the stack must hold at least one.
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const bool none = stack.fromTop(0).kind == runtime::ValueKind::None;
  std::string reference;
  // None is not a string, so it is dropped with a plain pop instead of popString.
  if (none) {
    stack.pop();
  } else {
    reference = stack.popString();
  }
  relative_ = stack.popString();
  // relative_ has to be popped before this line, since it stands in for a None reference. Called
  // with just "tool", the builtin ends with name_ "tool" and both relative_ and reference_ "base".
  reference_ = none ? relative_ : reference;
  name_ = stack.popString();
}
void get_pose::init(bool& finished) {
  actin::interfaces::IWorldModelFrames& frames = framesOf(*this);
  // Whether joints were found selects the overload: with them the pose is computed for the target
  // joints, without them the world model gets the names alone.
  const std::optional<math::Vector6d> q = jointsFor(*this, {&name_, &relative_, &reference_});
  const math::Transform3d pose =
      q ? frames.getPose(*q, name_, relative_, reference_) : frames.getPose(name_, relative_, reference_);
  result_ = pose.toPose();
  finished = true;
}
void get_pose::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

convert_pose::convert_pose() { setSignature(*this, ID, 3, 0, {"pose", "from_frame", "to_frame"}); }
void convert_pose::popArguments(runtime::ValueStack& stack) {
  to_ = stack.popString();
  from_ = stack.popString();
  pose_ = stack.popPose();
}
void convert_pose::init(bool& finished) {
  actin::interfaces::IWorldModelFrames& frames = framesOf(*this);
  const std::optional<math::Vector6d> q = jointsFor(*this, {&from_, &to_});
  const math::Transform3d pose(pose_);
  result_ = (q ? frames.convertPose(*q, pose, from_, to_) : frames.convertPose(pose, from_, to_)).toPose();
  finished = true;
}
void convert_pose::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

set_mass_properties::set_mass_properties() { setSignature(*this, ID, 3, 1, {"frame", "m", "cog", "inertia"}); }
void set_mass_properties::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushNumberList(math::Vector6d()); }
void set_mass_properties::popArguments(runtime::ValueStack& stack) {
  inertia_ = stack.popList6();
  cog_ = stack.popVector3();
  mass_ = stack.popFloat();
  frame_ = stack.popString();
}
// No payload transition starts here. set_payload_from_attached_frames reads the accumulated masses
// when it is called, so a later change made here needs another such call to reach the payload.
void set_mass_properties::init(bool& finished) {
  deviceOf(*this).getWorldModelMassProperties().setMassProperties(frame_, mass_, cog_, inertia_);
  finished = true;
}

attach_frame::attach_frame() { setSignature(*this, ID, 2, 0); }
void attach_frame::popArguments(runtime::ValueStack& stack) {
  parent_ = stack.popString();
  name_ = stack.popString();
}
void attach_frame::init(bool& finished) {
  // The check runs before attachFrame, so a refused call leaves the tree as it was. It also covers
  // name_ being the tracked frame itself, and unlike move_frame it refuses even when no axis is
  // moving.
  if (trackedFrameBelow(*this, name_)) {
    throw rex::unknownRuntimeErrorException(
        "Changing attachments of a frame that frame tracking is dependent on is currently disallowed");
  }
  framesOf(*this).attachFrame(jointsOrTarget(*this, parent_), name_, parent_);
  finished = true;
}

move_frame::move_frame() { setSignature(*this, ID, 2, 1, {"name", "pose", "ref_name"}); }
void move_frame::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString("base"); }
void move_frame::popArguments(runtime::ValueStack& stack) {
  reference_ = stack.popString();
  pose_ = stack.popPose();
  name_ = stack.popString();
}
void move_frame::init(bool& finished) {
  if (const std::optional<std::string> tracked = trackedFrameBelow(*this, name_)) {
    // The computed target is needed just for the speed test, so a move that does not affect a
    // tracked frame works without one.
    runtime::IComputedTarget* target = computedTarget();
    if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
    // The speed asked for is that of the tracked frame, not of name_, since the tracked frame may
    // hang several levels below the one being moved.
    const math::Vector6d v = deviceOf(*this).getAxisGroups().getVelocityFromAxisMotion(*target, *tracked, "base", 1.0);
    // All six components go into one norm, compared with 0.001. Two components of 0.0003 and
    // 0.0004 give 0.0005 and the move goes ahead; 0.003 and 0.004 give 0.005 and it is refused.
    double squares = 0.0;
    for (double x : v) squares += x * x;
    // A NaN speed counts as motion.
    if (!(std::sqrt(squares) <= 0.001)) {
      throw rex::unknownRuntimeErrorException(
          "Manual frame moves are currently disallowed while tracking an axis group while there is axis motion.");
    }
  }
  framesOf(*this).moveFrame(jointsOrTarget(*this, reference_), name_, math::Transform3d(pose_), reference_);
  finished = true;
}

get_children::get_children() { setSignature(*this, ID, 1, 0); }
void get_children::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void get_children::init(bool& finished) {
  dev::IRobotDevice& device = deviceOf(*this);
  result_ = device.getWorldModelFrames().getChildren(name_);
  const actin::interfaces::IAxisGroup& axes = device.getAxisGroups();
  // The order inside the braces fixes the order of the result: axis groups, then axes, after the
  // frames. Names are appended as they come, without removing duplicates.
  for (const std::vector<std::string>& more : {axes.getAttachedAxisGroups(name_), axes.getAttachedAxes(name_)}) {
    result_.insert(result_.end(), more.begin(), more.end());
  }
  finished = true;
}
void get_children::pushResult(runtime::ValueStack& stack) {
  const std::uint32_t n = static_cast<std::uint32_t>(result_.size());
  // An empty list needs its own path: n is unsigned, so n - 1 below would wrap to 4294967295.
  // makeList still takes an element reference, and a None is passed for it.
  if (n == 0) {
    static const runtime::word_t noneWords[4] = {0, 0, 0, 0};
    stack.makeList(0, 0, runtime::const_ref_val(noneWords, runtime::ValueKind::None));
    return;
  }
  // Declared outside the try so that the handler knows how many strings are on the stack. If the
  // third push of five throws, pushed is 2 and two values are popped; if makeList throws, it
  // equals n.
  std::uint32_t pushed = 0;
  try {
    for (; pushed < n; ++pushed) stack.pushString(result_[pushed]);
    // The first string pushed is the deepest, so with three children the list starts at
    // fromTop(2).
    stack.makeList(n, n, stack.fromTop(n - 1));
  } catch (...) {
    if (pushed > 0) stack.pop(pushed);
    throw;
  }
}

reset_world_model::reset_world_model() { setSignature(*this, ID, 0, 1, {"timeout"}); }
void reset_world_model::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(5.0); }
void reset_world_model::popArguments(runtime::ValueStack& stack) {
  const double t = stack.popFloat();
  // NaN and negative times give 0.
  timeout_ = t > 0.0 ? t : 0.0;
}
void reset_world_model::init(bool& finished) {
  actin::ExternalAxesBus& bus = deviceOf(*this).getExternalAxesBus();
  // Without the bus there are no axes to wait for, so the reset is done at once and step is not
  // needed.
  if (!bus.isEnabled()) {
    reset();
    finished = true;
    return;
  }
  std::int32_t words[6] = {0, 0, 0, 0, 0, 0};
  // The current words are read first and the bit is OR-ed in, so the other command bits keep their
  // values: 0x1 becomes 0x40001. Writing the bare bit would clear them.
  bus.activeImpl().getCommandWords(words);
  for (std::int32_t& w : words) w |= SHUTDOWN_BIT;
  bus.activeImpl().setCommandWords(words);
  // Nothing has been deleted yet; the reset waits for step to see the axes go down.
  finished = false;
}
// Waits while the bus is enabled and an axis is alive, using up the whole time slice on each call.
// The bus is tested again every time, so disabling it ends the wait. With 1.0 left and slices of
// 0.4, timeout_ goes to 0.6, 0.2 and then -0.2, and the third call times out. With a timeout of 0,
// the first positive slice that finds a live axis does.
double reset_world_model::step(double available, bool& finished) {
  dev::IRobotDevice& device = deviceOf(*this);
  if (device.getExternalAxesBus().isEnabled() && device.getAxisGroups().isAnyAxisAlive()) {
    timeout_ -= available;
    if (timeout_ < 0.0) {
      // The reset comes before the throw, so a script that gets the timeout error finds the world
      // model already reset.
      reset();
      throw rex::unknownRuntimeErrorException(
          "Timed out during reset_world_model(), at least one external axis is still alive.");
    }
    finished = false;
    return available;
  }
  reset();
  finished = true;
  return 0.0;
}
void reset_world_model::reset() {
  dev::IRobotDevice& device = deviceOf(*this);
  actin::interfaces::IWorldModelFrames& frames = device.getWorldModelFrames();
  frames.deleteAllFrames();
  device.getAxisGroups().deleteAllAxisGroups();
  frames.moveFrame(device.getTargetJointPositions(0).toVector(), "base", math::Transform3d(), "world");
  // Not tested for null, because deviceOf above has already thrown if there is no environment.
  runtime::IRuntimeEnvironment* env = environment();
  if (env->isPayloadFromAttachedFrames()) {
    // By this point the frames and axis groups are gone, so an error from here on does not undo
    // the reset.
    runtime::PayloadTransition* transition = env->getPayloadTransition();
    if (transition == nullptr) throw rex::unknownRuntimeErrorException(name + ": no payload transition");
    transition->start(0.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0.0);
    // Cleared only after the transition to zero mass has started; if that fails, the flag still
    // marks the payload as taken from frames.
    env->setPayloadFromAttachedFrames(false);
  }
}

// Hands its own ID to the base class, along with the rated payload.
set_payload_from_attached_frames::set_payload_from_attached_frames(double ratedPayload)
    : set_target_payload(ID, ratedPayload) {}
void set_payload_from_attached_frames::init(bool& finished) {
  // The script passes no arguments, so the fields that set_target_payload works from are filled
  // here instead of in popArguments. All of them must be set before startTransition.
  const actin::MassProperties p = deviceOf(*this).getWorldModelMassProperties().getAccumulatedMassProperties("flange");
  mass_ = p.mass;
  cog_ = p.centerOfMass;
  inertia_ = p.inertia;
  // A zero transition time makes the new payload apply at once.
  transitionTime_ = 0.0;
  // The payload builtins' checks refuse what the dynamics cannot use.
  startTransition();
  // Set after startTransition, so a refused payload does not leave the flag on. The flag is what
  // later makes reset_world_model clear the payload.
  environment()->setPayloadFromAttachedFrames(true);
  finished = true;
}

}  // namespace builtin::world_model
