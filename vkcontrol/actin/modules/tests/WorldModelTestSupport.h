#pragma once
// A world model set up as start-up sets one up, for tests of the world model
// and of its users: six joint records with limits, an arm's calibrated links
// with non-zero offsets, and a configuration folder.

#include <string>
#include <vector>

#include "math/Vector6d.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/kinematics/Links.h"

namespace actin::testing {

class TestJointConf : public configuration::IJointConf {
 public:
  TestJointConf() {
    for (int i = 0; i < 6; ++i) {
      joints_[i].size = 1;
      joints_[i].min_limit = -6.0 - 0.1 * i;
      joints_[i].max_limit = 6.0 + 0.1 * i;
      joints_[i].v_max = 3.0 + i;
      joints_[i].a_max = 10.0 + i;
    }
  }
  bool isJointPresent(int) const override { return true; }
  int32_t getNumberOfJoints() const override { return 6; }
  JointParameters* getJoints() override { return joints_; }
  JointParameters* getJoint(int index) override { return &joints_[index]; }
  const JointParameters* getJoint(int index) const override { return &joints_[index]; }
  double getDefaultJointSpeed() const override { return 1.0; }
  double getDefaultJointAcceleration() const override { return 1.0; }
  int32_t getIgnoreMissingJoints() const override { return 0; }
  math::Vector6d getJointSpeedLimits() const override { return {}; }
  math::Vector6d getJointAccelerationLimits() const override { return {}; }
  math::Vector6d getJointTorqueLimits() const override { return {}; }
  void writeMotorConstantsToFile(const std::string&) override {}

 private:
  JointParameters joints_[6];
};

// An arm of the usual proportions with calibration offsets.
inline kinematics::Links testLinks(double scale = 1.0) {
  kinematics::LinkArray links{};
  const double a[6] = {0.0, -0.6127, -0.57155, 0.0, 0.0, 0.0};
  const double d[6] = {0.1807, 0.0, 0.0, 0.17415, 0.11985, 0.11655};
  const double alpha[6] = {1.570796327, 0.0, 0.0, 1.570796327, -1.570796327, 0.0};
  const double offset[6] = {0.01, -0.02, 0.003, 0.0, 0.004, -0.005};
  for (int i = 0; i < 6; ++i) links[i] = kinematics::Link(i, offset[i] * scale, a[i] * scale, d[i] * scale, alpha[i]);
  kinematics::Links result;
  result.setLinkArray(links);
  return result;
}

// Sets the model up from the test joint records and links, with `folder` as
// the configuration folder, then gives it the control period.
inline void setUpModel(ActinWrapper& model, const std::string& folder, const kinematics::Links& links = testLinks()) {
  const TestJointConf joints;
  model.getActinSetup().setupSystem(joints, links, folder);
  model.getActinSetup().setSystemTime(0.002);
}

}  // namespace actin::testing
