#pragma once
// movej: moves the arm to a target in joint space. All joints travel on one
// synchronised profile from the start to the target positions (trapezoidal
// under motion version 1, jerk-limited otherwise), so they start and stop
// together. The target is six joint positions, a pose in the base frame, a
// struct of "pose" and "frame", or the name of a world-model frame.
//
// A blend radius r > 0 ends the move early, when its tool centre point is r
// from the target, and leaves the rest of its trajectory in the computed
// target's blend builder; the next joint move plans from the waypoint and
// plays the blend before its own trajectory.
//
// Started while the frame tracker tracks a moving frame, the move takes the
// tracking over: it plans relative to the frame as it was at the start,
// carries every setpoint into the frame as it is now (one inverse
// kinematics a cycle), and hands the tracking back to the tracker with its
// last setpoint. A blend handed over meanwhile keeps its waypoint relative
// to the frame.
//
// builtin::movej_base holds what movej shares with the limit-scaled joint
// move (goal pop, start, advance, blend hand-over, motion data, print);
// builtin::movej adds the arguments, their check and the trajectory. One
// object serves every script thread of a program: a call's arguments are
// staged when popped and taken over only once that call holds the robot, and
// a call's state is reset at its start.
//
// builtin::JointMove runs a movej for the runtime itself (the move back to
// the pause point, the retraction), outside any script.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/JointMoveParameters.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/IJointMove.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/JointTrajectoryVariant.h"

namespace runtime {
class Thread;
}

namespace builtin {


// The arguments of one call, as popped.
struct JointMoveArguments {
  TargetKind kind = JOINT_TARGET;
  math::Q jointTarget;
  math::Vector6d pose;
  std::string goalName;
  std::string frameName;
  double a = 0.0;
  double v = 0.0;
  double t = 0.0;
  bool tGiven = false;
  double r = 0.0;
};

class movej_base : public builtin_with_frame_tracking<move> {
 public:
  static constexpr double kJerkAccelerationTime = 0.05;
  // Joint positions closer than these count as the same (per version).
  static constexpr double kAtTargetToleranceV1 = 1e-9;
  static constexpr double kAtTargetTolerance = 1e-6;

  ~movej_base() override = default;

  void print(std::ostream& out) const override;
  double stepAborting(double available, bool& finished) override;
  double advance(double dt, bool& finished) override;

  // Inspection, for the runtime and the tests.
  const JointMoveParameters& getJointMoveParameters() const { return parameters_; }
  // Per joint the torque limit the jerk bound is taken at (torque_max /
  // divisor).
  const math::Vector6d& getJerkTorqueLimits() const { return torqueLimits_; }
  double getBlendInTime() const { return blendInTime_; }
  bool isAlreadyAtTarget() const { return alreadyAtTarget_; }
  bool isBlendEntry() const { return blendEntry_; }
  bool isBlendExitPlanned() const { return blendExitPlanned_; }
  double getUsedBlendRadius() const { return rUsed_; }
  double getSpeed() const { return v_; }
  double getStartAcceleration() const { return aStart_; }
  double getEndAcceleration() const { return aEnd_; }
  const math::Q& getTargetJointPositions() const { return targetJointPositions_; }
  const trajectory::ThreePhaseJointTrajectoryVariant& getTrajectory() const { return trajectory_; }
  const JointMoveArguments& getStagedArguments() const { return staged_; }
  // The limits of a jerk-limited plan: speed, accelerations and jerks.
  struct JerkLimits {
    double v = 0.0, aStart = 0.0, aEnd = 0.0, jStart = 0.0, jEnd = 0.0;
  };
  const JerkLimits& getJerkLimits() const { return jerkLimits_; }
  // This cycle's state of the tracked frame (identity and zero without
  // tracking) and the inverse of the frame's pose at start.
  const FrameState& getTrackedState() const { return trackedState_; }
  const math::Transform3d& getFrameAtStartInverse() const { return frameAtStartInverse_; }

  // Adds the charge of a move that ends in its start to the running script
  // thread; the thread, or null without one.
  runtime::Thread* chargeInstructionCount();

 protected:
  movej_base(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
             const JointMoveParameters& parameters);

  // Pops the goal into the staged arguments ("movej" in every error).
  void popGoal(runtime::ValueStack& stack);
  // The first start of a call: robot lock, the staged arguments taken over,
  // the call's state reset, then the planning.
  void startCall(bool& finished);
  bool restart() override;
  // While the arm comes to rest the computed target shows this move's
  // motion info.
  void stopStepWritten() override;
  virtual void buildTrajectory() = 0;
  virtual void checkArguments() const = 0;
  // Chooses the descriptor from the environment's motion version.
  virtual void chooseDescriptor() = 0;

