/*
 * Two processors' status reports become one record of inputs, stop states and modes, and Euromap
 * outputs and special commands go back to the board. A report passes from parse through the
 * exchange into update, which alone derives inputs 16 to 18 and copies the result into atomics.
 * The getters, the stop queries and buildOutputWord read those atomics, so they see a new report
 * only after the next update. Commands from update or from setCommand share one pending slot,
 * which sendTo empties.
 */
#include "driverH5/dev/IMMI.h"

#include <cstring>

#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/safety/Setup.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace dev {

namespace {

constexpr int32_t BOOTING = 247;
constexpr int32_t IDLE = 255;
constexpr uint8_t kCommandDevice = 6;

// Status word bit of each input; processor A for inputs 0-7 and 19,
// processor B for 8-15 and 20. Inputs 16-18 come from update.
struct InputBit {
  unsigned input;
  bool processorB;
  unsigned bit;
};
constexpr InputBit kInputBits[] = {
    {0, false, 2},  {1, false, 3},  {2, false, 4},  {3, false, 5},  {4, false, 13}, {5, false, 14},
    {6, false, 15}, {7, false, 16}, {19, false, 18}, {8, true, 6},  {9, true, 7},   {10, true, 8},
    {11, true, 9},  {12, true, 10}, {13, true, 11}, {14, true, 12}, {15, true, 17}, {20, true, 19},
};

// Copied bytewise because the fields start at unaligned offsets such as 1, 5 and 9. The bounds are
// the caller's duty: parse checks the length first.
uint32_t u32At(const uint8_t* p, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}
float floatAt(const uint8_t* p, uint32_t offset) {
  float v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

bool bitOf(uint32_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

}  // namespace

// The slots hold raw bytes of IMMIStatus, moved with memcpy on both sides, so the struct must stay
// trivially copyable.
IMMI::IMMI(const safety::ISafetyCRC& setup) : setup_(setup) { exchange_.init(1, sizeof(IMMIStatus)); }

IMMI::~IMMI() = default;

bool IMMI::isInUse() const { return setup_.getEuromap67() != 0; }

// With settings 1 and 3 both status words count; with any other setting processor A's word alone
// decides the stops.
bool IMMI::combinesProcessors() const {
  const uint32_t setting = setup_.getEuromap67();
  return setting == 1 || setting == 3;
}

// --- status ----------------------------------------------------------------

void IMMI::parse(const lowlevelinterface::RobotDataData& message) {
  const uint32_t device = message.getSourceDevice();
  if (device != kProcessorADevice && device != kProcessorBDevice) return;
  const bool isB = device == kProcessorBDevice;
  const uint32_t needed = isB ? kProcessorBPayloadSize : kProcessorAPayloadSize;
  if (message.getLength() < needed) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "IMMI::%s: Status message of %u bytes from processor %c is shorter than %u bytes, dropped.",
                   "parse", message.getLength(), isB ? 'B' : 'A', needed);
    return;
  }
  const uint8_t* p = message.getData();
  // The merged record keeps the other processor's latest report, so a
  // published record never mixes in an older state of it.
  IMMIStatus& r = merged_;
  if (isB) {
    r.deviceModeB = p[0];
    r.statusWordB = u32At(p, 1);
  } else {
    r.deviceModeA = p[0];
    r.statusWordA = u32At(p, 1);
    r.supplyVoltage = floatAt(p, 5);
    r.supplyCurrent = floatAt(p, 9);
  }
  // Only the reporting processor's rows are refreshed: a message from A with bit 13 set raises
  // input 4, while inputs 8 to 15 and 20 keep what B last reported.
  for (const InputBit& b : kInputBits) {
    if (b.processorB == isB) r.inputs[b.input] = bitOf(isB ? r.statusWordB : r.statusWordA, b.bit);
  }
  ++r.sequence;
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  // Without a free buffer nothing is published now, but merged_ keeps the report and the next
  // successful publication carries it.
  if (!exchange_.getOutputBuffer(slot, data) || data == nullptr) return;
  std::memcpy(data, &r, sizeof r);
  exchange_.releaseOutputBuffer(slot);
}

// --- per cycle -------------------------------------------------------------

