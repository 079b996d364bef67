#pragma once
// A robot proxy over fake controller links, ticked by hand: the fixture of
// the proxy's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_link/tests/FakeControllerLink.h"
#include "calibserver/dual_robot_link/tests/RecordingMessageSink.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace dualrobottest {

inline calibUtil::vector<double> joints(std::initializer_list<double> q) {
  calibUtil::vector<double> v(static_cast<uint32_t>(q.size()));
  uint32_t i = 0;
  for (const double x : q) v.data[i++] = x;
  return v;
}

class ProxyFixture : public ::testing::Test {
 protected:
  ProxyFixture() {
    comm::simulationMode = false;
    comm::toolMode = true;
    owner.update();  // the owner waits in stopped, where ABORT reaches it
    owner.update();
    proxy = std::make_unique<dualRobot::Vkrobot>("Robot1", &owner, &sink, [this](const std::string& host) {
      auto made = std::make_unique<FakeControllerLink>(host);
      links.push_back(made.get());
      return made;
    });
  }
  ~ProxyFixture() override {
    proxy.reset();
    comm::simulationMode = false;
    comm::toolMode = true;
  }

  // The link made last.
  FakeControllerLink& link() { return *links.back(); }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) proxy->update();
  }
  // Ticks until the proxy has entered the state (at most `limit` ticks).
  bool tickUntil(int state, int limit = 20) {
    for (int i = 0; i < limit && proxy->getState() != state; ++i) tick();
    return proxy->getState() == state;
  }

  // Connected to a running generation-3 controller and idle.
  void bringToIdle(int robotType = 1) {
    ASSERT_TRUE(proxy->connect("10.0.0.1"));
    link().runningGeneration3(robotType);
    link().setJoints({0, -1.5, 0, -1.5, 0, 0});
    ASSERT_TRUE(tickUntil(calibUtil::stopped));
    proxy->setCommand(calibUtil::RESET);
    ASSERT_TRUE(tickUntil(calibUtil::idle));
  }

  // The owner heard ABORT from the proxy.
  bool ownerAborted() {
    owner.update();
    owner.update();
    owner.update();
    return owner.getState() == calibUtil::aborting || owner.getState() == calibUtil::aborted;
  }

  // The coded messages from position `from` on, without the state changes.
  std::vector<int> jobCodes(size_t from) const {
    std::vector<int> out;
    for (const int c : sink.codes(from)) {
      if ((c & 0xFFF0) != 0x8000) out.push_back(c);
    }
    return out;
  }

  calibtest::CalibLogReader log;
  RecordingMessageSink sink;
  calibUtil::baseState owner;
  std::vector<FakeControllerLink*> links;
  std::unique_ptr<dualRobot::Vkrobot> proxy;
};

}  // namespace dualrobottest
