/*
 * Declares one class per script function, plus the three helpers that the group moves in
 * AxisGroupMoves.cpp share. Arguments travel from the value stack through popArguments into the
 * fields, init acts on them, and a class with an answer keeps it in a field until pushResult puts
 * it back on the stack. The two waits work differently: they have no fields, keep their state in
 * the calling thread and use step to carry on over several cycles. Groups and axes are held by
 * name or index, not by pointer.
 */
#pragma once
// The external axis-group builtins of the script language: definitions of
// groups and axes (the first axis switches the external-axes bus on), the
// queries of names, limits, positions and drive words, the waits for known
// axis positions and the direct position setpoints. They act on the world
// model of the device the program commands, and all but
// axis_group_set_target_positions refuse to run while that device is the
// simulated arm. The group moves are in AxisGroupMoves.h, the axis fits in
// AxisCalibrationBuiltins.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "math/Vector6d.h"
#include "vkcontrol/builtin/BuiltinBases.h"

namespace dev {
// Forward declarations are enough here because the helpers only return references. A source file
// that calls into the device or the axis groups includes the full headers itself, as
// AxisGroupMoves.cpp does.
class IRobotDevice;
}
namespace actin::interfaces {
class IAxisGroup;
}

namespace builtin::axis_group {

// ---- shared helpers -------------------------------------------------------

// Raises external_axes_not_supported_in_simulation_mode while the program
// commands the simulated arm.
void refuseSimulationMode(const runtime::builtin_fun& b);
// The device the program commands; raises when there is none.
dev::IRobotDevice& commandedDevice(const runtime::builtin_fun& b);
// The group moves already call this in popArguments, before their init refuses the simulated arm,
// and use the reference unchecked. So it has to yield a usable object or raise in that state too.
// Callers fetch the reference anew in each function and do not store it.
actin::interfaces::IAxisGroup& axisGroupsOf(const runtime::builtin_fun& b);

// ---- definitions ------------------------------------------------------------

class axis_group_add : public builtin_requiring_real_robot<world_model::world_model_fun> {
 public:
  // The ID is computed at compile time from the script name. The group moves turn it back into
  // their name with builtinName(ID), so a rename belongs in this string and needs no second copy
  // in the constructor.
  static constexpr std::int32_t ID = builtinId("axis_group_add");
  axis_group_add();
  // Supplies the values of omitted trailing arguments, so that popArguments finds the full count
  // whatever the script wrote. axis_group_speedj, for example, pushes -1.0 for a missing t and
  // later reads the negative value as "until the speeds are reached".
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // The stack gives the last argument first, so arguments have to be popped in the reverse of
  // their declared order: axis_group_movej(group_name, q, a, v) pops v, a, q and then the group.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  math::Vector6d pose_{};
  std::string reference_;
};

// A group move keeps only the group's name and looks its axes up again while it runs, so a change
// to a group's definition reaches a move under way. axis_group_movej raises when it meets an axis
// index without a planned profile.
class axis_group_delete : public builtin_requiring_real_robot<world_model::world_model_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_delete");
  axis_group_delete();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
};

// The group moves store one target per axis in number slots 2 to 7 of the thread, and slot 8
// already holds another value (the acceleration in axis_group_movej). They therefore rely on
// groups of at most six axes.
class axis_group_add_axis : public builtin_requiring_real_robot<world_model::world_model_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_add_axis");
  axis_group_add_axis();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string group_;
  std::string name_;
  std::string parent_;
  math::Vector6d pose_{};
  std::int32_t type_ = 0;
  double velocityLimit_ = 0.0;
  double accelerationLimit_ = 0.0;
  std::vector<double> positionLimits_;
  // Empty means that no index was set, which stays distinct from index 0.
  std::optional<std::int32_t> index_;
};

class axis_group_update_axis : public builtin_requiring_real_robot<world_model::world_model_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_update_axis");
  axis_group_update_axis();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  // Each property is optional so that an omitted argument can be told from a real zero, such as a
  // zero pose or a limit of 0.0.
  std::optional<math::Vector6d> pose_;
  std::optional<std::int32_t> type_;
  std::optional<double> velocityLimit_;
  // A running group move plans its profiles with the limits read at its start, but reads the
  // acceleration limits again in its steps to bound changes of the time scale. A new limit thus
  // affects only that bound until the next planning.
  std::optional<double> accelerationLimit_;
  std::optional<std::vector<double>> positionLimits_;
  std::optional<std::int32_t> index_;
};

