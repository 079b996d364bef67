#pragma once
// safety::SpeedLimitHandlerH5: the manual high-speed limit of hand-guided
// jogging. While the required device inputs are present it moves the speed
// limit (m/s, the linear speed units of the kinematic state) towards the
// requested value by a fixed step per control cycle, and forgets a request
// that is not renewed within 300 s. Used on the control thread only.

#include <cstdint>

namespace safety {

class SpeedLimitHandlerH5 {
 public:
  // 0 inactive, 1 active, 2 idle at the default limit.
  static constexpr int32_t kInactive = 0;
  static constexpr int32_t kActive = 1;
  static constexpr int32_t kIdle = 2;
  static constexpr double kDefaultLimit = 0.25;
  // A request not refreshed for this long is dropped, microseconds.
  static constexpr uint64_t kRequestLifetimeUs = 300000000;

  SpeedLimitHandlerH5() = default;
  virtual ~SpeedLimitHandlerH5() = default;

  // a, b, refresh, mode and active are the device inputs, now the controller
  // time in microseconds, maxLinearSpeed the largest linear speed of the
  // kinematic state; override forces the limit to 1.0.
  void update(bool a, bool b, bool refresh, int32_t mode, uint64_t now, double maxLinearSpeed, bool active,
              bool override);
  void requestSpeed(double limit, uint64_t time);

  double getLimit() const { return currentLimit; }
  double getRequestedLimit() const { return requestedLimit; }
  int32_t getState() const { return state; }

 private:
  double currentLimit = kDefaultLimit;
  double requestedLimit = kDefaultLimit;
  int32_t state = kIdle;
  uint64_t requestTime = 0;
  bool requestActive = false;
};

}  // namespace safety
