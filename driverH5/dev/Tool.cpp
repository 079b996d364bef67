/*
 * Keeps two sets of atomic values for the tool board: what it last reported (status_) and what it
 * is asked to do (command_). A measured value changes only with a received entry, not when the
 * matching setter is called. In each cycle receiveInputs comes before update, because the device
 * mode is derived from the status mode, and update comes before fillToolCommand and sendCommand,
 * which let that mode decide what goes out. Priority statuses take a second path:
 * parsePriorityStatus puts them into a lock-free exchange and update takes them out.
 */
#include "driverH5/dev/Tool.h"

#include <cstring>

#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/RobotCommand.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ParametersConfig.h"

namespace dev {

namespace {

constexpr int32_t NOT_RESPONDING = 1;
constexpr int32_t RUNNING = 253;
constexpr int32_t IDLE = 255;
constexpr int32_t BOOTING = 247;
constexpr int32_t SELF_DIAGNOSTIC = 245;
// 253 does not fit into int8_t and is held as -3, which has the same bit pattern.
constexpr int8_t kControllerRaisedSource = static_cast<int8_t>(253);

// The tool's warning about lost status entries is given once per loss: it is
// armed again only by a received entry. One flag for the whole process.
std::atomic<bool> toolSeen{true};

// The accepted board modes, in the order the mode selector rule of 26/42
// looks them up.
constexpr int32_t kAcceptedModes[] = {252, 1, 247, 253, 255, 235, 240, 239};

// A mode outside the list becomes device mode 0 in updateDeviceMode. A new board mode therefore
// has no effect until it is entered above, at the place in the order that its precedence asks for.
bool isAccepted(int32_t mode) {
  for (int32_t m : kAcceptedModes)
    if (m == mode) return true;
  return false;
}

// The upper limits are included: 6.0 gives 0, 12 and 18.0 give 2, 18.1 gives 3. Requested and
// measured voltages both go through here, so a changed limit moves both.
int32_t voltageCodeOf(double volts) {
  if (volts <= 6.0) return 0;
  if (volts <= 18.0) return 2;
  return 3;
}

// The tool has ports 0 and 1. Another number is refused (a setter changes
// nothing, a getter answers 0, false or -1), never taken as one of them.
bool isPort(int port) { return port == 0 || port == 1; }
// Only for a port that isPort has accepted; a negative number would turn into a huge index.
size_t portIndex(int port) { return static_cast<size_t>(port); }

// A single atomic read-modify-write, so the bit of the other port is kept. The mask is built
// unsigned and cast afterwards.
void setBit(std::atomic<int32_t>& word, unsigned bit, bool on) {
  if (on)
    word.fetch_or(static_cast<int32_t>(1u << bit));
  else
    word.fetch_and(static_cast<int32_t>(~(1u << bit)));
}

}  // namespace

ToolParameters ToolParameters::fromRobotModel(const configuration::RobotModelParameters& model) {
  ToolParameters p;
  p.bootArgument = model.robotType;
  for (size_t i = 0; i < 9; ++i) p.accelerometerRotation[i] = model.rotation[i];
  return p;
}

// Each field is published on its own, so a reader on another thread may combine values of two
// successive records. receiveInputs calls this only for an entry that was received.
void ToolStatus::fill(const lowlevelinterface::RobotControlDataRx& record) {
  const lowlevelinterface::ToolStatusEntry& e = record.tool;
  mode.store(e.getInt32(1));
  toolPowerOn.store(e.getByte(52) != 0 ? 1 : 0);
  outputVoltage.store(e.getFloat(14));
  outputCurrent.store(e.getFloat(15));
  statusFlag9.store(e.getByte(112) != 0 ? 1 : 0);
  // Any non-zero word becomes 1, because isToolCommunicationActive compares with exactly 1.
  communicationStatus.store(e.getWord(8) != 0 ? 1 : 0);
  setBit(digitalInputs, 0, e.getByte(20) != 0);
  setBit(digitalInputs, 1, e.getByte(21) != 0);
  setBit(digitalOutputs, 0, e.getByte(22) != 0);
  setBit(digitalOutputs, 1, e.getByte(23) != 0);
  digitalOutputModes[0].store(e.getInt32(6));
  digitalOutputModes[1].store(e.getInt32(7));
  analogInputs[0].value.store(e.getFloat(11));
  analogInputs[1].value.store(e.getFloat(12));
  analogInputs[0].domain.store(e.getInt32(9));
  analogInputs[1].domain.store(e.getInt32(10));
  for (size_t i = 0; i < 3; ++i) accelerometer[i].store(e.getFloat(16 + i));
  statusValue.store(e.getFloat(2));
  temperature.store(e.getFloat(3));
}

Tool::Tool(const ToolParameters& parameters, safetymode::ISafetyStopModifier* faultReport,
           int32_t lostPackageTolerance)
    : faultReport_(faultReport),
      bootArgument_(parameters.bootArgument),
      accelerometerRotation_(parameters.accelerometerRotation),
      lostPackageTolerance_(lostPackageTolerance) {
  // A buffer has to hold one whole PriorityRecord: parsePriorityStatus and update copy that many
  // bytes in and out.
  priorityExchange_.init(1, sizeof(PriorityRecord));
}

Tool::~Tool() = default;

// --- accessors -------------------------------------------------------------

void Tool::setToolCommunicationSettings(const ToolCommunicationSettings& settings) {
  command_.baudRate.store(static_cast<uint32_t>(settings.baudRate));
  command_.parity.store(settings.parity);
  command_.stopBits.store(settings.stopBits);
  command_.rxIdleChars.store(settings.rxIdleChars);
  command_.txIdleChars.store(settings.txIdleChars);
}

ToolCommunicationSettings Tool::getToolCommunicationSettings() const {
  ToolCommunicationSettings s;
  s.baudRate = static_cast<int32_t>(command_.baudRate.load());
  s.parity = command_.parity.load();
  s.stopBits = command_.stopBits.load();
  s.rxIdleChars = command_.rxIdleChars.load();
  s.txIdleChars = command_.txIdleChars.load();
  return s;
}

// Works from the measured voltage, not from the code last set: with the supply on and 23.6 V
// reported it gives 3, whatever was requested. With the supply off the measured value is ignored.
int32_t Tool::getToolVoltageCode() const {
  if (status_.toolPowerOn.load() == 0) return 0;
  return voltageCodeOf(status_.outputVoltage.load());
}

// Only stores the request. The code reaches the board while the device mode is RUNNING, the output
// mode is 0 or 1 and no emergency stop is given; otherwise the entry carries 0.
int32_t Tool::setToolVoltage(double volts) {
  const int32_t code = voltageCodeOf(volts);
  command_.voltageCode.store(code);
  return code;
}

double Tool::getToolVoltage() const {
  switch (getToolVoltageCode()) {
    case 2: return 12.0;
    case 3: return 24.0;
    default: return 0.0;
  }
}

double Tool::getToolAnalogInput(int port) const {
  return isPort(port) ? status_.analogInputs[portIndex(port)].value.load() : 0.0;
}

void Tool::setToolAnalogInputDomain(int port, int32_t domain) {
  if (isPort(port)) command_.analogInputDomains[portIndex(port)].store(domain);
}

int32_t Tool::getToolAnalogInputDomain(int port) const {
  return isPort(port) ? status_.analogInputs[portIndex(port)].domain.load() : 0;
}

bool Tool::getToolDigitalInput(int port) const {
  // isPort stands first so that && skips the shift for a refused port, as shifting by a negative
  // number is undefined. With the input word at 2, port 1 gives true and port 0 false.
  return isPort(port) && ((static_cast<uint32_t>(status_.digitalInputs.load()) >> port) & 1u) != 0;
}

void Tool::setToolDigitalOutput(int port, bool value) {
  if (isPort(port)) command_.digitalOutputs[portIndex(port)].value.store(value ? 1 : 0);
}

bool Tool::getToolDigitalOutput(int port) const {
  return isPort(port) && ((static_cast<uint32_t>(status_.digitalOutputs.load()) >> port) & 1u) != 0;
}

void Tool::setToolDigitalOutputMode(int port, int32_t mode) {
  if (isPort(port)) command_.digitalOutputs[portIndex(port)].mode.store(mode);
}

int32_t Tool::getToolDigitalOutputMode(int port) const {
  return isPort(port) ? status_.digitalOutputModes[portIndex(port)].load() : -1;
}

std::array<double, 3> Tool::getToolAccelerometerReading() const {
  // Loaded once, so that all three rows of the product use the same readings even if a new record
  // arrives meanwhile.
  const double a[3] = {status_.accelerometer[0].load(), status_.accelerometer[1].load(),
                       status_.accelerometer[2].load()};
  std::array<double, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    double sum = 0.0;
    // Row i starts at element 3 * i: out[1] is element 3 times a[0] plus element 4 times a[1] plus
    // element 5 times a[2].
    for (size_t j = 0; j < 3; ++j) sum += accelerometerRotation_[3 * i + j] * a[j];
    out[i] = sum;
  }
  return out;
}

