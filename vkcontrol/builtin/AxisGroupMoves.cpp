#include "vkcontrol/builtin/AxisGroupMoves.h"

#include "vkcontrol/builtin/BuiltinAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/AxisGroupBuiltins.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin::axis_group {

namespace rex = runtime_exception;

namespace {

constexpr std::uint32_t kGroupSlot = 0;
constexpr std::uint32_t kElapsedSlot = 1;
constexpr std::uint32_t kFirstTargetSlot = 2;
// axis_group_movej
constexpr std::uint32_t kMovejAccelerationSlot = 8;
constexpr std::uint32_t kMovejSpeedSlot = 9;
constexpr std::uint32_t kMovejDurationSlot = 10;
// axis_group_speedj
constexpr std::uint32_t kSpeedjEndSlot = 8;
constexpr std::uint32_t kSpeedjAccelerationSlot = 9;
// Both: set once the group has been handed to its stop ramp.
constexpr std::uint32_t kReleasedSlot = 11;
// axis_group_speedj: no duration was given (the move ends with its ramps).
constexpr std::uint32_t kSpeedjUntilReachedSlot = 12;
// Both: the time scale the group ran at in the last cycle.
constexpr std::uint32_t kGroupScaleSlot = 13;
// The share of an axis's acceleration limit that a change of the group's
// time scale may use.
constexpr double kScaleChangeShare = 0.98;
// Below this an axis's speed sets no bound on the change of the time scale.
constexpr double kStillSpeed = 1e-9;
// The remaining time handed with the group to its stop ramp: any time above
// the axis groups' motion threshold starts the ramp in the same cycle.
constexpr double kRampAtOnce = 0.002;

// Below this safety scale a cycle does not advance the move: the time used
// would be a division by (nearly) zero.
constexpr double kStalledScale = 1e-12;

runtime::IComputedTarget& targetOf(const runtime::builtin_fun& b) {
  runtime::IComputedTarget* target = b.computedTarget();
  if (target == nullptr) throw rex::unknownRuntimeErrorException(b.name + ": no computed target");
  return *target;
}

double localFloat(const runtime::Thread& thread, std::uint32_t slot) {
  double value = 0.0;
  thread.getLocalFloat(slot, value);
  return value;
}

// The speed scale of the cycle's safety compliance result (1 without one).
double safetyScale(const runtime::builtin_fun& b) {
  safety::ComplianceH5* checker = environmentOf(b).getComplianceChecker();
  return checker == nullptr ? 1.0 : checker->getComplianceResult().getScale();
}

void checkListSize(actin::interfaces::IAxisGroup& groups, const std::string& group, std::size_t size) {
  const std::uint32_t count = groups.getGroupAxisCount(group);
  if (count != size) {
    throw rex::axisGroupListSizeException(BuiltinFactory::integerText(static_cast<std::int64_t>(size)),
                                          BuiltinFactory::integerText(count));
  }
}

// A fraction of the axis limits: (0, 1]; NaN is refused too.
void checkFraction(const char* function, const char* argument, double value) {
  if (!(value > 0.0 && value <= 1.0)) {
    throw rex::argumentOutOfRangeException(function, argument, BuiltinFactory::doubleText(value));
  }
}

// Every axis of the group must have a known position.
void requireKnownPositions(actin::interfaces::IAxisGroup& groups, const std::vector<std::string>& axes) {
  for (const std::string& axis : axes) groups.getAxisPositionStatus(axis);
}

// What a move does in a cycle around a protective stop.
enum class StopHandOver {
  Follow,  // no stop: the move steps on
  Wait,    // the group is with its stop ramp: the move commands nothing
  Resume,  // the stop is over and the group at rest: plan the move anew
};

// A protective stop takes the group out of the move. Following the arm's
// time scale down would take the axes to rest as fast as the arm stops,
// beyond what their drives can do; so the group is released to the axis
// groups' stop ramp, which brings every axis to rest at its own maximum
// acceleration from where it is and as fast as it goes (the stop that the
// position-limit check of the external axes counts on). When the stop is
// over (a program that the stop only paused goes on) and the ramp has
// ended, the move is planned again from where the ramp left the group.
StopHandOver handOverOnProtectiveStop(const runtime::builtin_fun& b) {
  runtime::Thread& thread = threadOf(b);
  bool released = false;
  thread.getLocalBool(kReleasedSlot, released);
  const bool stopped = commandedDevice(b).getSafetyStopAccessor().isProtectiveStopped();
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(b);
  const std::string group = thread.getLocalString(kGroupSlot);
  if (!released) {
    // The axis groups take a group from a move that a paused program does
    // not step to their stop ramp too.
    if (!stopped && groups.isAxisGroupLocked(group)) return StopHandOver::Follow;
    groups.unlockAxisGroup(group, kRampAtOnce);
    thread.setLocalBool(kReleasedSlot, true);
    return StopHandOver::Wait;
  }
  if (stopped || groups.isAxisGroupMoving(group)) return StopHandOver::Wait;
  return StopHandOver::Resume;
}

// The time scale the group runs at in this cycle of `dt` seconds: the
// safety scale, which a pause or stop of the program ramps down and up
// again, but changing from the last cycle's scale no faster than every
// axis's acceleration limit allows at the speed and acceleration its
// profile has where the move is. On a time scale g an axis moves at g·v
// and accelerates at g²·a + (dg/dt)·v: the change of g is bounded so that
// this stays within the limit (or, where the profile alone already uses
// all of it, g holds), over the profile's accelerations on both sides of
// where the move is. The axes thus slow down and speed up again as fast
// as their drives allow, never faster, whatever the arm's ramp.
template <class Profile>
double groupScale(const runtime::builtin_fun& b, double dt, const std::vector<std::uint32_t>& indices,
                  const std::vector<double>& accelerationLimits, const Profile& profileAt) {
  runtime::Thread& thread = threadOf(b);
  const double wanted = safetyScale(b);
  const double last = localFloat(thread, kGroupScaleSlot);
  const double now = localFloat(thread, kElapsedSlot);
  double down = std::numeric_limits<double>::infinity();
  double up = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < indices.size() && k < accelerationLimits.size(); ++k) {
    const auto& profile = profileAt(indices[k]);
    const double v = profile.getVel(now);
    if (!(std::fabs(v) > kStillSpeed)) continue;
    // The profile's acceleration along the speed, in the last cycle and in
    // this one: a step's change spans both, and a phase may end inside one.
    const double sign = v > 0.0 ? 1.0 : -1.0;
    double least = std::numeric_limits<double>::infinity();
    double most = -least;
    for (const double t : {std::max(0.0, now - last * dt), now, now + last * dt}) {
      const double along = sign * profile.getAcc(t) * last * last;
      least = std::min(least, along);
      most = std::max(most, along);
    }
    const double limit = kScaleChangeShare * accelerationLimits[k];
    down = std::min(down, std::max(0.0, (limit + least) / std::fabs(v)));
    up = std::min(up, std::max(0.0, (limit - most) / std::fabs(v)));
  }
  const double scale = std::clamp(wanted, last - down * dt, last + up * dt);
  thread.setLocalFloat(kGroupScaleSlot, scale);
  return scale;
}

