/*
 * Solves for the joint position that puts the TCP of a six-joint arm at a target pose. The driver
 * first refines straight from the given joint position when that is already close; otherwise it
 * picks the nearest closed-form branch as a seed and refines that by Newton steps on the full link
 * set. The closed form works with the flange pose, so the tool is taken off the target first, and
 * its rows can hold NaN, which the nearest-branch search passes over. Results travel as status
 * codes beside the returned value, so a caller reads the status before using it. An optional memo
 * replaces a repeated seeded refinement.
 */
#include "vkcontrol/kinematics/InverseKinematics.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "math/Constants.h"
#include "math/Quaternion.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace kinematics {

namespace {

constexpr double kPseudoInverseTolerance = 1e-8;
// Near-start test of the driver, and its approximate acceptance bounds.
constexpr double kNearStartPosition = 0.005;
constexpr double kNearStartRotation = 0.001;
constexpr double kAcceptPosition = 0.002;
constexpr double kAcceptRotation = 0.02;
// An upper bound for the near-start attempt; a smaller iteration limit from the caller still wins.
constexpr int kNearStartIterations = 4;

// The rotation vector of r, NaN when r is not finite (the conversion would
// throw on a NaN cosine).
math::Vector3d rotationVectorOrNaN(const math::Rotation3d& r) {
  // A NaN on the diagonal carries into the trace, so one test covers three elements. The NaN
  // vector returned then fails every "within tolerance" comparison made on it.
  const double trace = r(0, 0) + r(1, 1) + r(2, 2);
  if (std::isnan(trace)) return math::Vector3d(NAN, NAN, NAN);
  return math::rotationMatrixToRotationVector(r);
}

double rotationErrorOf(const math::Transform3d& actual, const math::Transform3d& target) {
  // The norm of the rotation vector is the angle in radians between the two orientations. It is
  // NaN for a NaN rotation, which makes the driver's near-start test false.
  return rotationVectorOrNaN(actual.rotation * target.rotation.transpose()).norm();
}

}  // namespace

