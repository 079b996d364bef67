#pragma once
// The builtins that hand the arm to the operator and take it back.
//
// freedrive_mode (free axes x, y, z, rx, ry, rz of a feature frame: a pose,
// "base" or "tool") takes the robot, waits until the commanded joints stand
// still, hands the freedrive request to the lock-axes parameters and
// switches the control mode (1 with every axis free, 2 otherwise), then
// finishes; the runtime and the force controller run freedrive from there.
// teach_mode is freedrive_mode with all axes free in the base frame;
// freedrive_mode_no_incorrect_payload_check is teach_mode that also tells
// the runtime to skip the incorrect-payload check.
//
// end_freedrive_mode and end_teach_mode leave freedrive (control mode 0),
// take over from the measured state when a freedrive builtin had requested
// freedrive (releasing the robot lock held since then), and bring the arm
// to rest with the torque-limited joint stop, its torque factor capped at
// 0.3. get_freedrive_status answers the force controller's freedrive status
// (0, 1 or 2) while lock axes is active, else 0.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/builtin/StopBuiltins.h"

namespace builtin {

// A commanded joint speed above this holds freedrive back.
inline constexpr double kFreedriveStandstillSpeed = 0.001;

// The arguments of one freedrive call.
struct FreedriveArguments {
  std::array<bool, 6> freeAxes{true, true, true, true, true, true};
  // 0: the feature is featurePose ("base" is the zero pose); 1: the tool.
  std::int32_t featureKind = 0;
  bool allAxesFree = false;
  math::Vector6d featurePose;
};

class freedrive_mode : public move {
 public:
  static constexpr std::int32_t ID = builtinId("freedrive_mode");

  freedrive_mode(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~freedrive_mode() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // feature (a pose, "base" or "tool"), then the selection vector (each
  // value exactly 0 or 1); other values throw
  // runtime_exception::invalidArgumentValueException.
  void popArguments(runtime::ValueStack& stack) override;
  // Takes the robot; no control-mode check and no setpoint capture.
  void init(bool& finished) override;
  // Waits for standstill, then hands freedrive over; always uses dt.
  double step(double available, bool& finished) override;
  double advance(double, bool&) override { return 0.0; }
  virtual bool skipsIncorrectPayloadCheck() const { return false; }

  const FreedriveArguments& getArguments() const { return args_; }

 protected:
  bool restart() override { return false; }
  // The defaults pushed onto a stack and popped again (the argument-less
  // forms).
  void popDefaults();

  FreedriveArguments staged_;
  FreedriveArguments args_;
};

class teach_mode : public freedrive_mode {
 public:
  static constexpr std::int32_t ID = builtinId("teach_mode");

  teach_mode(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~teach_mode() override = default;

  void pushDefaultArguments(runtime::ValueStack&) override {}
  void popArguments(runtime::ValueStack& stack) override;
};

class freedrive_mode_no_incorrect_payload_check : public freedrive_mode {
 public:
  static constexpr std::int32_t ID = builtinId("freedrive_mode_no_incorrect_payload_check");

  freedrive_mode_no_incorrect_payload_check(const configuration::IJointConf* jointConf,
                                            const configuration::IToolConf* toolConf);
  ~freedrive_mode_no_incorrect_payload_check() override = default;

  void pushDefaultArguments(runtime::ValueStack&) override {}
  void popArguments(runtime::ValueStack& stack) override;
  bool skipsIncorrectPayloadCheck() const override { return true; }
};

class end_freedrive_mode : public torque_limited_stopj {
 public:
  static constexpr std::int32_t ID = builtinId("end_freedrive_mode");
  static constexpr double kTorqueFactorLimit = 0.3;

  end_freedrive_mode();
  ~end_freedrive_mode() override = default;

  // a = 5.0 rad/s^2.
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // Only resets the call (the robot is taken in the first step); while
  // another thread's call of this object is still stopping, a call fails
  // with runtime_exception::lockRobotException and leaves it alone.
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  double stepAborting(double available, bool& finished) override { return step(available, finished); }

 protected:
  explicit end_freedrive_mode(std::int32_t id);

  bool started_ = false;
  // A call has started its stop and not finished it yet.
  bool running_ = false;
};

class end_teach_mode : public end_freedrive_mode {
 public:
  static constexpr std::int32_t ID = builtinId("end_teach_mode");

  end_teach_mode() : end_freedrive_mode(ID) {}
  ~end_teach_mode() override = default;
};

class get_freedrive_status : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_freedrive_status");

  get_freedrive_status();
  ~get_freedrive_status() override = default;

  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

  std::int32_t getStatus() const { return status_; }

 protected:
  // The force controller's freedrive status (0 without a controller).
  virtual std::int32_t forceControllerStatus();

 private:
  std::int32_t status_ = 0;
};

}  // namespace builtin
