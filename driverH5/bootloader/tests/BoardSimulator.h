#pragma once
// A scripted model of the boards' boot loaders behind IBootTransmitter. Each
// simulated device answers the controller's commands with the messages a
// board sends (as received records, source node and device filled in):
//   43  application information (layout 2, with the validation marker)
//   12  boot status 4 with the address it wants first
//   208 the next address (status 4), or status 7 once the image is complete
//   36  a restart: status 2 from its boot loader
//   40  status 6 (application running)
// It can also report 5, stay silent (missing devices) and ignore 40 (slow
// starts). Messages wait in the outbox until deliver() hands them to a
// parser (the boot data reader).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/bootloader/VersionInfo.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"

namespace boottest {

struct SimDevice {
  uint8_t node = 0;
  uint8_t device = 1;
  uint8_t pcbType = 0;
  uint32_t mcuType = 0;
  bool encryptionSupport = true;
  uint8_t state = 2;  // reported state
  bootloader::VersionInfo bootloader{1, 1, 0, 1, 0, 0, 0, 0x0B0B0B0B};
  bootloader::VersionInfo main{1, 1, 1, 1, 0, 0, 0, 0x0A0A0A0A};
  // The image to receive: the first address, the size, and the version
  // the device runs once it is complete.
  uint32_t imageStart = 0;
  uint32_t imageSize = 0;
  bootloader::VersionInfo imageVersion{1, 1, 1, 2, 0, 0, 0, 0x0C0C0C0C};
  bool validated = true;
  bool silent = false;      // answers nothing
  bool ignoresStart = false;  // after 40: never reports 6, answers nothing
  uint32_t nextAddress = 0;
  std::vector<uint8_t> received;
  std::vector<uint32_t> chunkAddresses;
};

class BoardSimulator : public bootloader::IBootTransmitter {
 public:
  SimDevice& add(const SimDevice& device) {
    devices_.push_back(device);
    return devices_.back();
  }
  SimDevice* find(uint8_t node, uint8_t device) {
    for (SimDevice& d : devices_)
      if (d.node == node && d.device == device) return &d;
    return nullptr;
  }
  std::deque<SimDevice>& devices() { return devices_; }

  bool sendCommand(uint8_t node, uint8_t mask, uint8_t command) override {
    commands.push_back({node, mask, command});
    for (SimDevice& d : devices_) {
      if (!addressed(d, node, mask) || d.silent) continue;
      switch (command) {
        case bootloader::CMD_SEND_APP_INFO: sendAppInfo(d); break;
        case bootloader::CMD_START_BOOTLOAD:
          d.state = 4;
          d.nextAddress = d.imageStart;
          d.received.clear();
          sendStatus(d);
          break;
        case bootloader::CMD_REBOOT:
          d.state = 2;
          sendStatus(d);
          break;
        case bootloader::CMD_START_APPLICATION:
          if (d.ignoresStart) {
            d.silent = true;  // busy starting: answers nothing more
            break;
          }
          d.state = 6;
          sendStatus(d);
          break;
        default: break;
      }
    }
    return true;
  }

  bool sendData(uint8_t node, uint8_t mask, uint32_t address, uint32_t count, const uint8_t* bytes) override {
    dataMessages++;
    dataBytes += count;
    for (SimDevice& d : devices_) {
      if (!addressed(d, node, mask) || d.silent || d.state != 4) continue;
      d.chunkAddresses.push_back(address);
      if (address == d.nextAddress) {
        d.received.insert(d.received.end(), bytes, bytes + count);
        d.nextAddress = address + count;
      }
      if (count == 0 || d.nextAddress >= d.imageStart + d.imageSize) {
        d.state = 7;
        d.main = d.imageVersion;
        d.main.present = 1;
      }
      sendStatus(d);
    }
    return true;
  }

  // A status of the device in its current (or a given) state.
  void sendStatus(SimDevice& d, int state = -1) {
    lowlevelinterface::RobotDataData m = record(d, bootloader::BOOT_STATUS_TYPE);
    const uint8_t flags = static_cast<uint8_t>(d.encryptionSupport ? 0 : 0x80);
    const uint8_t s = static_cast<uint8_t>(state >= 0 ? state : d.state);
    const uint8_t p[12] = {0,
                           static_cast<uint8_t>(d.mcuType),
                           0,
                           0,
                           flags,
                           d.pcbType,
                           s,
                           static_cast<uint8_t>(d.nextAddress),
                           static_cast<uint8_t>(d.nextAddress >> 8),
                           static_cast<uint8_t>(d.nextAddress >> 16),
                           static_cast<uint8_t>(d.nextAddress >> 24),
                           0};
    m.writeBytes(p, sizeof p);
    outbox.push_back(m);
  }

  void sendAppInfo(SimDevice& d) {
    lowlevelinterface::RobotDataData m = record(d, bootloader::APP_INFO_TYPE);
    std::vector<uint8_t> p;
    p.push_back(1);
    putLe(p, d.mcuType, 4);
    p.push_back(d.pcbType);
    p.push_back(3);  // board revision
    p.push_back(static_cast<uint8_t>((d.bootloader.present ? 1 : 0) | (d.main.present ? 2 : 0)));
    putLongRecord(p, d.bootloader);
    putLongRecord(p, d.main);
    p.push_back(d.state);
    putLe(p, d.validated ? bootloader::APP_INFO_VALIDATION_MARKER : 0, 4);
    while (p.size() < 80) p.push_back(0xAA);
    m.writeBytes(p.data(), p.size());
    outbox.push_back(m);
  }

  // Hands the waiting messages to the parser, oldest first.
  template <class Parser>
  size_t deliver(Parser& parser) {
    std::vector<lowlevelinterface::RobotDataData> batch;
    batch.swap(outbox);
    for (const auto& m : batch) parser.parse(m);
    return batch.size();
  }

  size_t count(uint8_t command, int node = -1) const {
    size_t n = 0;
    for (const auto& c : commands)
      if (c.command == command && (node < 0 || c.node == node)) ++n;
    return n;
  }

  struct Command {
    uint8_t node, mask, command;
  };
  std::vector<Command> commands;
  std::vector<lowlevelinterface::RobotDataData> outbox;
  uint64_t dataMessages = 0;
  uint64_t dataBytes = 0;

 private:
  static bool addressed(const SimDevice& d, uint8_t node, uint8_t mask) {
    return (node == bootloader::BROADCAST_NODE || node == d.node) && (mask & d.device) != 0;
  }
  static void putLe(std::vector<uint8_t>& p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void putLongRecord(std::vector<uint8_t>& p, const bootloader::VersionInfo& v) {
    putLe(p, 1, 4);
    p.push_back(static_cast<uint8_t>(v.applicationType < 0 ? 14 : v.applicationType));
    putLe(p, v.major, 2);
    putLe(p, v.minor, 2);
    putLe(p, v.patch, 2);
    putLe(p, v.word, 4);
    p.insert(p.end(), 13, 0);
    putLe(p, v.crc, 4);
  }
  static lowlevelinterface::RobotDataData record(const SimDevice& d, uint8_t type) {
    lowlevelinterface::RobotDataData m(0, 8, type);
    m.setSourceNode(d.node);
    m.setSourceDevice(d.device);
    m.setDestinationAddress(bootloader::CONTROLLER_ADDRESS);
    return m;
  }

  std::deque<SimDevice> devices_;  // references stay valid as devices are added
};

}  // namespace boottest
