/*
 * Supplies one configurable six-joint arm whose input data tests can read and change. nominal()
 * and randomize() fill the configuration fakes and then call rebuild(), which makes the kinematic
 * model from them and the dynamics from that model. The free functions draw random values from a
 * generator passed in by the caller, so successive draws continue one sequence.
 */
#pragma once
// A test arm for the kinematics and dynamics tests of any library: the DH,
// geometry, calibration, joint and link configuration fakes, the robot
// kinematic model built on them and a dynamics model. nominal() is the arm's
// nominal structure (the closed-form inverse kinematics is exact for it);
// randomize() draws an arbitrary DH chain with calibration deltas (theta
// offsets included), masses, centres of mass, inertia tensors and rotor
// inertias. Header-only test double.

#include <array>
#include <cmath>
#include <memory>
#include <random>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Quaternion.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/kinematics/Dynamics.h"

namespace kintest {

// The getters return copies of the public fields, so a test changes the mass data by writing a
// field, and a consumer sees the change when it asks again.
class FakeLinkConf : public configuration::ILinkConf {
 public:
  math::Vector6d getMasses() const override { return masses; }
  math::Vector3d getGravity() const override { return gravity; }
  std::array<math::Vector3d, 6> getCentersOfMass() const override { return centers; }
  std::array<math::Matrix3d, 6> getInertiaMatrices() const override { return inertias; }
  void setGravity(const math::Vector3d& g) override { gravity = g; }

  math::Vector6d masses;
  // Neither nominal() nor randomize() writes gravity, so a value set by a test outlasts both.
  math::Vector3d gravity{0.0, 0.0, 9.82};
  std::array<math::Vector3d, 6> centers{};
  std::array<math::Matrix3d, 6> inertias{};
};

class ElbowGeometryConf : public cfgtest::FakeGeometryConf {
 public:
  math::Vector3d getElbowOffset() const override { return elbowOffset; }
  // Equal to the nominal d[3]. randomize() draws new DH values but leaves this offset as it is.
  math::Vector3d elbowOffset{0.0, 0.0, 0.13};
};

// The distribution is made anew for each call, so the generator holds all the state. Values lie in
// [lo, hi).
inline double uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

inline math::Vector6d randomVector6(std::mt19937& rng, double lo, double hi) {
  math::Vector6d v;
  for (double& x : v) x = uniform(rng, lo, hi);
  return v;
}

// With each component within 2 in size, the rotation angle is at most 2 * sqrt(3), about 3.46 rad,
// so angles up to and past half a turn occur.
inline math::Rotation3d randomRotation(std::mt19937& rng) {
  return math::rotationVectorToMatrix(math::Vector3d(uniform(rng, -2, 2), uniform(rng, -2, 2), uniform(rng, -2, 2)));
}

// A symmetric positive definite inertia tensor: principal moments rotated.
inline math::Matrix3d randomInertia(std::mt19937& rng, double scale) {
  const math::Rotation3d r = randomRotation(rng);
  const math::Matrix3d d(uniform(rng, 0.2, 1.0) * scale, 0.0, 0.0, 0.0, uniform(rng, 0.2, 1.0) * scale, 0.0, 0.0,
                         0.0, uniform(rng, 0.2, 1.0) * scale);
  // The rotation keeps the eigenvalues, so the principal moments stay between 0.2 and 1.0 times
  // scale: 0.01 to 0.05 for a scale of 0.05.
  math::Matrix3d i = r * d * r.transpose();
  // Rounding in the product can leave mirrored elements different in their last bits. Copying the
  // upper triangle down makes the tensor exactly symmetric.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) i(b, a) = i(a, b);
  return i;
}

inline configuration::PayloadData randomPayload(std::mt19937& rng) {
  const math::Matrix3d i = randomInertia(rng, 0.01);
  // The tensor travels as six numbers, the diagonal first and then xy, xz and yz. Nothing is lost,
  // because randomInertia() returns an exactly symmetric matrix.
  return configuration::PayloadData(
      uniform(rng, 0.5, 3.0), math::Vector3d(uniform(rng, -0.05, 0.05), uniform(rng, -0.05, 0.05), uniform(rng, 0.0, 0.1)),
      math::Vector6d(i(0, 0), i(1, 1), i(2, 2), i(0, 1), i(0, 2), i(1, 2)));
}

class TestArm {
 public:
  TestArm() { nominal(); }

