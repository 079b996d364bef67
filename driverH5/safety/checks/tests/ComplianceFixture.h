#pragma once
// A compliance checker on the kinematics test arm for the tests of the
// checker and its members: joints with speed, acceleration and torque
// limits, a safety set-up with normal and reduced limit sets, one tool
// sphere and settable trigger planes, and the device readings of a still
// arm in normal mode. Header-only test support.
//   ComplianceRig      the checker and its set-up (also used by benchmarks);
//   ComplianceFixture  the same as a test fixture.

#include <gtest/gtest.h>

#include <memory>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace checkstest {

// The limit getters answer from the joint records.
class LimitedJointConf : public cfgtest::FakeJointConf {
 public:
  math::Vector6d getJointSpeedLimits() const override { return field(&JointParameters::v_max); }
  math::Vector6d getJointAccelerationLimits() const override { return field(&JointParameters::a_max); }
  math::Vector6d getJointTorqueLimits() const override { return field(&JointParameters::torque_max); }

 private:
  math::Vector6d field(double JointParameters::*f) const {
    math::Vector6d v;
    for (int i = 0; i < 6; ++i) v[i] = joints[i].*f;
    return v;
  }
};

// Joint ranges +-6 rad, joint speeds 3 rad/s, TCP speed 1.5 (reduced 0.75)
// m/s, generous momentum, power, force and stopping limits (the power limit
// also bounds the trajectory limiter's power search, so it lies beyond what
// the rig's sudden test motions need).
inline safety::RawSafetyLimitsH5 openLimits(bool reduced) {
  safety::RawSafetyLimitsH5 raw;
  for (int j = 0; j < 6; ++j) {
    raw.minJointPosition[j] = -6.0f;
    raw.maxJointPosition[j] = 6.0f;
    raw.maxJointSpeed[j] = reduced ? 2.0f : 3.0f;
  }
  raw.maxTcpSpeed = reduced ? 0.75f : 1.5f;
  raw.maxElbowSpeed = reduced ? 0.75f : 1.5f;
  raw.maxForce = 1000.0f;
  raw.maxElbowForce = 1000.0f;
  raw.maxPower = 1e6f;
  raw.maxMomentum = 1000.0f;
  raw.maxStoppingDistance = 10.0f;
  raw.maxStoppingTime = 10.0f;
  raw.maximumTcpOrientationDeviation = 3.2f;
  raw.tcpOrientationVector = {0.0f, 0.0f, 1.0f};
  return raw;
}

// The checker and what it is built on, without the test framework (the
// benchmarks use it too).
struct ComplianceRig {
  ComplianceRig() : setup(arm.model.get()) {
    for (int j = 0; j < 6; ++j) {
      JointParameters& p = joints.joints[j];
      p = arm.joints.joints[j];
      p.v_max = 3.0;
      p.a_max = 10.0;
      p.torque_max = 150.0;
      p.torque_window_min = 5.0;
      p.torque_window_max = 140.0;
    }
    geometry.radiusWrist = 0.04;
    geometry.radiusLowerArm = 0.05;
    setLimits(openLimits(false), openLimits(true));
    oneToolSphere(0.0, 0.0, 0.05, 0.05);
    q = math::Q(math::Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
    readings.actualPositions = q;
    readings.targetPositions = q;
    readings.commandedPositions = q;
    readings.safetyMode = 1;
    readings.stopStatus.safetyMode = 1;
    rebuild(defaultParameters());
  }

  // What the rig's checker is built with: a power model that every motion
  // meets, unit guard gains (each guard term shows as its plain value), and
  // otherwise empty records.
  safety::ComplianceParameters defaultParameters() const {
    safety::ComplianceParameters parameters;
    parameters.dynamics = arm.floor;
    parameters.powerModel = safety::PowerModelParameters{0.5, 1e6, 0.0, 1};
    safety::GuardTorqueParameters& g = parameters.guardTorques;
    g.jointLimitGain.fill(1.0);
    g.jointSpeedGain.fill(1.0);
    g.momentumGain.fill(1.0);
    g.toolPlaneGain = g.elbowPlaneGain = g.orientationGain = g.toolSpeedGain = g.elbowSpeedGain = 1.0;
    return parameters;
  }

  // The same with dynamic torque margins of the whole torque limit and the
  // linear speed-reduction curve, as a moving arm needs them: without
  // margins every dynamic torque is an infinite overload, and curve 0 halts
  // at any overload, so either holds the full check's scale at 0.
  safety::ComplianceParameters movingParameters() const {
    safety::ComplianceParameters parameters = defaultParameters();
    parameters.firstLoadSet.margins.fill(1.0);
    parameters.secondLoadSet.margins.fill(1.0);
    parameters.settings.curveType = 2;
    return parameters;
  }

  // A new checker with these parameters, updated once at the rig's still
  // position.
  void rebuild(const safety::ComplianceParameters& parameters) {
    compliance.reset();
    compliance = std::make_unique<safety::ComplianceH5>(geometry, joints, arm.link, parameters, *arm.model, setup);
    compliance->updateState(q, math::Vector6d(), 1.0);
  }

  void setLimits(const safety::RawSafetyLimitsH5& normal, const safety::RawSafetyLimitsH5& reduced) {
    setup.getSafetyLimits(1).setFromRaw(normal);
    setup.getSafetyLimits(2).setFromRaw(reduced);
    setup.getActiveLimits().setFromRaw(normal);
    // The per-cycle update takes the speed-like limits of the mode's set.
    setup.updateLimits(1);
  }

  // One tool sphere at (x, y, z) of the flange frame.
  void oneToolSphere(double x, double y, double z, double r) {
    safety::ToolSphereRecord record;
    record.entries[0].center = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    record.entries[0].radius = static_cast<float>(r);
    record.entries[0].sphereMode = 1;
    record.entries[1].sphereMode = 0;
    record.entries[2].sphereMode = 0;
    setup.setToolSpheres(&record);
  }

  // Trigger plane 0 with unit normal n and offset d (n.x + d >= 0 allowed).
  void triggerPlane(const math::Vector3d& n, double d, bool elbow) {
    safety::RawTriggerPlanes raw;
    raw.planes[0].coefficients = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                                  static_cast<float>(d)};
    raw.planes[0].restrictElbow = elbow ? 1.0f : 0.0f;
    raw.planes[0].restrictToolFlange = 1.0f;
    setup.setTriggerPlanes(&raw);
  }

  // The first tool sphere's centre at q in base coordinates.
  math::Vector3d sphereCentre(const math::Q& at) const {
    const math::Transform3d flange = kinematics::forwardKinematicsFlange(at, compliance->getLinks());
    return flange * setup.getToolSpheres().getSpheres().getSphere(0).getCenter();
  }

  kintest::TestArm arm;
  LimitedJointConf joints;
  ClampingGeometryConf geometry;
  safety::Setup setup;
  std::unique_ptr<safety::ComplianceH5> compliance;
  math::Q q;
  safety::ComplianceReadings readings;
};

// Waits until the console logger has printed everything queued, so that
// it is idle when the next test starts (the no-allocation tests count the
// whole binary's allocations, the logger's among them).
inline void drainLog() {
  utility::stopConsoleLogger();
  utility::restartConsoleLoggerForTest();
}

class ComplianceFixture : public ::testing::Test, public ComplianceRig {
 protected:
  ~ComplianceFixture() override { drainLog(); }
};

}  // namespace checkstest
