/*
 * Maps the arm's joint positions to poses, and converts joint speeds, accelerations and torques to
 * and from their Cartesian counterparts. One sweep along the six links builds the DH frames; the
 * Jacobian and its time derivative are then read from the z axes and origins of those frames, with
 * no further trigonometry. The inverse functions apply a pseudo-inverse to that Jacobian, while
 * inverseVelocityFast tries a cheaper LU solve first and dampedInverseJacobian fades out weak
 * directions. The elbow functions repeat the scheme over the first two links. No state is kept
 * between calls, so several results at one joint position are cheapest when they share the frames,
 * as in forwardMotion.
 */
#include "vkcontrol/kinematics/Kinematics.h"

#include <cmath>
#include <utility>

#include "math/Svd.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/SinCos.h"

namespace kinematics {

namespace {

// Must stay below kDirectSmallestSingular: a Jacobian that inverseVelocityDirect accepts then has
// no singular value that the pseudo-inverse would drop, and both routes solve the same problem.
constexpr double kPseudoInverseTolerance = 1e-8;

// The third rotation column is the frame's z axis in base coordinates, which for frame k is the
// axis joint k turns about.
math::Vector3d zAxis(const math::Transform3d& t) { return t.rotation.getColumn(2); }

void setColumn(math::Matrix6d& m, int c, const math::Vector3d& top, const math::Vector3d& bottom) {
  for (int r = 0; r < 3; ++r) {
    m(r, c) = top[r];
    m(r + 3, c) = bottom[r];
  }
}

void setColumn(math::Matrix6x2& m, int c, const math::Vector3d& top, const math::Vector3d& bottom) {
  for (int r = 0; r < 3; ++r) {
    m(r, c) = top[r];
    m(r + 3, c) = bottom[r];
  }
}

// The offset is expressed in the frame after the second link, so callers rotate it by that frame
// before adding it to a base position.
math::Vector3d elbowOffset(const Links& links) {
  const configuration::IGeometryConf* geometry = links.getGeometryConf();
  return geometry == nullptr ? math::Vector3d() : geometry->getElbowOffset();
}

math::Transform3d elbowTransform(const Links& links) {
  return math::Transform3d(math::Rotation3d::identity(), elbowOffset(links));
}

// Column j = [zj x (tip - pj); zj], the tip being the origin of F6.
math::Matrix6d jacobianFromFrames(const LinkFrameArray& f) {
  math::Matrix6d j;
  const math::Vector3d& tip = f[6].translation;
#pragma GCC unroll 6
  for (int c = 0; c < 6; ++c) {
    // Joint c turns about the z axis of the frame before its link, so f[0] to f[5] supply the axes
    // and f[6] supplies only the tip.
    const math::Vector3d z = zAxis(f[c]);
    setColumn(j, c, math::cross(z, tip - f[c].translation), z);
  }
  return j;
}

// dJ/dt from the frames: frame angular velocities w(k+1) = wk + qdk * zk;
// vRel(j) = sum over k >= j of w(k+1) x (p(k+1) - pk) is the tip's velocity
// relative to the origin of frame j; dzj/dt = wj x zj; column j =
// [dzj/dt x (tip - pj) + zj x vRel(j); dzj/dt].
math::Matrix6d jacobianDerivativeFromFrames(const LinkFrameArray& f, const math::Vector6d& qd) {
  // w[0] stays zero because the base does not move; column 0 of the derivative therefore has a
  // zero angular half.
  std::array<math::Vector3d, 7> w{};
  for (int k = 0; k < 6; ++k) w[k + 1] = w[k] + zAxis(f[k]) * qd[k];
  math::Matrix6d dj;
  const math::Vector3d& tip = f[6].translation;
  math::Vector3d vRel;
  // Runs from the tip inwards so that vRel can be accumulated: at c = 5 it holds w6 x (p6 - p5),
  // at c = 4 it gains w5 x (p5 - p4), and so on. Going upwards would need a fresh sum for each
  // column.
  for (int c = 5; c >= 0; --c) {
    vRel += math::cross(w[c + 1], f[c + 1].translation - f[c].translation);
    const math::Vector3d z = zAxis(f[c]);
    // w[c] is enough here: w[c + 1] differs from it only by a multiple of z, whose cross product
    // with z is zero.
    const math::Vector3d zDot = math::cross(w[c], z);
    setColumn(dj, c, math::cross(zDot, tip - f[c].translation) + math::cross(z, vRel), zDot);
  }
  return dj;
}

// Same construction as jacobianFromFrames, for two joints and with the elbow point, the origin of
// f[2], in place of the tip.
math::Matrix6x2 elbowJacobianFromFrames(const ElbowFrameArray& f) {
  math::Matrix6x2 j;
  const math::Vector3d& elbow = f[2].translation;
  for (int c = 0; c < 2; ++c) {
    const math::Vector3d z = zAxis(f[c]);
    setColumn(j, c, math::cross(z, elbow - f[c].translation), z);
  }
  return j;
}

// The two-joint form of jacobianDerivativeFromFrames, with the same inward accumulation of vRel;
// only qd[0] and qd[1] are read.
math::Matrix6x2 elbowJacobianDerivativeFromFrames(const ElbowFrameArray& f, const math::Vector6d& qd) {
  std::array<math::Vector3d, 3> w{};
  for (int k = 0; k < 2; ++k) w[k + 1] = w[k] + zAxis(f[k]) * qd[k];
  math::Matrix6x2 dj;
  const math::Vector3d& elbow = f[2].translation;
  math::Vector3d vRel;
  for (int c = 1; c >= 0; --c) {
    vRel += math::cross(w[c + 1], f[c + 1].translation - f[c].translation);
    const math::Vector3d z = zAxis(f[c]);
    const math::Vector3d zDot = math::cross(w[c], z);
    setColumn(dj, c, math::cross(zDot, elbow - f[c].translation) + math::cross(z, vRel), zDot);
  }
  return dj;
}

math::Vector2d firstTwo(const math::Vector6d& v) { return math::Vector2d(v[0], v[1]); }

// The product of the first Count link transforms, with every sine and
// cosine first and the running frame in local variables. Each step is
// t * link.transform(theta), given the sine s and cosine c of theta plus the
// link's theta offset, using the structure of the DH transform: with the
// columns x, y, z of t's rotation, u = c x + s y and v = -s x + c y, the new
// columns are u, ca v + sa z and -sa v + ca z, and the new origin is t's
// origin + a u + d z. Half the work of a general product.
template <int Count>
math::Transform3d linkProduct(JointAngles q, const LinkArray& set) {
  // C++ has no zero-length arrays, so Count = 0 gets one spare element. It is zeroed for
  // sinCosAll, the loop below is skipped and the result is the identity.
  constexpr int N = Count > 0 ? Count : 1;
  double angles[N] = {}, s[N], c[N];
  for (int k = 0; k < Count; ++k) angles[k] = q[k] + set[k].thetaOffset;
  sinCosAll(angles, s, c);
  double r[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  double p[3] = {0.0, 0.0, 0.0};
  // Unrolled whole, so that the frame stays in registers.
#pragma GCC unroll 6
  for (int k = 0; k < Count; ++k) {
    const Link& link = set[k];
    const double ca = link.cosAlpha;
    const double sa = link.sinAlpha;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      // The old row is read in full before it is overwritten, and the origin update needs the new
      // x axis (u) but the old z axis. For example, from the identity with angle 0, ca = 0 and sa
      // = 1, the new y axis is (0, 0, 1), the new z axis is (0, -1, 0) and the origin is (a, 0,
      // d).
      const double x = r[i][0], y = r[i][1], z = r[i][2];
      const double u = c[k] * x + s[k] * y;
      const double v = c[k] * y - s[k] * x;
      r[i][0] = u;
      r[i][1] = ca * v + sa * z;
      r[i][2] = ca * z - sa * v;
      p[i] = p[i] + link.a * u + link.d * z;
    }
  }
  return math::Transform3d(math::Rotation3d(r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1],
                                            r[2][2]),
                           math::Vector3d(p[0], p[1], p[2]));
}

}  // namespace

