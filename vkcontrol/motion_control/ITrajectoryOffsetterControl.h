#pragma once
// The two faces of the trajectory offsetter (the owner of the four offset
// providers: circular and linear conveyor, path offset, frame tracker).
//   ITrajectoryOffsetterControl  what the offset handler and the tracking
//                                builtins drive: select a provider, reach
//                                the providers, the per-cycle offset step;
//   ITrajectoryOffsetterStatus   what the runtime reads: which provider is
//                                selected and whether it is active.
// Header-only, so that the runtime can hold the offsetter without linking
// the force-control code.

#include <optional>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/OffsetProvider.h"

namespace motion_control {

class ITrajectoryOffsetterControl {
 public:
  virtual ~ITrajectoryOffsetterControl() = default;
  // A provider that is not enabled raises unknownRuntimeErrorException
  // "Selected Offset Provider is not enabled." and changes nothing.
  virtual void selectProvider(int index) = 0;
  virtual void setOffsetJointSpeed(const math::Vector6d& speed) = 0;
  virtual const math::Vector6d& getOffsetJointSpeed() const = 0;
  // Null when none is selected.
  virtual IOffsetProvider* getSelectedProvider() = 0;
  // The provider at places 0 to 3; null for another index.
  virtual IOffsetProvider* getProvider(int index) = 0;
  virtual const IOffsetProvider* getProvider(int index) const = 0;
  // Deselects, resets every provider and sets the offset and its reference
  // back to the identity.
  virtual void clearProviders() = 0;
  // The cycle's offset of the setpoint's TCP pose and speed.
  virtual OffsetUpdate applyOffset(const math::Transform3d& setpointPose, const math::Vector6d& setpointSpeed,
                                   double timeScale, bool pausing, bool resetReference) = 0;
  virtual void resetReference() = 0;
  virtual bool hasSelectedProvider() const = 0;

  // Names other components use for the same operations.
  void setJointSpeedOffset(const math::Vector6d& speed) { setOffsetJointSpeed(speed); }
  void activateProvider(int index) { selectProvider(index); }
  void deactivateAll() { clearProviders(); }
};

class ITrajectoryOffsetterStatus {
 public:
  virtual ~ITrajectoryOffsetterStatus() = default;
  // The place of the selected provider; none when no provider is selected.
  virtual std::optional<int> getSelectedIndex() const = 0;
  // False when none is selected, else whether the selected provider is
  // active.
  virtual bool isSelectedProviderActive() const = 0;

  // A provider is selected.
  bool isOffsetting() const { return getSelectedIndex().has_value(); }
};

}  // namespace motion_control
