#pragma once
// The controller configuration interface as a plain record, for tests of any
// library that reads the configuration folder, the joint file names, the
// robot checksum or the bytecode-dump switch.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/configuration/IConfigConf.h"

namespace cfgtest {

class FakeConfigConf : public configuration::IConfigConf {
 public:
  FakeConfigConf() = default;
  explicit FakeConfigConf(std::string folder_, int32_t dumpBytecodeOnException_ = 0)
      : folder(std::move(folder_)), dumpBytecodeOnException(dumpBytecodeOnException_) {}

  int32_t getDumpBytecodeOnException() const override { return dumpBytecodeOnException; }
  std::string getConfigurationFolder() const override { return folder; }
  std::vector<std::string>& getJointFileNames() override { return jointFileNames; }
  uint32_t getRobotConfigChecksum() const override { return robotChecksum; }
  void setConfigurationFolder(const std::string& f) override { folder = f; }

  std::string folder;
  int32_t dumpBytecodeOnException = 0;
  std::vector<std::string> jointFileNames;
  uint32_t robotChecksum = 0;
};

}  // namespace cfgtest
