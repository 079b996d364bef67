#include "platform/vkbus_emulator/BoardModels.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "utility/Log.h"

namespace platform {
namespace vkbus {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr uint8_t SAFETY_DEVICE_A = 2;
constexpr uint8_t SAFETY_DEVICE_B = 4;
constexpr uint8_t SAFETY_REPLY_DEVICE = 6;
constexpr size_t SCB_STATUS_PAYLOAD_SIZE = 39;
constexpr size_t BFB_STATUS_PAYLOAD_SIZE = 38;
constexpr uint8_t FIRST_SAFETY_PACKAGE = 176;
constexpr uint8_t LAST_SAFETY_PACKAGE = 186;
constexpr uint8_t SAFETY_CHECKSUM_PACKAGE = 191;
constexpr size_t SAFETY_CHECKSUM_REPLY_SIZE = 12;
constexpr uint32_t CERTIFICATE_PART_SIZE = 200;
constexpr uint8_t CERTIFICATE_FILE_TYPE = 3;

void putFloatAt(Bytes& out, size_t at, float value) { putLeFloat(out.data() + at, value); }
void putU32At(Bytes& out, size_t at, uint32_t value) { putLe32(out.data() + at, value); }

// The payload a sender meant: the message pads its payload with 0xAA to
// whole words, and nothing on the wire says how many bytes are padding.
// Trailing 0xAA bytes (at most three) are taken for padding.
Bytes withoutPadding(const Bytes& payload) {
  Bytes out = payload;
  for (int i = 0; i < 3 && !out.empty() && out.back() == 0xAA; ++i) out.pop_back();
  return out;
}

bool isControllerMessage(const ReceivedMessage& message) {
  return message.package.message.message.source == CONTROLLER_ADDRESS;
}

const BusMessage& messageOf(const ReceivedMessage& message) { return message.package.message.message; }

// The node a message from the controller is meant for: its destination
// node, or for node 15 the node of the package's network id (15 there:
// every node).
int targetNode(const ReceivedMessage& message, const ArmState& arm) {
  const uint8_t node = nodeOf(messageOf(message).destination);
  if (node != boardmsg::BROADCAST) return node;
  const uint8_t networkId = nodeOf(message.package.destination);
  if (networkId == boardmsg::BROADCAST) return boardmsg::BROADCAST;
  return arm.nodeOfNetworkId(networkId);
}

BusMessage makeMessage(uint8_t device, uint8_t node, uint8_t type, Bytes payload) {
  BusMessage m;
  m.destination = CONTROLLER_ADDRESS;
  m.source = address(device, node);
  m.type = type;
  m.payload = std::move(payload);
  return m;
}

}  // namespace

int ArmState::nodeOfNetworkId(uint8_t networkId) const {
  for (size_t node = 0; node < nodeToNetwork.size(); ++node) {
    if (nodeToNetwork[node] == static_cast<int8_t>(networkId & 0x0F)) return static_cast<int>(node);
  }
  return -1;
}

bool BoardBase::send(UpstreamSink& upstream, Channel channel, uint8_t device, uint8_t node, uint8_t type,
                     Bytes payload) {
  if (silent()) return false;
  return upstream.sendMessage(channel, makeMessage(device, node, type, std::move(payload)));
}

// ---- Safety control board ------------------------------------------------------

SafetyBoard::SafetyBoard(ArmState& arm, Options options) : BoardBase(arm), armState_(arm), options_(options) {
  if (options_.energyEaterType > 1) throw std::invalid_argument("SafetyBoard: energy eater type is not 0 or 1");
}

void SafetyBoard::reboot() {
  for (Processor& p : processors_) {
    if (!p.stuck) p.mainState = safetystate::INITIALIZING;
    p.robotState = 1;
  }
  startedAt_ = arm_.now;
  power_ = Power::Off;
  armState_.armVoltage = 0.0f;
  armState_.armPowered = false;
}

void SafetyBoard::holdInBootLoader() {
  for (Processor& p : processors_)
    if (!p.stuck) p.mainState = safetystate::INITIALIZING;
  startedAt_ = arm_.now;
}

void SafetyBoard::startPowerOff() {
  if (power_ == Power::Off) return;
  power_ = Power::RampDown;
}

void SafetyBoard::setStopBits(uint8_t emergency, uint8_t safeguard, uint8_t threePositionEnabling) {
  emergencyBits_ = emergency;
  safeguardBits_ = safeguard;
  threePositionBits_ = threePositionEnabling;
}

uint8_t SafetyBoard::safetyStateNow() const {
  if (emergencyBits_ & 0x10) return 3;  // system emergency stop
  if (emergencyBits_ != 0) return 4;    // robot emergency stop
  if (safeguardBits_ != 0) return 2;
  if (threePositionBits_ & 0x01) return 6;
  if (threePositionBits_ != 0) return 7;
  return arm_.armPowered ? 1 : 0;
}

void SafetyBoard::onCycle(uint32_t soc, std::vector<BusMessage>&, UpstreamSink& upstream) {
  const uint32_t elapsed = soc - startedAt_;
  for (Processor& p : processors_) {
    if (!p.stuck && p.mainState == safetystate::INITIALIZING && elapsed >= options_.initCycles) {
      p.mainState = safetystate::RUNNING;
    }
  }
  const float step = options_.ratedVoltage / static_cast<float>(std::max<uint32_t>(options_.voltageRampCycles, 1));
  switch (power_) {
    case Power::RampUp:
      armState_.armVoltage = std::min(options_.ratedVoltage, arm_.armVoltage + step);
      if (arm_.armVoltage >= options_.ratedVoltage) power_ = Power::On;
      break;
    case Power::RampDown:
      if (!voltageStuck_) armState_.armVoltage = std::max(0.0f, arm_.armVoltage - step);
      if (arm_.armVoltage <= 0.0f) power_ = Power::Off;
      break;
    case Power::Off:
    case Power::On:
      break;
  }
  armState_.armPowered = arm_.armVoltage >= options_.poweredVoltage && power_ != Power::Off;
  // Powered, the processors report RUNNING until every joint has answered
  // the power-off request; then READY_TO_POWER_OFF.
  const uint8_t onState = arm_.jointsReadyForPowerOff ? 8 : 5;
  const uint8_t robotState = power_ == Power::Off ? 1 : power_ == Power::RampUp ? 2 : power_ == Power::On ? onState : 6;
  for (Processor& p : processors_) {
    p.robotState = robotState;
    p.safetyState = safetyStateNow();
  }

  // Energy-eater and encoder counters in the advanced-input block. The on
  // share marks the fitted type from the first cycle on: the controller
  // reads it in the first hundred milliseconds after a board start, while
  // the arm has no power yet.
  totalTicks_ += options_.ticksPerCycle;
  onRemainder_ += static_cast<double>(energyEaterOnShare(options_.energyEaterType)) *
                  static_cast<double>(options_.ticksPerCycle);
  const auto whole = static_cast<uint32_t>(onRemainder_);
  onTicks_ += whole;
  onRemainder_ -= whole;
  Bytes block(32, 0);
  putU32At(block, 0, static_cast<uint32_t>(inputs8to11_) << 8);
  putU32At(block, 4, encoderCounts_[0]);
  putU32At(block, 16, encoderCounts_[1]);
  putU32At(block, 24, totalTicks_);
  putU32At(block, 28, onTicks_);
  upstream.writeStatus(16, block);

  if (!every(options_.statusPeriod)) return;
  send(upstream, Channel::PriorityData, SAFETY_DEVICE_A, boardmsg::SAFETY_NODE, boardmsg::SCB_STATUS, statusPayload(0));
  send(upstream, Channel::PriorityData, SAFETY_DEVICE_B, boardmsg::SAFETY_NODE, boardmsg::SCB_STATUS, statusPayload(1));
}

Bytes SafetyBoard::statusPayload(int index) const {
  const Processor& p = processors_[static_cast<size_t>(index)];
  Bytes out(SCB_STATUS_PAYLOAD_SIZE, 0);
  out[0] = 3;  // status message version
  out[1] = p.mainState;
  out[2] = p.limitState;
  out[3] = p.robotState;
  out[4] = p.safetyState;
  if (index == 0) {
    putFloatAt(out, 5, 0.0f);
    putFloatAt(out, 9, 0.1f);   // I/O current
    putFloatAt(out, 13, 0.0f);
    putFloatAt(out, 17, 35.0f); // control-box temperature
  } else {
    putFloatAt(out, 5, options_.ratedVoltage);  // main voltage
    putFloatAt(out, 9, arm_.armPowered ? 1.0f : 0.0f);
    putFloatAt(out, 13, arm_.armVoltage);
  }
  out[33] = 0;  // reduced mode indicated
  out[34] = 1;  // operational mode: automatic
  out[35] = emergencyBits_;
  out[36] = safeguardBits_;
  out[37] = threePositionBits_;
  return out;
}

void SafetyBoard::onSpecialCommand(const SpecialCommand& command, UpstreamSink&) {
  specialCommands_.push_back(command.code);
  switch (command.code) {
    case 42:
      for (Processor& p : processors_)
        if (!p.stuck && p.mainState == safetystate::INITIALIZING) p.mainState = safetystate::RUNNING;
      break;
    case 47:
      if (power_ == Power::Off || power_ == Power::RampDown) power_ = Power::RampUp;
      break;
    case 48:
    case 82:
      startPowerOff();
      break;
    case 36:
      reboot();
      break;
    default:
      break;
  }
}

void SafetyBoard::onMessage(const ReceivedMessage& message, UpstreamSink& upstream) {
  if (!isControllerMessage(message)) return;
  const BusMessage& m = messageOf(message);
  if (nodeOf(m.destination) != boardmsg::SAFETY_NODE) return;
  if (m.type == boardmsg::SCB_COMMAND) {
    lastCommand_ = m.payload;
    ++commandMessages_;
    return;
  }
  const bool package = m.type >= FIRST_SAFETY_PACKAGE && m.type <= LAST_SAFETY_PACKAGE;
  if (!package && m.type != SAFETY_CHECKSUM_PACKAGE) return;
  echoedPackages_.push_back(m.type);
  Bytes reply = m.payload;
  if (m.type == FIRST_SAFETY_PACKAGE) userPackageBytes_.clear();
  const bool userPackage = package && (m.type <= 181 || m.type >= 185);
  if (userPackage) {
    const Bytes content = withoutPadding(m.payload);
    if (content.size() > 2) userPackageBytes_.insert(userPackageBytes_.end(), content.begin() + 2, content.end());
  }
  if (m.type == SAFETY_CHECKSUM_PACKAGE) {
    Bytes padded = userPackageBytes_;
    while (padded.size() % 4 != 0) padded.push_back(0);
    const uint32_t crc = checksumOverride_ ? *checksumOverride_ : messageCrc(padded.data(), padded.size() / 4);
    reply.assign(SAFETY_CHECKSUM_REPLY_SIZE, 0);
    reply[0] = m.payload.size() > 0 ? m.payload[0] : 0;
    reply[1] = m.payload.size() > 1 ? m.payload[1] : 0;
    putU32At(reply, 2, crc);
  }
  send(upstream, Channel::Data, SAFETY_REPLY_DEVICE, boardmsg::SAFETY_NODE, m.type, std::move(reply));
}

void SafetyBoard::onConfigWrite(const Bytes& space, size_t offset, size_t size) {
  const auto touches = [&](size_t at) { return offset < at + 4 && at < offset + size; };
  if (touches(16)) std::copy(space.begin() + 16, space.begin() + 20, encoderConfig_[0].begin());
  if (touches(36)) std::copy(space.begin() + 36, space.begin() + 40, encoderConfig_[1].begin());
  if (touches(48)) {
    fanSpeed_ = space[48];
    ++fanWrites_;
  }
}

// ---- Joints ------------------------------------------------------------------------

JointBoard::JointBoard(const ArmState& arm, uint8_t node, Options options)
    : BoardBase(arm), node_(node), options_(std::move(options)) {
  position_ = target_ = options_.initialPosition;
}

void JointBoard::setMode(uint8_t mode) {
  mode_ = mode;
  if (mode == boardmode::RUNNING) target_ = position_;
}

void JointBoard::onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) {
  const double dt = std::min(100u, soc - lastCycle_) * 0.001;
  lastCycle_ = soc;
  if (!holdMode_) {
    if (!arm_.armPowered && mode_ != boardmode::POWER_OFF) {
      mode_ = boardmode::POWER_OFF;
    } else if (arm_.armPowered && mode_ == boardmode::POWER_OFF) {
      mode_ = boardmode::BOOTING;
      serialPending_ = true;
    }
  }
  const double before = position_;
  if (mode_ == boardmode::RUNNING && dt > 0.0) {
    if (options_.firstOrder && options_.timeConstant > 0.0) {
      position_ += (target_ - position_) * (1.0 - std::exp(-dt / options_.timeConstant));
    } else {
      position_ = target_;
    }
  }
  speed_ = dt > 0.0 ? (position_ - before) / dt : 0.0;

  if (serialPending_ && !silent()) {
    Bytes offset(16, 0);  // raw offset, then three self-test CRC words
    putFloatAt(offset, 0, options_.rawOffset);
    send(upstream, Channel::Data, JOINT_DEVICE, node_, boardmsg::JOINT_OFFSET, std::move(offset));
  }
  if (serialPending_ && !options_.serialNumber.empty() && !silent()) {
    Bytes payload{0, static_cast<uint8_t>(std::min<size_t>(options_.serialNumber.size(), 255))};
    payload.insert(payload.end(), options_.serialNumber.begin(), options_.serialNumber.begin() + payload[1]);
    send(upstream, Channel::Data, JOINT_DEVICE, node_, boardmsg::SERIAL_NUMBER, std::move(payload));
  }
  serialPending_ = false;

  for (BusMessage& status : statuses) {
    if (nodeOf(status.source) != node_ || status.type != JOINT_COMMAND_TYPE) continue;
    JointStatus s = decodeJointStatus(status.payload).value_or(JointStatus{});
    const double turns = std::floor(position_ / TWO_PI);
    s.word1 = mode_;
    s.word2 = static_cast<int32_t>(std::clamp(turns, -2147483648.0, 2147483647.0));
    s.words3to17[0] = static_cast<float>(position_ - turns * TWO_PI);  // angle within the turn
    s.words3to17[1] = static_cast<float>(speed_);
    const bool driving = mode_ == boardmode::RUNNING || mode_ == boardmode::BACKDRIVE;
    s.words3to17[2] = driving ? 0.5f : 0.0f;   // motor current
    s.words3to17[4] = arm_.armVoltage;         // joint voltage
    s.words3to17[6] = 30.0f;                   // temperature
    s.words3to17[8] = s.words3to17[2];         // target current
    s.words3to17[9] = -10.0f;                  // minimum current
    s.words3to17[10] = 10.0f;                  // maximum current
    status.payload = encodeJointStatus(s);
  }
}

