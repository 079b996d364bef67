/*
 * Takes a torque call from the value stack to the runtime in three stages. The arguments are
 * popped into staged members, checked, and copied to the active members once the robot lock call
 * has returned. A single step then writes a hold setpoint where the run state allows it, unlocks
 * the robot and hands the active torques over.
 */
#include "vkcontrol/builtin/DirectTorque.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// A missing slot or state gives UNDEFINED, which step treats as neither pausing nor stopping, so
// the hold setpoint is still written.
std::int32_t runStateId(runtime::IRuntimeEnvironment& e) {
  runtime::IRuntimeState* const* slot = e.getRunStateSlot();
  if (slot == nullptr || *slot == nullptr) return runtime::run_state::UNDEFINED;
  return (*slot)->id();
}

}  // namespace

direct_torque::direct_torque() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"torque", "friction_comp"};
}

void direct_torque::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(true); }

// Popping runs backwards through argumentNames: the friction flag, given or defaulted, lies above
// the torque list.
void direct_torque::popArguments(runtime::ValueStack& stack) {
  stagedFriction_ = stack.popBool();
  stagedTorques_ = stack.popList6();
}

// The checks come before the lock, so a rejected call throws without having requested the robot
// and leaves the active torques as they were.
void direct_torque::init(bool& finished) {
  for (double torque : stagedTorques_) {
    if (std::isnan(torque)) throw std::out_of_range("Invalid target torque values: NaN detected.");
    if (std::fabs(torque) > std::numeric_limits<double>::max()) {
      throw std::out_of_range("Invalid target torque values: Inf detected.");
    }
  }
  environmentOf(*this).lockRobot();
  targetTorques_ = stagedTorques_;
  frictionCompensation_ = stagedFriction_;
  finished = false;
}

double direct_torque::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& e = environmentOf(*this);
  const std::int32_t state = runStateId(e);
  if (state != runtime::run_state::PAUSING && state != runtime::run_state::STOPPING) {
    dev::IRobotDevice* device = e.getRobotDevice();
    runtime::IComputedTarget* target = e.getComputedTarget();
    if (device == nullptr || target == nullptr) {
      throw rex::unknownRuntimeErrorException(name + " called without robot device or computed target");
    }
    // Hold the arm where it is measured to be.
    runtime::Setpoint hold;
    hold.positions = device->getActualPositions();
    hold.speeds = device->getActualSpeeds();
    hold.index = -1;
    hold.targetCode = MOTION_ID;
    hold.modified = true;
    target->updateSetpointPlain(hold);
  }
  e.unlockRobot(runtime::continue_motion::KEEP_CONTINUATION);
  e.setDirectTorque(targetTorques_, frictionCompensation_);
  finished = true;
  return available;
}

}  // namespace builtin
