/*
 * Carries the board's status from the reader threads to the control cycle and sends commands and
 * light settings back. publish decodes a payload and puts it into the exchange under a lock;
 * update takes it out, derives the mode and acts on it. The mode, the pending command and the
 * light words are atomics, because other threads read or set them between cycles. A command set by
 * update or by a caller stays pending until sendCommand takes it.
 */
#include "driverH5/dev/BaseFilterBoard.h"

#include <cstring>
#include <mutex>

#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace dev {

namespace {

constexpr int32_t NOT_RESPONDING = 1;
constexpr int32_t BOOTING = 247;
constexpr int32_t RUNNING = 253;
// 253 does not fit a signed byte and becomes -3, with the same bit pattern 0xFD.
constexpr int8_t kControllerRaisedSource = static_cast<int8_t>(253);

// Copies the bytes instead of casting the pointer, since the fields start at offsets such as 2 and
// 6 that need not be aligned for a float. The bytes are taken in the host's order.
float floatAt(const uint8_t* p, uint32_t offset) {
  float value;
  std::memcpy(&value, p + offset, sizeof value);
  return value;
}

// Status messages may come from the priority and the data reader; the
// exchange has one writer, so the two never publish at the same time.
std::mutex& parseMutex() {
  // One mutex for the whole process, so several board objects would share it.
  static std::mutex m;
  return m;
}

}  // namespace

BaseFilterBoard::BaseFilterBoard(utility::MessageQueue2<message::RobotDriverMessage>* messageQueue,
                                 safetymode::ISafetyStopModifier* faultReport)
    : datadatareader::IDataDataSubscriber({static_cast<int32_t>(kStatusMessageType)}),
      faultReport_(faultReport),
      messageQueue_(messageQueue) {
  // The buffers are sized for one whole status, which publish and update copy in and out with
  // memcpy.
  exchange_.init(1, sizeof(BaseFilterBoardStatus));
}

BaseFilterBoard::~BaseFilterBoard() {
  if (datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

// --- status message --------------------------------------------------------

void BaseFilterBoard::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  publish(message.cursor(), configuration::availablePayload(message));
}

void BaseFilterBoard::parse(const lowlevelinterface::RobotDataData& message) {
  publish(message.getData(), message.getLength());
}

void BaseFilterBoard::publish(const uint8_t* p, uint32_t available) {
  // Must come before any decoding: the last float starts at 14 + 4 * 5 = 34 and ends at byte 38,
  // exactly the required size.
  if (available < kStatusPayloadSize) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "BaseFilterBoard::%s: Status message of %u bytes is shorter than %u bytes, dropped.", "parse",
                   available, kStatusPayloadSize);
    return;
  }
  BaseFilterBoardStatus s;
  s.mode = p[0];
  s.statusByte = p[1];
  s.value1 = floatAt(p, 2);
  s.value2 = floatAt(p, 6);
  s.value3 = floatAt(p, 10);
  for (uint32_t i = 0; i < 6; ++i) s.values[i] = floatAt(p, 14 + 4 * i);
  s.receiveTimeUs = utility::getControllerTimeUs();
  s.receiveTime = static_cast<double>(s.receiveTimeUs) / 1e6;

  std::lock_guard<std::mutex> guard(parseMutex());
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (!exchange_.getOutputBuffer(slot, data) || data == nullptr) return;
  // Counted only once a buffer has been obtained, so a message dropped above uses up no number.
  // The lock also covers this counter.
  s.sequence = ++parsed_;
  std::memcpy(data, &s, sizeof s);
  exchange_.releaseOutputBuffer(slot);
}

// --- per cycle -------------------------------------------------------------

