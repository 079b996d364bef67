// The driver with a memo of its closed-form refinements gives, bit for bit,
// what it gives without one: on the first solve of a target, on a repeated
// solve from another start on the same branch (a hit), and whenever any part
// of the key differs (tool, tolerance, iteration limit, link, revolution of
// the seed), where a stale hit would return another solution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "math/Constants.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace ik_memo_test {

using math::Q;
using math::Transform3d;
using math::Vector6d;

const Transform3d kTcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));

struct Solve {
  Q q;
  int32_t status = -1;
  double p = -1.0;
  double r = -1.0;
};

Solve solve(const Transform3d& target, const Q& qnear, const Transform3d& tcp, const kinematics::Links& links,
            bool approximate, double tolerance, int iterations, kinematics::InverseKinematicsMemo* memo) {
  Solve s;
  s.q = kinematics::inverseKinematics(target, qnear, tcp, links, s.status, approximate, &s.p, &s.r, tolerance,
                                      tolerance, iterations, memo);
  return s;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSame(const Solve& a, const Solve& b, const char* what) {
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_TRUE(sameBits(a.p, b.p)) << what << " " << a.p << " " << b.p;
  EXPECT_TRUE(sameBits(a.r, b.r)) << what << " " << a.r << " " << b.r;
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_TRUE(sameBits(a.q.angles[j], b.q.angles[j])) << what << " joint " << j;
    EXPECT_EQ(a.q.revolutions[j], b.q.revolutions[j]) << what << " joint " << j;
  }
}

Vector6d regularAngles(std::mt19937& rng) {
  auto pick = [&](double lo, double hi) { return kintest::uniform(rng, lo, hi); };
  return Vector6d(pick(-3.0, 3.0), pick(-2.5, -0.5), pick(0.5, 2.4), pick(-3.0, 3.0), pick(0.5, 2.6),
                  pick(-3.0, 3.0));
}

TEST(InverseKinematicsMemo, RepeatedFarTargetsGiveTheBitsOfAFreshSolve) {
  kintest::TestArm arm;
  arm.randomize(11);  // calibrated: the refinement has real work to do
  const kinematics::CalibLinks links = arm.links();
  kinematics::InverseKinematicsMemo memo;
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    const Vector6d goal = regularAngles(rng);
    const Transform3d target = kinematics::forwardKinematics(Q(goal), kTcp, links);
    // Starts a few centimetres off the target, on its branch, in two
    // revolutions of joint 5: one key per revolution.
    for (int k = 0; k < 3; ++k) {
      Vector6d start = goal;
      for (unsigned j = 0; j < 6; ++j) start[j] += kintest::uniform(rng, -0.08, 0.08);
      if (k == 2) start[5] += math::TWO_PI;
      for (const bool approximate : {false, true}) {
        const Solve fresh = solve(target, Q(start), kTcp, links, approximate, 1e-10, 15, nullptr);
        const Solve memoised = solve(target, Q(start), kTcp, links, approximate, 1e-10, 15, &memo);
        expectSame(fresh, memoised, "far target");
      }
    }
    // A start at the target refines near the start, past the memo.
    const Solve fresh = solve(target, Q(goal), kTcp, links, false, 1e-10, 15, nullptr);
    expectSame(fresh, solve(target, Q(goal), kTcp, links, false, 1e-10, 15, &memo), "near start");
  }
}

TEST(InverseKinematicsMemo, AnyOtherKeyPartMissesTheStoredRefinement) {
  kintest::TestArm arm;
  arm.randomize(4);
  const kinematics::CalibLinks links = arm.links();
  kintest::TestArm other;
  other.randomize(5);
  const kinematics::CalibLinks otherLinks = other.links();
  std::mt19937 rng(9);
  const Vector6d goal = regularAngles(rng);
  const Transform3d target = kinematics::forwardKinematics(Q(goal), kTcp, links);
  Vector6d start = goal;
  for (unsigned j = 0; j < 6; ++j) start[j] += 0.05;
  const Transform3d otherTcp(Vector6d(0.0, 0.02, 0.13, 0.0, 0.3, 0.0));

  struct Case {
    const char* what;
    const Transform3d* tcp;
    const kinematics::Links* links;
    double tolerance;
    int iterations;
  };
  const Case cases[] = {
      {"tool", &otherTcp, &links, 1e-10, 15},
      {"tolerance", &kTcp, &links, 1e-3, 15},
      {"iteration limit", &kTcp, &links, 1e-10, 1},
      {"links", &kTcp, &otherLinks, 1e-10, 15},
  };
  for (const Case& c : cases) {
    kinematics::InverseKinematicsMemo memo;
    // The stored refinement is for the plain key.
    const Solve plain = solve(target, Q(start), kTcp, links, false, 1e-10, 15, &memo);
    const Solve fresh = solve(target, Q(start), *c.tcp, *c.links, false, c.tolerance, c.iterations, nullptr);
    const Solve memoised = solve(target, Q(start), *c.tcp, *c.links, false, c.tolerance, c.iterations, &memo);
    expectSame(fresh, memoised, c.what);
    // The case gives another answer, so a stale hit would have shown.
    EXPECT_FALSE(sameBits(plain.p, fresh.p) && sameBits(plain.q.angles[0], fresh.q.angles[0])) << c.what;
  }
  // A target the arm cannot reach: the failure is memoised as it came, and
  // approximate acceptance still looks at the start.
  kinematics::InverseKinematicsMemo memo;
  const Transform3d far(Vector6d(5.0, 5.0, 5.0, 0.0, 0.0, 0.0));
  for (const bool approximate : {false, true}) {
    const Solve fresh = solve(far, Q(start), kTcp, links, approximate, 1e-10, 15, nullptr);
    expectSame(fresh, solve(far, Q(start), kTcp, links, approximate, 1e-10, 15, &memo), "unreachable");
    expectSame(fresh, solve(far, Q(start), kTcp, links, approximate, 1e-10, 15, &memo), "unreachable again");
  }
}

}  // namespace ik_memo_test
