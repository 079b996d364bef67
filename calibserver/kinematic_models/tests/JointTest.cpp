/*
 * Runs four revolute joint conventions against the same demands: their transform must equal a
 * fixed product of elementary transforms, and a joint built from a rigid transform must give it
 * back once its residual is multiplied on. Most conversion tests go through the conventions()
 * table, so one loop covers the different constructors. The rest pin down special geometry, the
 * sign choice of GordonDH2, what copying drops, and the log and return value when a transform
 * cannot be reproduced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibserver/kinematic_models/Joint.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"
#include "math/Geometry.h"

namespace {

using namespace kinematicsCalib;
using calibtest::CalibLogReader;
using calibtest::kPi;
using calibtest::near;
using calibtest::rpy;

math::Transform3d ty(double s) { return calibtest::translation(0.0, s, 0.0); }
math::Transform3d tx(double s) { return calibtest::translation(s, 0.0, 0.0); }
math::Transform3d tz(double s) { return calibtest::translation(0.0, 0.0, s); }
// rpy() takes the turn about x as its first argument and the turn about y as its second.
math::Transform3d rx(double a) { return rpy(a, 0.0, 0.0); }
math::Transform3d ry(double a) { return rpy(0.0, a, 0.0); }

// Each convention built from a transform, with the keepXPositive flag where
// it takes one.
struct Convention {
  const char* name;
  // Returns a new joint that the caller owns; the tests hand it straight to a unique_ptr.
  std::function<joint*(const math::Transform3d&, bool)> fromTransform;
};

// The static vector outlives the call, so a pointer to one of its entries stays valid, which the
// failed-check test relies on. GordonDH and RPY have no such flag and ignore it.
const std::vector<Convention>& conventions() {
  static const std::vector<Convention> all = {
      {"SchillingDH", [](const math::Transform3d& t, bool k) { return new jointRevoluteSchillingDH("J", t, k); }},
      {"GordonDH", [](const math::Transform3d& t, bool) { return new jointRevoluteGordonDH("J", t); }},
      {"GordonDH2", [](const math::Transform3d& t, bool k) { return new jointRevoluteGordonDH2("J", t, k); }},
      {"RPY", [](const math::Transform3d& t, bool) { return new jointRevoluteRPY("J", t); }},
  };
  return all;
}

TEST(Joint, TransformsAreTheStatedProductsOfElementaryTransforms) {
  calibtest::RandomTransforms random(3);
  for (int i = 0; i < 50; ++i) {
    double v[6];
    for (double& x : v) x = random.uniform(-2.0, 2.0);
    const double q = random.uniform(-4.0, 4.0);
    // The constructor takes theta, a, d, alpha, but d (v[2]) is applied before a (v[1]). In each
    // convention the joint angle q is simply added to the first parameter.
    const jointRevoluteSchillingDH s("S", v[0], v[1], v[2], v[3]);
    EXPECT_TRUE(near(s.transform(q), calibtest::rz(q + v[0]) * tz(v[2]) * tx(v[1]) * rx(v[3]), 1e-14));
    const jointRevoluteGordonDH g("G", v[0], v[1], v[2], v[3]);
    // The link length v[1] comes last here, so it runs along the x axis already tilted by both
    // rotations.
    EXPECT_TRUE(near(g.transform(q), calibtest::rz(q + v[0]) * ry(v[2]) * rx(v[3]) * tx(v[1]), 1e-14));
    const jointRevoluteGordonDH2 g2("G2", v[0], v[1], v[2], v[3], v[4]);
    // The shift v[3] along y comes before the tilt v[1], unlike the shift v[2] along x, which
    // follows the tilted axis.
    EXPECT_TRUE(near(g2.transform(q), calibtest::rz(q + v[0]) * ty(v[3]) * ry(v[1]) * tx(v[2]) * rx(v[4]), 1e-14));
    const jointRevoluteRPY r("R", v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_TRUE(near(r.transform(q),
                     calibtest::rz(q + v[0]) * ry(v[1]) * rx(v[2]) * calibtest::translation(v[3], v[4], v[5]), 1e-14));
    EXPECT_TRUE(near(r.getTransform(q), r.transform(q), 0.0));
  }
}

TEST(Joint, ZeroParametersTurnAboutZAndTheDHJointWithUnitLinkMovesOnACircle) {
  for (double q : {-2.0, 0.0, 0.7, 3.0}) {
    std::unique_ptr<joint> zeros[] = {
        std::make_unique<jointRevoluteSchillingDH>("S", 0.0, 0.0, 0.0, 0.0),
        std::make_unique<jointRevoluteGordonDH>("G", 0.0, 0.0, 0.0, 0.0),
        std::make_unique<jointRevoluteGordonDH2>("G2", 0.0, 0.0, 0.0, 0.0, 0.0),
        std::make_unique<jointRevoluteRPY>("R", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)};
    for (const auto& j : zeros) EXPECT_TRUE(near(j->transform(q), calibtest::rz(q), 1e-15)) << j->getKind();
    // Rz(q) * Tx(1) puts the origin at (cos q, sin q, 0): q = 0.7 gives about (0.765, 0.644, 0).
    const math::Transform3d unit = jointRevoluteSchillingDH("S", 0.0, 1.0, 0.0, 0.0).transform(q);
    EXPECT_NEAR(unit.translation[0], std::cos(q), 1e-15);
    EXPECT_NEAR(unit.translation[1], std::sin(q), 1e-15);
    EXPECT_EQ(unit.translation[2], 0.0);
  }
}

// Besides random transforms, the table holds the cases where a conversion has to choose: axes that
// meet, are parallel or coincide leave the common perpendicular without a unique place or
// direction, and a pitch of +-90 degrees leaves only a combination of the other two angles
// determined.
TEST(Joint, EveryConventionReproducesRigidTransformsWithItsResidual) {
  std::vector<std::pair<std::string, math::Transform3d>> table;
  calibtest::RandomTransforms random(17);
  for (int i = 0; i < 40; ++i) table.emplace_back("random " + std::to_string(i), random.next());
  const math::Transform3d turned = rpy(0.4, -0.9, 2.2);
  // The joint axis of T passes through the input origin.
  table.emplace_back("axis through origin", math::Transform3d(turned.rotation, turned.rotation.getColumn(2) * 0.37));
  // A turn about z keeps the axis direction, and the axis lies 0.5 away from the input z axis,
  // from (-0.3, 0.4).
  table.emplace_back("parallel to z", rpy(0.0, 0.0, 2.5, math::Vector3d(-0.3, 0.4, 0.2)));
  table.emplace_back("coincident with z", calibtest::rz(-2.9) * tz(0.1));
  table.emplace_back("identity", math::Transform3d());
  // Turning by -kPi/2 about x takes z onto y, the axis that GordonDH2 shifts along first. The next
  // entry drops the x and z offsets, so that the two lines coincide.
  table.emplace_back("parallel to y", rpy(-kPi / 2, 0.0, 0.0, math::Vector3d(0.3, 0.2, 0.1)));
  table.emplace_back("coincident with y", rpy(-kPi / 2, 0.0, 0.0, math::Vector3d(0.0, 0.2, 0.0)));
  table.emplace_back("pitch +90", rpy(0.3, kPi / 2, 0.0, math::Vector3d(0.1, 0.0, 0.2)));
  table.emplace_back("pitch -90", rpy(0.3, -kPi / 2, 0.0, math::Vector3d(0.1, 0.0, 0.2)));
  // The z component of the axis is cos(2.8) * cos(0.1), about -0.94.
  table.emplace_back("z axis pointing down", rpy(2.8, 0.1, 0.2, math::Vector3d(0.1, -0.2, 0.3)));

  CalibLogReader log;
  for (const auto& [label, t] : table) {
    for (const Convention& c : conventions()) {
      for (bool keep : {true, false}) {
        SCOPED_TRACE(label + " " + c.name + (keep ? " keep" : ""));
        std::unique_ptr<joint> j(c.fromTransform(t, keep));
        EXPECT_TRUE(transformsEqual(t, j->transform(0.0) * j->getResidual().transform(0.0)));
        // Converting again on the same joint shows that values left from the first conversion do
        // not disturb the second.
        EXPECT_TRUE(j->setFromTransform(t, keep));
        // With a and alpha zero the residual is just a turn about and a shift along the joint's
        // own z axis, so the joint alone already places the next axis correctly.
        EXPECT_EQ(j->getResidual().a, 0.0);
        EXPECT_EQ(j->getResidual().alpha, 0.0);
        if (c.name == std::string("RPY")) {
          // Three angles and three shifts describe any rigid transform, so nothing is left over
          // for a residual.
          EXPECT_EQ(j->getResidual(), DHParameters());
        }
      }
    }
  }
  EXPECT_EQ(log.text().find("not converted"), std::string::npos);
}

TEST(Joint, GordonDHOnAnAxisThroughTheOriginTakesTheXAxisAndTheTinyDistance) {
  const math::Transform3d turned = rpy(0.4, -0.9, 2.2);
  const math::Transform3d t(turned.rotation, turned.rotation.getColumn(2) * 0.37);
  math::Vector3d z = t.rotation.getColumn(2);
  z.normalize();
  // The translation is a multiple of the axis direction, so the exact distance is 0 and h is what
  // rounding leaves. The joint must store this very value as its link length, hence the exact
  // comparison below.
  const double h = math::projectPointOnLine(math::Vector3d(), t.translation, z).norm();
  ASSERT_LT(h, 2.220446049250313e-14);
  const jointRevoluteGordonDH g("G", t);
  EXPECT_EQ(g.getParameter(1)->value, h);
  // The x direction is T's own: no rotation is left over.
  EXPECT_NEAR(g.getResidual().theta, 0.0, 1e-15);
}

TEST(Joint, GordonDH2KeepsXPositiveOrFlipsBetaAndA) {
  const math::Transform3d down = rpy(2.8, 0.1, 0.2, math::Vector3d(0.1, -0.2, 0.3));
  const jointRevoluteGordonDH2 kept("K", down, true);
  const jointRevoluteGordonDH2 free("F", down, false);
  const double betaKept = kept.getParameter(1)->value, betaFree = free.getParameter(1)->value;
  EXPECT_LE(std::fabs(betaKept), kPi / 2);
  // The two betas differ by half a turn in either direction; remainder() maps the difference to
  // +-kPi, whichever way it went.
  EXPECT_NEAR(std::fabs(std::remainder(betaFree - betaKept, 2 * kPi)), kPi, 1e-12);
  // Half a turn about y reverses the x axis, so the same point is reached with the opposite sign
  // of a.
  EXPECT_NEAR(free.getParameter(2)->value, -kept.getParameter(2)->value, 1e-12);
  // With a = 0 the sign check above would hold trivially.
  EXPECT_NE(kept.getParameter(2)->value, 0.0);

  // Parallel to the input y axis the common perpendicular gives x; Dtheta
  // is never written.
  jointRevoluteGordonDH2 parallel("P", 0.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_TRUE(parallel.setFromTransform(rpy(-kPi / 2, 0.0, 0.0, math::Vector3d(0.3, 0.2, 0.0)), true));
  EXPECT_NEAR(parallel.getParameter(1)->value, 0.0, 1e-15);  // beta
  EXPECT_NEAR(parallel.getParameter(2)->value, 0.3, 1e-15);  // a
  EXPECT_NEAR(parallel.getParameter(3)->value, 0.2, 1e-15);  // b
  EXPECT_EQ(parallel.getParameter(0)->value, 0.0);
}

TEST(Joint, CopiesKeepValuesAndSelectionsButNotTheResidual) {
  const math::Transform3d t = rpy(0.3, 0.2, 2.6, math::Vector3d(0.2, 0.1, 0.4));
  jointRevoluteSchillingDH source("S", t, true);
  // A zero residual in the source would make the check on the copy meaningless.
  ASSERT_TRUE(source.getResidual().isNonZero());
  source.setSelected(2, true);
  const jointRevoluteSchillingDH copy(source);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(copy.getParameter(i)->get(), source.getParameter(i)->get());
  // One selection gives a size of 1, so the other joint parameters start unselected, unlike those
  // of a new frame.
  EXPECT_EQ(copy.getSelectedSize(), 1u);
  EXPECT_EQ(copy.getResidual(), DHParameters());

  jointRevoluteGordonDH2 g2("G2", t, true);
  const jointRevoluteGordonDH2 g2copy(g2);
  EXPECT_EQ(g2copy.getResidual(), DHParameters());
  EXPECT_TRUE(near(g2copy.transform(0.3), g2.transform(0.3), 0.0));
}

TEST(Joint, AFailedCheckWritesItsEntriesAndKeepsTheConvertedValues) {
  // Not a rotation: no convention can reproduce it.
  math::Transform3d scaled = rpy(0.2, 0.3, 0.4, math::Vector3d(0.1, 0.2, 0.3));
  // The columns now have length 1.5, while a joint's rotation keeps length 1.
  scaled.rotation = scaled.rotation * 1.5;
  struct Case {
    const char* convention;
    const char* firstLine;
    int entries;
  };
  const Case cases[] = {{"SchillingDH", " not converted correct, DH\n", 5},
                        {"GordonDH", " not converted correct\n", 5},
                        {"GordonDH2", " not converted correct, gordon2\n", 6},
                        {"RPY", " not converted correct, RPY\n", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convention);
    const Convention* conv = nullptr;
    for (const Convention& k : conventions())
      if (c.convention == std::string(k.name)) conv = &k;
    ASSERT_NE(conv, nullptr);
    // A fresh reader for each case keeps the entry counts separate.
    CalibLogReader log;
    // Captures must not overlap, as gtest allows one capture of stdout at a time; each is
    // therefore closed before the next begins.
    testing::internal::CaptureStdout();
    std::unique_ptr<joint> j(conv->fromTransform(scaled, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.entries(), c.entries);
    const std::string text = log.text();
    // rfind with position 0 matches at the start only, so this means "begins with". The newline
    // inside firstLine keeps the plain GordonDH message apart from the longer ones.
    EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
    EXPECT_NE(text.find("\ninput:\n"), std::string::npos);
    EXPECT_NE(text.find("\noutput: \n"), std::string::npos);
    EXPECT_NE(out.find(c.firstLine), std::string::npos);
    // The bottom row of a homogeneous matrix, once for the input and once for the output.
    EXPECT_EQ(calibtest::occurrences(text, "0, 0, 0, 1\n"), 2);
    testing::internal::CaptureStdout();
    // The second conversion reports failure through its return value, yet the parameters must not
    // fall back to zero.
    EXPECT_FALSE(j->setFromTransform(scaled, true));
    testing::internal::GetCapturedStdout();
    bool anyNonZero = false;
    for (unsigned i = 0; i < j->getParameterSize(); ++i) anyNonZero = anyNonZero || j->getParameter(i)->value != 0.0;
    EXPECT_TRUE(anyNonZero);
  }
  testing::internal::CaptureStdout();
  const jointRevoluteSchillingDH s("S", scaled, true);
  testing::internal::GetCapturedStdout();
  // The joint has to hold exactly what transformToDH yields, even for this input; note that a is
  // stored at index 1 and d at index 2.
  const DHPair expected = transformToDH(scaled, true);
  EXPECT_EQ(s.getParameter(0)->value, expected.link.theta);
  EXPECT_EQ(s.getParameter(1)->value, expected.link.a);
  EXPECT_EQ(s.getParameter(2)->value, expected.link.d);
  EXPECT_EQ(s.getParameter(3)->value, expected.link.alpha);
  EXPECT_EQ(s.getResidual(), expected.residual);

  // The GordonDH2 entry ends with the joint's parameter listing.
  CalibLogReader log;
  testing::internal::CaptureStdout();
  const jointRevoluteGordonDH2 g2("Shoulder", scaled, true);
  testing::internal::GetCapturedStdout();
  const std::string text = log.text();
  // Dtheta reads 0 because the GordonDH2 conversion leaves it alone, while beta is computed, so
  // only its label is matched.
  EXPECT_NE(text.find("Shoulder\n   Dtheta = 0 rad\n   beta = "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

}  // namespace
