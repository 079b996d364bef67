#pragma once
// movel: moves the tool centre point on a straight line to a target while the
// tool turns about one fixed axis, at a rate tied to the progress along the
// line. The line (trajectory::LinePath) is timed by one velocity profile over
// its length (trapezoidal under motion version 1, jerk-limited otherwise) and
// every cycle a Cartesian stepper turns the planned pose into joint
// positions: closed-loop inverse kinematics (CLIK) under motion version 1,
// plain inverse kinematics near the previous setpoint otherwise. The target
// is six joint positions (their tool pose), a pose in the base frame, a
// struct of "pose" and "frame", or the name of a world-model frame.
//
// A blend radius r > 0 ends the move when r of path length is left and
// leaves the rest of its line in the computed target's blend builder; the
// next move plays the blend first and then joins its own path.
//
// builtin::movel_base holds what movel shares with the limit-scaled linear
// move (goal pop, start, advance with its stepper, blend hand-over, motion
// data, print); builtin::movel adds the arguments, their checks and the
// velocity profile. One object serves every script thread of a program: a
// call's arguments are staged when popped and taken over only once that call
// holds the robot, and a call's state is reset at its start.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/CartesianTrajectoryStepper.h"
#include "vkcontrol/trajectory/LinePath.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"

namespace runtime {
class Thread;
}

namespace builtin {

// The arguments of one linear call, as popped (the same record as the joint
// move's).
using LineMoveArguments = JointMoveArguments;

class movel_base : public builtin_with_frame_tracking<move> {
 public:
  // The time of one jerk ramp at the full acceleration limit.
  static constexpr double kJerkAccelerationTime = 0.05;
  // The smallest translation that counts as motion (per version).
  static constexpr double kMinimumTranslationV1 = 1e-9;
  static constexpr double kMinimumTranslation = 1e-6;
  // The line's parameter rate below which its length is taken as is.
  static constexpr double kSmallestParameterRate = 4.440892098500626e-16;
  // The gains of the closed-loop stepper.
  static constexpr double kPositionGain = 5.0;
  static constexpr double kOrientationGain = 1.5;

  ~movel_base() override = default;

  // Inspection, for the tests: the joint-motion parameters and per joint
  // the torque limit the jerk bound is taken at (torque_max / divisor).
  const JointMoveParameters& getJointMoveParameters() const { return parameters_; }
  const math::Vector6d& getJerkTorqueLimits() const { return torqueLimits_; }

  void print(std::ostream& out) const override;
  double stepAborting(double available, bool& finished) override;
  double advance(double dt, bool& finished) override;

  // The arguments set without the value stack: six total joint angles
  // (joint = true) or a pose in the named frame.
  void setArguments(const math::Vector6d& values, double a, double v, double t, double r, bool joint,
                    const std::string& referenceFrame);
  void setArguments(const std::string& goalName, double a, double v, double t, double r);

  // Inspection, for the runtime and the tests.
  double getBlendInTime() const { return blendInTime_; }
  bool isZeroLength() const { return zeroLength_; }
  bool isBlendEntry() const { return blendEntry_; }
  bool isBlendExitPlanned() const { return blendExitPlanned_; }
  bool areTargetJointsValid() const { return targetJointsValid_; }
  double getUsedBlendRadius() const { return rUsed_; }
  double getBlendRadius() const { return r_; }
  double getSpeed() const { return v_; }
  double getStartAcceleration() const { return aStart_; }
  double getEndAcceleration() const { return aEnd_; }
  double getStartJerk() const { return jStart_; }
  double getEndJerk() const { return jEnd_; }
  // The effective length the blend radii are checked against.
  double getEffectiveLength() const { return effectiveLength_; }
  const math::Q& getTargetJointPositions() const { return targetJointPositions_; }
  const math::Vector6d& getTargetPose() const { return targetPose_; }
  const std::string& getReferenceFrameName() const { return referenceFrameName_; }
  const math::Transform3d& getStartTransform() const { return startTransform_; }
  const math::Transform3d& getTargetTransform() const { return targetTransform_; }
  const std::optional<trajectory::LinePath>& getLinePath() const { return linePath_; }
  const std::optional<trajectory::ProfileBasedCartesianTrajectory>& getTrajectory() const { return trajectory_; }
  const trajectory::CartesianTrajectoryStepperVariant& getStepper() const { return stepper_; }
  const LineMoveArguments& getStagedArguments() const { return staged_; }

  // Adds the charge of a move that ends in its start to the running script
  // thread; the thread, or null without one.
  runtime::Thread* chargeInstructionCount();

 protected:
  movel_base(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
             const JointMoveParameters& parameters);

  // Pops the goal into the staged arguments ("movel" in every error).
  void popGoal(runtime::ValueStack& stack);
  // The first start of a call: robot lock, the staged arguments taken over,
  // the call's state reset, then the planning.
  void startCall(bool& finished);
  bool restart() override;
  // While the arm comes to rest the computed target shows this move's
  // motion info.
  void stopStepWritten() override;
  virtual void chooseDescriptor() = 0;
  virtual trajectory::CartesianProfileVariant buildVelocityProfile(double length) = 0;
  virtual void checkLimits() const = 0;
  virtual void checkArguments() const = 0;
  // Run once the line is resolved and found to move, before the motion data
  // and the argument check (the limit-scaled move computes its limits here).
  virtual void prepareLimits() {}

