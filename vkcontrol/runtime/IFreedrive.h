#pragma once
// runtime::IFreedrive: the freedrive settings that control commands change
// from client threads (the teach-enable flag and the freedrive request of
// the control commands); the runtime thread reads them at its next update.
// The control cycle drives freedrive through the same interface.

#include <cstdint>

namespace runtime {

class IFreedrive {
 public:
  virtual ~IFreedrive() = default;
  // Any value other than 0 requests freedrive.
  virtual void setCommandRequest(std::int32_t request) = 0;
  virtual void setTeachEnabled(bool enabled) = 0;

  // The runtime thread's side, called by the control cycle.
  // The per-cycle update of the request and the control mode.
  virtual void update() = 0;
  // True when the arm drifted while freedrive was being entered.
  virtual bool checkEntryDrift() = 0;
  // Control mode 1, or 2 with lock axes active.
  virtual bool isFreedriveActive() = 0;
  // While true the speed fraction ramps as in a running program.
  virtual bool followsSpeedFraction() = 0;
};

}  // namespace runtime
