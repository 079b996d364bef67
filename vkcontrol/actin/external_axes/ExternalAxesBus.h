#pragma once
// The external-axes bus of one world model: the controller's handle on the
// link to the external-axes process. It holds the implementation in use and
// the one on standby, and swaps them when it is enabled or disabled, so that
// users always reach a working implementation through activeImpl: the null
// implementation while the bus is disabled, the installed one while it is
// enabled. Installing (configure, useSimulation, setImplementation) never
// enables. The installed implementation sees start each time it becomes
// active and stop each time it leaves; destroying the bus calls neither.
//
// No lock: start-up installs before the runtime machine's thread starts, and
// afterwards only that thread uses the bus.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/actin/EcShmObject.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBusExceptions.h"
#include "vkcontrol/actin/external_axes/IExternalAxesBusImpl.h"

namespace actin {

// The settings of configure.
struct ExternalAxesBusConfig {
  // The layout document's file; empty for the built-in document.
  std::string_view configFile;
  // When not empty, replaces the document's shared-memory segment name.
  std::string_view segmentName;
  // The synchronisation channel shared with the external-axes process.
  std::string syncChannelName;
  // Liveness threshold of the shared-memory implementation, clamped into
  // [0, 1] when applied.
  double livenessThreshold = 0.5;
  // Consecutive receive cycles without a newer timestamp that a live axis
  // tolerates.
  std::uint32_t idleTolerance = 5;
  // Who besides our own user may own an existing segment or synchronisation
  // object, and the group that may share them (default: our user only).
  EcShmAccess access{};
};

class ExternalAxesBus {
 public:
  using Impl = external_axes::IExternalAxesBusImpl;

  // Not configured, disabled, a null implementation active, no standby.
  ExternalAxesBus();
  ExternalAxesBus(const ExternalAxesBus&) = delete;
  ExternalAxesBus& operator=(const ExternalAxesBus&) = delete;
  // Hands over both flags and both implementations; the source is left
  // unconfigured and disabled with a fresh null implementation.
  ExternalAxesBus(ExternalAxesBus&& other);
  ExternalAxesBus& operator=(ExternalAxesBus&& other);
  ~ExternalAxesBus();

  bool isConfigured() const { return busConfigured_; }
  bool isEnabled() const { return busEnabled_; }
  // Never null.
  Impl& activeImpl() { return *activeImplementation_; }
  const Impl& activeImpl() const { return *activeImplementation_; }

  // Installs the shared-memory implementation from the layout document
  // (the file, or the built-in document when none is named): opens the
  // synchronisation channel, creates the data channel on the segment and
  // applies the threshold and tolerance. Throws BusSetupException when the
  // channel or the synchronisation channel cannot be made (logged); other
  // exceptions pass. On any failure the bus is disabled and keeps its
  // previous standby implementation and configured flag.
  void configure(const ExternalAxesBusConfig& config);
  // Installs a new simulated implementation.
  void useSimulation();
  // Installs the given implementation (not null).
  void setImplementation(std::unique_ptr<Impl> implementation);

  // Makes the installed implementation active, its command words zeroed
  // first. On an enabled bus, restart calls start again. Throws
  // UninitializedBusException when nothing is installed.
  void enable(bool restart);
  // Makes the null implementation active again.
  void disable();
  // Writes the layout document of the installed shared-memory
  // implementation with the layer's current settings (segment name, lock
  // time-out). Throws UninitializedBusException,
  // BusOperationNotSupportedException (any other implementation) or
  // BusSaveException; the bus is unchanged in every case.
  void save(std::string_view path) const;

 private:
  // Swaps the two places and stops the implementation that left.
  void disableIfEnabled();
  void install(std::unique_ptr<Impl> implementation);

  bool busConfigured_ = false;
  bool busEnabled_ = false;
  // Destroyed in reverse: the standby first, then the active one.
  std::unique_ptr<Impl> activeImplementation_;
  std::unique_ptr<Impl> standbyImplementation_;
};

}  // namespace actin
