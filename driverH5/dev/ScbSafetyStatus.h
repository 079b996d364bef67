#pragma once
// dev::ScbSafetyStatus: the controller's view of the arm's stops, limits,
// motion and operational mode in one cycle. dev::Safety builds it; the
// safety control board packs it into the safety status word of its command
// message.

#include <cstdint>

namespace dev {

struct ScbSafetyStatus {
  bool anyFault = false;
  bool anyViolationOrEmergencyStop = false;
  bool anySafeguardOrEnablingStop = false;
  bool robotEmergencyStopped = false;
  bool systemEmergencyStopped = false;
  bool reducedMode = false;
  bool moving = false;
  bool atSafeHome = false;
  bool safeguardStopped = false;
  bool automaticModeSafeguardStopped = false;
  bool threePositionEnablingStopped = false;
  bool violation = false;
  bool fault = false;
  int32_t limitState = 0;
  int32_t operationalMode = 0;

  // Bits 0-12 the thirteen flags in field order, bits 13-15 bits 0-2 of
  // limitState, bits 16-17 bits 0-1 of operationalMode, the rest zero.
  uint32_t toWord() const {
    const bool flags[13] = {anyFault,         anyViolationOrEmergencyStop,
                            anySafeguardOrEnablingStop, robotEmergencyStopped,
                            systemEmergencyStopped, reducedMode,
                            moving,           atSafeHome,
                            safeguardStopped, automaticModeSafeguardStopped,
                            threePositionEnablingStopped, violation,
                            fault};
    uint32_t word = 0;
    for (uint32_t i = 0; i < 13; ++i)
      if (flags[i]) word |= 1u << i;
    word |= (static_cast<uint32_t>(limitState) & 0x7u) << 13;
    word |= (static_cast<uint32_t>(operationalMode) & 0x3u) << 16;
    return word;
  }

  bool operator==(const ScbSafetyStatus&) const = default;
};

}  // namespace dev
