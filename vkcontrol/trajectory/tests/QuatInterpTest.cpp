#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "math/Quaternion.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/QuatInterp.h"

using math::Quaternion;
using trajectory::QuatInterp;

namespace {

void expectQuatNear(const Quaternion& a, const Quaternion& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

bool finite(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Not unit on purpose: the ends are normalised by the evaluation only.
const Quaternion kQ0(0.1, 0.2, -0.1, 1.1);
const Quaternion kA(0.3, -0.2, 0.1, 0.05);
const Quaternion kQ1(-0.3, 0.5, 0.2, 0.8);
const Quaternion kB(-0.1, 0.4, 0.2, -0.3);

}  // namespace

TEST(QuatInterp, MeetsEndsAndRatesIncludingTheSignChoice) {
  struct Row {
    const char* name;
    Quaternion q1, b;
    double sign;  // the expected sign applied to q1 and b
  };
  const Row rows[] = {
      {"same hemisphere", kQ1, kB, 1.0},
      {"opposite hemisphere", -kQ1, -kB, -1.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QuatInterp qi;
    const double T = 0.7;
    qi.init(kQ0, kA, r.q1, r.b, T);
    utility::LogCapture capture;
    expectQuatNear(qi.getOrientation(0.0), kQ0.normalized(), 1e-12);
    expectQuatNear(qi.getOrientationRate(0.0), kA, 1e-12);
    expectQuatNear(qi.getOrientation(T), (r.q1 * r.sign).normalized(), 1e-12);
    expectQuatNear(qi.getOrientationRate(T), r.b * r.sign, 1e-12);
    // In between: unit length, and the quiet derivative (that of the
    // normalised orientation) matches a central difference.
    const double t = 0.3, h = 1e-6;
    const Quaternion mid = qi.getOrientation(t);
    EXPECT_NEAR(mid.norm(), 1.0, 1e-14);
    const Quaternion fd = (qi.getQuaternion(t + h) - qi.getQuaternion(t - h)) / (2 * h);
    expectQuatNear(qi.getQuaternionDerivative(t), fd, 1e-6);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(QuatInterp, OppositeEndsWithoutRatesStayConstant) {
  const Quaternion q0 = Quaternion(0.2, -0.4, 0.1, 0.8).normalized();
  QuatInterp qi;
  qi.init(q0, Quaternion(0, 0, 0, 0), -q0, Quaternion(0, 0, 0, 0), 1.2);
  for (double t = 0.0; t <= 1.2; t += 0.1) {
    expectQuatNear(qi.getOrientation(t), q0, 1e-15);
    expectQuatNear(qi.getOrientationRate(t), Quaternion(0, 0, 0, 0), 1e-15);
  }
}

TEST(QuatInterp, TimesOutsideTheIntervalAreLoggedAndClamped) {
  QuatInterp qi;
  qi.init(kQ0, kA, kQ1, kB, 0.5);
  struct Row {
    double t, clamped;
  };
  const Row rows[] = {{0.6, 0.5}, {-0.1, 0.0}};
  for (const Row& r : rows) {
    char expected[128];
    std::snprintf(expected, sizeof expected, "QuatInterp invalid t %f, must be in [%f, %f]", r.t, 0.0, 0.5);
    {
      utility::LogCapture capture;
      const Quaternion q = qi.getOrientation(r.t);
      ASSERT_EQ(capture.entries().size(), 1u);
      EXPECT_EQ(capture.entries()[0].level, 0);
      EXPECT_EQ(capture.entries()[0].text, expected);
      EXPECT_EQ(q, qi.getOrientation(r.clamped));
    }
    {
      utility::LogCapture capture;
      const Quaternion qd = qi.getOrientationRate(r.t);
      ASSERT_EQ(capture.entries().size(), 1u);
      EXPECT_EQ(capture.entries()[0].text, expected);
      EXPECT_EQ(qd, qi.getOrientationRate(r.clamped));
    }
  }
}

TEST(QuatInterp, InvalidDurationIsLoggedAndEvaluatesToTheEnd) {
  for (double T : {-1.0, 0.0, std::nan("")}) {
    SCOPED_TRACE(T);
    QuatInterp qi;
    utility::LogCapture capture;
    qi.init(kQ0, kA, kQ1, kB, T);
    char expected[64];
    std::snprintf(expected, sizeof expected, "QuatInterp invalid Duration %f", T);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, 0);
    EXPECT_EQ(capture.entries()[0].text, expected);
    EXPECT_EQ(qi.getDuration(), 0.0);
    // Every evaluation is finite: the end orientation and rate.
    for (double t : {0.0, 0.3, -0.2}) {
      EXPECT_TRUE(finite(qi.getOrientation(t)));
      EXPECT_TRUE(finite(qi.getOrientationRate(t)));
      EXPECT_TRUE(finite(qi.getQuaternion(t)));
      EXPECT_TRUE(finite(qi.getQuaternionDerivative(t)));
      expectQuatNear(qi.getOrientation(t), kQ1.normalized(), 1e-15);
      EXPECT_EQ(qi.getOrientationRate(t), kB);
    }
  }
}

TEST(QuatInterp, DefaultHoldsIdentityAndZeroDuration) {
  QuatInterp qi;
  EXPECT_EQ(qi.getDuration(), 0.0);
  EXPECT_EQ(qi.getOrientation(0.0), Quaternion());
  EXPECT_EQ(qi.getOrientationRate(0.0), Quaternion());
}

TEST(QuatInterp, GoldenValuePinsTheEvaluationOrder) {
  QuatInterp qi;
  qi.init(kQ0, kA, kQ1, kB, 0.7);
  const Quaternion q = qi.getOrientation(0.25);
  const Quaternion qd = qi.getOrientationRate(0.25);
  // Bit-exact: a change in the order of the operations shows here.
  EXPECT_EQ(q, Quaternion(0.018914807560946441, 0.22927350976502314, -0.012866866375245277, 0.97309317720588384));
  EXPECT_EQ(qd, Quaternion(-0.76778425655976701, 0.46690962099125377, 0.51946064139941717, -0.49318513119533547));
}
