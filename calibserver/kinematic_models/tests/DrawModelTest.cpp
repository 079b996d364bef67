#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "calibserver/kinematic_models/RobotDrawModel.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using namespace kinematicsCalib;
using calibtest::CalibLogReader;
using calibtest::kPi;
using calibtest::near;

using D = BirchDimensions;

std::unique_ptr<Vk> birchVk(double d1 = D::d1) {
  return std::make_unique<Vk>("Robot1", "BIRCH", d1, D::a2, D::a3, D::d4, D::d5, D::d6);
}

math::Transform3d chainAtZero(const robot& r) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(0.0);
  return t;
}

TEST(DrawModel, FramesLieOnTheJointAxesAndMultiplyToTheChain) {
  auto vk = birchVk();
  // A calibrated-looking arm.
  vk->getJoint(1)->getParameter(1)->value = 0.002;
  vk->getJoint(3)->getParameter(0)->value = 0.01;
  vk->getJoint(4)->getParameter(3)->value = -kPi / 2 + 0.003;
  CalibLogReader log;
  const robotDrawModel model(*vk);
  const auto frames = model.getFrames();
  ASSERT_EQ(frames.size, 6u);
  math::Transform3d product;
  for (uint32_t i = 0; i < 6; ++i) product = product * frames[i];
  EXPECT_TRUE(near(product, chainAtZero(*vk), 1e-12));
  // Each frame's z axis is the next joint's axis.
  math::Transform3d chain, drawn;
  for (int i = 0; i < 5; ++i) {
    chain = chain * vk->getJoint(i)->transform(0.0);
    drawn = drawn * frames[static_cast<uint32_t>(i)];
    EXPECT_NEAR((drawn.rotation.getColumn(2) - chain.rotation.getColumn(2)).norm(), 0.0, 1e-12);
  }
  // No degenerate link in this arm, nor in the nominal one.
  const robotDrawModel nominal(*birchVk());
  EXPECT_EQ(log.text().find("  note"), std::string::npos);
}

TEST(DrawModel, ADegenerateLinkFallsBackToItsOwnAxesWithANote) {
  // Without a base height the shoulder axis passes through the base origin.
  const auto flat = birchVk(0.0);
  CalibLogReader log;
  testing::internal::CaptureStdout();
  const robotDrawModel model(*flat);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.text(), "  note\n");
  EXPECT_NE(out.find("  note\n"), std::string::npos);
  const auto frames = model.getFrames();
  EXPECT_TRUE(near(frames[0], flat->getJoint(0)->transform(0.0), 0.0));
  math::Transform3d product;
  for (uint32_t i = 0; i < 6; ++i) product = product * frames[i];
  EXPECT_TRUE(near(product, chainAtZero(*flat), 1e-12));
}

TEST(DrawModel, WrapAngles) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {{3 * kPi / 2, -kPi / 2}, {-3 * kPi / 2, kPi / 2}, {kPi, kPi},   {-kPi, -kPi},
                        {7.0, 7.0 - 2 * kPi},      {0.25, 0.25},           {20.0, 20.0 - 6 * kPi}};
  calibUtil::vector<double> v(sizeof(cases) / sizeof(cases[0]));
  for (uint32_t i = 0; i < v.size; ++i) v[i] = cases[i].in;
  wrapAngles(v);
  for (uint32_t i = 0; i < v.size; ++i) EXPECT_NEAR(v[i], cases[i].out, 1e-14) << cases[i].in;
  EXPECT_EQ(v[2], kPi);
  EXPECT_EQ(v[3], -kPi);

  // Huge and non-finite values end without looping for ever.
  calibUtil::vector<double> odd = calibtest::doubles(
      {1e300, -4e18, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()});
  wrapAngles(odd);
  EXPECT_LE(std::fabs(odd[0]), kPi);
  EXPECT_LE(std::fabs(odd[1]), kPi);
  EXPECT_TRUE(std::isinf(odd[2]));
  EXPECT_TRUE(std::isnan(odd[3]));
}

TEST(DrawModel, AngleOffsets) {
  auto vk = birchVk();
  const math::Transform3d j0 = vk->getJoint(0)->transform(0.0);
  const math::Transform3d q = calibtest::rpy(0.2, -0.3, 0.4, math::Vector3d(0.1, 0.2, 0.3));
  testing::internal::CaptureStdout();
  // A first pose whose z axis is that of joint 0: the raw first offset is
  // exactly pi/2, which the half-open range turns into -pi/2.
  const calibUtil::vector<double> offsets = angleOffsets(*vk, j0, q);
  ASSERT_EQ(offsets.size, 6u);
  EXPECT_EQ(offsets[0], -kPi / 2);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_LE(offsets[i], kPi);
    EXPECT_GE(offsets[i], -kPi);
  }
  // The first offset follows the first pose's z axis by one half-turn step.
  const calibUtil::vector<double> turned = angleOffsets(*vk, calibtest::rz(0.3) * j0, q);
  EXPECT_NEAR(turned[0], -kPi / 2 + 0.3, 1e-12);
  const calibUtil::vector<double> back = angleOffsets(*vk, calibtest::rz(-0.3) * j0, q);
  EXPECT_NEAR(back[0], kPi / 2 - 0.3, 1e-12);

  // Shifting the last frame along x (joint 5's link length) changes only the
  // last offset.
  vk->getJoint(5)->getParameter(1)->value = 0.01;
  const calibUtil::vector<double> shifted = angleOffsets(*vk, j0, q);
  testing::internal::GetCapturedStdout();
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(shifted[i], offsets[i], 1e-15) << i;
  EXPECT_GT(std::fabs(shifted[5] - offsets[5]), 1e-3);
}

}  // namespace
