#pragma once
// actin::ActinWrapper: each robot device's handle on its world model (the
// arm, "flange", "tcp", named frames, mass properties and external axis
// groups) held in the robotics kit.
//
// The wrapper owns a shared core (Impl). Copying a wrapper copies the world
// model deeply; nothing is shared afterwards. Moving hands the core over and
// gives the source a new, empty one. The accessors return the core's
// interfaces; the references stay valid while the wrapper keeps its core (a
// copy assignment keeps it, a move replaces it).
//
// Threads: a world model takes no lock. It is built on the start-up thread
// before the runtime machine's thread starts and is then used by that thread
// only; whoever reads one world model from another thread (a copy into
// another device's wrapper included) must have that work done on the
// runtime machine's thread or otherwise serialise it with the cycle. One
// thread at a time.

#include <memory>

#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/actin/wrapper/IWorldModelMassProperties.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace actin {

class ActinWrapper {
 public:
  class Impl;

  // A new, empty world model (not set up).
  ActinWrapper();
  // A new core, then a deep copy of the other's model.
  ActinWrapper(const ActinWrapper& other);
  // Deep copy of the other's model into this one. The other must be set up,
  // else InvalidSceException naming "rhs" is raised and this wrapper stays
  // as it was. Assigning a wrapper to itself does nothing.
  ActinWrapper& operator=(const ActinWrapper& other);
  ActinWrapper(ActinWrapper&& other);
  ActinWrapper& operator=(ActinWrapper&& other);
  ~ActinWrapper();

  // Both models must be set up (InvalidSceException otherwise, naming "rhs"
  // for the right-hand side).
  bool operator==(const ActinWrapper& other) const;

  interfaces::IActinSetup& getActinSetup();
  const interfaces::IActinSetup& getActinSetup() const;
  interfaces::IActinState& getActinState();
  const interfaces::IActinState& getActinState() const;
  interfaces::IWorldModelFrames& getWorldModelFrames();
  const interfaces::IWorldModelFrames& getWorldModelFrames() const;
  interfaces::IWorldModelMassProperties& getWorldModelMassProperties();
  const interfaces::IWorldModelMassProperties& getWorldModelMassProperties() const;
  interfaces::IAxisGroup& getAxisGroup();
  const interfaces::IAxisGroup& getAxisGroup() const;
  ExternalAxesBus& getExternalAxesBus();
  const ExternalAxesBus& getExternalAxesBus() const;

  // The shared core, for the modules and their tests.
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace actin
