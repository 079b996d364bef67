#pragma once
// An in-process stand-in for the controller link of the plate protocol: it
// keeps the state record a controller connection keeps and acts on the text
// commands queued for it as a controller does ("dh set checksum",
// "dh set value", "dh set status", "dh save", "dh load"), reporting the new
// values at once. Fault switches keep one reported value off, or never
// report a status.

#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/client/IControllerLink.h"

namespace platetest {

class ControllerStandIn : public client::IControllerLink {
 public:
  void queueMessage(const std::string& text) override {
    if (failQueue) throw std::runtime_error("controller link failed");
    std::lock_guard<std::mutex> guard(mutex);
    queued.push_back(text);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) apply(line);
  }
  bool isConnected() const override { return true; }
  int getControllerGeneration() const override { return generation; }
  std::string getHost() const override { return "stand-in"; }
  client::controllerState& getState() override { return state; }

  std::string allQueued() const {
    std::lock_guard<std::mutex> guard(mutex);
    std::string all;
    for (const std::string& t : queued) all += t;
    return all;
  }

  // A configuration as a controller sends it (kind 6, then kind 5).
  void sendConfiguration(const double theta[6], const double a[6], const double d[6], const double alpha[6],
                         int robotType, uint64_t id) {
    for (size_t i = 0; i < 6; ++i) {
      state.nominalTheta[i].set(theta[i]);
      state.nominalA[i].set(a[i]);
      state.nominalD[i].set(d[i]);
      state.nominalAlpha[i].set(alpha[i]);
    }
    state.robotType.set(robotType);
    generation = 3;
    state.kinematicsId.set(id);
  }

  client::controllerState state;
  int generation = -1;
  // Fault switches.
  double valueOffset = 0.0;   // added to every reported theta of joint 2
  bool reportStatus = true;   // false: "dh set status" is never reported
  bool failQueue = false;     // true: queueMessage throws
  int saves = 0, loads = 0;

 private:
  void apply(const std::string& line) {
    std::istringstream in(line);
    std::string dh, set, what;
    in >> dh;
    if (dh != "dh") return;
    in >> set;
    if (set == "save") {
      ++saves;
      return;
    }
    if (set == "load") {
      ++loads;
      return;
    }
    in >> what;
    if (what == "checksum") {
      size_t joint = 0;
      long long value = 0;
      in >> joint >> value;
      if (joint < 6) state.jointChecksums[joint].set(static_cast<uint32_t>(value));
    } else if (what == "value") {
      size_t index = 0;
      double value = 0;
      in >> index >> value;
      const size_t joint = index / 4;
      if (joint >= 6) return;
      switch (index % 4) {
        case 3:
          state.calibratedTheta[joint].set(value + (joint == 2 ? valueOffset : 0.0));
          break;
        case 2:
          state.calibratedAlpha[joint].set(value);
          break;
        case 1:
          state.calibratedA[joint].set(value);
          break;
        default:
          state.calibratedD[joint].set(value);
          break;
      }
    } else if (what == "status") {
      int status = 0;
      in >> status;
      if (reportStatus) state.calibrationStatus.set(status);
    }
  }

  mutable std::mutex mutex;
  std::vector<std::string> queued;
};

}  // namespace platetest
