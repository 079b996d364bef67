#pragma once
// Named execution-time statistics: register a timer once, bracket the
// measured section with start() and stop(). Durations are taken on the
// monotonic clock, in milliseconds. Not thread-safe: one owning thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace utility {

class TimingStatistics {
 public:
  // Reserves room for that many timers; more may be registered.
  explicit TimingStatistics(std::size_t reservedTimers = 5);

  // Id of the timer of that name, registering it when new.
  unsigned registerTimer(const std::string& name);
  void start(unsigned id);
  // Folds the duration since start() into the statistics and returns it.
  double stop(unsigned id);

  double getMean(unsigned id) const;
  double getMin(unsigned id) const;
  double getMax(unsigned id) const;
  int32_t getCount(unsigned id) const;
  std::string getName(unsigned id) const;
  unsigned getTimerCount() const { return static_cast<unsigned>(m_names.size()); }

  void reset(unsigned id);
  void resetAll();
  // One level-2 line per timer.
  void print() const;
  // Prints on every (period + 2)-th call.
  void printPeriodically(unsigned period);

  // Adds one sample of x milliseconds.
  void update(unsigned id, double x);

 private:
  void checkId(unsigned id) const;

  std::vector<timespec> m_startTimes;
  std::vector<timespec> m_stopTimes;
  std::vector<double> m_means;
  std::vector<int32_t> m_counts;
  std::vector<double> m_minimums;
  std::vector<double> m_maximums;
  std::vector<std::string> m_names;
  uint32_t m_printCounter = 0;
};

}  // namespace utility
