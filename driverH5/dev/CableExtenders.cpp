#include "driverH5/dev/CableExtenders.h"

#include <cstring>

#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/ICableExtenderConf.h"

namespace dev {

namespace {

constexpr int32_t UNDEFINED = 0;
constexpr int32_t NOT_RESPONDING = 1;
constexpr int32_t CRITICAL_FAULT = 232;
constexpr int32_t POWER_OFF = 239;
constexpr int32_t SELF_DIAGNOSTIC = 245;
constexpr int32_t BOOTING = 247;
constexpr int32_t FAULT = 252;
constexpr int32_t RUNNING = 253;
constexpr int8_t kConfigurationSource = 7;
constexpr int8_t kControllerRaisedSource = static_cast<int8_t>(253);

// One decoded status message, as it passes the exchange.
struct ModuleRecord {
  int32_t mode;
  float values[4];
  uint64_t receiveTimeUs;
  uint32_t sequence;
};

void queueMessage(utility::MessageQueue2<message::RobotDriverMessage>& queue, const errorcodes::ErrorBase& error,
                  int32_t reportLevel) {
  message::RobotDriverMessage* m = queue.getEmpty();
  if (m == nullptr) return;  // an empty pool drops the message
  m->setError(error, utility::getControllerTimeUs(), kConfigurationSource, reportLevel);
  queue.pushFilled(m);
}

}  // namespace

CableExtenders::Module::Module(const char* moduleName, uint8_t moduleNode) : name(moduleName), node(moduleNode) {
  exchange.init(1, sizeof(ModuleRecord));
}

CableExtenders::CableExtenders(const configuration::ICableExtenderConf& configuration,
                               safetymode::ISafetyStopModifier* safetyModeHandler)
    : SpecialCommandSubscriber(static_cast<int32_t>(kCableTypeCommand)),
      datadatareader::IDataDataSubscriber({static_cast<int32_t>(kStatusMessageType)}),
      configuration_(configuration),
      safetyModeHandler_(safetyModeHandler),
      near_("Near", kNearNode),
      far_("Far", kFarNode) {}

CableExtenders::~CableExtenders() {
  if (datadatareader::DataDataProvider* provider = datadatareader::IDataDataSubscriber::getProvider())
    provider->unsubscribe(this);
}

// --- modes -----------------------------------------------------------------

int32_t CableExtenders::combineModes(int32_t n, int32_t f) {
  if (n == CRITICAL_FAULT) return CRITICAL_FAULT;
  if (f == CRITICAL_FAULT) return CRITICAL_FAULT;
  if (f == FAULT || n == FAULT) return FAULT;
  if (f == NOT_RESPONDING || n == NOT_RESPONDING) return NOT_RESPONDING;
  if (f == SELF_DIAGNOSTIC || n == SELF_DIAGNOSTIC) return SELF_DIAGNOSTIC;
  if (f == BOOTING || n == BOOTING) return BOOTING;
  if (f == RUNNING || n == RUNNING) return RUNNING;
  return UNDEFINED;
}

int32_t CableExtenders::getDeviceMode() const { return combineModes(near_.mode.load(), far_.mode.load()); }

CableExtenders::ModuleStatus CableExtenders::statusOf(const Module& module) {
  ModuleStatus s;
  s.mode = static_cast<uint32_t>(module.mode.load());
  s.energyEaterOnRatio = module.values[0].load();
  s.supplyVoltage = module.values[1].load();
  s.houseTemperature = module.values[2].load();
  s.energyEaterTemperature = module.values[3].load();
  return s;
}

// --- messages --------------------------------------------------------------

void CableExtenders::parse(lowlevelinterface::serdes::Package& package) {
  lowlevelinterface::serdes::Message& message = package.getMessage();
  Module* module = nullptr;
  if (message.getSourceNode() == kNearNode)
    module = &near_;
  else if (message.getSourceNode() == kFarNode)
    module = &far_;
  else
    return;
  const uint32_t available = configuration::availablePayload(message);
  if (available < kStatusPayloadSize) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "CableExtenders::%s: Status message of %u bytes from %02X is shorter than %u bytes, dropped.",
                   "parse", available, static_cast<unsigned>(message.getSource()), kStatusPayloadSize);
    return;
  }
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (!module->exchange.getOutputBuffer(slot, data) || data == nullptr) return;
  module->present.store(true);
  const uint8_t* p = message.cursor();
  ModuleRecord r;
  r.mode = p[0];
  for (int i = 0; i < 4; ++i) std::memcpy(&r.values[i], p + 1 + 4 * i, sizeof(float));
  r.receiveTimeUs = utility::getControllerTimeUs();
  r.sequence = ++module->parsed;
  std::memcpy(data, &r, sizeof r);
  module->exchange.releaseOutputBuffer(slot);
}