AnalyticSolutions analyticInverseKinematics(const math::Transform3d& flangeTarget, const configuration::IDhConf* dh,
                                            int32_t& status) {
  // Stays zero and is what every failure returns. Finished rows are collected in a separate array,
  // so a failure in the second shoulder branch does not leak the rows of the first.
  AnalyticSolutions out{};
  if (dh == nullptr) {
    status = IK_NO_SOLUTION;
    return out;
  }
  const double* a = dh->getA();
  const double* d = dh->getD();
  // The arrays count from zero: d[3] is d4, a[1] is a2.
  const double d1 = d[0], d4 = d[3], d5 = d[4], d6 = d[5];
  const double a2 = a[1], a3 = a[2];
  const math::Rotation3d& r = flangeTarget.rotation;
  const double px = flangeTarget.translation[0];
  const double py = flangeTarget.translation[1];
  const double pz = flangeTarget.translation[2];

  // Shoulder: the wrist centre d6 behind the flange along its z axis seen
  // from the base z axis.
  double theta1[2];
  {
    const double aa = px - d6 * r(0, 2);
    const double bb = py - d6 * r(1, 2);
    const double rr = aa * aa + bb * bb;
    const double phi = std::atan2(bb, aa);
    // Both angles solve aa * sin(theta1) - bb * cos(theta1) = d4, the fixed sideways offset of the
    // wrist centre. With aa = 0.5, bb = 0 and d4 = 0.3, s is 0.4 and the angles are 0.6435 and
    // 2.498; the sine of both is 0.6, and 0.5 * 0.6 = 0.3.
    if (rr - d4 * d4 >= 0.0) {
      const double s = std::sqrt(rr - d4 * d4);
      theta1[0] = phi - std::atan2(-d4, s);
      theta1[1] = phi - std::atan2(-d4, -s);
    } else {
      const double s = std::sqrt(d4 * d4 - rr);
      theta1[0] = phi - std::atan2(-d4, -s);
      theta1[1] = phi - std::atan2(-d4, s);
    }
  }

  AnalyticSolutions rows{};
  for (int sa = 0; sa < 2; ++sa) {
    double t1 = theta1[sa];
    double c1 = 1.0, s1 = 0.0;
    if (std::fabs(t1) < 1e-16) {
      t1 = 0.0;
    } else {
      c1 = std::cos(t1);
      s1 = std::sin(t1);
    }

    // Wrist angle.
    double c5 = (px * s1 - py * c1 - d4) / d6;
    // Up to 0.001 beyond the cosine's range is let through to the tests below: 1.0005 ends as a
    // singularity, -1.0005 is clamped to -1, and 1.002 is no solution. NaN needs its own test
    // because the comparison is false for it. A failure here gives up the other shoulder branch
    // too.
    if (std::fabs(c5) - 1.0 > 0.001 || std::isnan(c5)) {
      status = IK_NO_SOLUTION;
      return out;
    }
    if (c5 > 1.0) {
      status = IK_SINGULARITY;
      return out;
    }
    if (c5 < -1.0) c5 = -1.0;
    const double theta5 = std::acos(c5);
    // At theta5 = 0 the axes of joints 4 and 6 are parallel, so the pose fixes only a combination
    // of their angles and no single theta6 can be given.
    if (theta5 == 0.0) {
      status = IK_SINGULARITY;
      return out;
    }

    // Minus the component of the flange z axis along the horizontal direction theta1 points to;
    // with -r(2, 2) it gives the direction of the wrist in the arm's plane.
    const double u = -(r(1, 2) * s1 + r(0, 2) * c1);
    // theta2 + theta3 + theta4 for a positive sin(theta5).
    const double psi0 = std::atan2(-r(2, 2), u);

    // Wrist rotation, once per shoulder branch with the positive theta5.
    double x, y;
    // The general formula multiplies each term by r(2, 0) or r(2, 1). When both are below 1e-6 in
    // size, x and y shrink towards zero together and their atan2 would be mostly rounding noise,
    // so the other branch uses the remaining matrix elements.
    if (r(2, 1) * r(2, 1) > 1e-12 || r(2, 0) * r(2, 0) > 1e-12) {
      const double w = -r(2, 2) * std::cos(theta5);
      x = u * r(2, 1) + r(2, 0) * w;
      y = u * r(2, 0) - w * r(2, 1);
    } else {
      // Tool z axis vertical.
      const double m = r(2, 2) >= 0.0 ? r(0, 1) : r(1, 0);
      const double n = r(2, 2) >= 0.0 ? r(1, 0) : r(0, 1);
      x = -(n * c1 - r(0, 0) * s1);
      y = -s1 * m + r(1, 1) * c1;
    }
    const double theta6 = std::atan2(y, x);

    // sin is odd: the second wrist branch's sine is the first one negated.
    const double sinTheta5 = std::sin(theta5);
    for (int sb = 0; sb < 2; ++sb) {
      const double t5 = sb == 0 ? theta5 : -theta5;
      const double s5 = sb == 0 ? sinTheta5 : -sinTheta5;
      if (s5 == 0.0) {
        status = IK_SPECIAL_CASE;
        return out;
      }
      double psi = psi0;
      double t6 = theta6;
      // Flipping the wrist turns both angles by half a turn. The results are not normalised:
      // theta6 = -1 becomes about -4.14. The nearest-branch search wraps differences, so this does
      // no harm there.
      if (s5 < 0.0) {
        psi = psi0 - math::PI;
        t6 = theta6 - math::PI;
      }

      // The planar elbow problem.
      const double xx = (py * s1 + px * c1) - (d5 * std::sin(psi) - s5 * std::cos(psi) * d6);
      // The two half-d6 terms are the product sin(psi) * sin(t5) * d6 written as a difference of
      // cosines.
      const double zz =
          pz - (d1 - d5 * std::cos(psi) - 0.5 * d6 * std::cos(psi - t5) + 0.5 * d6 * std::cos(psi + t5));
      // Law of cosines for the triangle of a2, a3 and the distance to (xx, zz). Both lengths must
      // be non-zero.
      const double c3 = (xx * xx + zz * zz - a3 * a3 - a2 * a2) / ((a3 + a3) * a2);
      const double one = 1.0 - c3 * c3;
      // An arm stretched just past straight by rounding (one = -2e-13) counts as straight. Further
      // out, c3 = 1.2 gives one = -0.44 and a NaN root, which spreads to theta2, theta3 and theta4
      // of both elbow rows while the other rows stay usable.
      const double s3 = (one < 0.0 && std::fabs(one) < 1e-12) ? 0.0 : std::sqrt(one);

      const double k1 = a2 + a3 * c3;
      // atan2 is odd in its first argument.
      const double theta3 = std::atan2(s3, c3);
      for (int sc = 0; sc < 2; ++sc) {
        const double s3c = sc == 0 ? s3 : -s3;
        const double t3 = sc == 0 ? theta3 : -theta3;
        const double k2 = a3 * s3c;
        // Direction to the point minus the angle the bent elbow adds. With a2 = a3 = 1 and the
        // point (1, 1), c3 is 0 and s3 is 1: the first elbow gives t2 = 0, t3 = pi/2, the second
        // t2 = pi/2, t3 = -pi/2, and both end at (1, 1).
        const double t2 = std::atan2(k1 * zz - k2 * xx, k1 * xx + k2 * zz);
        // psi is the sum of joints 2 to 4, so joint 4 takes what the first two leave over.
        const double t4 = psi - t2 - t3;
        // Shoulder 1, wrist 0, elbow 1 lands in row 5.
        rows[sa + 2 * sb + 4 * sc] = math::Vector6d(t1, t2, t3, t4, t5, t6);
      }
    }
  }
  status = IK_SUCCESS;
  return rows;
}

