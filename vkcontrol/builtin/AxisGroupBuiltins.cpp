/*
 * Gives scripts their calls for defining, querying and commanding groups of external axes. A
 * call's arguments come off the value stack in popArguments, init does the work through the
 * commanded device's axis group model and external axes bus, and pushResult returns what init
 * stored in the object. The two waits differ: their state lives in thread locals, and step repeats
 * the check. Axis names resolve to indices into the six bus slots, by which values are picked.
 * Every init but that of axis_group_set_target_positions refuses simulation mode before it touches
 * the model or the bus.
 */
#include "vkcontrol/builtin/AxisGroupBuiltins.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <exception>
#include <utility>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "utility/Log.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin::axis_group {

namespace rex = runtime_exception;

namespace {

// The value starts at 0.0, so a slot that the call leaves unwritten reads as zero.
double localFloat(const runtime::Thread& thread, std::uint32_t slot) {
  double value = 0.0;
  thread.getLocalFloat(slot, value);
  return value;
}

// The commanded device's bus, refused while it is disabled.
actin::ExternalAxesBus& enabledBusOf(const runtime::builtin_fun& b) {
  actin::ExternalAxesBus& bus = commandedDevice(b).getExternalAxesBus();
  if (!bus.isEnabled()) throw rex::externalAxesBusNotEnabledException();
  return bus;
}

// Int or None; any other value is a type mismatch naming both storage types.
std::optional<std::int32_t> popOptionalInt(runtime::ValueStack& stack) {
  // The type is read before anything is popped, because None and Int need different pops and a
  // mismatch has to name the type found.
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_NONE) {
    stack.pop();
    return std::nullopt;
  }
  if (type != runtime::RUNTIME_VARIABLE_TYPE_INT) {
    throw rex::typeMismatchException(runtime::getTypeEnumerator(runtime::RUNTIME_VARIABLE_TYPE_INT),
                                     runtime::getTypeEnumerator(type));
  }
  return stack.popInt();
}

// Removes the top value only if it is None. On false the stack is untouched, so the caller goes on
// to pop the real value with the typed pop it needs.
bool popNone(runtime::ValueStack& stack) {
  if (stack.typeFromTop(0) != runtime::RUNTIME_VARIABLE_TYPE_NONE) return false;
  stack.pop();
  return true;
}

// Shared by adding an axis, where the type is always given, and updating one, where both may be
// absent; an absent value passes. The index is tested first, so index -1 with type 2 reports the
// index. No upper bound is tested here.
void checkAxisIndexAndType(const char* function, const std::optional<std::int32_t>& index,
                           const std::optional<std::int32_t>& type) {
  if (index && *index < 0) {
    throw rex::argumentOutOfRangeException(function, "axis index", BuiltinFactory::integerText(*index));
  }
  if (type && *type != 0 && *type != 1) {
    throw rex::argumentOutOfRangeException(function, "axis type", BuiltinFactory::integerText(*type));
  }
}

// The exception takes the size the script gave first and the group's axis count second: two
// offsets for a group of three axes report 2 and 3.
void checkGroupListSize(actin::interfaces::IAxisGroup& groups, const std::string& group, std::size_t size) {
  const std::uint32_t count = groups.getGroupAxisCount(group);
  if (count != size) {
    throw rex::axisGroupListSizeException(BuiltinFactory::integerText(static_cast<std::int64_t>(size)),
                                          BuiltinFactory::integerText(count));
  }
}

}  // namespace

void refuseSimulationMode(const runtime::builtin_fun& b) {
  if (environmentOf(b).isSimulated()) throw rex::externalAxesNotSupportedInSimulationModeException();
}

// Looks the device up on each call instead of keeping it, so a builtin acts on the device the
// environment names at that moment. The returned reference is never null; a missing device raises
// an error that carries the builtin's name.
dev::IRobotDevice& commandedDevice(const runtime::builtin_fun& b) {
  dev::IRobotDevice* device = environmentOf(b).getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no active robot device");
  return *device;
}

actin::interfaces::IAxisGroup& axisGroupsOf(const runtime::builtin_fun& b) {
  return commandedDevice(b).getAxisGroups();
}

// ---- axis_group_add -----------------------------------------------------------------