void IMMI::update() {
  // 1.
  const int32_t oldA = current_.deviceModeA;
  const int32_t oldB = current_.deviceModeB;
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (exchange_.getInputBuffer(slot, data) && data != nullptr) {
    IMMIStatus fresh;
    std::memcpy(&fresh, data, sizeof fresh);
    exchange_.releaseInputBuffer(slot);
    // Compared for inequality, so a wrapped counter still counts as new. A fresh record arrives
    // with inputs 16 to 18 false, which is why they are derived again below on every cycle.
    if (fresh.sequence != current_.sequence) current_ = fresh;
  }
  // 2.
  if (current_.deviceModeA != oldA)
    utility::log(utility::LOG_INFO, "IMMI::%s: DeviceMode A state changed from %s to %s", "update",
                 deviceModeToString(oldA), deviceModeToString(current_.deviceModeA));
  if (current_.deviceModeB != oldB)
    utility::log(utility::LOG_INFO, "IMMI::%s: DeviceMode B state changed from %s to %s", "update",
                 deviceModeToString(oldB), deviceModeToString(current_.deviceModeB));
  // 3., 4.
  const uint32_t channels =
      combinesProcessors() ? (current_.statusWordA & current_.statusWordB) : current_.statusWordA;
  // The channels are active low, so under the AND one processor's cleared bit is enough to stop: A
  // = 3 and B = 2 give 2, which sets input 17 and leaves 18 clear.
  current_.inputs[17] = !bitOf(channels, 0);
  current_.inputs[18] = !bitOf(channels, 1);
  current_.inputs[16] = robotEmergencyStopped_.load();
  // 5.
  if (pendingCommand_.load() == 0) {
    if (current_.deviceModeA == BOOTING)
      pendingCommand_.store(kLeaveBootCommand);
    else if (current_.deviceModeA == IDLE)
      pendingCommand_.store(kRunCommand);
  }
  // Published for the other threads.
  uint32_t bits = 0;
  for (unsigned i = 0; i < kInputCount; ++i)
    if (current_.inputs[i]) bits |= 1u << i;
  inputs_.store(bits);
  statusWordA_.store(current_.statusWordA);
  statusWordB_.store(current_.statusWordB);
  deviceModeA_.store(current_.deviceModeA);
  deviceModeB_.store(current_.deviceModeB);
  supplyVoltage_.store(current_.supplyVoltage);
  supplyCurrent_.store(current_.supplyCurrent);
}

// Outputs are regrouped, not copied: 0-3 go to bits 3-6, 8-14 to bits 7-13 and 4-7 to bits 14-17.
// Outputs 0, 4 and 8 with no robot emergency stop give 0x4089.
uint32_t IMMI::buildOutputWord() const {
  const uint32_t out = outputs_.load();
  uint32_t word = 0;
  if (!robotEmergencyStopped_.load()) word |= 1u << 0;
  // Output 15 reaches the board only while input 15 is also on, as of the last update.
  if (bitOf(out, 15) && bitOf(inputs_.load(), 15)) word |= 1u << 1;
  for (unsigned i = 0; i < 4; ++i)
    if (bitOf(out, i)) word |= 1u << (3 + i);
  for (unsigned i = 0; i < 7; ++i)
    if (bitOf(out, 8 + i)) word |= 1u << (7 + i);
  for (unsigned i = 0; i < 4; ++i)
    if (bitOf(out, 4 + i)) word |= 1u << (14 + i);
  return word;
}

bool IMMI::sendOutputs(lowlevelinterface::BasicDataSender& prioritySender) {
  lowlevelinterface::RobotDataData record(kNode, kCommandDevice, kOutputMessageType);
  // The counter advances even when the transmission fails, and wraps from 255 to 0.
  record.write(messageCounter_++);
  record.write(buildOutputWord());
  return prioritySender.transmitPacket(record);
}

// --- special command -------------------------------------------------------

bool IMMI::sendTo(lowlevelinterface::DataSender& sender, uint8_t device) {
  const int32_t command = pendingCommand_.load();
  const uint64_t now = utility::getControllerTimeUs();
  // A command that comes too early stays pending for a later call: after one at 50000 us, 59999 is
  // refused and 60000 passes.
  if (command == 0 || now < lastCommandTimeUs_ + kCommandSpacingUs) return false;
  sender.sendSpecialCommand(kNode, static_cast<lowlevelinterface::DataSender::Device>(device),
                            static_cast<uint8_t>(command));
  pendingCommand_.store(0);
  lastCommandTimeUs_ = now;
  return true;
}

bool IMMI::sendCommand(lowlevelinterface::DataSender& sender) { return sendTo(sender, kCommandDevice); }

// Uses the same pending slot and spacing as sendCommand, so whichever is called first takes the
// command.
bool IMMI::sendCommandToDevice(lowlevelinterface::DataSender& sender, uint8_t device) {
  return sendTo(sender, device);
}

// --- stops and Euromap access ----------------------------------------------

bool IMMI::isEmergencyStopped() const { return isInUse() && bitOf(inputs_.load(), 17); }

bool IMMI::isSafeguardStopped() const { return isInUse() && bitOf(inputs_.load(), 18); }

bool IMMI::getInput(unsigned bit) const { return bit < kInputCount && bitOf(inputs_.load(), bit); }

uint32_t IMMI::getInputBits() const { return inputs_.load(); }

bool IMMI::getOutput(unsigned bit) const { return bit < kOutputCount && bitOf(outputs_.load(), bit); }

// Atomic bit operations keep concurrent changes to different outputs from overwriting each other;
// the board sees the level with the next sendOutputs.
void IMMI::setOutput(unsigned bit, bool level) {
  if (bit >= kOutputCount) return;
  if (level)
    outputs_.fetch_or(1u << bit);
  else
    outputs_.fetch_and(~(1u << bit));
}

}  // namespace dev