int closestSolution(const math::Vector6d& reference, const AnalyticSolutions& solutions, int32_t& status) {
  // Six wrapped differences of at most pi sum to about 59.2 when squared, so any finite row beats
  // this start value. A NaN distance never compares as smaller, so unreachable rows drop out.
  double best = 1000.0;
  int index = -1;
  for (int i = 0; i < 8; ++i) {
    math::Vector6d diff = solutions[i] - reference;
    // Without wrapping, 3.1 and -3.1 would look 6.2 apart instead of about 0.08.
    diff.wrapAngles(-math::PI, math::PI);
    const double distance = diff.dot(diff);
    if (distance < best) {
      best = distance;
      index = i;
    }
  }
  if (index < 0) {
    status = IK_SINGULARITY;
    // Index 0 is also a valid branch, so the status alone tells this failure apart.
    return 0;
  }
  status = IK_SUCCESS;
  return index;
}

int configurationIndex(const math::Q& q, const Links& links, int32_t& status) {
  const AnalyticSolutions solutions =
      analyticInverseKinematics(forwardKinematicsFlange(q, links), links.getDhConf(), status);
  // The -1 marks a failed closed form. If the search below finds no usable row, the answer is 0
  // with a non-zero status, so callers check the status, not the sign.
  if (status != IK_SUCCESS) return -1;
  return closestSolution(math::Vector6d(q.angles), solutions, status);
}

int analyticBranchIndex(const math::Q& q, const Links& links, int32_t& status) {
  const int index = configurationIndex(q, links, status);
  return index < 0 ? 0 : index;
}

math::Q closestAnalyticSolution(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                                const configuration::IDhConf* dh, int32_t& status) {
  // The target is a TCP pose; multiplying by the inverse tool transform gives the flange pose the
  // closed form expects.
  const AnalyticSolutions solutions = analyticInverseKinematics(target * tcp.inverse(), dh, status);
  if (status != IK_SUCCESS) return math::Q();
  const int index = closestSolution(math::Vector6d(qnear.angles), solutions, status);
  if (status != IK_SUCCESS) return math::Q();
  return qnear.unwrapNear(solutions[index]);
}

// The rotation half is the turn, in base axes, that takes b to a. With the target as a and the
// current pose as b, a step along the error therefore moves towards the target; swapping them
// would reverse it.
math::Vector6d poseError(const math::Transform3d& a, const math::Transform3d& b) {
  math::Vector6d e;
  e.setTranslation(a.translation - b.translation);
  e.setRotation(rotationVectorOrNaN(a.rotation * b.rotation.transpose()));
  return e;
}

