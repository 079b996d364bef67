#pragma once
// A boot loader that boots nothing, for a link built before the boot system
// exists: it reports the boards as booted (state 4) with no boot nodes, so
// the network map stays the one built from the configuration. Boot messages
// handed to it are counted and dropped.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/bootloader/IBootLoader.h"
#include "utility/Mutex.h"

namespace bootloader {

class NullBootLoader : public IBootLoader {
 public:
  static constexpr int32_t BOOTED = 4;

  int32_t getBootState() override { return state_.load(); }
  BootNodeList getBootNodes() override { return {}; }
  std::shared_ptr<IBootNodeData> getBootNode(uint8_t) override { return {}; }
  std::shared_ptr<BootDevice> getBootDevice(uint8_t, int32_t) override { return {}; }
  double getUpdateProgress() override { return 0.0; }

  void clearNodes() override { clears_.fetch_add(1); }
  int32_t step(IRebootStrategy&) override {
    steps_.fetch_add(1);
    return state_.load();
  }
  void clearNodesExceptFpgaTpImmi() override {}
  void parse(const lowlevelinterface::RobotDataData&) override { parsed_.fetch_add(1); }

  std::shared_ptr<IBootNodeData> getNodeByNetworkId(uint8_t) override { return {}; }
  int32_t getBootError(uint8_t, int32_t) override { return 0; }
  void setFolder(const std::string& folder) override {
    utility::AutoLock lock(mutex_);
    folder_ = folder;
  }
  void requestClearNodesExceptFpgaTpImmi() override {}
  size_t countArmNodes() override { return 0; }
  size_t countJointNodes() override { return 0; }
  size_t countCableExtenderNodes() override { return 0; }

  void setBootState(int32_t state) { state_.store(state); }
  std::string getFolder() {
    utility::AutoLock lock(mutex_);
    return folder_;
  }
  uint64_t getSteps() const { return steps_.load(); }
  uint64_t getParsed() const { return parsed_.load(); }
  uint64_t getClears() const { return clears_.load(); }

 private:
  std::atomic<int32_t> state_{BOOTED};
  std::atomic<uint64_t> steps_{0};
  std::atomic<uint64_t> parsed_{0};
  std::atomic<uint64_t> clears_{0};
  utility::Mutex mutex_;
  std::string folder_;
};

}  // namespace bootloader
