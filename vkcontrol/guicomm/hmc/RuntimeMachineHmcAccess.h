#pragma once
// hmc::RuntimeMachineHmcAccess: the live controller as the hmc commands read
// it, over the runtime machine: its arm device, the simulated device beside
// it, the active device, the kinematic model, the environment's TCP and the
// program player. The world model is copied on the runtime thread.

#include <chrono>

#include "vkcontrol/guicomm/hmc/HmcCommand.h"

namespace runtime {
class RuntimeMachine;
}

namespace hmc {

class RuntimeMachineHmcAccess final : public IHmcMachine {
 public:
  explicit RuntimeMachineHmcAccess(runtime::RuntimeMachine& machine) : machine_(machine) {}

  dev::IRobotDevice& getRobotDevice() override;
  dev::IRobotDevice& getSimulationDevice() override;
  dev::IRobotDevice& getActiveDevice() override;
  configuration::RobotKinematicModel& getKinematicModel() override;
  math::Transform3d getEnvironmentTcp() override;
  runtime::IPauseCallback* getPauseCallback() override;
  // Posted to the runtime thread, which changes the model every cycle; the
  // caller waits for the copy (at most kCopyTimeout, then no copy).
  bool copyWorldModelTo(dev::AbstractRobotDevice& target) override;

  static constexpr std::chrono::milliseconds kCopyTimeout{2000};

 private:
  runtime::RuntimeMachine& machine_;
};

}  // namespace hmc
