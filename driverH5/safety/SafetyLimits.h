#pragma once
// Limit sets: the complete safety limits of one safety mode.
//
// The raw form (RawSafetyLimitsH5) holds the values as "safety.conf" gives
// them; the derived form (SafetyLimitsH5) holds them as doubles in the units
// the checks use, with unit plane normals, joint positions as math::Q and
// per-plane flag bits. The effective TCP speed limit and the safety API
// stopping distance follow the safety API requests at a bounded rate, one
// step per control cycle (update()).
//
// A limit set takes no lock; the safety setup that owns the sets keeps a
// reload apart from the control cycle (see Setup.h).

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "driverH5/safety/LimitPlane.h"
#include "driverH5/safety/RawSafetyLimits.h"
#include "driverH5/safety/SafetyTolerances.h"
#include "math/Q.h"

namespace safety {

class SafetyAPILimitHolder;

// The control period of the cycle that runs update(), in seconds.
constexpr double kControlPeriod = 0.002;

// TCP speed tolerance for a speed v: min(max((v - 0.25) * 0.15 + 0.06, 0.06), 0.15).
double tcpSpeedToleranceFor(double v);
// value clamped to [previous - d, previous + d] with d = 2 × the control
// period (1.0 if that is 0), in single precision.
float limitRate(float value, float previous);

// Limit-set types.
enum LimitSetType : int32_t {
  LIMIT_SET_NOT_ASSIGNED = 0,
  LIMIT_SET_NORMAL = 1,
  LIMIT_SET_REDUCED = 2,
  LIMIT_SET_RECOVERY = 3,
};

class SafetyLimits {
 public:
  SafetyLimits(std::string name, SafetyAPILimitHolder* holder);
  virtual ~SafetyLimits() = default;
  SafetyLimits(const SafetyLimits&) = default;
  SafetyLimits& operator=(const SafetyLimits&) = default;

  virtual double getMaxTcpSpeed() const { return effectiveMaxTcpSpeed; }
  virtual SafetyLimits& setMaxTcpSpeed(double v);
  // Another set's tool speed limit taken as it is: configured and in force
  // from now on (the active set mirroring the chosen one).
  SafetyLimits& takeMaxTcpSpeed(double v);
  virtual double getMaxElbowSpeed() const;
  virtual SafetyLimits& setMaxElbowSpeed(double v);
  virtual double getMaxForce() const { return maxForce; }
  virtual SafetyLimits& setMaxForce(double v);
  virtual double getMaxPower() const { return maxPower; }
  virtual double getMaxMomentum() const { return maxMomentum; }
  virtual SafetyLimits& setMaxMomentum(double v);
  virtual const RawSafetyLimits& getRawLimits() const = 0;
  virtual const LimitPlane& getPlane(std::size_t index) const { return plane[index]; }
  virtual const std::vector<LimitPlane>& getPlanes() const { return plane; }
  virtual const std::array<double, 3>& getTcpOrientationVector() const {
    return tcpOrientationVector;
  }
  virtual double getMaximumTcpOrientationDeviation() const {
    return maximumTcpOrientationDeviation;
  }
  virtual const std::array<double, 6>& getMaxJointSpeed() const { return maxJointSpeed; }
  virtual SafetyLimits& setMaxJointSpeed(const std::array<double, 6>& speeds);
  virtual const math::Q& getMinJointPosition() const { return minJointPosition; }
  virtual const math::Q& getMaxJointPosition() const { return maxJointPosition; }
  // Upper revolutions 2147483647 and lower revolutions -2147483648.
  virtual bool isJointUnlimited(std::size_t joint) const;
  virtual std::ostream& printGeneralLimits(std::ostream& os) const;
  virtual std::ostream& printPlanes(std::ostream& os) const;
  virtual std::ostream& printTcpOrientation(std::ostream& os) const;
  virtual std::ostream& printJointLimits(std::ostream& os) const;

  // Names used by the path builtins.
  const math::Q& jointPositionMin() const { return minJointPosition; }
  const math::Q& jointPositionMax() const { return maxJointPosition; }

  const std::string& getName() const { return name; }
  double getConfiguredMaxTcpSpeed() const { return configuredMaxTcpSpeed; }
  SafetyAPILimitHolder* getSafetyAPILimitHolder() const { return holder; }

  void setFromRaw(const RawSafetyLimits& raw);
  void copyLimitsFrom(const SafetyLimits& other);
  void applyTolerances(const SafetyTolerances& t);
  void setDefaults();
  bool isValid() const;

