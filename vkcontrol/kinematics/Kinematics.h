#pragma once
// Forward kinematics, Jacobians and differential kinematics of the six-joint
// arm: stateless free functions of joint positions, a TCP transform (flange
// to tool centre point) and a link set. Everything works on fixed-size values
// and allocates nothing; all functions are reentrant.
//
// Frames: F0 is the base, Fk (k = 1..6) the DH frame at the end of link k;
// joint j turns about the z axis of Fj. Jacobians are 6x6 row-major with the
// linear rows first and column j for joint j. Twists and wrenches put the
// linear (force) half first, in base coordinates.

#include <array>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"

namespace kinematics {

// The six joint angles a kinematic function reads: the angle fields of a
// math::Q (each in [0, 2pi), which gives the same transforms as the total
// angles), or six values used as they are. A parameter type only: it points
// into the caller's argument for the duration of the call.
class JointAngles {
 public:
  JointAngles(const math::Q& q) : values_(q.angles.data()) {}         // NOLINT: implicit by design
  JointAngles(const math::Vector6d& v) : values_(v.data()) {}         // NOLINT: implicit by design
  JointAngles(const std::array<double, 6>& v) : values_(v.data()) {}  // NOLINT: implicit by design
  double operator[](int i) const { return values_[i]; }

 private:
  const double* values_;
};

// F0..F6; F6 includes the TCP where a function says so.
using LinkFrameArray = std::array<math::Transform3d, 7>;
// F0 = identity, F1 = T0(q0), F2 = F1 * T1(q1) * E.
using ElbowFrameArray = std::array<math::Transform3d, 3>;

// n = 0: identity; n = 1..5: T0(q0) * ... * T(n-1)(q(n-1)); any other n the
// product of all six.
math::Transform3d forwardKinematicsToJoint(JointAngles q, int n, const Links& links);
math::Transform3d forwardKinematicsFlange(JointAngles q, const Links& links);
math::Transform3d forwardKinematics(JointAngles q, const math::Transform3d& tcp, const Links& links);
math::Vector3d forwardKinematicsPosition(JointAngles q, const math::Transform3d& tcp, const Links& links);
math::Vector6d forwardKinematicsPose(JointAngles q, const math::Transform3d& tcp, const Links& links);
// T0(q0) * T1(q1) moved by the configured elbow offset (geometry "[Elbow]"
// offset, in that frame); a set without geometry uses a zero offset.
math::Transform3d forwardKinematicsElbow(JointAngles q, const Links& links);
// F0 = identity, Fk = F(k-1) * T(k-1)(q(k-1)), then F6 = F6 * tcp.
LinkFrameArray linkFrames(JointAngles q, const math::Transform3d& tcp, const Links& links);

// Geometric Jacobian of the TCP: column j = [zj x (p6 - pj); zj].
math::Matrix6d jacobian(JointAngles q, const math::Transform3d& tcp, const Links& links);
// The same from frames that linkFrames gave (whose F6 is, bit for bit,
// forwardKinematics at the same angles): one pass serves both.
math::Matrix6d jacobianOfLinkFrames(const LinkFrameArray& frames);
// dJ/dt at joint speeds qd.
math::Matrix6d jacobianDerivative(JointAngles q, const math::Vector6d& qd, const math::Transform3d& tcp,
                                  const Links& links);
// det(J^T * J); 0 at a singularity.
double jacobianGramDeterminant(JointAngles q, const math::Transform3d& tcp, const Links& links);

// J * qd.
math::Vector6d forwardVelocity(JointAngles q, const math::Vector6d& qd, const math::Transform3d& tcp,
                               const Links& links);
// J+ * twist; singular values below 1e-8 are dropped.
math::Vector6d inverseVelocity(JointAngles q, const math::Vector6d& twist, const math::Transform3d& tcp,
                               const Links& links);
// J^-1 * twist by LU decomposition with partial pivoting, where J is far
// from singular: the same joint speeds as inverseVelocity to the rounding
// of the solve (within about 1e-10 of them, relative), at a small part of
// the cost of the decomposition that inverseVelocity makes. "Far" is read
// off the triangular factors: |U^-1|_F times the largest |L^-1|_F that
// partial pivoting allows bounds |J^-1|_F from above, so J's smallest
// singular value from below (s_min >= 1 / |J^-1|_F), and with |J|_F the
// condition number from above; where that bound is below
// kDirectSmallestSingular (a hundred times the tolerance at which
// inverseVelocity drops a direction) or the condition above
// kDirectLargestCondition, or a value is not finite, it returns false and
// leaves qd as it was (the caller then takes inverseVelocity).
inline constexpr double kDirectSmallestSingular = 1e-6;
inline constexpr double kDirectLargestCondition = 1e6;
bool inverseVelocityDirect(const math::Matrix6d& j, const math::Vector6d& twist, math::Vector6d& qd);
// The same at joint positions q; where J is not far from singular, J+ *
// twist as inverseVelocity gives it.
math::Vector6d inverseVelocityFast(JointAngles q, const math::Vector6d& twist, const math::Transform3d& tcp,
                                   const Links& links);
// J * qdd + dJ/dt * qd.
math::Vector6d forwardAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                   const math::Transform3d& tcp, const Links& links);
// J+ * (xdd - dJ/dt * qd).
math::Vector6d inverseAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& xdd,
                                   const math::Transform3d& tcp, const Links& links);
