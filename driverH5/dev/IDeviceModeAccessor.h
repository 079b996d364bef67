#pragma once
// dev::IDeviceModeAccessor: a board's mode byte and whether that mode is a
// fault. The tool, the base filter board and the cable extenders implement
// it; the safety stops watch it.

#include <cstdint>

namespace dev {

class IDeviceModeAccessor {
 public:
  virtual ~IDeviceModeAccessor() = default;
  virtual int32_t getDeviceMode() const = 0;
  // FAULT (252) or CRITICAL_FAULT (232).
  virtual bool isFault() const {
    const int32_t mode = getDeviceMode();
    return mode == 252 || mode == 232;
  }
};

}  // namespace dev