math::Transform3d forwardKinematicsToJoint(JointAngles q, int n, const Links& links) {
  const LinkArray& set = links.getLinkArray();
  // Count is a template argument, so the run-time n has to pick one of seven instantiations.
  switch (n) {
    case 0: return linkProduct<0>(q, set);
    case 1: return linkProduct<1>(q, set);
    case 2: return linkProduct<2>(q, set);
    case 3: return linkProduct<3>(q, set);
    case 4: return linkProduct<4>(q, set);
    case 5: return linkProduct<5>(q, set);
    default: return linkProduct<6>(q, set);
  }
}

math::Transform3d forwardKinematicsFlange(JointAngles q, const Links& links) {
  return forwardKinematicsToJoint(q, 6, links);
}

math::Transform3d forwardKinematics(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  // The TCP is multiplied on the right, so its offset and rotation are taken in the flange frame.
  return forwardKinematicsFlange(q, links) * tcp;
}

math::Vector3d forwardKinematicsPosition(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  return forwardKinematics(q, tcp, links).translation;
}

math::Vector6d forwardKinematicsPose(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  return forwardKinematics(q, tcp, links).toPose();
}

math::Transform3d forwardKinematicsElbow(JointAngles q, const Links& links) {
  const math::Transform3d m = linkTransform(q[0], 0, links) * linkTransform(q[1], 1, links);
  // Equal to m * elbowTransform(links): the elbow offset carries no rotation, so only the origin
  // moves.
  return math::Transform3d(m.rotation, m.rotation * elbowOffset(links) + m.translation);
}

