#pragma once
// builtin::builtin_with_axis_group_and_frame_tracking<Move>: turns a planned
// arm move into a move of the arm and one external axis group together. The
// group has no timing of its own: its progress is slaved to the path
// distance the arm covers (trajectory::AxisGroupMoveControl), so both start
// and arrive together and the arm's trajectory sets the pace.
//
// The group's control block lives by value in the builtin and, between
// moves, in the first segment of the computed target's motion record: a
// call takes the block over when its arguments are popped (the current
// segment's if initialised, else the previous one's) and writes its own
// block back at start and every cycle. That hand-over lets consecutive
// synchronised moves of one group blend into each other; a call on another
// group starts a fresh block from that group's commanded positions.
//
// An instance answers three queries on its arm path (armPathDistance,
// armBlendDistance, armPath) and calls startGroupMotion from its start once
// the arm's trajectory and path are built. Every cycle the arm is advanced
// by Move's advance and the group by its control block; an axis commanded at
// or over its speed limit (after the safety time scale) raises a protective
// stop with error 743 and the axis-table index, and the setpoints are still
// written. A cycle whose setpoint would move an axis further than its speed
// limit allows in one cycle, or change its step by more than its
// acceleration limit allows, raises the same stop and is not sent: the group
// goes to the axis groups' stop ramp from where the last cycle left it (a
// plan that could not be slowed for the axes, such as one entered through a
// blend, then stops within the axes' limits instead of passing them).
//
// The group is reached through the device the runtime was built with; the
// move is refused while the program runs on the simulated device. Runs on
// the runtime thread inside the calling script thread's step; nothing is
// locked, and the per-cycle path allocates nothing once the block's profile
// arrays have grown.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/BuiltinAccess.h"
#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/builtin/FrameTrackingAccess.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/trajectory/AxisGroupMoveControl.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/MotionRecords.h"

namespace builtin {

namespace axis_group_sync {
// The program runs on the simulated device, or the runtime itself was built
// on it.
bool runsOnSimulatedDevice(runtime::IRuntimeEnvironment& environment);
// The axis groups of the device the runtime was built with (the commanded
// device where the environment knows no other); unknown_runtime_error
// naming the builtin without either.
actin::interfaces::IAxisGroup& axisGroupsOfRobotDevice(const runtime::builtin_fun& b);
// Error 743 with the axis-table index through the environment's protective
// stop (not stopping the program); internal error 1048 without one.
void raiseAxisSpeedStop(runtime::IRuntimeEnvironment& environment, std::uint32_t axisIndex);
// The device the runtime was built with is in a protective stop.
bool isProtectivelyStopped(const runtime::builtin_fun& b);
}  // namespace axis_group_sync

template <class Move>
class builtin_with_axis_group_and_frame_tracking : public builtin_requiring_real_robot<Move> {
 public:
  using FrameState = motion_control::frame_tracking::FrameState;
  using AxisValues = trajectory::AxisValues;

  // Below this the arm's captured speed norm and the safety scale count as 0.
  static constexpr double kNegligible = 1e-12;
  static constexpr std::size_t kMaxAxes = 6;
  // The control cycle, in which the block steps the group.
  static constexpr double kCycle = 0.002;
  // The share of an axis's speed and acceleration limits a plan may use:
  // the speed check stops at the limit itself.
  static constexpr double kLimitShare = 0.98;
  static constexpr int kFitRounds = 4;
  static constexpr double kFitSamples = 20000.0;
  // The remaining time handed with the group to its stop ramp: any time
  // above the axis groups' motion threshold starts the ramp at once.
  static constexpr double kRampAtOnce = 0.002;
  // Rounding allowed on an axis's step and change of step (relative, and
  // absolute for positions of a few metres or radians).
  static constexpr double kStepRounding = 1e-9;
  static constexpr double kPositionRounding = 1e-12;

  ~builtin_with_axis_group_and_frame_tracking() override = default;

