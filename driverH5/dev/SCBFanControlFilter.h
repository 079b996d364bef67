#pragma once
// dev::SCBFanControlFilter: the energy eater's power from the safety
// board's tick counters and the robot voltage, filtered into a fan level,
// and the share of on time that tells the energy eater type apart.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "driverH5/dev/IDataScopeSerializer.h"

namespace configuration {
class IFanControlConf;
}

namespace dev {

class SCBFanControlFilter : public datascope::IDataScopeSerializer {
 public:
  static constexpr int32_t kId = 87;
  // The times used when the configuration gives one of 0 or less.
  static constexpr float kDefaultAverageTime = 5.0f;
  static constexpr float kDefaultRampUpTime = 1.0f;
  static constexpr float kDefaultRampDownTime = 50.0f;

  explicit SCBFanControlFilter(const configuration::IFanControlConf& configuration);
  ~SCBFanControlFilter() override = default;

  // One step with the board's total and on tick counters (32-bit, they
  // wrap) and the robot voltage. A step whose power, mean power or level
  // would not be finite (a voltage that is not a number, or infinite) keeps
  // the last valid ones; the tick counters and the on-part mean go on.
  void update(uint32_t totalTicks, uint32_t onTicks, float robotVoltage);
  // onPartAverage back to 0.5, updateCount to 0.
  void reset();
  // min(level, 1).
  float getOutput() const;
  // (type 1 unless onPartAverage is below 0.5, onPartAverage).
  std::pair<bool, float> getEnergyEaterType() const;

  size_t serialize(uint8_t* buffer, size_t capacity) const override;
  int32_t getId() const override { return id_; }

  void setResistance(float ohms) { resistance_ = ohms; }
  float getResistance() const { return resistance_; }
  float getPower() const { return power_; }
  float getAveragePower() const { return averagePower_; }
  float getOnPart() const { return onPart_; }
  float getLevel() const { return level_; }
  float getOnPartAverage() const { return onPartAverage_; }
  uint64_t getUpdateCount() const { return updateCount_; }
  float getAverageFactor() const { return averageFactor_; }
  float getRampUpFactor() const { return rampUpFactor_; }
  float getRampDownFactor() const { return rampDownFactor_; }

 private:
  int32_t id_ = kId;
  float averageFactor_;
  float rampUpFactor_;
  float rampDownFactor_;
  float onPart_ = 0.0f;
  float power_ = 0.0f;
  float averagePower_ = 0.0f;
  float level_ = 0.0f;
  float resistance_ = 1.0f;
  float onPartAverage_ = 0.5f;
  uint64_t updateCount_ = 0;
  uint32_t lastTotalTicks_ = 0;
  uint32_t lastOnTicks_ = 0;
};

}  // namespace dev