namespace {

// F0..F6 without the TCP: the steps of linkProduct from the identity, each
// frame stored as it is reached (F6 is, bit for bit, linkProduct<6>).
void flangeFrames(JointAngles q, const Links& links, LinkFrameArray& f) {
  // f[0] is not written: the caller passes a freshly constructed array whose first element is the
  // identity. The arithmetic has to match linkProduct operation for operation, or the frames and
  // forwardKinematics stop agreeing to the last bit; change both together.
  const LinkArray& set = links.getLinkArray();
  double angles[6], s[6], c[6];
  for (int k = 0; k < 6; ++k) angles[k] = q[k] + set[k].thetaOffset;
  sinCosAll(angles, s, c);
  double r[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  double p[3] = {0.0, 0.0, 0.0};
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    const Link& link = set[k];
    const double ca = link.cosAlpha;
    const double sa = link.sinAlpha;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const double x = r[i][0], y = r[i][1], z = r[i][2];
      const double u = c[k] * x + s[k] * y;
      const double v = c[k] * y - s[k] * x;
      r[i][0] = u;
      r[i][1] = ca * v + sa * z;
      r[i][2] = ca * z - sa * v;
      p[i] = p[i] + link.a * u + link.d * z;
    }
    f[k + 1] = math::Transform3d(math::Rotation3d(r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0],
                                                  r[2][1], r[2][2]),
                                 math::Vector3d(p[0], p[1], p[2]));
  }
}

}  // namespace

LinkFrameArray linkFrames(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  LinkFrameArray f;
  flangeFrames(q, links, f);
  // Only F6 takes the TCP. The joint axes and origins in F0 to F5 stay as they are, while the
  // Jacobian's tip becomes the tool centre point.
  f[6] = f[6] * tcp;
  return f;
}

TcpMotion forwardMotion(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                        const math::Transform3d& tcp, const Links& links) {
  TcpMotion m;
  LinkFrameArray f;
  flangeFrames(q, links, f);
  // The flange has to be saved before the next line overwrites F6 with the TCP frame.
  m.flange = f[6];
  f[6] = f[6] * tcp;
  m.pose = f[6].toPose();
  m.jacobian = jacobianFromFrames(f);
  m.speed = m.jacobian * qd;
  // The time derivative of J * qd by the product rule; the second term is the acceleration present
  // even when qdd is zero.
  m.acceleration = m.jacobian * qdd + jacobianDerivativeFromFrames(f, qd) * qd;
  return m;
}

math::Matrix6d jacobian(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  return jacobianFromFrames(linkFrames(q, tcp, links));
}

// F6 must already include the TCP, as linkFrames leaves it; otherwise the linear rows describe
// another point.
math::Matrix6d jacobianOfLinkFrames(const LinkFrameArray& frames) { return jacobianFromFrames(frames); }