  // Planning shared by the first start and the restart.
  void plan(bool& finished);
  void resolveStartAndTarget();
  void finishZeroLength(bool& finished);
  // Whether the staged call's line has length 0, judged without touching
  // the move's state (the limit-scaled move finishes such a call without
  // taking the robot). False whenever a frame is tracked.
  bool stagedLineIsZeroLength() const;
  // The zero-length finish of a call that never took the robot.
  void finishStagedZeroLength(bool& finished);
  runtime::TargetMotionSegment makeMotionInfo() const;
  double advanceTrajectory(double dt, bool& finished, bool stopping);
  void stepOwn(double dt, double tOld);
  void handOverBlendAtFinal(double dt);
  void handOverBlendWhileStopping(double dt);
  void handOverBlend(double vLinear, double vAngular, double acceleration, double elapsed, double t, bool tGiven,
                     double tb, const trajectory::BlendWaypoint& waypoint, double radius, double dt);
  const trajectory::ProfileBasedCartesianTrajectory& own() const { return trajectory_.value(); }
  const trajectory::ThreePhaseVelocityProfile& ownProfile() const;
  // The norms of the linear and angular parts of the own line's velocity
  // where the hand-over takes its speeds.
  void handOverSpeeds(double& vLinear, double& vAngular) const;
  // Joint positions of a blend waypoint pose, solved near qNear.
  math::Q solveWaypoint(const math::Transform3d& pose, const math::Q& qNear) const;
  // The inverse kinematics of solveWaypoint with its status, not thrown.
  math::Q solveWaypointStatus(const math::Transform3d& pose, const math::Q& qNear, std::int32_t& status) const;
  // After a step that does not end the move: where the next step of the
  // same length would end it, solves now, from this step's positions, what
  // the last cycle would solve from them: the last step's joints on the own
  // line and, for a hand-over at the final time, the target's joints. The
  // cycle that ends the move, and starts the next one, finds them.
  void prefetchFinalCycle(double dt);
  // The torque-limited acceleration caps of the line at both ends (the
  // factor capped at 0.71 at an end inside a blend); without torque
  // evaluation no cap (infinity).
  trajectory::AccelerationPair lineAccelerationCaps(double factor);
  // The largest tool speed the joint speed limits allow on the line, times
  // the factor.
  double lineSpeedCap(double aStart, double aEnd, double factor = 1.0);
  // The start and end jerks of the line at the given limits; without torque
  // evaluation one ramp of kJerkAccelerationTime at each end.
  trajectory::AccelerationPair lineJerks(double v, double aStart, double aEnd);
  double minimumTranslation() const {
    return motionDescriptor_.version == 1 ? kMinimumTranslationV1 : kMinimumTranslation;
  }

  JointMoveParameters parameters_;
  LineMoveArguments staged_;
  LineMoveArguments args_;
  bool hasStarted_ = false;
  trajectory::CartesianTrajectoryStepperVariant stepper_;
  double blendInTime_ = 0.0;
  std::optional<trajectory::ProfileBasedCartesianTrajectory> trajectory_;
  std::optional<trajectory::LinePath> linePath_;
  bool zeroLength_ = false;
  math::Vector6d torqueLimits_;
  math::Vector6d jerkLimitsPerJoint_;
  double aStart_ = 0.0;
  double aEnd_ = 0.0;
  double v_ = 0.0;
  double jStart_ = 0.0;
  double jEnd_ = 0.0;
  double t_ = 0.0;
  bool tGiven_ = false;
  double r_ = 0.0;
  double rUsed_ = 0.0;
  bool targetJointsValid_ = true;
  bool blendEntry_ = false;
  bool blendExitPlanned_ = false;
  double finalTime_ = 0.0;
  double effectiveLength_ = 0.0;
  // The target in the base frame as the first start of the call found it;
  // a restart reuses it.
  math::Vector6d targetPoseInBase_;
  std::string targetFrameInBase_;
  kinematics::CalibLinks links_;
  math::Transform3d tcp_;
  FrameState trackedState_;
  // The refinements of the line's inverse kinematics (its end at the start
  // and again at the hand-over, the middle of the speed probe): the same
  // target from the same closed-form seed is solved once.
  mutable kinematics::InverseKinematicsMemo ikMemo_;
  // The Jacobian pseudo-inverses of the line's limits at its ends and
  // middle.
  trajectory::JacobianInverseMemo jacobianMemo_;
  // The hand-over's joint solution of the target, solved in the cycle
  // before the one expected to hand over, from the seed that cycle leaves
  // (see prefetchFinalCycle). Used where the seed matches bit for bit.
  struct WaypointPrefetch {
    bool valid = false;
    math::Q seed;
    math::Q solution;
    std::int32_t status = 0;
  };
  WaypointPrefetch waypointPrefetch_;
  // The target's joints solved from startJointPositions_ for the hand-over
  // at the final time: the result already kept for that seed, else solved
  // now and kept.
  const WaypointPrefetch& handOverWaypoint();
};

class movel : public movel_base {
 public:
  static constexpr std::int32_t ID = builtinId("movel");

  movel(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
        const JointMoveParameters& parameters = JointMoveParameters());
  ~movel() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;

 protected:
  void chooseDescriptor() override;
  trajectory::CartesianProfileVariant buildVelocityProfile(double length) override;
  void checkLimits() const override;
  void checkArguments() const override;

  // The five limits of a jerk-limited line: speed, accelerations, jerks.
  struct JerkLimits {
    double v = 0.0, aStart = 0.0, aEnd = 0.0, jStart = 0.0, jEnd = 0.0;
  };
  JerkLimits jerkLimitedLimits(double length);
  JerkLimits jerkLimitedLimitsForTime(double length);
};

}  // namespace builtin
