#pragma once
// runtime::ProtectiveStopFilter: counts protective stops of selected error
// codes, per joint, in eight-hour windows of control cycles, and turns the
// stop that exceeds the allowance of 50 per window into error 163, so that
// the user learns that the application causes recurring protective stops.
// "RuntimeMachine" thread only.

#include <cstdint>
#include <map>

#include "errorcodes/ErrorBase.h"

namespace runtime {

class ProtectiveStopFilter {
 public:
  static constexpr std::uint64_t WINDOW_CYCLES = 14400000;  // 8 h of 2 ms cycles
  static constexpr std::uint32_t ALLOWED_STOPS = 50;
  static constexpr std::uint32_t RECURRING_STOPS = 163;

  struct Counter {
    std::uint32_t count = 0;
    std::uint64_t windowStart = 0;
  };

  // The counters of code 162 (all sub-codes together) and of codes 153,
  // 157, 158 and 159 for each joint (sub-codes 0 to 5); filled here, never
  // grown.
  ProtectiveStopFilter();
  virtual ~ProtectiveStopFilter();

  // Counts the stop's error; the stop over the allowance becomes error 163
  // with the same sub-code. Errors that are not counted pass unchanged.
  // now: the runtime machine's cycle count, as 32 bits.
  void filter(errorcodes::ErrorBase& error, std::uint32_t now);

  const Counter* counterFor(std::uint32_t code, std::uint32_t subCode) const;

 private:
  void countStop(errorcodes::ErrorBase& error, std::uint32_t now, Counter& counter);

  std::map<std::uint32_t, Counter> byCode_;
  std::map<std::uint32_t, std::map<std::uint32_t, Counter>> byJointAndCode_;
};

}  // namespace runtime
