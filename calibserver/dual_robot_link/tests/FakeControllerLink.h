#pragma once
// A controller link for the robot proxy's tests: the values of its
// robot-state record are set by the test, the connected flag and the
// generation too, and every text queued on it is recorded in order. No
// thread, no socket.

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "calibserver/client/IControllerLink.h"

namespace dualrobottest {

class FakeControllerLink : public client::IControllerLink {
 public:
  explicit FakeControllerLink(const std::string& host) { state.host.set(host); }

  void queueMessage(const std::string& text) override {
    queued.push_back(text);
    if (journal) journal->push_back(text);
  }
  bool isConnected() const override { return connected; }
  int getControllerGeneration() const override { return generation; }
  std::string getHost() const override { return state.host.get(); }
  client::controllerState& getState() override { return state; }

  // Every queued text from position `from` on, joined.
  std::string queuedSince(size_t from) const {
    std::string all;
    for (size_t i = from; i < queued.size(); ++i) all += queued[i];
    return all;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& q : queued) n += q == text ? 1 : 0;
    return n;
  }

  // ---- Scripting helpers ----------------------------------------------------
  // A generation-3 controller of the robot type, running, not stopped by
  // safety, no program, at the joints.
  void runningGeneration3(int robotType = 1) {
    connected = true;
    generation = 3;
    state.robotType.set(robotType);
    state.modeByte1.set(7);
    state.modeByte2.set(0);
    state.boardByte10.set(1);
    state.modeFlag6.set(0);
    state.modeFlag7.set(0);
  }
  void setJoints(std::initializer_list<double> q) {
    calibUtil::vector<double> v(static_cast<uint32_t>(q.size()));
    uint32_t i = 0;
    for (const double x : q) v.data[i++] = x;
    state.actualJointPositions.set(v);
  }
  void setProgramRunning(bool running) { state.modeFlag6.set(running ? 1 : 0); }
  void setProgramPaused(bool paused) { state.modeFlag7.set(paused ? 1 : 0); }
  void setTimestamp(uint64_t t) { state.stateTimestamp.set(t); }
  void setRobotMode(uint8_t mode) { state.modeByte1.set(mode); }
  void setControlMode(uint8_t mode) { state.modeByte2.set(mode); }

  client::controllerState state;
  bool connected = false;
  int generation = -1;
  std::vector<std::string> queued;
  // Also records the texts, and outlives the link (for a proxy's teardown).
  std::shared_ptr<std::vector<std::string>> journal;
};

}  // namespace dualrobottest