void JointBoard::onCommandFrame(const CommandFrame& frame, UpstreamSink&) {
  const JointCommandSlot& slot = frame.joints[static_cast<size_t>(node_ - 1)];
  if (!slot.received || mode_ != boardmode::RUNNING) return;
  // Word 2 is the angle within the turn; the whole turns are the joint's:
  // the nearest position with that angle.
  const double angle = slot.command.values[0];
  const double turns = std::round((position_ - angle) / TWO_PI);
  target_ = turns * TWO_PI + angle;
  targetSpeed_ = slot.command.values[1];
}

void JointBoard::onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  specialCommands_.push_back(command.code);
  if (command.code == 23 || command.code == 68) {
    const bool never = command.code == 23 ? neverAck23_ : neverAck68_;
    for (uint8_t device : {JOINT_DEVICE, TOOL_DEVICE}) {  // processors A (2) and B (4)
      if ((command.devices & device) == 0 || never) continue;
      if (send(upstream, Channel::Data, device, node_, SPECIAL_COMMAND_TYPE, {boardmsg::ACKNOWLEDGEMENT, command.code})) {
        ++(command.code == 23 ? acks23_ : acks68_);
      }
    }
    return;
  }
  if (holdMode_) return;
  const bool powered = mode_ != boardmode::POWER_OFF;
  switch (command.code) {
    case 8:
    case 42:
      if (mode_ == boardmode::BOOTING) mode_ = boardmode::IDLE;
      break;
    case 4:
      if (mode_ == boardmode::IDLE) setMode(boardmode::RUNNING);
      break;
    case 3:
      if (mode_ == boardmode::IDLE || mode_ == boardmode::BACKDRIVE) mode_ = boardmode::BACKDRIVE;
      break;
    case 26:
      if (mode_ == boardmode::RUNNING || mode_ == boardmode::BACKDRIVE) mode_ = boardmode::IDLE;
      break;
    case 27:
      if (powered) mode_ = boardmode::READY_FOR_POWER_OFF;
      break;
    case 36:
      if (powered) {
        mode_ = boardmode::BOOTING;
        serialPending_ = true;
      }
      break;
    default:
      break;
  }
}

