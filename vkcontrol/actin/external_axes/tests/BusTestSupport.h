#pragma once
// Test support for the shared-memory bus: unique object names removed at the
// end of a test, the kit's log lines, files in the test's HOME, and a bus
// configured on its own segment with the external-axes peer program on the
// other side.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actin/tests/KitLogTestSupport.h"
#include "platform/actin/tests/ShmTestSupport.h"
#include "platform/external_axes_peer/ForkedPeer.h"
#include "vkcontrol/actin/external_axes/BuiltinBusLayout.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/external_axes/RealExternalAxesBusImpl.h"

namespace bus_test {

using kit_test::ScopedUnlink;
using kit_test::uniqueName;

inline std::string homeFile(const std::string& name) { return std::string(std::getenv("HOME")) + "/" + name; }

inline std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = homeFile(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool shmExists(const std::string& name) {
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The kit's log lines of one level since the last call; lines of other
// levels are dropped.
inline std::vector<std::string> takeLines(int level) {
  std::vector<std::string> texts;
  for (const auto& l : kit_test::CapturedLines::instance().take()) {
    EXPECT_EQ(l.logger, "default");
    if (l.level == level) texts.push_back(l.text);
  }
  return texts;
}

// All lines since the last call as "<level> <text>".
inline std::vector<std::string> takeAllLines() {
  std::vector<std::string> texts;
  for (const auto& l : kit_test::CapturedLines::instance().take()) texts.push_back(std::to_string(l.level) + " " + l.text);
  return texts;
}

// Captures the kit's "default" logger for the test.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { kit_test::captureDefaultLogger(); }
  void TearDown() override { EcLogging::resetForTesting(); }
};

// Unique segment and synchronisation names, removed when the test ends.
struct BusNames {
  BusNames() : segment(uniqueName("eab")), sync(uniqueName("eabsync")), unlinkSegment(segment), unlinkSync(sync) {}
  // `file` must outlive the configuration (it is a view).
  actin::ExternalAxesBusConfig config(std::string_view file = {}, double threshold = 0.5,
                                      std::uint32_t tolerance = 5) const {
    actin::ExternalAxesBusConfig c;
    c.configFile = file;
    c.segmentName = segment;
    c.syncChannelName = sync;
    c.livenessThreshold = threshold;
    c.idleTolerance = tolerance;
    return c;
  }
  std::string segment;
  std::string sync;
  ScopedUnlink unlinkSegment;
  ScopedUnlink unlinkSync;
};

// A bus configured from the built-in document on its own segment, enabled,
// with the peer program attached. A cycle is the runtime's: send, the peer
// serves the notification, receive.
class PeerBus {
 public:
  explicit PeerBus(std::uint32_t tolerance = 5, double threshold = 0.5, bool withPeer = true) {
    bus.configure(names.config({}, threshold, tolerance));
    bus.enable(true);
    layout_ = writeFile(names.segment + ".xml", std::string(actin::external_axes::kBuiltinBusLayout));
    if (withPeer) {
      peer = std::make_unique<external_axes_peer::ForkedPeer>(
          EXTERNAL_AXES_PEER_PROGRAM,
          std::vector<std::string>{"--layout", layout_, "--segment", names.segment, "--sync", names.sync});
      EXPECT_TRUE(peer->attached()) << peer->greeting();
    }
  }

  actin::external_axes::RealExternalAxesBusImpl& impl() {
    return dynamic_cast<actin::external_axes::RealExternalAxesBusImpl&>(bus.activeImpl());
  }

  // send, the notification served, receive.
  void cycle() {
    impl().send();
    ++notified_;
    ASSERT_TRUE(peer->awaitServed(notified_));
    impl().receive();
  }

  std::array<bool, 6> live() {
    bool l[6];
    impl().getLiveAxes(l);
    return {l[0], l[1], l[2], l[3], l[4], l[5]};
  }

  std::array<std::uint64_t, 6> lastTimestamps() {
    std::uint64_t t[6];
    impl().getLastReceivedTimestamps(t);
    return {t[0], t[1], t[2], t[3], t[4], t[5]};
  }

  BusNames names;
  actin::ExternalAxesBus bus;
  std::unique_ptr<external_axes_peer::ForkedPeer> peer;
  std::uint64_t notified_ = 0;

 private:
  std::string layout_;
};

inline std::array<bool, 6> allLive(bool v) { return {v, v, v, v, v, v}; }

}  // namespace bus_test
