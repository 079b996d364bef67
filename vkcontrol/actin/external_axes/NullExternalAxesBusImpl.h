#pragma once
// The implementation in place while the bus is disabled: every operation
// returns at once. Set operations ignore their arguments and get operations
// leave the caller's array as it was, so a caller that may reach a disabled
// bus zeroes its arrays first.

#include "vkcontrol/actin/external_axes/IExternalAxesBusImpl.h"

namespace actin::external_axes {

class NullExternalAxesBusImpl final : public IExternalAxesBusImpl {
 public:
  void start() override {}
  void stop() override {}
  void getLiveAxes(bool (&)[6]) const override {}
  void getTargetPositions(double (&)[6]) const override {}
  void setTargetPositions(const double (&)[6]) override {}
  void getActualPositions(double (&)[6]) const override {}
  void getCommandWords(std::int32_t (&)[6]) const override {}
  void setCommandWords(const std::int32_t (&)[6]) override {}
  void getStatusWords(std::int32_t (&)[6]) const override {}
  void getMotionStatusWords(std::uint32_t (&)[6]) const override {}
  void getAxisErrorCodes(std::int32_t (&)[6]) const override {}
  void getLastReceivedTimestamps(std::uint64_t (&)[6]) const override {}
  void getPrivilegeSets(std::uint64_t (&)[6]) const override {}
  void send() override {}
  void receive() override {}
};

}  // namespace actin::external_axes
