/*
 * Counts control cycles per input variable and reports an action when a full period passes without
 * an update. enable() turns a frequency into a period and loads the countdown, kick() sets a flag,
 * and check() counts down and consumes that flag when the period ends. The entries share nothing
 * but the base frequency, and an entry whose action is 0 or less is skipped.
 */
#include "vkcontrol/vada/VADAWatchdog.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vada {

namespace {
bool validId(RTInputData::RTInputDataID id) { return id >= 0 && id < RTInputData::INPUT_VARIABLE_COUNT; }
}  // namespace

VADAWatchdog::VADAWatchdog(double baseFrequency) : baseFrequency_(baseFrequency) {}

VADAWatchdog::~VADAWatchdog() = default;

int32_t VADAWatchdog::periodOf(double baseFrequency, double frequency) {
  // Handled apart because neither a division by zero nor NaN gives a cycle count that can be cast
  // to an integer.
  if (frequency == 0.0 || std::isnan(frequency)) return 0;
  const double cycles = std::ceil(baseFrequency / frequency);
  // The clamps come before the cast, since converting a double outside the int32_t range is
  // undefined behaviour.
  if (cycles >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (cycles <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(cycles);
}

void VADAWatchdog::enable(RTInputData::RTInputDataID id, double frequency, int32_t action) {
  // NaN passes this comparison and ends up with the period 0. Both checks throw before the entry
  // is touched.
  if (frequency > baseFrequency_) throw std::out_of_range("Watchdog::enable frequency");
  const int32_t period = periodOf(baseFrequency_, frequency);
  if (!validId(id)) throw std::out_of_range("Watchdog::enable ID");
  Entry& e = entries_[id];
  e.action.store(action, std::memory_order_relaxed);
  e.period.store(period, std::memory_order_relaxed);
  e.countdown.store(period, std::memory_order_release);
}

std::pair<double, int32_t> VADAWatchdog::getParameters(RTInputData::RTInputDataID id) const {
  if (!validId(id)) throw std::out_of_range("Watchdog::getParameters ID");
  const Entry& e = entries_[id];
  const int32_t period = e.period.load(std::memory_order_acquire);
  // Derived from the rounded period, so it can be lower than the frequency asked for: 3 Hz at base
  // 500 becomes 167 cycles and reads back as about 2.994 Hz.
  const double frequency = period == 0 ? 0.0 : baseFrequency_ / static_cast<double>(period);
  return {frequency, e.action.load(std::memory_order_acquire)};
}

void VADAWatchdog::kick(RTInputData::RTInputDataID id) {
  if (!validId(id)) throw std::out_of_range("Watchdog::kick ID");
  entries_[id].updated.store(1, std::memory_order_release);
}

void VADAWatchdog::kick(const std::vector<RTInputData::RTInputDataID>& ids) {
  for (RTInputData::RTInputDataID id : ids) kick(id);
}

int32_t VADAWatchdog::check() {
  int32_t result = 0;
  for (Entry& e : entries_) {
    const int32_t action = e.action.load(std::memory_order_acquire);
    if (action <= 0) continue;
    const int32_t countdown = e.countdown.load(std::memory_order_relaxed);
    // With a period of 50, 49 calls count down to 1 and the 50th evaluates. Periods of 1, 0 or
    // below evaluate on every call.
    if (countdown > 1) {
      e.countdown.store(countdown - 1, std::memory_order_relaxed);
      continue;
    }
    // The period has elapsed: it is satisfied by any update within it.
    const bool updated = e.updated.exchange(0, std::memory_order_acq_rel) != 0;
    // Reloads whether or not an update came, so a variable that stays silent reports again after
    // each further period.
    e.countdown.store(e.period.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Keeps the largest action, so a stop (2) wins over a pause (1) whatever the order of the
    // entries.
    if (!updated && action > result) result = action;
  }
  return result;
}

void VADAWatchdog::reset() {
  for (Entry& e : entries_) {
    e.countdown.store(0, std::memory_order_relaxed);
    e.period.store(0, std::memory_order_relaxed);
    e.action.store(0, std::memory_order_relaxed);
    // Cleared too, so an update from before the reset cannot satisfy the first period of a
    // watchdog armed later.
    e.updated.store(0, std::memory_order_relaxed);
  }
}

}  // namespace vada