// The acceleration limits of the group's axes, in group order.
std::vector<double> accelerationLimitsOf(actin::interfaces::IAxisGroup& groups, const std::string& group) {
  std::vector<double> limits;
  for (const std::string& axis : groups.getAxisNames(group)) limits.push_back(groups.getAxisLimits(axis).maxAcceleration);
  return limits;
}

// Advances the move of the thread by s seconds of scaled time: the elapsed
// time, the group's setpoint from the profiles of `indices`, and the
// release of the group in the cycle the move ends. Returns the scaled time
// used.
template <class Profile>
double advance(const runtime::builtin_fun& b, double s, std::uint32_t endSlot, const std::vector<std::uint32_t>& indices,
               const Profile& profileAt, bool& finished) {
  runtime::Thread& thread = threadOf(b);
  const std::string group = thread.getLocalString(kGroupSlot);
  const double elapsed = localFloat(thread, kElapsedSlot);
  const double end = localFloat(thread, endSlot);
  double used = s;
  double now = elapsed + s;
  finished = end <= elapsed + s;
  if (finished) {
    used = end - elapsed;
    now = end;
  }
  thread.setLocalFloat(kElapsedSlot, now);

  actin::AxisValues positions;
  actin::AxisValues velocities;
  actin::AxisValues accelerations;
  for (std::uint32_t i : indices) {
    const auto& profile = profileAt(i);
    positions.push_back(profile.getPos(now));
    velocities.push_back(profile.getVel(now));
    accelerations.push_back(profile.getAcc(now));
  }
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(b);
  groups.setGroupDesiredPositions(group, std::span<const double>(positions.data(), positions.size()), false);
  groups.setGroupCommand(targetOf(b), group, positions, velocities, accelerations);
  if (finished) {
    const double scale = localFloat(thread, kGroupScaleSlot);
    const double left = scale > kStalledScale ? thread.getRemainingTime() - used / scale : thread.getRemainingTime();
    groups.unlockAxisGroup(group, left);
  }
  return used;
}

}  // namespace

// ---- axis_group_movej ------------------------------------------------------------------------

