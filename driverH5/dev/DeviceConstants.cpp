#include "driverH5/dev/DeviceConstants.h"

#include <cstdlib>

namespace dev {

std::string metricsFolderFrom(const char* varDir) {
  const std::string base = varDir != nullptr && varDir[0] != '\0' ? varDir : "/tmp";
  return base + "/metrics";
}

const std::string& getMetricsFolder() {
  static const std::string folder = metricsFolderFrom(std::getenv("VKCONTROL_VARDIR"));
  return folder;
}

}  // namespace dev
