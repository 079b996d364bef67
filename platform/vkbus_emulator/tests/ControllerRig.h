#pragma once
// The controller's side of the bus for tests of the board models: the
// controller's own bus classes (control channel, data and priority senders
// and receivers) against an emulator with the arm's boards, and a reader
// thread per message channel that keeps what the controller received.
//
// `bootStep()` plays, once per cycle, the commands the controller's board
// code sends while it brings the arm up: 42 to the safety board until both
// processors run, 47 to power the arm, 23 to booting joints until both
// processors acknowledged, then 42 / 4 to the joints, 73 / 4 to the tool,
// 4 to the base filter board and the cable extenders, 42 / 20 / 4 to the
// teach pendant, 42 / 4 to the IMMI board. Everything it decides on comes
// from what the controller received, never from the models.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"

namespace vkbustest {

namespace vkbus = platform::vkbus;
namespace lli = lowlevelinterface;
using Device = shared::device::DeviceAddress_t;

// One message as the controller's receiver handed it over.
struct Received {
  vkbus::Channel channel = vkbus::Channel::Data;
  uint8_t type = 0;
  uint8_t source = 0;         // message source address
  uint8_t packageSource = 0;  // package source address
  vkbus::Bytes payload;       // padding included
  uint32_t soc = 0;           // the last control frame's count when it arrived
};

class ControllerRig {
 public:
  struct Options {
    vkbus::BusEmulator::Options bus;
    vkbus::ArmBoards::Options boards;
    bool withBoards = true;
  };

  explicit ControllerRig(const std::string& name) : ControllerRig(name, Options{}) {}
  ControllerRig(const std::string& name, Options options)
      : directory_(vktest::testDir() + "/" + name), emulator(directory_, options.bus) {
    ::signal(SIGPIPE, SIG_IGN);
    if (options.withBoards) boards = vkbus::ArmBoards::attach(emulator, options.boards);
    if (options.boards.cableExtenders) {
      map.nodeToNet[9] = 9;
      map.nodeToNet[10] = 10;
    }
    control = std::make_unique<lli::CommunicationControl>(emulator.directory(), map);
    control->getDataDataReceiver()->open();
    control->getPriorityDataReceiver()->open();
    readers_.emplace_back([this] { readLoop(*control->getDataDataReceiver(), vkbus::Channel::Data); });
    readers_.emplace_back([this] { readLoop(*control->getPriorityDataReceiver(), vkbus::Channel::PriorityData); });
    if (control->openRobotControl() < 0) throw std::runtime_error("cannot open the control channel");
  }

  ~ControllerRig() {
    stop_ = true;
    // End of file wakes the blocked readers.
    emulator.breakChannel(vkbus::Channel::Data);
    emulator.breakChannel(vkbus::Channel::PriorityData);
    for (auto& t : readers_) t.join();
    control->closeRobotControl();
  }

  // One lockstep cycle: a control frame up, the controller reads it and
  // answers with `tx`. Returns the frame's count (0 when none was read).
  uint32_t cycle() {
    emulator.step();
    return readAndAnswer();
  }
  uint32_t readAndAnswer() {
    if (control->receiveRobotControl(rx) != 0 || !rx.socReceived) return 0;
    soc_ = rx.socCount;
    control->sendRobotControl(tx);
    return rx.socCount;
  }

  // Cycles (with the boot script when `boot`) until `done` or `maxCycles`.
  template <class Pred>
  bool runUntil(Pred done, int maxCycles, bool boot = true) {
    for (int i = 0; i < maxCycles; ++i) {
      if (cycle() == 0) return false;
      if (boot) bootStep();
      // Let the readers take what the boards sent in this cycle.
      settle();
      if (done()) return true;
    }
    return false;
  }

  // Waits (briefly) until the readers have taken every message the
  // emulator wrote up-stream so far.
  void settle() {
    const uint64_t data = emulator.sentMessageCount(vkbus::Channel::Data);
    const uint64_t priority = emulator.sentMessageCount(vkbus::Channel::PriorityData);
    vktest::waitFor([&] { return taken_[0].load() >= data && taken_[1].load() >= priority; },
                    std::chrono::milliseconds(200));
  }

