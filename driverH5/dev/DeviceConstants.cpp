#include "driverH5/dev/DeviceConstants.h"

#include <cstdlib>

namespace dev {

std::string metricsFolderFrom(const char* varDir) {
  // Only an unset variable falls back; an empty one is used as given.
  const std::string base = varDir != nullptr ? varDir : "/tmp";
  return base + "/metrics";
}

const std::string& getMetricsFolder() {
  static const std::string folder = metricsFolderFrom(std::getenv("VKCONTROL_VARDIR"));
  return folder;
}

}  // namespace dev
