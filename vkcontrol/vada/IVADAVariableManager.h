#pragma once
// vada::IVADAVariableManager: the variable registries of the real-time data
// exchange, the record of which client connection holds each input
// variable, and the input watchdogs. Claims and watchdog set-up take the
// manager's mutex; the watchdog's per-cycle operations run on the runtime
// thread without it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/vada/InputVariableRegistry.h"
#include "vkcontrol/vada/OutputVariableRegistry.h"

namespace vada {

// The identity of a client connection (the address of its socket object,
// non-zero and unique among live connections); 0 is no connection.
using ConnectionId = uintptr_t;

class IVADAVariableManager {
 public:
  virtual ~IVADAVariableManager() = default;
  // True when the variable had no holder or already belonged to this
  // connection; the connection then holds it.
  virtual bool claimInputVariable(ConnectionId connection, RTInputData::RTInputDataID id) = 0;
  // Frees every input variable the connection holds.
  virtual void unregisterVariables(ConnectionId connection) = 0;
  // Arms the watchdog of the named input variable; true. An unknown name
  // throws runtime_exception::inputVariableUnknownException; the watchdog's
  // range errors pass to the caller.
  virtual bool setWatchdog(const std::string& name, double minimumFrequency, int32_t action) = 0;
  // (frequency, action) of the named variable's watchdog.
  virtual std::pair<double, int32_t> getWatchdogParameters(const std::string& name) = 0;
  virtual void kickWatchdog(RTInputData::RTInputDataID id) = 0;
  virtual void kickWatchdogs(const std::vector<RTInputData::RTInputDataID>& ids) = 0;
  // 0, 1 (pause) or 2 (stop).
  virtual int32_t checkWatchdogs() = 0;
  virtual void resetWatchdogs() = 0;
  virtual const InputVariableRegistry& getInputRegistry() const = 0;
  virtual const OutputVariableRegistry& getOutputRegistry() const = 0;

  // The name another component uses for getOutputRegistry.
  const OutputVariableRegistry& outputVariables() const { return getOutputRegistry(); }
};

}  // namespace vada
