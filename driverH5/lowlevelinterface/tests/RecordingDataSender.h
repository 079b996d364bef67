#pragma once
// A data sender that reaches no device: every record and every package
// handed to it is kept. For the tests of the boards' command code and of the
// boot messages.

#include <cstdint>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"

namespace llitest {

class RecordingDataSender : public lowlevelinterface::DataSender {
 public:
  // The folder only names a device that is never opened.
  explicit RecordingDataSender(const std::string& directory = "/nonexistent/")
      : lowlevelinterface::DataSender(directory, "none", map_, lowlevelinterface::charinterface::DATA_CAPACITY) {}
  void disconnect() override {}
  void connect() override {}
  bool connectIfNot() override { return true; }
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    sent.push_back(record);
    return 0;
  }
  int transmit(const lowlevelinterface::serdes::Package& package) override {
    packages.push_back(package);
    return 0;
  }

  // The special commands sent as records (type 240): destination node,
  // device and the payload bytes.
  struct Command {
    uint8_t node;
    uint32_t device;
    std::vector<uint8_t> bytes;
    bool operator==(const Command&) const = default;
  };
  std::vector<Command> commands() const {
    std::vector<Command> out;
    for (const auto& r : sent)
      if (r.getType() == 240)
        out.push_back({r.getDestinationNode(), r.getDestinationDevice(),
                       std::vector<uint8_t>(r.getData(), r.getData() + r.getLength())});
    return out;
  }
  std::vector<lowlevelinterface::RobotDataData> ofType(uint32_t type) const {
    std::vector<lowlevelinterface::RobotDataData> out;
    for (const auto& r : sent)
      if (r.getType() == type) out.push_back(r);
    return out;
  }
  void clear() {
    sent.clear();
    packages.clear();
  }

  std::vector<lowlevelinterface::RobotDataData> sent;
  std::vector<lowlevelinterface::serdes::Package> packages;

 private:
  class NoNetworkMap : public lowlevelinterface::INetworkMap {
   public:
    int8_t getNodeId(int) const override { return -1; }
    int8_t getNetworkId(int) const override { return -1; }
  };
  static inline NoNetworkMap map_;
};

}  // namespace llitest
