#pragma once
// Combined and hybrid blend trajectories: a position motion along a path and
// two orientation motions, steered by resolved-rate control. Every step turns
// the commanded tool speed into joint speeds through the Jacobian's
// pseudo-inverse and integrates the joint positions with Heun's method.
//
// BaseCombinedTrajectory switches from the first rotation motion to the
// second at the end of the first. HybridBlendTrajectory cross-fades from the
// first into the second. CombinedTrajectory cross-fades into a rotation that
// it re-plans every cycle from the tool's current orientation towards a
// fixed target orientation, reached at the end of the trajectory; a re-plan
// with no time left holds the present orientation (zero rate) instead of
// jumping to the target. The first step after the blend aims the rotation
// once more, from the orientation the tool has then, over the time left, so
// that the turn the blend's last step made after its last re-plan is not
// turned a second time.
//
// Every step pulls the integrated joints back onto the path's position by
// one Newton step (the speeds integrated open loop drift off wherever a
// profile changes its acceleration inside a step); where the trajectory
// knows the orientation exactly (CombinedTrajectory after its blend) the
// Newton step covers the whole pose, so the move ends on its target
// orientation as it does on its position.
//
// The motion records are not owned and must outlive the trajectory. A step
// with dt = 0 changes nothing. Nothing allocates while stepping.

#include <atomic>
#include <optional>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/HMCBlendTraj.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/ProfileSection.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TrapHalfProfile.h"

namespace trajectory {

class BaseCombinedTrajectory : public HMCBlendTraj {
 public:
  BaseCombinedTrajectory() = default;

  // The path motion's path length and profile duration.
  double getPathLength() const override;
  double getDuration() const override;
  double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
              const kinematics::Links& links) override;
  // The tool speed in the moving frame at t, linear then angular.
  virtual math::Vector6d getTcpVelocity(double t) const;
  // 0 for the base class.
  virtual double getBlendFactor(double t) const;

  // Restarts the clock and the integration from the setpoint.
  void init(const PathMotionRecord* pathMotion, const RotationMotionRecord* firstRotation,
            const RotationMotionRecord* secondRotation, const JointSetpoint& start);
  // Stores the moving frame's pose and speed, then steps.
  double stepTracked(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp, const kinematics::Links& links,
                     const math::Transform3d& framePose, const math::Vector6d& frameSpeed);
  // How a step turns the tool's speed into joint speeds. EXACT, the
  // default and what every cycle that moves the arm uses: the Jacobian's
  // pseudo-inverse (kinematics::inverseVelocity). LOOK_AHEAD, for a start's
  // probe and look-ahead of the move on a scratch setpoint, which step it
  // a hundred times within one cycle: a direct solve where the Jacobian is
  // far from singular (kinematics::inverseVelocityFast), the same speeds to
  // the rounding of the solve (about 1e-10 of them), far below what the
  // look-ahead's limits tell apart; the pseudo-inverse elsewhere. init()
  // leaves it as it is.
  enum class JointSolve { EXACT, LOOK_AHEAD };
  void setJointSolve(JointSolve solve) { solve_ = solve; }
  JointSolve jointSolve() const { return solve_; }
  bool isBlending(double t) const { return getBlendFactor(t) < 1.0; }
  bool isBlending() const { return isBlending(time_); }

  double getTime() const { return time_; }
  const math::Q& getIntegratedPositions() const { return q_; }

  // The names other parts of the controller use.
  math::Vector6d getCartesianVelocity(double t) const { return getTcpVelocity(t); }
  double getBlendWeight(double t) const { return getBlendFactor(t); }

 protected:
  double firstDuration() const { return firstRotation_->duration(); }
  double secondDuration() const { return secondRotation_->duration(); }
  math::Vector3d firstRate(double t) const { return firstRotation_->angularVelocity(t); }
  math::Vector3d secondRate(double t) const { return secondRotation_->angularVelocity(t); }
  math::Vector6d withAngular(double t, const math::Vector3d& omega) const;
  const math::Q& integratedPositions() const { return q_; }
  const math::Transform3d& framePose() const { return framePose_; }
  // The tool orientation (base frame) the trajectory prescribes at t, where
  // it knows it exactly; false where it does not (the base class never).
  virtual bool referenceOrientation(double t, math::Rotation3d& R) const;
  // A derived step that rewrote a motion: the next step starts from the
  // joint speeds of the motions as they are now.
  void motionsChanged() { speedPending_ = true; }

 private:
  math::Vector6d jointSpeed(double t, const math::Q& q, const math::Transform3d& tcp,
                            const kinematics::Links& links) const;
  math::Vector6d toJoints(const math::Q& q, const math::Vector6d& twist, const math::Transform3d& tcp,
                          const kinematics::Links& links) const;

