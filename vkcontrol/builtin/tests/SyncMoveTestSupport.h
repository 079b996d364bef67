#pragma once
// The neighbours of the synchronised axis-group moves in their tests and
// benchmarks: the motion environment with a device that carries the world
// model of the axis groups (the device the runtime was built with), a
// simulated shadow and a recording protective stop, and a call's arguments.
// Header-only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "errorcodes/ErrorBase.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace syncmovetest {

using math::Vector6d;

struct StopRecord {
  std::uint32_t code;
  std::uint32_t subCode;
  std::uint32_t argument;
  bool stopProgram;
};

// The largest step an axis takes in one cycle and the largest change of its
// step between cycles, over positions commanded one a cycle from `start` (at
// rest before the first, at rest after the last).
struct StepPeaks {
  double step = 0.0;
  double change = 0.0;
};
inline StepPeaks stepPeaks(const std::vector<double>& positions, double start) {
  StepPeaks peaks;
  double last = start;
  double step = 0.0;
  for (double p : positions) {
    const double d = p - last;
    peaks.step = std::max(peaks.step, std::fabs(d));
    peaks.change = std::max(peaks.change, std::fabs(d - step));
    step = d;
    last = p;
  }
  peaks.change = std::max(peaks.change, std::fabs(step));
  return peaks;
}

class RecordingStop : public runtime::IProtectiveStop {
 public:
  void protectiveStop(const errorcodes::ErrorBase& error, bool stopProgram) override {
    stops.push_back({error.getCode(), error.getSubCode(), error.getArgument(), stopProgram});
  }
  void unlockProtectiveStop() override {}
  std::vector<StopRecord> stops;
};

// A motion environment (`Base`) with a device that carries the world model
// of the axis groups (the device the runtime was built with), a simulated
// shadow, the simulation flag and a protective stop: the one environment
// fake of the synchronised moves, over the plain motion environment
// (SyncEnvironment) or over one with the move hand-over of the process and
// circular moves.
template <class Base>
class SyncDevices : public Base {
 public:
  dev::IRobotDevice* getRealDevice() override { return real; }
  dev::IRobotDevice* getShadowDevice() override { return shadow; }
  bool isSimulated() override { return simulated; }
  runtime::IProtectiveStop* getProtectiveStop() override { return stop; }

  dev::IRobotDevice* real = nullptr;
  dev::IRobotDevice* shadow = nullptr;
  bool simulated = false;
  runtime::IProtectiveStop* stop = nullptr;
};

using SyncEnvironment = SyncDevices<movetest::MotionEnvironment>;

// A simulated device whose world model (from the test configuration) holds
// the axis groups, on the simulated external-axes bus.
struct GroupDevice {
  // `folder`: the configuration folder the world model is set up from.
  explicit GroupDevice(const std::string& folder) {
    actin::testing::setUpModel(device.getWorldModel(), folder);
    device.getExternalAxesBus().useSimulation();
  }
  actin::interfaces::IAxisGroup& groups() { return device.getAxisGroup(); }
  // A group of linear axes, each below the one before, at known positions 0;
  // the bus is switched on.
  void addGroup(const std::string& group, const std::vector<std::string>& axes, double vLimit = 10.0) {
    groups().addAxisGroup(std::nullopt, group, math::Transform3d(), "base");
    std::string parent = group;
    for (const std::string& axis : axes) {
      actin::AxisDefinition d;
      d.name = axis;
      d.parent = parent;
      d.type = 1;
      d.maxVelocity = vLimit;
      // Loose enough for the blends the tests take the group through (an
      // axis reversing within a blend): a move never takes an axis beyond
      // its acceleration limit.
      d.maxAcceleration = 2000.0;
      d.positionDefined = true;
      groups().addAxis(group, d);
      parent = axis;
    }
    device.getExternalAxesBus().enable(true);
  }

  kintest::TestArm arm;
  dev::SimulationDevice device{arm.model.get(), &arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002};
};

// The call's arguments: goal, a, v, t, r, then name and axis_target (None
// for an empty optional).
inline std::function<void(runtime::ValueStack&)> syncGoal(const Vector6d& q, double r, std::optional<std::string> group,
                                                   std::optional<std::vector<double>> targets, double a = 1.2,
                                                   double v = 0.8) {
  return [=](runtime::ValueStack& s) {
    s.pushNumberList(q);
    s.pushFloat(a);
    s.pushFloat(v);
    s.pushFloat(0.0);
    s.pushFloat(r);
    if (group)
      s.pushString(*group);
    else
      s.pushNone();
    if (targets)
      s.pushNumberList(*targets);
    else
      s.pushNone();
  };
}

}  // namespace syncmovetest