  // Move's defaults, then None for name and axis_target.
  void pushDefaultArguments(runtime::ValueStack& heap) override {
    Move::pushDefaultArguments(heap);
    heap.pushNone();
    heap.pushNone();
  }

  // axis_target, name (both required), the group lookup, the block
  // take-over, then Move's arguments.
  void popArguments(runtime::ValueStack& stack) override {
    actin::interfaces::IAxisGroup& groups = axisGroups();
    requireGiven(stack, "axis_target");
    const std::vector<double> targets = stack.popFloatVector();
    axisTargets_.assign(targets.begin(), targets.end());
    requireGiven(stack, "name");
    groupName_ = stack.popString();
    if (!groups.isAxisGroup(groupName_))
      throw actin::exception::ObjectNotFoundException(actin::ObjectType::AxisGroup, groupName_);
    const runtime::TargetMotionInfo& info = this->target().getMotionInfo();
    const trajectory::AxisGroupMoveControl& first = info.firstSegment().axisGroupControl;
    control_ = first.isInitialized() ? first : info.secondSegment().axisGroupControl;
    // A block of another group is dropped: nobody steps it any more.
    if (control_.groupName() != groupName_) control_.reset();
    groupChanged_ = !control_.isMoving() && control_.groupName() != groupName_;
    Move::popArguments(stack);
  }

  // Slots of every instance, after the move's own.
  virtual bool isCombinedPath(const trajectory::AxisGroupPathVariant& path) const {
    return path.index() == trajectory::AxisGroupPathVariant::COMBINED;
  }
  // The move ends at rest: its blend radius is exactly 0 (a NaN is not).
  virtual bool hasZeroBlendRadius() const { return blendRadiusArgument() == 0.0; }
  virtual double armPathDistance() const = 0;
  virtual double armBlendDistance() const = 0;
  virtual const trajectory::AxisGroupPathVariant& armPath() = 0;

  // Inspection, for the runtime and the tests.
  const trajectory::AxisGroupMoveControl& getControl() const { return control_; }
  const AxisValues& getAxisTargets() const { return axisTargets_; }
  const std::string& getGroupName() const { return groupName_; }
  const std::vector<actin::AxisLimits>& getAxisLimits() const { return axisLimits_; }
  bool isGroupChanged() const { return groupChanged_; }
  double getBlendSwitchTime() const { return blendSwitchTime_; }

 protected:
  template <class... A>
  explicit builtin_with_axis_group_and_frame_tracking(A&&... args)
      : builtin_requiring_real_robot<Move>(std::forward<A>(args)...) {
    this->optionalArgumentCount += 2;
    this->argumentNames.push_back("name");
    this->argumentNames.push_back("axis_target");
    axisLimits_.reserve(kMaxAxes);
    axisIndices_.reserve(kMaxAxes);
  }

  // The move's blend radius as the move uses it.
  virtual double blendRadiusArgument() const = 0;
  // The completion fraction of the axis path at the end of the group's
  // blend that the instance prescribes; none lets the block derive it from
  // the distances.
  virtual std::optional<double> givenCompletionFraction() const { return std::nullopt; }
  // The time on the move's clock at which the arm's entry blend ends.
  virtual double switchTimeOf(const trajectory::AxisGroupPathVariant& path, double blendDistance) const {
    switch (path.index()) {
      case trajectory::AxisGroupPathVariant::CARTESIAN:
        return path.cartesian().getBlendDuration();
      case trajectory::AxisGroupPathVariant::JOINT:
        return path.joint().getBlendDuration();
      case trajectory::AxisGroupPathVariant::PROFILE:
        return path.profile().motionProfile()->getTimeFromPos(blendDistance);
      default:
        throw runtime_exception::unknownRuntimeErrorException("Unknown trajectory type");
    }
  }

