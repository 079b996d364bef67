/*
 * Checks the conversion of link transforms to Denavit-Hartenberg sets and back. The recurring test
 * is recomposition: a link times its residual must give the input transform, and a converted list
 * must give the product of its chain. Random inputs come from fixed seeds, so a failure repeats.
 * Where log text is checked, a CalibLogReader is constructed before the conversion, because it
 * returns only what is written after its construction.
 */
#include <gtest/gtest.h>

#include <kdl/frames.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "calibserver/kinematic_models/DHParameters.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using namespace kinematicsCalib;
using calibtest::CalibLogReader;
using calibtest::kPi;
using calibtest::near;

math::Transform3d fromKdl(const KDL::Frame& f) {
  math::Rotation3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = f.M(i, j);
  return math::Transform3d(r, math::Vector3d(f.p.x(), f.p.y(), f.p.z()));
}

TEST(DHTransform, AgreesWithAnIndependentStandardDHLink) {
  calibtest::RandomTransforms random(11);
  for (int i = 0; i < 200; ++i) {
    const double theta = random.uniform(-4.0, 4.0), a = random.uniform(-1.0, 1.0);
    const double d = random.uniform(-1.0, 1.0), alpha = random.uniform(-4.0, 4.0);
    // The argument orders differ: KDL takes a, alpha, d, theta, while dhTransform takes theta, a,
    // d, alpha.
    EXPECT_TRUE(near(dhTransform(theta, a, d, alpha), fromKdl(KDL::Frame::DH(a, alpha, d, theta)), 1e-12));
    // A tolerance of 0 demands identical numbers: the joint value is simply added to theta.
    EXPECT_TRUE(near(DHParameters(theta, a, d, alpha).transform(0.5), dhTransform(theta + 0.5, a, d, alpha), 0.0));
  }
}

TEST(TransformToDH, StandardLinksComeBackAndLinksBeyondAQuarterTurnFlip) {
  struct Case {
    double theta, a, d, alpha;
  };
  // Every theta here lies within a quarter turn of zero (1.5 is just below pi/2), so the link's x
  // axis already points to positive x and no flip is due.
  const Case cases[] = {{0.3, 0.2, 0.1, 0.7}, {-1.2, -0.425, 0.0, kPi / 2}, {1.5, 0.05, -0.3, -2.5},
                        {0.0, 0.0, 0.089159, kPi / 2}, {-0.7, 1.0, 2.0, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theta);
    const DHPair p = transformToDH(dhTransform(c.theta, c.a, c.d, c.alpha), true);
    EXPECT_NEAR(p.link.theta, c.theta, 1e-12);
    EXPECT_NEAR(p.link.a, c.a, 1e-12);
    EXPECT_NEAR(p.link.d, c.d, 1e-12);
    EXPECT_NEAR(p.link.alpha, c.alpha, 1e-12);
    EXPECT_NEAR(p.residual.theta, 0.0, 1e-12);
    EXPECT_NEAR(p.residual.d, 0.0, 1e-12);
    // The residual is a turn about z and a shift along z only, hence the exact zeros for a and
    // alpha.
    EXPECT_EQ(p.residual.a, 0.0);
    EXPECT_EQ(p.residual.alpha, 0.0);
  }
  // Both angles have a negative cosine. For the first, theta 2.0 becomes 2.0 - pi = -1.14, a
  // becomes -0.3 and alpha -0.5, and the residual turns back by half a turn.
  const Case beyond[] = {{2.0, 0.3, 0.1, 0.5}, {-2.5, -0.2, 0.4, -1.0}};
  for (const Case& c : beyond) {
    SCOPED_TRACE(c.theta);
    const math::Transform3d t = dhTransform(c.theta, c.a, c.d, c.alpha);
    const DHPair p = transformToDH(t, true);
    // Compares modulo a whole turn: -1.14 and 2.0 + pi = 5.14 are the same angle.
    EXPECT_NEAR(std::remainder(p.link.theta - (c.theta + kPi), 2 * kPi), 0.0, 1e-12);
    EXPECT_NEAR(p.link.a, -c.a, 1e-12);
    EXPECT_NEAR(p.link.d, c.d, 1e-12);
    EXPECT_NEAR(p.link.alpha, -c.alpha, 1e-12);
    EXPECT_NEAR(std::fabs(p.residual.theta), kPi, 1e-12);
    EXPECT_TRUE(near(p.link.transform(0.0) * p.residual.transform(0.0), t, 1e-12));
    // Without keepXPositive the normal keeps the direction z x zT, which
    // for sin(alpha) > 0 is the link's own.
    const DHPair kept = transformToDH(t, false);
    // Holds for the first case only; with alpha = -1.0 the sine is negative and just the
    // recomposition below is checked.
    if (std::sin(c.alpha) > 0.0) {
      EXPECT_NEAR(kept.link.theta, c.theta, 1e-12);
      EXPECT_NEAR(kept.link.a, c.a, 1e-12);
    }
    EXPECT_TRUE(near(kept.link.transform(0.0) * kept.residual.transform(0.0), t, 1e-12));
  }
}

