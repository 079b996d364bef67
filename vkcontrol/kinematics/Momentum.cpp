#include "vkcontrol/kinematics/Momentum.h"

namespace kinematics {

BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf, const Links& links,
                                      const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                                      const math::Vector3d& p) {
  const std::array<math::Vector3d, 6> centers = linkConf.getCentersOfMass();
  BodyVectors out{};
  math::Transform3d now;
  math::Transform3d before;
  for (int i = 0; i < 6; ++i) {
    now = now * links.getLink(i).transform(qNow.angles[i]);
    before = before * links.getLink(i).transform(qBefore.angles[i]);
    out[i] = now * centers[i] - before * centers[i];
  }
  now = now * t;
  before = before * t;
  out[6] = now * p - before * p;
  return out;
}

BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf,
                                      const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                      const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p) {
  return getMassPointDisplacements(linkConf, model.getCalibratedLinks(), qNow, qBefore, t, p);
}

BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const Links& links, const math::Q& qNow,
                           const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                           double payloadMass, double dt) {
  BodyVectors momenta = getMassPointDisplacements(linkConf, links, qNow, qBefore, t, p);
  const math::Vector6d masses = linkConf.getMasses();
  for (int i = 0; i < 7; ++i) {
    const double mass = i < 6 ? masses[i] : payloadMass;
    // Each component divided by dt, then multiplied by the mass.
    momenta[i] = (momenta[i] / dt) * mass;
  }
  return momenta;
}

BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                           const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                           const math::Vector3d& p, double payloadMass, double dt) {
  return getBodyMomenta(linkConf, model.getCalibratedLinks(), qNow, qBefore, t, p, payloadMass, dt);
}

math::Vector3d computeTotalMomentum(const configuration::ILinkConf& linkConf,
                                    const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                    const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                                    double payloadMass, double dt) {
  const BodyVectors momenta = getBodyMomenta(linkConf, model, qNow, qBefore, t, p, payloadMass, dt);
  math::Vector3d sum;
  for (const math::Vector3d& m : momenta) sum += m;
  return sum;
}

double computeMomentum(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                       const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                       const math::Vector3d& p, double payloadMass, double dt) {
  const BodyVectors momenta = getBodyMomenta(linkConf, model, qNow, qBefore, t, p, payloadMass, dt);
  double sum = 0.0;
  for (const math::Vector3d& m : momenta) sum += m.norm();
  return sum;
}

}  // namespace kinematics
