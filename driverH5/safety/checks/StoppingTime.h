#pragma once
// safety::StoppingTime: how long the robot needs to come to rest, as every
// stopping-time estimate of the safety checks reports it, with the error
// value the estimate carries and the reason code of its producer (the code
// space of ComplianceResult's reason). A plain value, copied freely.

#include <cstdint>

#include "errorcodes/ErrorBase.h"

namespace safety {

class StoppingTime {
 public:
  // 1.0 s, no error, reason 1.
  StoppingTime() = default;
  StoppingTime(double time, int32_t reason) : time_(time), reason_(reason) {}
  StoppingTime(double time, const errorcodes::ErrorBase& error, int32_t reason)
      : time_(time), error_(error), reason_(reason) {}
  StoppingTime(double time, const errorcodes::ErrorBase& error) : time_(time), error_(error), reason_(-1) {}
  StoppingTime(const errorcodes::ErrorBase& error, int32_t reason) : time_(0.0), error_(error), reason_(reason) {}
  explicit StoppingTime(const errorcodes::ErrorBase& error) : time_(0.0), error_(error), reason_(-1) {}
  explicit StoppingTime(int32_t reason) : time_(0.0), reason_(reason) {}

  double getTime() const { return time_; }
  const errorcodes::ErrorBase& getError() const { return error_; }
  int32_t getReason() const { return reason_; }

  // At least one second away: no stop needed within the horizon.
  bool isNoStop() const { return time_ >= 1.0; }
  bool isImmediate() const;

  // By time alone, strict, so of equal times the first one kept stays.
  bool operator<(const StoppingTime& other) const { return time_ < other.time_; }

 private:
  double time_ = 1.0;
  errorcodes::ErrorBase error_;
  int32_t reason_ = 1;
};

// Seconds of the no-stop-predicted value.
inline constexpr double kNoStoppingTimeSeconds = 1000000.0;

// The process-wide "no stopping time" value (1000000 s, no error, reason -1)
// from which the position-limit checks keep the least. Built on first use,
// which is thread-safe; the value never changes afterwards.
const StoppingTime& noStoppingTime();

}  // namespace safety
