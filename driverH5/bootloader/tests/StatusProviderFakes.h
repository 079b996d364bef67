#pragma once
// A boot status provider with nodes and devices set by the test, for the
// report, the status socket and other readers of the boot status.

#include <memory>
#include <vector>

#include "driverH5/bootloader/BootDeviceData.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/VersionInfo.h"

namespace boottest {

// A device whose published fields the test sets.
class FakeBootDevice : public bootloader::BootDevice {
 public:
  FakeBootDevice(uint8_t node, uint8_t deviceId, int32_t state) {
    publishIdentity(node, deviceId);
    setState(state);
  }
  FakeBootDevice& board(uint32_t pcb, uint32_t mcu, uint8_t revision) {
    setPcbType(pcb);
    setMcuType(mcu);
    setBoardRevision(revision);
    return *this;
  }
  FakeBootDevice& validated(bool v) {
    setValidated(v);
    return *this;
  }
  FakeBootDevice& progress(uint32_t sent, uint32_t total) {
    setBytesSent(sent);
    setTotalSize(total);
    return *this;
  }
  FakeBootDevice& versions(const std::shared_ptr<bootloader::VersionInfo>& boot,
                           const std::shared_ptr<bootloader::VersionInfo>& main) {
    publishVersions(boot, main);
    return *this;
  }
  using bootloader::BootDevice::setState;
};

class FakeBootNode : public bootloader::IBootNodeData {
 public:
  FakeBootNode(uint8_t node, uint32_t pcb) : node_(node), pcb_(pcb) {}
  uint8_t getNetworkId() const override { return node_; }
  uint32_t getBoardType() const override { return pcb_; }
  int32_t getState() const override { return state; }
  std::vector<std::shared_ptr<bootloader::BootDevice>> getDevices() const override { return devices; }
  std::vector<std::shared_ptr<bootloader::BootDevice>> devices{4};
  int32_t state = bootloader::STATE_IDLE;

 private:
  uint8_t node_;
  uint32_t pcb_;
};

class FakeStatusProvider : public bootloader::IBootloaderStatusProvider {
 public:
  int32_t getBootState() override { return state; }
  bootloader::BootNodeList getBootNodes() override { return nodes; }
  std::shared_ptr<bootloader::IBootNodeData> getBootNode(uint8_t index) override {
    for (const auto& n : nodes)
      if (n && n->getNetworkId() == index) return n;
    return {};
  }
  std::shared_ptr<bootloader::BootDevice> getBootDevice(uint8_t, int32_t) override { return {}; }
  double getUpdateProgress() override { return progress; }
  int32_t state = bootloader::STATE_BOOTED;
  double progress = 0.0;
  bootloader::BootNodeList nodes;
};

inline std::shared_ptr<bootloader::VersionInfo> version(int32_t type, uint16_t major, uint16_t minor, uint16_t patch,
                                                        uint32_t crc) {
  auto v = std::make_shared<bootloader::VersionInfo>();
  v->present = 1;
  v->applicationType = type;
  v->major = major;
  v->minor = minor;
  v->patch = patch;
  v->crc = crc;
  return v;
}

}  // namespace boottest