  // The group's part of the start, before its motion: checks, lock, limits,
  // targets, and the block at the group's commanded positions when it takes
  // the group over.
  void prepareGroup() {
    runtime::IRuntimeEnvironment& e = environmentOf(*this);
    if (axis_group_sync::runsOnSimulatedDevice(e))
      throw runtime_exception::externalAxesNotSupportedInSimulationModeException();
    actin::interfaces::IAxisGroup& groups = axisGroups();
    groups.lockAxisGroup(groupName_, threadOf(*this));
    const std::uint32_t n = groups.getGroupAxisCount(groupName_);
    if (n != axisTargets_.size()) {
      throw runtime_exception::axisGroupListSizeException(std::to_string(axisTargets_.size()), std::to_string(n));
    }
    const std::vector<std::string> axes = groups.getAxisNames(groupName_);
    for (const std::string& axis : axes) groups.getAxisPositionStatus(axis);
    axisLimits_.assign(n, actin::AxisLimits{});
    for (std::uint32_t i = 0; i < n && i < axes.size(); ++i) axisLimits_[i] = groups.getAxisLimits(axes[i]);
    const std::vector<std::uint32_t> indices = groups.getAxisIndices(groupName_);
    axisIndices_.assign(indices.begin(), indices.end());
    std::vector<double> raw = axisTargets_.toVector();
    groups.subtractPositionOffsets(groupName_, raw);
    axisTargets_.assign(raw.begin(), raw.end());
    if (!control_.isMoving() && groupChanged_) {
      control_.initialize(groups.getGroupCommandedPositions(this->target(), groupName_), groupName_);
    }
    released_ = false;
    moveStart_ = groups.getGroupCommandedPositions(this->target(), groupName_);
    firstCycle_ = true;
    scaleKnown_ = false;
    scaleFalling_ = false;
    scaleRising_ = false;
  }

  // The factor (at most 1) by which the arm's move must be slowed in time so
  // that every axis of the group, carried along the arm's path from where
  // it is to its target, keeps within its own speed and acceleration limits.
  // The arm's path is measured cycle by cycle as the block measures it: the
  // largest share of the path covered in one cycle and the largest change of
  // that share between cycles (from rest before the first, to rest after
  // the last) give the largest step and change of step of every axis. A
  // move longer than kFitSamples cycles is measured in as many equal steps.
  double axisTimeFactor() {
    const trajectory::AxisGroupPathVariant& path = armPath();
    const double distance = armPathDistance() + armBlendDistance();
    if (!(distance > kNegligible)) return 1.0;
    const double duration = trajectory::AxisGroupMoveControl::getPathDuration(path);
    if (!std::isfinite(duration) || !(duration > 0.0)) return 1.0;
    const double h = std::max(kCycle, duration / kFitSamples);
    double largestShare = 0.0;
    double largestChange = 0.0;
    double previous = 0.0;
    for (double t = 0.0; t < duration;) {
      const double next = std::min(t + h, duration);
      const double share = trajectory::AxisGroupMoveControl::getPathDist(t, next, path) / distance;
      largestShare = std::max(largestShare, std::fabs(share));
      largestChange = std::max(largestChange, std::fabs(share - previous));
      previous = share;
      t = next;
    }
    largestChange = std::max(largestChange, std::fabs(previous));
    const AxisValues& start = control_.commandedSetpoint();
    double factor = 1.0;
    for (std::size_t i = 0; i < axisTargets_.size() && i < start.size() && i < axisLimits_.size(); ++i) {
      const double travel = std::fabs(axisTargets_[i] - start[i]);
      const double v = kLimitShare * axisLimits_[i].maxVelocity;
      const double a = kLimitShare * axisLimits_[i].maxAcceleration;
      const double speed = travel * largestShare / h;
      const double acceleration = travel * largestChange / (h * h);
      if (speed > v && v > 0.0) factor = std::min(factor, v / speed);
      if (acceleration > a && a > 0.0) factor = std::min(factor, std::sqrt(a / acceleration));
    }
    return factor;
  }