// ---- Boards with a plain mode sequence ---------------------------------------------

SimpleBoard::SimpleBoard(const ArmState& arm, BoardDescription description)
    : BoardBase(arm), description_(std::move(description)) {
  mode_ = description_.armPowered ? boardmode::POWER_OFF : description_.initialMode;
}

bool SimpleBoard::ownsNode(uint8_t node) const {
  return std::find(description_.nodes.begin(), description_.nodes.end(), node) != description_.nodes.end();
}

void SimpleBoard::onCycle(uint32_t, std::vector<BusMessage>&, UpstreamSink& upstream) {
  if (description_.armPowered && !holdMode_) {
    if (!arm_.armPowered) {
      mode_ = boardmode::POWER_OFF;
    } else if (mode_ == boardmode::POWER_OFF && !offByCommand_) {
      mode_ = description_.initialMode;
    }
  }
  if (!arm_.armPowered) offByCommand_ = false;
  if (every(description_.statusPeriod) && !silent()) sendStatus(upstream);
}

void SimpleBoard::onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  specialCommands_.push_back(command.code);
  if (holdMode_) {
    onOtherCommand(command, upstream);
    return;
  }
  if (command.code == description_.leaveBootingCommand && mode_ == boardmode::BOOTING) {
    mode_ = description_.bootToIdle ? boardmode::IDLE : boardmode::RUNNING;
  } else if (command.code == 4 && mode_ == boardmode::IDLE) {
    mode_ = boardmode::RUNNING;
  } else if (command.code == 27 && mode_ != boardmode::POWER_OFF) {
    mode_ = boardmode::POWER_OFF;
    offByCommand_ = description_.armPowered;
  } else if (command.code == 36) {
    mode_ = boardmode::BOOTING;
  } else {
    onOtherCommand(command, upstream);
  }
}

ToolBoard::ToolBoard(const ArmState& arm)
    : SimpleBoard(arm, BoardDescription{{TOOL_NODE}, true, 73, true, boardmode::BOOTING, 2}) {}

void ToolBoard::onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) {
  SimpleBoard::onCycle(soc, statuses, upstream);
  for (BusMessage& status : statuses) {
    if (nodeOf(status.source) != TOOL_NODE || status.type != TOOL_COMMAND_TYPE) continue;
    ToolStatus s = decodeToolStatus(status.payload).value_or(ToolStatus{});
    s.word1 = mode_;
    const bool on = mode_ == boardmode::RUNNING && voltageCode_ != 0;
    s.flags = static_cast<uint16_t>(on ? (s.flags | 0x0100) : (s.flags & ~0x0100));
    s.floats[2] = on ? (voltageCode_ == 3 ? 24.0f : 12.0f) : 0.0f;  // output voltage
    status.payload = encodeToolStatus(s);
  }
}

void ToolBoard::onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  if (command.code == 73 && !command.arguments.empty()) bootArgument_ = command.arguments[0];
  SimpleBoard::onSpecialCommand(command, upstream);
}

void ToolBoard::onCommandFrame(const CommandFrame& frame, UpstreamSink&) {
  if (frame.tool.received) voltageCode_ = frame.tool.command.byte4;
}

void ToolBoard::sendStatus(UpstreamSink& upstream) {
  send(upstream, Channel::PriorityData, TOOL_DEVICE, TOOL_NODE, boardmsg::TOOL_PRIORITY_STATUS, {mode_});
}

void ToolBoard::onOtherCommand(const SpecialCommand&, UpstreamSink&) {}

BaseFilterBoard::BaseFilterBoard(const ArmState& arm)
    : SimpleBoard(arm, BoardDescription{{boardmsg::BFB_NODE}, true, 4, false, boardmode::BOOTING, 2}) {}

