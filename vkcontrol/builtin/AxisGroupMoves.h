#pragma once
// The moves of one external axis group on its own: axis_group_movej takes
// every axis of the group along a trapezoid from its commanded state to a
// target, all stretched to arrive together; axis_group_speedj ramps every
// axis to a target speed and keeps it for a time or until the ramps end.
//
// A running move keeps its parameters in the local slots of the calling
// script thread (text 0 the group; number 1 the elapsed scaled time, 2 to 7
// the targets; movej: 8 a, 9 v, 10 the duration; speedj: 8 the end time,
// 9 a, 12 whether no duration was given; both: 11 the group released to
// its stop ramp). The objects keep one profile per axis-table entry, so two
// threads can move two groups at once. Each step advances by the cycle's
// time scaled by the safety speed scale and writes the group's setpoint
// into the computed target; the group is locked to the thread for the move
// and released in the cycle the move ends.
//
// A protective stop releases the group at once to the axis groups' stop
// ramp, which brings the axes to rest at their own acceleration limits
// instead of as fast as the arm's time scale falls; the move commands
// nothing while the stop lasts and, once the stop is over and the group at
// rest, is planned again from there (movej: to its targets; speedj: to its
// speeds, for the time that was left).

#include <array>
#include <cstdint>
#include <optional>

#include "vkcontrol/actin/wrapper/FixedVector.h"
#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/trajectory/SingleAxisTargetVelProfile.h"
#include "vkcontrol/trajectory/TrapProfileWithInitialVelocity.h"

namespace builtin::axis_group {

class axis_group_movej : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_movej");
  axis_group_movej();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  std::array<std::optional<trajectory::TrapProfileWithInitialVelocity>, 6> profiles_;
  actin::AxisValues targets_;
};

class axis_group_speedj : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_speedj");
  axis_group_speedj();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  std::array<trajectory::SingleAxisTargetVelProfile, 6> profiles_{};
};

}  // namespace builtin::axis_group
