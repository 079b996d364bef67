#pragma once
// hmc::SimulationSandbox: a private, throw-away copy of the controller's
// motion machinery in which the hmc path and movel commands run the real
// motion builtins without moving the arm. Built on the stack for one
// execution:
//   - a simulated device over the live kinematic model and configuration,
//     on a cycle time of 0.008 s, holding a copy of the live world model and
//     the live environment's TCP;
//   - its own robot-message rings, whose pushes reach a pause-on-error-code
//     handler over the live program player (as the live rings do);
//   - the compliance object that never limits (HMCCompliance), given to the
//     moves as their compliance;
//   - a runtime environment over these parts, with its own computed target
//     and blend builder; everything else is absent.
// Nothing of it survives the command; the live objects are only read.

#include <array>
#include <cstdint>
#include <memory>

#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/guicomm/RuntimeMessageQueueAdapter.h"
#include "vkcontrol/guicomm/hmc/HMCCompliance.h"
#include "vkcontrol/guicomm/hmc/HmcCommand.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace dev {
class SimulationDevice;
}
namespace safety {
class ISafetyCRC;
}

namespace hmc {

class SimulationSandbox {
 public:
  static constexpr double kCycleTime = 0.008;

  // setup (may be null) goes to the simulated device.
  SimulationSandbox(IHmcMachine& machine, const configuration::IJointConf* jointConf,
                    configuration::ILinkConf* linkConf, const configuration::IToolConf* toolConf,
                    const configuration::ParametersConfig& parameters, safety::ISafetyCRC* setup);
  ~SimulationSandbox();
  SimulationSandbox(const SimulationSandbox&) = delete;
  SimulationSandbox& operator=(const SimulationSandbox&) = delete;

  // Makes q the current setpoint (and the simulated device's position):
  // speeds zero unless keepSpeeds, index -1, the target code and the three
  // numbers that travel with it as given, marked modified.
  void placeAt(const math::Q& q, bool keepSpeeds, int32_t targetCode, const std::array<int32_t, 3>& detail);

  // Makes the record the current setpoint in a fresh cycle.
  void placeSetpoint(const runtime::Setpoint& record);

  // Gives the move the sandbox environment and compliance and starts it.
  void start(builtin::move& move, bool& finished);
  // One step of the move by dt seconds in a fresh cycle.
  double advance(builtin::move& move, double dt, bool& finished);
  // One cycle of the move as the script machine runs it: the time available
  // goes through the compliance's time scale.
  double step(builtin::move& move, double available, bool& finished);

  runtime::RuntimeEnvironment& environment() { return *environment_; }
  runtime::IComputedTarget& target() { return *environment_->getComputedTarget(); }
  const HMCCompliance& compliance() const { return compliance_; }
  dev::SimulationDevice& device() { return *device_; }

 private:
  // Tells the pause-on-error-code handler of every pushed message.
  class PauseListener : public message::IMessageListener {
   public:
    explicit PauseListener(runtime::ErrorCodeMessageHandler& handler) : handler_(handler) {}
    void messagePushed(const message::Message& message) override { handler_.pauseIfRequested(message); }

   private:
    runtime::ErrorCodeMessageHandler& handler_;
  };

  void beginCycle();

  std::unique_ptr<dev::SimulationDevice> device_;
  runtime::ErrorCodeMessageHandler errorCodes_;
  PauseListener listener_;
  message::RuntimeMessageQueue messages_;
  guicomm::RuntimeMessageQueueAdapter messageAdapter_;
  HMCCompliance compliance_;
  HMCMoveCompliance moveCompliance_;
  std::unique_ptr<runtime::RuntimeEnvironment> environment_;
  runtime::Thread thread_;
};

}  // namespace hmc