  // Plans the arm's move again, slowed in time by the factor (speed times
  // the factor, acceleration times its square, a given duration divided by
  // it); true when it then ends in its start. One rule for every move that
  // plans from its arguments (a, v and a given duration t): the joint and
  // the linear move. A move that cannot be planned again keeps its plan.
  virtual bool replanArmSlower(double factor) {
    if constexpr (requires(bool& done) {
                    this->args_.v;
                    this->args_.a;
                    this->args_.t;
                    this->args_.tGiven;
                    this->plan(done);
                  }) {
      this->args_.v *= factor;
      this->args_.a *= factor * factor;
      if (this->args_.tGiven && this->args_.t > 0.0) this->args_.t /= factor;
      dropArmPath();
      bool finished = false;
      this->plan(finished);
      return finished;
    } else {
      (void)factor;
      return false;
    }
  }
  // Drops what of the arm's paths points into the plan a new one replaces.
  virtual void dropArmPath() {}
  // Builds the paths the block reads from the arm's plan again.
  virtual void rebuildArmPath() {}

  // The move starts at rest, enters no blend, and carries no frame: its
  // start uses up nothing it starts from, so a start again plans the same.
  bool startsFromRest() {
    runtime::IRuntimeEnvironment& e = environmentOf(*this);
    if (this->blendBuilder().isBlendPending() || e.isStoredMoveEndNow() || this->frameTracked()) return false;
    return !(this->target().getSetpoint().speeds.norm() > kNegligible);
  }

  // Slows the arm's plan until the axes keep within their limits along it
  // (a few rounds: a plan's peaks need not scale exactly with its limits);
  // true when the move then ends in its start.
  bool fitArmToAxisLimits() {
    for (int round = 0; round < kFitRounds; ++round) {
      const double factor = axisTimeFactor();
      if (!(factor < 1.0)) return false;
      if (replanArmSlower(factor)) return true;
      rebuildArmPath();
    }
    return false;
  }

  // The group's part of the start: the start of the block's motion along
  // the arm path; publishes the block.
  void startGroupMotion() {
    actin::interfaces::IAxisGroup& groups = axisGroups();
    const trajectory::AxisGroupPathVariant& path = armPath();
    if (isCombinedPath(path)) {
      // The group finishes the motion it is on and goes on to these targets
      // along the second part of the combined path.
      control_.setNextTarget(axisTargets_);
    } else {
      const double C = armPathDistance();
      const double B = armBlendDistance();
      if (control_.isReady()) groups.prepareGroupForJointControl(groupName_);
      if (B > 0.0) {
        blendSwitchTime_ = switchTimeOf(path, B);
        const std::optional<double> fraction = givenCompletionFraction();
        control_.startBlend(axisTargets_, {B, C}, path, blendSwitchTime_, fraction.value_or(0.0),
                            fraction.has_value());
      } else {
        blendSwitchTime_ = 0.0;
        control_.startPath(axisTargets_, {0.0, C}, false);
      }
    }
    publishControl();
  }

 public:
  // The move's advance with the group: a cycle that crosses the end of the
  // arm's blend-in is stepped in two parts, so the group's blend ends where
  // the arm's does.
  double advance(double dt, bool& finished) override {
    runtime::IComputedTarget& ct = this->target();
    const runtime::Setpoint before = ct.getSetpoint();
    // Where the group was sent at the end of the last cycle, and its step
    // then, while this move drives it (so a move that ended earlier in this
    // cycle, and wrote its part of it, does not count).
    const bool driven = !released_ && startCycleState(ct);
    const double t = this->elapsedTime_;
    const double s = blendSwitchTime_;
    double used = 0.0;
    if (t < s && t + dt > s) {
      used = stepArmAndGroup(s - t, finished);
      if (!finished) used += stepArmAndGroup(dt - (s - t), finished);
    } else {
      used = stepArmAndGroup(dt, finished);
    }
    // A move that ends in this cycle leaves the rest of the cycle, and of
    // its step, to what follows it.
    if (driven && !released_ && !finished) keepAxisLimits();
    // The move hands a posted frame back with its last setpoint; when that
    // is still to be done, it is done here, from the setpoint before the
    // cycle (without the frame's displacement in the speeds).
    if (finished && this->frameTracked()) {
      const FrameState state = trackedFrameState();
      this->setpoint_ = this->computeTrackedSetpoint(state, before, dt, false);
      ct.update(this->setpoint_, ct.getMotionInfo().firstSegment());
    }
    return used;
  }

