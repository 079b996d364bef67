#pragma once
// Inverse kinematics of the six-joint arm: a closed form of the arm's nominal
// geometry that yields eight solution branches, a Newton refinement against
// the full (possibly calibrated) link set, and the choice of a branch by
// closeness to a given joint position. Nothing here throws or allocates; a
// failure is a status code that the caller turns into its own error:
//   0 success, 1 no solution, 2 singularity, 3 special case not implemented.
//
// Branch numbering: solution m = a + 2b + 4c with a the shoulder, b the
// wrist and c the elbow branch.

#include <array>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/kinematics/Links.h"

namespace kinematics {

inline constexpr int32_t IK_SUCCESS = 0;
inline constexpr int32_t IK_NO_SOLUTION = 1;
inline constexpr int32_t IK_SINGULARITY = 2;
inline constexpr int32_t IK_SPECIAL_CASE = 3;

// Eight rows of six joint angles (radians, not normalised).
using AnalyticSolutions = std::array<math::Vector6d, 8>;

// The closed form for a flange target from the nominal "a" and "d" of the DH
// configuration (d1, d4, d5, d6, a2, a3 only). All rows are zero unless all
// eight exist; a null configuration gives status 1. Rows whose wrist point
// the elbow cannot reach hold NaN in theta2..theta4 with status 0.
AnalyticSolutions analyticInverseKinematics(const math::Transform3d& flangeTarget, const configuration::IDhConf* dh,
                                            int32_t& status);

// Index of the solution nearest to the reference (sum of squared differences,
// each wrapped into [-pi, pi]); it must be below 1000 and strictly nearer
// than every earlier one. None: status 2 and index 0.
int closestSolution(const math::Vector6d& reference, const AnalyticSolutions& solutions, int32_t& status);

// The branch q lies on, from the closed form of its own flange pose; -1 with
// the closed form's status when that fails (status 1 without a DH
// configuration).
int configurationIndex(const math::Q& q, const Links& links, int32_t& status);
// The same with 0 in place of -1.
int analyticBranchIndex(const math::Q& q, const Links& links, int32_t& status);

// The closed-form solution for target * tcp^-1 nearest to qnear, with the
// revolution counts that put each joint within pi of qnear; the zero joint
// position with the status on failure.
math::Q closestAnalyticSolution(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                                const configuration::IDhConf* dh, int32_t& status);
inline math::Q inverseKinematicsAnalytic(const math::Transform3d& target, const math::Q& qnear,
                                         const math::Transform3d& tcp, const configuration::IDhConf* dh,
                                         int32_t& status) {
  return closestAnalyticSolution(target, qnear, tcp, dh, status);
}

// [A.p - B.p; rotation vector of A.R * B.R^T]. A non-finite rotation gives
// a NaN rotation vector instead of an exception.
math::Vector6d poseError(const math::Transform3d& a, const math::Transform3d& b);

// Newton refinement from qstart: q += J+ * e until both errors are within
// their tolerances or the iteration limit is reached (at least one step).
// Status 0 or 1; the last errors go to the out-pointers that are not null.
math::Q inverseKinematicsNumerical(const math::Transform3d& target, const math::Q& qstart, const math::Transform3d& tcp,
                                   const Links& links, int32_t& status, double* positionError, double* rotationError,
                                   double positionTolerance, double rotationTolerance, int iterationLimit);

// The last few refinements the driver made from a closed-form seed. Such a
// refinement depends on nothing but the target, the seed, the tool, the
// links and the tolerances, so a caller that solves the same target again
// from the same seed (a move that solves its end pose at its start and again
// where it hands over, a program that loops between fixed poses) keeps a
// memo and passes it to the driver: on a hit, where every bit of all of
// these matches, the driver takes the stored result, status and errors,
// which are what the refinement would give again. Plain data owned by the
// caller, for one thread at a time; nothing is allocated.
class InverseKinematicsMemo {
 public:
  static constexpr int kEntries = 8;
  // Target rotation and translation, seed angles, tool rotation and
  // translation, six link parameters per link, the two tolerances.
  static constexpr int kKeyValues = 12 + 6 + 12 + 36 + 2;
  struct Key {
    double values[kKeyValues];
    std::int32_t revolutions[6];
    std::int32_t iterationLimit;
  };

  static Key makeKey(const math::Transform3d& target, const math::Q& seed, const math::Transform3d& tcp,
                     const Links& links, double positionTolerance, double rotationTolerance, int iterationLimit);
  // Bit equality of every key value: a NaN matches itself, 0.0 and -0.0
  // differ.
  static bool sameKey(const Key& a, const Key& b);
  // True on a hit, with the stored refinement in the out-parameters.
  bool find(const Key& key, math::Q& result, int32_t& status, double& positionError, double& rotationError) const;
  void store(const Key& key, const math::Q& result, int32_t status, double positionError, double rotationError);

 private:
  struct Entry {
    Key key;
    math::Q result;
    int32_t status = IK_NO_SOLUTION;
    double positionError = 0.0;
    double rotationError = 0.0;
    bool valid = false;
  };
  std::array<Entry, kEntries> entries_{};
  int next_ = 0;
};

// The driver: refines from qnear when its TCP is already within 5 mm and
// 0.001 rad of the target (at most 4 steps), else (or when that fails) from
// the nearest closed-form solution (qnear when the closed form fails). With
// acceptApproximate a result within 2 mm and 0.02 rad, or a qnear within
// those bounds, counts as success. Status 0 or 1. The result's revolution
// counts put each joint within pi of qnear.
math::Q inverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                          const Links& links, int32_t& status, bool acceptApproximate, double* positionError,
                          double* rotationError, double positionTolerance, double rotationTolerance,
                          int iterationLimit);
// The same with a memo of the refinements from the closed-form seed (null:
// none).
math::Q inverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                          const Links& links, int32_t& status, bool acceptApproximate, double* positionError,
                          double* rotationError, double positionTolerance, double rotationTolerance,
                          int iterationLimit, InverseKinematicsMemo* memo);

const char* inverseKinematicsStatusText(int32_t status);

// Whether two joint positions lie on different branches: wrist (joint 5),
// elbow (joint 3), shoulder, tested in that order. A set without a DH
// configuration answers false.
bool isOtherConfiguration(const math::Q& qa, const math::Q& qb, const Links& links);
bool isOtherWristConfiguration(const math::Q& qa, const math::Q& qb);
bool isOtherElbowConfiguration(const math::Q& qa, const math::Q& qb);
bool isOtherShoulderConfiguration(const math::Q& qa, const math::Q& qb, const Links& links);

}  // namespace kinematics
