#pragma once
#include <cstdint>
#include <vector>

namespace configuration {

// Energy eater and fan settings of the control box. The selector is supplied
// by the fan control, which derives it from a measurement of the board; it
// only picks the built-in value used when the stored value is exactly 0.
class IFanControlConf {
 public:
  virtual ~IFanControlConf() = default;
  // Stored 0 gives 5/6 (selector true) or 5/3 (false).
  virtual float getEnergyEaterResistance(bool selector) const = 0;
  virtual float getEnergyEaterAverageTime() const = 0;
  virtual float getFanRampUpTime() const = 0;
  virtual float getFanRampDownTime() const = 0;
  virtual const std::vector<int32_t>& getEnergyEaterTypes() const = 0;
  virtual bool getIgnoreEnergyEaterType() const = 0;
  // Stored 0 gives 60 (selector true) or 80 (false).
  virtual float getScbWarningTemperature(bool selector) const = 0;
  // Stored 0 gives 70 (selector true) or 85 (false).
  virtual float getScbStopTemperature(bool selector) const = 0;

  // Names other components use for the same operations.
  float getResistance(bool selector) const { return getEnergyEaterResistance(selector); }
  float getAverageTime() const { return getEnergyEaterAverageTime(); }
  float getRampUpTime() const { return getFanRampUpTime(); }
  float getRampDownTime() const { return getFanRampDownTime(); }
  bool isEnergyEaterTypeIgnored() const { return getIgnoreEnergyEaterType(); }
  float getWarningTemperature(bool selector) const { return getScbWarningTemperature(selector); }
  float getStopTemperature(bool selector) const { return getScbStopTemperature(selector); }
};

}  // namespace configuration
