/*
 * Turns the safety board's flag bytes, controller requests and board reports into one active flag
 * and one explaining message per stop cause, then picks the highest-ranked active cause. Each
 * cycle the collection's update has every cause sample its own input; getActiveStop afterwards
 * reads only the stored flags, so its answer is as fresh as the last update. Messages take a
 * separate path: reports and triggers write them under the cause's lock, and the latched flag
 * keeps a later report from replacing the first. A request from the controller stores its message
 * before its flag, so a cause seen as requested already has its explanation. The two name
 * functions and the error builder at the top serve the log lines and those messages.
 */
#include "driverH5/dev/SafetyStopCollection.h"

#include <cinttypes>
#include <cstring>

#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace dev {
namespace messagehandler {

// The values from 128 up are the levels 0 to 5 with bit 7 set: 131 is 128 + 3, the DEVL form of
// level 3. The result is a string literal, so it stays valid and must not be freed.
const char* reportLevelToString(uint8_t level) {
  switch (level) {
    case 0: return "REPORT_LEVEL_DEBUG";
    case 1: return "REPORT_LEVEL_INFO";
    case 2: return "REPORT_LEVEL_WARNING";
    case 3: return "REPORT_LEVEL_VIOLATION";
    case 4: return "REPORT_LEVEL_FAULT";
    case 5: return "REPORT_LEVEL_CRITICAL_FAULT";
    case 128: return "REPORT_LEVEL_DEVL_DEBUG";
    case 129: return "REPORT_LEVEL_DEVL_INFO";
    case 130: return "REPORT_LEVEL_DEVL_WARNING";
    case 131: return "REPORT_LEVEL_DEVL_VIOLATION";
    case 132: return "REPORT_LEVEL_DEVL_FAULT";
    case 133: return "REPORT_LEVEL_DEVL_CRITICAL_FAULT";
    default: return "Undefined_ReportLevel";
  }
}

// Joint sources form four runs of six, each resolved by subtracting the start of its run: 113
// gives jointsA[3], MESSAGE_SOURCE_JOINT_3_A. The range checks keep the index within 0 to 5, and
// the numbers between the runs, such as 106 to 109, fall through to the switch.
const char* messageSourceToString(uint8_t source) {
  static const char* const joints[] = {"MESSAGE_SOURCE_JOINT_0", "MESSAGE_SOURCE_JOINT_1", "MESSAGE_SOURCE_JOINT_2",
                                       "MESSAGE_SOURCE_JOINT_3", "MESSAGE_SOURCE_JOINT_4", "MESSAGE_SOURCE_JOINT_5"};
  static const char* const jointsFpga[] = {"MESSAGE_SOURCE_JOINT_0_FPGA", "MESSAGE_SOURCE_JOINT_1_FPGA",
                                           "MESSAGE_SOURCE_JOINT_2_FPGA", "MESSAGE_SOURCE_JOINT_3_FPGA",
                                           "MESSAGE_SOURCE_JOINT_4_FPGA", "MESSAGE_SOURCE_JOINT_5_FPGA"};
  static const char* const jointsA[] = {"MESSAGE_SOURCE_JOINT_0_A", "MESSAGE_SOURCE_JOINT_1_A",
                                        "MESSAGE_SOURCE_JOINT_2_A", "MESSAGE_SOURCE_JOINT_3_A",
                                        "MESSAGE_SOURCE_JOINT_4_A", "MESSAGE_SOURCE_JOINT_5_A"};
  static const char* const jointsB[] = {"MESSAGE_SOURCE_JOINT_0_B", "MESSAGE_SOURCE_JOINT_1_B",
                                        "MESSAGE_SOURCE_JOINT_2_B", "MESSAGE_SOURCE_JOINT_3_B",
                                        "MESSAGE_SOURCE_JOINT_4_B", "MESSAGE_SOURCE_JOINT_5_B"};
  if (source <= 5) return joints[source];
  if (source >= 100 && source <= 105) return jointsFpga[source - 100];
  if (source >= 110 && source <= 115) return jointsA[source - 110];
  if (source >= 120 && source <= 125) return jointsB[source - 120];
  switch (source) {
    case 6: return "MESSAGE_SOURCE_TOOL";
    case 7: return "MESSAGE_SOURCE_CONTROLLER";
    case 8: return "MESSAGE_SOURCE_VADA";
    case 20: return "MESSAGE_SOURCE_UA";
    case 30: return "MESSAGE_SOURCE_UB";
    case 40: return "MESSAGE_SOURCE_SCB_FPGA";
    case 65: return "MESSAGE_SOURCE_TEACH_PENDANT_1";
    case 66: return "MESSAGE_SOURCE_TEACH_PENDANT_2";
    case 67: return "MESSAGE_SOURCE_EUROMAP_1";
    case 68: return "MESSAGE_SOURCE_EUROMAP_2";
    case 70: return "MESSAGE_SOURCE_ExtenderNear_FPGA";
    case 71: return "MESSAGE_SOURCE_ExtenderNear_MCU";
    case 72: return "MESSAGE_SOURCE_ExtenderFar_FPGA";
    case 73: return "MESSAGE_SOURCE_ExtenderFar_MCU";
    case 106: return "MESSAGE_SOURCE_TOOL_FPGA";
    case 107: return "MESSAGE_SOURCE_IMMI_FPGA";
    case 108: return "MESSAGE_SOURCE_TEACH_PENDANT_A";
    case 109: return "MESSAGE_SOURCE_BFB_FPGA";
    case 116: return "MESSAGE_SOURCE_TOOL_A";
    case 117: return "MESSAGE_SOURCE_IMMI_A";
    case 118: return "MESSAGE_SOURCE_TEACH_PENDANT_B";
    case 119: return "MESSAGE_SOURCE_BFB_A";
    case 126: return "MESSAGE_SOURCE_TOOL_B";
    case 127: return "MESSAGE_SOURCE_IMMI_B";
    case 129: return "MESSAGE_SOURCE_BFB_B";
    default: return "Undefined_MessageSource";
  }
}

}  // namespace messagehandler

