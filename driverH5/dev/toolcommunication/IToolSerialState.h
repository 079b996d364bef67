#pragma once
// What the tool serial line needs of the tool: whether its serial interface
// is on (mode 1), whether its transmitter is busy, and its serial settings.
// dev::Tool implements it; tests use a fake.

#include <cstdint>

#include "driverH5/dev/RobotDeviceTypes.h"

namespace toolcommunication {

class IToolSerialState {
 public:
  virtual ~IToolSerialState() = default;
  virtual int32_t getCommunicationMode() const = 0;
  virtual bool isTransmitBusy() const = 0;
  // Baud rate, parity (0 none) and stop bits (1 or 2).
  virtual dev::ToolCommunicationSettings getSerialSettings() const = 0;
};

}  // namespace toolcommunication
