#pragma once
// servoj_with_axis_group: a servoj of the arm that, in the same cycles,
// drives the axes of one external axis group towards their own targets.
//
// The axes follow a second-order tracking law of their own: their reference
// runs straight from the start positions to the axis targets over the servo
// time t; their commanded positions are predicted ahead by the axes'
// look-ahead time; the difference times the axes' gain is their
// acceleration, limited by every axis's maximum acceleration and speed with
// one common factor (so the axes keep their proportions), and integrated
// into new commanded speeds and positions each cycle. The axes' look-ahead
// time and gain are used as given.
//
// Consecutive commands continue: the group keeps the last servo target and a
// flag in the axis-group service, and a command whose look-ahead prediction
// lies within 0.2 of that target in every axis starts its reference there.
// The group is claimed for the script thread at start and released in the
// cycle the command ends (which also clears the flag, so it is set again).
//
// The speed limit never amplifies or reverses an increment: the common
// factor lies in [0, 1], and an axis whose increment lowers its speed is
// left out of the speed rule, so an axis above its limit can still slow
// down. A release with a stalled safety scale takes the time used as 0.
//
// Runs on the runtime thread inside the script thread's step; the steady
// cycles allocate nothing (the group's axis names are read once at start).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vkcontrol/actin/wrapper/FixedVector.h"
#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Servoj.h"

namespace builtin::axis_group {

class servoj_with_axis_group : public builtin_requiring_real_robot<servoj> {
 public:
  static constexpr std::int32_t ID = builtinId("servoj_with_axis_group");
  // A stored servo target this close to the prediction continues the
  // reference (strictly below).
  static constexpr double kContinuationTolerance = 0.2;
  // A shorter (scaled) time used writes nothing for the group.
  static constexpr double kSmallestStep = 1e-9;
  // At or below this safety scale the time used is taken as 0 in a release.
  static constexpr double kStalledScale = 1e-12;

  servoj_with_axis_group(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~servoj_with_axis_group() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void print(std::ostream& out) const override;
  double advance(double dt, bool& finished) override;

  const std::string& getGroupName() const { return groupName_; }
  const actin::AxisValues& getStartPositions() const { return startPositions_; }
  const std::vector<double>& getAxisTargets() const { return axisTargets_; }
  double getAxesLookaheadTime() const { return axesLookaheadTime_; }
  double getAxesGain() const { return axesGain_; }
  double getAccelerationFactor() const { return accelerationFactor_; }
  double getVelocityFactor() const { return velocityFactor_; }

 private:
  // One call's group arguments as popped; they become the builtin's once the
  // call holds the group and the robot, so a refused call never changes the
  // running one.
  struct GroupArguments {
    std::string group;
    std::vector<double> q;
    double lookaheadTime = 0.0;
    double gain = 0.0;
  };

  // Releases the group with the thread's remaining time less the (unscaled)
  // time used, and marks its servo target as set again.
  void releaseGroup(double used, double scale);

  GroupArguments staged_;
  std::string groupName_;
  actin::AxisValues startPositions_;
  std::vector<double> axisTargets_;
  double axesLookaheadTime_ = 0.0;
  double axesGain_ = 0.0;
  double accelerationFactor_ = 0.0;
  double velocityFactor_ = 0.0;
  std::vector<std::string> axisNames_;
};

}  // namespace builtin::axis_group
