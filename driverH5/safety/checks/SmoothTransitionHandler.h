#pragma once
// safety::SmoothTransitionHandler: makes the switch between the normal and
// the reduced limit sets, and two kinds of stop ramps, progressive instead of
// abrupt. It counts control cycles since each transition began and answers
// the largest time scale the transitions allow at this moment:
//   - mode ramp: from the present scale to the reduced-set scale within
//     0.4 s (or before a marked plane is reached), and back to the
//     normal-set scale within 0.4 s;
//   - stop ramp and quick ramp: down to 0 within their length, capping each
//     joint's speed at a bound that shrinks linearly from its speed at the
//     start plus 0.1 rad/s.
// A gap of more than three control periods between updates, a hold mode
// other than 0, or inputs outside the gating condition end every ramp at
// once. Counters and lengths are unsigned 64-bit.
//
// Owned by the compliance checker, shared with the trajectory limiter; used
// on the control thread only. Nothing allocates.

#include <array>
#include <cstdint>

#include "driverH5/safety/checks/ComplianceInput.h"
#include "driverH5/safety/checks/ComplianceResult.h"
#include "math/FixedVector.h"

namespace dev {
class IRobotDevice;
}

namespace safety {

class SmoothTransitionHandler {
 public:
  // Reason code of the transitions' partial results.
  static constexpr int32_t kTransitionReason = 11;

  explicit SmoothTransitionHandler(uint64_t frequency);
  virtual ~SmoothTransitionHandler() = default;

  virtual bool isRampingToReduced() const { return rampingToReduced; }
  virtual bool isRampingFromReduced() const { return rampingFromReduced; }
  virtual bool isStopRamping() const { return stopRamping; }
  // A ramp towards stricter limits.
  virtual bool isLimitDecreasing() const { return rampingToReduced || stopRamping || quickStopping; }
  // A ramp towards looser limits.
  virtual bool isLimitIncreasing() const { return rampingFromReduced || stopReleasing; }
  virtual bool isInTransition() const { return inTransition; }
  // reducedScale and normalScale: the time scales the limiter finds with the
  // reduced and with the normal limit set; qd: the target's scalable joint
  // speeds. Never above 1: a kept scale above 1 (or without a number)
  // becomes (1.0, reason 1).
  virtual ComplianceResult getTransitionResult(double reducedScale, double normalScale,
                                               const math::Vector6d& qd) const;

  // The state machine, once per cycle. The device's condition flag is its
  // reduced-mode input (a state bit of the safety board; never set on the
  // simulated arm), and now its controller clock. Returns planeMarked.
  bool update(dev::IRobotDevice& device, const ComplianceInput& input);
  bool update(bool deviceFlag, uint64_t now, const ComplianceInput& input);

  void setPositionStoppingTime(double t);
  void setPlaneState(bool marked, double time);
  void setStoppingTime(double t);
  void setLimitResult(const ComplianceResult& r) { limitResult = r; }
  void setSpeeds(const math::Vector6d& qd) { speeds = qd; }
  void setScale(double s) { scale = s; }
  // Every ramp ended and the four previous inputs set from the arguments.
  void reset(bool deviceFlag, bool planeFlag, bool stopRequest, bool quickRequestFlag);
  void resetModeRamp();

  // The transition hardness (0 or 1) the scripts set. It is stored for the
  // compliance checks; the ramps above do not depend on it.
  void setSafetyModeTransitionHardness(int32_t hardness) { transitionHardness = hardness; }
  int32_t getSafetyModeTransitionHardness() const { return transitionHardness; }

  bool isQuickStopping() const { return quickStopping; }
  bool isStopReleasing() const { return stopReleasing; }
  uint64_t getModeRampCycles() const { return modeRampCycles; }
  uint64_t getStopRampCycles() const { return stopRampCycles; }
  uint64_t getQuickRampCycles() const { return quickRampCycles; }

 private:
  void endAllRamps();
  void advanceModeRamp(bool deviceFlag);
  void advanceStopRamp(bool request, int32_t d, int32_t f);
  void advanceQuickRamp(int32_t d);
  double modeResult(double a, double b) const;
  double stopResult(double a, double b, const math::Vector6d& qd) const;
  double quickResult(const math::Vector6d& qd) const;
  static double rampResult(uint64_t length, uint64_t counter, double scale, const math::Vector6d& bounds,
                           const math::Vector6d& qd);

  bool firstUpdate = true;
  double period;
  uint64_t modeRampCycles;
  uint64_t stopRampCycles = 200;
  uint64_t savedStopProgress = 200;
  uint64_t quickRampCycles;
  math::Vector6d stopSpeedBounds;
  math::Vector6d quickSpeedBounds;
  double positionStoppingTime = 0.4;
  bool planeMarked = false;
  double limiterStoppingTime = 0.4;
  ComplianceResult limitResult;
  bool previousDeviceFlag = false;
  bool previousPlaneMarked = false;
  bool previousStopRequest = false;
  bool previousQuickRequest = false;
  uint64_t modeDownCounter;
  uint64_t modeUpCounter;
  uint64_t stopDownCounter;
  uint64_t stopUpCounter;
  uint64_t quickCounter;
  bool rampingToReduced = false;
  bool rampingFromReduced = false;
  bool stopRamping = false;
  bool stopReleasing = false;
  bool quickStopping = false;
  bool inTransition = false;
  math::Vector6d speeds;
  double scale = 0.0;
  uint64_t maxUpdateGap;
  uint64_t lastUpdateTime = 0;
  bool quickRequest = false;
  std::array<bool, 6> inputFlags{};
  int32_t inputCode = 11;
  double planeTime;
  bool lastDeviceFlag = false;
  int32_t transitionHardness = 0;
};

}  // namespace safety