// ---- queries ------------------------------------------------------------------

class is_axis_group : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("is_axis_group");
  is_axis_group();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  bool result_ = false;
};

class is_axis : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("is_axis");
  is_axis();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  bool result_ = false;
};

class get_pose_from_axis_group_positions : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_pose_from_axis_group_positions");
  get_pose_from_axis_group_positions();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string group_;
  // The script supplies these positions, so the pose can be asked for a placement the axes are not
  // in.
  std::vector<double> positions_;
  std::string object_;
  std::string reference_;
  math::Vector6d result_{};
};

// The two bus position getters: six entries without a group, the group's
// axes with its offsets added with one.
class axis_group_get_actual_positions : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_actual_positions");
  axis_group_get_actual_positions();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string group_;
  std::vector<double> result_;
};

// Target and actual positions can differ. The group moves plan from the commanded positions, not
// the measured ones.
class axis_group_get_target_positions : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_target_positions");
  axis_group_get_target_positions();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string group_;
  std::vector<double> result_;
};

// The axis index is not the place in the group's lists. With axes of index 3 and 1 in that order
// and no offsets, axis_group_movej with q = [0.2, 0.5] plans profile 3 to 0.2 and profile 1 to
// 0.5.
class axis_group_get_axis_index : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_axis_index");
  axis_group_get_axis_index();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  std::int32_t result_ = 0;
};

class axis_group_get_axis_name : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_axis_name");
  axis_group_get_axis_name();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t index_ = 0;
  std::string result_;
};

// The group moves scale these limits: with a maximum velocity of 2.0, v = 0.5 in axis_group_movej
// plans for 1.0. axis_group_speedj cuts a requested speed above the maximum velocity down to it
// and does not raise.
class axis_group_get_axis_limits : public builtin_requiring_real_robot<world_model::world_model_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_axis_limits");
  axis_group_get_axis_limits();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  // Minimum and maximum position, maximum velocity, maximum acceleration.
  std::array<double, 4> limits_{};
};

class axis_group_get_axis_command_word : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_axis_command_word");
  axis_group_get_axis_command_word();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  std::int32_t result_ = 0;
};

class axis_group_set_axis_command_word : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_set_axis_command_word");
  axis_group_set_axis_command_word();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  std::int32_t word_ = 0;
};

class axis_group_get_axis_status_word : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_get_axis_status_word");
  axis_group_get_axis_status_word();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  std::int32_t result_ = 0;
};

// Takes the word alone, with neither an axis nor a group name to narrow it down.
class axis_group_set_axes_command_words : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_set_axes_command_words");
  axis_group_set_axes_command_words();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::int32_t word_ = 0;
};

// ---- waits and direct setpoints -------------------------------------------------

// The waits keep the timeout in number slot 0, the time waited in number
// slot 1 and the name in text slot 0 of the calling script thread, so that
// any number of threads can wait at once.
class axis_group_await_axis_position : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_await_axis_position");
  axis_group_await_axis_position();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  // In the group moves, step receives the seconds left in the cycle and returns those it used.
  // Returning all of them with finished false means going on in the next cycle, while a smaller
  // value with finished true leaves the rest unused.
  double step(double available, bool& finished) override;
  // This fits a class without fields: another thread running the same builtin has nothing here to
  // overwrite.
  bool runsWithoutLock() const override { return true; }
};

class axis_group_await_positions : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_await_positions");
  axis_group_await_positions();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool runsWithoutLock() const override { return true; }
};

class axis_group_set_target_positions : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_set_target_positions");
  axis_group_set_target_positions();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string group_;
  std::vector<double> targets_;
};

// axis_group_movej subtracts a group's offsets once, when it pops its arguments: with an offset of
// 0.1, a target of 0.5 is stored as 0.4. A later change of the offsets does not shift that move,
// even when it is planned again after a protective stop.
class axis_group_offset_positions : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_offset_positions");
  axis_group_offset_positions();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string group_;
  std::vector<double> offsets_;
};

class axis_group_sync_target_position : public builtin_requiring_real_robot<runtime::builtin_fun> {
 public:
  static constexpr std::int32_t ID = builtinId("axis_group_sync_target_position");
  axis_group_sync_target_position();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
};

}  // namespace builtin::axis_group
