/*
 * Merges the limit states and the stop conditions into one safety mode, one message and one status
 * per cycle. update() starts from the active limit and lets an active stop override it, then
 * publishes message and status together under the mutex. The is...() queries ask the stop and
 * limit objects directly, so they can differ from the published status between cycles. Protective
 * stops and faults raised here change their stop object and also go to the driver message queue.
 */
#include "driverH5/dev/SafetyModeHandler.h"

#include "utility/ControllerTime.h"

namespace dev {
namespace safetymode {

namespace {

constexpr int8_t kLinkSource = static_cast<int8_t>(-2);        // 254
constexpr int8_t kControllerStopSource = static_cast<int8_t>(-3);  // 253

}  // namespace

const char* safetyModeToString(int32_t mode) {
  static const char* const names[] = {"SAFETY_MODE_NORMAL",
                                      "SAFETY_MODE_REDUCED",
                                      "SAFETY_MODE_PROTECTIVE_STOP",
                                      "SAFETY_MODE_RECOVERY",
                                      "SAFETY_MODE_SAFEGUARD_STOP",
                                      "SAFETY_MODE_SYSTEM_EMERGENCY_STOP",
                                      "SAFETY_MODE_ROBOT_EMERGENCY_STOP",
                                      "SAFETY_MODE_VIOLATION",
                                      "SAFETY_MODE_FAULT",
                                      "SAFETY_MODE_VALIDATE_JOINT_ID",
                                      "SAFETY_MODE_UNDEFINED_SAFETY_MODE",
                                      "SAFETY_MODE_AUTOMATIC_MODE_SAFEGUARD_STOP",
                                      "SAFETY_MODE_SYSTEM_THREE_POSITION_ENABLING_STOP",
                                      "SAFETY_MODE_TP_THREE_POSITION_ENABLING_STOP",
                                      "SAFETY_MODE_IMMI_EMERGENCY_STOP",
                                      "SAFETY_MODE_IMMI_SAFEGUARD_STOP",
                                      "SAFETY_MODE_PROFISAFE_WAITING_FOR_PARAMETERS",
                                      "SAFETY_MODE_PROFISAFE_AUTOMATIC_MODE_SAFEGUARD_STOP",
                                      "SAFETY_MODE_PROFISAFE_SAFEGUARD_STOP",
                                      "SAFETY_MODE_PROFISAFE_EMERGENCY_STOP",
                                      "SAFETY_MODE_BRAKE_PIN_FAILURE",
                                      "SAFETY_MODE_SAFETY_API_SAFEGUARD_STOP",
                                      "SAFETY_MODE_SAFETY_PLANES_SAFEGUARD_STOP"};
  // Modes count from 1, so mode 10 reads names[9], SAFETY_MODE_VALIDATE_JOINT_ID. The bounds must
  // follow the table's 23 entries. Mode 11 has a name of its own, distinct from this out-of-range
  // text.
  if (mode < 1 || mode > 23) return "Undefined_SafetyMode";
  return names[mode - 1];
}

SafetyModeHandler::SafetyModeHandler(const ISCBSafety* board, safety::ISafetyCRC* setup,
                                     const IDeviceModeAccessor* tool, const IDeviceModeAccessor* baseFilterBoard,
                                     const IDeviceModeAccessor* cableExtenders, DriverMessageQueue* driverMessages)
    : limits_(std::make_unique<SafetyLimitCollection>(board, setup)), driverMessages_(driverMessages) {
  stops_ = std::make_unique<SafetyStopCollection>(board, tool, baseFilterBoard, cableExtenders);
}

SafetyModeHandler::SafetyModeHandler(std::unique_ptr<SafetyStopCollection> stops,
                                     std::unique_ptr<SafetyLimitCollection> limits,
                                     DriverMessageQueue* driverMessages)
    : stops_(std::move(stops)), limits_(std::move(limits)), driverMessages_(driverMessages) {}

SafetyModeHandler::~SafetyModeHandler() {
  limits_.reset();
  stops_.reset();
}

// Runs once per cycle. With the reduced limit active and no stop, the published mode is 2; with a
// stop active, it is that stop's mode, while the limit set chosen by the limits stays in force
// underneath.
void SafetyModeHandler::update() {
  limits_->update();
  int32_t mode = limits_->getActiveLimit().getSafetyMode();
  message::SafetyModeMessage m;
  {
    // Work continues on a copy, so the mutex is not held while the stops are updated and queried,
    // and readers see the previous message until the new one is complete.
    utility::AutoLock lock(mutex_);
    m = message_;
  }
  // Data type and data value keep their previous content.
  setSafetyModeMessage(m, utility::getControllerTimeUs(), kLinkSource, static_cast<uint8_t>(mode), 0, 0,
                       m.getArgumentType(), m.getArgument());
  stops_->update();
  // A stop replaces the whole message, not just the mode, so its own source and data reach the
  // reader instead of the limit message built above.
  if (const ISafetyStopCondition* active = stops_->getActiveStop()) {
    mode = active->getSafetyMode();
    m = active->getMessage();
  }
  safetyMode_.store(mode);
  // Built after stops_->update() and before locking; its last field is the merged mode, so the
  // flags and the mode come from the same cycle.
  const SafetyStatus status{isProtectiveStopped(), isThreePositionEnablingStopped(), isAnySafeguardStopped(),
                            isAnyEmergencyStopped(), isViolation(), isFault(), mode};
  utility::AutoLock lock(mutex_);
  message_ = m;
  status_ = status;
}

// The argument is both input and output: pass the message received last time. Timestamps are left
// out of the comparison because update() restamps the limit message every cycle, which would
// otherwise look new each time. On false, the caller's message is untouched.
bool SafetyModeHandler::getSafetyModeMessage(message::SafetyModeMessage& out) const {
  utility::AutoLock lock(mutex_);
  if (message_.sameButTimestamp(out)) return false;
  out = message_;
  return true;
}

// Level 3 goes to the violation and levels 4 and 5 to the fault; reports of other levels are
// ignored here.
void SafetyModeHandler::onErrorMessage(uint8_t source, const messagehandler::LogElement& report) {
  switch (report.reportLevel) {
    case 3: stops_->getViolation().onErrorMessage(source, report); break;
    case 4:
    case 5: stops_->getFault().onErrorMessage(source, report); break;
    default: break;
  }
}

bool SafetyModeHandler::isStopped() const { return stops_->getActiveStop() != nullptr; }
bool SafetyModeHandler::isProtectiveStopped() const { return stops_->getProtectiveStop().isActive(); }
bool SafetyModeHandler::isAnySafeguardStopped() const {
  return isSafeguardStopped() || isAutomaticModeSafeguardStopped();
}
// Leaves out the automatic mode stops, which isAnySafeguardStopped() adds.
bool SafetyModeHandler::isSafeguardStopped() const {
  const SafetyStopCollection& s = *stops_;
  return s.getSafeguardStop().isActive() || s.getIMMISafeguardStop().isActive() ||
         s.getProfisafeSafeguardStop().isActive() || s.getSafetyAPISafeguardStop().isActive() ||
         s.getSafetyPlanesSafeguardStop().isActive();
}
bool SafetyModeHandler::isThreePositionEnablingStopped() const {
  return stops_->getTP3PEStop().isActive() || stops_->getSystem3PEStop().isActive();
}
// Wider than the robot and system queries combined: waiting for PROFIsafe parameters counts here
// and in the status, but makes neither isRobotEmergencyStopped() nor isSystemEmergencyStopped()
// true.
bool SafetyModeHandler::isAnyEmergencyStopped() const {
  const SafetyStopCollection& s = *stops_;
  return s.getRobotEStop().isActive() || s.getSystemEStop().isActive() || s.getIMMIEStop().isActive() ||
         s.getProfisafeWaitingForParametersEstop().isActive() || s.getProfisafeEstop().isActive();
}
bool SafetyModeHandler::isRobotEmergencyStopped() const { return stops_->getRobotEStop().isActive(); }
bool SafetyModeHandler::isSystemEmergencyStopped() const {
  const SafetyStopCollection& s = *stops_;
  return s.getSystemEStop().isActive() || s.getIMMIEStop().isActive() || s.getProfisafeEstop().isActive();
}
bool SafetyModeHandler::isAutomaticModeSafeguardStopped() const {
  return stops_->getAutomaticModeSafeguardStop().isActive() ||
         stops_->getProfisafeAutomaticModeSafeguardStop().isActive();
}
bool SafetyModeHandler::isViolation() const { return stops_->getViolation().isActive(); }
bool SafetyModeHandler::isBrakePinFailure() const { return stops_->getBrakePinFailure().isActive(); }
bool SafetyModeHandler::isFault() const { return stops_->getFault().isActive(); }
// Returns the snapshot of the last update(), so a stop triggered since then is not in it yet.
SafetyStatus SafetyModeHandler::getSafetyStatus() const {
  utility::AutoLock lock(mutex_);
  return status_;
}
bool SafetyModeHandler::isFaultProtectiveStopOrViolation() const {
  return isFault() || isProtectiveStopped() || isViolation();
}

// Does nothing without a queue. The slot is filled before pushFilled() hands it on, because the
// receiving side may read it from then on.
void SafetyModeHandler::queue(const message::RobotDriverMessage& m) {
  if (driverMessages_ == nullptr) return;
  message::RobotDriverMessage* slot = driverMessages_->getEmpty();
  if (slot == nullptr) return;  // a full pool drops the message
  *slot = m;
  driverMessages_->pushFilled(slot);
}

void SafetyModeHandler::protectiveStop(const errorcodes::ErrorBase& error, uint64_t timestampUs) {
  stops_->getProtectiveStop().trigger(error, timestampUs);
  // The stop is triggered in either case; an existing violation or fault only changes the level of
  // the queued message from 2 to 130.
  const int32_t level = (isViolation() || isFault()) ? 130 : 2;
  queue(message::RobotDriverMessage(error, timestampUs, kControllerStopSource, level));
}

void SafetyModeHandler::protectiveStop(uint32_t code, uint32_t subCode, uint64_t timestampUs) {
  protectiveStop(errorcodes::ErrorBase(code, subCode), timestampUs);
}

void SafetyModeHandler::resetProtectiveStop() { stops_->getProtectiveStop().reset(); }

void SafetyModeHandler::fault(int8_t source, const errorcodes::ErrorBase& error, uint64_t timestampUs) {
  fault(source, error.getCode(), error.getSubCode(), timestampUs, error.getArgumentType(), error.getArgument());
}

void SafetyModeHandler::fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t timestampUs,
                              int32_t dataType, uint32_t data) {
  Fault& f = stops_->getFault();
  // The first fault is kept: a second one arriving while it is active does not overwrite its code,
  // source or time, yet is still queued below, so the driver messages show both.
  if (!f.isActive()) f.raise(source, code, subCode, timestampUs, dataType, data);
  message::RobotDriverMessage m;
  m.setErrorWithData(timestampUs, source, code, subCode, 4, dataType, data);
  queue(m);
}

// The two are treated differently: the fault is reset, while for the violation only the message is
// unlatched.
void SafetyModeHandler::resetFaultAndViolation() {
  stops_->getFault().reset();
  stops_->getViolation().unlatchMessage();
}

// These four ask the limit object itself, not the current choice. With a board state of 0,
// update() falls back to the normal limit, yet isNormal() is false. They also ignore stops, so
// isReduced() can be true while the published mode is that of a stop.
bool SafetyModeHandler::isNormal() const { return limits_->getNormal().isActive(); }
bool SafetyModeHandler::isRecovery() const { return limits_->getRecovery().isActive(); }
bool SafetyModeHandler::isReduced() const { return limits_->getReduced().isActive(); }
bool SafetyModeHandler::isValidateJointId() const { return limits_->getValidateJointId().isActive(); }

}  // namespace safetymode
}  // namespace dev
