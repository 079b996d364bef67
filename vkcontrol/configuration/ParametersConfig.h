#pragma once
// The built-in tuning parameters of each robot model: dynamics, compliance
// (force) control and freedrive control values that differ between models.
// Selected by the configured robot type when "vkcontrol.conf" is loaded and
// read through IRobottypeConf::getParametersConfig(). A plain record of
// constants, copied by value; in memory only (no file or wire format).
//
// Every set starts all zero (false) and receives its model's values.

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace configuration {

// Group 0: the model coefficients of the twist filters; `engaged` tells that
// the model has a map at all.
struct DynamicsMap {
  double k[11] = {};
  bool flag = false;
  bool engaged = false;

  bool operator==(const DynamicsMap&) const = default;
};

// Group 1: the floor on the wrist joints' inertia used by the dynamics.
struct WristInertiaFloor {
  double firstFactor = 0.0;
  double secondFactor = 0.0;
  bool enabled = false;

  bool operator==(const WristInertiaFloor&) const = default;
};

// Group 2: compliance controller gains.
struct ComplianceGains {
  double values[7] = {};

  bool operator==(const ComplianceGains&) const = default;
};

// Group 3: freedrive controller parameters. The first six triplets and the
// three doubles after them are fixed per model; the remaining fields are free
// for the freedrive controller's own tuning and zero in the built-in sets.
struct FreedriveControlParameters {
  double triplets[6][3] = {};
  double scalars[3] = {};
  double extraDoubles[8] = {};
  int32_t extraIntegers[4] = {};
  bool extraFlags[4] = {};

  bool operator==(const FreedriveControlParameters&) const = default;
};

// Group 4: compliance controller block. `powerSupply` (after the first
// seventeen doubles) holds [Hardware] power_supply of "vkcontrol.conf"; no
// built-in set fills it. The other fields are free for the compliance
// controller's own tuning and zero in the built-in sets.
struct ComplianceControlParameters {
  double leadingDoubles[17] = {};
  double powerSupply = 0.0;
  double extraDoubles[16] = {};
  int32_t extraIntegers[4] = {};
  bool extraFlags[4] = {};

  bool operator==(const ComplianceControlParameters&) const = default;
};

// Group 5.
struct ComplianceLimits {
  double leading[3] = {};
  bool flag = false;
  double values[12] = {};

  bool operator==(const ComplianceLimits&) const = default;
};

// Group 6: the model record; `rotation` is a 3x3 matrix (row by row) applied to
// the tool accelerometer reading; `robotType` is the model's own number.
struct RobotModelParameters {
  double value = 0.0;
  bool lastJointUnwrapped = false;
  double rotation[9] = {};
  uint8_t robotType = 0;

  bool operator==(const RobotModelParameters&) const = default;
};

// Group 7: freedrive parameters, six triplets.
struct FreedriveLimits {
  double triplets[6][3] = {};

  bool operator==(const FreedriveLimits&) const = default;
};

// Group 9: the tuning of the jerk-limited joint and linear moves: per joint
// the divisor of the torque limit that gives the torque-based jerk bound,
// and the floor of the jerk ratio (see builtin::JointMoveParameters). No
// built-in set carries one: the moves then use their defaults.
struct JointMotionParameters {
  double torqueDivisors[6] = {};
  double floor = 0.0;

  bool operator==(const JointMotionParameters&) const = default;
};

struct ParametersConfig {
  DynamicsMap dynamicsMap;                          // group 0
  WristInertiaFloor wristInertiaFloor;              // group 1
  ComplianceGains complianceGains;                  // group 2
  FreedriveControlParameters freedriveControl;      // group 3
  ComplianceControlParameters complianceControl;    // group 4
  ComplianceLimits complianceLimits;                // group 5
  RobotModelParameters robotModel;                  // group 6
  FreedriveLimits freedriveLimits;                  // group 7
  bool runtimeEnvironmentFlag = false;              // group 8
  std::optional<JointMotionParameters> jointMotion;  // group 9

  // Field-by-field equality (exact compare of every number).
  bool operator==(const ParametersConfig&) const = default;
};

class UnknownRobotTypeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The set of robot types 1 to 9. Throws UnknownRobotTypeException for type 0,
// for the internal type 167 and for every other number. Stateless.
ParametersConfig getParametersConfigForRobotType(uint32_t robotType);

}  // namespace configuration
