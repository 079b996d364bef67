/*
 * Decodes the status messages of the two board processors, merges them once per cycle into one set
 * of board signals, and packs the requested outputs into a command payload. Whole records cross
 * from parse to update through one lock-free exchange per processor, while single values pass
 * between threads as atomics. update combines the records first and runs the fan, energy eater and
 * temperature steps on the result. prepareOutputs has to run before sendCommandMessage, because
 * the payload is packed from the active output values and not from the requested ones.
 */
#include "driverH5/dev/SCB.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/SafetyIOConfiguration.h"
#include "driverH5/socketbridge/IDataScope.h"
#include "errorcodes/ErrorCodes.h"
#include "math/CheckedConversion.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IFanControlConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace dev {

namespace {

constexpr int8_t kControllerSource = 7;

// Energy eater type defaults (type 0, type 1).
constexpr float kDefaultResistance[2] = {5.0f / 3.0f, 5.0f / 6.0f};
// Both temperature tables are indexed by the detected type and stand in when the configuration
// returns exactly 0. The warning value lies below the stop value for both types, which leaves
// checkControlBoxTemperature a band in which it warns before it raises a fault.
constexpr float kDefaultStopTemperature[2] = {85.0f, 70.0f};
constexpr float kDefaultWarningTemperature[2] = {80.0f, 60.0f};

// Turns the raw state byte into the small codes used everywhere else, for example 253 into 3
// (RUNNING). A byte without a case becomes 0, and combineScbMode turns a 0 from either processor
// into the disconnected mode.
int32_t mapMainState(uint8_t raw) {
  switch (raw) {
    case 247: return 1;
    case 255: return 2;
    case 253: return 3;
    case 252: return 4;
    case 232: return 5;
    case 251: return 6;
    case 237: return 7;
    default: return 0;
  }
}

uint8_t byteAt(const uint8_t* p, uint32_t offset) { return p[offset]; }
// Low byte first: the bytes 0x34, 0x12 give 0x1234. Reading byte by byte also works at odd offsets
// such as 21, where parse uses it.
uint16_t u16At(const uint8_t* p, uint32_t offset) {
  return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}
float floatAt(const uint8_t* p, uint32_t offset) {
  // Each byte is widened to uint32_t before the shift; without that it would be promoted to a
  // signed int, and a top byte of 0x80 or more shifted by 24 would not fit.
  const uint32_t bits = static_cast<uint32_t>(p[offset]) | (static_cast<uint32_t>(p[offset + 1]) << 8) |
                        (static_cast<uint32_t>(p[offset + 2]) << 16) |
                        (static_cast<uint32_t>(p[offset + 3]) << 24);
  float value;
  // Copying the bits is the well-defined way to reinterpret them as a float; a pointer cast would
  // break the aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void putU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void putFloat(uint8_t* p, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putU32(p, bits);
}

// The bit number must stay below 32, since a wider shift of a 32-bit word is undefined. Callers
// pass loop indices or numbers they have already limited to 7.
bool bitOf(uint32_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// Both numbers of an input pair name a configurable input 0-7.
bool pairOnPorts(const safety::SafetyIOConfiguration& io, std::size_t index) {
  return io.entry(index).number <= 7 && io.entry(index + 1).number <= 7;
}
bool inputSet(uint32_t inputs, uint8_t port) { return bitOf(inputs, port); }

// Compares the state held with the new one and stays silent when they match, so a steady state
// does not fill the log on each message. The caller passes the name function that belongs to the
// kind of state.
void logIfChanged(int32_t before, int32_t after, const char* op, const char* what, const char* name,
                  const char* (*toString)(int32_t)) {
  if (before == after) return;
  utility::log(utility::LOG_INFO, "SCB::%s: %s %s changed from %s to %s", op, name, what, toString(before),
               toString(after));
}

void logPortOutOfRange(const char* op, unsigned port) {
  utility::log(utility::LOG_WARNING, "SCB::%s: Specified portNo is out of range (%u).", op, port);
}

// The read-modify-write is one atomic step, so threads that change different ports of the same
// word at the same time do not undo each other. A separate load and store would lose one of the
// changes.
void setBit(std::atomic<uint32_t>& word, unsigned bit, bool level) {
  if (level)
    word.fetch_or(1u << bit);
  else
    word.fetch_and(~(1u << bit));
}

}  // namespace

const char* scbMainStateToString(int32_t state) {
  switch (state) {
    case 0: return "UNKNOWN";
    case 1: return "INITIALIZING";
    case 2: return "IDLE";
    case 3: return "RUNNING";
    case 4: return "FAULT";
    case 5: return "CRITICAL_FAULT";
    case 6: return "VIOLATION";
    case 7: return "BRAKE_FAILURE";
    default: return "ERROR, unknown processor_state_t";
  }
}

// The position in the table is the mode code that combineScbMode returns, so both have to change
// together, as does the upper bound of 14 in the check below.
const char* scbModeToString(int32_t mode) {
  static const char* const names[] = {
      "SCB_MODE_DISCONNECTED",    "SCB_MODE_INITIALIZING",     "SCB_MODE_RUNNING",
      "SCB_MODE_A_FAULT",         "SCB_MODE_B_FAULT",          "SCB_MODE_AB_FAULT",
      "SCB_MODE_A_VIOLATION",     "SCB_MODE_B_VIOLATION",      "SCB_MODE_AB_VIOLATION",
      "SCB_MODE_A_BRAKE_FAILURE", "SCB_MODE_B_BRAKE_FAILURE",  "SCB_MODE_AB_BRAKE_FAILURE",
      "SCB_MODE_A_CRITICAL_FAULT", "SCB_MODE_B_CRITICAL_FAULT", "SCB_MODE_AB_CRITICAL_FAULT"};
  if (mode < 0 || mode > 14) return "ERROR, unknown SCBMode";
  return names[mode];
}

const char* scbLimitStateToString(int32_t state) {
  static const char* const names[] = {"UNKNOWN", "JOINT_VALIDATION", "RECOVERY_NORMAL",
                                      "REDUCED", "NORMAL",           "RECOVERY_REDUCED"};
  if (state < 0 || state > 5) return "Undefined_SafetyModeLimit";
  return names[state];
}

const char* scbRobotStateToString(int32_t state) {
  static const char* const names[] = {
      "ROBOT_STATE_UNKNOWN",  "ROBOT_STATE_OFF",      "ROBOT_STATE_BOOTING",
      "ROBOT_STATE_IDLE",     "ROBOT_STATE_BRAKERELEASE", "ROBOT_STATE_RUNNING",
      "ROBOT_STATE_SHUTDOWN", "ROBOT_STATE_BACKDRIVE", "ROBOT_STATE_READY_TO_POWER_OFF",
      "ROBOT_STATE_PARKING",  "NUMBER_OF_ROBOT_STATE"};
  if (state < 0 || state > 10) return "Undefined_RobotState";
  return names[state];
}

const char* scbSafetyStateToString(int32_t state) {
  static const char* const names[] = {"ROBOT_OFF",
                                      "RUNNING",
                                      "SAFEGUARD_STOP",
                                      "EMERGENCY_STOP_SYSTEM",
                                      "EMERGENCY_STOP_ROBOT",
                                      "AUTO_SAFEGUARD_STOP",
                                      "TP_3PE_STOP",
                                      "EXT_3PE_STOP",
                                      "IMMI_SAFEGUARD_STOP",
                                      "WAITING_FOR_PROFISAFE_PARAMETERS",
                                      "PROFISAFE_AUTOMATIC_SAFEGUARD_STOP",
                                      "PROFISAFE_SAFEGUARD_STOP",
                                      "SAFETY_FREEDRIVE",
                                      "FAILED_BRAKE",
                                      "SAFETY_API_SAFEGUARD_STOP",
                                      "SAFETY_PLANES_SAFEGUARD_STOP"};
  if (state < 0 || state > 15) return "Undefined_EmbeddedSafetyState";
  return names[state];
}

// The worst main state decides, in the order 5, 4, 7, 6, and the result also tells whether A, B or
// both report it. With A at 5 and B at 4 the result is 12, so B's fault is not visible in the
// mode. Mode 2 needs both processors at 3; A at 3 and B at 2 gives 1.
int32_t combineScbMode(int32_t a, int32_t b) {
  // Tested before the fault states, so a processor with no known state hides even a critical fault
  // of the other one in the combined mode.
  if (a == 0 || b == 0) return 0;
  if (a == 5) return b == 5 ? 14 : 12;
  if (b == 5) return 13;
  if (a == 4) return b == 4 ? 5 : 3;
  if (b == 4) return 4;
  if (a == 7) return b == 7 ? 11 : 9;
  if (b == 7) return 10;
  if (a == 6) return b == 6 ? 8 : 6;
  if (b == 6) return 7;
  if (a == 3 && b == 3) return 2;
  return 1;
}

// The fan configuration is kept by reference and has to outlive this object. The message queue and
// the two safety stop pointers may be null; the code that uses them checks for that.
SCB::SCB(const configuration::IFanControlConf& fanConfiguration,
         utility::MessageQueue2<message::RobotDriverMessage>* messageQueue,
         safetymode::ISafetyStopModifier* stopModifier, const safetymode::ISafetyStopAccessor* stopAccessor)
    : messageQueue_(messageQueue),
      stopModifier_(stopModifier),
      stopAccessor_(stopAccessor),
      fanFilter_(fanConfiguration),
      fanConfiguration_(fanConfiguration) {
  // Active and requested modes start equal at 1, so the getters and the command flags agree with
  // the requests before the first prepareOutputs.
  for (int i = 0; i < 2; ++i) {
    analogInputDomain_[i].store(1);
    analogInputModeRequested_[i].store(1);
    analogOutputDomain_[i].store(1);
    analogOutputModeRequested_[i].store(1);
  }
  // parse and takeRecord copy whole records in and out with memcpy, so the buffers are sized by
  // the struct, and the struct must stay trivially copyable.
  exchangeA_.init(1, sizeof(ScbProcessorRecord));
  exchangeB_.init(1, sizeof(ScbProcessorRecord));
}

SCB::~SCB() = default;

// Each pointer is replaced atomically, but the two are not replaced as a pair. Users load the one
// they need once and test it for null, so either may be null at any time; without a modifier no
// fault is raised, and without an accessor no fault counts as active.
void SCB::setSafetyModeHandler(safetymode::ISafetyStopModifier* stopModifier,
                               const safetymode::ISafetyStopAccessor* stopAccessor) {
  stopModifier_.store(stopModifier);
  stopAccessor_.store(stopAccessor);
}

// Returns true only when a code was handed to the sender. With the last send at 1.000 s, a code
// found at 1.005 s is dropped and one found at 1.012 s goes out. Code 0 means nothing is pending,
// so it cannot be sent.
bool SCB::sendCommand(lowlevelinterface::DataSender& sender) {
  const int32_t command = pendingCommand_.load();
  const double now = utility::getControllerTimeSeconds();
  if (command != 0 && now - lastCommandTime_ >= kCommandSpacingSeconds) {
    sender.sendSpecialCommand(0, static_cast<uint8_t>(command));
    lastCommandTime_ = now;
    // A code set once goes out once; only a code set again is sent again.
    int32_t expected = command;
    // Clears the code only if it is still the one just sent. A plain store of 0 would wipe out a
    // different code that another thread set during the send.
    pendingCommand_.compare_exchange_strong(expected, 0);
    return true;
  }
  // A code set within the spacing of the previous send is dropped.
  pendingCommand_.store(0);
  return false;
}

std::array<bool, 3> SCB::getSafetyInputFlags() const {
  return {safetyInputFlags_[0].load(), safetyInputFlags_[1].load(), safetyInputFlags_[2].load()};
}
std::array<bool, 3> SCB::getFaultFlags() const {
  return {faultFlags_[0].load(), faultFlags_[1].load(), faultFlags_[2].load()};
}

// The words are written low byte first and loaded one at a time, so they form a single snapshot
// only if update is not running meanwhile. Words 6 and 7, which feed the fan filter, are left out.
size_t SCB::serialize(uint8_t* buffer, size_t capacity) const {
  if (capacity < 24) return 0;
  for (int i = 0; i < 6; ++i) putU32(buffer + 4 * i, advancedInputs_[static_cast<size_t>(i)].load());
  return 24;
}

void SCB::addDataScopeSerializers(datascope::IDataScope& scope) {
  scope.addSerializer(&fanFilter_);
  scope.addSerializer(this);
}

void SCB::parse(const lowlevelinterface::RobotDataData* record) {
  if (record == nullptr) {
    utility::log(utility::LOG_ERROR, "CRITICAL: SCB::%s: rx_data is not initialized.", "parse");
    return;
  }
  // Has to come before the first byte is read. The highest offset decoded below is 38, so 39 bytes
  // cover every field; a longer message passes and its extra bytes are ignored.
  if (record->getLength() < kStatusPayloadSize) {
    if (shortStatusLog_.allow()) {
      utility::log(utility::LOG_ERROR,
                   "SCB::%s: Status message of %u bytes from %02X is shorter than %u bytes, dropped.", "parse",
                   record->getLength(), record->getSourceDevice(), kStatusPayloadSize);
    }
    return;
  }
  const uint8_t* p = record->getData();
  const uint8_t version = p[0];
  if (version != kStatusVersion) {
    utility::log(utility::LOG_ERROR, "Received SCB Status message with version %u from %02X. Only supported version is %u",
                 static_cast<unsigned>(version), record->getSourceDevice(), kStatusVersion);
    return;
  }
  const uint32_t device = record->getSourceDevice();
  const bool isB = device == 4;
  if (device != 2 && device != 4) {
    utility::log(utility::LOG_WARNING,
                 "SCB::%s: Unknown source flag (%d) specified (shared::device::SafetyA or shared::device::SafetyB "
                 "expected).",
                 "parse", static_cast<int>(device));
    return;
  }
  utility::LockFreeOneToAny& exchange = isB ? exchangeB_ : exchangeA_;
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  // Without a free buffer the message is dropped. The sequence number is advanced only further
  // down, so it counts published records and not received messages.
  if (!exchange.getOutputBuffer(slot, data) || data == nullptr) return;
  ScbProcessorRecord r;
  r.mainState = mapMainState(byteAt(p, 1));
  r.limitState = byteAt(p, 2);
  r.robotState = byteAt(p, 3);
  r.safetyState = byteAt(p, 4);
  // Bytes 5 to 20 depend on the sender: B fills three floats and A four. Fields that belong to the
  // other processor keep their zero defaults, which is why update must read voltages from B's
  // record and the temperature from A's.
  if (isB) {
    r.mainVoltage = floatAt(p, 5);
    r.robotCurrent = floatAt(p, 9);
    r.robotVoltage = floatAt(p, 13);
  } else {
    r.value0 = floatAt(p, 5);
    r.value1 = floatAt(p, 9);
    r.value2 = floatAt(p, 13);
    r.value3 = floatAt(p, 17);
  }
  // update uses the low eight bits: 0 to 3 are this processor's configurable inputs, 4 to 7 its
  // standard inputs.
  r.digitalInputs = u16At(p, 21);
  r.reserved = byteAt(p, 23);
  if (isB) {
    r.analogInput0 = floatAt(p, 24);
    r.analogInput1 = floatAt(p, 28);
  } else {
    r.queueFlags = byteAt(p, 32);
  }
  r.reducedModeIndicated = byteAt(p, 33) != 0;
  r.operationalMode = byteAt(p, 34);
  r.emergencyStopBits = byteAt(p, 35);
  r.safeguardStopBits = byteAt(p, 36);
  r.threePositionEnablingStopBits = byteAt(p, 37);
  r.planeBits = byteAt(p, 38);
  // Incrementing first gives the first record the number 1, which differs from the starting 0 of
  // takenA_ and takenB_; otherwise takeRecord would skip that record as already taken.
  r.sequence = isB ? ++parsedB_ : ++parsedA_;
  std::memcpy(data, &r, sizeof r);
  // Publishes the slot, so the copy has to be complete before this call and the buffer must not be
  // touched after it.
  exchange.releaseOutputBuffer(slot);
}

// Copies the published record out, gives the buffer back at once and only then compares and logs,
// so the slot is held briefly. When nothing newer is there, the record keeps its old content and
// update goes on working with the last known values.
void SCB::takeRecord(utility::LockFreeOneToAny& exchange, ScbProcessorRecord& record, uint32_t& lastSequence,
                     const char* name) {
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (!exchange.getInputBuffer(slot, data) || data == nullptr) return;
  ScbProcessorRecord fresh;
  std::memcpy(&fresh, data, sizeof fresh);
  exchange.releaseInputBuffer(slot);
  if (fresh.sequence == lastSequence) return;  // nothing newer than the record taken
  lastSequence = fresh.sequence;
  logIfChanged(record.mainState, fresh.mainState, "logScbStateChange", "main state", name, scbMainStateToString);
  logIfChanged(record.limitState, fresh.limitState, "logSafetyModeChange", "safety mode limit state", name,
               scbLimitStateToString);
  logIfChanged(record.robotState, fresh.robotState, "logRobotStateChange", "robot state", name,
               scbRobotStateToString);
  logIfChanged(record.safetyState, fresh.safetyState, "logSafetyStateChange", "safety state", name,
               scbSafetyStateToString);
  record = fresh;
}

// The order of the steps matters. The input section works with scbMode_ and advancedInputs_ as the
// previous call left them, because both are refreshed further down; moving a block changes which
// cycle's data it sees.
void SCB::update(lowlevelinterface::charinterface::RegisterReader& statusRegisters,
                 const safety::SafetyIOConfiguration& io) {
  // 1., 2. The newest records, each taken once.
  takeRecord(exchangeA_, recordA_, takenA_, "SafetyA");
  takeRecord(exchangeB_, recordB_, takenB_, "SafetyB");
  mainStateA_.store(recordA_.mainState);
  mainStateB_.store(recordB_.mainState);

  // 3., 4. Inputs.
  uint32_t standard = standardDigitalInputs_.load();
  // Standard inputs 0 to 3 come from bits 4 to 7 of A, inputs 4 to 7 from the same bits of B. Bit
  // 5 set in A's word sets standard input 1; set in B's word it sets input 5.
  for (unsigned i = 0; i < 4; ++i) {
    standard = (standard & ~(1u << i)) | (bitOf(recordA_.digitalInputs, 4 + i) ? 1u << i : 0u);
    standard = (standard & ~(1u << (4 + i))) | (bitOf(recordB_.digitalInputs, 4 + i) ? 1u << (4 + i) : 0u);
  }
  // Inputs 8 to 11 come from the register block and not from a processor message; they already sit
  // at bits 8 to 11 of its first word.
  standard = (standard & ~0xF00u) | (advancedInputs_[0].load() & 0xF00u);
  standardDigitalInputs_.store(standard);
  uint32_t configurable = configurableDigitalInputs_.load();
  // Configurable inputs are interleaved: even numbers come from A, odd ones from B. Bit 2 of A's
  // word becomes input 4 and bit 2 of B's word input 5, so a pair on 4 and 5 is seen by both
  // processors, one input each.
  for (unsigned i = 0; i < 4; ++i) {
    configurable = (configurable & ~(1u << (2 * i))) | (bitOf(recordA_.digitalInputs, i) ? 1u << (2 * i) : 0u);
    configurable =
        (configurable & ~(1u << (2 * i + 1))) | (bitOf(recordB_.digitalInputs, i) ? 1u << (2 * i + 1) : 0u);
  }
  configurableDigitalInputs_.store(configurable);

  // 5. Safety input flags, only while the board runs.
  if (scbMode_.load() != 2) {
    // Mode 2 means that both processors report main state 3. In any other mode the input levels
    // are not evaluated and all three flags read false.
    for (auto& f : safetyInputFlags_) f.store(false);
  } else {
    using namespace safety::io;
    if (pairOnPorts(io, OPERATIONAL_MODE_INPUT))
      safetyInputFlags_[0].store(inputSet(configurable, io.entry(OPERATIONAL_MODE_INPUT).number) &&
                                 inputSet(configurable, io.entry(OPERATIONAL_MODE_INPUT + 1).number));
    // This flag has the opposite sense of the other two: it is false only while both inputs are
    // high. For a pair on 4 and 5, the word 0x30 gives false and 0x20 gives true, so one input
    // going low is enough to set it.
    if (pairOnPorts(io, REDUCED_MODE_INPUT))
      safetyInputFlags_[1].store(!(inputSet(configurable, io.entry(REDUCED_MODE_INPUT).number) &&
                                   inputSet(configurable, io.entry(REDUCED_MODE_INPUT + 1).number)));
    if (pairOnPorts(io, THREE_POSITION_ENABLING_INPUT))
      safetyInputFlags_[2].store(inputSet(configurable, io.entry(THREE_POSITION_ENABLING_INPUT).number) &&
                                 inputSet(configurable, io.entry(THREE_POSITION_ENABLING_INPUT + 1).number));
  }

  // 6.
  analogInputValues_[0].store(recordB_.analogInput0);
  analogInputValues_[1].store(recordB_.analogInput1);

  // 7. The advanced-input block; a failed read keeps what it held.
  uint8_t block[32];
  if (statusRegisters.getFileDescriptor() < 0 ||
      !statusRegisters.readData(kAdvancedInputsOffset, block, sizeof block)) {
    utility::log(utility::LOG_ERROR, "SCB::%s: Updating/Getting Advanced Inputs status failed.", "update");
  } else {
    // The block holds eight words, low byte first. Word 0 supplies standard inputs 8 to 11, words
    // 1 and 4 are the encoder counts, and words 6 and 7 go to the fan filter.
    for (size_t i = 0; i < 8; ++i)
      advancedInputs_[i].store(static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
                               (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
                               (static_cast<uint32_t>(block[4 * i + 3]) << 24));
  }

  // 8., 9.
  robotState_.store(recordB_.robotState);
  // A's robot state is kept apart because isReadyForPowerOff and isArmPowerUpOrOn look at both
  // processors, while getStatusValue reports B's alone.
  robotStateA_.store(recordA_.robotState);
  safetyState_.store(recordB_.safetyState);
  for (auto& f : faultFlags_) f.store(false);

  // 10.-12. The board mode.
  const int32_t a = recordA_.mainState;
  const int32_t b = recordB_.mainState;
  const int32_t mode = combineScbMode(a, b);
  const int32_t old = scbMode_.load();
  if (mode != old)
    utility::log(utility::LOG_INFO, "SCB::%s: scb mode changed from %s to %s", "update", scbModeToString(old),
                 scbModeToString(mode));
  // Reacts to the change into state 1 and not to the state itself; otherwise the filter would be
  // reset on each cycle for as long as A stays there.
  if (a != previousMainStateA_ && a == 1) {
    // A board (re)start: the fan filter restarts and the energy eater type
    // is checked again.
    fanFilter_.reset();
    energyEaterCheckArmed_ = true;
  }
  scbMode_.store(mode);
  // Must follow the restart test above. Stored earlier, it would equal the new state and the test
  // could not succeed.
  previousMainStateA_ = a;

  // 13.-18. Combined safety signals.
  reducedModeIndicated_.store(recordA_.reducedModeIndicated || recordB_.reducedModeIndicated);
  const int32_t oa = recordA_.operationalMode, ob = recordB_.operationalMode;
  // The higher value wins, so A at 1 and B at 2 gives 2. A value other than 1 or 2 from both
  // processors gives 0.
  operationalMode_.store((oa == 2 || ob == 2) ? 2 : (oa == 1 || ob == 1) ? 1 : 0);
  // Stays 0 unless both processors report a limit state. Otherwise the first match in the order 1,
  // 5, 2, 3, 4 wins, so NORMAL (4) from A and REDUCED (3) from B combine to REDUCED.
  int32_t limit = 0;
  if (recordA_.limitState != 0 && recordB_.limitState != 0) {
    for (int32_t candidate : {1, 5, 2, 3, 4}) {
      if (recordA_.limitState == candidate || recordB_.limitState == candidate) {
        limit = candidate;
        break;
      }
    }
  }
  limitState_.store(limit);
  // In these words one processor is enough to set a bit. The cast is there because the OR of two
  // bytes has type int.
  emergencyStopFlags_.store(static_cast<uint8_t>(recordA_.emergencyStopBits | recordB_.emergencyStopBits));
  safeguardStopFlags_.store(static_cast<uint8_t>(recordA_.safeguardStopBits | recordB_.safeguardStopBits));
  threePositionEnablingStopFlags_.store(
      static_cast<uint8_t>(recordA_.threePositionEnablingStopBits | recordB_.threePositionEnablingStopBits));
  planeBits_.store(static_cast<uint8_t>(recordA_.planeBits | recordB_.planeBits));
  // Unlike the board mode, these flags can be set together. With A at 4 and B at 6 the mode is 3,
  // which names only A's fault, while the first and second flags are both true.
  faultFlags_[0].store(a == 4 || a == 5 || b == 4 || b == 5);
  faultFlags_[1].store(a == 6 || b == 6);
  faultFlags_[2].store(a == 7 || b == 7);
  powerDownMessageQueueFull_.store((recordA_.queueFlags & 1u) != 0);
  powerDownCommandQueueFull_.store((recordA_.queueFlags & 2u) != 0);

  temperature_.store(recordA_.value3);
  ioCurrent_.store(recordA_.value1);
  mainVoltage_.store(recordB_.mainVoltage);
  robotCurrent_.store(recordB_.robotCurrent);
  robotVoltage_.store(recordB_.robotVoltage);

  // 19. Fan filter, energy eater check, temperature check.
  fanFilter_.update(advancedInputs_[6].load(), advancedInputs_[7].load(), recordB_.robotVoltage);
  energyEaterPower_.store(fanFilter_.getPower());
  // Waits until the filter's update count has passed 50 before judging the type. Disarming first
  // limits the check to one run for each time A enters state 1.
  if (energyEaterCheckArmed_ && fanFilter_.getUpdateCount() > 50) {
    energyEaterCheckArmed_ = false;
    validateEnergyEaterType();
  }
  // Runs after the energy eater check because that check may replace the two temperature limits
  // compared here.
  checkControlBoxTemperature();
}

// Copies the requested values into the active ones that the getters report and the command payload
// uses. Requests made after this point wait for the next call.
void SCB::prepareOutputs() {
  for (size_t i = 0; i < 2; ++i) {
    analogInputDomain_[i].store(analogInputModeRequested_[i].load());
    const float f = analogOutputFractionRequested_[i].load();
    // The mode is loaded once, so the scaled value and the published domain belong together even
    // if a setter runs in between. A fraction of 0.5 gives 5.0 in a nonzero mode and 0.012 in mode
    // 0.
    const int32_t m = analogOutputModeRequested_[i].load();
    analogOutputFraction_[i].store(f);
    analogOutputSI_[i].store(m != 0 ? f * 10.0f : f * 0.016f + 0.004f);
    analogOutputDomain_[i].store(m);
  }
  standardDigitalOutputs_.store(standardDigitalOutputsRequested_.load());
  configurableDigitalOutputs_.store(configurableDigitalOutputsRequested_.load());
}

// The buffer must hold kCommandPayloadSize bytes. Each call uses up one counter value, even if the
// payload is never sent.
void SCB::buildCommandPayload(uint8_t* out, const configuration::ILinkConf& link,
                              const configuration::IToolConf& tool, const configuration::PayloadData& payload,
                              const ScbSafetyStatus& status) {
  std::memset(out, 0, kCommandPayloadSize);
  out[0] = commandCounter_;
  // The cast makes the counter wrap from 255 to 0.
  commandCounter_ = static_cast<uint8_t>(commandCounter_ + 1);
  const uint32_t configurable = configurableDigitalOutputs_.load();
  const uint32_t standard = standardDigitalOutputs_.load();
  uint8_t b1 = 0, b2 = 0;
  // Mirrors the input layout: the first byte carries even configurable outputs and standard
  // outputs 0 to 3, the second the odd ones and 4 to 7. Configurable output 5 lands in bit 2 of
  // the second byte, standard output 5 in its bit 5.
  for (unsigned i = 0; i < 4; ++i) {
    if (bitOf(configurable, 2 * i)) b1 |= static_cast<uint8_t>(1u << i);
    if (bitOf(standard, i)) b1 |= static_cast<uint8_t>(1u << (4 + i));
    if (bitOf(configurable, 2 * i + 1)) b2 |= static_cast<uint8_t>(1u << i);
    if (bitOf(standard, 4 + i)) b2 |= static_cast<uint8_t>(1u << (4 + i));
  }
  out[1] = b1;
  out[2] = b2;
  uint8_t flags = 0xC0;  // bits 6 and 7 are always set
  // Inputs use bits 0 and 1, outputs bits 2 and 3, each set for domain 1. With the starting
  // domains the byte is 0xCF.
  if (analogInputDomain_[0].load() == 1) flags |= 0x01;
  if (analogInputDomain_[1].load() == 1) flags |= 0x02;
  if (analogOutputDomain_[0].load() == 1) flags |= 0x04;
  if (analogOutputDomain_[1].load() == 1) flags |= 0x08;
  out[3] = flags;
  putFloat(out + 4, analogOutputSI_[0].load());
  putFloat(out + 8, analogOutputSI_[1].load());
  // The sense is inverted: the byte is 1 when a missing tool is not to be ignored.
  out[12] = tool.getIgnoreMissingTool() == 0 ? 1 : 0;
  const math::Vector3d gravity = link.getGravity();
  // The floats from here on start at offsets that are not multiples of four, such as 13, 25 and
  // 42, which putFloat can handle because it writes single bytes. The values are narrowed to
  // float.
  for (int i = 0; i < 3; ++i) putFloat(out + 13 + 4 * i, static_cast<float>(gravity[i]));
  putFloat(out + 25, static_cast<float>(payload.getMass()));
  for (int i = 0; i < 3; ++i) putFloat(out + 29 + 4 * i, static_cast<float>(payload.getCenterOfGravity()[i]));
  out[41] = static_cast<uint8_t>(requestedOperationalMode_.load() & 0xFF);
  for (int i = 0; i < 6; ++i) putFloat(out + 42 + 4 * i, static_cast<float>(payload.getInertia()[i]));
  putU32(out + 66, status.toWord());
}

// Returns what the sender reports. The counter has already moved on by then, so a failed
// transmission leaves a gap in the numbers.
bool SCB::sendCommandMessage(lowlevelinterface::BasicDataSender& prioritySender,
                             const configuration::ILinkConf& link, const configuration::IToolConf& tool,
                             const configuration::PayloadData& payload, const ScbSafetyStatus& status) {
  lowlevelinterface::RobotDataData record(0, 6, kCommandMessageType);
  record.setSourceAddress(0x80);
  uint8_t bytes[kCommandPayloadSize];
  buildCommandPayload(bytes, link, tool, payload, status);
  record.writeBytes(bytes, sizeof bytes);
  return prioritySender.transmitPacket(record);
}

bool SCB::writeFanSpeed(lowlevelinterface::charinterface::RegisterWriter& configRegisters) {
  if (fanWriteCounter_ <= 99) {
    ++fanWriteCounter_;
    return true;
  }
  // Reset before the write, so a failed write is not repeated until 101 calls later. The skipped
  // calls return true, and false therefore means that a due write failed.
  fanWriteCounter_ = 0;
  // The filter keeps its level finite; should it ever not be a number, the
  // fan runs at full speed.
  const uint8_t speed = math::truncateSaturated<uint8_t>(std::ceil(fanFilter_.getOutput() * 255.0f), 255);
  const uint8_t bytes[4] = {speed, 0, 0, 0};
  if (configRegisters.getFileDescriptor() < 0) return false;
  return configRegisters.writeData(kFanSpeedOffset, bytes, sizeof bytes);
}

// Judged by the combined mode, where states 5 and 4 outrank 7: with A at 4 and B at 7 this returns
// false, although the third fault flag is set.
bool SCB::isInBrakeFailure() const {
  const int32_t m = scbMode_.load();
  return m == 9 || m == 10 || m == 11;
}

// Modes 5, 8 and 14, where both processors report the same kind of fault or violation, allow it
// whatever the robot state says. Otherwise both processors must report robot state 1, 6 or 8; an
// unknown state 0 does not count.
bool SCB::isReadyForPowerOff() const {
  const int32_t m = scbMode_.load();
  if (m == 5 || m == 8 || m == 14) return true;
  auto off = [](int32_t s) { return s == 1 || s == 6 || s == 8; };
  return off(robotStateA_.load()) && off(robotState_.load());
}

// Not the inverse of isReadyForPowerOff. State 8 is in both lists, so with both processors at 8
// the two methods return true, and one processor is enough here.
bool SCB::isArmPowerUpOrOn() const {
  auto up = [](int32_t s) { return (s >= 2 && s <= 5) || (s >= 7 && s <= 9); };
  return up(robotStateA_.load()) || up(robotState_.load());
}

bool SCB::isPlaneTriggered(unsigned plane) const {
  if (plane > 7) return false;
  return bitOf(planeBits_.load(), plane);
}

void SCB::resetSCBMode() {
  utility::log(utility::LOG_INFO, "SCB::%s: Resetting SCB mode from %s to %s", "resetSCBMode",
               scbModeToString(scbMode_.load()), "SCB_MODE_DISCONNECTED");
  clearStates();
}

// Clears only the main states and the mode; voltages, flags and robot states stay. The taken
// sequence numbers are kept, so an old record is not taken again and the mode remains 0 until both
// processors have delivered something newer. The records are plain structs that update also
// writes, so the call belongs on the same thread.
void SCB::clearStates() {
  recordA_.mainState = 0;
  recordB_.mainState = 0;
  mainStateA_.store(0);
  mainStateB_.store(0);
  scbMode_.store(0);
}

void SCB::setStandardDigitalOutput(unsigned port, bool level) {
  // The check also keeps the stored word within the eight ports that buildCommandPayload packs.
  if (port > 7) return logPortOutOfRange("setStandardDigitalOutput", port);
  setBit(standardDigitalOutputsRequested_, port, level);
}
void SCB::setConfigurableDigitalOutput(unsigned port, bool level) {
  if (port > 7) return logPortOutOfRange("setConfigurableDigitalOutput", port);
  setBit(configurableDigitalOutputsRequested_, port, level);
}
void SCB::setStandardAnalogOutput(unsigned port, double fraction) {
  if (port > 1) return logPortOutOfRange("setStandardAnalogOutput", port);
  // The fraction scales the safety board's output command: a value that is
  // not finite keeps the last one, others are clamped to the output's range.
  const std::optional<double> checked = math::outputFraction(fraction);
  if (!checked) {
    utility::log(utility::LOG_WARNING, "SCB::setStandardAnalogOutput: output %u refused a value that is not finite",
                 port);
    return;
  }
  analogOutputFractionRequested_[port].store(static_cast<float>(*checked));
}
void SCB::setStandardAnalogOutputMode(unsigned port, int32_t mode) {
  if (port > 1) return logPortOutOfRange("setStandardAnalogOutputMode", port);
  analogOutputModeRequested_[port].store(mode);
}
void SCB::setStandardAnalogInputMode(unsigned port, int32_t mode) {
  if (port > 1) return logPortOutOfRange("setStandardAnalogInputMode", port);
  analogInputModeRequested_[port].store(mode);
}

std::array<float, 2> SCB::getAnalogInputValues() const {
  return {analogInputValues_[0].load(), analogInputValues_[1].load()};
}
std::array<int32_t, 2> SCB::getAnalogInputDomain() const {
  return {analogInputDomain_[0].load(), analogInputDomain_[1].load()};
}
std::array<float, 2> SCB::getAnalogOutputSI() const { return {analogOutputSI_[0].load(), analogOutputSI_[1].load()}; }
std::array<int32_t, 2> SCB::getAnalogOutputDomain() const {
  return {analogOutputDomain_[0].load(), analogOutputDomain_[1].load()};
}
std::array<float, 2> SCB::getAnalogOutputFraction() const {
  return {analogOutputFraction_[0].load(), analogOutputFraction_[1].load()};
}

// Returns the count from the last successful register read. A bad index also yields 0, which the
// caller cannot tell from a real count of 0.
uint32_t SCB::getEncoderCount(unsigned index) const {
  if (index == 0) return advancedInputs_[1].load();
  if (index == 1) return advancedInputs_[4].load();
  utility::log(utility::LOG_ERROR, "SCB::%s: Encoder index out-of-bounds - Only 0 or 1 allowed.", "getEncoderCount");
  return 0;
}

// Mode 0 needs no valid inputs. Modes 1 to 4 need inputA within 8 to 11, the numbers of the
// standard inputs that come from the register block. Mode 1 also needs inputB in that range and
// different from inputA. Nothing is written when a check fails.
bool SCB::setEncoderCounterMode(unsigned index, unsigned mode, unsigned inputA, unsigned inputB,
                                lowlevelinterface::charinterface::RegisterWriter& configRegisters) {
  const char* op = "setEncoderCounterMode";
  const uint8_t a = static_cast<uint8_t>(inputA);
  const uint8_t b = static_cast<uint8_t>(inputB);
  const uint8_t m = static_cast<uint8_t>(mode);
  if (index > 1) {
    utility::log(utility::LOG_ERROR, "SCB::%s: Encoder index out-of-bounds - Only 0 or 1 allowed.", op);
    return false;
  }
  if (m > 4) {
    utility::log(utility::LOG_ERROR, "SCB::%s: Unknown mode was specified (%u).", op, static_cast<unsigned>(m));
    return false;
  }
  if (m != 0 && (a < 8 || a > 11)) {
    utility::log(utility::LOG_ERROR, "SCB::%s: InputA value is out of range (%u). Valid range is [%u .. %u].", op,
                 static_cast<unsigned>(a), 8u, 11u);
    return false;
  }
  if (m == 1) {
    if (b < 8 || b > 11) {
      utility::log(utility::LOG_ERROR, "SCB::%s: InputB value is out of range (%u). Valid range is [%u .. %u].", op,
                   static_cast<unsigned>(b), 8u, 11u);
      return false;
    }
    if (a == b) {
      utility::log(utility::LOG_ERROR, "SCB::%s: Input A (%u) equals to InputB (%u).", op, static_cast<unsigned>(a),
                   static_cast<unsigned>(b));
      return false;
    }
  }
  // Index 1 with mode 1, inputA 8 and inputB 9 writes FF 09 08 01 at offset 36; index 0 uses
  // offset 16.
  const uint8_t bytes[4] = {0xFF, b, a, m};
  if (configRegisters.getFileDescriptor() < 0) return false;
  return configRegisters.writeData(index == 0 ? 16u : 36u, bytes, sizeof bytes);
}

bool SCB::isFaultActive() const {
  // Loaded once, so the null test and the call use the same pointer even if setSafetyModeHandler
  // runs in between.
  const safetymode::ISafetyStopAccessor* accessor = stopAccessor_.load();
  return accessor != nullptr && accessor->isFault();
}

void SCB::queueDriverMessage(const errorcodes::ErrorBase& error, int32_t reportLevel) {
  if (messageQueue_ == nullptr) return;
  message::RobotDriverMessage* m = messageQueue_->getEmpty();
  if (m == nullptr) return;  // a full pool drops the message
  m->setError(error, utility::getControllerTimeUs(), kControllerSource, reportLevel);
  messageQueue_->pushFilled(m);
}

// Takes over the resistance and temperature limits of the detected type before checking whether
// that type is allowed, so they apply even when a fault follows. If the configuration ignores the
// type, the method leaves the resistance and limits as they were.
void SCB::validateEnergyEaterType() {
  if (fanConfiguration_.isEnergyEaterTypeIgnored()) return;
  const auto [type, mean] = fanFilter_.getEnergyEaterType();
  const size_t t = type ? 1 : 0;
  float resistance = fanConfiguration_.getResistance(type);
  // Written as a negated comparison so that NaN falls back to the default along with zero and
  // negative values.
  if (!(resistance > 0.0f)) resistance = kDefaultResistance[t];
  fanFilter_.setResistance(resistance);
  const float stop = fanConfiguration_.getStopTemperature(type);
  stopTemperature_ = stop == 0.0f ? kDefaultStopTemperature[t] : stop;
  const float warning = fanConfiguration_.getWarningTemperature(type);
  warningTemperature_ = warning == 0.0f ? kDefaultWarningTemperature[t] : warning;
  // An empty list matches no type, so it leads to the fault as well.
  const std::vector<int32_t>& allowed = fanConfiguration_.getEnergyEaterTypes();
  for (int32_t v : allowed)
    if (v == static_cast<int32_t>(t)) return;
  utility::log(utility::LOG_ERROR, "SCB::%s: Invalid energy eater type detected. Onpart during detection %f",
               "validateEnergyEaterType", static_cast<double>(mean));
  if (safetymode::ISafetyStopModifier* modifier = stopModifier_.load())
    modifier->fault(kControllerSource, errorcodes::ROBOT_POWER_CONTROL::UNEXPECTED_ENERGY_EATER_TYPE(),
                    utility::getControllerTimeUs());
  // Reports the detected type first and then one message for each type in the list, so the reader
  // can compare them.
  queueDriverMessage(errorcodes::ROBOT_POWER_CONTROL::DETECTED_ENERGY_EATER_TYPE(static_cast<unsigned>(t)), 129);
  for (int32_t v : allowed)
    queueDriverMessage(errorcodes::ROBOT_POWER_CONTROL::EXPECTED_ENERGY_EATER_TYPE(static_cast<unsigned>(v)), 129);
}

void SCB::checkControlBoxTemperature() {
  // A reading that is not a finite number cannot show the temperature is
  // below the limits: it counts as above both. The limits are compared in
  // the form a NaN limit fails, and the reported whole degrees saturate
  // instead of wrapping (an infinite reading reports INT32_MAX).
  const float t = math::upperLimitReading(recordA_.value3);
  const int32_t degrees = math::truncateSaturated<int32_t>(t, std::numeric_limits<int32_t>::max());
  // Gives the warning its hysteresis. With a limit of 80 it is sent once above 80 and armed again
  // only below 77, so a reading that swings between 78 and 81 does not repeat it.
  if (t < warningTemperature_ - 3.0f) {
    temperatureWarningArmed_ = true;
    return;
  }
  if (!(t <= stopTemperature_)) {
    // With a fault already active no second one is raised; the code then reaches the warning test,
    // which is blocked by the same condition.
    if (!isFaultActive()) {
      if (safetymode::ISafetyStopModifier* modifier = stopModifier_.load())
        modifier->fault(kControllerSource, errorcodes::CONTROLBOX_TEMPERATURE::TEMPERATURE_TOO_HIGH(degrees),
                        utility::getControllerTimeUs());
      return;
    }
  }
  if (temperatureWarningArmed_ && !(t <= warningTemperature_) && !isFaultActive()) {
    // Disarmed before queueing, so a message lost to a full pool is not tried again until the
    // temperature has dropped and risen once more.
    temperatureWarningArmed_ = false;
    queueDriverMessage(errorcodes::CONTROLBOX_TEMPERATURE::TEMPERATURE_CLOSE_TO_LIMIT(degrees), 2);
  }
}

ScbProcessorRecord SCB::getProcessorRecord(bool processorB) const { return processorB ? recordB_ : recordA_; }

}  // namespace dev