// (J^T)+ * torques: the TCP wrench that the joint torques balance.
math::Vector6d wrenchFromJointTorques(JointAngles q, const math::Vector6d& torques, const math::Transform3d& tcp,
                                      const Links& links);
// The same from the Jacobian j at those angles.
math::Vector6d wrenchFromJacobianAndTorques(const math::Matrix6d& j, const math::Vector6d& torques);

// The TCP's pose, velocity and acceleration at one joint state from one pass
// over the link frames: bit for bit what forwardKinematicsPose,
// forwardVelocity and forwardAcceleration give, with the Jacobian they use
// and the flange frame (forwardKinematicsFlange) on the way.
struct TcpMotion {
  math::Transform3d flange;
  math::Matrix6d jacobian;
  math::Vector6d pose;
  math::Vector6d speed;
  math::Vector6d acceleration;
};
TcpMotion forwardMotion(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                        const math::Transform3d& tcp, const Links& links);

// The elbow point: only joints 1 and 2 (q0, q1 and their rates) are read.
ElbowFrameArray elbowFrames(JointAngles q, const math::Transform3d& elbow, const Links& links);
math::Matrix6x2 elbowJacobian(JointAngles q, const Links& links);
math::Matrix6x2 elbowJacobianDerivative(JointAngles q, const math::Vector6d& qd, const Links& links);
// J_e * (qd0, qd1): linear velocity of the elbow point, then angular.
math::Vector6d elbowVelocity(JointAngles q, const math::Vector6d& qd, const Links& links);
// The linear half of elbowVelocity.
math::Vector3d elbowPosition(JointAngles q, const math::Vector6d& qd, const Links& links);
// J_e * (qdd0, qdd1) + dJ_e/dt * (qd0, qd1).
math::Vector6d elbowAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                 const Links& links);

// Singularity-damped inverse Jacobian V * diag(f) * U^T. When the twist is
// not all zero and a small joint step along it lowers the smallest singular
// value, the thresholds (sbm, sbp) apply and towardsSingularity is set;
// otherwise (sam, sap). f_i = 0 for sigma_i <= lo, else
// (1 - beta^((sigma_i - lo) / (hi - lo))) / sigma_i. The caller validates
// beta in (0, 1), 0 < sam < sap and 0 < sbm < sbp.
math::Matrix6d dampedInverseJacobian(double beta, double sam, double sap, double sbm, double sbp, const math::Q& q,
                                     const math::Transform3d& tcp, const math::Vector6d& twist, const Links& links,
                                     double& minSingularValue, bool& towardsSingularity);
inline math::Matrix6d dampedJacobianInverse(double beta, double sam, double sap, double sbm, double sbp,
                                            const math::Q& q, const math::Transform3d& tcp,
                                            const math::Vector6d& twist, const Links& links,
                                            double& minSingularValue, bool& towardsSingularity) {
  return dampedInverseJacobian(beta, sam, sap, sbm, sbp, q, tcp, twist, links, minSingularValue, towardsSingularity);
}

}  // namespace kinematics

namespace math {

// Pose vector of T(p1) * T(p2).
Vector6d poseTrans(const Vector6d& p1, const Vector6d& p2);
// Pose vector of T(p)^-1.
Vector6d poseInverse(const Vector6d& p);

}  // namespace math
