#pragma once
// Test doubles for the arm's small boards (tool, base filter board, cable
// extenders, teach pendant, IMMI board): a data sender that records every
// record it is handed instead of writing it, a stop modifier that records the
// faults raised, and builders of board messages as records and as packages.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"
#include "testsupport/TestEnvironment.h"

namespace boardtest {

class NoNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int) const override { return -1; }
  int8_t getNetworkId(int) const override { return -1; }
};

// Every special command and message goes through transmit: the records are
// kept, nothing reaches a device (the shared recording sender).
using RecordingDataSender = llitest::RecordingDataSender;

class RecordingStopModifier : public dev::safetymode::ISafetyStopModifier {
 public:
  struct Fault {
    int8_t source;
    uint32_t code;
    uint32_t subCode;
    uint32_t argument;
    bool operator==(const Fault&) const = default;
  };
  void protectiveStop(const errorcodes::ErrorBase&, uint64_t) override { ++protectiveStops; }
  void protectiveStop(uint32_t, uint32_t, uint64_t) override { ++protectiveStops; }
  void resetProtectiveStop() override {}
  void fault(int8_t source, const errorcodes::ErrorBase& error, uint64_t) override {
    faults.push_back({source, error.getCode(), error.getSubCode(), error.getArgument()});
  }
  void fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t, int32_t, uint32_t data) override {
    faults.push_back({source, code, subCode, data});
  }
  void resetFaultAndViolation() override {}

  std::vector<Fault> faults;
  int protectiveStops = 0;
};

// A board message as the priority reader hands it on: from (device, node),
// with the payload bytes given.
inline lowlevelinterface::RobotDataData boardRecord(uint8_t node, uint8_t device, uint32_t type,
                                                    const std::vector<uint8_t>& payload) {
  lowlevelinterface::RobotDataData r(0, 8, type);
  r.setSourceNode(node);
  r.setSourceDevice(device);
  if (!payload.empty()) r.writeBytes(payload.data(), payload.size());
  return r;
}

// A board message in a package as the data reader hands it on: the payload
// is padded to whole words as on the bus, and the read position is at the
// payload's start.
inline lowlevelinterface::serdes::Package boardPackage(uint8_t node, uint8_t device, uint32_t type,
                                                       const std::vector<uint8_t>& payload) {
  lowlevelinterface::serdes::Package package;
  lowlevelinterface::serdes::Message& m = package.getMessage();
  m.setDestination(8, 0);
  m.setSource(device, node);
  m.setType(static_cast<uint8_t>(type));
  if (!payload.empty()) m.append(payload.data(), static_cast<uint32_t>(payload.size()));
  m.finalize();
  package.updateLength();
  m.setPosition(lowlevelinterface::serdes::Message::HEADER_SIZE);
  return package;
}

inline void putFloat(std::vector<uint8_t>& bytes, size_t offset, float value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}
inline void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace boardtest
