#pragma once
// runtime::ScriptTimerStatistics: the named timers of the scripts
// (cma_tick, cma_tock, cma_avg, cma_min, cma_max, cma_reset). It maps timer
// names onto the ids of a timing table, which does the timing and keeps the
// statistics (milliseconds, monotonic clock). The runtime environment owns
// one for the whole controller. Script threads only; no lock.

#include <map>
#include <string>

#include "utility/TimingStatistics.h"

namespace runtime {

class ScriptTimerStatistics {
 public:
  ScriptTimerStatistics();
  ~ScriptTimerStatistics();

  bool contains(const std::string& name) const;
  // A name not in the map throws std::invalid_argument with the name.
  unsigned idOf(const std::string& name) const;
  // Registers a new name, then starts its timer.
  void tick(const std::string& name);
  // The duration since the tick, folded into the statistics.
  double tock(const std::string& name);
  double average(const std::string& name) const;
  double minimum(const std::string& name) const;
  double maximum(const std::string& name) const;
  // Registers a new name, then zeroes its statistics.
  void reset(const std::string& name);
  // Zeroes every timer's statistics; the names stay.
  void resetAll();

  // The names of the same operations elsewhere.
  double getMean(const std::string& name) const { return average(name); }
  double getMin(const std::string& name) const { return minimum(name); }
  double getMax(const std::string& name) const { return maximum(name); }

 private:
  unsigned registered(const std::string& name);

  utility::TimingStatistics table_;
  std::map<std::string, unsigned> ids_;
};

using NamedTimingStatistics = ScriptTimerStatistics;

}  // namespace runtime