// --- per cycle -------------------------------------------------------------

void Tool::receiveInputs(const lowlevelinterface::RobotControlDataRx& record) {
  // 1.
  const int32_t previous = status_.mode.load();
  previousStatusMode_ = previous;
  // Read once, so that the count, its limit and the log message agree even if another thread
  // switches the tolerance during the call.
  const int32_t tolerance = useConfiguredTolerance_.load() ? lostPackageTolerance_ : kShortLostPackageTolerance;
  // 2.
  if (record.tool.isReceived()) {
    status_.fill(record);
    toolSeen.store(true);
    // One received entry clears the whole count, so only consecutive cycles without an entry add
    // up.
    lostPackages_.store(0);
    return;
  }
  // 3. The counter stops one above the tolerance: a board that never answers
  // (an arm run without a tool) must not overflow it.
  int32_t lost = lostPackages_.load();
  // With tolerance 10, the tenth missing cycle in a row gives 10 and leaves the mode alone; the
  // eleventh gives 11 and goes on to NOT_RESPONDING.
  if (lost <= tolerance) ++lost;
  // Matters when the tolerance shrinks: a count of 300 reached under 400 becomes 11 once the short
  // tolerance of 10 applies, and the mode changes in that same cycle.
  if (lost > tolerance + 1) lost = tolerance + 1;
  lostPackages_.store(lost);
  if (lost <= tolerance) return;
  // Only the mode is replaced. Voltages, inputs and the other status fields keep the values last
  // received.
  status_.mode.store(NOT_RESPONDING);
  // The second condition leaves out the modes 0 and 1, so a board that has not reported since the
  // start or since resetMode causes no warning.
  if (toolSeen.load() && previous > NOT_RESPONDING) {
    toolSeen.store(false);
    utility::log(utility::LOG_WARNING,
                 "Tool::%s: Too many packages were lost with tolerance %d, tool state changed from %s to %s",
                 "receiveInputs", tolerance, deviceModeToString(previous), deviceModeToString(NOT_RESPONDING));
  }
}

