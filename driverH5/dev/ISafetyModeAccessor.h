#pragma once
// dev::safetymode::ISafetyModeAccessor: the safety mode of the last update
// (1 NORMAL ... 23, 11 before the first update).

#include <cstdint>

namespace dev {
namespace safetymode {

class ISafetyModeAccessor {
 public:
  virtual ~ISafetyModeAccessor() = default;
  virtual int32_t getSafetyMode() const = 0;
};

// "SAFETY_MODE_NORMAL" ... "SAFETY_MODE_SAFETY_PLANES_SAFEGUARD_STOP";
// any other code "Undefined_SafetyMode".
const char* safetyModeToString(int32_t mode);

}  // namespace safetymode
}  // namespace dev