math::Matrix6d jacobianDerivative(JointAngles q, const math::Vector6d& qd, const math::Transform3d& tcp,
                                  const Links& links) {
  return jacobianDerivativeFromFrames(linkFrames(q, tcp, links), qd);
}

double jacobianGramDeterminant(JointAngles q, const math::Transform3d& tcp, const Links& links) {
  const math::Matrix6d j = jacobian(q, tcp, links);
  // J is square, so this is det(J) squared, the product of the squared singular values: det(J) =
  // -0.1 gives 0.01, and the sign is lost.
  return (j.transpose() * j).determinant();
}

math::Vector6d forwardVelocity(JointAngles q, const math::Vector6d& qd, const math::Transform3d& tcp,
                               const Links& links) {
  return jacobian(q, tcp, links) * qd;
}

math::Vector6d inverseVelocity(JointAngles q, const math::Vector6d& twist, const math::Transform3d& tcp,
                               const Links& links) {
  // A singular value just above the tolerance is still inverted, so near a singularity the joint
  // speeds can reach about 1e8 times the twist.
  return math::pseudoInverse(jacobian(q, tcp, links), kPseudoInverseTolerance) * twist;
}

// Factors J, bounds its distance from singularity, and only then solves. Both inputs are copied
// into local arrays and qd is written in the last loop, so every early return leaves qd untouched
// and qd may be the same object as twist.
bool inverseVelocityDirect(const math::Matrix6d& j, const math::Vector6d& twist, math::Vector6d& qd) {
  // P J = L U with partial pivoting (L unit lower, U upper, both in a).
  double a[6][6];
  double b[6];
  // 1 / U's diagonal.
  double diagonal[6];
  // Holds the squared Frobenius norm; the root is taken only in the condition test.
  double normJ = 0.0;
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) {
#pragma GCC unroll 6
    for (int c = 0; c < 6; ++c) {
      a[r][c] = j(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
      normJ += a[r][c] * a[r][c];
    }
    b[r] = twist[static_cast<std::size_t>(r)];
  }
  // One test covers all 36 entries, since a NaN or infinity in J makes the sum non-finite. An
  // all-zero J is refused here too.
  if (!std::isfinite(normJ) || !(normJ > 0.0)) return false;
#pragma GCC unroll 6
  for (int c = 0; c < 6; ++c) {
    int pivot = c;
#pragma GCC unroll 6
    for (int r = c + 1; r < 6; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    // Stops only an exactly zero pivot, which could not be inverted; a merely tiny one goes on and
    // is judged by the norm bound below.
    if (!(a[pivot][c] != 0.0)) return false;
    if (pivot != c) {
#pragma GCC unroll 6
      // Whole rows are swapped, including the multipliers of L already stored left of column c, so
      // that L stays consistent with the row order. b follows and ends up as P twist.
      for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[pivot][k]);
      std::swap(b[c], b[pivot]);
    }
    const double inverse = 1.0 / a[c][c];
    diagonal[c] = inverse;
#pragma GCC unroll 6
    for (int r = c + 1; r < 6; ++r) {
      const double l = a[r][c] * inverse;
      // The multiplier takes the place of the entry just eliminated, where the forward
      // substitution reads it later.
      a[r][c] = l;
#pragma GCC unroll 6
      for (int k = c + 1; k < 6; ++k) a[r][k] -= l * a[c][k];
    }
  }
  // |J^-1|_F <= |U^-1|_F |L^-1|_F. Partial pivoting keeps every entry of L
  // within 1, so the entries of L^-1 below its unit diagonal are at most
  // 2^(i-j-1) and |L^-1|_F^2 at most 6 + 5 + 4 * 4 + 3 * 16 + 2 * 64 + 256
  // = 459; U^-1 is formed for its norm.
  constexpr double kLowerInverseNorm = 21.43;  // > sqrt(459)
  double ui[6][6] = {};
#pragma GCC unroll 6
  for (int c = 5; c >= 0; --c) {
    ui[c][c] = diagonal[c];
#pragma GCC unroll 6
    for (int r = c - 1; r >= 0; --r) {
      double sum = 0.0;
#pragma GCC unroll 6
      for (int k = r + 1; k <= c; ++k) sum += a[r][k] * ui[k][c];
      ui[r][c] = -sum * diagonal[r];
    }
  }
  double normU = 0.0;
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) {
#pragma GCC unroll 6
    for (int c = r; c < 6; ++c) normU += ui[r][c] * ui[r][c];
  }
  // An upper bound on |J^-1|_F, so a usable J may be refused and sent to the slower route. With
  // |J|_F = 3, a bound of 2e5 passes (5e-6 and 6e5), while 4e5 passes the singular value test
  // (2.5e-6) but fails on condition (1.2e6).
  const double normInv = kLowerInverseNorm * std::sqrt(normU);
  // s_min >= 1 / |J^-1|_F and cond <= |J|_F |J^-1|_F; a value that is not a
  // number fails both.
  if (!(1.0 / normInv >= kDirectSmallestSingular) || !(std::sqrt(normJ) * normInv <= kDirectLargestCondition)) {
    return false;
  }
  // L y = P twist, then U x = y.