void Tool::update(bool runAllowed) {
  // 1. The newest priority status, taken once.
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (priorityExchange_.getInputBuffer(slot, data) && data != nullptr) {
    PriorityRecord record;
    // Copied before the release, since the buffer no longer belongs to this thread afterwards.
    std::memcpy(&record, data, sizeof record);
    priorityExchange_.releaseInputBuffer(slot);
    // Numbering starts at 1 and priorityTaken_ at 0, so the first record counts as new. A record
    // seen again is ignored; otherwise it would bring back an old mode after resetMode or after
    // the timeout below.
    if (record.sequence != priorityTaken_) {
      priorityTaken_ = record.sequence;
      priorityMode_.store(record.mode);
      priorityReceiveTimeUs_ = record.receiveTimeUs;
    }
  }
  // 2.
  const uint64_t now = utility::getControllerTimeUs();
  // Only RUNNING ages out; any other priority mode stays until a new status or resetMode replaces
  // it. Adding the timeout to the receive time, rather than subtracting the times, avoids an
  // unsigned wrap.
  if (now > priorityReceiveTimeUs_ + kPriorityStatusTimeoutUs && priorityMode_.load() == RUNNING)
    priorityMode_.store(NOT_RESPONDING);
  // 3.
  updateDeviceMode();
  // 4.
  const int32_t mode = deviceMode_.load();
  // Set again in each cycle for as long as the mode lasts, replacing whatever was pending. In the
  // remaining modes a command from setCommand is left as it is.
  if (mode == BOOTING)
    pendingCommand_.store(kBootCommand);
  else if (mode == IDLE && runAllowed)
    pendingCommand_.store(kRunCommand);
}

