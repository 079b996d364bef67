#pragma once
// optimovej and optimovel: the joint and the linear move that run as fast as
// the arm allows on this particular move, scaled down by the script. Instead
// of an acceleration and a speed the script gives two fractions in (0, 1]
// (default 0.3 each) of what the arm can do; the start derives the speed,
// both accelerations and both jerks from the joint limits, the torques the
// compliance checker finds at start and target, and the blend situation (at
// most 0.71 of the acceleration at an end inside a blend), each scaled by the
// fractions. Both moves are always jerk-limited, whatever the runtime's
// motion version. Goal forms, blending, the per-cycle advance, stopping,
// frame tracking and the print form are the joint or linear move's own
// ("movej(" or "movel(").
//
// A goal equal to the start finishes in the start without the fraction
// check and without taking the robot; it charges the calling thread as every
// move that ends in its start does. Such a call is recognised before
// anything of the move is touched, so a call whose thread does not hold the
// robot never changes a running move: while another thread holds the robot,
// the call takes the ordinary start and its lock refusal.

#include <cstdint>
#include <string>
#include <variant>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"

namespace builtin {

// The default fractions of the limits.
inline constexpr double kDefaultLimitFraction = 0.3;
// The margin below the configured joint speed limits that the limit-scaled
// joint move plans with.
inline constexpr double kOptimoveSpeedMargin = 0.2;

// Throws runtime_exception::zorezazuInvalidArgumentValueException unless the
// acceleration fraction and then the speed fraction lie in (0, 1]; a NaN
// fraction is refused as well.
void checkLimitFractions(const std::string& function, double accelerationFraction, double speedFraction);

class optimovej : public movej_base {
 public:
  static constexpr std::int32_t ID = builtinId("optimovej");

  optimovej(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
            const JointMoveParameters& parameters = JointMoveParameters());
  ~optimovej() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

  // The arguments set without the value stack.
  void setJointTarget(const math::Q& q, double a, double v, double r);
  void setJointTarget(const math::Vector6d& q, double a, double v, double r) { setJointTarget(math::Q(q), a, v, r); }
  void setNamedGoal(const std::string& frameName, double a, double v, double r);

  double getAccelerationFraction() const { return args_.a; }
  double getSpeedFraction() const { return args_.v; }

 protected:
  void buildTrajectory() override;
  void checkArguments() const override;
  void chooseDescriptor() override;
  // Whether the staged goal equals the start, judged without touching the
  // move's state; false whenever a frame is tracked or the goal's joints
  // cannot be solved (the ordinary start then reports it).
  bool stagedAtTarget() const;
};

class optimovel : public movel_base {
 public:
  static constexpr std::int32_t ID = builtinId("optimovel");

  // A target of six joint positions or a pose.
  using Target = std::variant<math::Q, math::Vector6d>;

  optimovel(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
            const JointMoveParameters& parameters = JointMoveParameters());
  ~optimovel() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

  // The arguments set without the value stack.
  void setArguments(const Target& target, double a, double v, double r, const std::string& referenceFrameName);
  void setNamedGoal(const std::string& frameName, double a, double v, double r);

  double getAccelerationFraction() const { return args_.a; }
  double getSpeedFraction() const { return args_.v; }

 protected:
  void chooseDescriptor() override;
  trajectory::CartesianProfileVariant buildVelocityProfile(double length) override;
  void checkLimits() const override;
  void checkArguments() const override;
  void prepareLimits() override;
};

}  // namespace builtin
