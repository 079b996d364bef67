#pragma once
// runtime::ClientCycleState: the values of the control cycle that the
// clients' state stream reports and that live on the runtime thread (the
// control mode, the speed fractions, the manual-high-speed state, the
// freedrive flags and the payload). The runtime machine publishes one copy
// at the end of every cycle through a sequence lock; the stream's sender
// reads the last published copy, never the live fields. Header-only.

#include <array>
#include <cstdint>

namespace runtime {

struct ClientCycleState {
  std::int32_t controlMode = 0;
  double targetSpeedFraction = 0.0;
  double speedScaling = 0.0;
  double targetSpeedFractionLimit = 0.0;
  std::int32_t speedLimitHandlerState = 0;
  bool freedriveButtonEnabled = false;
  bool freedriveIOEnabled = false;
  double payloadMass = 0.0;
  std::array<double, 3> payloadCog{};
  std::array<double, 6> payloadInertia{};
};

}  // namespace runtime