void CableExtenders::parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t) {
  const uint32_t available = configuration::availablePayload(message);
  if (available < kCableTypeReplySize) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "CableExtenders::%s: Cable type reply of %u bytes from %02X is shorter than %u bytes, dropped.",
                   "parseSpecialCommand", available, static_cast<unsigned>(message.getSource()),
                   kCableTypeReplySize);
    return;
  }
  const uint32_t type = message.read<uint32_t>();
  near_.cableType.store(static_cast<int32_t>(type));
  far_.cableType.store(static_cast<int32_t>(type));
}

// --- per cycle -------------------------------------------------------------

void CableExtenders::updateModule(Module& module) {
  // 1.
  const int32_t old = module.mode.load();
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (module.exchange.getInputBuffer(slot, data) && data != nullptr) {
    ModuleRecord r;
    std::memcpy(&r, data, sizeof r);
    module.exchange.releaseInputBuffer(slot);
    if (r.sequence != module.taken) {
      module.taken = r.sequence;
      module.mode.store(r.mode);
      for (int i = 0; i < 4; ++i) module.values[i].store(r.values[i]);
      module.receiveTimeUs = r.receiveTimeUs;
    }
  }
  // 2.
  const uint64_t now = utility::getControllerTimeUs();
  if (now > module.receiveTimeUs + kStatusTimeoutUs && old != POWER_OFF) {
    module.mode.store(NOT_RESPONDING);
    if (old == NOT_RESPONDING) return;
  } else if (module.mode.load() == old) {
    // 3.
    if (old == BOOTING) module.pendingCommand.store(kRunCommand);
    return;
  }
  // 4.
  const int32_t mode = module.mode.load();
  utility::log(utility::LOG_INFO, "CableExtenders::%s: %s Extender module state changed from %s to %s", "update",
               module.name, deviceModeToString(old), deviceModeToString(mode));
  // 5.
  if (mode == BOOTING) module.pendingCommand.store(kRunCommand);
}

void CableExtenders::update() {
  updateModule(near_);
  updateModule(far_);
}

bool CableExtenders::sendModuleCommand(Module& module, lowlevelinterface::DataSender& sender, uint64_t now) {
  const int32_t command = module.pendingCommand.load();
  if (command != 0 && now >= module.lastCommandTimeUs + kCommandSpacingUs && module.mode.load() != UNDEFINED) {
    sender.sendSpecialCommand(module.node, static_cast<uint8_t>(command));
    module.lastCommandTimeUs = now;
    return true;
  }
  module.pendingCommand.store(0);
  return false;
}

bool CableExtenders::sendCommand(lowlevelinterface::DataSender& sender) {
  const uint64_t now = utility::getControllerTimeUs();
  const bool nearSent = sendModuleCommand(near_, sender, now);
  const bool farSent = sendModuleCommand(far_, sender, now);
  return nearSent || farSent;
}

void CableExtenders::setCommand(int32_t command) {
  near_.pendingCommand.store(command);
  far_.pendingCommand.store(command);
}

void CableExtenders::requestCableType(lowlevelinterface::DataSender& sender) {
  if (isPresent()) sender.sendSpecialCommand(kNearNode, kCableTypeCommand);
}

bool CableExtenders::isCableTypeKnown() const {
  if (!isPresent()) return true;
  return near_.cableType.load() >= 0 && far_.cableType.load() >= 0;
}

void CableExtenders::clearPresence() {
  near_.present.store(false);
  far_.present.store(false);
}

