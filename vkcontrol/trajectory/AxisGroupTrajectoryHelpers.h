#pragma once
// The arm paths that an external axis group follows during the synchronised
// moves (movej_with_axis_group, movel_with_axis_group). Each helper puts the
// blend with which the arm leaves the previous move and the move's own
// trajectory on one clock that starts at 0 with the blend:
//   0 .. blendDuration: the blend;
//   afterwards: the trajectory from handoverTime on, at
//   t - blendDuration + handoverTime.
// The axis-group control asks them for path distance, speed, acceleration
// and duration every cycle; those queries evaluate the held trajectories
// directly and do not allocate. The constructors copy the blend (and the
// line trajectory of a linear move) by value, so a helper does not depend on
// the container it was built from.
//
// While the blend runs the shifted trajectory time is negative when the
// blend lasts longer than the handover time; the trajectory is then
// evaluated at 0 (positions and speeds there equal those before it), and its
// acceleration is 0.
//
// Failed queries throw and leave the helper as it was.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/BlendVariant.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/Trajectory.h"

namespace runtime {
class IRuntimeEnvironment;
}

namespace trajectory {

// The blend kind stored in a container: 0 none, 1 skip, 2 polynomial
// joint-space, 3 circular Cartesian, 4 optimised joint-space, 5 optimised
// Cartesian, 255 valueless.
uint8_t blendIndexOf(const BlendVariant& blend);
inline bool isJointSpaceBlendIndex(uint8_t index) { return index == 2 || index == 4; }
inline bool isCartesianBlendIndex(uint8_t index) { return index == 3 || index == 5; }

// The time within a joint-space blend at which its joint distance from the
// start is half its path length: 0 for a half length up to 5e-5, the
// duration when the end is within 5e-5 of it, else at most 50 halvings to a
// tolerance of 5e-5 (the last midpoint when they miss it).
double jointSpaceBlendTimeToAnchor(const IJointSpaceBlend& blend);

class MoveJWithAxisGroupTrajectoryHelper {
 public:
  MoveJWithAxisGroupTrajectoryHelper() = default;
  // Without a blend.
  MoveJWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& environment, const JointTrajectory& trajectory);
  // With the blend out of the previous move: the blend is copied, the
  // handover time is where the tool of the trajectory is anchorDistance
  // (the blend distance of the blend entry) from its start, with the
  // environment's TCP and calibrated links. An empty container throws
  // container::InvalidVariantContainerContents, a valueless one
  // std::bad_variant_access.
  MoveJWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& environment, const JointTrajectory& trajectory,
                                     const BlendVariant& blend, double anchorDistance);

  void initWithoutBlend(runtime::IRuntimeEnvironment& environment, const JointTrajectory& trajectory);

  double getBlendDuration() const { return blendDuration; }
  double getHandoverTime() const { return handoverTime; }
  bool containsBlend() const { return hasBlend; }
  uint8_t getBlendIndex() const { return blendIndex; }

  // Joint distance from the handover point (or the start) to the end.
  double getRemainingPathDistance() const;
  double getCruiseDistance() const { return getRemainingPathDistance(); }
  // The path length of a joint-space blend; 0 without one.
  double getBlendPathLength() const;
  double getBlendDistance() const { return getBlendPathLength(); }
  // Norms of the trajectory's joint speeds and accelerations at the shifted
  // time (also while the blend runs).
  double getPathVelocity(double t) const;
  double getPathAcceleration(double t) const;
  double getPathDuration() const;
  double getDuration() const { return getPathDuration(); }
  // Joint-space distance between the positions at t0 and at t1
  // (jointPositionsAt).
  double getPathDist(double t0, double t1) const;
  // Throws TrajectoryIntegrationFailedException (1046) without a
  // joint-space blend.
  double getTimeToAnchor() const;
  // The blend's joint positions while it runs (up to and including its
  // duration), the trajectory's afterwards.
  math::Vector6d jointPositionsAt(double t) const;
  // A working copy of the blend stepped to t with the environment's TCP and
  // calibrated links. TrajectoryBlendSanityFailureException (1047) without
  // a blend or after it.
  math::Vector6d blendJointPositionsAt(double t) const;

  double handoverTime = 0.0;
  double blendDuration = 0.0;
  runtime::IRuntimeEnvironment* environment = nullptr;
  const JointTrajectory* trajectory = nullptr;
  BlendVariant blend;
  uint8_t blendIndex = 0;
  bool hasBlend = false;

 private:
  double shifted(double t) const { return t - blendDuration + handoverTime; }
};