 protected:
  double maxMomentum = 0.0;
  double configuredMaxTcpSpeed = 0.0;
  float maxElbowSpeed = 0.0f;
  SafetyAPILimitHolder* holder = nullptr;
  bool firstUpdatePending = true;
  double effectiveMaxTcpSpeed = 0.0;
  double previousTcpSpeed = 0.0;
  std::string name;
  double maxForce = 0.0;
  // A set that no safety file (nor the defaults) has given a power limit
  // has none; 0 W read from a file is a limit that keeps the arm still.
  double maxPower = std::numeric_limits<double>::infinity();
  std::vector<LimitPlane> plane;
  std::array<double, 3> tcpOrientationVector{0.0, 0.0, 1.0};
  double maximumTcpOrientationDeviation = 0.0;
  std::array<double, 6> maxJointSpeed{};
  math::Q minJointPosition;
  math::Q maxJointPosition;

  friend class Setup;
};

class SafetyLimitsH5 : public SafetyLimits {
 public:
  SafetyLimitsH5(std::string name, SafetyAPILimitHolder* holder, bool updateEachCycle);
  ~SafetyLimitsH5() override = default;
  SafetyLimitsH5(const SafetyLimitsH5&) = default;
  SafetyLimitsH5& operator=(const SafetyLimitsH5&) = default;

  const RawSafetyLimits& getRawLimits() const override { return raw; }
  std::ostream& printGeneralLimits(std::ostream& os) const override;
  std::ostream& printPlanes(std::ostream& os) const override;

  virtual double getMaxElbowForce() const { return maxElbowForce; }
  virtual double getMaxStoppingDistance() const { return effectiveMaxStoppingDistance; }
  virtual double getMaxSafetyApiStoppingDistance() const { return maxSafetyApiStoppingDistance; }
  virtual double getSafetyApiStoppingTime() const;
  // The per-cycle update; see the file comment.
  virtual void update();
  virtual double getMaxStoppingTime() const { return maxStoppingTime; }
  virtual bool planeRestrictsElbow(std::size_t index) const {
    return (restrictsElbow >> index) & 1u;
  }
  virtual bool planeRestrictsToolFlange(std::size_t index) const {
    return (restrictsToolFlange >> index) & 1u;
  }
  virtual const RawSafetyLimitsH5& getRawLimitsH5() const { return raw; }
  virtual int32_t getLimitSetType() const { return limitSetType; }

  void setFromRaw(const RawSafetyLimitsH5& raw);
  void copyLimitsFrom(const SafetyLimitsH5& other);
  void applyTolerances(const SafetyTolerancesH5& t);
  static SafetyLimitsH5 makeRecoveryModeLimits(SafetyAPILimitHolder* holder);

  SafetyLimitsH5& setMaxElbowForce(double v);
  SafetyLimitsH5& setMaxStoppingTime(double v);
  SafetyLimitsH5& setMaxStoppingDistance(double v);
  SafetyLimitsH5& setMaxSafetyApiStoppingDistance(float v);
  SafetyLimitsH5& setLimitSetType(int32_t type);
  SafetyLimitsH5& setUpdateEachCycle(bool v);
  bool getUpdateEachCycle() const { return updateEachCycle; }
  double getConfiguredMaxStoppingDistance() const { return configuredMaxStoppingDistance; }
  uint8_t getRestrictsElbowBits() const { return restrictsElbow; }
  uint8_t getRestrictsToolFlangeBits() const { return restrictsToolFlange; }

  // The extended values of a failed load: elbow force, stopping distance and
  // time and the safety API stopping distance 0, every plane restricting the
  // elbow and the tool flange, type 0.
  void clearExtendedLimits();

  // Whole-set copy into this object's existing storage (every member, the
  // name and the flags included). Used where a set is rebuilt in place.
  void assignFrom(const SafetyLimitsH5& other) { *this = other; }

 private:
  double maxElbowForce = 0.0;
  double configuredMaxStoppingDistance = 0.0;
  double maxStoppingTime = 0.0;
  double effectiveMaxStoppingDistance = 0.0;
  float maxSafetyApiStoppingDistance = 0.0f;
  RawSafetyLimitsH5 raw;
  uint8_t restrictsElbow = 0;
  uint8_t restrictsToolFlange = 0;
  int32_t limitSetType = LIMIT_SET_NOT_ASSIGNED;
  bool updateEachCycle = true;

  friend class Setup;
};

// Precision 6, then the general limits, planes, tool orientation and joint
// limits.
std::ostream& operator<<(std::ostream& os, const SafetyLimits& limits);

}  // namespace safety