TEST(TransformToDH, ParallelAndCoincidentAxesAndRandomTransformsSplitExactly) {
  // Parallel axes: d is the height of the output origin, a the signed
  // distance between the axes.
  const math::Transform3d parallel = calibtest::rpy(0.0, 0.0, 0.4, math::Vector3d(-0.3, 0.4, 0.2));
  // The output axis passes through (-0.3, 0.4), 0.5 away. Keeping x positive makes the normal
  // point along (0.6, -0.8), so a has to be -0.5 to reach that point.
  const DHPair p = transformToDH(parallel, true);
  EXPECT_NEAR(p.link.d, 0.2, 1e-15);
  EXPECT_NEAR(p.link.a, -0.5, 1e-15);
  EXPECT_NEAR(p.link.theta, std::atan2(-0.4, 0.3), 1e-15);
  EXPECT_NEAR(p.link.alpha, 0.0, 1e-15);
  EXPECT_TRUE(near(p.link.transform(0.0) * p.residual.transform(0.0), parallel, 1e-15));

  calibtest::RandomTransforms random(5);
  for (int i = 0; i < 200; ++i) {
    const math::Transform3d t = random.next();
    for (bool keep : {true, false}) {
      const DHPair s = transformToDH(t, keep);
      EXPECT_TRUE(near(s.link.transform(0.0) * s.residual.transform(0.0), t, 1e-12));
      if (keep) {
        // The small allowance covers angles at a quarter turn, where rounding can leave the cosine
        // just below zero.
        EXPECT_GE(std::cos(s.link.theta), -1e-15);
      }
    }
  }
}

TEST(ConvertToDH, CoincidentZRotationsAndTheEmptyChain) {
  {
    CalibLogReader log;
    testing::internal::CaptureStdout();
    const DHParameterList list = convertToDH(std::vector<math::Transform3d>{calibtest::rz(0.4), calibtest::rz(-1.1)});
    // The 13 characters expected below are the prefix "HH:MM:SS:mmm " with its trailing space; the
    // success text itself goes to the log file only.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.size(), 2);
    EXPECT_NEAR(list.get(0).theta, 0.4, 1e-15);
    EXPECT_NEAR(list.get(1).theta, -1.1, 1e-15);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(list.get(i).a, 0.0);
      EXPECT_EQ(list.get(i).d, 0.0);
      EXPECT_NEAR(list.get(i).alpha, 0.0, 1e-15);
    }
    EXPECT_EQ(log.text(), "DH conversion succeeded[2]\n");
    // Standard output shows only the time.
    EXPECT_EQ(out.size(), 13u);
  }
  {
    CalibLogReader log;
    testing::internal::CaptureStdout();
    const DHParameterList list = convertToDH(std::vector<math::Transform3d>{});
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 13u);
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(log.text(), "DH conversion succeeded[0]\n");
  }
}

TEST(ConvertToDH, RandomChainsPassTheSelfCheckWithAndWithoutAnExtraSet) {
  calibtest::RandomTransforms random(21);
  struct Case {
    double lastResidual;
    int sets;
  };
  // The last link's residual decides about the extra set: 5 machine
  // epsilons is the limit.
  const Case cases[] = {{0.0, 6}, {5e-16, 6}, {2e-15, 7}, {0.3, 7}};
  // Five epsilons are about 1.1e-15: a residual of 5e-16 stays below that and adds no set, while
  // 2e-15 exceeds it and becomes a seventh set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastResidual);
    std::vector<math::Transform3d> chain;
    for (int i = 0; i < 5; ++i) chain.push_back(random.next());
    // Residuals carried in from the random links are turns and shifts about z, which merge into
    // this link's theta and d. What remains after it is therefore the z turn of the case alone.
    chain.push_back(dhTransform(0.3, 0.2, 0.1, 0.7) * calibtest::rz(c.lastResidual));
    CalibLogReader log;
    testing::internal::CaptureStdout();
    const DHParameterList list = convertToDH(chain);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.size(), c.sets);
    EXPECT_EQ(log.text(), "DH conversion succeeded[" + std::to_string(c.sets) + "]\n");
    math::Transform3d product;
    for (const auto& t : chain) product = product * t;
    EXPECT_TRUE(near(list.transform(calibUtil::vector<double>()), product, 1e-12));
    // Only two joint values are given for six or seven sets; the rest count as 0 on both sides.
    EXPECT_TRUE(near(list.forwardKinematics(calibtest::doubles({0.1, 0.2})),
                     list.transform(calibtest::doubles({0.1, 0.2})), 0.0));
  }
}

