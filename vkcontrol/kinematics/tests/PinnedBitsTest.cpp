// Every bit of the numerical inverse kinematics and of the torque polynomial
// over a spread of inputs, as a digest pinned to what the plain form of each
// computation gives: a faster form must keep the arithmetic and its order.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <random>

#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Transform3d;
using math::Vector6d;

// Folds the eight bytes of the double into the digest, lowest first, by xor and multiply as in
// FNV-1a. Shifting instead of reading memory bytes keeps the order the same on any byte order.
// Bits are compared, not values, so 0.0 and -0.0 differ.
std::uint64_t mix(std::uint64_t h, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 8; ++b) {
    h ^= (bits >> (8 * b)) & 0xFFu;
    h *= 1099511628211ull;
  }
  return h;
}

// The seeds, the order of the random draws and the order of the mix() calls are all part of the
// digest. An added draw or a swapped line changes it even when the kinematics is untouched.
TEST(PinnedBits, NumericalInverseKinematics) {
  std::mt19937 rng(70);
  kintest::TestArm arm;
  arm.randomize(71);
  const kinematics::CalibLinks links = arm.links();
  const Transform3d tcp(Vector6d(0.0, 0.01, 0.12, 0.1, -0.2, 0.05));
  std::uint64_t h = 14695981039346656037ull;
  for (int trial = 0; trial < 40; ++trial) {
    const Q start(kintest::randomVector6(rng, -3.0, 3.0));
    const Q goal = start + kintest::randomVector6(rng, -0.05, 0.05);
    const Transform3d target = kinematics::forwardKinematics(goal, tcp, links);
    int32_t status = 0;
    double p = 0.0, r = 0.0;
    // Ten of the 40 trials pass 2 instead of 15 as the last argument, so both settings enter the
    // digest.
    const Q q = kinematics::inverseKinematicsNumerical(target, start, tcp, links, status, &p, &r, 1e-10, 1e-10,
                                                       trial % 4 == 0 ? 2 : 15);
    for (int j = 0; j < 6; ++j) {
      h = mix(h, q.angles[j]);
      // Angles and revolutions are separate fields of the result, so a change in the turn count
      // alone would otherwise go unnoticed.
      h = mix(h, static_cast<double>(q.revolutions[j]));
    }
    h = mix(h, static_cast<double>(status));
    h = mix(h, p);
    h = mix(h, r);
  }
  // On a mismatch the new digest is printed in hex. It may replace the constant only when a change
  // of the arithmetic is intended.
  EXPECT_EQ(h, 0xcecb75ad67496127ull) << std::hex << h;
}

TEST(PinnedBits, InverseKinematicsNearAStart) {
  std::mt19937 rng(74);
  kintest::TestArm arm;
  arm.randomize(75);
  const kinematics::CalibLinks links = arm.links();
  const Transform3d tcp(Vector6d(0.0, -0.02, 0.1, 0.0, 0.3, 0.0));
  std::uint64_t h = 14695981039346656037ull;
  for (int trial = 0; trial < 40; ++trial) {
    const Q start(kintest::randomVector6(rng, -3.0, 3.0));
    // Near steps, far ones that need the analytic seed, and unreachable ones.
    const double reach = trial % 3 == 0 ? 0.002 : (trial % 3 == 1 ? 0.5 : 0.0);
    Transform3d target = kinematics::forwardKinematics(start + kintest::randomVector6(rng, -reach, reach), tcp, links);
    if (trial % 3 == 2) target.translation[0] += 5.0;
    int32_t status = 0;
    double p = 0.0, r = 0.0;
    // The flag changes with trial % 2 and the kind of target with trial % 3, so the trials run
    // through all six combinations.
    const Q q = kinematics::inverseKinematics(target, start, tcp, links, status, trial % 2 == 0, &p, &r, 1e-10,
                                              1e-10, 15);
    for (int j = 0; j < 6; ++j) {
      h = mix(h, q.angles[j]);
      h = mix(h, static_cast<double>(q.revolutions[j]));
    }
    // Trials without a solution are mixed in as well, so status and returned joints are pinned for
    // failures too.
    h = mix(h, static_cast<double>(status));
    h = mix(h, p);
    h = mix(h, r);
  }
  EXPECT_EQ(h, 0x053c73e0127346eaull) << std::hex << h;
}

TEST(PinnedBits, TorquePolynomial) {
  std::mt19937 rng(72);
  kintest::TestArm arm;
  arm.randomize(73);
  kinematics::Dynamics& dynamics = *arm.dynamics;
  std::uint64_t h = 14695981039346656037ull;
  for (int trial = 0; trial < 20; ++trial) {
    const Q q(kintest::randomVector6(rng, -3.0, 3.0));
    const Vector6d delta = kintest::randomVector6(rng, -1.0, 1.0);
    const Vector6d qd = kintest::randomVector6(rng, -2.0, 2.0);
    // Each third trial uses the same speed before and now, giving no speed change over the step.
    // Even trials have no wrench, and each fifth passes false as the last argument; trial 0
    // combines all three.
    const Vector6d before = trial % 3 == 0 ? qd : kintest::randomVector6(rng, -2.0, 2.0);
    const configuration::PayloadData payload = kintest::randomPayload(rng);
    const Vector6d wrench = trial % 2 == 0 ? Vector6d() : kintest::randomVector6(rng, -20.0, 20.0);
    const kinematics::TorquePolynomial poly =
        dynamics.getTorquePolynomial(q, delta, qd, before, 0.002, payload, wrench, trial % 5 != 0);
    // The coefficients are mixed in storage order, so a changed layout also breaks the digest.
    for (double v : poly) h = mix(h, v);
  }
  EXPECT_EQ(h, 0x233e0f6c42994a19ull) << std::hex << h;
}

}  // namespace
