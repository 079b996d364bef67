#pragma once
// The linear momentum of the arm's bodies estimated from two successive joint
// positions: the six links with their configured masses and centres of mass,
// and the payload as a point mass. T is a transform appended to the flange
// and p a point in the frame it reaches (the payload's centre of gravity).
// The model forms use the kinematic model's calibrated links. No allocation;
// dt must be positive.

#include <array>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Links.h"

namespace kinematics {

using BodyVectors = std::array<math::Vector3d, 7>;

// Displacement in base coordinates of each body's mass point from qBefore to
// qNow; entry 6 is the point p.
BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf, const Links& links,
                                      const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                                      const math::Vector3d& p);
BodyVectors getMassPointDisplacements(const configuration::ILinkConf& linkConf,
                                      const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                      const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p);

// Mass times displacement / dt per body (the payload mass for entry 6).
BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const Links& links, const math::Q& qNow,
                           const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                           double payloadMass, double dt);
BodyVectors getBodyMomenta(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                           const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                           const math::Vector3d& p, double payloadMass, double dt);

// The vector sum of the seven momenta (opposite motions cancel).
math::Vector3d computeTotalMomentum(const configuration::ILinkConf& linkConf,
                                    const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                    const math::Q& qBefore, const math::Transform3d& t, const math::Vector3d& p,
                                    double payloadMass, double dt);
inline math::Vector3d computeMomentumVector(const configuration::ILinkConf& linkConf,
                                            const configuration::RobotKinematicModel& model, const math::Q& qNow,
                                            const math::Q& qBefore, const math::Transform3d& t,
                                            const math::Vector3d& p, double payloadMass, double dt) {
  return computeTotalMomentum(linkConf, model, qNow, qBefore, t, p, payloadMass, dt);
}

// The sum of the lengths of the seven momenta, kg m/s.
double computeMomentum(const configuration::ILinkConf& linkConf, const configuration::RobotKinematicModel& model,
                       const math::Q& qNow, const math::Q& qBefore, const math::Transform3d& t,
                       const math::Vector3d& p, double payloadMass, double dt);

}  // namespace kinematics
