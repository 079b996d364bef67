#include <gtest/gtest.h>

#include <kdl/frames.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <memory>
#include <random>
#include <stdexcept>

#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"
#include "math/Constants.h"
#include "math/VectorFunctions.h"

namespace {

using namespace kinematicsCalib;
using calibtest::CalibLogReader;
using calibtest::doubles;
using calibtest::kPi;
using calibtest::near;

using D = BirchDimensions;

// A standard-DH joint that counts how often its transform is evaluated.
class CountingJoint : public jointRevoluteSchillingDH {
 public:
  CountingJoint(const std::string& name, double theta, double a, double d, double alpha, int& counter)
      : jointRevoluteSchillingDH(name, theta, a, d, alpha), counter_(counter) {}
  math::Transform3d transform(double q) const override {
    ++counter_;
    return jointRevoluteSchillingDH::transform(q);
  }

 private:
  int& counter_;
};

// The BIRCH arm as six standard-DH joints; every call of a joint transform
// is counted, so the number of iterations of a computation shows.
class CountingArm : public robot {
 public:
  CountingArm() : robot("count", "BIRCH") {
    const double a[] = {0.0, D::a2, D::a3, 0.0, 0.0, 0.0};
    const double d[] = {D::d1, 0.0, 0.0, D::d4, D::d5, D::d6};
    const double alpha[] = {kPi / 2, 0.0, 0.0, kPi / 2, -kPi / 2, 0.0};
    for (int i = 0; i < 6; ++i) setJoint(i, new CountingJoint("J", 0.0, a[i], d[i], alpha[i], calls));
  }
  bool initFromTransforms(const calibUtil::vector<math::Transform3d>&) override { return false; }
  robot* clone() const override { return new CountingArm(); }

  // Joint transforms per invKin iteration: a Jacobian and a forward
  // kinematics; one more forward kinematics before the loop.
  int iterations() const { return (calls - 6) / 12; }