axis_group_add::axis_group_add() { setSignature(*this, ID, 2, 1, {"name", "pose", "ref_name"}); }

void axis_group_add::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString("base"); }

// Arguments lie on the stack in signature order with the last on top, so they are popped in
// reverse. Each popArguments here depends on this: a change to a signature needs the same change
// in its pops and defaults.
void axis_group_add::popArguments(runtime::ValueStack& stack) {
  reference_ = stack.popString();
  pose_ = stack.popPose();
  name_ = stack.popString();
}

void axis_group_add::init(bool& finished) {
  refuseSimulationMode(*this);
  dev::IRobotDevice& device = commandedDevice(*this);
  const math::Vector6d q = device.getTargetJointPositions(0).toVector();
  std::optional<math::Vector6d> joints;
  // The joint positions are handed over only for a reference that the actin state places below the
  // flange; for any other one the optional stays empty and the group is added without them.
  if (device.getActinState().isBelowFlange(reference_)) joints = q;
  device.getAxisGroups().addAxisGroup(joints, name_, math::Transform3d(pose_), reference_);
  finished = true;
}

// ---- axis_group_delete ----------------------------------------------------------------

axis_group_delete::axis_group_delete() { setSignature(*this, ID, 1, 0, {"name"}); }

void axis_group_delete::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }

void axis_group_delete::init(bool& finished) {
  refuseSimulationMode(*this);
  axisGroupsOf(*this).deleteAxisGroup(name_);
  finished = true;
}

// ---- axis_group_add_axis -------------------------------------------------------------

axis_group_add_axis::axis_group_add_axis() {
  setSignature(*this, ID, 7, 2,
               {"group_name", "name", "parent", "pose", "type", "v_limit", "a_limit", "q_limits", "axis_index"});
}

void axis_group_add_axis::pushDefaultArguments(runtime::ValueStack& heap) {
  // One default for each of the two optional arguments, in signature order: position limits so
  // wide that they do not bind in practice, then no index.
  heap.pushNumberList(std::vector<double>{-1e300, 1e300});
  heap.pushNone();
}

void axis_group_add_axis::popArguments(runtime::ValueStack& stack) {
  // Only an Int names an index; anything else, None included, leaves it
  // to the world model.
  if (stack.typeFromTop(0) == runtime::RUNTIME_VARIABLE_TYPE_INT) {
    index_ = stack.popInt();
  } else {
    stack.pop();
    // Clears an index that an earlier call may have left in this object.
    index_.reset();
  }
  positionLimits_ = stack.popFloatVector();
  accelerationLimit_ = stack.popFloat();
  velocityLimit_ = stack.popFloat();
  type_ = stack.popInt();
  pose_ = stack.popPose();
  parent_ = stack.popString();
  name_ = stack.popString();
  group_ = stack.popString();
}

void axis_group_add_axis::init(bool& finished) {
  refuseSimulationMode(*this);
  // Must come before the limits are read below, since elements 0 and 1 are accessed without a
  // further check.
  if (positionLimits_.size() != 2) throw rex::typeNotListSizeException(2);
  checkAxisIndexAndType("axis_group_add_axis", index_, type_);

  actin::AxisDefinition definition;
  definition.name = name_;
  definition.parent = parent_;
  definition.pose = math::Transform3d(pose_);
  definition.type = type_;
  definition.minPosition = positionLimits_[0];
  definition.maxPosition = positionLimits_[1];
  definition.maxVelocity = velocityLimit_;
  definition.maxAcceleration = accelerationLimit_;
  definition.index = index_;

  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  // Read before the axis is added, because a count of zero is how the first axis is recognised. If
  // addAxis raises, the bus is not touched.
  const std::uint32_t before = groups.getAxisCount();
  groups.addAxis(group_, definition);
  if (before == 0) {
    // The first axis switches the bus on, of the real device and of its
    // simulated shadow; the axis stays defined when that fails.
    runtime::IRuntimeEnvironment& env = environmentOf(*this);
    // The real device comes first, so a failure there leaves the shadow's bus as it was. Either
    // device may be absent and is then passed over. Whatever standard exception enabling raises,
    // the script sees the single bus error.
    try {
      for (dev::IRobotDevice* device : {env.getRealDevice(), env.getShadowDevice()}) {
        if (device != nullptr) device->getExternalAxesBus().enable(true);
      }
    } catch (const std::exception&) {
      throw rex::externalAxesBusCouldNotBeEnabledException();
    }
  }
  finished = true;
}