  double time_ = 0.0;
  math::Q lastPosition_;
  math::Vector6d lastSpeed_;
  math::Q q_;
  math::Vector6d qd_;
  math::Vector6d qdPredicted_;
  double integrationTime_ = 0.0;
  bool speedPending_ = true;
  const PathMotionRecord* pathMotion_ = nullptr;
  const RotationMotionRecord* firstRotation_ = nullptr;
  const RotationMotionRecord* secondRotation_ = nullptr;
  math::Transform3d framePose_;
  math::Vector6d frameSpeed_;
  JointSolve solve_ = JointSolve::EXACT;
};

// Sets a combined trajectory's joint solve to LOOK_AHEAD for its scope and
// back to EXACT at its end (a null trajectory is left alone). With
// setEnabled(false) (process-wide, for a test or a benchmark that compares
// the two solves) it leaves the solve EXACT.
class LookAheadSolve {
 public:
  explicit LookAheadSolve(BaseCombinedTrajectory* trajectory)
      : trajectory_(enabled_.load(std::memory_order_relaxed) ? trajectory : nullptr) {
    if (trajectory_ != nullptr) trajectory_->setJointSolve(BaseCombinedTrajectory::JointSolve::LOOK_AHEAD);
  }
  static void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  static bool isEnabled() { return enabled_.load(std::memory_order_relaxed); }
  ~LookAheadSolve() {
    if (trajectory_ != nullptr) trajectory_->setJointSolve(BaseCombinedTrajectory::JointSolve::EXACT);
  }
  LookAheadSolve(const LookAheadSolve&) = delete;
  LookAheadSolve& operator=(const LookAheadSolve&) = delete;

 private:
  BaseCombinedTrajectory* trajectory_;
  static inline std::atomic<bool> enabled_{true};
};

class HybridBlendTrajectory : public BaseCombinedTrajectory {
 public:
  // (1 - s) * omega1(t) + s * omega2(t) while blending, else omega2(t).
  math::Vector6d getTcpVelocity(double t) const override;
  // t * D2 / duration / D1, 0 when negative or not a number, at most 1.
  double getBlendFactor(double t) const override;
};

class CombinedTrajectory : public BaseCombinedTrajectory {
 public:
  CombinedTrajectory();
  CombinedTrajectory(const CombinedTrajectory&) = delete;
  CombinedTrajectory& operator=(const CombinedTrajectory&) = delete;
  CombinedTrajectory(CombinedTrajectory&&) = delete;
  CombinedTrajectory& operator=(CombinedTrajectory&&) = delete;
  ~CombinedTrajectory() override = default;

  // Re-plans the second rotation while blending, then steps.
  double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
              const kinematics::Links& links) override;
  // (1 - s) * omega1(t) + s * omega2(0) while blending, else omega2(t - D1),
  // or omega2(t - ta) once the rotation is aimed again at ta after the blend.
  math::Vector6d getTcpVelocity(double t) const override;
  // t / D1 in [0, 1]; 0 when D1 is 0 (it then blends for ever).
  double getBlendFactor(double t) const override;

  void init(const PathMotionRecord* pathMotion, const RotationMotionRecord* firstRotation,
            const math::Rotation3d& targetOrientation, bool useHalfProfile, double rampTime,
            const JointSetpoint& start);

  // A path that ends at rest: each re-plan turns the rest of the way in
  // step with the rest of the path (profile: the path's speed profile), so
  // the orientation comes to rest with the path. init clears it.
  void followPathSpeed(const VelocityProfile* profile) { pathSpeed_ = profile; }

  const RotationMotionRecord& getSecondRotation() const { return secondRotationRecord_; }
  const RotationInterpolation& getRotation() const { return rotation_; }

 private:
  void replan(double t, const math::Transform3d& tcp, const kinematics::Links& links);
  // The second rotation from the present orientation at path time t to the
  // target, over the time left; a rotation that follows the path's speed
  // starts its clock at clockStart.
  void planSecondRotation(double t, double clockStart, const math::Transform3d& tcp, const kinematics::Links& links);
  // The aim after the blend (see the file comment): the second rotation
  // from the present orientation to the target, its clock starting at t.
  void aimAfterBlend(double t, const math::Transform3d& tcp, const kinematics::Links& links);
  // After the aim: the rotation's profile position at t, on the aim's clock.
  bool referenceOrientation(double t, math::Rotation3d& R) const override;

  RotationInterpolation rotation_;
  RectProfile rectProfile_{0.0, 0.0, 0.0, true};
  ProfileSection pathSection_;
  const VelocityProfile* pathSpeed_ = nullptr;
  std::optional<TrapHalfProfile> halfProfile_;
  math::Rotation3d targetOrientation_ = math::Rotation3d::identity();
  bool useHalfProfile_ = false;
  double rampTime_ = 0.0;
  RotationMotionRecord secondRotationRecord_;
  // The aim after the blend is made, and the time its clock starts.
  bool aimedAfterBlend_ = false;
  double aimTime_ = 0.0;
};

}  // namespace trajectory
