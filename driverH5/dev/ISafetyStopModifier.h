#pragma once
// dev::safetymode::ISafetyStopModifier: how the rest of the controller
// requests a protective stop or a fault, and resets them. Each request is
// also reported to the clients as a robot driver message.
//
// The order of the operations is fixed.

#include <cstdint>

#include "errorcodes/ErrorBase.h"

namespace dev {
namespace safetymode {

class ISafetyStopModifier {
 public:
  virtual ~ISafetyStopModifier() = default;
  virtual void protectiveStop(const errorcodes::ErrorBase& error, uint64_t timestampUs) = 0;
  virtual void protectiveStop(uint32_t code, uint32_t subCode, uint64_t timestampUs) = 0;
  virtual void resetProtectiveStop() = 0;
  virtual void fault(int8_t source, const errorcodes::ErrorBase& error, uint64_t timestampUs) = 0;
  virtual void fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t timestampUs,
                     int32_t dataType, uint32_t data) = 0;
  virtual void resetFaultAndViolation() = 0;

  // Names other components use for the operations above.
  void raiseFault(int8_t source, const errorcodes::ErrorBase& error, uint64_t timestampUs) {
    fault(source, error, timestampUs);
  }
  void unlockProtectiveStop() { resetProtectiveStop(); }
};

}  // namespace safetymode
}  // namespace dev