// ---- axis_group_update_axis -------------------------------------------------------------

axis_group_update_axis::axis_group_update_axis() {
  setSignature(*this, ID, 1, 6, {"name", "pose", "type", "v_limit", "a_limit", "q_limits", "axis_index"});
}

void axis_group_update_axis::pushDefaultArguments(runtime::ValueStack& heap) {
  // One None for each of the six optional arguments; None marks a property that the update leaves
  // out.
  for (int i = 0; i < 6; ++i) heap.pushNone();
}

void axis_group_update_axis::popArguments(runtime::ValueStack& stack) {
  index_ = popOptionalInt(stack);
  // Each optional is cleared before its argument is looked at, so a None cannot leave the value of
  // an earlier call in place and apply it to this axis.
  positionLimits_.reset();
  if (!popNone(stack)) positionLimits_ = stack.popFloatVector();
  accelerationLimit_.reset();
  if (!popNone(stack)) accelerationLimit_ = stack.popFloat();
  velocityLimit_.reset();
  if (!popNone(stack)) velocityLimit_ = stack.popFloat();
  type_ = popOptionalInt(stack);
  pose_.reset();
  if (!popNone(stack)) pose_ = stack.popPose();
  name_ = stack.popString();
}

void axis_group_update_axis::init(bool& finished) {
  refuseSimulationMode(*this);
  // An empty list is let through because it has its own meaning below: it lifts the limits. So []
  // and [-0.5, 2.0] are accepted, while [1.0] or three numbers raise the size error.
  if (positionLimits_ && !positionLimits_->empty() && positionLimits_->size() != 2) {
    throw rex::typeNotListSizeException(2);
  }
  checkAxisIndexAndType("axis_group_update_axis", index_, type_);

  // Only what the script gave is filled in; the other members stay empty.
  actin::AxisUpdate update;
  if (pose_) update.pose = math::Transform3d(*pose_);
  update.type = type_;
  if (positionLimits_) {
    // [] becomes the pair -1e300 and 1e300, the same range an added axis gets by default, whereas
    // [-0.5, 2.0] is taken as minimum -0.5 and maximum 2.0.
    update.positionLimits = positionLimits_->empty() ? std::make_pair(-1e300, 1e300)
                                                     : std::make_pair((*positionLimits_)[0], (*positionLimits_)[1]);
  }
  update.maxVelocity = velocityLimit_;
  update.maxAcceleration = accelerationLimit_;
  update.index = index_;
  axisGroupsOf(*this).updateAxis(name_, update);
  finished = true;
}

// ---- is_axis_group, is_axis, get_pose_from_axis_group_positions ------------------------

is_axis_group::is_axis_group() { setSignature(*this, ID, 1, 0); }
void is_axis_group::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void is_axis_group::init(bool& finished) {
  refuseSimulationMode(*this);
  result_ = axisGroupsOf(*this).isAxisGroup(name_);
  finished = true;
}
void is_axis_group::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

is_axis::is_axis() { setSignature(*this, ID, 1, 0); }
void is_axis::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void is_axis::init(bool& finished) {
  refuseSimulationMode(*this);
  result_ = axisGroupsOf(*this).isAxis(name_);
  finished = true;
}
void is_axis::pushResult(runtime::ValueStack& stack) { stack.pushBool(result_); }

get_pose_from_axis_group_positions::get_pose_from_axis_group_positions() { setSignature(*this, ID, 4, 0); }
void get_pose_from_axis_group_positions::popArguments(runtime::ValueStack& stack) {
  reference_ = stack.popString();
  object_ = stack.popString();
  positions_ = stack.popFloatVector();
  group_ = stack.popString();
}
void get_pose_from_axis_group_positions::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  // The positions must match the group's axes one to one, so their number is checked before the
  // pose is computed. Three positions for a group of two axes raise the size error with 3 and 2.
  const std::size_t count = groups.getAxisNames(group_).size();
  if (count != positions_.size()) {
    throw rex::axisGroupListSizeException(BuiltinFactory::integerText(static_cast<std::int64_t>(positions_.size())),
                                          BuiltinFactory::integerText(static_cast<std::int64_t>(count)));
  }
  result_ = groups.getPoseFromAxisGroupPositions(group_, positions_, object_, reference_);
  finished = true;
}
void get_pose_from_axis_group_positions::pushResult(runtime::ValueStack& stack) { stack.pushPose(result_); }

