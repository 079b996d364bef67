#pragma once
// dev::OperationalModeHandler: which source decides the operational mode
// (0 DISABLED, 1 AUTOMATIC, 2 MANUAL): the operational-mode input pair of
// the safety control board when the safety configuration assigns it, else
// the board's combined mode when both PROFIsafe settings are set, else the
// mode set through the device.

#include <atomic>

#include "driverH5/dev/IOperationalMode.h"
#include "driverH5/dev/ISCBSafety.h"

namespace safety {
class ISafetyCRC;
}

namespace dev {

class OperationalModeHandler : public IOperationalMode {
 public:
  OperationalModeHandler(const safety::ISafetyCRC& setup, const ISCBSafety& scb) : setup_(setup), scb_(scb) {}

  int32_t getOperationalMode() const override;
  void setOperationalMode(int32_t mode) override { mode_.store(mode); }
  int32_t getClientOperationalMode() const override;

  // The input pair counts as assigned only when both ports name a
  // configurable input 0-7; any other number leaves it unassigned.
  static bool isInputPairAssigned(const safety::ISafetyCRC& setup);

 private:
  const safety::ISafetyCRC& setup_;
  const ISCBSafety& scb_;
  std::atomic<int32_t> mode_{0};
};

}  // namespace dev
