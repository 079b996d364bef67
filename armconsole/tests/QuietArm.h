#pragma once
// The arm seam's fakes with a link that records nothing, so that a control
// cycle over them allocates nothing of its own (the recording link's call
// log does): for the no-allocation test and the benchmark.

#include <atomic>

#include "armconsole/arm/tests/FakeArm.h"

namespace logger {
namespace test {

class QuietLink : public arm::ILink {
 public:
  bool open() override { return true; }
  void read() override { reads.fetch_add(1, std::memory_order_relaxed); }
  void send(int32_t) override { sends.fetch_add(1, std::memory_order_relaxed); }
  void close() override {}
  void stopBlockAndFlush() override {}
  void restart() override {}
  void setFolder(const std::string&) override {}
  void resetStates() override {}
  void gotoPowerOff() override {}
  void zeroAllJoints() override {}
  void setBrakeFailurePowerOff(bool) override {}
  void resetTpUsb() override {}
  void requestAppInfo() override {}
  void rebootBoards() override {}
  void sendSpecialCommand81() override {}
  void sendSpecialCommand88() override {}
  bool sendSpecialCommand83(int8_t, uint8_t) override { return true; }
  std::shared_ptr<bootloader::IBootNodeData> getBootEntry(uint8_t) override { return nullptr; }
  bootloader::IBootloaderStatusProvider& getBootStatusProvider() override { return boot; }

  arm::test::FakeBootStatusProvider boot;
  std::atomic<long> reads{0};
  std::atomic<long> sends{0};
};

// The fakes of FakeArm with the quiet link in place of the recording one.
struct QuietArm {
  arm::test::FakeArm fake;
  QuietLink link;
  arm::ArmDevices devices() {
    return arm::ArmDevices{link,        fake.joints,          fake.teachPendant,   fake.safetyBoard,
                           fake.tool,   fake.immi,            fake.baseFilterBoard, fake.cableExtenders,
                           fake.robotMode, fake.safetyMode};
  }
};

}  // namespace test
}  // namespace logger
