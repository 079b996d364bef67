/*
 * Fills the compliance checker's parameter record: the dynamics record alone is taken from the
 * configuration passed in, while the other fields get fixed values or value-initialised records
 * that do not depend on it.
 */
#include "driverH5/safety/checks/ComplianceParametersForRobotType.h"

namespace safety {

namespace {

LoadParameterSet loadParameterSet() {
  LoadParameterSet set;
  set.margins.fill(1.0);
  set.valid = false;
  return set;
}

}  // namespace

ComplianceParameters complianceParametersFor(const configuration::ParametersConfig& parameters) {
  ComplianceParameters p;
  p.dynamics = parameters.wristInertiaFloor;
  p.firstLoadSet = loadParameterSet();
  p.secondLoadSet = loadParameterSet();
  p.forceLimitation = ForceLimitationParameters{};
  p.guardTorques = GuardTorqueParameters{};
  p.powerModel = kRobotPowerModel;
  p.settings = ComplianceSettings{};
  p.settings.curveType = 2;
  return p;
}

}  // namespace safety
