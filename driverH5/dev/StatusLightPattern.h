#pragma once
// The arm's status light: colour and blinking follow the robot mode, the
// safety mode, the operational mode and the control mode. The runtime
// machine updates one pattern object per control cycle and hands the light
// to the robot device.

#include <cstdint>

namespace dev {

// Colour 0xRRGGBB and the light's pattern mode.
struct StatusLight {
  uint32_t colour = 0;
  int32_t patternMode = 0;

  bool operator==(const StatusLight& o) const {
    return colour == o.colour && patternMode == o.patternMode;
  }
};

namespace statuslight {
inline constexpr StatusLight OFF{0x000000u, 0};
inline constexpr StatusLight BLUE{0x0000FFu, 1};
inline constexpr StatusLight CYAN{0x00FFFFu, 2};
inline constexpr StatusLight GREEN{0x00FF00u, 3};
inline constexpr StatusLight RED{0xFF0000u, 4};
}  // namespace statuslight

class StatusLightPattern {
 public:
  // One blink cycle lasts `period` control cycles (at least 1): off for the
  // first half, on for the second. The runtime machine uses 500 (1 s).
  explicit StatusLightPattern(uint32_t period);

  // Advances the blink counter and sets the light for these modes.
  const StatusLight& update(int32_t safetyMode, int32_t operationalMode, int32_t controlMode,
                            int32_t robotMode);
  const StatusLight& getLight() const { return light_; }
  // The counter has reached the half period (the "on" half of a blink).
  bool isInSecondHalf() const { return static_cast<uint32_t>(counter_) >= halfPeriod_; }
  // Whether update() would blink for these modes; the counter is untouched.
  bool isBlinking(int32_t safetyMode, int32_t operationalMode, int32_t controlMode,
                  int32_t robotMode) const;

  uint32_t getPeriod() const { return period_; }
  uint32_t getHalfPeriod() const { return halfPeriod_; }
  int32_t getCounter() const { return counter_; }

 private:
  struct Decision {
    StatusLight colour;
    bool blink;
  };
  static Decision decide(int32_t safetyMode, int32_t operationalMode, int32_t controlMode,
                         int32_t robotMode);

  uint32_t period_;
  uint32_t halfPeriod_;
  int32_t counter_ = 0;
  StatusLight light_{0, 0};
};

}  // namespace dev