// With selector 26 or 42 the priority and the cyclic status both count, and the order of
// kAcceptedModes decides between them. With any other selector the cyclic status alone decides. No
// match gives 0.
void Tool::updateDeviceMode() {
  const int32_t selector = modeSelector_.load();
  const int32_t statusMode = status_.mode.load();
  int32_t next = 0;
  if (selector == 26 || selector == 42) {
    const int32_t priorityMode = priorityMode_.load();
    for (int32_t m : kAcceptedModes) {
      // Example: priority 253 with status 255 gives 253, which is listed earlier. Priority 1 with
      // status 253 gives 1, so an expired priority status outweighs a running cyclic one.
      if (m == priorityMode || m == statusMode) {
        next = m;
        break;
      }
    }
  } else if (isAccepted(statusMode)) {
    next = statusMode;
  }
  // The exchange returns exactly the mode it replaces, so the message below names the right pair
  // and appears only on a change.
  const int32_t old = deviceMode_.exchange(next);
  if (old != next)
    utility::log(utility::LOG_INFO, "Tool::%s: Device mode changed from %s to %s", "updateDeviceMode",
                 deviceModeToString(old), deviceModeToString(next));
}

void Tool::fillToolCommand(controldatabridge::RobotCommand& command, bool emergencyStopped) const {
  fillToolCommand(command.toolCommand, emergencyStopped);
}

void Tool::fillToolCommand(lowlevelinterface::ToolCommandEntry& entry, bool emergencyStopped) const {
  entry.reset();
  // 1. The communication settings always go out.
  entry.setInt32(5, command_.communicationEnabled.load());
  entry.setInt32(6, command_.analogInputDomains[0].load());
  entry.setInt32(7, command_.analogInputDomains[1].load());
  // Byte and word indices are separate counts: setWord(8) here is the baud rate, setByte(8) below
  // is the value of digital output 0.
  entry.setWord(8, command_.baudRate.load());
  entry.setInt32(9, command_.stopBits.load());
  entry.setInt32(10, command_.parity.load());
  entry.setFloat(11, command_.rxIdleChars.load());
  entry.setFloat(12, command_.txIdleChars.load());
  const int32_t outputMode = command_.outputMode.load();
  // 2. Supply and outputs off: word 1, bytes 8 and 9, words 3 and 4 keep the
  // zeros of the reset entry.
  if (emergencyStopped || deviceMode_.load() != RUNNING || (outputMode != 0 && outputMode != 1)) return;
  // The supply code goes out in output mode 1 as well. There only the four digital output fields
  // take fixed values, and the settings of the ports are ignored.
  entry.setInt32(1, command_.voltageCode.load());
  if (outputMode == 0) {
    // 3.
    entry.setByte(8, command_.digitalOutputs[0].value.load());
    entry.setByte(9, command_.digitalOutputs[1].value.load());
    entry.setInt32(3, command_.digitalOutputs[0].mode.load());
    entry.setInt32(4, command_.digitalOutputs[1].mode.load());
  } else {
    // 4.
    entry.setByte(8, 1);
    entry.setByte(9, 1);
    entry.setInt32(3, 2);
    entry.setInt32(4, 1);
  }
}

