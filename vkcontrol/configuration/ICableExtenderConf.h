#pragma once
#include <cstdint>

#include "vkcontrol/configuration/CableExtenderTypes.h"

namespace configuration {

// The extender cable between control box and arm ("cable_extender.conf").
class ICableExtenderConf {
 public:
  virtual ~ICableExtenderConf() = default;
  // The file was found and held a number.
  virtual bool isCableExtenderConfigured() const = 0;
  virtual bool isCableExtenderFilePresent() const = 0;
  virtual bool isCableExtenderFileCorrupted() const = 0;
  // 0 before the first read; -1 when the file is missing or holds no number.
  virtual int32_t getCableExtenderType() const = 0;
  virtual bool isCableExtenderSupportedByRobotType() const = 0;
  // Rereads "cable_extender.conf".
  virtual void readCableExtenderConfiguration() = 0;

  virtual bool hasCableExtenderType() const { return getCableExtenderType() >= 0; }
  virtual bool isKnownCableExtenderType() const {
    return isKnownCableExtenderType(getCableExtenderType());
  }
  virtual bool isKnownCableExtenderType(int32_t type) const {
    return supportedExtenderCableTypes.count(type) != 0;
  }
  // Throws std::out_of_range for a type that is not in the table.
  virtual float getCableTypeLimit() const { return getCableTypeLimit(getCableExtenderType()); }
  virtual float getCableTypeLimit(int32_t type) const {
    return supportedExtenderCableTypes.at(type);
  }

  // Names other components use for the same operations.
  bool isCableExtenderCheckRequired() const { return isCableExtenderConfigured(); }
  int32_t getConfiguredCableType() const { return getCableExtenderType(); }
  bool isCableExtenderConfigurationValid() const { return hasCableExtenderType(); }
  bool isCableTypeSupported(int32_t type) const { return isKnownCableExtenderType(type); }
  float getCableTypeRating(int32_t type) const { return getCableTypeLimit(type); }
  float getConfiguredCableTypeRating() const { return getCableTypeLimit(); }
};

}  // namespace configuration