 protected:
  // The arm one step, then the group: path-slaved, or coasting with the
  // arm's speed ratio while the arm brakes at the move's entry. In a
  // protective stop the arm follows its own stop while the group is handed
  // to the axis groups' stop ramp, which brings every axis to rest at its
  // own maximum acceleration (following the arm's stop would take the axes
  // to rest as fast as the arm stops, beyond what their drives can do). Once
  // the stop is over and the ramp has ended, the group is taken back and
  // follows the rest of the arm's path from where the ramp left it.
  double stepArmAndGroup(double dt, bool& finished) {
    actin::interfaces::IAxisGroup& groups = axisGroups();
    // The axis groups take a group to its stop ramp themselves where the
    // program pauses or stops: the move lets it go there too.
    if (!released_ && (axis_group_sync::isProtectivelyStopped(*this) || !groups.isAxisGroupLocked(groupName_))) {
      groups.unlockAxisGroup(groupName_, kRampAtOnce);
      released_ = true;
    }
    if (released_) {
      if (axis_group_sync::isProtectivelyStopped(*this) || groups.isAxisGroupMoving(groupName_)) {
        const double used = Move::advance(dt, finished);
        // A move that ends meanwhile leaves the group where the ramp does.
        if (finished) control_.initialize(groups.getGroupCommandedPositions(this->target(), groupName_), groupName_);
        publishControl();
        return used;
      }
      takeGroupBack();
    }
    const double scale = this->currentTimeScale();
    const double t0 = this->elapsedTime_;
    const bool braking = this->startedInMotion_;
    const double used = Move::advance(dt, finished);
    runtime::IComputedTarget& ct = this->target();
    if (braking) {
      // A move that started at rest has nothing to scale: the axes stop.
      const double atStart = this->startSpeedNorm_;
      const double ratio = atStart > kNegligible ? ct.getSetpoint().speeds.norm() / atStart : 0.0;
      control_.stepWithCapturedSpeed(used, ratio);
    } else {
      control_.step(used, t0, armPath());
    }
    checkAxisSpeeds(scale);
    const AxisValues& positions = control_.commandedSetpoint();
    groups.setGroupDesiredPositions(groupName_, std::span<const double>(positions.data(), positions.size()), false);
    groups.setGroupCommand(ct, groupName_, positions, control_.commandedSpeeds(), control_.commandedAccelerations());
    if (finished) {
      const double remaining = threadOf(*this).getRemainingTime();
      groups.unlockAxisGroup(groupName_, remaining - (scale > kNegligible ? used / scale : 0.0));
      if (hasZeroBlendRadius()) control_.setReady();
    }
    publishControl();
    return used;
  }

  // The group back from its stop ramp: locked again, and on a plain path
  // from where the ramp left it to its target over the arm path still to
  // go.
  void takeGroupBack() {
    actin::interfaces::IAxisGroup& groups = axisGroups();
    groups.lockAxisGroup(groupName_, threadOf(*this));
    double left = 0.0;
    if (control_.isBlending()) {
      left = control_.completionDistance().blend - control_.currentDistance().blend +
             control_.pendingDistance().cruise;
    } else if (control_.isFollowingPath()) {
      left = control_.completionDistance().cruise - control_.currentDistance().cruise;
    }
    const AxisValues target = control_.isBlending() ? control_.blend().target() : control_.interpolator().end();
    const bool moving = control_.isMoving();
    control_.initialize(groups.getGroupCommandedPositions(this->target(), groupName_), groupName_);
    if (moving) {
      groups.prepareGroupForJointControl(groupName_);
      control_.startPath(target, {0.0, std::max(left, 0.0)}, false);
    }
    released_ = false;
  }

