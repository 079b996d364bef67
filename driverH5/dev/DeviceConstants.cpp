#include "driverH5/dev/DeviceConstants.h"

// The metrics folder is the metrics handler's (driverH5/dev/metricsmanager);
// the other constants are compile-time.
