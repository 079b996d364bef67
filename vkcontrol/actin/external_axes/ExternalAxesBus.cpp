/*
 * Switches the controller between a null implementation and an installed one by swapping two
 * owning pointers, with busEnabled_ telling which of them holds the installed one. After
 * useSimulation the null one is active and the simulated one on standby; enable exchanges them and
 * disable exchanges them back. The three ways of installing first disable the bus and then fill
 * the standby place through install, so a new implementation is used only after the next enable.
 * Only configure builds a channel, and only an implementation built on such a channel can be
 * saved.
 */
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/actin/EcShmSyncChannel.h"
#include "vkcontrol/actin/external_axes/BuiltinBusLayout.h"
#include "vkcontrol/actin/external_axes/BusLogging.h"
#include "vkcontrol/actin/external_axes/NullExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/RealExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/XmlShmDataChannelFactory.h"

namespace actin {

using external_axes::detail::logError;

ExternalAxesBus::ExternalAxesBus() : activeImplementation_(std::make_unique<external_axes::NullExternalAxesBusImpl>()) {}

// The flags are copied in the initialiser list and cleared in the body, because the source must
// not claim an implementation it has given away. Neither start nor stop is called: an enabled bus
// stays enabled in its new place.
ExternalAxesBus::ExternalAxesBus(ExternalAxesBus&& other)
    : busConfigured_(other.busConfigured_),
      busEnabled_(other.busEnabled_),
      activeImplementation_(std::move(other.activeImplementation_)),
      standbyImplementation_(std::move(other.standbyImplementation_)) {
  other.busConfigured_ = false;
  other.busEnabled_ = false;
  // Moving left this pointer null, and activeImpl dereferences it unchecked, so a new null
  // implementation fills the place.
  other.activeImplementation_ = std::make_unique<external_axes::NullExternalAxesBusImpl>();
}

ExternalAxesBus& ExternalAxesBus::operator=(ExternalAxesBus&& other) {
  // Without this check a self-move would replace the bus's own active implementation with a null
  // one and clear both flags.
  if (this == &other) return *this;
  // Each assignment destroys what this bus held, standby first as in the destructor, and without
  // calling stop on it.
  standbyImplementation_ = std::move(other.standbyImplementation_);
  activeImplementation_ = std::move(other.activeImplementation_);
  busConfigured_ = std::exchange(other.busConfigured_, false);
  busEnabled_ = std::exchange(other.busEnabled_, false);
  other.activeImplementation_ = std::make_unique<external_axes::NullExternalAxesBusImpl>();
  return *this;
}

ExternalAxesBus::~ExternalAxesBus() {
  // Spells out the order that the member declarations also give, so that it is visible here.
  standbyImplementation_.reset();
  activeImplementation_.reset();
}

// Does nothing on a disabled bus, so callers need not check first and stop is not called twice for
// one enable.
void ExternalAxesBus::disableIfEnabled() {
  if (!busEnabled_) return;
  std::swap(activeImplementation_, standbyImplementation_);
  // After the swap the implementation that was active sits on standby, so this stops the installed
  // one and not the null one.
  standbyImplementation_->stop();
  busEnabled_ = false;
}

// Expects a disabled bus, which each caller ensures through disableIfEnabled. On an enabled bus
// the standby place holds the null implementation, and overwriting it would leave the old
// installed one active. The previous standby implementation is destroyed here.
void ExternalAxesBus::install(std::unique_ptr<Impl> implementation) {
  standbyImplementation_ = std::move(implementation);
  busConfigured_ = true;
}

void ExternalAxesBus::configure(const ExternalAxesBusConfig& config) {
  disableIfEnabled();
  // Built in a local so that an exception on the way leaves standbyImplementation_ and
  // busConfigured_ untouched. The previous implementation, if there is one, therefore still exists
  // while the new channel is being created.
  std::unique_ptr<external_axes::RealExternalAxesBusImpl> implementation;
  try {
    auto factory = config.configFile.empty()
                       ? external_axes::XmlShmDataChannelFactory::fromText(std::string(external_axes::kBuiltinBusLayout))
                       : external_axes::XmlShmDataChannelFactory::fromFile(std::string(config.configFile));
    factory.setAccess(config.access);
    // Optional so that the channel can be constructed inside the inner try, which translates only
    // its own failure, and still be in scope when the implementation is built.
    std::optional<EcShmSyncChannel> syncChannel;
    try {
      syncChannel.emplace(config.syncChannelName, config.access);
    } catch (const EcInterprocessException&) {
      logError("ExternalAxesBus: failed to create SHM Sync Channel");
      // Leaves the outer try unchanged and without a second log line, since BusSetupException does
      // not derive from the factory's Exception.
      throw external_axes::exception::BusSetupException();
    }
    external_axes::ShmDataChannel channel = factory.createChannel(config.segmentName);
    implementation = std::make_unique<external_axes::RealExternalAxesBusImpl>(std::move(channel), *syncChannel);
  } catch (const external_axes::IShmDataChannelFactory::Exception& e) {
    logError("ExternalAxesBus: failed to create SHM Data Channel: {}", e.what());
    throw external_axes::exception::BusSetupException();
  }
  // Both settings are applied before install, so the implementation cannot become active without
  // them.
  implementation->setLivenessThreshold(config.livenessThreshold);
  implementation->setIdleTolerance(config.idleTolerance);
  install(std::move(implementation));
}

void ExternalAxesBus::useSimulation() {
  disableIfEnabled();
  install(std::make_unique<external_axes::SimulatedExternalAxesBusImpl>());
}

void ExternalAxesBus::setImplementation(std::unique_ptr<Impl> implementation) {
  // A null pointer is replaced by a null implementation, so the standby place is filled and a
  // later enable succeeds, with the bus counting as configured.
  if (!implementation) implementation = std::make_unique<external_axes::NullExternalAxesBusImpl>();
  disableIfEnabled();
  install(std::move(implementation));
}

void ExternalAxesBus::enable(bool restart) {
  if (busEnabled_) {
    // A restart calls start without a stop before it, and the command words are not zeroed on this
    // path.
    if (restart) activeImplementation_->start();
    return;
  }
  if (!busConfigured_ || !standbyImplementation_) throw external_axes::exception::UninitializedBusException();
  static constexpr std::int32_t kNoCommand[6] = {};
  // Done while the implementation is still on standby, so command words left from an earlier
  // enabled period are cleared before start runs and before activeImpl can reach it.
  standbyImplementation_->setCommandWords(kNoCommand);
  std::swap(activeImplementation_, standbyImplementation_);
  activeImplementation_->start();
  busEnabled_ = true;
}

void ExternalAxesBus::disable() { disableIfEnabled(); }

void ExternalAxesBus::save(std::string_view path) const {
  if (!busConfigured_) throw external_axes::exception::UninitializedBusException();
  // The installed implementation changes places with the null one on enable, so the flag decides
  // where to look; saving works in either state.
  const Impl* installed = busEnabled_ ? activeImplementation_.get() : standbyImplementation_.get();
  const auto* real = dynamic_cast<const external_axes::RealExternalAxesBusImpl*>(installed);
  // The cast gives null for the simulated and null implementations, which have no layer to write.
  if (real == nullptr) {
    logError("ExternalAxesBus: current bus implementation cannot be saved");
    throw external_axes::exception::BusOperationNotSupportedException();
  }
  // A non-zero error code means the write failed; its message goes to the log only, as the
  // exception carries a fixed text.
  if (const std::error_code error =
          real->channel().sharedMemoryLayer->writeToFile(std::string(path), EcGeneralSharedMemoryLayer::kToken)) {
    logError("ExternalAxesBus: failed to save bus to '{}': {}", path, error.message());
    throw external_axes::exception::BusSaveException();
  }
}

}  // namespace actin
