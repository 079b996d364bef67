#pragma once
// Process-wide constants of the robot device layer.

#include <cstdint>
#include <string>

#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/dev/metricsmanager/MetricsHandler.h"

namespace dev {

// The control cycle: 500 Hz, 0.002 s. The period is the safety layer's, so
// there is one value in the whole controller.
constexpr int32_t getControlFrequency() { return 500; }
constexpr double getControlPeriod() { return safety::kControlPeriod; }
static_assert(getControlPeriod() * getControlFrequency() == 1.0);

// The folder of the metrics files (the metrics handler's): varDir (or
// "/tmp" when null, that is when the variable is not set) followed by
// "/metrics", from VKCONTROL_VARDIR read once for the process.
using metricsmanager::getMetricsFolder;
using metricsmanager::metricsFolderFrom;

}  // namespace dev
