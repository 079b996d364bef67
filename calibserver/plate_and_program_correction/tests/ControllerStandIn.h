#pragma once
// An in-process stand-in for the controller link of the plate protocol, for
// the requests that never wait for a controller (reception, the fit, the
// listing, the refresh of the factory values): it keeps the state record a
// controller connection keeps, lets a test set what the controller has
// reported, and takes queued commands without acting on them. Tests of what
// a controller does with the commands run against the controller simulator
// (platform/controller_sim) over TCP.

#include <atomic>
#include <stdexcept>
#include <string>

#include "calibserver/client/IControllerLink.h"

namespace platetest {

class ControllerStandIn : public client::IControllerLink {
 public:
  void queueMessage(const std::string&) override {
    if (failQueue) throw std::runtime_error("controller link failed");
  }
  bool isConnected() const override { return true; }
  int getControllerGeneration() const override { return generation; }
  std::string getHost() const override { return "stand-in"; }
  client::controllerState& getState() override { return state; }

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
  std::atomic<int> generation{-1};
  bool failQueue = false;  // true: queueMessage throws
};

}  // namespace platetest
