#pragma once
// runtime::PayloadTransition: changes the active payload (mass, centre of
// gravity, inertia) of the robot device gradually over a given time: once
// every 6 control cycles by an equal part of what is left, exactly onto the
// target when the count reaches 0. The runtime environment owns one, steps
// it once per cycle and re-points it when the device changes.
// "RuntimeMachine" thread only.

#include <array>
#include <cstdint>

namespace dev {
class IRobotDevice;
}

namespace runtime {

class IFreeDriveStateAccess;

class PayloadTransition {
 public:
  static constexpr std::int32_t UPDATE_EVERY = 6;
  static constexpr double CONTROL_PERIOD = 0.002;

  // Neither is owned; each may be null (then nothing is set or told).
  PayloadTransition(dev::IRobotDevice* device, IFreeDriveStateAccess* listener);
  virtual ~PayloadTransition();

  // Stores the target and the cycles left (seconds / 0.002, truncated) and
  // takes the first step at once. A time that is not a positive number
  // sets the target at once; a very long one is limited to the largest
  // count.
  void start(double mass, const std::array<double, 3>& cog, const std::array<double, 6>& inertia, double seconds);
  void step();
  void setDevice(dev::IRobotDevice* device) { device_ = device; }

  // -1 when no transition is in progress.
  std::int32_t cyclesLeft() const { return cyclesLeft_; }

 private:
  void setPayload(std::int32_t parts);

  dev::IRobotDevice* device_;
  IFreeDriveStateAccess* listener_;
  double targetMass_ = 0.0;
  std::array<double, 3> targetCog_{};
  std::array<double, 6> targetInertia_{};
  std::int32_t cyclesLeft_ = -1;
};

}  // namespace runtime
