/*
 * Steps an arm servo and the axes of one external group on one shared timeline. popArguments
 * stages the group's values and leaves the rest to servoj; init checks them, locks the group,
 * starts the arm and only then adopts them. Each advance lets servoj decide how much of the cycle
 * is used and moves the axes by that same time, reading their commanded state afresh from the
 * group service. The stored servo target and its flag carry the reference from one call to the
 * next.
 */
#include "vkcontrol/builtin/ServojWithAxisGroup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <span>
#include <sstream>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/AxisGroupBuiltins.h"
#include "vkcontrol/builtin/BuiltinAccess.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin::axis_group {

namespace rex = runtime_exception;

namespace {

// Raises the missing-parameter error when the top of the stack is None.
void requireGiven(const runtime::ValueStack& stack, const char* parameter) {
  // Peeks without popping, so the caller's typed pop still finds the value when it is not None.
  if (stack.typeFromTop(0) == runtime::RUNTIME_VARIABLE_TYPE_NONE) {
    throw rex::moveWithAxisGroupMissingParameterException(parameter);
  }
}

// The shortest text that reads back to the same double.
void writeNumber(std::ostream& out, double x) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check.
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, x);
  out.write(text, r.ptr - text);
}

}  // namespace

servoj_with_axis_group::servoj_with_axis_group(const configuration::IJointConf* jointConf,
                                               const configuration::IToolConf* toolConf)
    : builtin_requiring_real_robot<servoj>(jointConf, toolConf), axisTargets_(6, 0.0) {
  startPositions_.resize(6);
  // Replaces the name servoj's constructor set, so the argument checks inherited from servoj
  // report this builtin.
  name = builtinName(ID);
  optionalArgumentCount += 4;
  argumentNames.insert(argumentNames.end(), {"group_name", "axes_q", "axes_lookahead_time", "axes_gain"});
}

void servoj_with_axis_group::pushDefaultArguments(runtime::ValueStack& heap) {
  servoj::pushDefaultArguments(heap);
  // None marks a group argument the script left out: the four count as optional, yet popArguments
  // raises an error for each one still None.
  for (int i = 0; i < 4; ++i) heap.pushNone();
}

void servoj_with_axis_group::popArguments(runtime::ValueStack& stack) {
  GroupArguments s;
  // Arguments come off in reverse order, the group's four before servoj's own. staged_ is written
  // last, so an exception on the way leaves the earlier group arguments in place.
  requireGiven(stack, "axes_gain");
  s.gain = stack.popFloat();
  requireGiven(stack, "axes_lookahead_time");
  s.lookaheadTime = stack.popFloat();
  requireGiven(stack, "axes_q");
  s.q = stack.popFloatVector();
  requireGiven(stack, "group_name");
  s.group = stack.popString();
  servoj::popArguments(stack);
  staged_ = std::move(s);
}

void servoj_with_axis_group::init(bool& finished) {
  refuseSimulationMode(*this);
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  const GroupArguments call = staged_;
  std::vector<std::string> names = groups.getAxisNames(call.group);
  // The size check and the status queries come before the lock, so a call refused here has not
  // claimed the group.
  if (call.q.size() != names.size()) {
    throw rex::axisGroupListSizeException(BuiltinFactory::integerText(static_cast<std::int64_t>(call.q.size())),
                                          BuiltinFactory::integerText(static_cast<std::int64_t>(names.size())));
  }
  for (const std::string& axis : names) groups.getAxisPositionStatus(axis);
  groups.lockAxisGroup(call.group, threadOf(*this));
  servoj::init(finished);

  // This call holds the group and the robot: its arguments become the
  // builtin's.
  groupName_ = call.group;
  axisTargets_ = call.q;
  axesLookaheadTime_ = call.lookaheadTime;
  axesGain_ = call.gain;
  axisNames_ = std::move(names);

  runtime::IComputedTarget& t = target();
  const actin::AxisValues p = groups.getGroupCommandedPositions(t, groupName_);
  const actin::AxisValues v = groups.getGroupCommandedVelocities(t, groupName_);
  bool continues = false;
  if (groups.isServoTargetSet(groupName_)) {
    const actin::AxisValues& g = groups.getServoTarget(groupName_);
    // A stored target of another length belongs to another definition of
    // the group and is not continued.
    if (g.size() == p.size() && g.size() <= v.size()) {
      // The largest distance must lie below the tolerance; a distance that
      // is not a number is never close.
      bool close = true;
      for (std::size_t i = 0; i < g.size(); ++i) {
        // Uses the same prediction as the tracking law in advance. With p = 0.5, v = 1 and a
        // look-ahead of 0.1 the prediction is 0.6; a stored target of 0.7 is 0.1 away and is
        // continued.
        const double d = std::fabs(g[i] - (p[i] + v[i] * axesLookaheadTime_));
        if (!(d < kContinuationTolerance)) close = false;
      }
      if (close) {
        startPositions_ = g;
        continues = true;
      }
    }
  }
  if (!continues) startPositions_ = groups.getGroupCommandedPositions(t, groupName_);

  // The offsets come off before the target is stored, so the next call compares its prediction
  // with the adjusted values, and print shows them too.
  groups.subtractPositionOffsets(groupName_, axisTargets_);
  if (axisTargets_.size() > actin::AxisValues::capacity()) throw std::length_error("Exceed the FixedVector length");
  groups.setServoTarget(groupName_, actin::AxisValues(axisTargets_));
  groups.setServoTargetSet(groupName_, true);
  groups.prepareGroupForJointControl(groupName_);
}