// ---- the position getters ------------------------------------------------------------------

namespace {

// The six bus values, or one per axis of the group with its offsets added.
std::vector<double> groupValues(actin::interfaces::IAxisGroup& groups, const std::string& group,
                                const double (&all)[6]) {
  // Without a group the six values go back as the bus gave them, with no offsets.
  if (group.empty()) return std::vector<double>(all, all + 6);
  std::vector<double> values;
  // The result follows the group's own axis order, not the bus order. For indices {4, 1} it is
  // {all[4], all[1]}, and the offsets are then added to that list. Each index must name one of the
  // six slots.
  for (std::uint32_t i : groups.getAxisIndices(group)) values.push_back(all[i]);
  if (groups.getPositionOffsets(group)) groups.addPositionOffsets(group, values);
  return values;
}

}  // namespace

axis_group_get_actual_positions::axis_group_get_actual_positions() {
  setSignature(*this, ID, 0, 1, {"group_name"});
}
void axis_group_get_actual_positions::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }
void axis_group_get_actual_positions::popArguments(runtime::ValueStack& stack) { group_ = stack.popString(); }
void axis_group_get_actual_positions::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  double all[6] = {};
  bus.activeImpl().getActualPositions(all);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  // A single axis that is not live fails the whole group, so a script never gets a list mixing
  // live and stale positions. A call without a group makes no such test, since it returns the bus
  // slots themselves.
  if (!group_.empty()) {
    for (const std::string& axis : groups.getAxisNames(group_)) {
      if (!groups.isAxisLive(axis)) throw rex::axisPositionNotLiveException("One or more axes are not live");
    }
  }
  result_ = groupValues(groups, group_, all);
  finished = true;
}
void axis_group_get_actual_positions::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }

axis_group_get_target_positions::axis_group_get_target_positions() {
  setSignature(*this, ID, 0, 1, {"group_name"});
}
void axis_group_get_target_positions::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }
void axis_group_get_target_positions::popArguments(runtime::ValueStack& stack) { group_ = stack.popString(); }
void axis_group_get_target_positions::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  double all[6] = {};
  bus.activeImpl().getTargetPositions(all);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  if (!group_.empty()) {
    // An undefined or pending position raises its own error.
    for (const std::string& axis : groups.getAxisNames(group_)) groups.getAxisPositionStatus(axis);
  }
  result_ = groupValues(groups, group_, all);
  finished = true;
}
void axis_group_get_target_positions::pushResult(runtime::ValueStack& stack) { stack.pushNumberList(result_); }

// ---- names, indices and limits ----------------------------------------------------------------

axis_group_get_axis_index::axis_group_get_axis_index() { setSignature(*this, ID, 1, 0, {"axis_name"}); }
void axis_group_get_axis_index::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void axis_group_get_axis_index::init(bool& finished) {
  refuseSimulationMode(*this);
  // Script integers are signed, hence the conversion from the model's unsigned index.
  result_ = static_cast<std::int32_t>(axisGroupsOf(*this).getAxisIndex(name_));
  finished = true;
}
void axis_group_get_axis_index::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

axis_group_get_axis_name::axis_group_get_axis_name() { setSignature(*this, ID, 1, 0, {"axis_index"}); }
void axis_group_get_axis_name::popArguments(runtime::ValueStack& stack) { index_ = stack.popInt(); }
void axis_group_get_axis_name::init(bool& finished) {
  refuseSimulationMode(*this);
  // A negative index wraps to a large unsigned one, which names no axis; the
  // world model reports it back as the signed index given.
  result_ = axisGroupsOf(*this).getAxisName(static_cast<std::uint32_t>(index_));
  finished = true;
}
void axis_group_get_axis_name::pushResult(runtime::ValueStack& stack) { stack.pushString(result_); }

