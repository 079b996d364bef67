#pragma once
// A calibration state machine on two scripted proxies, a recording sink and
// scripted pop-ups; tests tick it directly (one update is one 10 ms tick).

#include <functional>
#include <memory>
#include <string>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/dual_robot_sequence/CalibrationState.h"
#include "calibserver/dual_robot_sequence/SequenceTexts.h"
#include "calibserver/dual_robot_sequence/tests/FakePopups.h"
#include "calibserver/dual_robot_sequence/tests/FakeRobotProxy.h"
#include "calibserver/dual_robot_sequence/tests/FakeSink.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace sequencetest {

// The process-wide set-up values and flags, restored when a test ends.
struct ProcessValuesGuard {
  ProcessValuesGuard() {
    comm::toolMode = true;
    comm::simulationMode = false;
    dualRobot::selectedTrajectoryLevel0.clear();
    dualRobot::selectedTrajectoryLevel1.clear();
    dualRobot::moveParameter = "t=2";
    for (uint32_t i = 0; i < 12; ++i) dualRobot::measurementLimits.data[i] = 0.0;
    dualRobot::stillPositionLimit = 0.0;
    dualRobot::referenceDistanceBase = 0.0;
    dualRobot::referenceDistanceTcp = 0.0;
  }
  ~ProcessValuesGuard() {
    comm::toolMode = true;
    comm::simulationMode = false;
  }
};

class Sequence {
 public:
  explicit Sequence(bool withSink = true, bool withPopups = true) {
    state = std::make_unique<dualRobot::calibrationState>(
        withSink ? &sink : nullptr, withPopups ? &popups : nullptr,
        [this](const std::string& name, calibUtil::baseState*, dualRobot::IDualCalibMessageHandler*) {
          auto p = std::make_unique<FakeRobotProxy>(name, name == "Robot1" ? "10.0.0.1" : "10.0.0.2");
          (name == "Robot1" ? r1 : r2) = p.get();
          return std::unique_ptr<dualRobot::IRobotProxy>(std::move(p));
        });
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) state->update();
  }
  // Ticks until pred() holds (at most max ticks); the last value of pred().
  bool tickUntil(const std::function<bool()>& pred, int max = 3000) {
    for (int i = 0; i < max; ++i) {
      if (pred()) return true;
      state->update();
    }
    return pred();
  }
  bool reachIdle() {
    return tickUntil([this] { return state->getState() == calibUtil::idle && state->job == 0; });
  }
  // Runs a started job until the machine is idle again.
  bool runJob(int max = 3000) {
    tick();
    return tickUntil([this] { return state->getState() == calibUtil::idle && state->job == 0; }, max);
  }

  // Restarts the calibration log in the test's own folder first.
  calibtest::CalibLogReader log;
  ProcessValuesGuard values;
  FakeSink sink;
  FakePopups popups;
  FakeRobotProxy* r1 = nullptr;
  FakeRobotProxy* r2 = nullptr;
  std::unique_ptr<dualRobot::calibrationState> state;
};

}  // namespace sequencetest
