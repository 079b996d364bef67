#pragma once
// The world-model frame builtins that name, add, delete, convert and read
// frames and give them mass: is_frame, add_frame, delete_frame,
// delete_all_frames, get_frame_parent, get_pose, convert_pose and
// set_mass_properties. They reach the world model of the device the program
// drives. A call that involves a frame hanging below the flange hands the
// world model the device's target joint positions (target kind 0); reads
// of other frames leave the joints out.

#include <cstdint>
#include <optional>
#include <string>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinBases.h"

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

}  // namespace builtin::world_model