namespace {

// The refinement from qstart, whose link frames the caller has made.
math::Q refineFrom(const math::Transform3d& target, const math::Q& qstart, const LinkFrameArray& startFrames,
                   const math::Transform3d& tcp, const Links& links, int32_t& status, double* positionError,
                   double* rotationError, double positionTolerance, double rotationTolerance, int iterationLimit) {
  math::Q q = qstart;
  // The frames at q give both the pose error and the next step's Jacobian.
  LinkFrameArray frames = startFrames;
  // Frame 6 is the TCP pose, as the link frames are built with the tool.
  math::Vector6d e = poseError(target, frames[6]);
  status = IK_NO_SOLUTION;
  int i = 0;
  do {
    // The pseudo-inverse keeps the step defined where the Jacobian loses rank, as it does at a
    // singularity.
    const math::Matrix6d inverse = math::pseudoInverse(jacobianOfLinkFrames(frames), kPseudoInverseTolerance);
    q = q + inverse * e;
    // Keep the total angles within two turns; the result is moved near
    // qstart at the end.
    math::Vector6d total = q.toVector();
    // Whole turns do not change the pose, so wrapping here leaves the error untouched.
    total.wrapAngles(-math::TWO_PI, math::TWO_PI);
    q = math::Q(total);
    // Must follow the update of q: the error below and the Jacobian of the next step both have to
    // belong to the new position.
    frames = linkFrames(q, tcp, links);
    e = poseError(target, frames[6]);
    const double p = e.getTranslation().norm();
    const double r = e.getRotation().norm();
    // Written so that a NaN error fails.
    status = (p <= positionTolerance && r <= rotationTolerance) ? IK_SUCCESS : IK_NO_SOLUTION;
    if (positionError != nullptr) *positionError = p;
    if (rotationError != nullptr) *rotationError = r;
    ++i;
  } while (i < iterationLimit && status != IK_SUCCESS);
  // Passes the angles without their revolution counts; the turns are chosen afresh from qstart.
  return qstart.unwrapNear(math::Vector6d(q.angles));
}

}  // namespace

math::Q inverseKinematicsNumerical(const math::Transform3d& target, const math::Q& qstart, const math::Transform3d& tcp,
                                   const Links& links, int32_t& status, double* positionError, double* rotationError,
                                   double positionTolerance, double rotationTolerance, int iterationLimit) {
  return refineFrom(target, qstart, linkFrames(qstart, tcp, links), tcp, links, status, positionError, rotationError,
                    positionTolerance, rotationTolerance, iterationLimit);
}

InverseKinematicsMemo::Key InverseKinematicsMemo::makeKey(const math::Transform3d& target, const math::Q& seed,
                                                          const math::Transform3d& tcp, const Links& links,
                                                          double positionTolerance, double rotationTolerance,
                                                          int iterationLimit) {
  // Fills the values in a fixed order: target, seed angles, tool, links, tolerances. The count
  // must come to kKeyValues (12 + 6 + 12 + 36 + 2 = 68), so a value added here needs the constant
  // raised with it.
  Key key{};
  int n = 0;
  for (const math::Transform3d* t : {&target, &tcp}) {
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) key.values[n++] = t->rotation(r, c);
    for (std::size_t i = 0; i < 3; ++i) key.values[n++] = t->translation[i];
    if (t == &target)
      for (std::size_t i = 0; i < 6; ++i) key.values[n++] = seed.angles[i];
  }
  // Including the link parameters makes a changed calibration miss instead of returning a result
  // for the old arm.
  for (int i = 0; i < 6; ++i) {
    const Link& link = links.getLinkArray()[static_cast<std::size_t>(i)];
    for (const double v : {link.thetaOffset, link.a, link.d, link.alpha, link.cosAlpha, link.sinAlpha})
      key.values[n++] = v;
  }
  key.values[n++] = positionTolerance;
  key.values[n++] = rotationTolerance;
  // The refinement returns a position near its seed, so seeds one turn apart give different
  // results and must not share an entry.
  for (std::size_t i = 0; i < 6; ++i) key.revolutions[i] = seed.revolutions[i];
  key.iterationLimit = iterationLimit;
  return key;
}

