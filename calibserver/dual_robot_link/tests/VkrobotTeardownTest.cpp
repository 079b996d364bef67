// A robot proxy on a real controller connection to a fake controller: when
// the proxy goes away while a program it started may still run, the
// controller receives the program stop before the connection closes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "calibserver/client/tests/FakeController.h"
#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_link/tests/RecordingMessageSink.h"

namespace {

using namespace fakecontroller;

bool waitFor(const std::function<bool()>& condition, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Kind 0 of a generation-3 controller: time stamp, the running flag, robot
// mode 7 (running), control mode 0.
Bytes robotMode(uint64_t timestamp, bool programRunning) {
  Bytes b;
  putU64(b, timestamp);
  for (int flag = 1; flag <= 7; ++flag) putU8(b, flag == 6 ? (programRunning ? 1 : 0) : (flag == 1 ? 1 : 0));
  putU8(b, 7);
  putU8(b, 0);
  putF64(b, 1.0);
  putF64(b, 1.0);
  putF64(b, 0.0);
  putU8(b, 0);
  return subPackage(0, b);
}

// Kind 3 of a generation-3 controller that is not stopped by safety (its
// last byte 1).
Bytes boardNotStopped() {
  Bytes b = kind3(3, 0, 0, false, true);
  b.back() = 1;
  return b;
}

class VkrobotTeardown : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controller.bound());
    owner.update();
    owner.update();
    proxy = std::make_unique<dualRobot::Vkrobot>("Robot1", &owner, &sink);
    ASSERT_TRUE(proxy->connect(controller.address()));
    ASSERT_TRUE(waitFor([&] { return controller.hasClient(); }));
    ASSERT_TRUE(controller.send(robotState({kind6(8, 1, 3, false)})));
    ASSERT_TRUE(controller.send(robotState({robotMode(1000000, false), kind1(0.0), boardNotStopped()})));
    ASSERT_TRUE(waitFor([&] { return proxy->isRunning() && !proxy->isStopped(); }));
    tickUntil(calibUtil::stopped);
    proxy->setCommand(calibUtil::RESET);
    ASSERT_TRUE(tickUntil(calibUtil::idle));
  }

  bool tickUntil(int state) {
    for (int i = 0; i < 50 && proxy->getState() != state; ++i) proxy->update();
    return proxy->getState() == state;
  }

  // A move far from the joints: its program reaches the controller, which
  // then reports it running.
  void startMove() {
    calibUtil::vector<double> target(6);
    for (uint32_t i = 0; i < 6; ++i) target.data[i] = 0.5;
    ASSERT_TRUE(proxy->startMove(target, false, "t=2"));
    ASSERT_TRUE(tickUntil(calibUtil::execute));
    ASSERT_TRUE(waitFor([&] { return controller.received().find("def move():\n") != std::string::npos; }));
    ASSERT_TRUE(controller.send(robotState({robotMode(1000010, true), kind1(0.0)})));
    ASSERT_TRUE(waitFor([&] {
      client::controllerState* s = proxy->isConnected();
      return s != nullptr && s->modeFlag6.get() != 0;
    }));
    proxy->update();
    ASSERT_EQ(proxy->getState(), calibUtil::execute);
  }

  FakeController controller;
  dualrobottest::RecordingMessageSink sink;
  calibUtil::baseState owner;
  std::unique_ptr<dualRobot::Vkrobot> proxy;
};

TEST_F(VkrobotTeardown, ARunningProgramIsStoppedBeforeTheConnectionCloses) {
  startMove();
  proxy.reset();
  ASSERT_TRUE(waitFor([&] { return !controller.hasClient(); }));  // closed, everything read
  const std::string received = controller.received();
  const size_t program = received.find("def move():\n");
  const size_t stop = received.rfind("stop program\n");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_GT(stop, program);
  EXPECT_EQ(stop + 13, received.size());  // the last text
}

TEST_F(VkrobotTeardown, AFinishedJobSendsNoStop) {
  startMove();
  ASSERT_TRUE(controller.send(robotState({robotMode(9000000, false), kind1(0.0)})));
  ASSERT_TRUE(waitFor([&] {
    client::controllerState* s = proxy->isConnected();
    return s != nullptr && s->modeFlag6.get() == 0;
  }));
  ASSERT_TRUE(tickUntil(calibUtil::complete));
  proxy.reset();
  ASSERT_TRUE(waitFor([&] { return !controller.hasClient(); }));
  EXPECT_EQ(controller.received().find("stop program\n"), std::string::npos);
}

TEST_F(VkrobotTeardown, ADisconnectStopsTheProgramOnTheOldConnection) {
  startMove();
  ASSERT_TRUE(proxy->connect(""));
  auto retired = proxy->takeRetiredConnections();
  ASSERT_EQ(retired.size(), 1u);
  retired.clear();  // the caller deletes it, outside its tick lock
  ASSERT_TRUE(waitFor([&] { return !controller.hasClient(); }));
  const std::string received = controller.received();
  ASSERT_GE(received.size(), 13u);
  EXPECT_EQ(received.substr(received.size() - 13), "stop program\n");
}

}  // namespace
