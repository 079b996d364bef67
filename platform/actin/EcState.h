#pragma once
// The kit's states: per-manipulator position, velocity and acceleration
// states, the system state, and the active (world) state of link frames.

#include <cstdint>
#include <vector>

#include "platform/actin/EcGeometry.h"

struct EcPositionState {
  std::vector<double> jointPositions;
  // The placement of the manipulator's base in the world.
  EcCoordinateSystemTransformation coordSysXForm;
  bool operator==(const EcPositionState&) const = default;
};

struct EcVelocityState {
  std::vector<double> jointVelocities;
  EcGeneralVelocity baseVelocity;
  bool operator==(const EcVelocityState&) const = default;
};

struct EcAccelerationState {
  std::vector<double> jointAccelerations;
  EcGeneralVelocity baseAcceleration;
  bool operator==(const EcAccelerationState&) const = default;
};

// Three vectors indexed by manipulator, and a time. Copy assignment reuses
// the target's storage (std::vector assignment keeps capacity and assigns
// element by element), so assigning a state of the same shape every control
// cycle does not allocate.
struct EcManipulatorSystemState {
  std::vector<EcPositionState> positionStates;
  std::vector<EcVelocityState> velocityStates;
  std::vector<EcAccelerationState> accelerationStates;
  double time = 0.0;

  bool operator==(const EcManipulatorSystemState&) const = default;
};

// World frames and twists of one manipulator's links: index 0 is the base
// link, index i + 1 link i.
struct EcManipulatorActiveState {
  std::vector<EcCoordinateSystemTransformation> linkFrames;
  std::vector<EcGeneralVelocity> linkVelocities;
  bool operator==(const EcManipulatorActiveState&) const = default;
};

struct EcSystemActiveState {
  std::vector<EcManipulatorActiveState> manipulators;
  void reinitialise(std::size_t count) {
    manipulators.clear();
    manipulators.resize(count);
  }
  bool operator==(const EcSystemActiveState&) const = default;
};
