#pragma once
// Helpers of the blend tests: a six-joint arm, a Cartesian trajectory that is
// the tool motion of a straight joint motion, and the segments a skip blend
// runs.

#include <cmath>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/CartTrajectorySegment.h"
#include "vkcontrol/trajectory/JerkLimitedProfile.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/LinePath.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace blendtest {

inline kinematics::Links armLinks() {
  const double a[6] = {0.0, -0.425, -0.3922, 0.0, 0.0, 0.0};
  const double d[6] = {0.1625, 0.0, 0.0, 0.1333, 0.0997, 0.0996};
  const double alpha[6] = {M_PI / 2, 0.0, 0.0, M_PI / 2, -M_PI / 2, 0.0};
  kinematics::LinkArray links;
  for (int i = 0; i < 6; ++i) links[i] = kinematics::Link(i, 0.0, a[i], d[i], alpha[i]);
  return kinematics::Links(links, nullptr, nullptr);
}

// A joint position well away from singularities.
inline const math::Vector6d kHome{0.3, -1.2, 1.4, -1.8, -1.5, 0.4};

inline trajectory::JointSetpoint setpointAt(const math::Vector6d& q) {
  trajectory::JointSetpoint s;
  s.positions = math::Q(q);
  return s;
}

// The tool motion of q(t) = q0 + w t.
class JointLineCartesianTrajectory : public trajectory::CartesianTrajectory {
 public:
  JointLineCartesianTrajectory(const math::Vector6d& q0, const math::Vector6d& w, const kinematics::Links& links,
                               const math::Transform3d& tcp = math::Transform3d())
      : q0_(q0), w_(w), links_(links), tcp_(tcp) {}
  double getDuration() const override { return 1.0; }
  int getProfileOrder() const override { return 1; }
  math::Vector6d getPose(double t) const override {
    return kinematics::forwardKinematicsPose(q0_ + w_ * t, tcp_, links_);
  }
  math::Vector6d getVel(double t) const override {
    return kinematics::forwardVelocity(q0_ + w_ * t, w_, tcp_, links_);
  }
  math::Vector6d getAcc(double) const override { return math::Vector6d(); }
  int getPhase(double t) const override { return t < 0.5 ? 0 : 1; }
  double getLength() const override { return 0.0; }
  const trajectory::VelocityProfile& getVelocityProfile() const override { return profile_; }

 private:
  math::Vector6d q0_, w_;
  kinematics::Links links_;
  math::Transform3d tcp_;
  trajectory::TrapProfile profile_{1.0, 1.0, 1.0, 1.0, 0.0, false};
};

class ToolConf : public configuration::IToolConf {
 public:
  double getDefaultToolSpeed() const override { return 0.25; }
  double getDefaultToolAcceleration() const override { return 1.2; }
  double getEquivalentRadius() const override { return 0.1; }
  int32_t getIgnoreMissingTool() const override { return 0; }
};

inline const ToolConf& toolConf() {
  static const ToolConf tool;
  return tool;
}

// A trapezoid joint move from q0 to q1 as a whole-trajectory segment.
inline trajectory::TrajectorySegmentVariant jointSegment(const math::Vector6d& q0, const math::Vector6d& q1) {
  trajectory::TrapTrajectory trap;
  trap.plan(q0, q1, 2.0, 2.0, 1.0);
  const trajectory::JointTrajectoryVariant held = trap;
  return trajectory::JointTrajectorySegment(held, 0.0, trap.getDuration());
}

// A straight tool move by offset from the tool pose at q, keeping the
// orientation, timed by a trapezoid or a jerk-limited profile; the segment is
// the whole move.
inline trajectory::TrajectorySegmentVariant cartesianSegment(const math::Vector6d& q, const math::Vector3d& offset,
                                                             const kinematics::Links& links, bool jerkLimited = false) {
  const math::Transform3d start = kinematics::forwardKinematics(q, math::Transform3d(), links);
  math::Transform3d end = start;
  end.translation = end.translation + offset;
  const trajectory::LinePath path(start, end, 0.1, 1e-6);
  trajectory::CartesianTrajectoryVariant held;
  const auto& traj =
      jerkLimited ? held.emplace<trajectory::ProfileBasedCartesianTrajectory>(
                        path, trajectory::JerkLimitedProfile(path.getLength(), 0.25, 1.2, 1.2, 5.0, 5.0), &toolConf())
                  : held.emplace<trajectory::ProfileBasedCartesianTrajectory>(
                        path, trajectory::TrapProfile(path.getLength(), 0.25, 1.2, 1.2, 0.0, false), &toolConf());
  return trajectory::CartTrajectorySegment(held, 0.0, traj.getDuration());
}

}  // namespace blendtest
