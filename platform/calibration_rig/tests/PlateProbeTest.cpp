/*
 * Checks the probe's touches against its own true arm, plates and tool point, then compares that
 * arm with the nominal chain. Forward kinematics on the reported joints rebuilds each flange pose,
 * which tests the inverse solution independently. Noise is judged by comparing two equally seeded
 * probes with a noiseless one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/calibration_rig/PlateProbe.h"

namespace {

TEST(PlateProbe, TouchesPutTheToolPointOnThePlateWithTheFlangeAgainstItsNormal) {
  // Without noise the reported joints are the solved ones, which the tight position bound below
  // depends on.
  calibrationRig::plateProbe probe(0.0);
  const std::vector<calibrationRig::plateTouch> touches = probe.touches(12);
  ASSERT_GE(touches.size(), 18u);  // most of the 36 points are within reach
  double lo = 1e9, hi = -1e9;
  int id = 100;
  for (const calibrationRig::plateTouch& t : touches) {
    // Ids have no gaps even where points were left out: 18 touches would carry 100 to 117.
    EXPECT_EQ(t.id, id++);
    const math::Transform3d& plate = probe.plates[static_cast<size_t>(t.plate)];
    const math::Vector3d onPlate = plate * math::Vector3d(t.relative[0], t.relative[1], t.relative[2]);
    const math::Transform3d flange = probe.arm.forward(t.q);
    EXPECT_LT((flange * probe.tcp - onPlate).norm(), 1e-11) << t.id;
    EXPECT_LT((t.world - onPlate).norm(), 1e-15) << t.id;
    // The flange axis points into the plate: against the plate normal.
    const math::Vector3d normal = plate.rotation.getRow(2);
    EXPECT_NEAR(flange.rotation.getColumn(2).dot(normal), -1.0, 1e-9) << t.id;
    lo = std::min(lo, t.q[0]);
    hi = std::max(hi, t.q[0]);
  }
  EXPECT_GT(hi - lo, M_PI);
}

TEST(PlateProbe, TheTrueArmDeviatesFromTheNominalChainAndNoiseIsSeeded) {
  const calibrationRig::armChain nominal = calibrationRig::birchNominal();
  calibrationRig::plateProbe a(1e-6, 3), b(1e-6, 3), exact(0.0);
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    const calibrationRig::dhLink& n = nominal.links[static_cast<size_t>(d.joint)];
    const calibrationRig::dhLink& t = a.arm.links[static_cast<size_t>(d.joint)];
    // Copied into a string so that == compares the text and not the pointers.
    const std::string name = d.name;
    const double delta = name == "theta" ? t.theta - n.theta : name == "a" ? t.a - n.a : name == "d" ? t.d - n.d
                                                                                                   : t.alpha - n.alpha;
    EXPECT_NEAR(delta, d.delta, 1e-15) << d.joint << " " << name;
  }
  const auto ta = a.touches(4), tb = b.touches(4), te = exact.touches(4);
  ASSERT_EQ(ta.size(), tb.size());
  // The loop pairs touches by index, so all three lists must have the same length.
  ASSERT_EQ(ta.size(), te.size());
  double largest = 0.0;
  for (size_t k = 0; k < ta.size(); ++k) {
    EXPECT_EQ(ta[k].q, tb[k].q);
    for (size_t i = 0; i < 6; ++i) largest = std::max(largest, std::fabs(ta[k].q[i] - te[k].q[i]));
  }
  EXPECT_GT(largest, 0.0);
  // Ten standard deviations of the 1e-6 noise, so only a wrong scale should exceed it.
  EXPECT_LT(largest, 1e-5);
}

}  // namespace
