#pragma once
// The metrics handler as the link sees it: a server whose collected metrics
// the link's state reset drops.

#include "driverH5/socketbridge/IBridgeServer.h"

namespace metricsmanager {

class IMetricsHandler : public socketbridge::IBridgeServer {
 public:
  virtual void requestReset() = 0;
};

}  // namespace metricsmanager