axis_group_movej::axis_group_movej() {
  name = builtinName(ID);
  requiredArgumentCount = 4;
  optionalArgumentCount = 0;
  argumentNames = {"group_name", "q", "a", "v"};
}

void axis_group_movej::popArguments(runtime::ValueStack& stack) {
  runtime::Thread& thread = threadOf(*this);
  thread.setLocalFloat(kMovejSpeedSlot, stack.popFloat());
  thread.setLocalFloat(kMovejAccelerationSlot, stack.popFloat());
  const std::vector<double> q = stack.popFloatVector();
  targets_.assign(q.begin(), q.end());
  const std::string group = stack.popString();
  thread.setLocalString(kGroupSlot, group.c_str());

  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  checkListSize(groups, group, targets_.size());
  std::vector<double> targets = targets_.toVector();
  groups.subtractPositionOffsets(group, targets);
  const std::vector<std::string> axes = groups.getAxisNames(group);
  for (std::size_t k = 0; k < axes.size() && k < targets.size(); ++k) {
    groups.getAxisLimits(axes[k]);
    if (std::fabs(targets[k]) > 1e300) targets[k] = targets[k] > 0.0 ? 1e300 : -1e300;
  }
  for (std::size_t k = 0; k < targets.size(); ++k) {
    thread.setLocalFloat(kFirstTargetSlot + static_cast<std::uint32_t>(k), targets[k]);
  }
}

void axis_group_movej::init(bool& finished) {
  refuseSimulationMode(*this);
  runtime::Thread& thread = threadOf(*this);
  const std::string group = thread.getLocalString(kGroupSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  runtime::IComputedTarget& target = targetOf(*this);
  const actin::AxisValues positions = groups.getGroupCommandedPositions(target, group);
  const actin::AxisValues speeds = groups.getGroupCommandedVelocities(target, group);
  const std::vector<std::string> axes = groups.getAxisNames(group);
  requireKnownPositions(groups, axes);

  thread.setLocalFloat(kElapsedSlot, 0.0);
  const std::uint32_t n = groups.getGroupAxisCount(group);
  targets_.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) targets_[k] = localFloat(thread, kFirstTargetSlot + k);

  const double a = localFloat(thread, kMovejAccelerationSlot);
  checkFraction("axis_group_movej", "a", a);
  const double v = localFloat(thread, kMovejSpeedSlot);
  checkFraction("axis_group_movej", "v", v);

  double duration = 0.0;
  std::vector<std::uint32_t> planned;
  for (std::size_t k = 0; k < axes.size() && k < n; ++k) {
    const std::uint32_t i = groups.getAxisIndex(axes[k]);
    const actin::AxisLimits& limits = groups.getAxisLimits(axes[k]);
    profiles_[i].emplace(positions[k], targets_[k], speeds[k], limits.maxVelocity * v, limits.maxAcceleration * a);
    duration = std::max(duration, profiles_[i]->getDuration());
    planned.push_back(i);
  }
  for (std::uint32_t i : planned) {
    if (profiles_[i]->getDuration() > 0.0) profiles_[i]->setDuration(duration);
  }
  thread.setLocalFloat(kMovejDurationSlot, duration);

  groups.lockAxisGroup(group, thread);
  groups.prepareGroupForJointControl(group);
  thread.setLocalBool(kReleasedSlot, false);
  thread.setLocalFloat(kGroupScaleSlot, safetyScale(*this));
  finished = false;
}

double axis_group_movej::step(double available, bool& finished) {
  switch (handOverOnProtectiveStop(*this)) {
    case StopHandOver::Wait:
      finished = false;
      return available;
    case StopHandOver::Resume:
      // From the commanded positions the ramp left, to the same targets.
      init(finished);
      break;
    case StopHandOver::Follow:
      break;
  }
  const std::string group = threadOf(*this).getLocalString(kGroupSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  const std::vector<std::uint32_t> indices = groups.getAxisIndices(group);
  for (std::uint32_t i : indices) {
    if (!profiles_[i]) throw rex::unknownRuntimeErrorException(name + ": the group changed during the move");
  }
  const auto profileAt = [this](std::uint32_t i) -> const trajectory::TrapProfileWithInitialVelocity& {
    return *profiles_[i];
  };
  const double scale = groupScale(*this, available, indices, accelerationLimitsOf(groups, group), profileAt);
  if (!(scale > kStalledScale)) {
    finished = false;
    return available;
  }
  const double used = advance(*this, available * scale, kMovejDurationSlot, indices, profileAt, finished);
  return used / scale;
}

// ---- axis_group_speedj ------------------------------------------------------------------------

axis_group_speedj::axis_group_speedj() {
  name = builtinName(ID);
  requiredArgumentCount = 3;
  optionalArgumentCount = 1;
  argumentNames = {"group_name", "qd", "a", "t"};
}

void axis_group_speedj::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(-1.0); }

