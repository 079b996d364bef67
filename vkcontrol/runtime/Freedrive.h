#pragma once
// runtime::Freedrive: moving the arm by hand. Once per control cycle it
// works out whether freedrive is requested (the teach pendant button, the
// control command, digital inputs, boolean input registers and Modbus
// signals with the freedrive input action, or the safety control board's
// freedrive state) and, from the request, the robot mode and the safety
// mode, switches the control mode between position control (0), freedrive
// (1) and constrained freedrive (force mode 2 with locked axes), or asks the
// arm to go to or leave backdrive. It also drives the drift check that runs
// while freedrive is entered.
//
// Threads: update, checkEntryDrift, isFreedriveActive and
// followsSpeedFraction run on the runtime thread. setCommandRequest and
// setTeachEnabled are called by control commands on client threads; the
// state sender reads isRequested and isTeachEnabled. Those members are
// atomics; a change is seen at the next update.

#include <atomic>
#include <cstdint>

#include "vkcontrol/runtime/IFreedrive.h"

namespace dev {
class IRobotDevice;
}

namespace runtime {

class IFreedriveFacilitator;
class IRuntimeEnvironment;
class WrongPayloadCheckerFreedrive;

class Freedrive : public IFreedrive {
 public:
  // Target codes of the computed target when the request falls.
  static constexpr std::int32_t LOCK_AXES_RELEASE_CODE = 61;
  static constexpr std::int32_t RELEASE_CODE = 5;
  // The safety control board's state that requests freedrive, and the two
  // in which a new request keeps position control.
  static constexpr std::int32_t SCB_FREEDRIVE_STATE = 12;

  // None is owned. `payloadChecker` may be null (no drift check).
  Freedrive(IFreedriveFacilitator& facilitator, IRuntimeEnvironment& environment,
            WrongPayloadCheckerFreedrive* payloadChecker);

  void setCommandRequest(std::int32_t request) override { commandRequest_.store(request); }
  void setTeachEnabled(bool enabled) override { teachEnabled_.store(enabled); }
  bool isTeachEnabled() const { return teachEnabled_.load(); }
  bool isRequested() const { return requested_.load(); }
  bool isCheckArmed() const { return checkArmed_; }

  // The per-cycle update.
  void update() override;
  // True when the arm drifted while freedrive was being entered.
  bool checkEntryDrift() override;
  // Control mode 1, or 2 with lock axes active.
  bool isFreedriveActive() override;
  bool followsSpeedFraction() override;

  // The request from all sources, as the update computes it.
  bool isFreedriveRequested();
  bool isSafetyModeAllowing();
  bool isOperationalModeAllowing();
  bool isTeachPendantButtonPressed();

 private:
  dev::IRobotDevice* device();
  std::int32_t controlMode();
  std::int32_t committedMode();
  bool isEnteringFreedrive();
  bool isEnteringConstrainedFreedrive();
  bool isForceModeWithoutLockAxes();
  bool modbusRequests();
  std::int32_t robotMode();
  std::int32_t safetyBoardState();

  IFreedriveFacilitator& facilitator_;
  IRuntimeEnvironment& environment_;
  WrongPayloadCheckerFreedrive* payloadChecker_;
  bool checkArmed_ = true;
  bool previousRequested_ = false;
  std::atomic<bool> teachEnabled_{true};
  std::atomic<bool> requested_{false};
  std::atomic<std::int32_t> commandRequest_{0};
  std::int32_t previousRobotMode_ = 0;
};

}  // namespace runtime
