#pragma once
// The controller's configuration, kinematic model and safety setup built
// from the repository's sample configuration folder (copied into the
// test's own folders), and the simulated arm on them.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "driverH5/dev/simulated/RealRobotDeviceSim.h"
#include "driverH5/dev/simulated/SimulatedCompliance.h"
#include "driverH5/safety/Setup.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace simtest {

inline std::filesystem::path sampleFolder() {
  std::string path = __FILE__;
  return path.substr(0, path.rfind("/driverH5/")) + "/config";
}

// Answers what the test sets.
class FakeCompliance : public simulation_dev::ISimulatedCompliance {
 public:
  bool isBeyondTriggerPlane(const math::Q&) override {
    ++beyondQuestions;
    return beyond;
  }
  math::Vector6d checkForceLimits(const math::Q&, const math::Vector6d&) override { return limits; }
  bool beyond = false;
  int beyondQuestions = 0;
  math::Vector6d limits{100, 100, 100, 20, 20, 20};
};

// Pacing without waiting: the wall clock moves only when the test or a
// sleep moves it.
class FakeClock : public simulation_dev::CyclePacer::Clock {
 public:
  timespec now() override { return t; }
  void sleepUs(uint32_t us) override {
    sleeps.push_back(us);
    advanceUs(us);
  }
  void advanceUs(uint64_t us) {
    const uint64_t ns = static_cast<uint64_t>(t.tv_nsec) + us * 1000u;
    t.tv_sec += static_cast<time_t>(ns / 1000000000u);
    t.tv_nsec = static_cast<long>(ns % 1000000000u);
  }
  timespec t{1700000000, 999999000};
  std::vector<uint32_t> sleeps;
};

// The sample configuration loaded as the controller loads it; the safety
// file (optionally changed) is where the safety setup looks for it.
struct SampleConfiguration {
  explicit SampleConfiguration(const std::string& safetyText = std::string()) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(sampleFolder()))
      fs::copy_file(entry.path(), fs::path(vktest::confDir()) / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    if (safetyText.empty())
      fs::copy_file(sampleFolder() / "safety.conf", fs::path(vktest::vkConfDir()) / "safety.conf",
                    fs::copy_options::overwrite_existing);
    else
      vktest::writeFile(vktest::vkConfDir() + "/safety.conf", safetyText);
    configuration.setConfigurationFolder(vktest::confDir());
    configuration.loadMainConfiguration(vktest::confDir() + "/vkcontrol.conf");
    configuration.loadJoints();
    model = std::make_unique<configuration::RobotKinematicModel>(&configuration, &configuration, &configuration);
    setup = std::make_unique<safety::Setup>(model.get());
  }

  Configuration configuration;
  std::unique_ptr<configuration::RobotKinematicModel> model;
  std::unique_ptr<safety::Setup> setup;
};

// The simulated arm on the sample configuration, with a fake compliance
// checker and, unless asked otherwise, a fake wall clock; adjust may change
// the inputs before the arm is built.
struct SampleArm : SampleConfiguration {
  using Adjust = std::function<void(simulation_dev::SimulatedArmInputs&)>;

  explicit SampleArm(const std::string& safetyText = std::string(), uint32_t periodUs = 2000,
                     bool realClock = false, const Adjust& adjust = Adjust())
      : SampleConfiguration(safetyText) {
    utility::resetControllerTimeForTest();
    simulation_dev::SimulatedArmInputs in = simulation_dev::simulatedArmInputsFrom(configuration, *model, *setup);
    in.compliance = &compliance;
    in.cyclePeriodUs = periodUs;
    if (adjust) adjust(in);
    arm = realClock ? std::make_unique<simulation_dev::RealRobotDeviceSim>(in)
                    : std::make_unique<simulation_dev::RealRobotDeviceSim>(in, clock);
  }
  // The device goes before the setup it registered its board with.
  ~SampleArm() { arm.reset(); }

  void cycle() {
    arm->receive();
    arm->send(0);
  }

  FakeCompliance compliance;
  FakeClock clock;
  std::unique_ptr<simulation_dev::RealRobotDeviceSim> arm;
};

}  // namespace simtest