bool InverseKinematicsMemo::sameKey(const Key& a, const Key& b) {
  // Compares the arrays member by member, which leaves any padding in Key out of it. Unequal bits
  // for equal numbers, such as 0.0 and -0.0, merely cost a new refinement.
  return std::memcmp(a.values, b.values, sizeof a.values) == 0 &&
         std::memcmp(a.revolutions, b.revolutions, sizeof a.revolutions) == 0 && a.iterationLimit == b.iterationLimit;
}

bool InverseKinematicsMemo::find(const Key& key, math::Q& result, int32_t& status, double& positionError,
                                 double& rotationError) const {
  // On a miss the out-parameters are left untouched.
  for (const Entry& e : entries_) {
    if (e.valid && sameKey(e.key, key)) {
      result = e.result;
      status = e.status;
      positionError = e.positionError;
      rotationError = e.rotationError;
      return true;
    }
  }
  return false;
}

void InverseKinematicsMemo::store(const Key& key, const math::Q& result, int32_t status, double positionError,
                                  double rotationError) {
  Entry& e = entries_[static_cast<std::size_t>(next_)];
  // Entries are used as a ring: after slot 7 comes slot 0, so the oldest result is overwritten.
  // Duplicates are not looked for; the driver stores only after a miss.
  next_ = (next_ + 1) % kEntries;
  e.key = key;
  e.result = result;
  e.status = status;
  e.positionError = positionError;
  e.rotationError = rotationError;
  e.valid = true;
}

math::Q inverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                          const Links& links, int32_t& status, bool acceptApproximate, double* positionError,
                          double* rotationError, double positionTolerance, double rotationTolerance,
                          int iterationLimit) {
  return inverseKinematics(target, qnear, tcp, links, status, acceptApproximate, positionError, rotationError,
                           positionTolerance, rotationTolerance, iterationLimit, nullptr);
}

math::Q inverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                          const Links& links, int32_t& status, bool acceptApproximate, double* positionError,
                          double* rotationError, double positionTolerance, double rotationTolerance,
                          int iterationLimit, InverseKinematicsMemo* memo) {
  status = IK_NO_SOLUTION;
  // Placeholders: whichever refinement or memo hit follows overwrites both errors.
  double p = DBL_MAX;
  double r = DBL_MAX;
  // The frames at qnear: the start pose (their F6) and the first step near it.
  const LinkFrameArray startFrames = linkFrames(qnear, tcp, links);
  const math::Transform3d& start = startFrames[6];
  const double p0 = math::distance(start.translation, target.translation);
  const double r0 = rotationErrorOf(start, target);

  math::Q result = qnear;
  // A start this close needs no branch choice, so the closed form is skipped. Both bounds must
  // hold: 3 mm away but 0.01 rad off goes through the closed form.
  if (p0 < kNearStartPosition && r0 < kNearStartRotation) {
    const int limit = iterationLimit < kNearStartIterations ? iterationLimit : kNearStartIterations;
    result = refineFrom(target, qnear, startFrames, tcp, links, status, &p, &r, positionTolerance, rotationTolerance,
                        limit);
  }
  // Also reached when the short attempt above failed; its result and errors are then replaced.
  if (status != IK_SUCCESS) {
    int32_t analyticStatus = IK_NO_SOLUTION;
    math::Q seed = closestAnalyticSolution(target, qnear, tcp, links.getDhConf(), analyticStatus);
    // On failure the seed is the zero joint position, which has nothing to do with the target, so
    // the refinement starts from qnear instead.
    if (analyticStatus != IK_SUCCESS) seed = qnear;
    if (memo == nullptr) {
      result = inverseKinematicsNumerical(target, seed, tcp, links, status, &p, &r, positionTolerance,
                                          rotationTolerance, iterationLimit);
    } else {
      // The key takes the seed, not qnear: different start positions that lead to the same seed
      // share an entry.
      const InverseKinematicsMemo::Key key = InverseKinematicsMemo::makeKey(
          target, seed, tcp, links, positionTolerance, rotationTolerance, iterationLimit);
      if (!memo->find(key, result, status, p, r)) {
        result = inverseKinematicsNumerical(target, seed, tcp, links, status, &p, &r, positionTolerance,
                                            rotationTolerance, iterationLimit);
        // Failed refinements are stored too, so a repeated unreachable target does not run through
        // all its iterations again.
        memo->store(key, result, status, p, r);
      }
    }
  }
  if (status != IK_SUCCESS && acceptApproximate) {
    // Position and rotation must pass for the same pose: 1.5 mm with 0.03 rad does not qualify,
    // nor does a NaN error.
    if ((p < kAcceptPosition && r < kAcceptRotation) || (p0 < kAcceptPosition && r0 < kAcceptRotation)) {
      if (!(p < p0 && r < r0)) result = qnear;
      status = IK_SUCCESS;
    }
  }
  if (positionError != nullptr) *positionError = p;
  if (rotationError != nullptr) *rotationError = r;
  // The refinement placed the joints near its seed; this puts them within half a turn of the
  // caller's position.
  return qnear.unwrapNear(result.toVector());
}