TEST(ConvertToDH, NominallyParallelAxesAreHeldNearTheNominalLinks) {
  // The nominal arm with its shoulder and elbow axes turned apart about the
  // y axis by tilt (within their common plane) and about the x axis by skew:
  // the general conversion puts the common normal's foot a * tilt / skew^2
  // along the axes (18 m for the fit's 4.5e-9 against 1e-5), the held one
  // keeps every d within millimetres of the nominal value and reproduces the
  // chain to the held tolerance; axes farther from parallel keep the
  // general form.
  auto ry = [](double angle) {
    math::Transform3d t;
    t.rotation = math::Rotation3d(std::cos(angle), 0, std::sin(angle), 0, 1, 0, -std::sin(angle), 0, std::cos(angle));
    return t;
  };
  // held says whether every d stays within 10 mm of nominal; strict says whether the result also
  // meets the default tolerances of transformsEqual.
  struct Case {
    double tilt, skew;
    bool held, strict;
  };
  for (const Case& c : {Case{0.0, 0.0, true, true}, Case{1e-13, 0.0, true, true}, Case{3e-11, 0.0, true, true},
                        Case{4.5e-9, 1e-5, true, false}, Case{3e-7, 1e-5, true, false},
                        Case{5e-6, 0.0, true, false}, Case{2e-3, 0.0, false, true},
                        Case{0.02, 0.0, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.tilt << " " << c.skew);
    // Link 2 twists back by the skew that link 1 put in, but nothing takes back the tilt.
    std::vector<math::Transform3d> chain = {
        dhTransform(0, 0, 0.089159, kPi / 2), dhTransform(0, -0.425, 0, c.skew) * ry(c.tilt),
        dhTransform(0, -0.39225, 0, -c.skew), dhTransform(0, 0, 0.10915, kPi / 2),
        dhTransform(0, 0, 0.09465, -kPi / 2), dhTransform(0, 0, 0.0823, 0)};
    CalibLogReader log;
    testing::internal::CaptureStdout();
    const DHParameterList list = convertToDH(chain);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.text(), "DH conversion succeeded[6]\n");
    math::Transform3d product;
    for (const auto& t : chain) product = product * t;
    const math::Transform3d converted = list.transform(calibUtil::vector<double>());
    // The wider tolerance has to hold in every case, including those where the axes are not held.
    EXPECT_TRUE(transformsEqual(converted, product, kHeldParallelRotation, kHeldParallelTranslation));
    EXPECT_EQ(transformsEqual(converted, product), c.strict);
    const double nominalD[6] = {0.089159, 0, 0, 0.10915, 0.09465, 0.0823};
    // Hides the near function for the rest of the loop body.
    bool near = true;
    for (int i = 0; i < 6; ++i) near = near && std::fabs(list.get(i).d - nominalD[i]) <= 0.010;
    EXPECT_EQ(near, c.held) << list.get(1).d << " " << list.get(2).d << " " << list.get(3).d;
    // The single link keeps the general form whatever its tilt.
    if (c.tilt != 0.0 && c.skew == 0.0) {
      // Axes tilted within their common plane meet at a height of 0.425 / tan(tilt): about 21 m
      // for 0.02, the largest tilt in the table, and more for each smaller one.
      EXPECT_GT(std::fabs(transformToDH(chain[1], true).link.d), 10.0);
    }
  }
}