  mutable int calls = 0;
};

std::unique_ptr<Vk> birchVk() { return std::make_unique<Vk>("Robot1", "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6); }

math::Vector6d randomAngles(std::mt19937& engine, double range = 3.0) {
  std::uniform_real_distribution<double> u(-range, range);
  math::Vector6d q;
  for (int i = 0; i < 6; ++i) q[i] = u(engine);
  return q;
}

calibUtil::vector<double> toVector(const math::Vector6d& q, uint32_t n = 6) {
  calibUtil::vector<double> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = q[i];
  return v;
}

math::Transform3d tool() { return calibtest::rpy(0.1, -0.2, 0.3, math::Vector3d(0.01, 0.02, 0.15)); }

TEST(Kinematics, NominalChainAgreesWithAnIndependentStandardDHChain) {
  const double a[] = {0.0, D::a2, D::a3, 0.0, 0.0, 0.0};
  const double d[] = {D::d1, 0.0, 0.0, D::d4, D::d5, D::d6};
  const double alpha[] = {kPi / 2, 0.0, 0.0, kPi / 2, -kPi / 2, 0.0};

  const auto vk = birchVk();
  std::mt19937 engine(1);
  for (int k = 0; k < 50; ++k) {
    const math::Vector6d q = randomAngles(engine);
    // Each link of the reference chain is the library's standard DH frame
    // at its joint angle.
    KDL::Frame f = KDL::Frame::Identity();
    for (int i = 0; i < 6; ++i) f = f * KDL::Frame::DH(a[i], alpha[i], d[i], q[i]);
    const math::Transform3d expected = math::Transform3d(
        math::Rotation3d(f.M(0, 0), f.M(0, 1), f.M(0, 2), f.M(1, 0), f.M(1, 1), f.M(1, 2), f.M(2, 0), f.M(2, 1),
                         f.M(2, 2)),
        math::Vector3d(f.p.x(), f.p.y(), f.p.z()));
    const math::Transform3d viaPose(vk->forwardKinematics(q, math::Transform3d()));
    EXPECT_TRUE(near(viaPose, expected, 1e-12));
  }
  // At zero angles the pose is that of the product of the joints at 0.
  math::Transform3d product;
  for (int i = 0; i < 6; ++i) product = product * vk->getJoint(i)->transform(0.0);
  const math::Vector6d zeroPose = vk->forwardKinematics(math::Vector6d(), math::Transform3d());
  EXPECT_EQ(zeroPose, product.toPose());
}

TEST(Kinematics, PoseErrorOfAPoseWithItselfIsZeroAndOtherwiseTheRelativeRotation) {
  // Small rotations are measured too, not read as none.
  for (double angle : {1e-9, 3e-7, 1e-4, 2e-4, 0.5, -3.0}) {
    const math::Vector6d base(0.0, 0.0, 0.0, 0.3, 0.2, -0.1);
    const math::Transform3d turned = calibtest::rpy(angle, 0.0, 0.0) * math::Transform3d(base);
    const math::Vector6d e = poseError(turned.toPose(), base);
    EXPECT_NEAR(e[3], angle, 1e-12 + 1e-9 * std::fabs(angle)) << angle;
    EXPECT_NEAR(e[4], 0.0, 1e-12) << angle;
  }
  const math::Vector6d a(0.1, 0.2, 0.3, 0.4, -0.5, 0.6);
  EXPECT_EQ(poseError(a, a), math::Vector6d());
  const math::Transform3d ta(a);
  const math::Transform3d tb = calibtest::rpy(0.0, 0.0, 0.2) * ta;
  const math::Vector6d e = poseError(tb.toPose(), a);
  EXPECT_NEAR(e[0], tb.translation[0] - 0.1, 1e-15);
  EXPECT_NEAR(e[3], 0.0, 1e-12);
  EXPECT_NEAR(e[4], 0.0, 1e-12);
  EXPECT_NEAR(e[5], 0.2, 1e-12);
}

TEST(Kinematics, BothJacobiansAgreeWithCentralDifferences) {
  auto vk = birchVk();
  // A calibrated-looking arm, so that every convention's offsets count.
  vk->getJoint(1)->getParameter(1)->value = 0.01;
  vk->getJoint(2)->getParameter(3)->value = 0.002;
  std::mt19937 engine(2);
  const double h = 1e-6;
  for (int k = 0; k < 10; ++k) {
    const math::Vector6d q = randomAngles(engine);
    const math::Matrix6d j = vk->getJacobian(q, tool());
    EXPECT_EQ(j, vk->getJacobian(toVector(q), tool()));
    for (int i = 0; i < 6; ++i) {
      math::Vector6d plus = q, minus = q;
      plus[i] += h;
      minus[i] -= h;
      const math::Vector6d fp = vk->forwardKinematics(plus, tool());
      const math::Vector6d fm = vk->forwardKinematics(minus, tool());
      // The rotation rows against differences of the pose error (the
      // rotation vector itself is not what the angular velocity integrates).
      const math::Vector6d rot = poseError(fp, fm);
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(j(r, i), (fp[r] - fm[r]) / (2 * h), 1e-8) << r << "," << i;
        EXPECT_NEAR(j(3 + r, i), rot[3 + r] / (2 * h), 1e-8) << r << "," << i;
      }
    }
  }

  // Three joints: the tool point is the origin of T3 * tool and the last
  // three columns are zero.
  const math::Vector6d q = randomAngles(engine);
  const math::Matrix6d j3 = vk->getJacobian(toVector(q, 3), tool());
  auto point3 = [&](const math::Vector6d& angles) {
    math::Transform3d t;
    for (int i = 0; i < 3; ++i) t = t * vk->getJoint(i)->transform(angles[i]);
    return (t * tool()).translation;
  };
  for (int i = 0; i < 6; ++i) {
    for (int r = 0; r < 6; ++r) {
      if (i >= 3) {
        EXPECT_EQ(j3(r, i), 0.0);
        continue;
      }
      if (r < 3) {
        math::Vector6d plus = q, minus = q;
        plus[i] += h;
        minus[i] -= h;
        EXPECT_NEAR(j3(r, i), (point3(plus)[r] - point3(minus)[r]) / (2 * h), 1e-8);
      }
    }
  }
  EXPECT_THROW(vk->getJacobian(calibUtil::vector<double>(7), tool()), std::out_of_range);
}

TEST(Kinematics, TheAngleListJacobianTakesAtMostSixAngles) {
  const auto vk = birchVk();
  const math::Vector6d q(0.3, -1.2, 1.4, -0.8, 1.1, 0.2);
  EXPECT_EQ(vk->getJacobian(toVector(q), tool()), vk->getJacobian(q, tool()));
  // More angles than joints: refused before the chain is built, whatever the
  // excess (the chain has room for six joints only).
  for (const uint32_t count : {7u, 8u, 64u}) {
    calibUtil::vector<double> angles(count);
    for (uint32_t i = 0; i < count; ++i) angles[i] = 0.1 * static_cast<double>(i);
    EXPECT_THROW(vk->getJacobian(angles, tool()), std::out_of_range) << count;
  }
}

TEST(Kinematics, Dexterity) {
  const auto vk = birchVk();
  const math::Vector6d q(0.3, -1.2, 1.4, -0.8, 1.1, 0.2);
  const math::Matrix6d j = vk->getJacobian(q, math::Transform3d());
  EXPECT_EQ(vk->getDexterity(toVector(q)), (j.transpose() * j).determinant());
  EXPECT_GT(vk->getDexterity(toVector(q)), 1e-6);
  // Stretched out: singular.
  EXPECT_NEAR(vk->getDexterity(calibUtil::vector<double>(6)), 0.0, 1e-15);

  CalibLogReader log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vk->getDexterity(calibUtil::vector<double>(5)), 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.text(), "Error - robot::getDexterity q[5] != DOF[6]\n");
  EXPECT_NE(out.find("Error - robot::getDexterity q[5] != DOF[6]\n"), std::string::npos);
}

TEST(Kinematics, InverseKinematicsReachesPosesFromNearbyStarts) {
  auto vk = birchVk();
  vk->getJoint(4)->getParameter(0)->value = 0.003;
  std::mt19937 engine(4);
  int solved = 0;
  double worstAngle = 0.0;
  for (int k = 0; k < 30; ++k) {
    const math::Vector6d solution = randomAngles(engine);
    const math::Transform3d target(vk->forwardKinematics(solution, tool()));
    math::Vector6d start = solution;
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    for (int i = 0; i < 6; ++i) start[i] += u(engine);
    // Keep away from singular poses, where a nearby start may not converge.
    if (vk->getDexterity(toVector(solution)) < 1e-4) continue;
    ++solved;
    bool found = false;
    double posErr = -1.0, oriErr = -1.0;
    const calibUtil::vector<double> q =
        vk->invKin(target, toVector(start), tool(), 1e-6, 1e-6, found, posErr, oriErr, 200);
    ASSERT_TRUE(found) << k;
    ASSERT_EQ(q.size, 6u);
    EXPECT_LE(posErr, 1e-6);
    EXPECT_LE(oriErr, 1e-6);
    math::Vector6d reached;
    for (int i = 0; i < 6; ++i) reached[i] = q[i];
    const math::Vector6d e = poseError(vk->forwardKinematics(reached, tool()), target.toPose());
    EXPECT_LE(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), 1e-6);
    // Measured independently of the pose error: orientations are resolved
    // below 2e-4 rad too.
    const math::Transform3d reachedT(vk->forwardKinematics(reached, tool()));
    const double angle = math::rotationDistance(reachedT.rotation, target.rotation, 1.0);
    EXPECT_LE(angle, 1e-6);
    worstAngle = std::max(worstAngle, angle);
    for (int i = 0; i < 6; ++i) EXPECT_LE(std::fabs(q[i]), 2 * math::TWO_PI);
  }
  EXPECT_GE(solved, 15);
  RecordProperty("worstOrientationError", std::to_string(worstAngle));
}

