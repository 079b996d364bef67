#pragma once
// servol: streams tool poses with a Cartesian tracking law. Each call
// interpolates, over its servo time t, from the tool pose of the setpoint at
// its start to the target pose (linear in position, spherical-linear in
// orientation). Every cycle a resolved-rate law turns that moving reference
// into joint speeds: the reference's own speed, a correction of the pose
// error predicted 0.1 s ahead (capped at 0.02 m and 0.04 rad), and a
// correction of the speed error, through the pseudo-inverse of the Jacobian.
// The correction is scaled down until every joint is within its
// acceleration, speed and torque limits.
//
// The limit loop is bounded: when the part of the load that does not shrink
// with the correction (the carried speed, static torques) already exceeds a
// limit, the loop would never end; after kMaxLimitPasses passes the last
// candidate is used and the call logs it once. A call that finishes without
// a setpoint (t <= 0) uses no negative time and releases the robot as a
// normal finish does.
//
// A call that starts where this builtin's previous call left the arm (its
// last setpoint is still the commanded one, and the tool is within the
// error caps of that call's target) goes on from that target, as servoj
// does from its last target: the reference and its speed continue the
// stream. Starting every call at the commanded pose instead makes a stream
// of one-cycle calls feed its whole tracking error back as speed (error /
// cycle time), an undamped loop that makes the tool oscillate.
//
// The dynamics model gives the torques of the limit; without one (no link
// configuration in this controller) the torque part of the limit is left
// out.

#include <cstdint>
#include <memory>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/ServoBuiltin.h"
#include "vkcontrol/runtime/ConstantSpeedRest.h"

namespace configuration {
class ILinkConf;
class RobotKinematicModel;
struct WristInertiaFloor;
}  // namespace configuration
namespace kinematics {
class Dynamics;
}

namespace builtin {

struct ServolArguments {
  math::Vector6d targetPose;
  double t = 0.0;
};

class servol : public servo {
 public:
  static constexpr std::int32_t ID = builtinId("servol");
  static constexpr std::int32_t MOTION_ID = 18;
  static constexpr double kPositionGain = 0.01;
  static constexpr double kSpeedGain = 0.1;
  static constexpr double kPredictionTime = 0.1;
  static constexpr double kPositionErrorCap = 0.02;
  static constexpr double kRotationErrorCap = 0.04;
  // The loop scales U by 0.8 / ratio while the ratio exceeds 1.
  static constexpr double kRatioTarget = 0.8;
  static constexpr int kMaxLimitPasses = 20;
  static constexpr double kSmallestStep = 1e-12;

  // The builtin's own dynamics model from the controller's components; any
  // of them null: no torque limit.
  servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
         const configuration::ILinkConf* linkConf, const configuration::RobotKinematicModel* model,
         const configuration::WristInertiaFloor* wristInertiaFloor);
  // A dynamics model owned elsewhere (it must outlive the builtin).
  servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
         kinematics::Dynamics* dynamics);
  ~servol() override;

  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double advance(double dt, bool& finished) override;
  bool coastsToCallStart() const override { return true; }

  math::Vector6d interpolatedPose() const;
  math::Vector6d feedForwardSpeed(double dt);
  static math::Vector6d poseDifference(const math::Vector6d& a, const math::Vector6d& b);
  double limitRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd);

  const ServolArguments& getArguments() const { return args_; }
  const math::Vector6d& getStartPose() const { return startPose_; }
  // Passes of the limit loop in the last cycle, and the ratio it left.
  int getLimitPasses() const { return limitPasses_; }
  double getLastRatio() const { return lastRatio_; }
  bool hasDynamics() const { return dynamics_ != nullptr; }

 private:
  servol(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  // The end of a call: remembers where it leaves the stream, lets the robot go.
  void finish();

  std::unique_ptr<kinematics::Dynamics> ownDynamics_;
  kinematics::Dynamics* dynamics_ = nullptr;
  ServolArguments staged_;
  ServolArguments args_;
  math::Vector6d startPose_;
  math::Matrix6d positionGain_;
  math::Matrix6d speedGain_;
  math::Vector6d lastInterpolatedPose_;
  math::Vector6d speedLimits_;
  math::Vector6d accelerationLimits_;
  math::Vector6d torqueLimits_;
  int limitPasses_ = 0;
  double lastRatio_ = 0.0;
  bool loopBoundLogged_ = false;
  // Where the previous call left the stream: its target and the joint
  // positions of its last setpoint.
  bool continuation_ = false;
  // The part of the last call's cycle it did not use, played at its end
  // speed when nothing takes over in that cycle.
  runtime::ConstantSpeedRest cycleRest_;
  math::Vector6d continuationTarget_;
  math::Q continuationPositions_;
};

}  // namespace builtin
