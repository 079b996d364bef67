#pragma once
// safety::ComplianceInput: the per-cycle input of the compliance checks that
// the runtime machine builds, after the commanded target: motion data for the
// trajectory limiter and the state flags that steer the checks (hold mode,
// run-state code, the six stop flags and the end code). A plain record.
// What the flags mean is set by the runtime machine; the checks only fix how
// they steer them.

#include <array>
#include <cstdint>

namespace safety {

struct ComplianceInput {
  std::array<double, 18> motionDataA{};
  std::array<double, 12> motionDataB{};
  bool inputFlag = false;
  // 0, 1 or 2.
  int32_t holdMode = 0;
  // 6 marks the retracting run state.
  int32_t stateCode = 0;
  int32_t auxValue = 0;
  std::array<bool, 6> stopFlags{};
  int32_t endCode = 0;
};

}  // namespace safety