#pragma GCC unroll 6
  for (int r = 1; r < 6; ++r) {
#pragma GCC unroll 6
    // No division is needed because L has a unit diagonal; for the same reason b[0] is already
    // final and the loop starts at row 1.
    for (int k = 0; k < r; ++k) b[r] -= a[r][k] * b[k];
  }
#pragma GCC unroll 6
  for (int r = 5; r >= 0; --r) {
#pragma GCC unroll 6
    for (int k = r + 1; k < 6; ++k) b[r] -= a[r][k] * b[k];
    b[r] *= diagonal[r];
  }
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) qd[static_cast<std::size_t>(r)] = b[r];
  return true;
}

math::Vector6d inverseVelocityFast(JointAngles q, const math::Vector6d& twist, const math::Transform3d& tcp,
                                   const Links& links) {
  const math::Matrix6d j = jacobian(q, tcp, links);
  math::Vector6d qd;
  // On refusal the Jacobian already computed is reused, so the fallback costs only the
  // decomposition.
  if (inverseVelocityDirect(j, twist, qd)) return qd;
  return math::pseudoInverse(j, kPseudoInverseTolerance) * twist;
}

math::Vector6d forwardAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                   const math::Transform3d& tcp, const Links& links) {
  return jacobian(q, tcp, links) * qdd + jacobianDerivative(q, qd, tcp, links) * qd;
}

math::Vector6d inverseAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& xdd,
                                   const math::Transform3d& tcp, const Links& links) {
  const LinkFrameArray f = linkFrames(q, tcp, links);
  const math::Matrix6d inverse = math::pseudoInverse(jacobianFromFrames(f), kPseudoInverseTolerance);
  // Solves xdd = J * qdd + dJ/dt * qd for qdd: the part caused by the present joint speeds is
  // removed first. Both matrices come from one set of frames.
  return inverse * (xdd - jacobianDerivativeFromFrames(f, qd) * qd);
}

math::Vector6d wrenchFromJointTorques(JointAngles q, const math::Vector6d& torques, const math::Transform3d& tcp,
                                      const Links& links) {
  return wrenchFromJacobianAndTorques(jacobian(q, tcp, links), torques);
}

math::Vector6d wrenchFromJacobianAndTorques(const math::Matrix6d& j, const math::Vector6d& torques) {
  // Joint torques are J^T times the wrench, hence the transpose. Near a singularity, wrench
  // components that hardly load the joints are dropped, not amplified.
  return math::pseudoInverse(j.transpose(), kPseudoInverseTolerance) * torques;
}

ElbowFrameArray elbowFrames(JointAngles q, const math::Transform3d& elbow, const Links& links) {
  // f[0] keeps its default value, the identity, and serves as the frame of the first joint.
  ElbowFrameArray f;
  f[1] = linkTransform(q[0], 0, links);
  f[2] = f[1] * linkTransform(q[1], 1, links) * elbow;
  return f;
}

math::Matrix6x2 elbowJacobian(JointAngles q, const Links& links) {
  return elbowJacobianFromFrames(elbowFrames(q, elbowTransform(links), links));
}

math::Matrix6x2 elbowJacobianDerivative(JointAngles q, const math::Vector6d& qd, const Links& links) {
  return elbowJacobianDerivativeFromFrames(elbowFrames(q, elbowTransform(links), links), qd);
}