class MoveLWithAxisGroupTrajectoryHelper {
 public:
  MoveLWithAxisGroupTrajectoryHelper() = default;
  // Without a blend.
  MoveLWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& environment,
                                     const ProfileBasedCartesianTrajectory& trajectory);
  // With a blend handing over where the line has covered handoverLength
  // (the blend radius). Empty and valueless containers throw.
  MoveLWithAxisGroupTrajectoryHelper(runtime::IRuntimeEnvironment& environment,
                                     const ProfileBasedCartesianTrajectory& trajectory, const BlendVariant& blend,
                                     double handoverLength);

  double getBlendDuration() const { return blendDuration; }
  double getHandoverTime() const { return handoverTime; }
  double getDuration() const;
  // Path length from the handover point (or the start) to the end: the
  // translation, or the rotation angle times the line's rotation weight.
  double getCruiseDistance() const;
  // 0 without a blend, twice handoverLength for a skip blend, else the
  // blend's path length.
  double getBlendDistance() const;
  double getBlendPathLength() const { return getBlendDistance(); }
  bool isTranslationDominant() const { return trajectory.isTranslationDominant(); }
  double getRotationWeight() const { return trajectory.getPath().getRotationWeight(); }
  bool isJointSpaceBlend() const { return isJointSpaceBlendIndex(blendIndex); }
  // The tool pose of a joint-space blend's joint positions at t, with the
  // environment's TCP and calibrated links.
  math::Vector6d blendToolPose(const IJointSpaceBlend& blend, double t) const;
  // The pose vector at helper time t: the blend before its duration, the
  // line from there on.
  math::Vector6d getPose(double t) const;
  math::Vector6d getBlendPose(double t) const;
  // The line's path speed and acceleration at the shifted time.
  double getPathVelocity(double t) const;
  double getPathAcceleration(double t) const;
  // Path length between the poses at t0 and t1: the translation when the
  // line is translation-dominant, else the rotation angle times the line's
  // rotation weight.
  double getPathDist(double t0, double t1) const;
  // The time within the blend at which it has covered half its length; 0
  // without a blend or for a skip blend.
  double getTimeToAnchor() const;

  double handoverTime = 0.0;
  double blendDuration = 0.0;
  double handoverLength = 0.0;
  runtime::IRuntimeEnvironment* environment = nullptr;
  ProfileBasedCartesianTrajectory trajectory;
  BlendVariant blend;
  uint8_t blendIndex = 0;

 private:
  bool withBlend() const { return blendIndex != 0 && blendIndex != 255; }
  double shifted(double t) const { return t - blendDuration + handoverTime; }
};

class SkipBlendAxisGroupTrajectoryHelper {
 public:
  SkipBlendAxisGroupTrajectoryHelper(const SkipBlend& skipBlend, const ProfileBasedCartesianTrajectory& next);
  SkipBlendAxisGroupTrajectoryHelper(const SkipBlend& skipBlend, const JointTrajectory& next);

  double getPathDuration() const;
  double getPathDist(double t1, double t2) const;
  double getPathVelocity(double t) const;
  double getPathAcceleration(double t) const;
  // True once: when the path leaves the skip blend's first part.
  bool leaveBlend();
  double getNextPathLength() const;
  bool isInBlend() const { return inBlend; }

  SkipBlend skipBlend;
  const ProfileBasedCartesianTrajectory* cartesianNext = nullptr;
  bool nextIsCartesian = false;
  const JointTrajectory* jointNext = nullptr;
  bool inBlend = true;
};

}  // namespace trajectory
