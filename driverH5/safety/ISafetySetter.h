/*
 * Offers write-only access to a setup through an abstract class, so a reader can hand over values
 * without knowing which class stores them.
 */
#pragma once
// The write side of the safety setup: what the "safety.conf" readers hand
// over. Records are passed by pointer, copied by the setup, and a null
// pointer is ignored.

#include <cstdint>

#include "math/Q.h"

namespace safety {

// Forward declarations are enough because only pointers are passed; an implementation needs the
// full types to copy the records.
class SafetyIOConfiguration;
class RawSafetyLimitsH5;
struct RawTriggerPlanes;
struct ToolSphereRecord;

class ISafetySetter {
 public:
  virtual ~ISafetySetter() = default;

  virtual void setEnablingInputsConfigured(bool configured) = 0;
  virtual void setTeachPendantEnabled(bool enabled) = 0;
  virtual void setTeachPendant(uint32_t value) = 0;
  virtual void setEuromap67(uint32_t value) = 0;
  virtual void setEuromap67Enabled(bool enabled) = 0;
  virtual void setSafetyIOConfiguration(const SafetyIOConfiguration* io) = 0;
  virtual void setTriggerPlanes(const RawTriggerPlanes* planes) = 0;
  virtual void setPlanesWithIO(const RawTriggerPlanes* planes) = 0;
  virtual void setNormalModeLimits(const RawSafetyLimitsH5* limits) = 0;
  virtual void setReducedModeLimits(const RawSafetyLimitsH5* limits) = 0;
  virtual void setToolSpheres(const ToolSphereRecord* record) = 0;
  virtual void setSafeHomePosition(const math::Q* position) = 0;
  virtual void setUseTP3PE(bool use) = 0;
  virtual void setAllowManualHighSpeed(bool allow) = 0;
  // Sets one entry per call, chosen by index; the interface states no range, so checking it falls
  // to the implementation.
  virtual void setOssdConfiguration(uint8_t index, bool value) = 0;
  virtual void setProfisafeEnabled(bool enabled) = 0;
  virtual void setProfisafeSourceAddress(uint16_t address) = 0;
  virtual void setProfisafeDestinationAddress(uint16_t address) = 0;
  virtual void setProfisafeOperationalMode(bool mode) = 0;
  virtual void setSafeHomeEnabled(bool enabled) = 0;
  // The count is handed over apart from the entries, and no order between the two calls is laid
  // down here.
  virtual void setNumberOfEnabledSafetyDevices(uint8_t count) = 0;
  // The pointer carries no length, so caller and implementation must agree on the size.
  virtual void setSafetyDevice(uint8_t index, const uint8_t* uuid16, uint32_t checksum) = 0;
};

}  // namespace safety