void CableExtenders::resetCableTypes() {
  for (Module* m : {&near_, &far_}) {
    m->cableType.store(-1);
    m->mismatchWarned.store(false);
  }
}

void CableExtenders::resetMode() {
  if (!configuration_.isCableExtenderConfigurationValid()) return;
  utility::log(utility::LOG_INFO, "CableExtenders::%s: Resetting extender_far mode from %s to %s", "resetMode",
               deviceModeToString(far_.mode.load()), deviceModeToString(UNDEFINED));
  far_.present.store(false);
  far_.mode.store(UNDEFINED);
  utility::log(utility::LOG_INFO, "CableExtenders::%s: Resetting extender_near mode from %s to %s", "resetMode",
               deviceModeToString(near_.mode.load()), deviceModeToString(UNDEFINED));
  near_.present.store(false);
  near_.mode.store(UNDEFINED);
}

void CableExtenders::checkCommunication() {
  if (!configuration_.isCableExtenderConfigurationValid()) return;
  safetymode::ISafetyStopModifier* handler = safetyModeHandler_.load();
  if (handler == nullptr) return;
  for (const Module* m : {&near_, &far_}) {
    if (m->mode.load() == NOT_RESPONDING)
      handler->fault(kControllerRaisedSource,
                     errorcodes::COMM_ISSUE::CABLE_EXTENDER_COMMUNICATION_FAILED(m->node),
                     utility::getControllerTimeUs());
  }
}

void CableExtenders::checkCableType(safetymode::ISafetyStopModifier& stopModifier,
                                    utility::MessageQueue2<message::RobotDriverMessage>& driverMessages) {
  using errorcodes::ROBOT_CONFIGURATION;
  // 1.
  if (!isPresent()) return;
  const uint64_t now = utility::getControllerTimeUs();
  // 2.
  int32_t detected = near_.cableType.load();
  if (detected != far_.cableType.load()) {
    stopModifier.fault(kConfigurationSource, errorcodes::CABLE_EXTENDER::MISTMATCH_ON_CABLE_TYPE(), now);
    detected = -1;
  }
  const ROBOT_CONFIGURATION::DETECTED_CABLE_TYPE detectedMessage(static_cast<uint32_t>(detected));
  // 3.
  if (!configuration_.isCableTypeSupported(detected)) {
    stopModifier.fault(kConfigurationSource, ROBOT_CONFIGURATION::DETECTED_EXTENDER_CABLE_TYPE_NOT_SUPPORTED(), now);
    queueMessage(driverMessages, detectedMessage, 1);
    return;
  }
  // 4.
  if (!configuration_.isCableExtenderCheckRequired()) return;
  const int32_t configured = configuration_.getConfiguredCableType();
  const ROBOT_CONFIGURATION::CONFIGURED_CABLE_TYPE configuredMessage(static_cast<uint32_t>(configured));
  // 5. A configured type without a rating cannot be shown to carry the
  // detected cable: it counts as incompatible (the rating lookup would
  // throw on the cycle's thread).
  const bool configuredRated = configuration_.isCableTypeSupported(configured);
  if (!configuredRated || configuration_.getConfiguredCableTypeRating() < configuration_.getCableTypeRating(detected)) {
    stopModifier.fault(kConfigurationSource,
                       ROBOT_CONFIGURATION::DETECTED_EXTENDER_CABLE_TYPE_INCOMPATIBLE_WITH_CONFIGURED_TYPE(), now);
    queueMessage(driverMessages, detectedMessage, 1);
    queueMessage(driverMessages, configuredMessage, 1);
    return;
  }
  // 6.
  if (detected == configured || (near_.mismatchWarned.load() && far_.mismatchWarned.load())) return;
  // 7.
  near_.mismatchWarned.store(true);
  far_.mismatchWarned.store(true);
  queueMessage(driverMessages, ROBOT_CONFIGURATION::DETECTED_EXTENDER_CABLE_TYPE_MISMATCH_WITH_CONFIGURED_TYPE(), 2);
  queueMessage(driverMessages, detectedMessage, 1);
  queueMessage(driverMessages, configuredMessage, 1);
}

}  // namespace dev
