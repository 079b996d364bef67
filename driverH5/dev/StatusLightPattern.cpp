/*
 * Maps the four modes to a colour and a blink flag in one stateless function, then turns the flag
 * into light with a cycle counter. update and isBlinking share that function, so they agree on
 * when the light blinks. Robot mode is tested before safety mode, and safety mode before
 * operational mode.
 */
#include "driverH5/dev/StatusLightPattern.h"

namespace dev {

namespace {

// Robot modes.
constexpr int32_t ROBOT_MODE_BOOTING = 2;
constexpr int32_t ROBOT_MODE_POWER_ON = 4;
constexpr int32_t ROBOT_MODE_IDLE = 5;
constexpr int32_t ROBOT_MODE_BACKDRIVE = 6;
constexpr int32_t ROBOT_MODE_RUNNING = 7;
constexpr int32_t ROBOT_MODE_POWERING_OFF = 9;

constexpr int32_t SAFETY_MODE_REDUCED = 2;

// Protective, recovery, safeguard, joint-id validation, three-position
// enabling and the other safeguard-type stops: cyan.
bool isSafeguardTypeStop(int32_t s) {
  switch (s) {
    case 3: case 4: case 5: case 10: case 12: case 13: case 14: case 16: case 18: case 19:
    case 22: case 23:
      return true;
    default:
      return false;
  }
}

// Emergency stops, violation, fault, PROFIsafe waiting for parameters: blue.
bool isEmergencyTypeStop(int32_t s) {
  switch (s) {
    case 6: case 7: case 8: case 9: case 15: case 17: case 20:
      return true;
    default:
      return false;
  }
}

bool isPoweredIdle(int32_t r) { return r == ROBOT_MODE_POWER_ON || r == ROBOT_MODE_IDLE; }

}  // namespace

// A period of 0 would make update divide by zero, so it becomes 1; halfPeriod_ is initialised
// second and uses the corrected value.
StatusLightPattern::StatusLightPattern(uint32_t period)
    : period_(period == 0 ? 1 : period), halfPeriod_(period_ / 2) {}

StatusLightPattern::Decision StatusLightPattern::decide(int32_t s, int32_t o, int32_t c, int32_t r) {
  if (r == ROBOT_MODE_BOOTING) return {statuslight::RED, false};
  if (r == ROBOT_MODE_BACKDRIVE) return {statuslight::RED, true};
  // Modes 4, 5, 7 and 10 upwards are lit; 8 and 9, for example, stay dark whatever the safety
  // mode.
  const bool lit = isPoweredIdle(r) || r == ROBOT_MODE_RUNNING || r > ROBOT_MODE_POWERING_OFF;
  if (!lit) return {statuslight::OFF, false};
  if (isSafeguardTypeStop(s)) return {statuslight::CYAN, false};
  if (isEmergencyTypeStop(s)) return {statuslight::BLUE, false};
  if (o == 1) {
    if (isPoweredIdle(r)) return {statuslight::RED, false};
    return {statuslight::GREEN, s == SAFETY_MODE_REDUCED};
  }
  return {statuslight::RED, c == 1 && !isPoweredIdle(r)};
}

const StatusLight& StatusLightPattern::update(int32_t s, int32_t o, int32_t c, int32_t r) {
  counter_ = static_cast<int32_t>((static_cast<uint32_t>(counter_) + 1u) % period_);
  const Decision d = decide(s, o, c, r);
  if (d.blink) {
    // With period 500, counts 0 to 249 are dark and 250 to 499 show the colour.
    light_ = static_cast<uint32_t>(counter_) < halfPeriod_ ? statuslight::OFF : d.colour;
  } else {
    // Restarting at 0 makes the next blink begin with its dark half.
    counter_ = 0;
    light_ = d.colour;
  }
  return light_;
}

bool StatusLightPattern::isBlinking(int32_t s, int32_t o, int32_t c, int32_t r) const {
  return decide(s, o, c, r).blink;
}

}  // namespace dev