void servoj_with_axis_group::releaseGroup(double used, double scale) {
  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  // Converts the scaled time back to cycle time: 0.001 s used at scale 0.5 took 0.002 s of the
  // cycle.
  const double usedCycleTime = scale > kStalledScale ? used / scale : 0.0;
  groups.unlockAxisGroup(groupName_, threadOf(*this).getRemainingTime() - usedCycleTime);
  // Must follow the unlock, which clears the flag; otherwise the next call could not continue from
  // this target.
  groups.setServoTargetSet(groupName_, true);
}

double servoj_with_axis_group::advance(double dt, bool& finished) {
  const double scale = timeScale();
  if (finished) {
    releaseGroup(dt, scale);
    return servoj::advance(dt, finished);
  }

  // Runs first because it advances the elapsed time read below and shortens the last step to what
  // is left of t.
  const double used = servoj::advance(dt, finished);
  if (used < kSmallestStep) {
    // Nothing is written for the group; a command that ends here still lets
    // the group go, as servoj lets the robot go.
    if (finished) releaseGroup(used, scale);
    return used;
  }

  actin::interfaces::IAxisGroup& groups = axisGroupsOf(*this);
  runtime::IComputedTarget& t = target();
  actin::AxisValues p = groups.getGroupCommandedPositions(t, groupName_);
  actin::AxisValues v = groups.getGroupCommandedVelocities(t, groupName_);
  // Takes the shortest of the five lists, so no index below runs past an end.
  std::size_t n = p.size();
  if (v.size() < n) n = v.size();
  if (axisNames_.size() < n) n = axisNames_.size();
  if (axisTargets_.size() < n) n = axisTargets_.size();
  if (startPositions_.size() < n) n = startPositions_.size();

  // The reference's fraction of the way; exactly 1 in the last cycle.
  const double fraction = finished ? 1.0 : getElapsedTime() / getArguments().t;
  actin::AxisValues a;
  a.resize(n);
  double dv[6] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = startPositions_[i];
    const double q = axisTargets_[i];
    // With t = 0.008 and 0.002 elapsed the fraction is 0.25, so a way from 0.1 to 0.3 has its
    // reference at 0.15. At fraction 1 the target is taken directly, free of rounding.
    const double reference = fraction == 1.0 ? q : x0 + (q - x0) * fraction;
    a[i] = axesGain_ * (reference - (p[i] + v[i] * axesLookaheadTime_));
    dv[i] = a[i] * used;
  }

  accelerationFactor_ = 1.0;
  velocityFactor_ = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (dv[i] == 0.0) continue;
    const actin::AxisLimits& limits = groups.getAxisLimits(axisNames_[i]);
    const double acceleration = std::fabs(a[i]);
    // An acceleration of 10 against a limit of 4 gives 0.4; the smallest ratio over the axes
    // applies to them all.
    if (acceleration > limits.maxAcceleration) {
      accelerationFactor_ = std::min(accelerationFactor_, limits.maxAcceleration / acceleration);
    }
    const double speed = std::fabs(v[i]);
    const double candidate = std::fabs(v[i] + dv[i]);
    // Only an increment that raises the axis's speed is held back by its
    // limit; one that slows a too fast axis down passes.
    if (candidate > limits.maxVelocity && candidate > speed) {
      // With speed 0.9, limit 1.0 and increment 0.2 the factor is 0.5. An axis already above its
      // limit gives a negative factor, which the clamp below turns into 0, so every axis then
      // keeps its speed for this cycle.
      velocityFactor_ = std::min(velocityFactor_, (limits.maxVelocity - speed) / std::fabs(dv[i]));
    }
  }
  // Never reversed, never amplified.
  const double f = std::max(0.0, std::min(velocityFactor_, accelerationFactor_));
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = f * a[i];
    v[i] = v[i] + f * dv[i];
    // Integrates with the new speed, so v[i] must be updated first.
    p[i] = p[i] + v[i] * used;
  }
  // Trimmed to n like a, so the three lists of the command have equal length.
  p.resize(n);
  v.resize(n);

  groups.setGroupDesiredPositions(groupName_, std::span<const double>(p.data(), p.size()), false);
  groups.setGroupCommand(t, groupName_, p, v, a);
  if (finished) releaseGroup(used, scale);
  return used;
}

void servoj_with_axis_group::print(std::ostream& out) const {
  std::ostringstream arm;
  servoj::print(arm);
  const std::string text = arm.str();
  // servoj's text is "servoj(" ... ")"; its inside is kept.
  const std::size_t prefix = 7;
  // Drops the opening "servoj(" and the final parenthesis, so the group's arguments can follow
  // inside one pair.
  const std::string inner = text.size() > prefix ? text.substr(prefix, text.size() - prefix - 1) : std::string();
  out << "servoj_with_axis_group(" << inner << ", group_name = \"" << groupName_ << "\", axes_q = [";
  for (std::size_t i = 0; i < axisTargets_.size(); ++i) {
    if (i > 0) out << ", ";
    writeNumber(out, axisTargets_[i]);
  }
  out << "], axes_lookahead_time = ";
  writeNumber(out, axesLookaheadTime_);
  out << ", axes_gain = ";
  writeNumber(out, axesGain_);
  out << ")";
}

}  // namespace builtin::axis_group
