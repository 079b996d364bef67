/*
 * Builds, tightens, checks and prints the limit set of a safety mode. Values enter through
 * setFromRaw(), setDefaults() or copyLimitsFrom(), applyTolerances() then narrows them, and
 * isValid() reports limits that ended up negative or crossed. The tool speed exists twice: a
 * configured value that loading and tolerances change, and an effective value that
 * getMaxTcpSpeed() returns. SafetyLimitsH5::update(), run once per control cycle, moves the
 * effective speed toward the smaller of the configured speed and the limit held by the
 * SafetyAPILimitHolder. SafetyLimitsH5 repeats the load, copy and tolerance steps by calling the
 * base version first and then treating its own fields.
 */
#include "driverH5/safety/SafetyLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/safety/SafetyAPILimits.h"
#include "utility/Log.h"

namespace safety {

double tcpSpeedToleranceFor(double v) {
  return std::min(std::max((v - 0.25) * 0.15 + 0.06, 0.06), 0.15);
}

// With a period of 0.002 the result moves at most 0.004 per call: previous 0.1 and value 0.5 give
// 0.104. The fallback to 1.0 keeps the result from being frozen at previous if the period were 0.
float limitRate(float value, float previous) {
  float d = static_cast<float>(2.0 * kControlPeriod);
  if (d == 0.0f) d = 1.0f;
  return std::min(std::max(value, previous - d), previous + d);
}

// ---------------------------------------------------------------------------
// SafetyLimits

SafetyLimits::SafetyLimits(std::string n, SafetyAPILimitHolder* h)
    : holder(h), name(std::move(n)), plane(kPlaneCount) {
  // Joint bounds start at angle 0 with 0 turns, so a fresh set is limited and not "unlimited"
  // until it is loaded.
  for (std::size_t j = 0; j < kJointCount; ++j) {
    minJointPosition.setJoint(j, 0.0, 0);
    maxJointPosition.setJoint(j, 0.0, 0);
  }
}

// Until the first update() the effective speed follows at once, so a newly built set reports the
// right limit without a cycle having run. Afterwards just the configured value changes and
// update() ramps toward it or takes it over.
SafetyLimits& SafetyLimits::setMaxTcpSpeed(double v) {
  configuredMaxTcpSpeed = v;
  if (firstUpdatePending) effectiveMaxTcpSpeed = v;
  return *this;
}

// Bypasses the ramp even after the first update(). previousTcpSpeed needs no write here, because
// update() reloads it before stepping.
SafetyLimits& SafetyLimits::takeMaxTcpSpeed(double v) {
  configuredMaxTcpSpeed = v;
  effectiveMaxTcpSpeed = v;
  return *this;
}

// A missing holder or a negative general speed limit means there is no extra limit. Otherwise the
// smaller value wins: 0.2 against a stored 0.25 gives 0.2. The cast to float is needed because
// std::min takes two arguments of one type.
double SafetyLimits::getMaxElbowSpeed() const {
  const double s = holder != nullptr ? holder->getGeneralSpeedLimit() : -1.0;
  if (s < 0.0) return maxElbowSpeed;
  return std::min(static_cast<float>(s), maxElbowSpeed);
}

SafetyLimits& SafetyLimits::setMaxElbowSpeed(double v) {
  maxElbowSpeed = static_cast<float>(v);
  return *this;
}

SafetyLimits& SafetyLimits::setMaxForce(double v) {
  maxForce = v;
  return *this;
}

SafetyLimits& SafetyLimits::setMaxMomentum(double v) {
  maxMomentum = v;
  return *this;
}

SafetyLimits& SafetyLimits::setMaxJointSpeed(const std::array<double, 6>& speeds) {
  maxJointSpeed = speeds;
  return *this;
}

// Both ends must carry their marker; a joint with just one of them counts as limited.
bool SafetyLimits::isJointUnlimited(std::size_t joint) const {
  return maxJointPosition.revolutions[joint] == std::numeric_limits<int32_t>::max() &&
         minJointPosition.revolutions[joint] == std::numeric_limits<int32_t>::min();
}

namespace {

// The first three values normalised; left as read when the norm is exactly 0.
// Missing values count as 0 (the readers reject such lists before they get
// here).
std::array<double, 3> normalised(const std::vector<float>& v) {
  std::array<double, 3> r{};
  for (std::size_t i = 0; i < 3 && i < v.size(); ++i) r[i] = v[i];
  const double norm = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  // Dividing by a zero norm would fill the vector with NaN. For a usable vector such as (0, 3, 4)
  // the norm is 5 and the result (0, 0.6, 0.8).
  if (norm != 0.0) {
    for (double& x : r) x /= norm;
  }
  return r;
}

double valueAt(const std::vector<float>& v, std::size_t i) {
  return i < v.size() ? static_cast<double>(v[i]) : 0.0;
}

}  // namespace

// Writes the configured tool speed but not the effective one, so getMaxTcpSpeed() keeps its former
// value until update() or takeMaxTcpSpeed() runs.
void SafetyLimits::setFromRaw(const RawSafetyLimits& raw) {
  maxElbowSpeed = raw.maxElbowSpeed;
  maxForce = raw.maxForce;
  maxPower = raw.maxPower;
  maxMomentum = raw.maxMomentum;
  configuredMaxTcpSpeed = raw.maxTcpSpeed;
  tcpOrientationVector = normalised(raw.tcpOrientationVector);
  maximumTcpOrientationDeviation = raw.maximumTcpOrientationDeviation;

  // Speeds of indices not read keep their value; a list longer than the six
  // joints throws once the six speeds are stored, as std::array::at does.
  std::array<double, kJointCount> minAngles{};
  std::array<double, kJointCount> maxAngles{};
  // The number of speeds read also decides how many joint angles are taken: with four speeds,
  // joints 4 and 5 get angle 0 together with their own revolutions.
  for (std::size_t i = 0; i < raw.maxJointSpeed.size(); ++i) {
    // When this throws, the general limits and six speeds are already replaced, while joint
    // positions and planes still hold their former values, because they are written after the
    // loop.
    if (i >= kJointCount) {
      throw std::out_of_range("array::at: __n (which is " + std::to_string(i) +
                              ") >= _Nm (which is 6)");
    }
    maxJointSpeed[i] = raw.maxJointSpeed[i];
    minAngles[i] = valueAt(raw.minJointPosition, i);
    maxAngles[i] = valueAt(raw.maxJointPosition, i);
  }
  for (std::size_t j = 0; j < kJointCount; ++j) {
    minJointPosition.setJoint(j, minAngles[j], raw.minJointRevolutions[j]);
    maxJointPosition.setJoint(j, maxAngles[j], raw.maxJointRevolutions[j]);
  }
  // Surplus raw planes are ignored, and planes beyond the raw count keep what they held before.
  const std::size_t planes = std::min(raw.getPlaneCount(), kPlaneCount);
  for (std::size_t i = 0; i < planes; ++i) plane[i] = LimitPlane::fromRaw(raw.getPlane(i));
}

// Takes over the limits but not the identity or the ramp state: name, holder, effective speed,
// previous speed and firstUpdatePending stay those of this set. The target therefore continues its
// own ramp toward the new configured speed.
void SafetyLimits::copyLimitsFrom(const SafetyLimits& other) {
  configuredMaxTcpSpeed = other.configuredMaxTcpSpeed;
  maxElbowSpeed = other.maxElbowSpeed;
  maxForce = other.maxForce;
  maxPower = other.maxPower;
  maxMomentum = other.maxMomentum;
  tcpOrientationVector = other.tcpOrientationVector;
  maximumTcpOrientationDeviation = other.maximumTcpOrientationDeviation;
  maxJointSpeed = other.maxJointSpeed;
  minJointPosition = other.minJointPosition;
  maxJointPosition = other.maxJointPosition;
  for (std::size_t i = 0; i < kPlaneCount; ++i) plane[i] = other.plane[i];
}

// Moves each limit it touches to the stricter side: maxima go down and the lower joint bounds go
// up. It works on the stored values, so a second call subtracts the tolerances again; call it once
// after a load. A tolerance larger than its force, power, joint speed or orientation limit leaves
// a negative value, which isValid() reports. Tool speed, elbow speed and momentum are not touched
// here.
void SafetyLimits::applyTolerances(const SafetyTolerances& t) {
  maxForce -= t.forceTolerance;
  maxPower -= t.powerTolerance;
  for (std::size_t i = 0; i < kJointCount; ++i) maxJointSpeed[i] -= t.jointSpeedTolerance[i];
  minJointPosition = minJointPosition + t.jointPositionTolerance;
  maxJointPosition = maxJointPosition - t.jointPositionTolerance;
  maximumTcpOrientationDeviation -= t.tcpOrientationTolerance;
  for (LimitPlane& p : plane) {
    // A plane that reports a zero normal keeps its offset, as it has no direction along which a
    // shift would have meaning.
    if (!p.hasZeroNormal()) p.offset -= t.planeTolerance;
  }
}

void SafetyLimits::setDefaults() {
  // Going through the setter also fills the effective speed when no update() has run yet.
  setMaxTcpSpeed(0.25);
  setMaxElbowSpeed(0.25);
  setMaxForce(100.0);
  maxPower = 80.0;
  setMaxMomentum(10.0);
  for (LimitPlane& p : plane) p = LimitPlane();
  tcpOrientationVector = {0.0, 0.0, 1.0};
  maximumTcpOrientationDeviation = 3.5;
  setMaxJointSpeed({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
  // One turn inside the "unlimited" markers, so the defaults are limited.
  for (std::size_t j = 0; j < kJointCount; ++j) {
    minJointPosition.setJoint(j, 0.0, -2147483647);
    maxJointPosition.setJoint(j, 0.0, 2147483646);
  }
}

// Runs through all checks without an early return, so one call logs every kind of violation it
// finds. Zero limits pass; the tool speed checked is the configured one, not the ramped one.
bool SafetyLimits::isValid() const {
  bool valid = true;
  if (configuredMaxTcpSpeed < 0.0 || maxForce < 0.0 || maxPower < 0.0 || maxMomentum < 0.0) {
    utility::log(utility::LOG_ERROR, "Error: General limits are in violation.");
    valid = false;
  }
  if (*std::min_element(maxJointSpeed.begin(), maxJointSpeed.end()) < 0.0) {
    utility::log(utility::LOG_ERROR, "Error: Max joint speed is in violation.");
    valid = false;
  }
  for (std::size_t i = 0; i < kJointCount; ++i) {
    const double lo = minJointPosition.getTotalAngle(i);
    const double hi = maxJointPosition.getTotalAngle(i);
    // Equal bounds pass, so a joint held to a single angle is still valid. The comparison uses
    // total angles, because an angle alone says nothing without its revolutions.
    if (lo > hi) {
      utility::log(utility::LOG_ERROR,
                   "Error: Minimum and maximum joint position is in violation for joint %d, Min "
                   "= %f and Max = %f",
                   static_cast<int>(i), lo, hi);
      valid = false;
    }
  }
  if (maximumTcpOrientationDeviation < 0.0) {
    utility::log(utility::LOG_ERROR, "Error: TCP orientation deviation is in violation.");
    valid = false;
  }
  return valid;
}

std::ostream& SafetyLimits::printGeneralLimits(std::ostream& os) const {
  // Tool and elbow speed are printed through their getters, so the output shows the values in
  // force, including a lower limit from the holder, and not the configured ones.
  os << "maxTcpSpeed = " << getMaxTcpSpeed() << "\n";
  os << "maxElbowSpeed = " << getMaxElbowSpeed() << "\n";
  os << "maxForce = " << maxForce << "\n";
  os << "maxPower = " << maxPower << "\n";
  os << "maxMomentum = " << maxMomentum << "\n";
  return os;
}

std::ostream& SafetyLimits::printPlanes(std::ostream& os) const {
  for (std::size_t i = 0; i < kPlaneCount; ++i) os << "plane" << i << " = " << plane[i] << "\n";
  return os;
}

std::ostream& SafetyLimits::printTcpOrientation(std::ostream& os) const {
  // showpoint is meant for the vector alone (1 prints as 1.00000 at precision 6). Restoring the
  // saved flags keeps it from leaking into the next line and into the caller's output.
  const auto flags = os.flags();
  os << std::showpoint << "tcpOrientationVector = [" << tcpOrientationVector[0] << ", "
     << tcpOrientationVector[1] << ", " << tcpOrientationVector[2] << "]";
  os.flags(flags);
  os << "\n";
  os << "maximumTcpOrientationDeviation = " << maximumTcpOrientationDeviation << "\n";
  return os;
}

namespace {

// The getter is a template parameter, so double angles and integer revolutions share one list
// layout.
template <class Get>
void printList(std::ostream& os, const char* label, Get get) {
  os << label << " = [";
  for (std::size_t j = 0; j < kJointCount; ++j) {
    if (j != 0) os << ", ";
    os << get(j);
  }
  os << "]\n";
}

}  // namespace

std::ostream& SafetyLimits::printJointLimits(std::ostream& os) const {
  const auto flags = os.flags();
  os << std::showpoint;
  printList(os, "maxJointSpeed", [this](std::size_t j) { return maxJointSpeed[j]; });
  // Restored before the position lists, so just the speeds are printed with trailing zeros, 0.5 as
  // 0.500000.
  os.flags(flags);
  printList(os, "minJointPosition",
            [this](std::size_t j) { return minJointPosition.angles[j]; });
  printList(os, "minJointRevolutions",
            [this](std::size_t j) { return minJointPosition.revolutions[j]; });
  printList(os, "maxJointPosition",
            [this](std::size_t j) { return maxJointPosition.angles[j]; });
  printList(os, "maxJointRevolutions",
            [this](std::size_t j) { return maxJointPosition.revolutions[j]; });
  return os;
}

// The print methods are virtual, so a SafetyLimitsH5 passed as its base prints its own general
// limits and planes. The precision set here stays on the stream after the call.
std::ostream& operator<<(std::ostream& os, const SafetyLimits& limits) {
  os.precision(6);
  limits.printGeneralLimits(os);
  limits.printPlanes(os);
  limits.printTcpOrientation(os);
  limits.printJointLimits(os);
  return os;
}

// ---------------------------------------------------------------------------
// SafetyLimitsH5

SafetyLimitsH5::SafetyLimitsH5(std::string n, SafetyAPILimitHolder* h, bool update)
    : SafetyLimits(std::move(n), h), updateEachCycle(update) {}

// Without a holder the stopping time is 0.
double SafetyLimitsH5::getSafetyApiStoppingTime() const {
  return holder != nullptr ? static_cast<double>(holder->getStaticResponseTime()) : 0.0;
}

// One control-cycle step. It first fixes the speed to ramp from, then exchanges tolerance and
// limit with the holder, then moves the effective speed, and finally refreshes the stopping
// distances. Because the step size is per call, calling it more than once in a cycle makes the
// limits move faster.
void SafetyLimitsH5::update() {
  previousTcpSpeed = effectiveMaxTcpSpeed;
  if (firstUpdatePending) {
    firstUpdatePending = false;
    // On the first call the ramp starts from the configured speed, because after setFromRaw() the
    // effective speed may not have been filled yet.
    previousTcpSpeed = configuredMaxTcpSpeed;
  }
  // A negative value stands for "no limit from the safety API" and is also what applies without a
  // holder.
  double a = -1.0;
  if (holder != nullptr) {
    const double r = holder->getRequestedTcpSpeed();
    // The tolerance is worked out from the requested speed, not the configured one, and is handed
    // over before the limit is read back.
    holder->setTcpSpeedTolerance(tcpSpeedToleranceFor(r));
    a = holder->getTcpSpeedLimit();
  }
  if (a < 0.0) {
    // Without an API limit the configured speed applies at once, without a ramp.
    effectiveMaxTcpSpeed = configuredMaxTcpSpeed;
  } else {
    // A negative configured speed does not take part in the minimum; the API limit alone is then
    // the target.
    const double target =
        configuredMaxTcpSpeed < 0.0 ? a : std::min(a, configuredMaxTcpSpeed);
    // The step is 0.006 per cycle. From 0.1 toward 0.5 the result is 0.106; from 0.106 toward
    // 0.103 it is exactly 0.103, because the min and max below stop at the target and do not
    // overshoot. A zero step would freeze the speed, hence the fallback.
    double step = 3.0 * kControlPeriod;
    if (step == 0.0) step = 1.0;
    if (target > previousTcpSpeed) {
      effectiveMaxTcpSpeed = std::min(target, previousTcpSpeed + step);
    } else if (target < previousTcpSpeed) {
      effectiveMaxTcpSpeed = std::max(target, previousTcpSpeed - step);
    } else {
      effectiveMaxTcpSpeed = previousTcpSpeed;
    }
  }
  // The configured stopping distance takes effect in one cycle, whereas the requested one below is
  // limited to 0.004 per cycle.
  effectiveMaxStoppingDistance = configuredMaxStoppingDistance;
  if (holder != nullptr) {
    maxSafetyApiStoppingDistance =
        limitRate(holder->getRequestedStoppingDistance(), maxSafetyApiStoppingDistance);
  }
}

// The base part runs first, so if it throws on a joint speed list that is too long, the extended
// values and the stored raw copy stay as they were. The raw copy is what the safety packages
// serialise; later tolerances do not alter it.
void SafetyLimitsH5::setFromRaw(const RawSafetyLimitsH5& r) {
  SafetyLimits::setFromRaw(r);
  maxElbowForce = r.maxElbowForce;
  configuredMaxStoppingDistance = r.maxStoppingDistance;
  maxStoppingTime = r.maxStoppingTime;
  restrictsElbow = planeFlagBits(r.plane, &RawLimitPlane::restrictElbow);
  restrictsToolFlange = planeFlagBits(r.plane, &RawLimitPlane::restrictToolFlange);
  raw = r;
}

// Besides the limits this copies the ramped safety API stopping distance and the raw form. The
// effective stopping distance and updateEachCycle stay those of this set.
void SafetyLimitsH5::copyLimitsFrom(const SafetyLimitsH5& other) {
  SafetyLimits::copyLimitsFrom(other);
  maxElbowForce = other.maxElbowForce;
  configuredMaxStoppingDistance = other.configuredMaxStoppingDistance;
  maxStoppingTime = other.maxStoppingTime;
  restrictsElbow = other.restrictsElbow;
  restrictsToolFlange = other.restrictsToolFlange;
  limitSetType = other.limitSetType;
  maxSafetyApiStoppingDistance = other.maxSafetyApiStoppingDistance;
  raw = other.raw;
}

void SafetyLimitsH5::applyTolerances(const SafetyTolerancesH5& t) {
  SafetyLimits::applyTolerances(t);
  // The tolerance depends on the speed it is taken from: 1.0 becomes 0.85 and 0.25 becomes 0.19.
  // The effective speed changes with the next update().
  configuredMaxTcpSpeed -= tcpSpeedToleranceFor(configuredMaxTcpSpeed);
  maxElbowSpeed -= static_cast<float>(t.elbowSpeedTolerance);
  maxElbowForce -= t.forceTolerance;
  configuredMaxStoppingDistance -= t.stoppingDistanceTolerance;
  maxStoppingTime -= t.stoppingTimeTolerance;
  // Both parts use the momentum before the subtraction: 10 with factor 0.1 and offset 0.5 gives 10
  // - 1.5 = 8.5.
  maxMomentum -= t.momentumToleranceFactor * maxMomentum + t.momentumToleranceOffset;
}

// Built with updateEachCycle false. The set is fresh, so the setters also fill the effective speed
// and stopping distance, and the getters give usable values without any update(). The raw form
// stays at its defaults.
SafetyLimitsH5 SafetyLimitsH5::makeRecoveryModeLimits(SafetyAPILimitHolder* holder) {
  SafetyLimitsH5 limits("RecoveryModeLimits", holder, false);
  limits.setDefaults();
  limits.maxElbowForce = 100.0;
  limits.setMaxStoppingDistance(1.0);
  limits.maxStoppingTime = 1.0;
  limits.limitSetType = LIMIT_SET_RECOVERY;
  return limits;
}

SafetyLimitsH5& SafetyLimitsH5::setMaxElbowForce(double v) {
  maxElbowForce = v;
  return *this;
}

SafetyLimitsH5& SafetyLimitsH5::setMaxStoppingTime(double v) {
  maxStoppingTime = v;
  return *this;
}

// Before the first update() the effective distance follows at once; later the next update() copies
// it over.
SafetyLimitsH5& SafetyLimitsH5::setMaxStoppingDistance(double v) {
  configuredMaxStoppingDistance = v;
  if (firstUpdatePending) effectiveMaxStoppingDistance = v;
  return *this;
}

SafetyLimitsH5& SafetyLimitsH5::setMaxSafetyApiStoppingDistance(float v) {
  maxSafetyApiStoppingDistance = v;
  return *this;
}

SafetyLimitsH5& SafetyLimitsH5::setLimitSetType(int32_t type) {
  limitSetType = type;
  return *this;
}

SafetyLimitsH5& SafetyLimitsH5::setUpdateEachCycle(bool v) {
  updateEachCycle = v;
  return *this;
}

void SafetyLimitsH5::clearExtendedLimits() {
  maxElbowForce = 0.0;
  configuredMaxStoppingDistance = 0.0;
  maxStoppingTime = 0.0;
  maxSafetyApiStoppingDistance = 0.0f;
  // All eight bits set, so planeRestrictsElbow() and planeRestrictsToolFlange() answer true for
  // planes 0 to 7.
  restrictsElbow = 0xFF;
  restrictsToolFlange = 0xFF;
  limitSetType = LIMIT_SET_NOT_ASSIGNED;
}

std::ostream& SafetyLimitsH5::printGeneralLimits(std::ostream& os) const {
  os << "maxTcpSpeed = " << getMaxTcpSpeed() << "\n";
  os << "maxForce = " << maxForce << "\n";
  os << "maxElbowForce = " << maxElbowForce << "\n";
  os << "maxStoppingDistance = " << getMaxStoppingDistance() << "\n";
  os << "maxSafetyApiStoppingDistance = " << maxSafetyApiStoppingDistance << "\n";
  os << "maxStoppingTime = " << maxStoppingTime << "\n";
  os << "maxPower = " << maxPower << "\n";
  os << "maxMomentum = " << maxMomentum << "\n";
  return os;
}

std::ostream& SafetyLimitsH5::printPlanes(std::ostream& os) const {
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    // The tag reflects the elbow bit alone; the tool flange bits are not printed.
    os << "plane" << i << " = " << plane[i]
       << (planeRestrictsElbow(i) ? " (TOOL|ELBOW)" : " (TOOL)") << "\n";
  }
  return os;
}

}  // namespace safety
