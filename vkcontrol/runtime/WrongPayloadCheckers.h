#pragma once
// Two checks for a payload that does not match the arm's real load.
// - runtime::WrongPayloadChecker: when the arm goes from idle to running
//   (brakes released), the actual motor currents must lie in the expected
//   window; otherwise the device goes into its fault state with error 155.
// - runtime::WrongPayloadCheckerFreedrive: for a short window after
//   freedrive is entered, the joints must not drift more than 0.07 rad;
//   the runtime machine turns a drift into a protective stop (error 156).
// "RuntimeMachine" thread only.

#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/runtime/RobotModeChange.h"

namespace dev {
class RealRobotDevice;
}

namespace runtime {

class WrongPayloadChecker : public robotmode::RobotModeChangeSubscriberBase {
 public:
  static constexpr int CANNOT_MAINTAIN_POSITION = 155;
  static constexpr double WINDOW_FACTOR = 0.9;

  explicit WrongPayloadChecker(dev::RealRobotDevice& device);
  ~WrongPayloadChecker() override;

  // The robot mode became running (7); checks only after idle (5).
  void robotModeChangedToRunning(const int& previousMode) override;
  void onRunning(int previousMode) { robotModeChangedToRunning(previousMode); }

  // Per joint the window is [t + f (min - t), t + f (max - t)] around the
  // target current t; true when some actual current lies outside (strictly).
  static bool currentsOutsideWindow(const math::Vector6d& minimum, const math::Vector6d& maximum,
                                    const math::Vector6d& target, const math::Vector6d& actual, double factor);

 private:
  dev::RealRobotDevice& device_;
};

class WrongPayloadCheckerFreedrive {
 public:
  static constexpr double DRIFT_LIMIT = 0.07;
  static constexpr double WINDOW_SECONDS = 0.256;

  WrongPayloadCheckerFreedrive();
  virtual ~WrongPayloadCheckerFreedrive();

  // Opens the window at q; a window that already advanced is only restarted
  // and keeps its reference.
  virtual void start(const math::Vector6d& q);
  // Inside a window: some joint is more than 0.07 rad from the reference.
  virtual bool check(const math::Vector6d& q);
  // One cycle of the window; the cycles left.
  virtual std::uint32_t tick();

  std::uint32_t windowLength() const { return windowLength_; }
  std::uint32_t remaining() const { return remaining_; }

 private:
  std::uint32_t windowLength_;
  math::Vector6d reference_;
  std::uint32_t remaining_ = 0;
};

}  // namespace runtime
