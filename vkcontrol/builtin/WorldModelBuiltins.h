#pragma once
// The world-model frame builtins that name, add, delete, convert and read
// frames and give them mass: is_frame, add_frame, delete_frame,
// delete_all_frames, get_frame_parent, get_pose, convert_pose and
// set_mass_properties, and those that change the frame tree and the payload:
// attach_frame, move_frame, get_children, reset_world_model and
// set_payload_from_attached_frames. They reach the world model of the device the program
// drives. A call that involves a frame hanging below the flange hands the
// world model the device's target joint positions (target kind 0); reads
// of other frames leave the joints out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinBases.h"
#include "vkcontrol/builtin/PayloadBuiltins.h"

namespace dev {
class IRobotDevice;
}

namespace builtin::builtin_with_world_model {

// Passes for a frame and for an axis group; for an axis, its position must
// be known (undefined and pending positions raise the axis-position
// errors). Any other name raises world_model_object_does_not_exist with the
// types "frame/axis_group/axis".
void validateReferenceFrame(dev::IRobotDevice& device, const std::string& name);

}  // namespace builtin::builtin_with_world_model

namespace builtin::world_model {

class is_frame : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("is_frame");
  is_frame();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  bool result_ = false;
};

class add_frame : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("add_frame");
  add_frame();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  math::Vector6d pose_{};
  std::string reference_;
};

class delete_frame : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("delete_frame");
  delete_frame();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
};

class delete_all_frames : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("delete_all_frames");
  delete_all_frames();
  void init(bool& finished) override;
};

class get_frame_parent : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_frame_parent");
  get_frame_parent();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  std::string result_;
};

// The pose of name relative to rel_name, expressed in the orientation of
// ref_name (rel_name when None).
class get_pose : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_pose");
  get_pose();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  std::string name_;
  std::string relative_;
  std::string reference_;
  math::Vector6d result_{};
};

// A pose given relative to from_frame, expressed relative to to_frame.
class convert_pose : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("convert_pose");
  convert_pose();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  math::Vector6d pose_{};
  std::string from_;
  std::string to_;
  math::Vector6d result_{};
};

class set_mass_properties : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("set_mass_properties");
  set_mass_properties();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string frame_;
  double mass_ = 0.0;
  math::Vector3d cog_{};
  math::Vector6d inertia_{};
};

// Puts name below parent; refused while frame tracking follows a frame that
// hangs below name.
class attach_frame : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("attach_frame");
  attach_frame();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  std::string parent_;
};

// The frame keeps its parent and takes pose relative to ref_name; refused
// while frame tracking follows a frame below it that an axis moves.
class move_frame : public world_model_fun {
 public:
  static constexpr std::int32_t ID = builtinId("move_frame");
  move_frame();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 private:
  std::string name_;
  math::Vector6d pose_{};
  std::string reference_;
};

// The frames below name, then the axis groups attached to it, then its
// axes.
class get_children : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_children");
  get_children();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::string name_;
  std::vector<std::string> result_;
};

// Deletes every user frame and axis group and puts "base" back on "world";
// with the external-axes bus enabled it first asks the axes to shut down and
// waits, at most timeout seconds, until none is alive. A payload taken from
// attached frames is reset to none.
class reset_world_model : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("reset_world_model");
  static constexpr std::int32_t SHUTDOWN_BIT = 0x40000;
  reset_world_model();
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;

 private:
  void reset();
  double timeout_ = 5.0;
};

// The combined mass of everything below the flange becomes the payload at
// once.
// set_target_payload with the accumulated mass properties of the frames
// below the flange: the same checks and the same transition.
class set_payload_from_attached_frames : public builtin::set_target_payload {
 public:
  static constexpr std::int32_t ID = builtinId("set_payload_from_attached_frames");
  explicit set_payload_from_attached_frames(double ratedPayload);
  void pushDefaultArguments(runtime::ValueStack&) override {}
  void popArguments(runtime::ValueStack&) override {}
  void init(bool& finished) override;
};

}  // namespace builtin::world_model
