// The compliance checker as the start-up builds it on the sample
// configuration: its torque and power search applies the sample arm's torque
// band, so a commanded motion whose joint torque would leave the band is
// slowed by the band, and a gentle one passes unslowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/ComplianceReadings.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/VkControl.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/startup/CommandLineOptions.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::ComplianceResult;

// The command-line options as the simulated run on a configuration folder
// sets them, restored afterwards.
class SimulatedOptions {
 public:
  explicit SimulatedOptions(const std::string& folder) : saved_(getCommandLineOptions()) {
    getCommandLineOptions().simulated = true;
    getCommandLineOptions().confFolder = folder;
  }
  ~SimulatedOptions() { getCommandLineOptions() = saved_; }

 private:
  CommandLineOptions saved_;
};

class ComplianceWiring : public ::testing::Test {
 protected:
  ComplianceWiring() : folder(vktest::confDir()), options(folder) {
    // A copy of the sample folder: the start-up writes its server file there.
    for (const auto& entry : std::filesystem::directory_iterator(VKCONTROL_SAMPLE_CONFIG))
      std::filesystem::copy_file(entry.path(), std::filesystem::path(folder) / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    configuration.setConfigurationFolder(folder);
    configuration.loadMainConfiguration(folder + "/vkcontrol.conf");
    controller = std::make_unique<VkControl>(std::string(), configuration);
  }

  // A still arm in normal mode at q, with its last command at rest there.
  static safety::ComplianceReadings stillAt(const Q& q) {
    safety::ComplianceReadings r;
    r.actualPositions = q;
    r.targetPositions = q;
    r.commandedPositions = q;
    r.safetyMode = 1;
    r.stopStatus.safetyMode = 1;
    return r;
  }

  // The search's result for the shoulder starting from rest towards speed w
  // within one cycle (acceleration w / 0.002).
  ComplianceResult shoulderStart(double w) {
    safety::ComplianceCycleInput input;
    input.target.positions = q;
    input.target.scalableSpeeds = Vector6d(0.0, w, 0.0, 0.0, 0.0, 0.0);
    return controller->getCompliance().limitByTorqueAndPower(input, ComplianceResult(), 1.0, stillAt(q));
  }

  std::string folder;
  SimulatedOptions options;
  Configuration configuration;
  std::unique_ptr<VkControl> controller;
  // The arm stretched out horizontally: the shoulder holds it against
  // gravity with about 55 N m.
  const Q q{Vector6d(0.0, 0.0, 0.0, -1.4, 1.57, 0.0)};
};

TEST_F(ComplianceWiring, SampleCheckerSlowsATorqueBeyondTheBandAndPassesAGentleOne) {
  // The sample's shoulder torque limit is 150 N m, its acceleration limit
  // 40 rad/s^2. Lifting the stretched arm at 40 rad/s^2 passes the
  // acceleration limit but asks for about 204 N m: the band stops the
  // torque at the limit, at about 0.64 of the scale.
  const ComplianceResult steep = shoulderStart(-40.0 * 0.002);
  EXPECT_EQ(steep.getReason(), 2) << "scale " << steep.getScale();
  EXPECT_GT(steep.getScale(), 0.55);
  EXPECT_LT(steep.getScale(), 0.75);
  EXPECT_EQ(steep.getErrorCode(), 0);

  // A tenth of it stays within the band: the full scale.
  const ComplianceResult gentle = shoulderStart(-4.0 * 0.002);
  EXPECT_EQ(gentle.getScale(), 1.0) << "reason " << gentle.getReason();
}

}  // namespace