void BaseFilterBoard::sendStatus(UpstreamSink& upstream) {
  Bytes payload(BFB_STATUS_PAYLOAD_SIZE, 0);
  payload[0] = mode_;
  putFloatAt(payload, 2, arm_.armVoltage);
  send(upstream, Channel::PriorityData, JOINT_DEVICE, boardmsg::BFB_NODE, boardmsg::BFB_STATUS, std::move(payload));
}

void BaseFilterBoard::onMessage(const ReceivedMessage& message, UpstreamSink&) {
  const BusMessage& m = messageOf(message);
  if (isControllerMessage(message) && m.type == boardmsg::BFB_LIGHT && nodeOf(m.destination) == boardmsg::BFB_NODE) {
    light_ = m.payload;
  }
}

TeachPendantBoard::TeachPendantBoard(const ArmState& arm, std::string serialNumber)
    : SimpleBoard(arm, BoardDescription{{boardmsg::TP_NODE}, false, 42, true, boardmode::BOOTING, 10}),
      serial_(std::move(serialNumber)) {}

void TeachPendantBoard::sendStatus(UpstreamSink& upstream) {
  Bytes payload(6, 0);
  payload[0] = mode_;
  payload[1] = flags_;
  send(upstream, Channel::PriorityData, JOINT_DEVICE, boardmsg::TP_NODE, boardmsg::TP_STATUS, std::move(payload));
}

void TeachPendantBoard::onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  if (command.code != 20) return;
  ++serialRequests_;
  if (!answersSerial_) return;
  Bytes payload{0, static_cast<uint8_t>(std::min<size_t>(serial_.size(), 255))};
  payload.insert(payload.end(), serial_.begin(), serial_.begin() + payload[1]);
  send(upstream, Channel::Data, JOINT_DEVICE, boardmsg::TP_NODE, boardmsg::SERIAL_NUMBER, std::move(payload));
}

ImmiBoard::ImmiBoard(const ArmState& arm)
    : SimpleBoard(arm, BoardDescription{{boardmsg::IMMI_NODE}, false, 42, true, boardmode::BOOTING, 10}) {}

void ImmiBoard::sendStatus(UpstreamSink& upstream) {
  for (uint8_t device : {SAFETY_DEVICE_A, SAFETY_DEVICE_B}) {
    Bytes payload(13, 0);
    payload[0] = mode_;
    putU32At(payload, 1, device == SAFETY_DEVICE_A ? statusA_ : statusB_);
    if (device == SAFETY_DEVICE_A) putFloatAt(payload, 5, 24.0f);  // supply voltage
    send(upstream, Channel::PriorityData, device, boardmsg::IMMI_NODE, boardmsg::IMMI_STATUS, std::move(payload));
  }
}

void ImmiBoard::onMessage(const ReceivedMessage& message, UpstreamSink&) {
  const BusMessage& m = messageOf(message);
  if (!isControllerMessage(message) || nodeOf(m.destination) != boardmsg::IMMI_NODE) return;
  if (m.type == boardmsg::IMMI_OUTPUTS || m.type == boardmsg::REPORT) {
    // Either message type may carry the outputs; say which one the
    // controller uses whenever it changes.
    if (m.type != outputType_) {
      utility::log(utility::LOG_INFO, "VkBusEmulator::%s: IMMI outputs arrive as message type %u", "ImmiBoard",
                   static_cast<unsigned>(m.type));
    }
    outputs_ = m.payload;
    outputType_ = m.type;
  }
}

CableExtenderBoard::CableExtenderBoard(const ArmState& arm, uint8_t node, uint32_t cableType)
    : SimpleBoard(arm, BoardDescription{{node}, false, 4, false, boardmode::BOOTING, 5}), cableType_(cableType) {}

void CableExtenderBoard::sendStatus(UpstreamSink& upstream) {
  Bytes payload(17, 0);
  payload[0] = mode_;
  send(upstream, Channel::Data, JOINT_DEVICE, description_.nodes[0], boardmsg::CABLE_EXTENDER_STATUS,
       std::move(payload));
}

void CableExtenderBoard::onOtherCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  if (command.code != 91 || description_.nodes[0] != boardmsg::NEAR_EXTENDER_NODE) return;
  Bytes payload{boardmsg::ACKNOWLEDGEMENT, 91, 0, 0, 0, 0};
  putU32At(payload, 2, cableType_);
  send(upstream, Channel::Data, JOINT_DEVICE, description_.nodes[0], SPECIAL_COMMAND_TYPE, std::move(payload));
}

// ---- Board files ------------------------------------------------------------------