axis_group_get_axis_limits::axis_group_get_axis_limits() { setSignature(*this, ID, 1, 0, {"axis_name"}); }
void axis_group_get_axis_limits::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void axis_group_get_axis_limits::init(bool& finished) {
  refuseSimulationMode(*this);
  const actin::AxisLimits& limits = axisGroupsOf(*this).getAxisLimits(name_);
  // The order here is a contract with pushResult, which reads elements 0 and 1 as the range, 2 as
  // the velocity and 3 as the acceleration.
  limits_ = {limits.minPosition, limits.maxPosition, limits.maxVelocity, limits.maxAcceleration};
  finished = true;
}
// Builds a struct with the members range, vel and acc. Stored limits {-1, 2, 0.5, 3} give range =
// [-1, 2], vel = 0.5 and acc = 3.
void axis_group_get_axis_limits::pushResult(runtime::ValueStack& stack) {
  runtime::Program* program = threadOf(*this).program();
  // Member names are kept as indices into the program's interned strings, so a struct cannot be
  // built without a program.
  if (program == nullptr) throw rex::unknownRuntimeErrorException(name + " called outside a program");
  const std::int32_t names[3] = {static_cast<std::int32_t>(program->internString("range")),
                                 static_cast<std::int32_t>(program->internString("vel")),
                                 static_cast<std::int32_t>(program->internString("acc"))};
  stack.pushStruct(3, &program->getIdentifiers());
  {
    // The names are written while the struct is still the top value; once a member value is
    // pushed, position 0 from the top would be that value instead.
    runtime::struct_val header = runtime::struct_val::of(stack.refFromTop(0));
    for (std::uint32_t i = 0; i < 3; ++i) header.getMember(i).setNameIndex(names[i]);
  }
  // The values must follow in the order of the names above, since nothing but their position ties
  // a value to its name. finalizeStruct comes after the last of them.
  stack.pushNumberList(std::vector<double>{limits_[0], limits_[1]});
  stack.pushFloat(limits_[2]);
  stack.pushFloat(limits_[3]);
  stack.finalizeStruct();
}

// ---- command and status words -----------------------------------------------------------------

axis_group_get_axis_command_word::axis_group_get_axis_command_word() {
  setSignature(*this, ID, 1, 0, {"axis_name"});
}
void axis_group_get_axis_command_word::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void axis_group_get_axis_command_word::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  // The name is resolved before the bus is read, so an axis lookup that raises ends the call
  // there. The bus hands out all six words at once, and the index picks one.
  const std::uint32_t i = axisGroupsOf(*this).getAxisIndex(name_);
  std::int32_t words[6] = {};
  bus.activeImpl().getCommandWords(words);
  result_ = words[i];
  finished = true;
}
void axis_group_get_axis_command_word::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

axis_group_set_axis_command_word::axis_group_set_axis_command_word() {
  setSignature(*this, ID, 2, 0, {"axis_name", "command_word"});
}
void axis_group_set_axis_command_word::popArguments(runtime::ValueStack& stack) {
  word_ = stack.popInt();
  name_ = stack.popString();
}
void axis_group_set_axis_command_word::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  const std::uint32_t i = axisGroupsOf(*this).getAxisIndex(name_);
  std::int32_t words[6] = {};
  // The bus takes all six command words together, so the current ones are read first and only this
  // axis's word is replaced. Without the read the other five axes would be sent zero.
  bus.activeImpl().getCommandWords(words);
  words[i] = word_;
  bus.activeImpl().setCommandWords(words);
  finished = true;
}

axis_group_get_axis_status_word::axis_group_get_axis_status_word() {
  setSignature(*this, ID, 1, 0, {"axis_name"});
}
void axis_group_get_axis_status_word::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
void axis_group_get_axis_status_word::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  const std::uint32_t i = axisGroupsOf(*this).getAxisIndex(name_);
  std::int32_t words[6] = {};
  bus.activeImpl().getStatusWords(words);
  result_ = words[i];
  finished = true;
}
void axis_group_get_axis_status_word::pushResult(runtime::ValueStack& stack) { stack.pushInt(result_); }