  // The arm's nominal structure with its configured mass data.
  void nominal() {
    const double a[6] = {0, -0.42, -0.39, 0, 0, 0};
    const double d[6] = {0.16, 0, 0, 0.13, 0.1, 0.1};
    // The zero twists at indices 1 and 2, the only ones with a link length, make three consecutive
    // joint axes parallel.
    const double alpha[6] = {1.5707963267948966, 0, 0, 1.5707963267948966, -1.5707963267948966, 0};
    const double masses[6] = {3.7, 8.4, 2.3, 1.22, 1.22, 0.19};
    const math::Vector3d centers[6] = {{0, -0.02, 0}, {0.2, 0, 0.12},    {0.18, 0, 0.02},
                                       {0, -0.002, 0.01}, {0, 0.002, 0.01}, {0, 0, -0.01}};
    const double diag[6][3] = {{0.0103, 0.0103, 0.0067}, {0.0226, 0.3370, 0.3370}, {0.0062, 0.0725, 0.0725},
                               {0.0022, 0.0022, 0.0021}, {0.0022, 0.0022, 0.0021}, {0.0001, 0.0001, 0.0001}};
    for (int j = 0; j < 6; ++j) {
      dh.a[j] = a[j];
      dh.d[j] = d[j];
      dh.alpha[j] = alpha[j];
      dh.home[j] = 0.0;
      link.masses[j] = masses[j];
      link.centers[j] = centers[j];
      link.inertias[j] = math::Matrix3d(diag[j][0], 0.0, 0.0, 0.0, diag[j][1], 0.0, 0.0, 0.0, diag[j][2]);
      joints.joints[j].gear_ratio = 101.0;
      // Runs from 1e-5 for the first joint to 6e-5 for the last, so mixing up joints changes the
      // numbers.
      joints.joints[j].rotor_inertia = 1e-5 * (j + 1);
    }
    // Drops the deltas of an earlier randomize(), which the loop above does not touch.
    calibration.record = configuration::KinematicCalibration();
    rebuild();
  }

  // An arbitrary chain: every DH value, calibration delta and mass datum
  // drawn from the seed.
  void randomize(unsigned seed) {
    // A local generator makes the arm depend on the seed alone, whatever was drawn before, so a
    // failing seed can be run again.
    std::mt19937 rng(seed);
    for (int j = 0; j < 6; ++j) {
      dh.a[j] = uniform(rng, -0.5, 0.5);
      dh.d[j] = uniform(rng, -0.3, 0.3);
      dh.alpha[j] = uniform(rng, -3.0, 3.0);
      calibration.record.delta_a[j] = uniform(rng, -0.01, 0.01);
      calibration.record.delta_d[j] = uniform(rng, -0.01, 0.01);
      calibration.record.delta_alpha[j] = uniform(rng, -0.01, 0.01);
      // A hundred times the range of the other deltas, so a calculation that leaves out the theta
      // offset is clearly off.
      calibration.record.delta_theta[j] = uniform(rng, -1.0, 1.0);
      link.masses[j] = uniform(rng, 0.5, 8.0);
      link.centers[j] = math::Vector3d(uniform(rng, -0.2, 0.2), uniform(rng, -0.2, 0.2), uniform(rng, -0.2, 0.2));
      link.inertias[j] = randomInertia(rng, 0.05);
      joints.joints[j].gear_ratio = uniform(rng, 50.0, 150.0);
      joints.joints[j].rotor_inertia = uniform(rng, 1e-6, 1e-4);
    }
    rebuild();
  }

  kinematics::CalibLinks links() const { return model->getCalibratedLinks(); }

  cfgtest::FakeDhConf dh;
  ElbowGeometryConf geometry;
  cfgtest::FakeCalibrationConf calibration;
  cfgtest::FakeJointConf joints;
  FakeLinkConf link;
  configuration::WristInertiaFloor floor{3.0, 0.04000000000000001, true};
  math::Vector6d maxAccelerations{3.0, 3.0, 3.0, 6.0, 6.0, 6.0};
  // Members are destroyed in reverse order: first the dynamics, then the model, then the fakes
  // both were built from. Keep these two last and in this order.
  std::unique_ptr<configuration::RobotKinematicModel> model;
  std::unique_ptr<kinematics::Dynamics> dynamics;

 private:
  void rebuild() {
    // The dynamics was built from the old model, so it goes before that model is replaced.
    // Pointers to either object taken before nominal() or randomize() are invalid afterwards.
    dynamics.reset();
    model = std::make_unique<configuration::RobotKinematicModel>(&calibration, &dh, &geometry);
    dynamics = std::make_unique<kinematics::Dynamics>(joints, link, *model, floor, maxAccelerations);
  }
};

}  // namespace kintest
