#pragma once
// Test doubles for the board file transfers: a data sender that records
// what the file handlers send, file messages as boards send them, and a
// board-side file store that answers download requests and uploads the way
// the joints do, so that a whole download, upload and read-back runs without
// a bus.

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "driverH5/dev/BoardFileData.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"

namespace boardfiletest {

using Bytes = std::vector<uint8_t>;

class NoFileNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int) const override { return -1; }
  int8_t getNetworkId(int) const override { return -1; }
};

// Joint configuration with selectable joints.
class FileJointConf : public bridgetest::FakeJointConf {
 public:
  bool isJointPresent(int index) const override { return index >= 0 && index < 6 && configured[index]; }
  bool configured[6] = {true, true, true, true, true, true};
};

// Records every record and package handed to it (never opens a device).
class FileSender : public lowlevelinterface::DataSender {
 public:
  FileSender()
      : lowlevelinterface::DataSender(vktest::testDir(), "none", map_, lowlevelinterface::charinterface::DATA_CAPACITY) {}
  bool connectIfNot() override { return true; }
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    std::lock_guard<std::mutex> guard(lock_);
    records.push_back(record);
    return 0;
  }
  int transmit(const lowlevelinterface::serdes::Package& package) override {
    std::lock_guard<std::mutex> guard(lock_);
    packages.push_back(package);
    return 0;
  }
  // Takes the records sent since the last call.
  std::vector<lowlevelinterface::RobotDataData> take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<lowlevelinterface::RobotDataData> out;
    out.swap(records);
    return out;
  }
  std::vector<lowlevelinterface::RobotDataData> records;
  std::vector<lowlevelinterface::serdes::Package> packages;

 private:
  std::mutex lock_;
  static inline NoFileNetworkMap map_;
};

// A file message (195 data, 196 acknowledgement) from (node, device) to the
// controller, its read position at payload byte 0, as the board-message
// distribution hands it on.
inline lowlevelinterface::serdes::Package fileMessage(uint8_t type, uint8_t node, uint8_t device, uint8_t fileType,
                                                      uint8_t version, uint8_t status, uint32_t part,
                                                      const Bytes& content = {}) {
  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType(type);
  m.setSource(device, node);
  m.setDestinationAddress(0x80);
  m.write<uint8_t>(0);
  m.write<uint8_t>(fileType);
  m.write<uint8_t>(version);
  m.write<uint8_t>(status);
  m.write<uint32_t>(part);
  if (!content.empty()) m.append(content.data(), static_cast<uint32_t>(content.size()));
  m.finalize();
  package.updateLength();
  m.setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
  return package;
}

// What a record's payload holds: [0, file type, version, status, part,
// content...] for file data, [76, file type, version, part] for requests.
struct Sent {
  uint32_t type = 0;
  uint8_t node = 0;
  uint8_t device = 0;
  uint8_t fileType = 0;
  uint8_t version = 0;
  uint32_t part = 0;
  Bytes content;
};

inline Sent decode(const lowlevelinterface::RobotDataData& r) {
  Sent s;
  s.type = r.getType();
  s.node = r.getDestinationNode();
  s.device = static_cast<uint8_t>(r.getDestinationDevice());
  const uint8_t* d = r.getData();
  if (s.type == lowlevelinterface::SPECIAL_COMMAND_TYPE) {
    s.fileType = d[1];
    s.version = d[2];
    s.part = d[3];
  } else {
    s.fileType = d[1];
    s.version = d[2];
    std::memcpy(&s.part, d + 4, 4);
    s.content.assign(d + 8, d + r.getLength());
  }
  return s;
}

// The joints' side: files per (file type, node, device), each a map of
// parts. A request for a part is answered with it (status 2) or with "no
// file" (status 3), or "invalid" (status 1) for a file marked so; an upload
// part is stored and acknowledged (status 2 for the last part, else 0).
class FakeFileBoards {
 public:
  struct File {
    uint8_t version = 0;
    std::map<uint32_t, Bytes> parts;
    bool invalid = false;
  };
  using Key = std::tuple<uint8_t, uint8_t, uint8_t>;  // file type, node, device

  explicit FakeFileBoards(std::map<uint8_t, uint32_t> partCounts = {{0, 2}, {1, 2}, {2, 1}})
      : partCounts_(std::move(partCounts)) {}

  void put(uint8_t fileType, uint8_t node, File file, uint8_t device = 2) {
    files_[{fileType, node, device}] = std::move(file);
  }
  std::optional<File> get(uint8_t fileType, uint8_t node, uint8_t device = 2) const {
    auto it = files_.find({fileType, node, device});
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // Nodes that answer nothing.
  std::vector<uint8_t> silentNodes;

  // Answers everything the sender took since the last call through the
  // provider; returns how many records were handled.
  size_t answer(FileSender& sender, dev::FileDataProvider& provider) {
    const auto records = sender.take();
    for (const auto& r : records) {
      const Sent s = decode(r);
      bool silent = false;
      for (uint8_t n : silentNodes) silent = silent || n == s.node;
      if (silent) continue;
      if (s.type == lowlevelinterface::SPECIAL_COMMAND_TYPE && r.getData()[0] == dev::FILE_DOWNLOAD_REQUEST_COMMAND) {
        ++requests;
        auto it = files_.find({s.fileType, s.node, s.device});
        lowlevelinterface::serdes::Package p;
        if (it == files_.end()) {
          p = fileMessage(195, s.node, s.device, s.fileType, 0, 3, s.part);
        } else if (it->second.invalid) {
          p = fileMessage(195, s.node, s.device, s.fileType, it->second.version, 1, s.part);
        } else {
          p = fileMessage(195, s.node, s.device, s.fileType, it->second.version, 2, s.part, it->second.parts[s.part]);
        }
        provider.parse(p.getMessage());
      } else if (s.type == dev::FILE_DATA_MESSAGE_TYPE) {
        ++uploads;
        File& f = files_[{s.fileType, s.node, s.device}];
        f.version = s.version;
        f.invalid = false;
        f.parts[s.part] = s.content;
        const bool last = s.part + 1 >= partCounts_[s.fileType];
        auto p = fileMessage(196, s.node, s.device, s.fileType, s.version, last ? 2 : 0, s.part);
        provider.parse(p.getMessage());
      }
    }
    return records.size();
  }

  uint64_t requests = 0;
  uint64_t uploads = 0;

 private:
  std::map<Key, File> files_;
  std::map<uint8_t, uint32_t> partCounts_;
};

// Steps `step` and lets the boards answer, advancing the controller clock by
// `stepUs` each time, until `done` or `maxSteps`; true when done.
template <class Step, class Done>
bool run(Step step, Done done, FakeFileBoards& boards, FileSender& sender, dev::FileDataProvider& provider,
         int maxSteps = 2000, uint64_t stepUs = 10000) {
  for (int i = 0; i < maxSteps; ++i) {
    if (done()) return true;
    step();
    boards.answer(sender, provider);
    utility::advanceControllerTime(stepUs);
  }
  return done();
}

}  // namespace boardfiletest
