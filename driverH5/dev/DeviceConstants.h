#pragma once
// Process-wide constants of the robot device layer.

#include <cstdint>
#include <string>

#include "driverH5/safety/SafetyLimits.h"

namespace dev {

// The control cycle: 500 Hz, 0.002 s. The period is the safety layer's, so
// there is one value in the whole controller.
constexpr int32_t getControlFrequency() { return 500; }
constexpr double getControlPeriod() { return safety::kControlPeriod; }
static_assert(getControlPeriod() * getControlFrequency() == 1.0);

// The folder of the metrics files: varDir (or "/tmp" when null, that is
// when the variable is not set) followed by "/metrics". An empty varDir is
// used as it is and gives "/metrics".
std::string metricsFolderFrom(const char* varDir);
// metricsFolderFrom the environment variable VKCONTROL_VARDIR, read once
// for the process.
const std::string& getMetricsFolder();

}  // namespace dev