std::optional<BoardFileStore::File> BoardFileStore::get(const Key& key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

BoardFileStore::Key BoardFileStore::keyOf(const ReceivedMessage& message, uint8_t fileType, uint8_t& sourceNode) const {
  Key key;
  key.fileType = fileType;
  if (fileType == CERTIFICATE_FILE_TYPE) {
    // By network address: the package destination names device and network id.
    key.device = deviceOf(message.package.destination);
    key.node = nodeOf(message.package.destination);
  } else {
    key.device = deviceOf(messageOf(message).destination);
    const int node = targetNode(message, arm_);
    key.node = static_cast<uint8_t>(node < 0 ? 0xFF : node);
  }
  sourceNode = key.node;
  return key;
}

bool BoardFileStore::isLastPart(uint8_t fileType, uint32_t part, size_t contentSize) const {
  auto it = partCounts_.find(fileType);
  if (it != partCounts_.end()) return part + 1 >= it->second;
  return contentSize != CERTIFICATE_PART_SIZE && contentSize < CERTIFICATE_PART_SIZE + 4;
}

void BoardFileStore::onMessage(const ReceivedMessage& message, UpstreamSink& upstream) {
  if (!isControllerMessage(message)) return;
  const BusMessage& m = messageOf(message);
  if (m.type == SPECIAL_COMMAND_TYPE && m.payload.size() >= 4 && m.payload[0] == 76) {
    answerDownload(message, upstream);
  } else if (m.type == SPECIAL_COMMAND_TYPE && !m.payload.empty() && m.payload[0] == 93) {
    uint8_t node = 0;
    const Key key = keyOf(message, CERTIFICATE_FILE_TYPE, node);
    files_.erase(key);
    upstream.sendMessageFrom(Channel::Data, address(key.device, key.node),
                             makeMessage(key.device, key.node, SPECIAL_COMMAND_TYPE, {boardmsg::ACKNOWLEDGEMENT, 93}));
  } else if (m.type == boardmsg::FILE_DATA && m.payload.size() >= 8) {
    storeUpload(message, upstream);
  }
}

void BoardFileStore::answerDownload(const ReceivedMessage& message, UpstreamSink& upstream) {
  const Bytes& p = messageOf(message).payload;
  const uint8_t fileType = p[1], version = p[2];
  const uint32_t part = p[3];
  uint8_t node = 0;
  const Key key = keyOf(message, fileType, node);
  ++downloadRequests_;
  Bytes payload{0, fileType, version, 3, 0, 0, 0, 0};
  auto it = files_.find(key);
  if (it != files_.end()) {
    payload[2] = it->second.version;
    if (it->second.invalid) {
      payload[3] = 1;
    } else if (auto partIt = it->second.parts.find(part); partIt != it->second.parts.end()) {
      payload[3] = 2;
      payload.insert(payload.end(), partIt->second.begin(), partIt->second.end());
    }
  }
  putU32At(payload, 4, part);
  const BusMessage reply = makeMessage(key.device, node, boardmsg::FILE_DATA, std::move(payload));
  if (fileType == CERTIFICATE_FILE_TYPE) {
    upstream.sendMessageFrom(Channel::Data, address(key.device, key.node), reply);
  } else {
    upstream.sendMessage(Channel::Data, reply);
  }
}

void BoardFileStore::storeUpload(const ReceivedMessage& message, UpstreamSink& upstream) {
  const Bytes& p = messageOf(message).payload;
  const uint8_t fileType = p[1], version = p[2];
  const uint32_t part = getLe32(p.data() + 4);
  uint8_t node = 0;
  const Key key = keyOf(message, fileType, node);
  ++uploadParts_;
  File& file = files_[key];
  file.version = version;
  file.invalid = false;
  file.parts[part] = Bytes(p.begin() + 8, p.end());
  Bytes payload{0, fileType, version, static_cast<uint8_t>(isLastPart(fileType, part, p.size() - 8) ? 2 : 0), 0, 0, 0, 0};
  putU32At(payload, 4, part);
  const BusMessage ack = makeMessage(key.device, node, boardmsg::FILE_ACK, std::move(payload));
  if (fileType == CERTIFICATE_FILE_TYPE) {
    upstream.sendMessageFrom(Channel::Data, address(key.device, key.node), ack);
  } else {
    upstream.sendMessage(Channel::Data, ack);
  }
}

// ---- Boot exchange ------------------------------------------------------------------

namespace {

constexpr uint8_t BOOT_IN_BOOTLOADER = 2;
constexpr uint8_t BOOT_RECEIVING = 4;
constexpr uint8_t BOOT_APPLICATION = 6;
constexpr uint8_t BOOT_UPDATED = 7;
constexpr uint32_t BOOT_STATUS_PERIOD = 100;
constexpr size_t APP_INFO_SIZE = 80;

void putLe(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The long version record: record version 1, type, major, minor, patch,
// a word, 13 unused bytes, the CRC.
void putVersionRecord(Bytes& out, const BootResponder::Version& v) {
  putLe(out, 1, 4);
  out.push_back(v.type);
  putLe(out, v.major, 2);
  putLe(out, v.minor, 2);
  putLe(out, v.patch, 2);
  putLe(out, 0, 4);
  out.insert(out.end(), 13, 0);
  putLe(out, v.crc, 4);
}

}  // namespace

BootResponder::BootResponder(const ArmState& arm, std::vector<Device> devices, bool waitInBootloader,
                             std::string firmwareFolder)
    : BoardBase(arm), devices_(std::move(devices)), firmwareFolder_(std::move(firmwareFolder)) {
  for (Device& d : devices_) d.state = waitInBootloader ? BOOT_IN_BOOTLOADER : BOOT_APPLICATION;
}

void BootResponder::enterBootLoader(uint8_t node) {
  for (Device& d : devices_)
    if (d.node == node) d.state = BOOT_IN_BOOTLOADER;
}

uint32_t BootResponder::imageCrc(const Bytes& image) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : image) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::optional<BootResponder::Version> BootResponder::versionOfImage(const std::string& folder, const Bytes& image) {
  if (folder.empty() || image.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".vkb" && it->is_regular_file(error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const bootloader::VkBinBootDataFile file(path.string());
    for (const auto& [mcu, sections] : file.getSections()) {
      (void)mcu;
      for (const bootloader::BootDataSection& section : sections) {
        if (section.data.size() != image.size() || !std::equal(image.begin(), image.end(), section.data.begin())) {
          continue;
        }
        const bootloader::VersionInfo& v = section.versionInfo;
        Version version;
        version.type = v.applicationType >= 0 ? static_cast<uint8_t>(v.applicationType) : version.type;
        version.major = v.major;
        version.minor = v.minor;
        version.patch = v.patch;
        return version;
      }
    }
  }
  return std::nullopt;
}

bool BootResponder::applicationRunning(uint8_t node) const {
  for (const Device& d : devices_)
    if (d.node == node && d.state != BOOT_APPLICATION) return false;
  return true;
}

BootResponder::Device* BootResponder::find(uint8_t node, uint8_t device) {
  for (Device& d : devices_)
    if (d.node == node && d.device == device) return &d;
  return nullptr;
}

Bytes BootResponder::bootStatusPayload(const Device& d) {
  Bytes payload(12, 0);
  payload[1] = d.mcuType;
  payload[4] = d.encryptionSupport ? 0 : 0x80;
  payload[5] = d.pcbType;
  payload[6] = d.state;
  putU32At(payload, 7, d.nextAddress);
  return payload;
}

Bytes BootResponder::appInfoPayload(const Device& d) {
  Bytes payload;
  payload.push_back(1);  // message version
  putLe(payload, d.mcuType, 4);
  payload.push_back(d.pcbType);
  payload.push_back(d.boardRevision);
  payload.push_back(static_cast<uint8_t>((d.bootloader.present ? 1 : 0) | (d.main.present ? 2 : 0)));
  putVersionRecord(payload, d.bootloader);
  putVersionRecord(payload, d.main);
  payload.push_back(d.state);
  putLe(payload, d.validated ? bootloader::APP_INFO_VALIDATION_MARKER : 0u, 4);
  payload.resize(APP_INFO_SIZE, 0);
  return payload;
}

void BootResponder::setNodePowered(uint8_t node, bool powered) {
  if (node < unpowered_.size()) unpowered_[node] = !powered;
}

void BootResponder::silenceNode(uint8_t node, uint32_t cycles) {
  if (node < silentUntil_.size()) silentUntil_[node] = arm_.now + cycles;
}

bool BootResponder::nodeSilent(uint8_t node) const {
  if (nodeUnpowered(node)) return true;
  return node < silentUntil_.size() && static_cast<int32_t>(silentUntil_[node] - arm_.now) > 0;
}

void BootResponder::sendAppInfo(const Device& d, UpstreamSink& upstream) {
  if (nodeSilent(d.node)) return;
  send(upstream, Channel::Data, d.device, d.node, boardmsg::APP_INFO, appInfoPayload(d));
}

void BootResponder::sendBootStatus(const Device& d, UpstreamSink& upstream) {
  if (nodeSilent(d.node)) return;
  send(upstream, Channel::Data, d.device, d.node, boardmsg::BOOT_STATUS, bootStatusPayload(d));
}

void BootResponder::onCycle(uint32_t, std::vector<BusMessage>&, UpstreamSink& upstream) {
  if (!every(BOOT_STATUS_PERIOD)) return;
  for (const Device& d : devices_)
    if (d.state == BOOT_IN_BOOTLOADER || d.state == BOOT_UPDATED) sendBootStatus(d, upstream);
}

void BootResponder::onSpecialCommand(const SpecialCommand& command, UpstreamSink& upstream) {
  for (Device& d : devices_) {
    if ((command.node != boardmsg::BROADCAST && command.node != d.node) || (command.devices & d.device) == 0) continue;
    if (nodeUnpowered(d.node)) continue;
    switch (command.code) {
      case 43:
        sendAppInfo(d, upstream);
        break;
      case 12:
        d.state = BOOT_RECEIVING;
        d.nextAddress = d.imageStart;
        d.image.clear();
        sendBootStatus(d, upstream);
        break;
      case 40:
        if (d.state != BOOT_IN_BOOTLOADER && d.state != BOOT_UPDATED) break;
        d.state = BOOT_APPLICATION;
        ++d.starts;
        sendBootStatus(d, upstream);
        break;
      case 36:
        d.state = BOOT_IN_BOOTLOADER;
        sendBootStatus(d, upstream);
        break;
      default:
        break;
    }
  }
}

void BootResponder::onMessage(const ReceivedMessage& message, UpstreamSink& upstream) {
  const BusMessage& m = messageOf(message);
  if (!isControllerMessage(message) || m.type != boardmsg::BOOT_DATA || m.payload.size() < 8) return;
  const int node = targetNode(message, arm_);
  const uint32_t at = getLe32(m.payload.data()), count = getLe32(m.payload.data() + 4);
  const size_t carried = std::min<size_t>(count, m.payload.size() - 8);
  for (Device& d : devices_) {
    if ((node != boardmsg::BROADCAST && d.node != node) || (deviceOf(m.destination) & d.device) == 0) continue;
    if (d.state != BOOT_RECEIVING || nodeUnpowered(d.node)) continue;
    if (at == d.nextAddress && carried != 0) {
      d.nextAddress = at + static_cast<uint32_t>(carried);
      d.dataBytes += carried;
      d.image.insert(d.image.end(), m.payload.begin() + 8, m.payload.begin() + 8 + static_cast<std::ptrdiff_t>(carried));
      ++d.chunks;
    }
    if (carried == 0 || (d.imageSize != 0 && d.nextAddress - d.imageStart >= d.imageSize)) {
      d.state = BOOT_UPDATED;
      const std::optional<Version> found = versionOfImage(firmwareFolder_, d.image);
      if (!found && !firmwareFolder_.empty()) {
        utility::log(utility::LOG_WARNING,
                     "VkBusEmulator: no boot data file in '%s' holds the image node %d device %d received; it "
                     "reports version %u.%u.%u (give the controller's firmware folder with --firmware)",
                     firmwareFolder_.c_str(), d.node, d.device, static_cast<unsigned>(d.imageVersion.major),
                     static_cast<unsigned>(d.imageVersion.minor), static_cast<unsigned>(d.imageVersion.patch));
      }
      d.main = found.value_or(d.imageVersion);
      d.main.present = true;
      d.main.crc = imageCrc(d.image);
    }
    sendBootStatus(d, upstream);
  }
}

// ---- The whole arm --------------------------------------------------------------

ArmBoards::ArmBoards() : ArmBoards(Options{}) {}

ArmBoards::ArmBoards(Options options) : options_(std::move(options)) {
  arm_.nodeToNetwork.fill(-1);
  safety_ = std::make_unique<SafetyBoard>(arm_, options_.safety);
  for (uint8_t node = 1; node <= 6; ++node) {
    JointBoard::Options o = options_.joint;
    o.initialPosition = options_.initialPositions[node - 1];
    if (o.serialNumber.empty()) o.serialNumber = "JOINT00";
    o.serialNumber += static_cast<char>('0' + node);
    joints_[node - 1] = std::make_unique<JointBoard>(arm_, node, o);
  }
  tool_ = std::make_unique<ToolBoard>(arm_);
  bfb_ = std::make_unique<BaseFilterBoard>(arm_);
  tp_ = std::make_unique<TeachPendantBoard>(arm_, options_.teachPendantSerial);
  if (options_.immi) immi_ = std::make_unique<ImmiBoard>(arm_);
  if (options_.cableExtenders) {
    near_ = std::make_unique<CableExtenderBoard>(arm_, boardmsg::NEAR_EXTENDER_NODE, options_.cableType);
    far_ = std::make_unique<CableExtenderBoard>(arm_, boardmsg::FAR_EXTENDER_NODE, options_.cableType);
  }
  files_ = std::make_unique<BoardFileStore>(arm_);
  // PCB types choose the boot node class: joints 2, safety board 8, teach
  // pendant 9, tool 10, IMMI 11, base filter board 16, cable extenders 29.
  std::vector<BootResponder::Device> devices;
  const auto add = [&](uint8_t node, std::initializer_list<uint8_t> ids, uint8_t pcb) {
    for (uint8_t id : ids) devices.push_back({node, id, pcb});
  };
  add(boardmsg::SAFETY_NODE, {1, 2, 4}, 8);
  for (uint8_t node = 1; node <= 6; ++node) add(node, {1, 2, 4}, 2);
  add(TOOL_NODE, {1}, 10);
  add(boardmsg::BFB_NODE, {1}, 16);
  add(boardmsg::TP_NODE, {2, 4}, 9);
  if (options_.immi) add(boardmsg::IMMI_NODE, {1, 2, 4}, 11);
  if (options_.cableExtenders) {
    add(boardmsg::NEAR_EXTENDER_NODE, {1}, 29);
    add(boardmsg::FAR_EXTENDER_NODE, {1}, 29);
  }
  boot_ = std::make_unique<BootResponder>(arm_, std::move(devices), options_.waitInBootloader, options_.firmwareFolder);
}

std::shared_ptr<ArmBoards> ArmBoards::attach(BusEmulator& bus) { return attach(bus, Options{}); }

std::shared_ptr<ArmBoards> ArmBoards::attach(BusEmulator& bus, Options options) {
  const bool extenders = options.cableExtenders;
  auto boards = std::make_shared<ArmBoards>(std::move(options));
  std::array<int8_t, 16> map = bus.networkMap();
  if (extenders) {
    map[boardmsg::NEAR_EXTENDER_NODE] = boardmsg::NEAR_EXTENDER_NODE;
    map[boardmsg::FAR_EXTENDER_NODE] = boardmsg::FAR_EXTENDER_NODE;
    bus.setNetworkMap(map);
  }
  boards->arm_.nodeToNetwork = map;
  bus.addBoardModel(boards);
  return boards;
}

std::vector<BoardBase*> ArmBoards::boards() const {
  std::vector<BoardBase*> out{safety_.get()};
  for (const auto& j : joints_) out.push_back(j.get());
  out.push_back(tool_.get());
  out.push_back(bfb_.get());
  out.push_back(tp_.get());
  if (immi_) out.push_back(immi_.get());
  if (near_) out.push_back(near_.get());
  if (far_) out.push_back(far_.get());
  out.push_back(files_.get());
  out.push_back(boot_.get());
  return out;
}

void ArmBoards::applyBootGate() {
  // A board whose devices wait in their boot loader has no application
  // that could leave BOOTING.
  if (!boot_->applicationRunning(boardmsg::SAFETY_NODE)) safety_->holdInBootLoader();
  const auto gate = [&](uint8_t node, SimpleBoard* board) {
    if (board != nullptr && !boot_->applicationRunning(node) && board->mode() != boardmode::POWER_OFF) {
      board->setMode(boardmode::BOOTING);
    }
  };
  for (uint8_t node = 1; node <= 6; ++node) {
    JointBoard& j = *joints_[node - 1];
    if (!boot_->applicationRunning(node) && j.mode() != boardmode::POWER_OFF) j.setMode(boardmode::BOOTING);
  }
  gate(TOOL_NODE, tool_.get());
  gate(boardmsg::BFB_NODE, bfb_.get());
  gate(boardmsg::TP_NODE, tp_.get());
  gate(boardmsg::IMMI_NODE, immi_.get());
  gate(boardmsg::NEAR_EXTENDER_NODE, near_.get());
  gate(boardmsg::FAR_EXTENDER_NODE, far_.get());
}

void ArmBoards::onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink& upstream) {
  utility::AutoLock lock(mutex_);
  arm_.now = soc;
  // The joints' and the tool's power comes with the arm's: their boot
  // loaders are silent while it is off, and at a power-up they start in
  // their boot loader, as after any reset. The controller forgets the arm's
  // boot nodes when it powers the arm and learns them again from the boot
  // status these boards then send.
  if (options_.jointsBootOnPowerUp || options_.jointsBootLoaderAtPowerUp) {
    for (uint8_t node : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}, uint8_t{6}, TOOL_NODE}) {
      if (options_.jointsBootOnPowerUp) boot_->setNodePowered(node, arm_.armPowered);
      if (arm_.armPowered && !wasPowered_) boot_->enterBootLoader(node);
    }
  }
  wasPowered_ = arm_.armPowered;
  // A joint already off counts as ready, as long as one has answered: at a
  // power-up every joint is still off for a cycle.
  arm_.jointsReadyForPowerOff =
      std::all_of(joints_.begin(), joints_.end(),
                  [](const auto& j) { return j->mode() == boardmode::READY_FOR_POWER_OFF ||
                                                       j->mode() == boardmode::POWER_OFF; }) &&
      std::any_of(joints_.begin(), joints_.end(), [](const auto& j) { return j->mode() == boardmode::READY_FOR_POWER_OFF; });
  for (BoardBase* board : boards()) {
    board->onCycle(soc, statuses, upstream);
    if (board == safety_.get()) applyBootGate();
  }
  statuses.erase(std::remove_if(statuses.begin(), statuses.end(),
                                [&](const BusMessage& s) {
                                  return static_cast<int32_t>(silentUntil_[nodeOf(s.source)] - soc) > 0;
                                }),
                 statuses.end());
}