  // ---- What the controller received ---------------------------------------------
  std::optional<Received> latest(uint8_t type, uint8_t node, int device = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
      if (it->type == type && (it->source & 0x0F) == node && (device < 0 || (it->source >> 4) == device)) return *it;
    }
    return std::nullopt;
  }
  size_t count(uint8_t type, uint8_t node, int device = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Received& r : received_)
      if (r.type == type && (r.source & 0x0F) == node && (device < 0 || (r.source >> 4) == device)) ++n;
    return n;
  }
  std::vector<Received> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  int crcErrors(vkbus::Channel channel) const { return crcErrors_[channel == vkbus::Channel::Data ? 0 : 1].load(); }
  bool readerFailed(vkbus::Channel channel) const { return failed_[channel == vkbus::Channel::Data ? 0 : 1].load(); }

  // Board modes as the controller sees them; 0 before the first report.
  uint8_t jointMode(int node) const { return static_cast<uint8_t>(rx.joints[node - 1].getWord(1)); }
  uint8_t toolMode() const { return static_cast<uint8_t>(rx.tool.getWord(1)); }
  uint8_t modeFrom(uint8_t type, uint8_t node, int device = -1) const {
    auto r = latest(type, node, device);
    return r && !r->payload.empty() ? r->payload[0] : 0;
  }
  uint8_t safetyMainState(int device) const {
    auto r = latest(vkbus::boardmsg::SCB_STATUS, 0, device);
    return r && r->payload.size() > 1 ? r->payload[1] : 0;
  }
  uint8_t safetyByte(int device, size_t offset) const {
    auto r = latest(vkbus::boardmsg::SCB_STATUS, 0, device);
    return r && r->payload.size() > offset ? r->payload[offset] : 0;
  }
  float robotVoltage() const {
    auto r = latest(vkbus::boardmsg::SCB_STATUS, 0, 4);
    return r && r->payload.size() >= 17 ? vkbus::getLeFloat(r->payload.data() + 13) : 0.0f;
  }
  bool acknowledged(int node, int device, uint8_t command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Received& r : received_) {
      if (r.type == 240 && (r.source & 0x0F) == node && (r.source >> 4) == device && r.payload.size() >= 2 &&
          r.payload[0] == 254 && r.payload[1] == command)
        return true;
    }
    return false;
  }

  // The whole arm runs, as the controller sees it.
  bool armRunning() const {
    constexpr uint8_t RUN = vkbus::boardmode::RUNNING;
    for (int node = 1; node <= 6; ++node)
      if (jointMode(node) != RUN) return false;
    return toolMode() == RUN && modeFrom(vkbus::boardmsg::BFB_STATUS, 11) == RUN &&
           modeFrom(vkbus::boardmsg::TP_STATUS, 13) == RUN && safetyMainState(2) == RUN && safetyMainState(4) == RUN &&
           safetyByte(4, 3) == 5;
  }

  // ---- The controller's commands ------------------------------------------------
  void bootStep() {
    using namespace vkbus::boardmode;
    lli::DataSender& data = *control->getDataDataSender();
    lli::DataSender& priority = *control->getPriorityDataSender();
    const bool every5 = soc_ % 5 == 0, every10 = soc_ % 10 == 0;
    if (every10) {
      const uint8_t a = safetyMainState(2), b = safetyMainState(4);
      if (a == vkbus::safetystate::INITIALIZING || b == vkbus::safetystate::INITIALIZING) {
        data.sendSpecialCommand(0, 42);
      } else if (a == RUNNING && b == RUNNING && safetyByte(4, 3) == 1 && !powerRequested_) {
        data.sendSpecialCommand(0, 47);
        powerRequested_ = true;
      }
    }
    if (every5) {
      for (int node = 1; node <= 6; ++node) {
        const uint8_t mode = jointMode(node);
        const bool a = acknowledged(node, 2, 23), b = acknowledged(node, 4, 23);
        if (mode == BOOTING && (!a || !b)) {
          const uint8_t devices = static_cast<uint8_t>((a ? 0 : 2) | (b ? 0 : 4));
          priority.sendSpecialCommandPackage(static_cast<uint8_t>(map.getNetworkId(node)), devices, 23);
        } else if (mode == BOOTING) {
          data.sendSpecialCommand(static_cast<uint8_t>(node), 42);
        } else if (mode == IDLE) {
          data.sendSpecialCommand(static_cast<uint8_t>(node), 4);
        }
      }
      if (toolMode() == BOOTING) data.sendSpecialCommand(7, 73, uint8_t{0x5C});
      if (toolMode() == IDLE) data.sendSpecialCommand(7, 4);
      if (modeFrom(vkbus::boardmsg::BFB_STATUS, 11) == BOOTING) data.sendSpecialCommand(11, 4);
      for (uint8_t node : {uint8_t{9}, uint8_t{10}})
        if (modeFrom(vkbus::boardmsg::CABLE_EXTENDER_STATUS, node) == BOOTING) data.sendSpecialCommand(node, 4);
    }
    if (every10) {
      const uint8_t tp = modeFrom(vkbus::boardmsg::TP_STATUS, 13);
      if (tp == BOOTING) data.sendSpecialCommand(13, 42);
      if (tp == IDLE) data.sendSpecialCommand(13, count(vkbus::boardmsg::SERIAL_NUMBER, 13) == 0 ? 20 : 4);
      const uint8_t immi = modeFrom(vkbus::boardmsg::IMMI_STATUS, 14, 2);
      if (immi == BOOTING) data.sendSpecialCommand(14, 42);
      if (immi == IDLE) data.sendSpecialCommand(14, 4);
    }
  }

 private:
  std::string directory_;  // before the emulator, which is built in it

 public:
  llitest::TableMap map;
  vkbus::BusEmulator emulator;
  std::shared_ptr<vkbus::ArmBoards> boards;
  std::unique_ptr<lli::CommunicationControl> control;
  lli::RobotControlDataRx rx;
  lli::RobotControlDataTx tx;

 private:
  void readLoop(lli::DataReceiver& receiver, vkbus::Channel channel) {
    const size_t index = channel == vkbus::Channel::Data ? 0 : 1;
    while (!stop_) {
      lli::serdes::Package package;
      int result;
      try {
        result = receiver.receive(package);
      } catch (...) {
        if (!stop_) failed_[index] = true;
        return;
      }
      if (result == -2) {
        ++crcErrors_[index];
        ++taken_[index];
      }
      if (result != 1) continue;
      const lli::serdes::Message& m = package.getMessage();
      Received r;
      r.channel = channel;
      r.type = m.getType();
      r.source = m.getSource();
      r.packageSource = package.getSourceAddress();
      r.payload.assign(m.getData() + 4, m.getData() + 4 + m.getPayloadSize());
      r.soc = soc_.load();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(std::move(r));
      }
      ++taken_[index];  // only once it is in the list
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> soc_{0};
  bool powerRequested_ = false;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<int> crcErrors_[2] = {0, 0};
  std::atomic<bool> failed_[2] = {false, false};
  std::atomic<uint64_t> taken_[2] = {0, 0};
  std::vector<std::thread> readers_;
};

}  // namespace vkbustest
