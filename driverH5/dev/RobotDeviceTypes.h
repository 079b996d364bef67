#pragma once
// Small records and interfaces that the robot device interface passes
// around, shared by every device and by the boards behind them.

#include <array>
#include <cstdint>

namespace configuration {
class PayloadData;
}

namespace dev {

// The tool's serial line: what the controller asks the tool board for.
struct ToolCommunicationSettings {
  int32_t baudRate = 0;
  int32_t parity = 0;    // 0 none, 1 odd, 2 even
  int32_t stopBits = 0;  // 1 or 2
  float rxIdleChars = 0.0f;
  float txIdleChars = 0.0f;

  bool operator==(const ToolCommunicationSettings&) const = default;
};

// One setting of the base light ring: a colour word (red in bits 0-7, green
// in 8-15, blue in 16-23) and a second word.
struct BaseLightSetting {
  uint32_t colour = 0;
  uint32_t extra = 0;

  bool operator==(const BaseLightSetting&) const = default;
};

// The six joints' revolution offsets, in joint order.
using RevolutionOffsets = std::array<int32_t, 6>;

// The table of 256 integers a device keeps for the script.
using IntegerTable = std::array<int32_t, 256>;

// Told by the arm whenever its payload changes or its force/torque sensor is
// zeroed with the payload.
class IPayloadListener {
 public:
  virtual ~IPayloadListener() = default;
  virtual void onPayloadChanged(const configuration::PayloadData& payload) = 0;
};

}  // namespace dev