math::Vector6d elbowVelocity(JointAngles q, const math::Vector6d& qd, const Links& links) {
  return elbowJacobian(q, links) * firstTwo(qd);
}

math::Vector3d elbowPosition(JointAngles q, const math::Vector6d& qd, const Links& links) {
  // The result is a linear velocity in base coordinates; the elbow's location is the translation
  // of forwardKinematicsElbow.
  return elbowVelocity(q, qd, links).getTranslation();
}

math::Vector6d elbowAcceleration(JointAngles q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                 const Links& links) {
  // The Jacobian and its derivative share these frames, so the two link transforms are evaluated
  // once.
  const ElbowFrameArray f = elbowFrames(q, elbowTransform(links), links);
  return elbowJacobianFromFrames(f) * firstTwo(qdd) + elbowJacobianDerivativeFromFrames(f, qd) * firstTwo(qd);
}

math::Matrix6d dampedInverseJacobian(double beta, double sam, double sap, double sbm, double sbp, const math::Q& q,
                                     const math::Transform3d& tcp, const math::Vector6d& twist, const Links& links,
                                     double& minSingularValue, bool& towardsSingularity) {
  const math::Matrix6d j = jacobian(q, tcp, links);
  math::Matrix6d u, v;
  math::Vector6d sigma;
  math::singularValueDecomposition(j, u, sigma, v);
  // Relies on the decomposition returning the singular values in descending order.
  const double smallest = sigma[5];

  double lo = sam;
  double hi = sap;
  towardsSingularity = false;
  // A zero twist gives no direction to probe, so the sam and sap thresholds stay in force and the
  // flag stays false.
  if (!twist.isZero()) {
    // Probe the direction of motion: does a small step along the twist
    // lower the smallest singular value?
    math::Matrix6d probe;
    if (smallest < kPseudoInverseTolerance) {
      // Dividing by a nearly zero singular value would make the probe step huge; the transpose
      // still gives a joint motion related to the twist, without any division.
      probe = j.transpose();
    } else {
      // Builds V * diag(1 / sigma) * U^T from the factors at hand, which saves a second
      // decomposition.
      math::Matrix6d vd = v;
      for (int c = 0; c < 6; ++c) {
        const double inv = sigma[c] < kPseudoInverseTolerance ? 0.0 : 1.0 / sigma[c];
        for (int r = 0; r < 6; ++r) vd(r, c) = vd(r, c) * inv;
      }
      probe = vd * u.transpose();
    }
    // The step scales with the twist: a joint speed of 0.5 moves that joint by 5e-5. It serves
    // only the comparison below, and q itself is unchanged.
    const math::Q stepped = q + (probe * twist) * 1e-4;
    const double steppedSmallest = math::smallestSingularValue(jacobian(stepped, tcp, links));
    if (steppedSmallest > 0.0 && smallest > steppedSmallest) {
      lo = sbm;
      hi = sbp;
      towardsSingularity = true;
    }
  }

  math::Matrix6d vf = v;
  for (int c = 0; c < 6; ++c) {
    const double s = sigma[c];
    // Testing s <= lo first keeps a zero s out of the division, and the factor rises from 0 at lo
    // without a jump. With beta = 0.01, lo = 0.02 and hi = 0.06, s = 0.04 gives (1 - 0.1) / 0.04 =
    // 22.5 instead of 25. hi is not a cut-off: there the factor is (1 - beta) / s, and it
    // approaches 1 / s beyond.
    const double f = s <= lo ? 0.0 : (1.0 - std::pow(beta, (s - lo) / (hi - lo))) / s;
    for (int r = 0; r < 6; ++r) vf(r, c) = vf(r, c) * f;
  }
  // The value reported is the one at q, not at the probed position.
  minSingularValue = smallest;
  return vf * u.transpose();
}

}  // namespace kinematics

namespace math {

// p2 is read in the frame of p1, so the order of the arguments matters.
Vector6d poseTrans(const Vector6d& p1, const Vector6d& p2) {
  return (Transform3d(p1) * Transform3d(p2)).toPose();
}

// Composing p with this result through poseTrans, in either order, gives the identity pose up to
// rounding.
Vector6d poseInverse(const Vector6d& p) { return Transform3d(p).inverse().toPose(); }

}  // namespace math