const char* inverseKinematicsStatusText(int32_t status) {
  switch (status) {
    case IK_SUCCESS:
      return "Inverse kinematics function succeeded";
    case IK_NO_SOLUTION:
      return "Inverse kinematics function did not find an inverse solution";
    case IK_SINGULARITY:
      return "Inverse kinematics function singularity exception";
    case IK_SPECIAL_CASE:
      return "Inverse kinematics function special case not implemented";
    default:
      return "unkown (value not translatable)";
  }
}

namespace {

// Different revolution counts, an angle exactly 0 or pi on either side, or
// the two angles in different halves of the turn.
bool isOtherHalfTurn(const math::Q& qa, const math::Q& qb, int joint) {
  // Equal angles on different turns count as different, so the angles are compared only within the
  // same turn.
  if (qa.revolutions[joint] != qb.revolutions[joint]) return true;
  const double a = qa.angles[joint];
  const double b = qb.angles[joint];
  // On a boundary the half is undecided and the answer is true, even when both positions are
  // identical.
  if (a == 0.0 || a == math::PI || b == 0.0 || b == math::PI) return true;
  // Angles 1 and 4 give 0 and 1 and so differ; 1 and 3 both give 0.
  return std::trunc(a / math::PI) != std::trunc(b / math::PI);
}

}  // namespace

bool isOtherWristConfiguration(const math::Q& qa, const math::Q& qb) { return isOtherHalfTurn(qa, qb, 4); }

bool isOtherElbowConfiguration(const math::Q& qa, const math::Q& qb) { return isOtherHalfTurn(qa, qb, 2); }

bool isOtherShoulderConfiguration(const math::Q& qa, const math::Q& qb, const Links& links) {
  const configuration::IDhConf* dh = links.getDhConf();
  if (dh == nullptr) return false;
  const double a2 = dh->getA()[1];
  const double a3 = dh->getA()[2];
  const double d5 = dh->getD()[4];
  // Signed horizontal distance of the wrist centre from the shoulder, in the arm's plane: the two
  // links plus the d5 offset.
  auto reach = [&](const math::Q& q) {
    const double t2 = q.angles[1], t3 = q.angles[2], t4 = q.angles[3];
    return a2 * std::cos(t2) + a3 * std::cos(t2 + t3) + d5 * std::sin(t2 + t3 + t4);
  };
  // Opposite signs mean the wrist lies on opposite sides: 0.4 and -0.3 give -0.12. A wrist exactly
  // above or below the shoulder gives 0 and counts as different.
  return reach(qa) * reach(qb) <= 0.0;
}

bool isOtherConfiguration(const math::Q& qa, const math::Q& qb, const Links& links) {
  // Checked before the wrist and elbow tests, which use no DH data and would otherwise still
  // answer.
  if (links.getDhConf() == nullptr) return false;
  return isOtherWristConfiguration(qa, qb) || isOtherElbowConfiguration(qa, qb) ||
         isOtherShoulderConfiguration(qa, qb, links);
}

}  // namespace kinematics
