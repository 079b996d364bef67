/*
 * Passes a script's contact query, wrench limits and sensor zeroing on to the robot device and the
 * safety checker. Arguments are popped in the reverse of their declared order. tool_contact
 * converts its direction while popping and asks the device in pushResult; the other builtins take
 * effect in init. Setting and disabling the wrench limit use the same checker call and differ in
 * its final flag.
 */
#include "vkcontrol/builtin/ToolContactBuiltins.h"

#include <cstdio>
#include <optional>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/builtin/ForceTrackingSupport.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;
using force_tracking::deviceOf;
using force_tracking::required;

namespace {

// Indexed like limits_, so a refused limit is reported under its argument name.
constexpr const char* kLimitNames[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};

}  // namespace

tool_contact::tool_contact() { setSignature(*this, ID, 0, 2, {"direction", "force_threshold"}); }

// Pushed in declared order, direction first, so the threshold ends up on top, where popArguments
// expects it.
void tool_contact::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushPose(math::Vector6d());
  heap.pushFloat(0.0);
}

void tool_contact::popArguments(runtime::ValueStack& stack) {
  const double threshold = stack.popFloat();
  // Written as a negated comparison because NaN fails every comparison and is refused too.
  if (!(threshold >= 0.0)) throw rex::invalidArgumentValueException(name, "force_threshold", "Must be 0 or above");
  threshold_ = threshold;
  // An explicit 0 counts as no threshold given, the same as leaving it out.
  thresholdGiven_ = threshold > 0.0;
  const math::Vector6d direction = stack.popPose();
  // Base coordinates -> TCP frame -> tool flange frame.
  dev::IRobotDevice& device = required(*this, environmentOf(*this).getDevice(), "robot device");
  // The pose rotation leads from TCP to base, and the transpose of a rotation is its inverse. With
  // the TCP turned 90 degrees about base z, base direction (1, 0, 0) becomes (0, -1, 0).
  const math::Rotation3d toTcp = math::Transform3d(device.getActualTcpPose()).rotation.transpose();
  const math::Rotation3d toFlange = device.getTcp().rotation;
  // The right-hand factor applies first: into the TCP frame, then into the flange frame. A
  // direction has no position, so the translations play no part.
  const math::Vector3d linear = toFlange * (toTcp * math::Vector3d(direction[0], direction[1], direction[2]));
  const math::Vector3d angular = toFlange * (toTcp * math::Vector3d(direction[3], direction[4], direction[5]));
  direction_ = math::Vector6d(linear[0], linear[1], linear[2], angular[0], angular[1], angular[2]);
}

void tool_contact::init(bool& finished) {
  // Without a current thread the cost is skipped and the query still goes ahead.
  if (runtime::Thread* thread = environmentOf(*this).getCurrentThread()) thread->addInstructions(kStepCost);
  finished = true;
}

void tool_contact::pushResult(runtime::ValueStack& stack) {
  dev::IRobotDevice& device = required(*this, environmentOf(*this).getDevice(), "robot device");
  // Only the arm's own device detects contact; a simulated arm never
  // touches anything.
  auto* real = dynamic_cast<dev::RealRobotDevice*>(&device);
  // Only the three linear components are handed over; the angular ones do not influence the
  // answer.
  const int contact = real == nullptr ? 0
                                      : real->detectToolContact(math::Vector3d(direction_[0], direction_[1], direction_[2]),
                                                                threshold_, thresholdGiven_);
  stack.pushInt(contact);
}

tool_wrench_limit_set::tool_wrench_limit_set() {
  setSignature(*this, ID, 1, 6, {"frame_offset", "Fx", "Fy", "Fz", "Mx", "My", "Mz"});
}

void tool_wrench_limit_set::pushDefaultArguments(runtime::ValueStack& heap) {
  // Forces come before moments, matching Fx to Mz. frame_offset gets no default because it is
  // required.
  for (int i = 0; i < 3; ++i) heap.pushFloat(10000.0);
  for (int i = 0; i < 3; ++i) heap.pushFloat(1000.0);
}

void tool_wrench_limit_set::popArguments(runtime::ValueStack& stack) {
  // Mz lies on top, so the index runs down from 5. It is signed so that the loop can end below 0.
  for (int i = 5; i >= 0; --i) limits_[static_cast<unsigned>(i)] = stack.popFloat();
  frame_ = math::Transform3d(stack.popPose());
}

void tool_wrench_limit_set::init(bool& finished) {
  for (unsigned i = 0; i < 6; ++i) {
    // Forces and moments have different minimums: 0.05 is refused for Fx but accepted for Mx.
    const double minimum = i < 3 ? 0.1 : 0.01;
    if (!(limits_[i] >= minimum)) {
      char text[64];
      std::snprintf(text, sizeof text, "must be greater than or equal to %f", minimum);
      throw rex::invalidArgumentValueException("tool_wrench_limit_set", kLimitNames[i], text);
    }
  }
  safety::ComplianceH5& checker = required(*this, environmentOf(*this).getComplianceChecker(), "safety checker");
  // Reached only when all six limits have passed, so a refused call leaves the checker's setting
  // alone.
  checker.setToolWrenchLimit(safety::ToolWrenchLimit{frame_, limits_, true});
  finished = true;
}

tool_wrench_limit_disable::tool_wrench_limit_disable() { setSignature(*this, ID, 0, 0); }

void tool_wrench_limit_disable::init(bool& finished) {
  safety::ComplianceH5& checker = required(*this, environmentOf(*this).getComplianceChecker(), "safety checker");
  // The false flag switches the limit off; the default frame and limits merely fill the structure.
  checker.setToolWrenchLimit(safety::ToolWrenchLimit{math::Transform3d(), math::Vector6d(), false});
  finished = true;
}

zero_ftsensor::zero_ftsensor() { setSignature(*this, ID, 0, 0); }

void zero_ftsensor::init(bool& finished) {
  deviceOf(*this).zeroFtSensor();
  finished = true;
}

}  // namespace builtin
