/*
 * Answers the sandbox's remaining safety queries with constants or default-built records, whatever
 * joint values, payload or torques the caller passes. Nothing changes between calls; the two
 * getters that return a reference hand out function-local constants.
 */
#include "vkcontrol/guicomm/hmc/HMCCompliance.h"

#include <cmath>

namespace hmc {

namespace {
// Twice the double-precision machine epsilon.
constexpr double kStandstillScale = 4.440892098500626e-16;
}  // namespace

// The magnitude is compared, so a tiny negative scale counts as zero too, while a scale of 1.0 is
// far above the threshold.
bool HMCCompliance::isStandingStill() const { return std::fabs(getComplianceResult().getScale()) < kStandstillScale; }

math::Vector6d HMCCompliance::getComplianceTolerances() const {
  return math::Vector6d(kTolerance, kTolerance, kTolerance, kTolerance, kTolerance, kTolerance);
}

math::Vector6d HMCCompliance::computeJointTorques(const math::Q&, const math::Vector6d&,
                                                  const configuration::PayloadData&, const math::Vector6d&) {
  return math::Vector6d(kJointTorque, kJointTorque, kJointTorque, kJointTorque, kJointTorque, kJointTorque);
}

const safety::ComplianceSettings& HMCCompliance::getComplianceSettings() const {
  // Static because the caller gets a reference: a plain local would be gone once the call returns.
  static const safety::ComplianceSettings settings;
  return settings;
}

const std::optional<safety::ToolWrenchLimit>& HMCCompliance::getToolWrenchLimit() const {
  static const std::optional<safety::ToolWrenchLimit> none;
  return none;
}

std::pair<safety::LoadParameterSet, safety::LoadParameterSet> HMCCompliance::getLoadParameterSets() const {
  safety::LoadParameterSet set;
  set.margins.fill(kLoadValue);
  set.loadValues.fill(kLoadValue);
  set.valid = false;
  return {set, set};
}

safety::LoadParameterTables HMCCompliance::getLoadParameterTables(bool) const {
  safety::LoadParameterTables tables;
  safety::initDefaultLimits(tables);
  return tables;
}

}  // namespace hmc
