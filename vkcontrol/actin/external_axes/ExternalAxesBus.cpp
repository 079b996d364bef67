#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"

#include <utility>

#include "platform/actin/EcLogging.h"
#include "vkcontrol/actin/external_axes/NullExternalAxesBusImpl.h"
#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"

namespace actin {

namespace {

// Error lines of the bus go to the kit's "default" logger at error level;
// names and paths are arguments, never part of the format.
template <class... Args>
void logError(ecspdlog::format_string_t<Args...> format, Args&&... args) {
  try {
    if (auto logger = EcLogging::defaultLogger()) logger->error(format, std::forward<Args>(args)...);
  } catch (...) {
    // A line that cannot be logged is dropped.
  }
}

}  // namespace

ExternalAxesBus::ExternalAxesBus() : activeImplementation_(std::make_unique<external_axes::NullExternalAxesBusImpl>()) {}

ExternalAxesBus::ExternalAxesBus(ExternalAxesBus&& other)
    : busConfigured_(other.busConfigured_),
      busEnabled_(other.busEnabled_),
      activeImplementation_(std::move(other.activeImplementation_)),
      standbyImplementation_(std::move(other.standbyImplementation_)) {
  other.busConfigured_ = false;
  other.busEnabled_ = false;
  other.activeImplementation_ = std::make_unique<external_axes::NullExternalAxesBusImpl>();
}

ExternalAxesBus& ExternalAxesBus::operator=(ExternalAxesBus&& other) {
  if (this == &other) return *this;
  standbyImplementation_ = std::move(other.standbyImplementation_);
  activeImplementation_ = std::move(other.activeImplementation_);
  busConfigured_ = std::exchange(other.busConfigured_, false);
  busEnabled_ = std::exchange(other.busEnabled_, false);
  other.activeImplementation_ = std::make_unique<external_axes::NullExternalAxesBusImpl>();
  return *this;
}

ExternalAxesBus::~ExternalAxesBus() {
  standbyImplementation_.reset();
  activeImplementation_.reset();
}

void ExternalAxesBus::disableIfEnabled() {
  if (!busEnabled_) return;
  std::swap(activeImplementation_, standbyImplementation_);
  standbyImplementation_->stop();
  busEnabled_ = false;
}

void ExternalAxesBus::install(std::unique_ptr<Impl> implementation) {
  standbyImplementation_ = std::move(implementation);
  busConfigured_ = true;
}

void ExternalAxesBus::configure(const ExternalAxesBusConfig&) {
  disableIfEnabled();
  // The shared-memory implementation and its channel factory are not part of
  // this build: configuring always fails, and the bus keeps what it had.
  logError("ExternalAxesBus: failed to create SHM Data Channel: {}", "shared-memory bus not available");
  throw external_axes::exception::BusSetupException();
}

void ExternalAxesBus::useSimulation() {
  disableIfEnabled();
  install(std::make_unique<external_axes::SimulatedExternalAxesBusImpl>());
}

void ExternalAxesBus::setImplementation(std::unique_ptr<Impl> implementation) {
  if (!implementation) implementation = std::make_unique<external_axes::NullExternalAxesBusImpl>();
  disableIfEnabled();
  install(std::move(implementation));
}

void ExternalAxesBus::enable(bool restart) {
  if (busEnabled_) {
    if (restart) activeImplementation_->start();
    return;
  }
  if (!busConfigured_ || !standbyImplementation_) throw external_axes::exception::UninitializedBusException();
  static constexpr std::int32_t kNoCommand[6] = {};
  standbyImplementation_->setCommandWords(kNoCommand);
  std::swap(activeImplementation_, standbyImplementation_);
  activeImplementation_->start();
  busEnabled_ = true;
}

void ExternalAxesBus::disable() { disableIfEnabled(); }

void ExternalAxesBus::save(std::string_view path) const {
  if (!busConfigured_) throw external_axes::exception::UninitializedBusException();
  const Impl* installed = busEnabled_ ? activeImplementation_.get() : standbyImplementation_.get();
  const auto* savable = dynamic_cast<const external_axes::ISavableBusLayout*>(installed);
  if (savable == nullptr) {
    logError("ExternalAxesBus: current bus implementation cannot be saved");
    throw external_axes::exception::BusOperationNotSupportedException();
  }
  if (const std::error_code error = savable->saveLayout(path)) {
    logError("ExternalAxesBus: failed to save bus to '{}': {}", path, error.message());
    throw external_axes::exception::BusSaveException();
  }
}

}  // namespace actin
