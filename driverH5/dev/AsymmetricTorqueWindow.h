#pragma once
// dev::AsymmetricTorqueWindow: the torque interval [lower, upper] of one
// joint's command. Normally the symmetric bound (-x, x) of the force
// limitation; in command mode 2, while the joint is commanded to stand
// still and has not moved towards a side for 31 ms, that side widens to a
// fixed multiple of the joint's torque limit, so a joint at rest may hold
// against a load in the direction it is not moving.
//
// Motion is judged over the last 192 measured angles pushed (one per
// generated command package). Used by one thread only; no lock.

#include <array>
#include <cstdint>
#include <utility>

namespace dev {

class AsymmetricTorqueWindow {
 public:
  static constexpr int RING = 192;
  static constexpr double MOTION_THRESHOLD = 0.00192;  // rad over the ring
  static constexpr uint64_t HOLD_TIME_US = 31000;
  static constexpr double WINDOW_FACTOR = 1.3;
  static constexpr double COMMAND_FACTOR = 1.0;

  using Interval = std::pair<double, double>;

  explicit AsymmetricTorqueWindow(double torqueLimit = 0.0) : torqueLimit_(torqueLimit) {}
  virtual ~AsymmetricTorqueWindow() = default;

  void setTorqueLimit(double value) { torqueLimit_ = value; }
  void setEnabled(bool value) { enabled_ = value; }
  bool isEnabled() const { return enabled_; }

  // Stores the angle; delta becomes the angle minus the one pushed 192
  // pushes before (0 for the first 192).
  void pushMeasuredAngle(double angle);

  // The interval for joint command words 8 and 9 (widening to 1.3 x limit).
  Interval torqueWindowInterval(int32_t commandMode, bool still, double x, uint64_t nowUs);
  // The interval a torque command is bounded to (widening to 1.0 x limit).
  Interval torqueCommandInterval(int32_t commandMode, bool still, double x, uint64_t nowUs);

  static double clamp(const Interval& interval, double value);

  double getDelta() const { return delta_; }
  uint64_t getLastLowerTime() const { return lastLowerTime_; }
  uint64_t getLastUpperTime() const { return lastUpperTime_; }

 private:
  Interval interval(double limit, int32_t commandMode, bool still, double x, uint64_t now);

  std::array<double, RING> angles_{};
  int32_t index_ = 0;
  double delta_ = 0.0;
  uint64_t lastLowerTime_ = 0;
  uint64_t lastUpperTime_ = 0;
  double torqueLimit_ = 0.0;
  bool enabled_ = true;
};

}  // namespace dev
