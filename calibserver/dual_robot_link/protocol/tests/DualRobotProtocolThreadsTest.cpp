// The protocol with its control thread running on real robot proxies (over
// scripted controller links): requests from the connection's thread while
// the loop ticks. Meant to be run under ThreadSanitizer and AddressSanitizer
// as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_link/protocol/tests/ProtocolFixture.h"
#include "calibserver/dual_robot_link/tests/FakeControllerLink.h"
#include "testsupport/TestEnvironment.h"

namespace {

using protocoltest::Fixture;
using protocoltest::putString;
using protocoltest::request;

struct Shared {
  std::atomic<dualRobot::dualRobotControl*> control{nullptr};
  std::atomic<int> linksMade{0};
  std::atomic<int> slowLinksDeleted{0};
  std::atomic<bool> tickedWhileDeleting{false};
  // The connection's thread (the test's); a slow link deleted on another
  // thread does not wait, so that the test fails at once.
  std::thread::id connectionThread = std::this_thread::get_id();
  std::atomic<int> deletedElsewhere{0};
};

// A link whose destructor, for the slow host, waits for the loop to tick
// three more times (it must not run under the tick lock).
class SlowLink : public dualrobottest::FakeControllerLink {
 public:
  SlowLink(const std::string& host, Shared& shared) : FakeControllerLink(host), shared(shared) {
    if (!host.empty()) runningGeneration3();
    setJoints({0, -1.570796327, 0, -1.570796327, 0, 0});
    setTimestamp(1);
  }
  ~SlowLink() override {
    if (getHost() != "10.0.0.1") return;
    if (std::this_thread::get_id() != shared.connectionThread) {
      shared.deletedElsewhere.fetch_add(1);
      return;
    }
    dualRobot::dualRobotControl* c = shared.control.load();
    if (c != nullptr) {
      const uint64_t start = c->tickCount();
      if (vktest::waitFor([&] { return c->tickCount() >= start + 3; })) shared.tickedWhileDeleting.store(true);
    }
    shared.slowLinksDeleted.fetch_add(1);
  }
  Shared& shared;
};

dualRobot::dualRobotProtocol::ControlFactory realProxies(Shared& shared) {
  return [&shared](dualRobot::IDualCalibMessageHandler* sink, dualRobot::IPopupHandler* popups) {
    auto control = std::make_unique<dualRobot::dualRobotControl>(
        sink, popups,
        [&shared](const std::string& name, calibUtil::baseState* owner, dualRobot::IDualCalibMessageHandler* s) {
          return std::unique_ptr<dualRobot::IRobotProxy>(
              new dualRobot::Vkrobot(name, owner, s, [&shared](const std::string& host) {
                shared.linksMade.fetch_add(1);
                return std::unique_ptr<client::IControllerLink>(new SlowLink(host, shared));
              }));
        });
    shared.control.store(control.get());
    return control;
  };
}

std::string hosts(const std::string& a, const std::string& b) {
  std::string s = request(1);
  putString(s, a);
  putString(s, b);
  return s;
}

TEST(DualRobotProtocolThreads, AReplacedConnectionIsDeletedWhileTheLoopTicks) {
  Shared shared;
  {
    Fixture f(false, realProxies(shared));
    ASSERT_TRUE(f.send(hosts("10.0.0.1", "10.0.0.2")));
    ASSERT_TRUE(f.control().hasThread());
    ASSERT_TRUE(f.send(hosts("10.0.0.3", "10.0.0.2")));
    EXPECT_EQ(shared.deletedElsewhere.load(), 0);
    EXPECT_EQ(shared.slowLinksDeleted.load(), 1);
    EXPECT_TRUE(shared.tickedWhileDeleting.load()) << f.log.text();
    // A host the proxy refuses answers false; the other host is still taken.
    const int before = shared.linksMade.load();
    EXPECT_FALSE(f.send(hosts("bad host!", "10.0.0.4")));
    EXPECT_EQ(shared.linksMade.load(), before + 1);
    shared.control.store(nullptr);
  }
}

TEST(DualRobotProtocolThreads, RequestsWhileTheLoopTicksNeitherRaceNorDeadlock) {
  Shared shared;
  auto f = std::make_unique<Fixture>(false, realProxies(shared));
  ASSERT_TRUE(f->send(hosts("10.0.0.5", "10.0.0.6")));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(f->send(request(8)));  // connect
    ASSERT_TRUE(f->send(request(4, {0})));
    ASSERT_TRUE(f->send(request(19, {i, 1})));
    ASSERT_TRUE(f->send(request(12, {i & 15})));
    ASSERT_TRUE(f->send(request(2)));
    if (i % 5 == 0) {
      ASSERT_TRUE(f->send(hosts(i % 10 == 0 ? "10.0.0.7" : "10.0.0.5", "10.0.0.6")));
    }
    if (i % 7 == 0) {
      ASSERT_TRUE(f->send(request(13)));
    }
    (void)f->protocol->sendPendingIfActive(MSG_DONTWAIT);
    (void)f->pendingAtPeer();
  }
  const uint64_t ticks = f->control().tickCount();
  ASSERT_TRUE(vktest::waitFor([&] { return f->control().tickCount() > ticks + 2; }));
  // Torn down while it ticks, with messages still queued: every message is
  // freed (the leak check of the sanitizer run shows it).
  f->protocol->getMessages().addMessage(new dualRobot::dualCalibMessageCode(1, "left over"));
  shared.control.store(nullptr);
  f.reset();
}

}  // namespace
