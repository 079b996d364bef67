#pragma once
// Helpers of the circular move tests and benchmark: the kinematics test
// arm at a joint position away from singularities, circular moves from rest
// and from a moving start, and a runner that steps the combined trajectory
// every 2 ms to the end of the move, recording the commanded tool poses.

#include <algorithm>
#include <cmath>
#include <vector>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"

namespace movectest {

inline const math::Vector6d kHome{0.3, -1.2, 1.4, -1.8, -1.5, 0.4};

// A circular move: where it starts (the setpoint and its tool pose), the
// nominal circle start, via point and end pose, and the tool speed there.
struct Move {
  trajectory::JointSetpoint start;
  math::Transform3d current;
  math::Transform3d startPose;
  math::Transform3d endPose;
  math::Vector3d via;
  math::Vector6d startVelocity;
  double blendInDistance = 0.0;
  double a = 1.2;
  double v = 0.25;

  void planOn(trajectory::MovecTrajectory& m) const {
    m.planMove(start, startPose, current, endPose, via, startVelocity, blendInDistance, a, v);
  }
};

class Arm {
 public:
  Arm() : links_(arm_.links()) {}
  const kinematics::Links& links() const { return links_; }
  const math::Transform3d& tcp() const { return tcp_; }
  math::Transform3d pose(const math::Q& q) const { return kinematics::forwardKinematics(q, tcp_, links_); }

  // From rest at kHome: the circle through the tool position, a via point
  // and an end point, with an end orientation turned away from the start.
  Move fromRest(const math::Vector3d& via = math::Vector3d(0.04, 0.05, 0.01),
                const math::Vector3d& end = math::Vector3d(0.12, 0.02, -0.03)) const {
    Move m;
    m.start.positions = math::Q(kHome);
    m.current = pose(m.start.positions);
    m.startPose = m.current;
    m.via = m.current.translation + via;
    m.endPose = math::Transform3d(m.current.rotation * math::rotationVectorToMatrix(math::Vector3d(0.2, -0.3, 0.25)),
                                  m.current.translation + end);
    return m;
  }

  // Moving at kHome with the given tool twist: the circle starts at the
  // blend corner, blendInDistance ahead along the direction of travel.
  Move moving(const math::Vector6d& twist, double blendInDistance,
              const math::Vector3d& via = math::Vector3d(0.04, 0.05, 0.01),
              const math::Vector3d& end = math::Vector3d(0.12, 0.02, -0.03)) const {
    Move m = fromRest(via, end);
    m.start.speeds = kinematics::inverseVelocity(m.start.positions, twist, tcp_, links_);
    m.startVelocity = kinematics::forwardVelocity(m.start.positions, m.start.speeds, tcp_, links_);
    const math::Vector3d u(twist[0], twist[1], twist[2]);
    m.startPose.translation = m.current.translation + u.normalized() * blendInDistance;
    m.via = m.startPose.translation + via;
    m.endPose.translation = m.startPose.translation + end;
    m.blendInDistance = blendInDistance;
    return m;
  }

 private:
  kintest::TestArm arm_;
  kinematics::Links links_;
  math::Transform3d tcp_{math::Rotation3d::identity(), math::Vector3d(0.0, 0.0, 0.05)};
};

// One stepped cycle: the time after the step, the setpoint and its pose.
struct Sample {
  double t = 0.0;
  trajectory::JointSetpoint setpoint;
  math::Transform3d pose;
};

// Steps the planned move's combined trajectory every dt until the end of
// its duration (the last step is shortened to land on it).
inline std::vector<Sample> run(const trajectory::MovecTrajectory& m, const Arm& arm, trajectory::JointSetpoint sp,
                               double dt = 0.002) {
  std::vector<Sample> out;
  trajectory::BaseCombinedTrajectory* c = m.getCombinedTrajectory();
  const double D = c->getDuration();
  double t = 0.0;
  while (D - t > 1e-12) {
    const double h = std::min(dt, D - t);
    t += c->step(h, sp, arm.tcp(), arm.links());
    out.push_back({t, sp, arm.pose(sp.positions)});
  }
  return out;
}

// Shortest distance from p to the polyline through the recorded positions.
inline double distanceToPolyline(const std::vector<Sample>& s, const math::Vector3d& start, const math::Vector3d& p) {
  double best = (p - start).norm();
  math::Vector3d a = start;
  for (const Sample& x : s) {
    const math::Vector3d b = x.pose.translation;
    const math::Vector3d ab = b - a;
    const double len2 = ab.dot(ab);
    const double u = len2 > 0.0 ? std::clamp((p - a).dot(ab) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, (a + ab * u - p).norm());
    a = b;
  }
  return best;
}

inline bool allFinite(const math::Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace movectest