  // Planning shared by the first start and the restart (which reuses the
  // target the first start put into the base frame).
  void plan(bool& finished);
  void resolveStartAndTarget();
  void finishAtTarget(bool& finished);
  runtime::TargetMotionSegment makeMotionInfo() const;
  double advanceTrajectory(double dt, bool& finished, bool stopping);
  void sampleOwn(double t);
  void handOverBlendAtFinal(double dt);
  void handOverBlendWhileStopping(double dt);
  void handOverBlend(const math::Vector6d& velocity, double a0, double elapsed, double t, bool tGiven, double tb,
                     const math::Q& target, double radius, double dt);
  const trajectory::ThreePhaseJointTrajectory& own() const { return *trajectory_.getBase(); }
  trajectory::JointTrajectoryVariant ownAsJointVariant() const;
  double largestStartAcceleration() const;
  // The planned setpoint carried from the frame at start into the current
  // tracked frame, its accelerations differenced over dt.
  void trackedSetpoint(double dt);
  // Speeds of the setpoint relative to the tracked frame.
  math::Vector6d speedsRelativeToFrame(const runtime::Setpoint& sp, const FrameState& frame) const;

  JointMoveParameters parameters_;
  JointMoveArguments staged_;
  JointMoveArguments args_;
  double blendInTime_ = 0.0;
  trajectory::ThreePhaseJointTrajectoryVariant trajectory_;
  bool alreadyAtTarget_ = false;
  math::Vector6d torqueLimits_;
  math::Vector6d jerkLimitsPerJoint_;
  double aStart_ = 0.0;
  double aEnd_ = 0.0;
  double v_ = 0.0;
  double t_ = 0.0;
  bool tGiven_ = false;
  double r_ = 0.0;
  double rUsed_ = 0.0;
  math::Q trajectoryStart_;
  bool blendEntry_ = false;
  bool blendExitPlanned_ = false;
  double finalTime_ = 0.0;
  JerkLimits jerkLimits_;
  // The target in the base frame as the first start of the call found it;
  // a restart reuses it.
  math::Vector6d targetPoseInBase_;
  std::string targetFrameInBase_;
  kinematics::CalibLinks links_;
  math::Transform3d tcp_;
  FrameState trackedState_;
  math::Transform3d frameAtStartInverse_;
};

class movej : public movej_base {
 public:
  static constexpr std::int32_t ID = builtinId("movej");

  movej(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
        const JointMoveParameters& parameters = JointMoveParameters());
  ~movej() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

  // The arguments set without the value stack (the runtime's own moves).
  void setJointTarget(const math::Q& q, double a, double v, double t, double r);
  void setJointTarget(double q0, double q1, double q2, double q3, double q4, double q5, double a, double v, double t,
                      double r) {
    setJointTarget(math::Q(math::Vector6d(q0, q1, q2, q3, q4, q5)), a, v, t, r);
  }
  void setNamedGoal(const std::string& goalName, double a, double v, double t, double r);
  void setArguments(const math::Q& q, double a, double v, double t, double r) { setJointTarget(q, a, v, t, r); }

 protected:
  void buildTrajectory() override;
  void checkArguments() const override;
  void chooseDescriptor() override;
  JerkLimits jerkLimitedLimits(double distance, const math::Vector6d& direction);
};

// runtime::IJointMove over a movej that the runtime owns.
class JointMove final : public runtime::IJointMove {
 public:
  JointMove(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
            const JointMoveParameters& parameters = JointMoveParameters())
      : move_(jointConf, toolConf, parameters) {}
  void setEnvironment(runtime::IRuntimeEnvironment* environment) override { move_.setEnvironment(environment); }
  void configure(const math::Q& target, double acceleration, double speed, double time, double blendRadius) override {
    move_.setJointTarget(target, acceleration, speed, time, blendRadius);
    finished_ = false;
  }
  bool start() override {
    move_.init(finished_);
    return finished_;
  }
  bool step(double dt) override {
    if (!finished_) move_.step(dt, finished_);
    return finished_;
  }
  void release() override { finished_ = true; }
  movej& builtin() { return move_; }

 private:
  movej move_;
  bool finished_ = true;
};

}  // namespace builtin
