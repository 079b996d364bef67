#pragma once
// dev::safetymode::SafetyModeHandler: the arm's safety mode, decided once
// per control cycle: the highest-ranked safety stop in force, otherwise
// the limit state the safety control board selects. It keeps the stop
// summary and the message that explains the mode, takes protective-stop
// and fault requests (each reported to the clients as a driver message)
// and board error reports of violation and fault level.
//
// update runs on the cycle's thread; the requests come from the device's
// and the control-data receiver's threads, the reports from the
// board-message thread. Flags are atomics; the status and the message are
// guarded by a short lock of their own.

#include <atomic>
#include <memory>

#include "driverH5/dev/ISafetyLimitAccessor.h"
#include "driverH5/dev/ISafetyModeAccessor.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/LogElement.h"
#include "driverH5/dev/SafetyLimitCollection.h"
#include "driverH5/dev/SafetyStopCollection.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"
#include "utility/NonCopyable.h"

namespace dev {
namespace safetymode {

class SafetyModeHandler : public utility::NonCopyable,
                          public ISafetyModeAccessor,
                          public datadatareader::IErrorMessageSubscriber,
                          public ISafetyStopAccessor,
                          public ISafetyStopModifier,
                          public ISafetyLimitAccessor {
 public:
  using DriverMessageQueue = utility::MessageQueue2<message::RobotDriverMessage>;

  // Any board accessor and the queue may be null.
  SafetyModeHandler(const ISCBSafety* board, safety::ISafetyCRC* setup, const IDeviceModeAccessor* tool,
                    const IDeviceModeAccessor* baseFilterBoard, const IDeviceModeAccessor* cableExtenders,
                    DriverMessageQueue* driverMessages);
  SafetyModeHandler(std::unique_ptr<SafetyStopCollection> stops, std::unique_ptr<SafetyLimitCollection> limits,
                    DriverMessageQueue* driverMessages);
  ~SafetyModeHandler() override;

  // Per cycle.
  virtual void update();
  // Copies the message into out when it differs from out in anything but
  // the timestamp; true then.
  virtual bool getSafetyModeMessage(message::SafetyModeMessage& out) const;

  int32_t getSafetyMode() const override { return safetyMode_.load(); }
  void onErrorMessage(uint8_t source, const messagehandler::LogElement& report) override;

  bool isStopped() const override;
  bool isProtectiveStopped() const override;
  bool isAnySafeguardStopped() const override;
  bool isSafeguardStopped() const override;
  bool isThreePositionEnablingStopped() const override;
  bool isAnyEmergencyStopped() const override;
  bool isRobotEmergencyStopped() const override;
  bool isSystemEmergencyStopped() const override;
  bool isAutomaticModeSafeguardStopped() const override;
  bool isViolation() const override;
  bool isBrakePinFailure() const override;
  bool isFault() const override;
  SafetyStatus getSafetyStatus() const override;
  bool isFaultProtectiveStopOrViolation() const override;

  void protectiveStop(const errorcodes::ErrorBase& error, uint64_t timestampUs) override;
  void protectiveStop(uint32_t code, uint32_t subCode, uint64_t timestampUs) override;
  void resetProtectiveStop() override;
  void fault(int8_t source, const errorcodes::ErrorBase& error, uint64_t timestampUs) override;
  void fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t timestampUs, int32_t dataType,
             uint32_t data) override;
  void resetFaultAndViolation() override;

  bool isNormal() const override;
  bool isRecovery() const override;
  bool isReduced() const override;
  bool isValidateJointId() const override;

  SafetyStopCollection& getStops() { return *stops_; }
  SafetyLimitCollection& getLimits() { return *limits_; }

 private:
  void queue(const message::RobotDriverMessage& m);

  std::unique_ptr<SafetyStopCollection> stops_;
  std::unique_ptr<SafetyLimitCollection> limits_;
  std::atomic<int32_t> safetyMode_{11};
  mutable utility::Mutex mutex_{"dev::safetymode::SafetyModeHandler::SafetyModeHandler()"};
  SafetyStatus status_;                 // guarded by mutex_
  message::SafetyModeMessage message_;  // guarded by mutex_
  DriverMessageQueue* driverMessages_;
};

}  // namespace safetymode
}  // namespace dev