  // This cycle's state of the tracked frame: the frame as the group's
  // commanded motion carries it, once the group moves under this block.
  FrameState trackedFrameState() override {
    if (!control_.isInitialized()) return Move::trackedFrameState();
    runtime::IRuntimeEnvironment& e = environmentOf(*this);
    if (!isFrameTrackingEnabled(e)) return FrameState{};
    actin::interfaces::IAxisGroup& groups = axisGroups();
    const std::string& frame = e.getTrackedFrameName();
    const AxisValues& speeds = control_.commandedSpeeds();
    FrameState state;
    state.pose = groups.getPose(frame, "base");
    state.twist = groups.getMotionFromAxisMotion(frame, "base", groupName_,
                                                 std::span<const double>(speeds.data(), speeds.size()), 1.0);
    return state;
  }

  // The block into the current segment of the computed target's record.
  void publishControl() { this->target().getMotionInfo().firstSegment().axisGroupControl = control_; }

  trajectory::AxisGroupMoveControl control_;
  AxisValues axisTargets_;
  std::string groupName_;
  std::vector<actin::AxisLimits> axisLimits_;
  bool groupChanged_ = false;
  // The group is with the axis groups' stop ramp (a protective stop).
  bool released_ = false;
  double blendSwitchTime_ = 0.0;
  // The group's axis-table indices, in group order (for the speed error).
  std::vector<std::uint32_t> axisIndices_;
  // The group's positions at the start of this cycle, the step of each
  // axis in the last cycle, and whether that step is a move's.
  AxisValues cycleStart_;
  AxisValues cycleStartSpeeds_;
  double cycleStartScale_ = 1.0;
  AxisValues lastSteps_;
  bool lastStepsKnown_ = false;
  // The group's commanded positions where this move took it, and whether
  // the move has yet to step its first cycle.
  AxisValues moveStart_;
  bool firstCycle_ = false;
  // The safety time scale of the last cycle is known, and this cycle's is
  // below it, or above it.
  bool scaleKnown_ = false;
  bool scaleFalling_ = false;
  bool scaleRising_ = false;

 private:
  static void requireGiven(const runtime::ValueStack& stack, const char* parameter) {
    if (stack.empty() || stack.typeFromTop(0) == runtime::RUNTIME_VARIABLE_TYPE_NONE)
      throw runtime_exception::moveWithAxisGroupMissingParameterException(parameter);
  }

  actin::interfaces::IAxisGroup& axisGroups() const { return axis_group_sync::axisGroupsOfRobotDevice(*this); }

  // The group's positions at the end of the last cycle and the step that
  // took it there, from the computed target's earlier blocks; false where
  // the target keeps none. Positions a program set since then (a jump
  // beyond one step from there to where this move started) are where the
  // move starts from, as from rest; so is a set jump in the last cycle.
  bool startCycleState(const runtime::IComputedTarget& ct) {
    const runtime::IComputedTarget::CycleBlock* last = ct.getEarlierCycleBlock(1);
    const runtime::IComputedTarget::CycleBlock* before = ct.getEarlierCycleBlock(2);
    if (last == nullptr || before == nullptr) return false;
    cycleStart_.clear();
    lastSteps_.clear();
    lastStepsKnown_ = true;
    bool set = false;
    for (std::size_t k = 0; k < axisIndices_.size() && k < axisLimits_.size(); ++k) {
      const std::uint32_t index = axisIndices_[k];
      if (index >= kMaxAxes) return false;
      cycleStart_.push_back((*last)[index]);
      lastSteps_.push_back((*last)[index] - (*before)[index]);
      lastStepsKnown_ = lastStepsKnown_ && std::fabs(lastSteps_[k]) <= stepReach(k);
      if (firstCycle_ && k < moveStart_.size() && !(std::fabs(moveStart_[k] - cycleStart_[k]) <= stepReach(k))) {
        set = true;
      }
    }
    if (set) {
      cycleStart_ = moveStart_;
      lastStepsKnown_ = false;
    }
    firstCycle_ = false;
    cycleStartSpeeds_ = axisGroups().getGroupCommandedVelocities(ct, groupName_);
    const double scale = this->currentTimeScale();
    scaleFalling_ = scaleKnown_ && scale < cycleStartScale_;
    scaleRising_ = scaleKnown_ && scale > cycleStartScale_;
    cycleStartScale_ = scale;
    scaleKnown_ = true;
    return true;
  }

