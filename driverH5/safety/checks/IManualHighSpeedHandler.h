#pragma once
// safety::IManualHighSpeedHandler: the manual high-speed limit of hand-guided
// jogging as the motion builtins and the client interfaces see it: its
// state, the requested and the current limit, and a new request.

#include <cstdint>

namespace safety {

class IManualHighSpeedHandler {
 public:
  virtual ~IManualHighSpeedHandler() = default;
  // 0 inactive, 1 active, 2 idle at the default limit.
  virtual int32_t getManualHighSpeedState() const = 0;
  virtual double getRequestedManualHighSpeed() const = 0;
  // speed in m/s, time the controller time in microseconds.
  virtual void requestManualHighSpeed(double speed, uint64_t time) = 0;
  virtual double getManualHighSpeedLimit() const = 0;
};

}  // namespace safety
