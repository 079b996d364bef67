/*
 * Keeps track of which connection may write which input variable and arms watchdogs by variable
 * name. One mutex guards the ownership table and the arming, while the cycle's kicks and checks go
 * straight to the watchdog's atomics. A holder of 0 means the variable is free, so 0 cannot serve
 * as a connection id.
 */
#include "vkcontrol/vada/VADAVariableManager.h"

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"

namespace vada {

VADAVariableManager::VADAVariableManager() {
  inputRegistry_.init();
  outputRegistry_.init();
}

VADAVariableManager::~VADAVariableManager() = default;

bool VADAVariableManager::claimInputVariable(ConnectionId connection, RTInputData::RTInputDataID id) {
  if (id < 0 || id >= RTInputData::INPUT_VARIABLE_COUNT) return false;
  utility::AutoLock lock(mutex_);
  // Claiming again by the same connection succeeds; only another holder blocks it.
  if (holders_[id] != 0 && holders_[id] != connection) return false;
  holders_[id] = connection;
  return true;
}

void VADAVariableManager::unregisterVariables(ConnectionId connection) {
  // Rejected because 0 marks free entries and names no holder.
  if (connection == 0) {
    utility::log(utility::LOG_ERROR, "VADAVariableManager::%s - connection id is NULL", "unregisterVariables");
    return;
  }
  utility::AutoLock lock(mutex_);
  for (ConnectionId& holder : holders_)
    if (holder == connection) holder = 0;
}

ConnectionId VADAVariableManager::getHolder(RTInputData::RTInputDataID id) {
  if (id < 0 || id >= RTInputData::INPUT_VARIABLE_COUNT) return 0;
  utility::AutoLock lock(mutex_);
  return holders_[id];
}

RTInputData::RTInputDataID VADAVariableManager::watchedId(const std::string& name, const char* operation) {
  const RTInputData::RTInputDataID id = inputRegistry_.getId(name);
  if (id == RTInputData::INPUT_VARIABLE_UNKNOWN) throw runtime_exception::inputVariableUnknownException(name);
  // Only a warning, so a watchdog can be armed before any client has claimed its input.
  if (holders_[id] == 0)
    utility::log(utility::LOG_WARNING, "VADAVariableManager::%s input variable %s is not in use", operation,
                 name.c_str());
  return id;
}

bool VADAVariableManager::setWatchdog(const std::string& name, double minimumFrequency, int32_t action) {
  utility::AutoLock lock(mutex_);
  // The name is resolved first, so an unknown name throws before the frequency is looked at, and
  // nothing is armed. A frequency above the watchdog's base of 500 throws from enable.
  watchdog_.enable(watchedId(name, "setWatchdog"), minimumFrequency, action);
  return true;
}

std::pair<double, int32_t> VADAVariableManager::getWatchdogParameters(const std::string& name) {
  utility::AutoLock lock(mutex_);
  return watchdog_.getParameters(watchedId(name, "getWatchdogParameters"));
}

}  // namespace vada
