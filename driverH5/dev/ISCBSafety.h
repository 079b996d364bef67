#pragma once
// dev::ISCBSafety: the safety control board's safety signals as the safety
// mode handling reads them, combined from the two safety processors by the
// board's last update.
//
// The order of the operations is fixed.

#include <array>
#include <cstdint>

namespace dev {

class ISCBSafety {
 public:
  virtual ~ISCBSafety() = default;
  // 0 DISABLED, 1 AUTOMATIC, 2 MANUAL.
  virtual int32_t getOperationalMode() const = 0;
  virtual bool isOperationalModeInputActive() const = 0;
  virtual bool isThreePositionEnablingInputActive() const = 0;
  // 0 UNKNOWN, 1 JOINT_VALIDATION, 2 RECOVERY_NORMAL, 3 REDUCED, 4 NORMAL,
  // 5 RECOVERY_REDUCED.
  virtual int32_t getLimitState() const = 0;
  // [0] operational-mode input, [1] reduced-mode input, [2] three-position
  // enabling input.
  virtual std::array<bool, 3> getSafetyInputFlags() const = 0;
  // [0] safety fault, [1] safety violation, [2] brake-pin failure.
  virtual std::array<bool, 3> getFaultFlags() const = 0;
  virtual uint8_t getEmergencyStopFlags() const = 0;
  virtual uint8_t getSafeguardStopFlags() const = 0;
  virtual uint8_t getThreePositionEnablingStopFlags() const = 0;
};

}  // namespace dev
