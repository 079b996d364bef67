#pragma once
// vada::VADAWatchdog: one watchdog per input variable of the real-time data
// exchange. A program arms it with a minimum update frequency and an action
// (0 ignore, 1 pause, 2 stop); the hub marks a variable updated whenever an
// input package that holds it is applied, and once per control cycle check()
// answers the largest action among the watchdogs whose period passed without
// an update.
//
// A period is ceil(base / frequency) cycles (10 Hz: 50, 3 Hz: 167, 500 Hz:
// 1). A frequency of 0 or NaN gives the period 0, a negative frequency a
// negative period: both elapse in every cycle. A tiny frequency whose period
// does not fit 32 bits takes the largest (or smallest) period that does.
//
// kick, check and reset run on the runtime thread; enable and getParameters
// on the thread of the builtin, under the variable manager's mutex. The
// fields are atomic, so the two never race.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "utility/NonCopyable.h"
#include "vkcontrol/vada/InputVariableRegistry.h"

namespace vada {

class VADAWatchdog : public utility::NonCopyable {
 public:
  static constexpr int32_t ACTION_IGNORE = 0;
  static constexpr int32_t ACTION_PAUSE = 1;
  static constexpr int32_t ACTION_STOP = 2;

  explicit VADAWatchdog(double baseFrequency = 500.0);
  virtual ~VADAWatchdog();

  // A frequency above the base throws std::out_of_range "Watchdog::enable
  // frequency", an id outside 0-175 "Watchdog::enable ID". The updated flag
  // keeps its value; the countdown starts at the period.
  void enable(RTInputData::RTInputDataID id, double frequency, int32_t action);
  // (base / period, or 0 for the period 0; the action). An id outside 0-175
  // throws std::out_of_range "Watchdog::getParameters ID".
  std::pair<double, int32_t> getParameters(RTInputData::RTInputDataID id) const;
  // An id outside 0-175 throws std::out_of_range "Watchdog::kick ID"; the
  // list form marks the ids before it.
  void kick(RTInputData::RTInputDataID id);
  void kick(const std::vector<RTInputData::RTInputDataID>& ids);
  // Once per cycle: 0, 1 or 2.
  int32_t check();
  // Disarms every watchdog.
  void reset();

  // The period ceil(base / frequency) in cycles, as enable computes it.
  static int32_t periodOf(double baseFrequency, double frequency);

 private:
  struct Entry {
    std::atomic<uint8_t> updated{0};
    std::atomic<int32_t> countdown{0};
    std::atomic<int32_t> period{0};
    std::atomic<int32_t> action{0};
  };

  double baseFrequency_;
  Entry entries_[RTInputData::INPUT_VARIABLE_COUNT];
};

}  // namespace vada