void axis_group_speedj::popArguments(runtime::ValueStack& stack) {
  runtime::Thread& thread = threadOf(*this);
  thread.setLocalFloat(kSpeedjEndSlot, stack.popFloat());
  thread.setLocalFloat(kSpeedjAccelerationSlot, stack.popFloat());
  const std::vector<double> qd = stack.popFloatVector();
  actin::AxisValues speeds;
  speeds.assign(qd.begin(), qd.end());
  const std::string group = stack.popString();
  thread.setLocalString(kGroupSlot, group.c_str());

  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  checkListSize(groups, group, speeds.size());
  const std::vector<std::string> axes = groups.getAxisNames(group);
  for (std::size_t k = 0; k < speeds.size() && k < axes.size(); ++k) {
    const double limit = groups.getAxisLimits(axes[k]).maxVelocity;
    if (std::fabs(speeds[k]) > limit) speeds[k] = speeds[k] > 0.0 ? limit : -limit;
    thread.setLocalFloat(kFirstTargetSlot + static_cast<std::uint32_t>(k), speeds[k]);
  }
}

void axis_group_speedj::init(bool& finished) {
  refuseSimulationMode(*this);
  runtime::Thread& thread = threadOf(*this);
  const std::string group = thread.getLocalString(kGroupSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  runtime::IComputedTarget& target = targetOf(*this);
  const actin::AxisValues positions = groups.getGroupCommandedPositions(target, group);
  const actin::AxisValues speeds = groups.getGroupCommandedVelocities(target, group);
  const std::vector<std::string> axes = groups.getAxisNames(group);
  requireKnownPositions(groups, axes);

  thread.setLocalFloat(kElapsedSlot, 0.0);
  const std::uint32_t n = groups.getGroupAxisCount(group);
  actin::AxisValues targets;
  targets.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) targets[k] = localFloat(thread, kFirstTargetSlot + k);

  const double a = localFloat(thread, kSpeedjAccelerationSlot);
  checkFraction("axis_group_speedj", "a", a);

  groups.lockAxisGroup(group, thread);
  double ramp = 0.0;
  for (std::size_t k = 0; k < axes.size() && k < n; ++k) {
    const std::uint32_t i = groups.getAxisIndex(axes[k]);
    const actin::AxisLimits& limits = groups.getAxisLimits(axes[k]);
    profiles_[i].reset(limits.maxAcceleration * a, speeds[k], targets[k], positions[k]);
    ramp = std::max(ramp, profiles_[i].getRampDuration());
  }
  const bool untilReached = localFloat(thread, kSpeedjEndSlot) < 0.0;
  thread.setLocalBool(kSpeedjUntilReachedSlot, untilReached);
  if (untilReached) thread.setLocalFloat(kSpeedjEndSlot, ramp);
  groups.prepareGroupForJointControl(group);
  thread.setLocalBool(kReleasedSlot, false);
  thread.setLocalFloat(kGroupScaleSlot, safetyScale(*this));
  finished = false;
}

double axis_group_speedj::step(double available, bool& finished) {
  switch (handOverOnProtectiveStop(*this)) {
    case StopHandOver::Wait:
      finished = false;
      return available;
    case StopHandOver::Resume: {
      // From rest to the same speeds again, for the time that was left.
      runtime::Thread& thread = threadOf(*this);
      bool untilReached = false;
      thread.getLocalBool(kSpeedjUntilReachedSlot, untilReached);
      const double left = localFloat(thread, kSpeedjEndSlot) - localFloat(thread, kElapsedSlot);
      thread.setLocalFloat(kSpeedjEndSlot, untilReached ? -1.0 : std::max(left, 0.0));
      init(finished);
      break;
    }
    case StopHandOver::Follow:
      break;
  }
  const std::string group = threadOf(*this).getLocalString(kGroupSlot);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  std::vector<std::uint32_t> indices;
  for (const std::string& axis : groups.getAxisNames(group)) indices.push_back(groups.getAxisIndex(axis));
  const auto profileAt = [this](std::uint32_t i) -> const trajectory::SingleAxisTargetVelProfile& {
    return profiles_[i];
  };
  const double scale = groupScale(*this, available, indices, accelerationLimitsOf(groups, group), profileAt);
  const double s = available * scale;
  if (!(s > 1e-6)) {
    finished = false;
    return scale > kStalledScale ? s / scale : available;
  }
  const double used = advance(*this, s, kSpeedjEndSlot, indices, profileAt, finished);
  return used / scale;
}

}  // namespace builtin::axis_group