void ArmBoards::onCommandFrame(const CommandFrame& frame, UpstreamSink& upstream) {
  utility::AutoLock lock(mutex_);
  for (auto& j : joints_) j->onCommandFrame(frame, upstream);
  tool_->onCommandFrame(frame, upstream);
}

void ArmBoards::dispatchSpecialCommand(const ReceivedMessage& message, UpstreamSink& upstream) {
  const BusMessage& m = messageOf(message);
  SpecialCommand command;
  command.code = m.payload[0];
  command.devices = deviceOf(m.destination);
  command.arguments.assign(m.payload.begin() + 1, m.payload.end());
  const int node = targetNode(message, arm_);
  if (node < 0) return;  // a network id no board has
  command.node = static_cast<uint8_t>(node);
  for (BoardBase* board : boards()) {
    if (board == files_.get()) continue;  // takes its requests from onMessage
    if (board == boot_.get() || node == boardmsg::BROADCAST || board->ownsNode(command.node)) {
      board->onSpecialCommand(command, upstream);
    }
  }
}

void ArmBoards::onMessage(const ReceivedMessage& message, UpstreamSink& upstream) {
  utility::AutoLock lock(mutex_);
  const BusMessage& m = messageOf(message);
  if (isControllerMessage(message) && m.type == SPECIAL_COMMAND_TYPE && !m.payload.empty()) {
    dispatchSpecialCommand(message, upstream);
  }
  for (BoardBase* board : boards()) board->onMessage(message, upstream);
}