void BaseFilterBoard::update(lowlevelinterface::BasicDataSender& sender) {
  // 1.
  const int32_t previous = mode_.load();
  // 2.
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (exchange_.getInputBuffer(slot, data) && data != nullptr) {
    BaseFilterBoardStatus fresh;
    std::memcpy(&fresh, data, sizeof fresh);
    exchange_.releaseInputBuffer(slot);
    // A status already taken must not be stored again: its old mode 253 would replace the
    // NOT_RESPONDING set in step 3 until that step ran once more.
    if (fresh.sequence != taken_) {
      taken_ = fresh.sequence;
      status_ = fresh;
      mode_.store(fresh.mode);
    }
  }
  // 3.
  const uint64_t now = utility::getControllerTimeUs();
  // Only a RUNNING board can time out here; other modes are kept however old the status is. Once
  // set, NOT_RESPONDING lasts until a message with a new sequence arrives.
  if (mode_.load() == RUNNING && now > status_.receiveTimeUs + kStatusTimeoutUs) {
    mode_.store(NOT_RESPONDING);
    status_.mode = NOT_RESPONDING;
  }
  // 4.
  const int32_t mode = mode_.load();
  // Compared with the mode read at the start, so a new status and a timeout in the same call give
  // one log line at most.
  if (mode != previous)
    utility::log(utility::LOG_INFO, "BaseFilterBoard::%s: BFB state changed from %s to %s", "update",
                 deviceModeToString(previous), deviceModeToString(mode));
  // 5.
  if (mode == BOOTING)
    pendingCommand_.store(kRunCommand);
  else if (mode == RUNNING)
    sendLightCommand(sender);
}

// A running board whose status times out gets mode 1 and therefore counts as powered down here
// too.
bool BaseFilterBoard::isPoweredDown() const {
  switch (mode_.load()) {
    case 0:
    case 1:
    case 239:
    case 245: return true;
    default: return false;
  }
}

void BaseFilterBoard::reportCommunicationFailure() {
  if (mode_.load() != NOT_RESPONDING) return;
  // The pointer is loaded once, so setFaultReport on another thread cannot change it between the
  // test and the call. Nothing is latched: each call made while the mode is 1 reports again.
  if (safetymode::ISafetyStopModifier* report = faultReport_.load())
    report->fault(kControllerRaisedSource, errorcodes::COMM_ISSUE::BASE_FILTER_BOARD_COMMUNICATION_FAILED(),
                  utility::getControllerTimeUs());
}

bool BaseFilterBoard::sendCommand(lowlevelinterface::DataSender& sender) {
  const uint64_t now = utility::getControllerTimeUs();
  // Within the spacing the command waits for a later cycle.
  if (now < lastCommandTimeUs_ + kCommandSpacingUs) return false;
  // Taking and clearing in one atomic step keeps a command set at the same moment from being lost;
  // it is either taken now or left for later. There is a single slot, so a newer setCommand
  // replaces one still waiting.
  const int32_t command = pendingCommand_.exchange(0);
  if (command == 0) return false;
  sender.sendSpecialCommand(kNode, static_cast<uint8_t>(command));
  // Restarted only by a real send, so an empty slot delays nothing. After a send at 1000000 the
  // next can go out from 1005000.
  lastCommandTimeUs_ = now;
  return true;
}

// --- light -----------------------------------------------------------------

void BaseFilterBoard::setLightSelection(int32_t selection) {
  lightSelection_.store(selection);
  if (selection != 1 && selection != 2) lightSetting1_.store(0);
}

// Value and byte share one 64-bit word, the byte above the value: value 0x00112233 with byte 5 is
// stored as 0x500112233.
void BaseFilterBoard::setLightSetting1(int32_t value, uint8_t byte) { lightSetting1_.store(pack({value, byte})); }

void BaseFilterBoard::setLightSetting2(int32_t value, uint8_t byte) { lightSetting2_.store(pack({value, byte})); }

BaseLightValue BaseFilterBoard::getSelectedLightSetting() const {
  switch (lightSelection_.load()) {
    case 1: return getLightSetting1();
    case 2: return getLightSetting2();
    default: return BaseLightValue{};
  }
}

BaseLightSetting BaseFilterBoard::getLightColor() const {
  const BaseLightValue v = getSelectedLightSetting();
  return BaseLightSetting{static_cast<uint32_t>(v.value), v.byte};
}

// The caller provides at least 6 bytes. The value goes out lowest byte first: value 0x11223344
// with byte 5 gives 00 05 44 33 22 11.
void BaseFilterBoard::buildLightPayload(uint8_t* out) const {
  const BaseLightValue v = getSelectedLightSetting();
  const uint32_t word = static_cast<uint32_t>(v.value);
  out[0] = 0;
  out[1] = v.byte;
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(word >> (8 * i));
}

void BaseFilterBoard::sendLightCommand(lowlevelinterface::BasicDataSender& sender) {
  uint8_t payload[6];
  buildLightPayload(payload);
  lowlevelinterface::RobotDataData record(kNode, kLightDevice, kLightMessageType);
  record.writeBytes(payload, sizeof payload);
  sender.transmitPacket(record);
}

}  // namespace dev
