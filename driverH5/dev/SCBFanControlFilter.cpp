#include "driverH5/dev/SCBFanControlFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utility/Log.h"
#include "vkcontrol/configuration/IFanControlConf.h"

namespace dev {

namespace {

// 0.002 / time; a time of 0 or less (or not a number) would divide by zero
// and give a fan level that is not a number, so it takes the default.
float factorFor(float time, float fallback, const char* name) {
  if (!(time > 0.0f)) {
    utility::log(utility::LOG_WARNING,
                 "SCBFanControlFilter::%s: %s of %f is not positive, using %f", "SCBFanControlFilter",
                 name, static_cast<double>(time), static_cast<double>(fallback));
    time = fallback;
  }
  return 0.002f / time;
}

void putFloat(uint8_t* at, float value) { std::memcpy(at, &value, sizeof value); }
void putU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

SCBFanControlFilter::SCBFanControlFilter(const configuration::IFanControlConf& configuration)
    : averageFactor_(factorFor(configuration.getAverageTime(), kDefaultAverageTime, "average time")),
      rampUpFactor_(factorFor(configuration.getRampUpTime(), kDefaultRampUpTime, "ramp-up time")),
      rampDownFactor_(factorFor(configuration.getRampDownTime(), kDefaultRampDownTime, "ramp-down time")) {}

void SCBFanControlFilter::update(uint32_t totalTicks, uint32_t onTicks, float robotVoltage) {
  ++updateCount_;
  const uint32_t dOn = onTicks - lastOnTicks_;
  uint32_t dTotal = totalTicks - lastTotalTicks_;
  if (dTotal == 0) dTotal = 1;
  lastOnTicks_ = onTicks;
  lastTotalTicks_ = totalTicks;
  onPart_ = std::min(static_cast<float>(dOn) / static_cast<float>(dTotal), 1.0f);
  onPartAverage_ = 0.96f * onPartAverage_ + 0.04f * onPart_;
  // The power needs the voltage. A voltage that is not a number, infinite or
  // so large that the power overflows would make power, mean and level not
  // finite for the rest of the run (and the fan register conversion
  // undefined): such a step keeps the last valid power, mean and level, so
  // the fan goes on at its last level and the energy count at its last power.
  const float power = robotVoltage * robotVoltage / resistance_ * onPart_;
  const float averagePower = averageFactor_ * power + (1.0f - averageFactor_) * averagePower_;
  const float target = averagePower / 150.0f;
  const float k = level_ < target ? rampUpFactor_ : rampDownFactor_;
  const float level = (1.0f - k) * level_ + k * target;
  if (!std::isfinite(power) || !std::isfinite(averagePower) || !std::isfinite(level)) return;
  power_ = power;
  averagePower_ = averagePower;
  level_ = level;
}

void SCBFanControlFilter::reset() {
  onPartAverage_ = 0.5f;
  updateCount_ = 0;
}

float SCBFanControlFilter::getOutput() const { return std::min(level_, 1.0f); }

std::pair<bool, float> SCBFanControlFilter::getEnergyEaterType() const {
  return {!(onPartAverage_ < 0.5f), onPartAverage_};
}

size_t SCBFanControlFilter::serialize(uint8_t* buffer, size_t capacity) const {
  if (capacity < 28) return 0;
  putFloat(buffer + 0, averagePower_);
  putFloat(buffer + 4, power_);
  putFloat(buffer + 8, onPart_);
  putFloat(buffer + 12, level_);
  putFloat(buffer + 16, getOutput());
  putU32(buffer + 20, lastOnTicks_);
  putU32(buffer + 24, lastTotalTicks_);
  return 28;
}

}  // namespace dev
