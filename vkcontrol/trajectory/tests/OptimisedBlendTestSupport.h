#pragma once
// Shared fixtures of the optimised-blend, move-limit and axis-group helper
// tests: the kinematics test arm (real kinematics and dynamics), a joint
// configuration with limits, settings builders, a runtime environment that
// offers the arm's model and a mocked robot device, and a compliance double
// that records its calls.

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "driverH5/safety/checks/ComplianceLimits.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"
#include "vkcontrol/trajectory/MoveLimits.h"
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"

namespace zztest {

using math::Vector6d;

class LimitsJointConf : public cfgtest::FakeJointConf {
 public:
  Vector6d getJointSpeedLimits() const override { return speeds; }
  Vector6d getJointAccelerationLimits() const override { return accelerations; }
  Vector6d getJointTorqueLimits() const override { return torques; }
  Vector6d speeds{3.0, 3.0, 3.0, 3.0, 3.0, 3.0};
  Vector6d accelerations{10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
  Vector6d torques{150.0, 150.0, 150.0, 28.0, 28.0, 28.0};
};

// A joint position of the test arm away from singularities.
inline const Vector6d kHome{0.3, -1.2, 1.4, -1.8, -1.5, 0.4};

struct Arm {
  Arm() : payload(1.0, math::Vector3d(0.0, 0.0, 0.05)) { links = test.links(); }

  trajectory::ZoreZazuBlendSettings jointSettings() {
    return trajectory::makeZoreZazuBlendSettings(*test.dynamics, payload, conf, &limits, &flange);
  }
  trajectory::ZoreZazuCartesianSettings cartesianSettings() {
    return trajectory::makeZoreZazuCartesianSettings(*test.dynamics, payload, conf, tcp, links, &limits, &flange);
  }

  kintest::TestArm test;
  kinematics::CalibLinks links;
  LimitsJointConf conf;
  configuration::PayloadData payload;
  math::Transform3d tcp;
  safety::ComplianceLimits limits;
  safety::FlangeLoadLimit flange;
};

// A device whose TCP is a plain value (no mock bookkeeping, so that the
// no-allocation tests can call it).
class TcpDevice : public testing::NiceMock<dev::MockRobotDevice> {
 public:
  // Compiled once (tests/support/OptimisedBlendTestSupport.cpp), so the mock's vtable is
  // not rebuilt in every test file.
  TcpDevice();
  ~TcpDevice() override;

  math::Transform3d getTcp() override { return tcp; }
  math::Transform3d tcp;
};

// The environment of the axis-group helpers.
class ArmEnvironment : public vmtest::NullRuntimeEnvironment {
 public:
  explicit ArmEnvironment(Arm& arm) : arm_(arm) { device.tcp = arm.tcp; }
  const configuration::RobotKinematicModel* getKinematicModel() override { return arm_.test.model.get(); }
  dev::IRobotDevice* getRobotDevice() override { return &device; }
  TcpDevice device;

 private:
  Arm& arm_;
};

// The checker's two operations: a fixed overload ratio (or one per call)
// and joint torques of the arm's dynamics, with a record of the arguments.
class FakeCompliance : public trajectory::IMoveLimitCompliance {
 public:
  double computeTorqueOverload(const math::Q& q, const Vector6d& qd, const Vector6d& qdd, dev::IRobotDevice&,
                               bool torqueOnly, bool skipAccelerationTerm, bool firstSet) override {
    overloadQ.push_back(q.toVector());
    overloadQd.push_back(qd);
    overloadQdd.push_back(qdd);
    flags = {torqueOnly, skipAccelerationTerm, firstSet};
    const std::size_t i = overloadQ.size() - 1;
    return i < ratios.size() ? ratios[i] : ratio;
  }
  Vector6d computeJointTorques(const math::Q& q, const Vector6d& speeds, const Vector6d& accelerations,
                               const configuration::PayloadData&, const Vector6d&) override {
    torqueQ.push_back(q.toVector());
    torqueSpeeds.push_back(speeds);
    torqueAccelerations.push_back(accelerations);
    return torques;
  }

  double ratio = 1.0;
  std::vector<double> ratios;
  Vector6d torques;
  std::vector<Vector6d> overloadQ, overloadQd, overloadQdd, torqueQ, torqueSpeeds, torqueAccelerations;
  std::array<bool, 3> flags{};
};

// Counts the full dynamics evaluations; optionally makes the switch point's
// static evaluation (speeds and gravity) overload the first N switch checks.
class CountingDynamics : public kinematics::Dynamics {
 public:
  explicit CountingDynamics(kintest::TestArm& arm)
      : Dynamics(arm.joints, arm.link, *arm.model, arm.floor, arm.maxAccelerations) {}
  kinematics::JointLoadTable computeDynamics(const math::Q& q, const Vector6d& qd, const Vector6d& qdd,
                                             const configuration::PayloadData& payload, const Vector6d& wrench,
                                             bool gravity, bool rotor) override {
    ++calls;
    kinematics::JointLoadTable r = Dynamics::computeDynamics(q, qd, qdd, payload, wrench, gravity, rotor);
    if (gravity && qd.norm() > 0.0 && failingSwitchChecks > 0) {
      --failingSwitchChecks;
      r[5][0] = 1e9;
    }
    return r;
  }
  int calls = 0;
  int failingSwitchChecks = 0;
};

inline double relativeError(double a, double b) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  return scale == 0.0 ? 0.0 : std::fabs(a - b) / scale;
}

}  // namespace zztest
