#pragma once
// Safety limits exactly as the "safety.conf" readers parse them: 32-bit
// floats and integer arrays, no units converted, no ranges checked.

#include <array>
#include <cstdint>
#include <vector>

namespace safety {

// A plane as read: normal x, y, z and offset, then the two restriction
// values. A restriction counts as set when it is below -0.5 or above 0.5.
struct RawLimitPlane {
  std::vector<float> coefficients = std::vector<float>(4, 0.0f);
  float restrictElbow = 0.0f;
  float restrictToolFlange = 1.0f;

  static bool isFlagSet(float value) { return value < -0.5f || value > 0.5f; }
};

constexpr std::size_t kPlaneCount = 8;
constexpr std::size_t kJointCount = 6;

// Bit i set when plane i (of the first eight) has the restriction `flag`
// (&RawLimitPlane::restrictElbow or &RawLimitPlane::restrictToolFlange) set.
inline uint8_t planeFlagBits(const std::vector<RawLimitPlane>& planes, float RawLimitPlane::*flag) {
  uint8_t bits = 0;
  for (std::size_t i = 0; i < kPlaneCount && i < planes.size(); ++i) {
    if (RawLimitPlane::isFlagSet(planes[i].*flag)) bits = static_cast<uint8_t>(bits | (1u << i));
  }
  return bits;
}

class RawSafetyLimits {
 public:
  RawSafetyLimits() = default;
  virtual ~RawSafetyLimits() = default;
  RawSafetyLimits(const RawSafetyLimits&) = default;
  RawSafetyLimits& operator=(const RawSafetyLimits&) = default;

  virtual std::size_t getPlaneCount() const = 0;
  // Unchecked: index below getPlaneCount().
  virtual const RawLimitPlane& getPlane(std::size_t index) const = 0;

  float maxTcpSpeed = 0.0f;
  float maxElbowSpeed = 0.0f;
  float maxForce = 0.0f;
  float maxPower = 0.0f;
  float maxMomentum = 0.0f;
  float maximumTcpOrientationDeviation = 0.0f;
  std::vector<float> tcpOrientationVector = std::vector<float>(3, 0.0f);
  std::vector<float> maxJointSpeed = std::vector<float>(kJointCount, 0.0f);
  std::array<int32_t, kJointCount> minJointRevolutions{};
  std::vector<float> minJointPosition = std::vector<float>(kJointCount, 0.0f);
  std::array<int32_t, kJointCount> maxJointRevolutions{};
  std::vector<float> maxJointPosition = std::vector<float>(kJointCount, 0.0f);
};

class RawSafetyLimitsH5 : public RawSafetyLimits {
 public:
  RawSafetyLimitsH5() = default;
  ~RawSafetyLimitsH5() override = default;
  RawSafetyLimitsH5(const RawSafetyLimitsH5&) = default;
  RawSafetyLimitsH5& operator=(const RawSafetyLimitsH5&) = default;

  std::size_t getPlaneCount() const override { return plane.size(); }
  const RawLimitPlane& getPlane(std::size_t index) const override { return plane[index]; }

  float maxElbowForce = 0.0f;
  float maxStoppingDistance = 0.0f;
  float maxStoppingTime = 0.0f;
  uint8_t toolFlangeRead = 0;
  uint8_t toolFlangeMask = 0;  // bit i: tool-flange flag of plane i
  std::vector<RawLimitPlane> plane = std::vector<RawLimitPlane>(kPlaneCount);
};

// A set of eight planes as read (reduced-mode trigger planes, planes with
// I/O).
struct RawTriggerPlanes {
  uint8_t toolFlangeRead = 0;
  uint8_t toolFlangeMask = 0;
  std::vector<RawLimitPlane> planes = std::vector<RawLimitPlane>(kPlaneCount);

  // Back to exactly the state of a new set.
  void reset() { *this = RawTriggerPlanes(); }
};

}  // namespace safety
