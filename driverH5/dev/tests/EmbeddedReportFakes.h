/*
 * Lets tests drive the report handling from plain values: reportPackage encodes Report structs
 * into the bytes a handler parses, and the doubles answer its questions and record what it does.
 * Tests fill the public fields before the call and read them after it. The doubles neither check
 * indices nor take locks, so they suit short tests on one thread.
 */
#pragma once
// Test doubles for the embedded-module report handling: a recording
// last-state configuration, a log-hack switch, a network map of fixed pairs,
// an error-report recorder, and a builder of type-236 report packages.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "driverH5/dev/LogElement.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "vkcontrol/configuration/ILastConf.h"
#include "vkcontrol/configuration/ILogHack.h"

namespace embtest {

// Setters only store, and the index must be 0 to 5. Writing an angle does not mark the positions
// valid; that flag changes through its own setter alone.
class FakeLastConf : public configuration::ILastConf {
 public:
  int32_t pending = 0;
  int32_t disagreement = 0;
  math::Vector6d angles{};
  std::array<int32_t, 6> revolutions{};
  std::array<int32_t, 6> revolutionOffsets{};
  bool valid = false;
  bool wrist3Infinite = false;
  // Counts calls and not changes, so writing the same angle again is seen too.
  int angleWrites = 0;

  int32_t getDisagreementStatePending() const override { return pending; }
  void setDisagreementStatePending(int32_t p) override { pending = p; }
  int32_t getJointPositionDisagreementState() const override { return disagreement; }
  void setJointPositionDisagreementState(int32_t s) override { disagreement = s; }
  math::Vector6d getLastSeenJointAngles() const override { return angles; }
  void setLastSeenJointAngle(unsigned i, double a) override {
    angles[i] = a;
    ++angleWrites;
  }
  std::array<int32_t, 6> getLastSeenRevolutions() const override { return revolutions; }
  void setLastSeenRevolution(unsigned i, int32_t c) override { revolutions[i] = c; }
  bool isLastSeenJointPositionsValid() const override { return valid; }
  void setLastSeenJointPositionsValid(bool v) override { valid = v; }
  std::array<int32_t, 6> getLastSeenRevolutionOffsets() const override { return revolutionOffsets; }
  void setLastSeenRevolutionOffset(unsigned i, int32_t o) override { revolutionOffsets[i] = o; }
  bool getJointPositionLimitsIsInfiniteALDERwrist3() const override { return wrist3Infinite; }
  void setJointPositionLimitsIsInfiniteALDERwrist3(bool v) override { wrist3Infinite = v; }
  // Reports success but drops the value, so the disagreement field shows only what came through
  // setJointPositionDisagreementState.
  bool writeJointPositionDisagreementState(int32_t) override { return true; }
};

class FakeLogHack : public configuration::ILogHack {
 public:
  explicit FakeLogHack(bool enabled) : enabled_(enabled) {}
  bool isEmbLogEnabled() const override { return enabled_; }

 private:
  bool enabled_;
};

// Network id i holds node i unless a pair says otherwise; ids in `unmapped`
// hold none.
class FakeNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  std::vector<std::pair<int, int>> pairs;  // network id -> node id
  std::vector<int> unmapped;
  // Unmapped ids are tested first and win over a pair, then the first matching pair, then identity
  // for 0 to 15. With the pair {3, 5}, id 3 gives 5 and id 4 gives 4, while id 16 gives -1.
  int8_t getNodeId(int networkId) const override {
    for (int u : unmapped)
      if (u == networkId) return -1;
    for (auto& p : pairs)
      if (p.first == networkId) return static_cast<int8_t>(p.second);
    return networkId >= 0 && networkId < 16 ? static_cast<int8_t>(networkId) : -1;
  }
  // Searches the pairs from the node side and does not consult the unmapped list. With {3, 5},
  // node 5 gives 3 and node 3, having no pair, gives 3 as well.
  int8_t getNetworkId(int nodeId) const override {
    for (auto& p : pairs)
      if (p.second == nodeId) return static_cast<int8_t>(p.first);
    return nodeId >= 0 && nodeId < 16 ? static_cast<int8_t>(nodeId) : -1;
  }
};

class RecordingErrorSubscriber : public dev::datadatareader::IErrorMessageSubscriber {
 public:
  std::vector<std::pair<uint8_t, dev::messagehandler::LogElement>> reports;
  // Stores a copy, so the recorded report can still be read after parse has returned.
  void onErrorMessage(uint8_t source, const dev::messagehandler::LogElement& report) override {
    reports.emplace_back(source, report);
  }
};

// Tests fill this by position, as in {501, 7, 2, 1, 42}, so the order of the fields must not
// change.
struct Report {
  uint16_t code = 0;
  uint16_t subCode = 0;
  uint8_t level = 0;
  uint8_t dataType = 0;
  uint32_t data = 0;
};

// A type-236 message from messageSource inside a package from
// packageSource. countOverride replaces the count byte (to announce more
// reports than the payload holds).
inline lowlevelinterface::serdes::Package reportPackage(uint8_t messageSource, uint8_t packageSource,
                                                        const std::vector<Report>& reports,
                                                        int countOverride = -1) {
  lowlevelinterface::serdes::Package package;
  auto& m = package.getMessage();
  m.setType(236);
  m.setSourceAddress(messageSource);
  m.setDestinationAddress(0x80);
  m.write<uint8_t>(0);
  // Any override from 0 up is used, so a count of 0 can be announced too; -1 means the real
  // number. The count is one byte, so 256 would wrap to 0.
  m.write<uint8_t>(static_cast<uint8_t>(countOverride >= 0 ? countOverride : static_cast<int>(reports.size())));
  for (const Report& r : reports) {
    // Each report takes 1 + 1 + 2 + 2 + 1 + 1 + 4 = 12 bytes. The two fixed leading bytes come
    // back as reserved0 and reserved1.
    m.write<uint8_t>(0x11);
    m.write<uint8_t>(0x22);
    m.write<uint16_t>(r.code);
    m.write<uint16_t>(r.subCode);
    m.write<uint8_t>(r.level);
    m.write<uint8_t>(r.dataType);
    m.write<uint32_t>(r.data);
  }
  // Comes after the last write, and the package length is updated only afterwards, so that it
  // covers the finished message.
  m.finalize();
  package.updateLength();
  package.setSourceAddress(packageSource);
  package.setDestinationAddress(0x80);
  return package;
}

}  // namespace embtest
