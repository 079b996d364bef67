#include "driverH5/safety/checks/ForceLimitationH5.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "math/Constants.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

using math::Vector3d;
using math::Vector6d;

struct Line {
  Vector3d a;
  Vector3d b;
};

// Distance from p to the infinite line through a and b. A line through two
// equal points is that point.
double pointLineDistance(const Vector3d& p, const Line& line) {
  const Vector3d d = line.b - line.a;
  const Vector3d w = p - line.a;
  const double dd = d.dot(d);
  if (dd == 0.0) return w.norm();
  const Vector3d foot = line.a + d * (w.dot(d) / dd);
  return (p - foot).norm();
}

// Shortest distance between two infinite lines; for (nearly) parallel lines
// the distance of line 1's first point from line 2.
double lineDistance(const Line& l1, const Line& l2) {
  const Vector3d d1 = l1.b - l1.a;
  const Vector3d d2 = l2.b - l2.a;
  const Vector3d n = math::cross(d1, d2);
  const double len = n.norm();
  if (len <= math::SOLVER_EPS) return pointLineDistance(l1.a, l2);
  return std::fabs((l2.a - l1.a).dot(n)) / len;
}

// The axis of joint k + 1: the z axis of frame k.
Line jointAxis(const math::Transform3d& frame) {
  return Line{frame.translation, frame * Vector3d(0.0, 0.0, 1.0)};
}

}  // namespace

ForceLimitationH5::ForceLimitationH5(const ForceLimitationParameters& parameters_,
                                     const configuration::IJointConf* jointConf_,
                                     const configuration::RobotKinematicModel* model_,
                                     const configuration::IGeometryConf* geometry_)
    : parameters(parameters_), jointConf(jointConf_), model(model_), geometry(geometry_) {}

double ForceLimitationH5::forceMargin(double x) { return x < 75.0 ? x / 3.0 : 25.0; }

double ForceLimitationH5::allowed(double limit) { return limit > 0.0 ? limit : 0.0; }

double ForceLimitationH5::minimumLever(double x) const {
  return ((x + forceMargin(x)) * parameters.leverScale - parameters.leverOffset) / x;
}

double ForceLimitationH5::jointOneTorque(double x, double distance) const {
  if (!(x > 0.0)) return 0.0;
  return x * std::max(minimumLever(x), distance);
}

Vector6d ForceLimitationH5::computeTorqueLimits(const math::Q& q, const Vector6d& qd, double forceLimit,
                                                double elbowForceLimit, double powerLimit,
                                                const Vector6d& windowMin, const Vector6d& windowMax,
                                                const SafetySpheres& spheres) const {
  // A limit that is NaN or not positive allows nothing: it counts as 0 for
  // every joint, so that it gives the tightest limits and never leaves a
  // joint at its loosest one (a NaN compares false with every torque).
  const double force = allowed(forceLimit);
  const double elbowForce = allowed(elbowForceLimit);
  const double power = allowed(powerLimit);
  Vector6d limit;
  for (double& l : limit) l = kNoLimit;

  const kinematics::CalibLinks links = model->getCalibratedLinks();
  std::array<math::Transform3d, 7> frame;
  for (int k = 1; k <= 6; ++k) frame[k] = frame[k - 1] * links.getLink(k - 1).transform(q.angles[k - 1]);
  const Line baseAxis = jointAxis(frame[0]);

  // Joint 1 with its lever floor, then the next joints by the point's
  // distance from their axes, for as many joints as the point depends on.
  const auto pointRule = [&](const Vector3d& p, double x, int joints) {
    const double t1 = jointOneTorque(x, pointLineDistance(p, baseAxis));
    if (t1 < limit[0]) limit[0] = t1;
    for (int j = 1; j < joints; ++j) {
      const double t = x * pointLineDistance(p, jointAxis(frame[j]));
      if (t < limit[j]) limit[j] = t;
    }
  };

  const Vector3d elbow = frame[2] * geometry->getElbowOffset();
  pointRule(elbow, elbowForce, 2);
  for (unsigned i = 0; i < spheres.getCount(); ++i) pointRule(frame[6] * spheres.getSphere(i).getCenter(), force, 6);

  // The line along which the flange moves: the joint farthest from it may
  // push hardest.
  const Vector6d twist = kinematics::forwardVelocity(q, qd, math::Transform3d(), links);
  const Vector3d c = frame[6].translation;
  const Line motion{c, c + Vector3d(twist[0], twist[1], twist[2])};
  int winner = 0;
  double best = std::max(parameters.leverScale, lineDistance(baseAxis, motion));
  for (int j = 1; j < 6; ++j) {
    const double d = lineDistance(jointAxis(frame[j]), motion);
    if (d > best) {
      best = d;
      winner = j;
    }
  }
  const double motionTorque = 0.8 * force * best;
  if (motionTorque < limit[winner]) limit[winner] = motionTorque;

  for (int j = 0; j < 6; ++j) {
    double floor = windowMin[j];
    if (parameters.wristFloorFromWindow != 0 && j >= 3) floor = std::min(windowMax[5] - 0.5, 0.1 * force);
    limit[j] = std::max(limit[j], floor);
    limit[j] = std::min(limit[j], windowMax[j]);
  }

  // Power: scale the part above the window minima so that the power at the
  // present speeds stays within the limit. When the minima alone already
  // need all of it (or more), the minima are scaled until their power is the
  // limit: equality is scaled too, since the part above the minima would
  // exceed it. Speeds without a number have an unknown power: nothing is
  // allowed, as for a zero power limit.
  double h = 0.0;
  for (int j = 0; j < 6; ++j) h += std::fabs(windowMin[j] * qd[j]);
  double sum = 0.0;
  for (int j = 0; j < 6; ++j) sum += std::fabs(limit[j] * qd[j]);
  if (std::isnan(h) || std::isnan(sum)) {
    for (double& l : limit) l = 0.0;
  } else if (h > 0.0 && h >= power) {
    const double r = h / power;  // +infinity for a zero limit: every limit 0
    for (int j = 0; j < 6; ++j) limit[j] = windowMin[j] / r;
  } else if (h < power) {
    const double k = (sum - h) / (power - h);
    if (k > 1.0)
      for (int j = 0; j < 6; ++j) limit[j] = (limit[j] - windowMin[j]) / k + windowMin[j];
  } else if (sum > 0.0) {
    // No power allowed and none needed by the minima: the minima.
    for (int j = 0; j < 6; ++j) limit[j] = windowMin[j];
  }

  for (int j = 0; j < 6; ++j)
    if (jointConf->getJoint(j)->size == 5) limit[j] -= 2.0;
  return limit;
}

Vector6d ForceLimitationH5::computeTorqueLimits(const math::Q& q, const Vector6d& qd, const SafetyLimitsH5& limits,
                                                const ToolSphereSet& toolSpheres) const {
  Vector6d windowMin;
  Vector6d windowMax;
  for (int j = 0; j < 6; ++j) {
    const JointParameters* joint = jointConf->getJoint(j);
    windowMin[j] = joint->torque_window_min;
    windowMax[j] = joint->torque_window_max;
  }
  return computeTorqueLimits(q, qd, limits.getMaxForce(), limits.getMaxElbowForce(), limits.getMaxPower(),
                             windowMin, windowMax, toolSpheres.getSpheres());
}

}  // namespace safety
