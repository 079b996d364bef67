#pragma once
// The arm as the console daemon sees it, in one place: the devices (touched
// by the control thread only), the snapshot the control thread publishes
// after each read, and the mailbox through which every other thread asks for
// writes.
//
// Control thread, each cycle:
//   arm.drainRequests(&powerStateMachine);   // start of the cycle
//   link.read(); arm.publishSnapshot();      // after the read
// Any thread:
//   arm.snapshot()                           // the newest complete cycle
//   arm.post(ArmRequest::jointCommand(2, 8)) // false: refused (full)
//
// Nothing here allocates after construction.

#include <array>
#include <cstddef>
#include <cstdint>

#include "armconsole/arm/ArmInterfaces.h"
#include "armconsole/arm/ArmSnapshot.h"
#include "armconsole/arm/RequestMailbox.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace logger {

class PowerStateMachine;

namespace arm {

class Arm {
 public:
  static constexpr size_t kDefaultMailboxCapacity = 64;

  // jointSizes: each joint's configured size class (-1: no joint).
  Arm(const ArmDevices& devices, const std::array<int32_t, 6>& jointSizes,
      size_t mailboxCapacity = kDefaultMailboxCapacity);
  Arm(const Arm&) = delete;
  Arm& operator=(const Arm&) = delete;

  // The control thread only.
  const ArmDevices& devices() const { return devices_; }
  // Reads the devices and publishes the result as the newest snapshot.
  void publishSnapshot();
  // Applies every request that was waiting when the call began, oldest
  // first; power requests go to the machine (dropped with a warning when it
  // is null). Returns the number applied.
  size_t drainRequests(PowerStateMachine* machine);
  // Applies one request.
  void apply(const ArmRequest& request, PowerStateMachine* machine);

  // Any thread.
  ArmSnapshot snapshot() const { return published_.load(); }
  // False, with the warning "Arm::post - Request <kind> refused: mailbox
  // full", when the mailbox has no free slot.
  bool post(const ArmRequest& request);
  RequestMailbox& mailbox() { return mailbox_; }

 private:
  ArmDevices devices_;
  std::array<int32_t, 6> jointSizes_;
  RequestMailbox mailbox_;
  ArmSnapshot scratch_;
  uint64_t cycle_ = 0;
  configuration::SeqLock<ArmSnapshot> published_;
};

}  // namespace arm
}  // namespace logger
