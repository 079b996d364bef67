#include "vkcontrol/builtin/WorldModelBuiltins.h"

#include <optional>
#include <string>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/actin/wrapper/IWorldModelMassProperties.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin::world_model {

namespace rex = runtime_exception;

namespace {

void setSignature(runtime::builtin_fun& b, std::int32_t id, std::int32_t required, std::int32_t optional,
                  std::vector<std::string> keywords = {}) {
  b.name = builtinName(id);
  b.requiredArgumentCount = required;
  b.optionalArgumentCount = optional;
  b.argumentNames = std::move(keywords);
}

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

}  // namespace

is_frame::is_frame() { setSignature(*this, ID, 1, 0); }
void is_frame::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void is_frame::init(bool& finished) {
  result_ = framesOf(*this).isFrame(name_);
  finished = true;
}
void is_frame::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

add_frame::add_frame() { setSignature(*this, ID, 2, 1, {"name", "pose", "ref_name"}); }
void add_frame::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString("base"); }
void add_frame::popArguments(runtime::ValueStack& stack) {
  reference_ = stack.popString();
  pose_ = stack.popPose();
  name_ = stack.popString();
}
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
void get_pose::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushConstString("base");
  heap.pushNone();
}
void get_pose::popArguments(runtime::ValueStack& stack) {
  if (stack.empty()) throw rex::indexOutOfRangeException();
  const bool none = stack.fromTop(0).kind == runtime::ValueKind::None;
  std::string reference;
  if (none) {
    stack.pop();
  } else {
    reference = stack.popString();
  }
  relative_ = stack.popString();
  reference_ = none ? relative_ : reference;
  name_ = stack.popString();
}
void get_pose::init(bool& finished) {
  actin::interfaces::IWorldModelFrames& frames = framesOf(*this);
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
void set_mass_properties::init(bool& finished) {
  deviceOf(*this).getWorldModelMassProperties().setMassProperties(frame_, mass_, cog_, inertia_);
  finished = true;
}

}  // namespace builtin::world_model
