#pragma once
// Test doubles for the safety parameter packages: a controller configuration
// with known robot data, a setup whose version and safe-home flag a test can
// force, and a builder for expected little-endian byte sequences.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/tests/SafetyConfFixture.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/configuration/tests/FakeConfigConf.h"
#include "vkcontrol/configuration/IDhConf.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"

namespace packagestest {

// Expected bytes, appended little-endian like the packages write them.
class Bytes {
 public:
  Bytes& u8(unsigned v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& i8(int v) { return u8(static_cast<uint8_t>(static_cast<int8_t>(v))); }
  Bytes& u16(unsigned v) { return raw(static_cast<uint16_t>(v)); }
  Bytes& u32(uint32_t v) { return raw(v); }
  Bytes& i32(int32_t v) { return raw(v); }
  Bytes& f(double v) { return raw(static_cast<float>(v)); }
  Bytes& fs(std::initializer_list<double> vs) {
    for (double v : vs) f(v);
    return *this;
  }
  Bytes& append(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<uint8_t>& get() const { return bytes_; }

 private:
  template <class T>
  Bytes& raw(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    bytes_.insert(bytes_.end(), b, b + sizeof(T));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// The robot part of the controller configuration, with simple distinct
// values so that every field can be told apart in the bytes.
class FakeRobotConf : public cfgtest::FakeConfigConf,
                      public configuration::IDhConf,
                      public configuration::IGeometryConf,
                      public configuration::IJointConf,
                      public configuration::ILinkConf {
 public:
  FakeRobotConf() {
    robotChecksum = 0x5a17c0de;
    for (int j = 0; j < 6; ++j) {
      a[j] = 0.1 * (j + 1);
      d[j] = 0.2 * (j + 1);
      alpha[j] = 0.3 * (j + 1);
      home[j] = -0.4 * (j + 1);
      direction[j] = j % 2 == 0 ? 1.0 : -1.0;
      joints[j].index = j;
      joints[j].size = j;
      joints[j].gear_ratio = 100.0 + j;
      joints[j].torque_max = 10.0 * (j + 1);
      for (int k = 0; k < 4; ++k) joints[j].temperature_model_parameters[k] = j + 0.25 * k;
      joints[j].rotor_inertia = 1e-5 * (j + 1);
      masses[j] = 1.5 * (j + 1);
      centres[j] = math::Vector3d(0.01 * j, 0.02 * j, 0.03 * j);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) inertia[j](r, c) = j + 0.1 * r + 0.01 * c;
    }
  }

  // IDhConf
  const double* getA() const override { return a; }
  const double* getD() const override { return d; }
  const double* getAlpha() const override { return alpha; }
  const double* getHomeOffsets() const override { return home; }
  const double* getJointDirections() const override { return direction; }
  // IGeometryConf
  double getRadiusWrist3() const override { return 0.045; }
  double getRadiusLowerArm() const override { return 0.055; }
  double getOffsetX3LowerArm() const override { return 0.065; }
  double getElbowRadius() const override { return 0.075; }
  math::Vector3d getElbowOffset() const override { return math::Vector3d(0.0, 0.01, 0.13); }
  // IJointConf
  bool isJointPresent(int i) const override { return joints[i].size != -1; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return joints; }
  JointParameters* getJoint(int i) override { return &joints[i]; }
  const JointParameters* getJoint(int i) const override { return &joints[i]; }
  double getDefaultJointSpeed() const override { return 1.0; }
  double getDefaultJointAcceleration() const override { return 1.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  math::Vector6d getJointSpeedLimits() const override { return math::Vector6d(); }
  math::Vector6d getJointAccelerationLimits() const override { return math::Vector6d(); }
  math::Vector6d getJointTorqueLimits() const override { return math::Vector6d(); }
  void writeMotorConstantsToFile(const std::string&) override {}
  // ILinkConf
  math::Vector6d getMasses() const override {
    math::Vector6d m;
    for (int j = 0; j < 6; ++j) m[j] = masses[j];
    return m;
  }
  math::Vector3d getGravity() const override { return math::Vector3d(0.0, 0.0, 9.82); }
  std::array<math::Vector3d, 6> getCentersOfMass() const override { return centres; }
  std::array<math::Matrix3d, 6> getInertiaMatrices() const override { return inertia; }
  void setGravity(const math::Vector3d&) override {}

  double a[6], d[6], alpha[6], home[6], direction[6];
  double masses[6];
  std::array<math::Vector3d, 6> centres;
  std::array<math::Matrix3d, 6> inertia;
  JointParameters joints[6];
};

// A setup whose safe-home flag a test can hide (no file of version 5.2 or
// later leaves the safe home position unset).
class TestSetup : public safety::Setup {
 public:
  TestSetup() : safety::Setup(nullptr) {}
  bool hasSafeHomePosition() const override { return !hideSafeHome && Setup::hasSafeHomePosition(); }
  bool hideSafeHome = false;
};

// Loads the text as "safety.conf" of the test's VK_CONFDIR into the setup.
inline bool loadText(safety::Setup& setup, const std::string& text) {
  const std::string path = vktest::writeFile("vkconf/safety.conf", text);
  return setup.loadConfigurationFile(path);
}

inline safety::safetypackages::SafetyPackageSources sourcesOf(const safety::ISafetyCRC& setup,
                                                              const FakeRobotConf& conf,
                                                              uint8_t robotTypeByte = 1) {
  return safety::safetypackages::makeSafetyPackageSources(setup, conf, robotTypeByte);
}

}  // namespace packagestest
