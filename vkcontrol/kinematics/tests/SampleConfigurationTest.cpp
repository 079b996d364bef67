// The kinematics and dynamics built the way the controller builds them: from
// the configuration loaded from the sample folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

namespace fs = std::filesystem;

// The order matters: the files must be in the test folder before the configuration loads them, and
// the models read from the loaded configuration.
TEST(SampleConfiguration, ModelsOfTheConfiguredArm) {
  // Four steps up lead from this source file past tests, kinematics and vkcontrol to the root that
  // holds config. Moving the file to another depth breaks the path.
  const fs::path sample = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "config";
  // The sample folder must hold plain files, since copy_file throws on a directory. Overwriting
  // allows for files already in the test folder.
  for (const auto& entry : fs::directory_iterator(sample))
    fs::copy_file(entry.path(), fs::path(vktest::confDir()) / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  Configuration configuration;
  configuration.setConfigurationFolder(vktest::confDir());
  configuration.loadMainConfiguration(vktest::confDir() + "/vkcontrol.conf");

  // One configuration object fills three roles of the model. It is declared first and so outlives
  // the model and the dynamics.
  const configuration::RobotKinematicModel model(&configuration, &configuration, &configuration);
  kinematics::Dynamics dynamics(configuration, configuration, model,
                                configuration.getParametersConfig().wristInertiaFloor,
                                configuration.getJointAccelerationLimits());
  const math::Q q(math::Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const configuration::PayloadData none;

  // At rest the flange feels the configured gravity.
  EXPECT_TRUE(dynamics.getFlangeAcceleration(q, math::Vector6d(), math::Vector6d())
                  .isClose(math::Vector6d(0, 0, 9.82, 0, 0, 0), 1e-12));
  // The sample's robot type has the wrist floor: 3.0 * 0.04 at standstill.
  EXPECT_EQ(dynamics.getJointInertiasWithWristFloor(q, math::Vector6d(), none)[5], 3.0 * 0.04000000000000001);
  // The joint inertias must equal the diagonal of the mass matrix, which checks two ways to the
  // same numbers.
  const math::Matrix6d m = dynamics.getMassMatrix(q, none, true);
  EXPECT_TRUE(dynamics.getJointInertias(q, none, true).isClose(m.diagonal(), 1e-12));
  // Without a payload the torque comes from the links alone, so this fails if their masses were
  // not loaded.
  EXPECT_GT(dynamics.gravityTorques(q, none).norm(), 1.0);

  // The configured DH chain has the structure the closed form solves.
  const kinematics::CalibLinks links = model.getCalibratedLinks();
  const math::Transform3d tcp(math::Vector6d(0, 0, 0.1, 0, 0, 0));
  const math::Transform3d target = kinematics::forwardKinematics(q, tcp, links);
  // Starting at -1 makes sure that the 0 checked below was really written.
  int32_t status = -1;
  EXPECT_TRUE(kinematics::closestAnalyticSolution(target, q, tcp, links.getDhConf(), status).isClose(q, 1e-9));
  EXPECT_EQ(status, 0);
  // This solve starts away from q and must come back to the same joints, not to another arm
  // configuration with the same tool pose.
  const math::Q solved = kinematics::inverseKinematics(target, q + math::Vector6d(0.2), tcp, links, status, false,
                                                       nullptr, nullptr, 1e-10, 1e-10, 15);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(solved.isClose(q, 1e-9));
}

}  // namespace