axis_group_set_axes_command_words::axis_group_set_axes_command_words() {
  setSignature(*this, ID, 1, 0, {"command_word"});
}
void axis_group_set_axes_command_words::popArguments(runtime::ValueStack& stack) {
  // Tested before the pop so that the error can name the type the script passed; no conversion to
  // Int is tried.
  if (stack.typeFromTop(0) != runtime::RUNTIME_VARIABLE_TYPE_INT) {
    throw rex::typeNotIntException(runtime::getTypeName(stack.fromTop(0)));
  }
  word_ = stack.popInt();
}
void axis_group_set_axes_command_words::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::ExternalAxesBus& bus = enabledBusOf(*this);
  // Fills all six slots, whether or not an axis is defined for them. As every word is replaced,
  // the current ones need not be read first.
  const std::int32_t words[6] = {word_, word_, word_, word_, word_, word_};
  bus.activeImpl().setCommandWords(words);
  finished = true;
}

// ---- the waits ------------------------------------------------------------------------------------

namespace {

// The timeout and the name both use slot 0, which works because float and string locals are
// numbered separately. The two float slots must stay distinct.
constexpr std::uint32_t kTimeoutSlot = 0;
constexpr std::uint32_t kWaitedSlot = 1;
constexpr std::uint32_t kNameSlot = 0;

// Keeps the arguments in the calling thread's locals instead of in the object, so each thread's
// wait has its own timeout, elapsed time and name. The timeout is the last argument and is popped
// first.
void popWait(const runtime::builtin_fun& b, runtime::ValueStack& stack) {
  runtime::Thread& thread = threadOf(b);
  thread.setLocalFloat(kTimeoutSlot, stack.popFloat());
  thread.setLocalString(kNameSlot, stack.popString().c_str());
}

// Resets the elapsed time, which would otherwise carry over from an earlier wait in the same
// thread. The wait is left unfinished even if the position is already known; the first step finds
// that out.
void startWait(const runtime::builtin_fun& b, bool& finished) {
  refuseSimulationMode(b);
  threadOf(b).setLocalFloat(kWaitedSlot, 0.0);
  finished = false;
}

// Counts the cycle's time; true once the waited time exceeds the timeout.
bool timedOut(runtime::Thread& thread, double available) {
  // The comparison is strict: with a timeout of 1.0 and cycles of 0.25, the fourth cycle reaches
  // 1.0 and still waits, and the fifth, at 1.25, times out.
  const double waited = localFloat(thread, kWaitedSlot) + available;
  thread.setLocalFloat(kWaitedSlot, waited);
  return waited > localFloat(thread, kTimeoutSlot);
}

}  // namespace