TEST(Kinematics, InverseKinematicsIterationCountsAndStartLists) {
  CountingArm arm;
  const math::Vector6d solution(0.3, -1.2, 1.4, -0.8, 1.1, 0.2);
  // The chain itself (not a pose turned back into a transform), so that the
  // start is an exact solution.
  math::Transform3d target;
  for (int i = 0; i < 6; ++i) target = target * arm.getJoint(i)->transform(solution[i]);
  bool found = false;
  double posErr = 0.0, oriErr = 0.0;

  // Started at a solution: one iteration, found.
  arm.calls = 0;
  calibUtil::vector<double> q = arm.invKin(target, toVector(solution), math::Transform3d(), 1e-6, 1e-6, found,
                                           posErr, oriErr, 100);
  EXPECT_TRUE(found);
  EXPECT_EQ(arm.iterations(), 1);
  EXPECT_LE(posErr, 1e-6);

  // A limit of 0 or 1 makes exactly one update.
  math::Vector6d far = solution;
  far[1] += 0.5;
  CalibLogReader log;
  testing::internal::CaptureStdout();
  calibUtil::vector<double> results[2];
  for (int limit : {0, 1}) {
    arm.calls = 0;
    results[limit] = arm.invKin(target, toVector(far), math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, limit);
    EXPECT_EQ(arm.iterations(), 1) << limit;
    EXPECT_FALSE(found);
  }
  arm.calls = 0;
  const calibUtil::vector<double> two =
      arm.invKin(target, toVector(far), math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(arm.iterations(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[0][i], results[1][i]);
  EXPECT_NE(two[1], results[1][1]);
  const std::string text = log.text();
  EXPECT_EQ(calibtest::occurrences(text, "InvKin not found!\nachivedPositionError: "), 3);
  EXPECT_EQ(log.entries(), 3);
  EXPECT_NE(text.find("\nachivedOrientationError: "), std::string::npos);

  // Fewer start values: the rest start at 0 and move, but only the given
  // ones are returned; an empty list returns nothing.
  const math::Transform3d zeroTarget(arm.forwardKinematics(math::Vector6d(0.1, -1.0, 1.0, -0.5, 0.8, 0.0),
                                                           math::Transform3d()));
  testing::internal::CaptureStdout();
  q = arm.invKin(zeroTarget, doubles({0.1, -1.0, 1.0, -0.5}), math::Transform3d(), 1e-6, 1e-6, found, posErr,
                 oriErr, 200);
  EXPECT_EQ(q.size, 4u);
  EXPECT_TRUE(found);
  const calibUtil::vector<double> none =
      arm.invKin(zeroTarget, calibUtil::vector<double>(), math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, 200);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(none.size, 0u);

  // More than six start values: refused before anything is touched.
  found = true;
  posErr = -1.0;
  oriErr = -2.0;
  EXPECT_THROW(arm.invKin(target, calibUtil::vector<double>(7), math::Transform3d(), 1e-6, 1e-6, found, posErr,
                          oriErr, 10),
               std::out_of_range);
  EXPECT_TRUE(found);
  EXPECT_EQ(posErr, -1.0);
  EXPECT_EQ(oriErr, -2.0);
}

TEST(Kinematics, InverseKinematicsStopsAtAStepThatIsNotANumber) {
  // A link height that is not a number spoils every position error and the
  // Jacobian, so the first step is not a number either.
  auto vk = birchVk();
  vk->getJoint(0)->getParameter(2)->value = std::numeric_limits<double>::quiet_NaN();
  const math::Vector6d start(0.3, -1.2, 1.4, -0.8, 1.1, 0.2);
  bool found = true;
  double posErr = 0.0, oriErr = 0.0;
  CalibLogReader log;
  testing::internal::CaptureStdout();
  calibUtil::vector<double> q;
  EXPECT_NO_THROW(q = vk->invKin(math::Transform3d(), toVector(start), math::Transform3d(), 1e-6, 1e-6, found,
                                 posErr, oriErr, 20));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(found);
  EXPECT_TRUE(std::isnan(posErr));
  ASSERT_EQ(q.size, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q[i], start[i]);
  EXPECT_EQ(calibtest::occurrences(log.text(), "InvKin not found!\n"), 1);
}

TEST(Kinematics, InverseKinematicsWrapsOnlyAnglesBeyondAWholeTurn) {
  const auto vk = birchVk();
  const math::Vector6d solution(7.0, -1.2, -7.0, 6.0, 1.1, 0.2);
  const math::Transform3d target(vk->forwardKinematics(solution, math::Transform3d()));
  bool found = false;
  double posErr = 0.0, oriErr = 0.0;
  const calibUtil::vector<double> q =
      vk->invKin(target, toVector(solution), math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, 50);
  EXPECT_TRUE(found);
  EXPECT_NEAR(q[0], 7.0 - math::TWO_PI, 1e-9);
  EXPECT_NEAR(q[2], -7.0 + math::TWO_PI, 1e-9);
  EXPECT_NEAR(q[3], 6.0, 1e-9);
  EXPECT_NEAR(q[1], -1.2, 1e-9);
  const calibUtil::vector<double> alias =
      vk->inverseKinematics(target, toVector(solution), math::Transform3d(), 1e-6, 1e-6, found, posErr, oriErr, 50);
  EXPECT_EQ(alias[0], q[0]);
}

}  // namespace
