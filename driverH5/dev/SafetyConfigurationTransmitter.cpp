#include "driverH5/dev/SafetyConfigurationTransmitter.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"

namespace dev {
namespace safetyconfiguration {

namespace {

constexpr uint32_t kPayloadSize = lowlevelinterface::RobotDataData::PAYLOAD_SIZE;

uint32_t roundUpToWords(uint32_t length) { return (length + 3u) & ~3u; }

void logInvalidLength(int type, uint32_t received, uint32_t expected) {
  utility::log(utility::LOG_ERROR,
               "SafetyConfigurationPart::%s: Invalid pkg length (msg_type = %d). Was %d, expected %d",
               "parse", type, static_cast<int>(received), static_cast<int>(expected));
}

}  // namespace

// --- SafetyConfigurationPart ---------------------------------------------------

SafetyConfigurationPart::SafetyConfigurationPart(
    int messageType, std::unique_ptr<safety::safetypackages::ISafetyPackage> package,
    const safety::ISafetyCRC* setup)
    : datadatareader::IDataDataSubscriber({messageType}),
      lock_("SafetyConfigurationPart::SafetyConfigurationPart()"),
      semaphore_(std::make_unique<utility::Semaphore>(0)),
      messageType_(messageType),
      package_(std::move(package)),
      setup_(setup) {
  message_.setLength(0);
  if (messageType_ == kChecksumMessageType && package_ != nullptr) {
    // Until the board answers, report the user checksum the package carries.
    lowlevelinterface::RobotDataData scratch;
    package_->serialize(scratch);
    crcFromScb_ = scratch.readAt<uint32_t>(2);
  }
}

SafetyConfigurationPart::~SafetyConfigurationPart() {
  if (datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

bool SafetyConfigurationPart::isReplyValid() const {
  utility::AutoLock lock(lock_);
  return replyValid_;
}

uint32_t SafetyConfigurationPart::getPayloadLength() const {
  utility::AutoLock lock(lock_);
  return message_.getLength();
}

uint32_t SafetyConfigurationPart::getCrcFromScb() const {
  utility::AutoLock lock(lock_);
  return crcFromScb_;
}

void SafetyConfigurationPart::transmit(lowlevelinterface::BasicDataSender& sender) {
  // The message is written under the setup's read guard (so it never mixes
  // two loads), which comes before the part's lock in the lock order (the
  // setup serialises its user configuration through getPayloadForPackage()
  // with the guard held). Neither the guard nor the part's lock is held
  // across the bus write: a stalled write must block neither a reload nor
  // the control cycle's limit update, nor the reply's parse().
  std::optional<safety::SetupReadGuard> guard;
  if (setup_ != nullptr) guard.emplace(*setup_);
  lowlevelinterface::RobotDataData prepared;
  prepared.rewind();
  prepared.setLength(0);
  prepared.setSourceNode(kControllerNode);
  prepared.setSourceDevice(kControllerDevice);
  prepared.setDestinationNode(kSafetyBoardNode);
  prepared.setDestinationDevice(kSafetyBoardDevice);
  prepared.setType(static_cast<uint32_t>(messageType_));
  bool serialized = true;
  try {
    if (package_ != nullptr) package_->serialize(prepared);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "SafetyConfigurationPart::%s: %s", "transmit", e.what());
    serialized = false;
  }

  bool sent = false;
  utility::Semaphore* semaphore = nullptr;
  {
    utility::AutoLock lock(lock_);
    replyValid_ = false;
    // A fresh semaphore, so that a post left from an earlier exchange does
    // not end this wait.
    semaphore_ = std::make_unique<utility::Semaphore>(0);
    semaphore = semaphore_.get();
    message_ = prepared;  // the reply is checked against it, also one that comes before the write returns
  }
  // Released only now: the setup's serializeUserConfigParameters() copies
  // message_ through getPayload() under the same guard, so the copy is
  // never rewritten under it.
  guard.reset();
  if (serialized) {
    try {
      sent = sender.transmitPacket(prepared);
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "SafetyConfigurationPart::%s: %s", "transmit", e.what());
      sent = false;
    }
  }
  if (!sent) {
    utility::log(utility::LOG_ERROR,
                 "SafetyConfigurationPart::%s: Transmit failed for safety message type: %d",
                 "transmit", messageType_);
    return;
  }
  // Only this thread replaces the semaphore, so it stays valid while waiting.
  if (semaphore->timedWait(replyTimeoutUs_.load()) != 0) {
    utility::log(utility::LOG_ERROR,
                 "SafetyConfigurationPart::%s: Timed out while waiting for reply of message type: %d",
                 "transmit", messageType_);
  }
}

void SafetyConfigurationPart::parse(lowlevelinterface::serdes::Package& package) {
  utility::AutoLock lock(lock_);
  replyValid_ = false;

  // The received length is bus input: a message that runs past its buffer or
  // past a payload is refused before anything is copied.
  const lowlevelinterface::serdes::Message& message = package.getMessage();
  const uint32_t receivedLength = message.getPayloadSize();
  const bool fits = message.fitsCapacity() && receivedLength <= kPayloadSize;
  if (fits) {
    received_.setDestinationAddress(message.getDestination());
    received_.setSourceAddress(message.getSource());
    received_.setType(message.getType());
    std::memcpy(received_.getData(), message.getData() + lowlevelinterface::serdes::Message::HEADER_SIZE,
                receivedLength);
    received_.setLength(receivedLength);
  }

  if (messageType_ == kChecksumMessageType) {
    if (fits && receivedLength == kChecksumReplyLength) {
      replyValid_ = true;
      // Bytes 0 and 1 (the board's version) are not used.
      crcFromScb_ = received_.readAt<uint32_t>(2);
    } else {
      logInvalidLength(messageType_, receivedLength, kChecksumReplyLength);
    }
  } else {
    const uint32_t expected = roundUpToWords(message_.getLength());
    if (!fits || receivedLength != expected) {
      logInvalidLength(messageType_, receivedLength, expected);
    } else if (validatePackage(receivedLength)) {
      replyValid_ = true;
    } else {
      utility::log(utility::LOG_ERROR,
                   "SafetyConfigurationPart::%s: Package validation of received message type: %d "
                   "failed.",
                   "parse", messageType_);
    }
  }
  if (semaphore_ != nullptr) semaphore_->post();
}

bool SafetyConfigurationPart::validatePackage(uint32_t receivedLength) {
  const uint32_t sentLength = message_.getLength();
  if (std::memcmp(message_.getData(), received_.getData(), sentLength) == 0) return true;
  // Positions of the package only: the bus pads the echo to whole words
  // with its own filler, which is not a wrong value.
  uint32_t limit = receivedLength < sentLength ? receivedLength : sentLength;
  if (limit > kPayloadSize) limit = kPayloadSize;
  for (uint32_t pos = 0; pos < limit; ++pos) {
    const uint8_t was = received_.getData()[pos];
    const uint8_t want = message_.getData()[pos];
    if (was != want) {
      utility::log(utility::LOG_ERROR, "SafetyConfigurationPart::%s: Value in pos %zu invalid: was %d, expected %d",
                   "validatePackage", static_cast<size_t>(pos), static_cast<int>(was),
                   static_cast<int>(want));
    }
  }
  return false;
}

// --- SafetyConfigurationTransmitter -----------------------------------------------

SafetyConfigurationTransmitter::SafetyConfigurationTransmitter(
    lowlevelinterface::BasicDataSender* sender, datadatareader::DataDataProvider* provider)
    : sender_(sender), provider_(provider), partsLock_("SafetyConfigurationTransmitter parts") {}

SafetyConfigurationTransmitter::~SafetyConfigurationTransmitter() {
  utility::AutoLock lock(partsLock_);
  for (auto& [id, part] : parts_) {
    if (part != nullptr && provider_ != nullptr && part->isRegistered()) provider_->unsubscribe(part.get());
    part.reset();
  }
  parts_.clear();
}

void SafetyConfigurationTransmitter::addPart(std::unique_ptr<SafetyConfigurationPart> part) {
  if (part == nullptr) return;
  SafetyConfigurationPart* raw = part.get();
  std::unique_ptr<SafetyConfigurationPart> replaced;
  {
    utility::AutoLock lock(partsLock_);
    std::unique_ptr<SafetyConfigurationPart>& slot = parts_[raw->getPackage().getPackageId()];
    replaced = std::move(slot);
    slot = std::move(part);
  }
  // The newcomer subscribes first, so the slot of a shared type is never
  // empty; the replaced part then leaves only the slots it still holds.
  if (provider_ != nullptr) provider_->subscribe(raw);
  if (replaced != nullptr && provider_ != nullptr && replaced->isRegistered()) provider_->unsubscribe(replaced.get());
}

SafetyConfigurationPart* SafetyConfigurationTransmitter::getPart(int packageId) const {
  utility::AutoLock lock(partsLock_);
  const auto it = parts_.find(packageId);
  return it == parts_.end() ? nullptr : it->second.get();
}

void SafetyConfigurationTransmitter::unsubscribeParts() {
  if (provider_ == nullptr) return;
  utility::AutoLock lock(partsLock_);
  for (auto& [id, part] : parts_) {
    if (part != nullptr && part->isRegistered()) provider_->unsubscribe(part.get());
  }
}

void SafetyConfigurationTransmitter::subscribeParts() {
  if (provider_ == nullptr) return;
  utility::AutoLock lock(partsLock_);
  for (auto& [id, part] : parts_) {
    if (part != nullptr) provider_->subscribe(part.get());
  }
}

const uint8_t* SafetyConfigurationTransmitter::getPayloadForPackage(int packageId, unsigned& size) {
  SafetyConfigurationPart* part = nullptr;
  {
    utility::AutoLock lock(partsLock_);
    part = parts_[packageId].get();
  }
  if (part != nullptr && part->isReplyValid()) {
    size = part->getPayloadLength();
    return part->getPayload();
  }
  size = 0;
  return nullptr;
}

bool SafetyConfigurationTransmitter::transmit() {
  transmitted_.store(false);
  if (sender_ == nullptr) return false;
  // The parts in package order; the map is not held while a part waits.
  std::vector<SafetyConfigurationPart*> order;
  {
    utility::AutoLock lock(partsLock_);
    for (const auto& [id, part] : parts_) {
      if (part != nullptr) order.push_back(part.get());
    }
  }
  for (SafetyConfigurationPart* part : order) {
    part->transmit(*sender_);
    if (!part->isReplyValid()) return false;
  }
  transmitted_.store(true);
  return true;
}

uint32_t SafetyConfigurationTransmitter::getCrcFromScb() const {
  const SafetyConfigurationPart* part = getPart(safety::safetypackages::kChecksumPackage);
  return part != nullptr ? part->getCrcFromScb() : 0;
}

// --- SafetyParameterFactory ---------------------------------------------------------

SafetyParameterFactory::SafetyParameterFactory() : lock_("SafetyParameterFactory") {}

SafetyParameterFactory::~SafetyParameterFactory() = default;

void SafetyParameterFactory::injectDependencies(lowlevelinterface::BasicDataSender* sender,
                                                const configuration::IConfigConf& config,
                                                const configuration::IDhConf& dh,
                                                const configuration::IGeometryConf& geometry,
                                                const configuration::IJointConf& joints,
                                                const configuration::ILinkConf& link,
                                                uint8_t robotTypeByte, safety::ISafetyCRC& setup) {
  utility::AutoLock lock(lock_);
  if (transmitter_ != nullptr) {
    utility::log(utility::LOG_WARNING,
                 "SafetyParameterFactory::injectDependencies - a transmitter already exists and will "
                 "be deleted");
  }
  const safety::safetypackages::SafetyPackageSources sources =
      safety::safetypackages::makeSafetyPackageSources(setup, config, dh, geometry, joints, link,
                                                       robotTypeByte);

  // The current transmitter leaves the message types to the new one. A
  // failure while building deletes the partly built transmitter and leaves
  // the current one in place, subscribed again.
  if (transmitter_ != nullptr) transmitter_->unsubscribeParts();
  std::unique_ptr<SafetyConfigurationTransmitter> fresh;
  try {
    fresh = std::make_unique<SafetyConfigurationTransmitter>(
        sender, datadatareader::DataDataProvider::getInstance());
    for (int id = 0; id < safety::safetypackages::kPackageCount; ++id) {
      fresh->addPart(std::make_unique<SafetyConfigurationPart>(
          safety::safetypackages::kPackageMessageTypes[id],
          safety::safetypackages::createSafetyPackage(id, sources), &setup));
    }
  } catch (...) {
    fresh.reset();
    if (transmitter_ != nullptr) transmitter_->subscribeParts();
    throw;
  }
  if (transmitter_ != nullptr) {
    // The setup must not keep the transmitter that is deleted next.
    setup.setConfigurationSerializer(fresh.get());
  }
  transmitter_ = std::move(fresh);
}

SafetyConfigurationTransmitter* SafetyParameterFactory::getTransmitter() const {
  utility::AutoLock lock(lock_);
  return transmitter_.get();
}

}  // namespace safetyconfiguration
}  // namespace dev
