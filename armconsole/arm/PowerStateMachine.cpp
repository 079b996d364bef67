/*
 * Steers the arm's power through a state machine: each event goes to the current state object,
 * which may command the link and then enter the next state. A usual run is Off, ToBooting, Booting
 * on mode 10 or 11, On at 4 or 5, then ToOff and, at mode 3, Off again. The state objects are
 * constant and hold no data, so the machine itself keeps what changes, the state pointer and a
 * counter, both atomic.
 */
#include "armconsole/arm/PowerStateMachine.h"

#include "driverH5/dev/RobotModeHandler.h"
#include "utility/Log.h"

namespace logger {

namespace {

const OffState kOff;
const ToBootingState kToBooting;
const BootingState kBooting;
const OnState kOn;
const ToOffState kToOff;
const ErrorState kError;

const PowerState* stateOf(PowerStateId id) {
  switch (id) {
    case PowerStateId::Off: return &kOff;
    case PowerStateId::ToBooting: return &kToBooting;
    case PowerStateId::Booting: return &kBooting;
    case PowerStateId::On: return &kOn;
    case PowerStateId::ToOff: return &kToOff;
    case PowerStateId::Error: return &kError;
  }
  // Reached only by a value outside the cases above, which is treated as Off.
  return &kOff;
}

void goOff(PowerStateMachine& m) {
  m.link().gotoPowerOff();
  m.enter(PowerStateId::ToOff);
}

}  // namespace

// An operation a state does not list does nothing.
void PowerState::cycle(PowerStateMachine&, bool) const {}
void PowerState::robotMode(PowerStateMachine&, int32_t) const {}
void PowerState::powerOn(PowerStateMachine&) const {}
void PowerState::powerOff(PowerStateMachine&) const {}

void OffState::cycle(PowerStateMachine& m, bool powerCycling) const {
  if (!powerCycling) return;
  m.link().resetStates();
  m.enter(PowerStateId::ToBooting);
}

// Mode 4 while Off means the arm is already up, so the boot states are skipped.
void OffState::robotMode(PowerStateMachine& m, int32_t mode) const {
  if (mode == 4) m.enter(PowerStateId::On);
}

void OffState::powerOn(PowerStateMachine& m) const {
  m.link().resetStates();
  m.enter(PowerStateId::ToBooting);
}

void ToBootingState::robotMode(PowerStateMachine& m, int32_t mode) const {
  switch (mode) {
    // Still off: the reset is repeated on each report of mode 3 until the mode changes.
    case 3:
      m.link().resetStates();
      m.enter(PowerStateId::ToBooting);
      break;
    // Not taken as On; this state waits for 10 or 11 first.
    case 4:
      break;
    case 10:
    case 11:
      m.enter(PowerStateId::Booting);
      break;
    default:
      utility::log(utility::LOG_ERROR, "ToBootingState::%s: Unexpected robot mode: %s", "robotMode",
                   dev::robotModeToString(mode));
      m.enter(PowerStateId::Error);
      break;
  }
}

void ToBootingState::powerOff(PowerStateMachine& m) const { goOff(m); }

void BootingState::robotMode(PowerStateMachine& m, int32_t mode) const {
  switch (mode) {
    case 3:
    case 10:
    case 11:
      break;
    case 4:
    case 5:
      m.enter(PowerStateId::On);
      break;
    default:
      utility::log(utility::LOG_ERROR, "BootingState::%s: Unexpected robot mode: %s", "robotMode",
                   dev::robotModeToString(mode));
      m.enter(PowerStateId::Error);
      break;
  }
}

void BootingState::powerOff(PowerStateMachine& m) const { goOff(m); }

void OnState::cycle(PowerStateMachine& m, bool powerCycling) const {
  if (!powerCycling) return;
  const int32_t counter = m.getCounter();
  // Counts only calls with powerCycling set. Were kOnCycles 2, two calls would take the counter to
  // 0 and the third would power off.
  if (counter > 0) {
    m.setCounter(counter - 1);
  } else {
    goOff(m);
  }
}

void OnState::robotMode(PowerStateMachine& m, int32_t mode) const {
  if (mode == 3) {
    m.enter(PowerStateId::Off);
  } else if (mode == 10) {
    m.enter(PowerStateId::Booting);
  }
}

void OnState::powerOff(PowerStateMachine& m) const { goOff(m); }

void ToOffState::robotMode(PowerStateMachine& m, int32_t mode) const {
  if (mode == 3) {
    m.enter(PowerStateId::Off);
  } else {
    // Sends the power-off command again on every report other than 3, so the request is repeated
    // until the arm is off.
    goOff(m);
  }
}

void ErrorState::cycle(PowerStateMachine& m, bool powerCycling) const {
  if (!powerCycling) return;
  m.link().restart();
  m.link().stopBlockAndFlush();
  m.enter(PowerStateId::ToOff);
}

void ErrorState::robotMode(PowerStateMachine& m, int32_t mode) const {
  if (mode == 3) {
    m.enter(PowerStateId::Off);
  } else if (mode == 4) {
    m.enter(PowerStateId::On);
  }
}

void ErrorState::powerOff(PowerStateMachine& m) const { goOff(m); }

PowerStateMachine::PowerStateMachine(arm::ILink& link) : link_(link), state_(&kOff) {}

void PowerStateMachine::enter(PowerStateId next) {
  // Stored before the state, so a thread that loads On with acquire also sees its full count.
  // Every entry to On starts the count afresh.
  counter_.store(next == PowerStateId::On ? kOnCycles : 0, std::memory_order_release);
  state_.store(stateOf(next), std::memory_order_release);
}

// Returns the machine so that events can be chained; the next call loads the state again and sees
// any change made by this one.
PowerStateMachine& PowerStateMachine::cycle(bool powerCycling) {
  state_.load(std::memory_order_acquire)->cycle(*this, powerCycling);
  return *this;
}

PowerStateMachine& PowerStateMachine::robotMode(int32_t mode) {
  state_.load(std::memory_order_acquire)->robotMode(*this, mode);
  return *this;
}

PowerStateMachine& PowerStateMachine::powerOn() {
  state_.load(std::memory_order_acquire)->powerOn(*this);
  return *this;
}

PowerStateMachine& PowerStateMachine::powerOff() {
  state_.load(std::memory_order_acquire)->powerOff(*this);
  return *this;
}

}  // namespace logger