void ArmBoards::onConfigWrite(const Bytes& space, size_t offset, size_t size) {
  utility::AutoLock lock(mutex_);
  safety_->onConfigWrite(space, offset, size);
}

// ---- Scenario ------------------------------------------------------------------------

namespace {
void checkJoint(int node) {
  if (node < 1 || node > 6) throw std::out_of_range("ArmBoards: joint node outside 1..6");
}
void checkProcessor(int processor) {
  if (processor < 0 || processor > 1) throw std::out_of_range("ArmBoards: safety processor outside 0..1");
}
}  // namespace

void ArmBoards::setJointMode(int node, uint8_t mode, bool hold) {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  joint(node).setMode(mode);
  joint(node).holdMode(hold);
}

void ArmBoards::setJointPosition(int node, double radians) {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  joint(node).setPosition(radians);
}

void ArmBoards::setSafetyMainState(int processor, uint8_t rawMainState) {
  checkProcessor(processor);
  utility::AutoLock lock(mutex_);
  safety_->processor(processor).mainState = rawMainState;
  safety_->processor(processor).stuck = true;
}

void ArmBoards::setSafetyLimitState(uint8_t limitState) {
  utility::AutoLock lock(mutex_);
  safety_->processor(0).limitState = limitState;
  safety_->processor(1).limitState = limitState;
}

void ArmBoards::setSafetyStopBits(uint8_t emergency, uint8_t safeguard, uint8_t threePositionEnabling) {
  utility::AutoLock lock(mutex_);
  safety_->setStopBits(emergency, safeguard, threePositionEnabling);
}

void ArmBoards::setVoltageStuck(bool stuck) {
  utility::AutoLock lock(mutex_);
  safety_->setVoltageStuck(stuck);
}

void ArmBoards::setNeverAcknowledge(int node, uint8_t command, bool never) {
  checkJoint(node);
  if (command != 23 && command != 68) throw std::invalid_argument("ArmBoards: only commands 23 and 68 are acknowledged");
  utility::AutoLock lock(mutex_);
  joint(node).setNeverAcknowledge(command, never);
}