  // How far axis k may move in one cycle.
  double stepReach(std::size_t k) const {
    return axisLimits_[k].maxVelocity * kCycle * (1.0 + kStepRounding) + kPositionRounding;
  }

  // The cycle's setpoint against every axis's limits, as the axes get it:
  // the step from where the group was sent last cycle within the speed
  // limit times the cycle, its change from the last cycle's step within
  // the acceleration limit times the cycle squared. A setpoint beyond
  // either is not sent: the group goes to its stop ramp in this cycle, from
  // where the last cycle left it, with the speed error of the first such
  // axis. Where the safety time scale falls (the program pauses or stops,
  // the arm brakes faster than the axes can) the ramp is all that is
  // needed: no error, and the move takes the group back once it rests.
  // Where it rises (the program resumes) the change of step is the
  // scale's, not the plan's, and only the step is checked. A value that is
  // not a number fails the limits.
  void keepAxisLimits() {
    const AxisValues& now = control_.commandedSetpoint();
    const std::size_t n = std::min({now.size(), cycleStart_.size(), axisLimits_.size()});
    std::optional<std::size_t> beyond;
    for (std::size_t i = 0; i < n; ++i) {
      const double step = now[i] - cycleStart_[i];
      bool within = std::fabs(step) <= stepReach(i);
      if (lastStepsKnown_ && !scaleRising_ && i < lastSteps_.size()) {
        const double change = axisLimits_[i].maxAcceleration * kCycle * kCycle * (1.0 + kStepRounding) +
                              kPositionRounding;
        within = within && std::fabs(step - lastSteps_[i]) <= change;
      }
      if (!within && !beyond) beyond = i;
    }
    if (!beyond) return;
    // The group coasts on from where it was sent last cycle, as the stop
    // ramp takes it over, which sends its own first step in this cycle.
    actin::interfaces::IAxisGroup& groups = axisGroups();
    AxisValues coast = cycleStart_;
    AxisValues zeros;
    for (std::size_t i = 0; i < coast.size(); ++i) {
      if (lastStepsKnown_ && i < lastSteps_.size()) {
        coast[i] += lastSteps_[i];
      } else if (i < cycleStartSpeeds_.size()) {
        coast[i] += cycleStartSpeeds_[i] * cycleStartScale_ * kCycle;
      }
      zeros.push_back(0.0);
    }
    groups.setGroupDesiredPositions(groupName_, std::span<const double>(coast.data(), coast.size()), false);
    groups.setGroupCommand(this->target(), groupName_, coast, cycleStartSpeeds_, zeros);
    groups.unlockAxisGroup(groupName_, kRampAtOnce);
    released_ = true;
    if (scaleFalling_) return;
    const std::size_t i = *beyond;
    axis_group_sync::raiseAxisSpeedStop(environmentOf(*this),
                                        i < axisIndices_.size() ? axisIndices_[i] : static_cast<std::uint32_t>(i));
  }

  // Every axis at or over its speed limit raises its own protective stop.
  // A speed that is not a number fails the limit too: a safety limit never
  // lets a NaN pass.
  void checkAxisSpeeds(double scale) {
    const AxisValues& speeds = control_.commandedSpeeds();
    for (std::size_t i = 0; i < speeds.size() && i < axisLimits_.size(); ++i) {
      if (std::fabs(scale * speeds[i]) < axisLimits_[i].maxVelocity) continue;
      const std::uint32_t index = i < axisIndices_.size() ? axisIndices_[i] : static_cast<std::uint32_t>(i);
      axis_group_sync::raiseAxisSpeedStop(environmentOf(*this), index);
    }
  }
};

}  // namespace builtin
