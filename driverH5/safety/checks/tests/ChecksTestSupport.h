#pragma once
// Shared pieces of the safety-check tests: the kinematics test arm with a
// set of tool spheres, and a geometry whose clamping radii a test sets.
// Header-only test support.

#include <gtest/gtest.h>

#include "driverH5/safety/ToolSpheres.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace checkstest {

// Three spheres off the flange axis, one at the flange origin is added by
// tests that need it.
inline safety::SafetySpheres threeSpheres() {
  safety::SafetySpheres s;
  s.clear();
  s.add(safety::SafetySphere(0.01, -0.02, 0.12, 0.05, false));
  s.add(safety::SafetySphere(-0.03, 0.04, 0.2, 0.08, false));
  s.add(safety::SafetySphere(0.0, 0.06, 0.05, 0.02, true));
  return s;
}

class ClampingGeometryConf : public kintest::ElbowGeometryConf {
 public:
  double getRadiusWrist3() const override { return radiusWrist; }
  double getRadiusLowerArm() const override { return radiusLowerArm; }
  double getOffsetX3LowerArm() const override { return offsetLowerArm; }
  double getElbowRadius() const override { return 0.09; }

  double radiusWrist = 0.0;
  double radiusLowerArm = 0.0;
  double offsetLowerArm = 0.0;
};

template <std::size_t R, std::size_t C>
inline void expectNear(const math::FixedMatrix<R, C>& a, const math::FixedMatrix<R, C>& b, double tol,
                       const char* what) {
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < C; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << what << " (" << r << ", " << c << ")";
}

template <std::size_t N>
inline void expectNear(const math::FixedVector<N>& a, const math::FixedVector<N>& b, double tol, const char* what) {
  for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// A load parameter set with nothing enabled, for calculators that keep the
// set they are given by reference.
inline const safety::LoadParameterSet& noLoadParameters() {
  static const safety::LoadParameterSet set;
  return set;
}

}  // namespace checkstest