void ArmBoards::silenceBoard(int node, uint32_t cycles) {
  if (node < 0 || node > 15) throw std::out_of_range("ArmBoards: node outside 0..15");
  utility::AutoLock lock(mutex_);
  silentUntil_[static_cast<size_t>(node)] = arm_.now + cycles + 1;
  boot_->silenceNode(static_cast<uint8_t>(node), cycles + 1);
  for (BoardBase* board : boards()) {
    if (board != files_.get() && board != boot_.get() && board->ownsNode(static_cast<uint8_t>(node))) {
      board->silence(cycles + 1);
    }
  }
}

void ArmBoards::setTeachPendantFlags(uint8_t flags) {
  utility::AutoLock lock(mutex_);
  tp_->setFlags(flags);
}

void ArmBoards::setEncoderCount(int index, uint32_t count) {
  utility::AutoLock lock(mutex_);
  safety_->setEncoderCount(index, count);
}

void ArmBoards::putFile(const BoardFileStore::Key& key, BoardFileStore::File file) {
  utility::AutoLock lock(mutex_);
  files_->put(key, std::move(file));
}

std::optional<BoardFileStore::File> ArmBoards::file(const BoardFileStore::Key& key) const {
  utility::AutoLock lock(mutex_);
  return files_->get(key);
}

BusMessage ArmBoards::reportMessage(uint8_t device, uint8_t node, const std::vector<Report>& reports) {
  Bytes payload{0, static_cast<uint8_t>(std::min<size_t>(reports.size(), 84))};
  for (size_t k = 0; k < payload[1]; ++k) {
    const Report& r = reports[k];
    Bytes record(12, 0);
    record[0] = r.byte0;
    record[1] = r.byte1;
    putLe16(record.data() + 2, r.code);
    putLe16(record.data() + 4, r.subCode);
    record[6] = r.level;
    record[7] = r.dataType;
    putLe32(record.data() + 8, r.value);
    payload.insert(payload.end(), record.begin(), record.end());
  }
  return makeMessage(device, node, boardmsg::REPORT, std::move(payload));
}

// ---- Inspection -----------------------------------------------------------------------

uint8_t ArmBoards::jointMode(int node) const {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  return joints_[static_cast<size_t>(node - 1)]->mode();
}

double ArmBoards::jointPosition(int node) const {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  return joints_[static_cast<size_t>(node - 1)]->position();
}

uint32_t ArmBoards::jointAcknowledgements(int node, uint8_t command) const {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  return joints_[static_cast<size_t>(node - 1)]->acknowledgements(command);
}

std::vector<uint8_t> ArmBoards::jointSpecialCommands(int node) const {
  checkJoint(node);
  utility::AutoLock lock(mutex_);
  return joints_[static_cast<size_t>(node - 1)]->specialCommands();
}

uint8_t ArmBoards::toolMode() const {
  utility::AutoLock lock(mutex_);
  return tool_->mode();
}

uint8_t ArmBoards::baseFilterMode() const {
  utility::AutoLock lock(mutex_);
  return bfb_->mode();
}

uint8_t ArmBoards::teachPendantMode() const {
  utility::AutoLock lock(mutex_);
  return tp_->mode();
}

uint8_t ArmBoards::immiMode() const {
  utility::AutoLock lock(mutex_);
  return immi_ ? immi_->mode() : 0;
}

uint8_t ArmBoards::cableExtenderMode(int node) const {
  utility::AutoLock lock(mutex_);
  const CableExtenderBoard* board = node == boardmsg::NEAR_EXTENDER_NODE ? near_.get()
                                    : node == boardmsg::FAR_EXTENDER_NODE ? far_.get()
                                                                          : nullptr;
  return board != nullptr ? board->mode() : 0;
}

uint8_t ArmBoards::safetyMainState(int processor) const {
  checkProcessor(processor);
  utility::AutoLock lock(mutex_);
  return safety_->processor(processor).mainState;
}

uint8_t ArmBoards::safetyRobotState() const {
  utility::AutoLock lock(mutex_);
  return safety_->processor(1).robotState;
}

float ArmBoards::armVoltage() const {
  utility::AutoLock lock(mutex_);
  return arm_.armVoltage;
}

std::vector<uint8_t> ArmBoards::safetySpecialCommands() const {
  utility::AutoLock lock(mutex_);
  return safety_->specialCommands();
}

Bytes ArmBoards::lastSafetyCommand() const {
  utility::AutoLock lock(mutex_);
  return safety_->lastCommandMessage();
}

uint64_t ArmBoards::safetyCommandMessages() const {
  utility::AutoLock lock(mutex_);
  return safety_->commandMessages();
}

std::vector<uint8_t> ArmBoards::echoedSafetyPackages() const {
  utility::AutoLock lock(mutex_);
  return safety_->echoedSafetyPackages();
}

std::array<uint8_t, 4> ArmBoards::encoderConfig(int index) const {
  utility::AutoLock lock(mutex_);
  return safety_->encoderConfig(index);
}

uint8_t ArmBoards::fanSpeed() const {
  utility::AutoLock lock(mutex_);
  return safety_->fanSpeed();
}

uint32_t ArmBoards::energyEaterTotalTicks() const {
  utility::AutoLock lock(mutex_);
  return safety_->totalTicks();
}

uint32_t ArmBoards::energyEaterOnTicks() const {
  utility::AutoLock lock(mutex_);
  return safety_->onTicks();
}

Bytes ArmBoards::lastLightCommand() const {
  utility::AutoLock lock(mutex_);
  return bfb_->lastLightCommand();
}

Bytes ArmBoards::lastImmiOutputs(uint8_t* messageType) const {
  utility::AutoLock lock(mutex_);
  if (messageType != nullptr) *messageType = immi_ ? immi_->outputMessageType() : 0;
  return immi_ ? immi_->lastOutputs() : Bytes{};
}

uint32_t ArmBoards::teachPendantSerialRequests() const {
  utility::AutoLock lock(mutex_);
  return tp_->serialRequests();
}

bool ArmBoards::bootApplicationRunning(uint8_t node) const {
  utility::AutoLock lock(mutex_);
  return boot_->applicationRunning(node);
}

bool ArmBoards::allRunning() const {
  utility::AutoLock lock(mutex_);
  for (const auto& j : joints_)
    if (j->mode() != boardmode::RUNNING) return false;
  for (const SimpleBoard* b : {static_cast<const SimpleBoard*>(tool_.get()), static_cast<const SimpleBoard*>(bfb_.get()),
                               static_cast<const SimpleBoard*>(tp_.get()), static_cast<const SimpleBoard*>(immi_.get()),
                               static_cast<const SimpleBoard*>(near_.get()), static_cast<const SimpleBoard*>(far_.get())}) {
    if (b != nullptr && b->mode() != boardmode::RUNNING) return false;
  }
  return arm_.armPowered && safety_->processor(0).mainState == safetystate::RUNNING &&
         safety_->processor(1).mainState == safetystate::RUNNING;
}

}  // namespace vkbus
}  // namespace platform
