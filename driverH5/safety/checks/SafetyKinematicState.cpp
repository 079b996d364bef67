/*
 * Turns joint positions and speeds into stored positions, Jacobians and Jacobian derivatives of
 * the tool sphere centres and the elbow, then answers speed queries from what it stored. update()
 * has to run first: it reads the links and spheres through pointers and fills each point through
 * set(). The queries multiply the stored matrices by whatever joint speeds the caller passes, so
 * they cost no kinematics. getSphereCount() bounds the sphere loops, while the elbow takes part
 * with or without spheres.
 */
#include "driverH5/safety/checks/SafetyKinematicState.h"

#include <ios>
#include <sstream>

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

// first is 0 for the linear half of a six-vector or 3 for the angular half; a value above 3 would
// read past its end.
math::Vector3d rows(const math::Vector6d& v, int first) { return math::Vector3d(v[first], v[first + 1], v[first + 2]); }

math::Vector2d firstTwo(const math::Vector6d& qd) { return math::Vector2d(qd[0], qd[1]); }

void writePosition(std::ostream& os, const math::Vector3d& x) {
  // Restored below, so that showpoint does not spill over into the matrices the callers print to
  // the same stream.
  const std::ios_base::fmtflags flags = os.flags();
  os << std::showpoint << "x=[" << x[0] << ", " << x[1] << ", " << x[2] << "]\n";
  os.flags(flags);
}

}  // namespace

math::Vector3d ToolKinematicState::getLinearVelocity(const math::Vector6d& qd) const { return rows(J * qd, 0); }
// Jd was built with the joint speeds given to update(), so this is the velocity-product term of
// the motion only when qd is that same vector.
math::Vector3d ToolKinematicState::getBiasAcceleration(const math::Vector6d& qd) const { return rows(Jd * qd, 0); }
math::Vector3d ToolKinematicState::getAngularVelocity(const math::Vector6d& qd) const { return rows(J * qd, 3); }

void ToolKinematicState::set(const math::Vector3d& position, const math::Matrix6d& jacobian,
                             const math::Matrix6d& derivative) {
  x = position;
  J = jacobian;
  Jd = derivative;
}

std::string ToolKinematicState::toString() const {
  std::ostringstream os;
  writePosition(os, x);
  os << "J=" << J << "\n";
  os << "Jd=" << Jd << "\n";
  return os.str();
}

math::Vector3d ElbowKinematicState::getLinearVelocity(const math::Vector6d& qd) const {
  return rows(J * firstTwo(qd), 0);
}
math::Vector3d ElbowKinematicState::getBiasAcceleration(const math::Vector6d& qd) const {
  return rows(Jd * firstTwo(qd), 0);
}

void ElbowKinematicState::set(const math::Vector3d& position, const math::Matrix6x2& jacobian,
                              const math::Matrix6x2& derivative) {
  x = position;
  J = jacobian;
  Jd = derivative;
}

std::string ElbowKinematicState::toString() const {
  std::ostringstream os;
  os << "radius=" << radius << "\n";
  writePosition(os, x);
  os << "J=" << J << "\n";
  os << "Jd=" << Jd << "\n";
  return os.str();
}

SafetyKinematicState::SafetyKinematicState(const SafetySpheres* spheres, const kinematics::Links* links,
                                           double elbowRadius)
    : elbowState(elbowRadius), safetyLinks(links), toolSpheres(spheres) {}

unsigned SafetyKinematicState::getSphereCount() const {
  // A null sphere set counts as no spheres, and a larger set is cut to the array size: a count of
  // 5 gives 3.
  if (toolSpheres == nullptr) return 0;
  const unsigned n = toolSpheres->getCount();
  return n < kToolStates ? n : kToolStates;
}

double SafetyKinematicState::getSphereRadius(unsigned index) const {
  return toolSpheres->getSphere(index).getRadius();
}

double SafetyKinematicState::getMaxLinearSpeed(const math::Vector6d& qd) const {
  double s = elbowState.getLinearVelocity(qd).norm();
  const unsigned n = getSphereCount();
  for (unsigned i = 0; i < n; ++i) {
    const double v = kinematicStateVector[i].getLinearVelocity(qd).norm();
    if (v > s) s = v;
  }
  return s;
}

math::Vector3d SafetyKinematicState::getToolAngularVelocity(const math::Vector6d& qd) const {
  if (getSphereCount() == 0) return math::Vector3d();
  return kinematicStateVector[0].getAngularVelocity(qd);
}

void SafetyKinematicState::update(const math::Q& q, const math::Vector6d& qd) {
  const kinematics::Links& links = *safetyLinks;
  // Entries from n upward keep their earlier values, so readers must stay below getSphereCount().
  const unsigned n = getSphereCount();
  if (n != 0) {
    const math::Transform3d flange = kinematics::forwardKinematicsFlange(q, links);
    for (unsigned i = 0; i < n; ++i) {
      const math::Vector3d& c = toolSpheres->getSphere(i).getCenter();
      // The sphere centre taken as a TCP.
      const math::Transform3d tcp(math::Rotation3d::identity(), c);
      // With the centre as TCP offset, rows 0-2 of the Jacobian give the velocity of the centre,
      // not of the flange.
      kinematicStateVector[i].set(flange * c, kinematics::jacobian(q, tcp, links),
                                  kinematics::jacobianDerivative(q, qd, tcp, links));
    }
  }
  // Kept outside the sphere branch, so getMaxLinearSpeed() has a current elbow even when no sphere
  // is configured.
  elbowState.set(kinematics::forwardKinematicsElbow(q, links).translation, kinematics::elbowJacobian(q, links),
                 kinematics::elbowJacobianDerivative(q, qd, links));
}

std::string SafetyKinematicState::toString() const {
  std::ostringstream os;
  const unsigned n = getSphereCount();
  for (unsigned i = 0; i < n; ++i) os << "kinematicStateVector: " << i << "\n" << kinematicStateVector[i].toString() << "\n";
  os << "safetyLinks" << "\n" << (safetyLinks != nullptr ? safetyLinks->toString() : std::string());
  os << "toolSpheres" << "\n" << (toolSpheres != nullptr ? toolSpheres->toString() : std::string());
  os << "elbowState" << "\n" << elbowState.toString();
  return os.str();
}

}  // namespace safety