TEST(ConvertToDH, AFailedSelfCheckIsEchoedAndTheListStillReturned) {
  // A rotation part that is not a rotation cannot be reproduced.
  math::Transform3d scaled;
  scaled.rotation = math::Rotation3d::identity() * 2.0;
  math::Transform3d broken;
  broken.translation[0] = std::numeric_limits<double>::quiet_NaN();
  // The NaN case also shows that a comparison with NaN counts as a mismatch and does not slip
  // through the self-check.
  for (const math::Transform3d& t : {scaled, broken}) {
    CalibLogReader log;
    testing::internal::CaptureStdout();
    const DHParameterList list = convertToDH(std::vector<math::Transform3d>{t});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(log.text(), "DH conversion Failed[1]\n");
    // Unlike the success text, the failure text reaches standard output as well as the log.
    EXPECT_NE(out.find("DH conversion Failed[1]\n"), std::string::npos);
  }
}

TEST(TransformsEqual, ToleranceBoundaries) {
  const math::Transform3d a;
  struct Case {
    int row, col;  // col 3: translation
    double diff;
    bool equal;
  };
  // The limits are 1e-5 for translation and 1e-10 for rotation elements, both inclusive. The cases
  // at the limit change elements that are 0 in the identity, so the difference is exact; the
  // diagonal case starts from 1, where rounding enters, and stays well clear of the limit.
  const Case cases[] = {{0, 3, 1e-5, true},  {2, 3, 1.1e-5, false}, {1, 0, 1e-10, true},
                        {2, 2, 2e-10, false}, {0, 1, -1e-10, true}, {1, 3, -1.1e-5, false},
                        {2, 1, std::numeric_limits<double>::quiet_NaN(), false},
                        {0, 3, std::numeric_limits<double>::quiet_NaN(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " " << c.diff);
    math::Transform3d b;
    if (c.col == 3) {
      b.translation[c.row] += c.diff;
    } else {
      b.rotation(c.row, c.col) += c.diff;
    }
    EXPECT_EQ(transformsEqual(a, b), c.equal);
    // Swapping the arguments reverses the sign of the difference, which catches a comparison that
    // forgets the absolute value.
    EXPECT_EQ(transformsEqual(b, a), c.equal);
  }
}

TEST(DHParameters, ValueOperations) {
  // The threshold lies between 8.8e-15 and 9e-15 and applies to the magnitude, as the negative
  // theta below shows.
  EXPECT_FALSE(DHParameters(0.0, 8.8e-15, 0.0, 0.0).isNonZero());
  EXPECT_TRUE(DHParameters(0.0, 0.0, 9e-15, 0.0).isNonZero());
  EXPECT_TRUE(DHParameters(-9e-15, 0.0, 0.0, 0.0).isNonZero());
  EXPECT_FALSE(DHParameters().isNonZero());

  const DHParameters x(1.0, 2.0, 3.0, 4.0), y(0.5, 0.25, 0.125, 1.0);
  EXPECT_EQ(x + y, DHParameters(1.5, 2.25, 3.125, 5.0));
  EXPECT_EQ(x - y, DHParameters(0.5, 1.75, 2.875, 3.0));
  const DHParameters withNan(0.0, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
  // Equality compares numbers, so a set holding NaN differs even from itself.
  EXPECT_NE(withNan, withNan);

  std::ostringstream s;
  DHParameters(0.5, -1.0, 2.0, 0.25).print(s);
  EXPECT_EQ(s.str(), "theta: 0.5\na    : -1\nd:     2\nalpha: 0.25\n");
}

TEST(DHParameterList, ListOperations) {
  DHParameterList list;
  // An empty list gives the identity and ignores the surplus joint values.
  EXPECT_TRUE(near(list.transform(calibtest::doubles({1.0, 2.0})), math::Transform3d(), 0.0));
  list.add(DHParameters(0.1, 0.2, 0.3, 0.4));
  list.add(0.5, 0.6, 0.7, 0.8);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.getTheta(), (std::vector<double>{0.1, 0.5}));
  EXPECT_EQ(list.getA(), (std::vector<double>{0.2, 0.6}));
  EXPECT_EQ(list.getD(), (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(list.getAlpha(), (std::vector<double>{0.4, 0.8}));
  // Joint values missing at the end count as 0.
  EXPECT_TRUE(near(list.transform(calibtest::doubles({0.3})),
                   dhTransform(0.4, 0.2, 0.3, 0.4) * dhTransform(0.5, 0.6, 0.7, 0.8), 0.0));
  const auto transforms = list.getTransforms();
  ASSERT_EQ(transforms.size, 2u);
  EXPECT_TRUE(near(transforms[1], dhTransform(0.5, 0.6, 0.7, 0.8), 0.0));
}

}  // namespace

namespace {

// The arm's nominal list and one of its forms: frames of set bits turned by
// pi about their z axes, every angle moved by whole turns.
DHParameterList turnedForm(const DHParameterList& list, unsigned turned, int turns) {
  // Turning frame i by pi about its own z axis equals adding pi to theta and negating a and alpha
  // of link i, provided link i + 1 takes the pi off its theta again. The last frame is never
  // turned, since no link follows to undo it and the tool pose would change.
  DHParameterList out;
  for (int i = 0; i < list.size(); ++i) {
    DHParameters p = list.get(i);
    if (i < list.size() - 1 && ((turned >> i) & 1u)) {
      p.a = -p.a;
      p.alpha = -p.alpha;
      p.theta += kPi;
    }
    if (i > 0 && ((turned >> (i - 1)) & 1u)) p.theta -= kPi;
    // Adds -1, 0 or 1 whole turns to theta, and the next line takes 0 or 1 off alpha. With i = 0,
    // turned = 1 and turns = 1, theta gains only pi and an alpha of pi/2 ends as -5 pi/2.
    p.theta += 2.0 * kPi * ((i + turns) % 3 - 1);
    p.alpha -= 2.0 * kPi * ((i + turns) % 2);
    out.add(p);
  }
  return out;
}

}  // namespace

TEST(NearestForm, EveryFormOfACorrectedArmComesBackAsTheCorrectionOfTheReference) {
  DHParameterList nominal;
  const double a[] = {0.0, -0.425, -0.39225, 0.0, 0.0, 0.0};
  const double d[] = {0.089159, 0.0, 0.0, 0.10915, 0.09465, 0.0823};
  const double alpha[] = {kPi / 2, 0.0, 0.0, kPi / 2, -kPi / 2, 0.0};
  for (int i = 0; i < 6; ++i) nominal.add(0.0, a[i], d[i], alpha[i]);
  // A calibration's corrections: millimetres and milliradians.
  DHParameterList corrected;
  for (int i = 0; i < 6; ++i) {
    const DHParameters n = nominal.get(i);
    // Theta moves by -4 to 6 mrad, a by up to 0.8 mm either way, d by 0 or -0.5 mm and alpha by -3
    // to 2 mrad, so the corrected list stays far closer to the nominal one than any turned form.
    corrected.add(n.theta + 0.002 * (i - 2), n.a + 0.0008 * (i % 3 - 1), n.d - 0.0005 * (i % 2), n.alpha + 0.001 * (i - 3));
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  // Five frames can be turned, which gives 2^5 = 32 combinations; the same number also varies the
  // whole turns.
  for (unsigned turned = 0; turned < 32; ++turned) {
    SCOPED_TRACE(turned);
    const DHParameterList form = turnedForm(corrected, turned, static_cast<int>(turned));
    const DHParameterList back = nearestForm(form, nominal);
    ASSERT_EQ(back.size(), 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(back.get(i).theta, corrected.get(i).theta, 1e-12) << i;
      // Lengths change at most their sign and come back almost exactly; angles pass through
      // additions of pi and get the looser limit.
      EXPECT_NEAR(back.get(i).a, corrected.get(i).a, 1e-15) << i;
      EXPECT_NEAR(back.get(i).d, corrected.get(i).d, 1e-15) << i;
      EXPECT_NEAR(back.get(i).alpha, corrected.get(i).alpha, 1e-12) << i;
    }
    // The same arm: the tool pose at any joint set.
    for (int k = 0; k < 20; ++k) {
      calibUtil::vector<double> q(6);
      for (int j = 0; j < 6; ++j) q.data[j] = angle(random);
      const math::Transform3d t = form.transform(q), u = back.transform(q);
      for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_NEAR(t.translation[r], u.translation[r], 1e-9);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(t.rotation(r, c), u.rotation(r, c), 1e-9);
      }
    }
  }
  // A list of another size is not compared.
  DHParameterList five;
  // Each theta is half a turn off, yet five sets against six nominal ones must come back
  // unchanged, to the last bit.
  for (int i = 0; i < 5; ++i) five.add(corrected.get(i) + DHParameters(kPi, 0.0, 0.0, 0.0));
  const DHParameterList same = nearestForm(five, nominal);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(same.get(i), five.get(i));
}