bool Tool::sendCommand(lowlevelinterface::DataSender& sender) {
  const int32_t command = pendingCommand_.load();
  const uint64_t now = utility::getControllerTimeUs();
  const int32_t mode = deviceMode_.load();
  // Modes 0 and 1 block sending along with SELF_DIAGNOSTIC. The time of the last send is shared by
  // all codes, so two different commands also keep the 5 ms spacing.
  if (command != 0 && now >= lastSendTimeUs_ + kCommandSpacingUs && mode > NOT_RESPONDING &&
      mode != SELF_DIAGNOSTIC) {
    lastSendTimeUs_ = now;
    if (command == kBootCommand)
      sender.sendSpecialCommand(kNode, static_cast<uint8_t>(command), bootArgument_);
    else
      sender.sendSpecialCommand(kNode, static_cast<uint8_t>(command));
    // The command stays pending: a code set again in every cycle goes out
    // once per spacing interval.
    return true;
  }
  // A command that cannot go out now is dropped, not queued. This also ends one just sent: sent at
  // 10000 us, it is cleared by a call at 12000 us and goes out again at 15000 us only if it has
  // been set anew.
  pendingCommand_.store(0);
  return false;
}

// --- priority status -------------------------------------------------------

void Tool::parsePriorityStatus(const lowlevelinterface::RobotDataData& message) {
  // Checked before the payload is touched, since byte 0 is read below.
  if (message.getLength() < kPriorityStatusMinimum) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "Tool::%s: Priority status message of %u bytes from %02X is shorter than %u bytes, dropped.",
                   "parsePriorityStatus", message.getLength(), static_cast<unsigned>(message.getSourceAddress()),
                   kPriorityStatusMinimum);
    return;
  }
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  // Without a free buffer the message is dropped and no sequence number is used up; the earlier
  // mode stands until a later message or the timeout in update.
  if (!priorityExchange_.getOutputBuffer(slot, data) || data == nullptr) return;
  PriorityRecord record;
  record.mode = message.getData()[0];
  // Stamped on arrival, so that time spent waiting in the exchange counts towards the timeout.
  record.receiveTimeUs = utility::getControllerTimeUs();
  record.sequence = ++priorityParsed_;
  std::memcpy(data, &record, sizeof record);
  priorityExchange_.releaseOutputBuffer(slot);
}

// --- board state -----------------------------------------------------------

bool Tool::isPoweredDown() const {
  switch (deviceMode_.load()) {
    case 0:
    case 1:
    case 239:
    case 240:
    case 245: return true;
    default: return false;
  }
}

// The old mode is logged before it is overwritten. The lost-package count and the pending command
// are kept, and the next received entry sets the status mode again.
void Tool::resetMode() {
  utility::log(utility::LOG_INFO, "Tool::%s: Resetting mode from %s to %s", "resetMode",
               deviceModeToString(deviceMode_.load()), deviceModeToString(NOT_RESPONDING));
  status_.mode.store(NOT_RESPONDING);
  priorityMode_.store(NOT_RESPONDING);
  deviceMode_.store(NOT_RESPONDING);
  modeSelector_.store(kDefaultModeSelector);
}

// Device mode 0, before any accepted mode was seen, is not reported. The pointer is loaded once,
// so the one tested is the one called even if setFaultReport runs in between.
void Tool::reportCommunicationFailure() {
  if (deviceMode_.load() != NOT_RESPONDING) return;
  if (safetymode::ISafetyStopModifier* report = faultReport_.load())
    report->fault(kControllerRaisedSource, errorcodes::COMM_ISSUE::TOOL_COMMUNICATION_FAILED(),
                  utility::getControllerTimeUs());
}

}  // namespace dev
