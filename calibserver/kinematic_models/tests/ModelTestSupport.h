/*
 * Builds the transforms and value lists that the model tests feed in, and compares two transforms
 * entry by entry. Random input comes from one seeded engine per RandomTransforms object, so what a
 * call returns depends on the seed and on the calls made before it.
 */
#pragma once
// Shared helpers of the model tests: random rigid transforms, elementary
// transforms and a transform comparison with a tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "math/Quaternion.h"
#include "math/Transform3d.h"

namespace calibtest {

constexpr double kPi = 3.141592653589793;

inline math::Transform3d rz(double phi) {
  return math::Transform3d(math::rpyToRotationMatrix(0.0, 0.0, phi), math::Vector3d());
}
inline math::Transform3d translation(double x, double y, double z) {
  return math::Transform3d(math::Rotation3d::identity(), math::Vector3d(x, y, z));
}
inline math::Transform3d rpy(double x, double y, double z, const math::Vector3d& t = math::Vector3d()) {
  return math::Transform3d(math::rpyToRotationMatrix(x, y, z), t);
}

// Uniformly random rotations (through unit quaternions) and translations
// within +-0.5 m, from a fixed seed.
class RandomTransforms {
 public:
  explicit RandomTransforms(unsigned seed) : engine_(seed) {}
  math::Transform3d next() {
    std::normal_distribution<double> n(0.0, 1.0);
    // Four independent normal values favour no direction in four dimensions, so the normalized
    // quaternion is a uniformly distributed rotation. Uniform components would favour the corners
    // of a cube.
    math::Quaternion q(n(engine_), n(engine_), n(engine_), n(engine_));
    q.normalize();
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    return math::Transform3d(q.toRotationMatrix(), math::Vector3d(u(engine_), u(engine_), u(engine_)));
  }
  // Draws from the same engine as next(), so an additional call shifts the transforms that follow.
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }

 private:
  std::mt19937 engine_;
};

inline ::testing::AssertionResult near(const math::Transform3d& a, const math::Transform3d& b, double tol) {
  // The checks are written as !(difference <= tol) so that a NaN on either side fails; difference
  // > tol would let it pass. The same absolute tolerance serves rotation entries and translations,
  // and the first entry outside it is reported.
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c)
      if (!(std::fabs(a.rotation(r, c) - b.rotation(r, c)) <= tol))
        return ::testing::AssertionFailure() << "rotation (" << r << "," << c << "): " << a.rotation(r, c)
                                             << " vs " << b.rotation(r, c);
    if (!(std::fabs(a.translation[r] - b.translation[r]) <= tol))
      return ::testing::AssertionFailure() << "translation " << r << ": " << a.translation[r] << " vs "
                                           << b.translation[r];
  }
  return ::testing::AssertionSuccess();
}

inline calibUtil::vector<math::Transform3d> transformList(std::initializer_list<math::Transform3d> ts) {
  // The vector is sized first and then filled by index in the order of the list.
  calibUtil::vector<math::Transform3d> v(static_cast<uint32_t>(ts.size()));
  uint32_t i = 0;
  for (const auto& t : ts) v[i++] = t;
  return v;
}

// For example, doubles({1, 2.5}) gives a vector of size 2 holding 1.0 and 2.5.
inline calibUtil::vector<double> doubles(std::initializer_list<double> values) {
  calibUtil::vector<double> v(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

}  // namespace calibtest
