/*
 * Settles how many turns to take off each joint's revolution counter, then applies them to the
 * device. popArguments fills offsets_ from the arguments and the measured joint positions; init
 * hands them to the device and moves the commanded setpoint along. init uses whatever offsets_
 * holds, so popArguments has to run first.
 */
#include "vkcontrol/builtin/RevolutionCounterBuiltin.h"

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "math/Q.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

using force_tracking::deviceOf;
using force_tracking::required;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A list of six numbers, or nothing for a string; any other value is
// popped and refused, so that none is left on the stack.
std::optional<math::Vector6d> popListOrDefault(runtime::ValueStack& stack) {
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_LIST) return stack.popList6();
  if (runtime::isStringType(type)) {
    stack.pop();
    return std::nullopt;
  }
  // The name is taken before the pop, while the refused value is still on top.
  const std::string typeName = runtime::getTypeName(stack.fromTop(0));
  stack.pop();
  throw runtime_exception::typeNotListException(typeName);
}

}  // namespace

reset_revolution_counter::reset_revolution_counter() { setSignature(*this, ID, 0, 2, {"qNear", "offset"}); }

void reset_revolution_counter::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushConstString("default");
  heap.pushConstString("default");
}

void reset_revolution_counter::popArguments(runtime::ValueStack& stack) {
  // offset is the last argument and so lies on top; it comes off before qNear.
  std::optional<math::Vector6d> offset;
  try {
    offset = popListOrDefault(stack);
  } catch (...) {
    // The second argument still leaves the stack.
    if (!stack.empty()) stack.pop();
    throw;
  }
  const std::optional<math::Vector6d> qNear = popListOrDefault(stack);
  // qNear wins when both lists are given; offset is then ignored.
  if (qNear) {
    const math::Q near(*qNear);
    const math::Q difference = near - deviceOf(*this).getActualJointPositions();
    for (unsigned i = 0; i < 6; ++i) {
      // An angle above half a turn counts as one more turn: a difference of -2 revolutions and
      // angle 3.5 gives -(-2 + 1) = 1, while angle 3.0 gives 2.
      offsets_[i] = -(difference.revolutions[i] + (difference.angles[i] > kPi ? 1 : 0));
    }
  } else if (offset) {
    for (unsigned i = 0; i < 6; ++i) offsets_[i] = runtime::truncateToInt32((*offset)[i]);
  } else {
    offsets_ = deviceOf(*this).getActualJointPositions().revolutions;
  }
}

void reset_revolution_counter::init(bool& finished) {
  dev::IRobotDevice& device = deviceOf(*this);
  dev::extensionOf(device).resetRevolutionCounters(offsets_);
  runtime::IComputedTarget& target = required(*this, environmentOf(*this).getComputedTarget(), "computed target");
  runtime::Setpoint setpoint = target.getSetpoint();
  // Read after the reset, so that the setpoint matches the new counters; fields not set here keep
  // their values.
  setpoint.positions = device.getJointPositions(0);
  setpoint.targetCode = SETPOINT_KIND;
  setpoint.modified = true;
  target.setSetpoint(setpoint);
  finished = true;
}

}  // namespace builtin
