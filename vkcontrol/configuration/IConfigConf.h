#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace configuration {

class IConfigConf {
 public:
  virtual ~IConfigConf() = default;
  // [Config] dump_bytecode_on_exception (0 when absent).
  virtual int32_t getDumpBytecodeOnException() const = 0;
  // A copy of the configuration folder; every file of the folder is named by
  // appending "/<name>" to it.
  virtual std::string getConfigurationFolder() const = 0;
  // [Joint] joint of "vkcontrol.conf": the six joint file names.
  virtual std::vector<std::string>& getJointFileNames() = 0;
  // [RobotConfig] Checksum.
  virtual uint32_t getRobotConfigChecksum() const = 0;
  virtual void setConfigurationFolder(const std::string& folder) = 0;

  std::string getConfigDirectory() const { return getConfigurationFolder(); }
};

}  // namespace configuration
