#pragma once
// builtin::speed: the base of the builtins that drive the arm at a commanded
// speed instead of to a target (speedj, speedl, the stops stopj and stopl,
// and through the torque-limited joint stop the ends of freedrive and teach
// mode). It shares the move base's frame-tracking part (speedl and stopl
// follow a tracked frame with it) but plans nothing at start: the start
// refuses freedrive, takes the robot and copies the current setpoint; the
// per-cycle step scales the time by the safety scale and lets the derived
// advance write the cycle's setpoint.
//
// builtin::speedj ramps all six joints together, each with constant
// acceleration, from the current setpoint's speeds to the joint speeds qd
// (the joint with the largest change uses a), then holds them; it ends when
// the time limit t has elapsed or, without t, at the end of the ramp. A
// speedj that ends with the arm moving leaves a rest with the computed
// target (runtime::IMotionRest): the same ramp back to standstill with a,
// which the runtime machine plays when no motion follows, from the part of
// the last cycle the speedj did not use on.
//
// One object serves every script thread of a program: a call's arguments
// are staged when popped and taken over only once that call holds the robot.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/runtime/IMotionRest.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"

namespace builtin {

// A scaled cycle at or below this advances nothing and writes no setpoint.
inline constexpr double kSmallestSpeedStep = 1e-6;

class speed : public builtin_with_frame_tracking<move> {
 public:
  ~speed() override = default;

  // The scaled time of the cycle goes to advance when it exceeds 1e-6 s;
  // returns the real time used. A safety scale of 0 (or no number) uses up
  // the whole cycle without advancing, so that no NaN reaches the thread's
  // time keeping.
  double step(double available, bool& finished) override;

  double getElapsed() const { return elapsedTime_; }
  std::int32_t getMotionId() const { return motionDescriptor_.id; }

 protected:
  explicit speed(std::int32_t motionId, const configuration::IJointConf* jointConf = nullptr)
      : builtin_with_frame_tracking<move>(MotionDescriptor{0, motionId, 0}, jointConf, nullptr) {}

  // The shared start: freedrive refusal
  // (runtime_exception::trajectoryInstructionInFreedriveModeException),
  // robot lock (runtime_exception::lockRobotException), elapsed 0, and the
  // computed target's current setpoint copied into the builtin's.
  void startFromCurrentSetpoint(bool& finished);
  // The speed builtins have no stop-before-start prelude.
  bool restart() override { return false; }
  // The builtin's setpoint stamped with the motion id, index -1 and
  // modified, handed to the computed target.
  void writeSetpoint(std::int32_t motionId);
};

// The arguments of one speedj (or joint stop) call, as popped.
struct SpeedjArguments {
  math::Vector6d qd;
  double a = 0.0;
  double t = -1.0;
};

class speedj : public speed, public runtime::IMotionRest {
 public:
  static constexpr std::int32_t ID = builtinId("speedj");

  speedj();
  ~speedj() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  // t, |a| and qd, last first; a non-finite qd or a NaN a or t is refused
  // with runtime_exception::invalidArgumentValueException.
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double advance(double s, bool& finished) override;

  const SpeedjArguments& getArguments() const { return args_; }
  const trajectory::TargetLinearVelProfile& getProfile() const { return profile_; }
  const math::Q& getStartPosition() const { return startPosition_; }

  bool stepRest(double dt, runtime::Setpoint& out) override;
  bool hasRest() const override { return restElapsed_ < restDuration_; }
  double takeHandOverTimeLeft() override {
    const double left = restCycleLeft_;
    restCycleLeft_ = 0.0;
    return left;
  }

 protected:
  // The stops' form: target speed and time limit given, a = 0, motion id 0;
  // the derived class names itself.
  speedj(const math::Vector6d& targetSpeed, double t);

  SpeedjArguments staged_;
  SpeedjArguments args_;
  math::Q startPosition_;
  trajectory::TargetLinearVelProfile profile_;

 private:
  void handOverRest(double timeLeft);

  // The ramp to standstill left when the speedj ends moving.
  trajectory::TargetLinearVelProfile restProfile_;
  runtime::Setpoint restSetpoint_;
  math::Q restStart_;
  double restElapsed_ = 0.0;
  double restDuration_ = 0.0;
  double restCycleLeft_ = 0.0;
};

}  // namespace builtin