axis_group_await_axis_position::axis_group_await_axis_position() {
  setSignature(*this, ID, 1, 1, {"axis_name", "timeout"});
}
void axis_group_await_axis_position::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(1.0); }
void axis_group_await_axis_position::popArguments(runtime::ValueStack& stack) { popWait(*this, stack); }
void axis_group_await_axis_position::init(bool& finished) { startWait(*this, finished); }
double axis_group_await_axis_position::step(double available, bool& finished) {
  runtime::Thread& thread = threadOf(*this);
  const std::string axis = thread.getLocalString(kNameSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  // Tested before the time is counted, so a position that becomes known in the very cycle that
  // would pass the timeout still ends the wait normally.
  if (groups.isAxisPositionDefined(axis)) {
    finished = true;
    return available;
  }
  // Past the timeout the status query raises the axis's own error; a
  // position that became known meanwhile lets the wait go on.
  if (timedOut(thread, available)) groups.getAxisPositionStatus(axis);
  finished = false;
  return available;
}

axis_group_await_positions::axis_group_await_positions() {
  setSignature(*this, ID, 1, 1, {"group_name", "timeout"});
}
void axis_group_await_positions::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(1.0); }
void axis_group_await_positions::popArguments(runtime::ValueStack& stack) { popWait(*this, stack); }
void axis_group_await_positions::init(bool& finished) { startWait(*this, finished); }
double axis_group_await_positions::step(double available, bool& finished) {
  runtime::Thread& thread = threadOf(*this);
  const std::string group = thread.getLocalString(kNameSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  if (groups.areGroupPositionsDefined(group)) {
    finished = true;
    return available;
  }
  finished = false;
  if (timedOut(thread, available)) {
    // Asks each axis in turn, so the first one without a usable position raises its own error. If
    // none does, the wait logs a warning and ends, whereas the wait for a single axis would go on.
    for (const std::string& axis : groups.getAxisNames(group)) groups.getAxisPositionStatus(axis);
    utility::log(utility::LOG_WARNING, "Failed to find axis with undefined position in group '%s'.", group.c_str());
    finished = true;
  }
  return available;
}

// ---- direct setpoints --------------------------------------------------------------------------------

axis_group_set_target_positions::axis_group_set_target_positions() {
  setSignature(*this, ID, 0, 2, {"group_name", "axis_targets"});
}
// These defaults let popArguments tell the two call forms apart. With only a list given, the stack
// holds the list with None on top; with a group and a list, the list is on top and the group name
// below it.
void axis_group_set_target_positions::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNone();
  heap.pushNone();
}
void axis_group_set_target_positions::popArguments(runtime::ValueStack& stack) {
  if (popNone(stack)) {
    // The targets alone: they are the first argument, for all six axes.
    targets_ = stack.popFloatVector();
    // An empty group selects the branch for all axes in init; clearing it also drops the name an
    // earlier call may have stored.
    group_.clear();
  } else {
    targets_ = stack.popFloatVector();
    group_ = stack.popString();
  }
}
void axis_group_set_target_positions::init(bool& finished) {
  dev::IRobotDevice& device = commandedDevice(*this);
  actin::interfaces::IAxisGroup& groups = device.getAxisGroups();
  if (!group_.empty()) {
    groups.setGroupPositions(group_, targets_);
  } else {
    groups.setAllAxisPositions(targets_);
  }
  double positions[6] = {};
  // The new positions go into the model first and are then read back as a full set of six. The bus
  // is written as a whole, so when one group is set, the slots of the other axes carry what the
  // model holds for them.
  groups.getAxisPositions(positions);
  device.getExternalAxesBus().activeImpl().setTargetPositions(positions);
  // The set positions become the groups' commanded positions, at rest: the
  // moves start from the commanded positions, and would otherwise command
  // the axes back to where they were before, in one cycle.
  if (runtime::IComputedTarget* target = computedTarget()) {
    const std::vector<std::string> names =
        group_.empty() ? groups.getAxisGroupNames() : std::vector<std::string>{group_};
    for (const std::string& name : names) {
      // Collects the group's positions by bus index, in the group's axis order: indices {1, 3}
      // give {positions[1], positions[3]}. The resting values get the same length, as the command
      // needs one entry per axis in each of its lists.
      actin::AxisValues at;
      for (const std::uint32_t i : groups.getAxisIndices(name)) at.push_back(positions[i]);
      actin::AxisValues rest;
      rest.resize(at.size());
      groups.setGroupCommand(*target, name, at, rest, rest);
    }
  }
  finished = true;
}

axis_group_offset_positions::axis_group_offset_positions() {
  setSignature(*this, ID, 2, 0, {"group_name", "offset"});
}
void axis_group_offset_positions::popArguments(runtime::ValueStack& stack) {
  offsets_ = stack.popFloatVector();
  group_ = stack.popString();
}
void axis_group_offset_positions::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  checkGroupListSize(groups, group_, offsets_.size());
  // The model takes over the vector it is given; passing a copy leaves offsets_ intact in this
  // object.
  std::vector<double> copy = offsets_;
  groups.setPositionOffsets(group_, std::move(copy));
  finished = true;
}

axis_group_sync_target_position::axis_group_sync_target_position() {
  setSignature(*this, ID, 1, 0, {"axis_name"});
}
void axis_group_sync_target_position::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }
// Makes the axis's actual position its set position and then its command at zero velocity, so a
// following move starts from where the axis stands. The deprecation warning is logged on each
// call, even one that simulation mode then refuses.
void axis_group_sync_target_position::init(bool& finished) {
  utility::log(utility::LOG_WARNING, "%s is deprecated: use '%s' or '%s' instead", "axis_group_sync_target_position",
               "axis_group_await_axis_position", "axis_group_await_positions");
  refuseSimulationMode(*this);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  const double x = groups.getAxisActualPosition(name_);
  groups.setAxisPosition(name_, x, true);
  runtime::IComputedTarget* target = computedTarget();
  // A computed target is required here, unlike in axis_group_set_target_positions, which leaves
  // out its command step when there is none.
  if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
  groups.setAxisCommand(*target, name_, x, 0.0);
  finished = true;
}

}  // namespace builtin::axis_group
