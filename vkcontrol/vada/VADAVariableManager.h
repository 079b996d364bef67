#pragma once
// vada::VADAVariableManager: owns the two variable registries (built in its
// constructor), the input ownership table and the input watchdog.

#include "utility/Mutex.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/VADAWatchdog.h"

namespace vada {

class VADAVariableManager : public IVADAVariableManager {
 public:
  VADAVariableManager();
  ~VADAVariableManager() override;

  VADAVariableManager(const VADAVariableManager&) = delete;
  VADAVariableManager& operator=(const VADAVariableManager&) = delete;

  bool claimInputVariable(ConnectionId connection, RTInputData::RTInputDataID id) override;
  void unregisterVariables(ConnectionId connection) override;
  bool setWatchdog(const std::string& name, double minimumFrequency, int32_t action) override;
  std::pair<double, int32_t> getWatchdogParameters(const std::string& name) override;
  void kickWatchdog(RTInputData::RTInputDataID id) override { watchdog_.kick(id); }
  void kickWatchdogs(const std::vector<RTInputData::RTInputDataID>& ids) override { watchdog_.kick(ids); }
  int32_t checkWatchdogs() override { return watchdog_.check(); }
  void resetWatchdogs() override { watchdog_.reset(); }
  const InputVariableRegistry& getInputRegistry() const override { return inputRegistry_; }
  const OutputVariableRegistry& getOutputRegistry() const override { return outputRegistry_; }

  // The connection holding the input variable, 0 for none or a bad id.
  ConnectionId getHolder(RTInputData::RTInputDataID id);

 private:
  // The id of a known name; throws inputVariableUnknownException otherwise.
  // Warns when no connection holds it. Called under the mutex.
  RTInputData::RTInputDataID watchedId(const std::string& name, const char* operation);

  ConnectionId holders_[RTInputData::INPUT_VARIABLE_COUNT] = {};
  VADAWatchdog watchdog_{500.0};
  utility::Mutex mutex_{"vada::VADAVariableManager::VADAVariableManager()"};
  InputVariableRegistry inputRegistry_;
  OutputVariableRegistry outputRegistry_;
};

}  // namespace vada