namespace safetymode {

// The argument always travels as 32 raw bits, and dataType decides how they are read: 0xFFFFFFFF
// becomes -1 when signed and 4294967295 when unsigned. The unsigned and hex cases pass the same
// value and differ only in the last flag.
errorcodes::ErrorBase makeError(uint32_t code, uint32_t subCode, int32_t dataType, uint32_t data) {
  switch (dataType) {
    case errorcodes::ARGUMENT_UNSIGNED: return errorcodes::ErrorBase(code, subCode, data, false);
    case errorcodes::ARGUMENT_SIGNED: return errorcodes::ErrorBase(code, subCode, static_cast<int32_t>(data));
    case errorcodes::ARGUMENT_FLOAT: {
      float value;
      // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, where a
      // cast would give 1065353216.0.
      std::memcpy(&value, &data, sizeof value);
      return errorcodes::ErrorBase(code, subCode, value);
    }
    case errorcodes::ARGUMENT_HEX: return errorcodes::ErrorBase(code, subCode, data, true);
    default: return errorcodes::ErrorBase(code, subCode);
  }
}

void setSafetyModeMessage(message::SafetyModeMessage& m, uint64_t timestamp, int8_t source, uint8_t safetyMode,
                          uint32_t code, uint32_t subCode, int32_t dataType, uint32_t data) {
  m.setFromError(timestamp, source, safetyMode, makeError(code, subCode, dataType, data));
}

// Gives the cause a message carrying its own mode and zero codes, so getMessage has content before
// anything is reported. latched_ stays false, which lets the first report replace this
// placeholder.
SafetyStopBase::SafetyStopBase(int32_t safetyMode) : safetyMode_(safetyMode) {
  message_.set(utility::getControllerTimeUs(), static_cast<int8_t>(-2), static_cast<uint8_t>(safetyMode), 0, 0);
}

// Returns a copy made under the lock, so the caller never sees a half-written message and later
// reports don't change what it holds.
message::SafetyModeMessage SafetyStopBase::getMessage() const {
  utility::AutoLock lock(messageMutex_);
  return message_;
}

void SafetyStopBase::replaceMessage(const message::SafetyModeMessage& message) {
  utility::AutoLock lock(messageMutex_);
  message_ = message;
  // Set while the lock is still held, so onErrorMessage, which reads the flag under the same lock,
  // can't find the new message with the old flag.
  latched_.store(true);
}

// Overwrites the message even when one is latched; the check for a latched message is made in
// onErrorMessage alone. The message is built before the lock is taken, which keeps the hold short.
void SafetyStopBase::setMessage(uint64_t timestamp, int8_t source, uint32_t code, uint32_t subCode,
                                int32_t dataType, uint32_t data) {
  message::SafetyModeMessage m;
  setSafetyModeMessage(m, timestamp, source, static_cast<uint8_t>(safetyMode_), code, subCode, dataType, data);
  replaceMessage(m);
}

// The first report after the latch is clear supplies the message; later ones are only logged, so
// the original cause isn't hidden by its follow-up errors. Fault::reset and
// Violation::unlatchMessage clear the latch. A report doesn't touch the active flag, which comes
// from update.
void SafetyStopBase::onErrorMessage(uint8_t source, const messagehandler::LogElement& report) {
  bool latchedNow;
  {
    // This hold ends with the block because setMessage takes the same mutex again through
    // replaceMessage.
    utility::AutoLock lock(messageMutex_);
    latchedNow = latched_.load();
  }
  if (!latchedNow)
    setMessage(report.timestamp, static_cast<int8_t>(source), report.code, report.subCode, report.dataType,
               report.data);
  utility::log(utility::LOG_INFO, "Received %s C%u:A%u (%s)", messagehandler::reportLevelToString(report.reportLevel),
               static_cast<unsigned>(report.code), static_cast<unsigned>(report.subCode),
               messagehandler::messageSourceToString(source));
}

// A cause is active when at least one bit of its mask is set. With emergency-stop flags 0x12,
// SystemEStop (0x10) and IMMIEStop (0x02) are active while RobotEStop (0x21) is not; flags 0x20
// alone are enough for RobotEStop. Without a board the cause is inactive.
void BoardStopBit::update() {
  if (board_ == nullptr) {
    setActive(false);
    return;
  }
  switch (source_) {
    case Source::EmergencyStop: setActive((board_->getEmergencyStopFlags() & mask_) != 0); break;
    case Source::SafeguardStop: setActive((board_->getSafeguardStopFlags() & mask_) != 0); break;
    case Source::ThreePositionEnablingStop:
      setActive((board_->getThreePositionEnablingStopFlags() & mask_) != 0);
      break;
    // Here mask bit i selects array element i: Violation's 0x02 reads flags[1] and
    // BrakePinFailure's 0x04 reads flags[2]. Element 0 is read by Fault::update.
    case Source::FaultFlag: {
      const std::array<bool, 3> flags = board_->getFaultFlags();
      bool active = false;
      for (size_t i = 0; i < 3; ++i)
        if (((mask_ >> i) & 1u) != 0 && flags[i]) active = true;
      setActive(active);
      break;
    }
  }
}

// A new trigger replaces the message of an earlier one, latched or not. The stop becomes active
// only at the next update, unlike Fault::raise, which updates at once.
void ProtectiveStop::trigger(uint32_t code, uint32_t subCode, uint64_t timestamp) {
  message::SafetyModeMessage m;
  m.set(timestamp, static_cast<int8_t>(-3), 3, code, subCode);
  replaceMessage(m);
  // Stored last, so a cycle that sees the request also finds the message that explains it.
  requested_.store(true);
}

// Same order as the other overload, but the error's argument can reach the message too.
void ProtectiveStop::trigger(const errorcodes::ErrorBase& error, uint64_t timestamp) {
  message::SafetyModeMessage m;
  m.setFromError(timestamp, static_cast<int8_t>(-3), 3, error);
  replaceMessage(m);
  requested_.store(true);
}

// Recomputed from all sources on each call, so a board or watched-device fault ends when its
// source clears, while a controller fault holds until reset. It runs on the cycle and also on the
// thread that calls raise.
void Fault::update() {
  const bool boardFault = board_ != nullptr && board_->getFaultFlags()[0];
  bool watchedFault = false;
  for (const IDeviceModeAccessor* device : watched_)
    if (device != nullptr && device->isFault()) watchedFault = true;
  setActive(boardFault || controllerFault_.load() || watchedFault);
}

// Leaves the active flag as it is; the next update works it out again, and the cause stays active
// if the board or a watched device still reports a fault. The message text remains until another
// replaces it.
void Fault::reset() {
  controllerFault_.store(false);
  setLatched(false);
}

void Fault::raise(int8_t source, uint32_t code, uint32_t subCode, uint64_t timestamp, int32_t dataType,
                  uint32_t data) {
  // The cast through uint8_t undoes the narrowing to int8_t: board source 129 is held as -127 and
  // is printed as 129 again.
  utility::log(utility::LOG_WARNING, "Controller Fault. Source: %d. Error code: C%dA%d. Timestamp: %" PRIu64,
               static_cast<int>(static_cast<uint8_t>(source)), static_cast<int>(code), static_cast<int>(subCode),
               timestamp);
  setMessage(timestamp, source, code, subCode, dataType, data);
  // Follows setMessage so that the fault never shows before its message, and precedes update,
  // which reads this flag to make the cause active before raise returns.
  controllerFault_.store(true);
  update();
}

SafetyStopCollection::SafetyStopCollection(const ISCBSafety* board, const IDeviceModeAccessor* tool,
                                           const IDeviceModeAccessor* baseFilterBoard,
                                           const IDeviceModeAccessor* cableExtenders)
    : protectiveStop_(std::make_unique<ProtectiveStop>()),
      safetyApiSafeguardStop_(std::make_unique<SafetyAPISafeguardStop>(board)),
      safetyPlanesSafeguardStop_(std::make_unique<SafetyPlanesSafeguardStop>(board)),
      profisafeAutomaticModeSafeguardStop_(std::make_unique<ProfisafeAutomaticModeSafeguardStop>(board)),
      profisafeSafeguardStop_(std::make_unique<ProfisafeSafeguardStop>(board)),
      automaticModeSafeguardStop_(std::make_unique<AutomaticModeSafeguardStop>(board)),
      safeguardStop_(std::make_unique<SafeguardStop>(board)),
      immiSafeguardStop_(std::make_unique<IMMISafeguardStop>(board)),
      system3PEStop_(std::make_unique<System3PEStop>(board)),
      tp3PEStop_(std::make_unique<TP3PEStop>(board)),
      profisafeWaitingForParametersEstop_(std::make_unique<ProfisafeWaitingForParametersEstop>(board)),
      profisafeEstop_(std::make_unique<ProfisafeEstop>(board)),
      systemEStop_(std::make_unique<SystemEStop>(board)),
      immiEStop_(std::make_unique<IMMIEStop>(board)),
      robotEStop_(std::make_unique<RobotEStop>(board)),
      violation_(std::make_unique<Violation>(board)),
      brakePinFailure_(std::make_unique<BrakePinFailure>(board)),
      fault_(std::make_unique<Fault>(board, tool, baseFilterBoard, cableExtenders)) {
  // Must run after the members are filled, since it copies their raw pointers.
  rank();
}

// Takes ownership of each cause. None may be null, because update and getActiveStop dereference
// every ranked entry without a check.
SafetyStopCollection::SafetyStopCollection(
    std::unique_ptr<ProtectiveStop> protectiveStop, std::unique_ptr<SafetyAPISafeguardStop> safetyApiSafeguardStop,
    std::unique_ptr<SafetyPlanesSafeguardStop> safetyPlanesSafeguardStop,
    std::unique_ptr<ProfisafeAutomaticModeSafeguardStop> profisafeAutomaticModeSafeguardStop,
    std::unique_ptr<ProfisafeSafeguardStop> profisafeSafeguardStop,
    std::unique_ptr<AutomaticModeSafeguardStop> automaticModeSafeguardStop,
    std::unique_ptr<SafeguardStop> safeguardStop, std::unique_ptr<IMMISafeguardStop> immiSafeguardStop,
    std::unique_ptr<System3PEStop> system3PEStop, std::unique_ptr<TP3PEStop> tp3PEStop,
    std::unique_ptr<ProfisafeWaitingForParametersEstop> profisafeWaitingForParametersEstop,
    std::unique_ptr<ProfisafeEstop> profisafeEstop, std::unique_ptr<SystemEStop> systemEStop,
    std::unique_ptr<IMMIEStop> immiEStop, std::unique_ptr<RobotEStop> robotEStop,
    std::unique_ptr<Violation> violation, std::unique_ptr<BrakePinFailure> brakePinFailure,
    std::unique_ptr<Fault> fault)
    : protectiveStop_(std::move(protectiveStop)),
      safetyApiSafeguardStop_(std::move(safetyApiSafeguardStop)),
      safetyPlanesSafeguardStop_(std::move(safetyPlanesSafeguardStop)),
      profisafeAutomaticModeSafeguardStop_(std::move(profisafeAutomaticModeSafeguardStop)),
      profisafeSafeguardStop_(std::move(profisafeSafeguardStop)),
      automaticModeSafeguardStop_(std::move(automaticModeSafeguardStop)),
      safeguardStop_(std::move(safeguardStop)),
      immiSafeguardStop_(std::move(immiSafeguardStop)),
      system3PEStop_(std::move(system3PEStop)),
      tp3PEStop_(std::move(tp3PEStop)),
      profisafeWaitingForParametersEstop_(std::move(profisafeWaitingForParametersEstop)),
      profisafeEstop_(std::move(profisafeEstop)),
      systemEStop_(std::move(systemEStop)),
      immiEStop_(std::move(immiEStop)),
      robotEStop_(std::move(robotEStop)),
      violation_(std::move(violation)),
      brakePinFailure_(std::move(brakePinFailure)),
      fault_(std::move(fault)) {
  rank();
}

SafetyStopCollection::~SafetyStopCollection() = default;

// The order of this list is the priority, and mode numbers play no part in it: Fault (mode 9)
// outranks BrakePinFailure (mode 21). The pointers are not owned and stay valid as long as the
// unique_ptr members are not reseated. A new cause needs an entry here and a larger kCount; a slot
// without an entry would be null and crash update.
void SafetyStopCollection::rank() {
  ranked_ = {protectiveStop_.get(),
             safetyApiSafeguardStop_.get(),
             safetyPlanesSafeguardStop_.get(),
             profisafeAutomaticModeSafeguardStop_.get(),
             profisafeSafeguardStop_.get(),
             automaticModeSafeguardStop_.get(),
             safeguardStop_.get(),
             immiSafeguardStop_.get(),
             system3PEStop_.get(),
             tp3PEStop_.get(),
             profisafeWaitingForParametersEstop_.get(),
             profisafeEstop_.get(),
             systemEStop_.get(),
             immiEStop_.get(),
             robotEStop_.get(),
             violation_.get(),
             brakePinFailure_.get(),
             fault_.get()};
}

// Goes through the whole list even when a high-ranked cause is active, so the flags of lower
// causes stay current for callers that query them one by one.
void SafetyStopCollection::update() {
  for (ISafetyStopCondition* stop : ranked_) stop->update();
}

ISafetyStopCondition* SafetyStopCollection::getActiveStop() {
  // The test compares before it decrements, so the body sees 17 down to 0 and the unsigned index
  // is not used after it wraps. With SafeguardStop (index 6) and RobotEStop (index 14) both
  // active, RobotEStop is returned.
  for (size_t i = kCount; i-- > 0;)
    if (ranked_[i]->isActive()) return ranked_[i];
  return nullptr;
}

// Must search in the same direction as the non-const overload, or the two would name different
// causes.
const ISafetyStopCondition* SafetyStopCollection::getActiveStop() const {
  for (size_t i = kCount; i-- > 0;)
    if (ranked_[i]->isActive()) return ranked_[i];
  return nullptr;
}

}  // namespace safetymode
}  // namespace dev
