/*
 * Builds the complete parameter set of a robot type from constants in the code.
 * getParametersConfigForRobotType() first rejects every type without a set, then lets one fill
 * function per group write its part of a zeroed record. The fill functions rely on that check and
 * do not repeat it. A model that a switch does not name gets either zeros or the values of the
 * default branch, depending on the group.
 */
#include "vkcontrol/configuration/ParametersConfig.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "vkcontrol/configuration/RobotType.h"

namespace configuration {

// Returns string literals, never null, so the caller has nothing to free. A number without a name
// gives the fallback text.
const char* robotTypeText(uint32_t type) {
  switch (type) {
    case ROBOT_TYPE_UNDEFINED: return "ROBOT_TYPE_UNDEFINED";
    case ROBOT_TYPE_BIRCH: return "ROBOT_TYPE_BIRCH";
    case ROBOT_TYPE_ELM: return "ROBOT_TYPE_ELM";
    case ROBOT_TYPE_ALDER: return "ROBOT_TYPE_ALDER";
    case ROBOT_TYPE_HAZEL: return "ROBOT_TYPE_HAZEL";
    case ROBOT_TYPE_LARCH: return "ROBOT_TYPE_LARCH";
    case ROBOT_TYPE_CEDAR_LONG: return "ROBOT_TYPE_CEDAR_LONG";
    case ROBOT_TYPE_MAPLE: return "ROBOT_TYPE_MAPLE";
    case ROBOT_TYPE_OAK: return "ROBOT_TYPE_OAK";
    case ROBOT_TYPE_FIR: return "ROBOT_TYPE_FIR";
    case ROBOT_TYPE_HW_TEST: return "ROBOT_TYPE_HW_TEST";
    default: return "Undefined_RobotType";
  }
}

namespace {

// Copies as many values as the list holds: a shorter list leaves the remaining elements as they
// were, and the list must never be longer than N, since the lengths are not compared.
template <std::size_t N>
void fill(double (&target)[N], std::initializer_list<double> values) {
  std::copy(values.begin(), values.end(), target);
}

// Fills row by row, so the fourth value lands in target[1][0]. A full table takes 18 values.
void fillTriplets(double (&target)[6][3], std::initializer_list<double> values) {
  std::copy(values.begin(), values.end(), &target[0][0]);
}

// Robot types are 1 to 9 here.
void fillGroup0(ParametersConfig& p, uint32_t type) {
  DynamicsMap& m = p.dynamicsMap;
  switch (type) {
    case ROBOT_TYPE_BIRCH:
      fill(m.k, {14.97, 36.55, 38.46, 17.33, 99870, 0.006995, 40.79, 8.363, 3.797, 0.007941, 429.2});
      m.engaged = true;
      break;
    case ROBOT_TYPE_ELM:
      fill(m.k, {8.146, 92.19, 1.664, 0.3456, 468.2, 0.003642, 8.826, 63.04, 26.64, 0.2498, 55530});
      m.engaged = true;
      break;
    case ROBOT_TYPE_ALDER:
      fill(m.k, {85.65, 1.311, 40.26, 74.49, 100000, 0.0463, 81.37, 1.007, 6.609, 3.906, 620.3});
      m.engaged = true;
      break;
    case ROBOT_TYPE_MAPLE:
      fill(m.k, {0.07616, 23200, 18.06, 2.25, 99700, 0.0001, 0.7661, 2077, 1.011, 0, 156.7});
      m.flag = true;
      m.engaged = true;
      break;
    // HAZEL, OAK, LARCH, CEDAR_LONG and FIR end here with zero coefficients. `engaged` stays
    // false, which tells a reader that the zeros are not a map.
    default:
      break;
  }
}

void fillGroup1(ParametersConfig& p, uint32_t type) {
  WristInertiaFloor& w = p.wristInertiaFloor;
  double first = 0.0;
  switch (type) {
    case ROBOT_TYPE_BIRCH: first = 3; break;
    case ROBOT_TYPE_ELM: first = 5; break;
    case ROBOT_TYPE_ALDER: first = 1.8; break;
    case ROBOT_TYPE_HAZEL: first = 5; break;
    // Leaves before the shared assignments below, so the other models keep both factors at 0 and
    // the floor disabled.
    default: return;
  }
  w.firstFactor = first;
  // 0.04 as the dynamics expect it bit for bit (one unit in the last place
  // above the literal 0.04).
  w.secondFactor = 0.04000000000000001;
  w.enabled = true;
}

// All nine models are named in this switch. A new one would fall to the empty default and keep
// zero gains, unlike in groups 3, 5 and 7, whose defaults supply values.
void fillGroup2(ParametersConfig& p, uint32_t type) {
  double (&g)[7] = p.complianceGains.values;
  switch (type) {
    case ROBOT_TYPE_BIRCH: fill(g, {0.0375, 0.1, 0.002, 0.2, 6, 5, 4}); break;
    case ROBOT_TYPE_ELM:
    case ROBOT_TYPE_FIR: fill(g, {0.0375, 0.05, 0.002, 0.2, 20, 10, 4}); break;
    case ROBOT_TYPE_ALDER: fill(g, {0.0375, 0.1, 0.003, 0.375, 10000, 3, 1.9}); break;
    case ROBOT_TYPE_HAZEL:
    case ROBOT_TYPE_MAPLE:
    case ROBOT_TYPE_OAK: fill(g, {0.0375, 0.05, 0.002, 0.2, 30, 16, 4}); break;
    case ROBOT_TYPE_LARCH: fill(g, {0.01875, 0.05, 0.001, 0.1, 27, 18, 4}); break;
    case ROBOT_TYPE_CEDAR_LONG: fill(g, {0.0375, 0.1, 0.001, 0.1, 55, 8, 4}); break;
    default: break;
  }
}

// Only the triplets and scalars are written; the extra fields keep their zeros. A model not named
// here gets the full default set without any error.
void fillGroup3(ParametersConfig& p, uint32_t type) {
  FreedriveControlParameters& f = p.freedriveControl;
  switch (type) {
    case ROBOT_TYPE_BIRCH:
    case ROBOT_TYPE_HAZEL:
      fillTriplets(f.triplets, {600, 600, 600, 100, 100, 100, 200, 200, 200, 25, 25, 25, 800, 800,
                                800, 250, 250, 250});
      fill(f.scalars, {750, 3000, 500});
      break;
    case ROBOT_TYPE_ALDER:
      fillTriplets(f.triplets,
                   {200, 200, 200, 100, 100, 100, 50, 50, 35, 25, 25, 25, 50, 50, 50, 50, 50, 50});
      fill(f.scalars, {350, 2000, 250});
      break;
    default:  // ELM, LARCH, CEDAR_LONG, MAPLE, OAK, FIR
      fillTriplets(f.triplets, {1000, 1000, 500, 100, 100, 100, 200, 200, 200, 50, 50, 50, 1000,
                                1000, 1000, 250, 250, 250});
      fill(f.scalars, {1500, 3000, 1000});
      break;
  }
}

void fillGroup5(ParametersConfig& p, uint32_t type) {
  ComplianceLimits& c = p.complianceLimits;
  switch (type) {
    case ROBOT_TYPE_BIRCH: fill(c.leading, {0.001, 0.2, 0.5}); break;
    case ROBOT_TYPE_MAPLE:
    case ROBOT_TYPE_OAK: fill(c.leading, {0.001, 0.3, 4}); break;
    case ROBOT_TYPE_ALDER:
      fill(c.leading, {2e-05, 0.2, 2});
      c.flag = true;
      break;
    default: fill(c.leading, {0.001, 0.25, 1.5}); break;  // ELM, HAZEL, LARCH, CEDAR_LONG, FIR
  }
  // ALDER differs from the common list in values[2] (0.15 instead of 0.1) and in the last three
  // (0.2 instead of 0.3).
  if (type == ROBOT_TYPE_ALDER) {
    fill(c.values, {0.1, 0.1, 0.15, 0.2, 0.2, 0.2, 0.3, 0.3, 0.3, 0.2, 0.2, 0.2});
  } else {
    fill(c.values, {0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3});
  }
}

void fillGroup6(ParametersConfig& p, uint32_t type) {
  RobotModelParameters& r = p.robotModel;
  // Indexed directly by robot type: type 2 gives 10, and slot 0 only pads for the undefined type.
  // A type above 9 would read past the end, so a new model needs an entry here before it is let
  // through.
  static const double leading[10] = {0, 5, 10, 3, 16, 18, 8, 20, 30, 15};
  r.value = leading[type];
  r.lastJointUnwrapped = type == ROBOT_TYPE_ALDER;
  if (type == ROBOT_TYPE_LARCH || type == ROBOT_TYPE_CEDAR_LONG || type == ROBOT_TYPE_FIR) {
    // c is the cosine and sine of 45 degrees, so the matrix turns a vector about z: a reading of
    // (1, 0, 0) becomes about (0.707, -0.707, 0), and the z component is unchanged.
    const double c = std::sqrt(2.0) / 2.0;
    fill(r.rotation, {c, c, 0, -c, c, 0, 0, 0, 1});
  } else {
    // The identity has to be written out, because the matrix starts as zeros and would wipe out
    // every reading.
    fill(r.rotation, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
  r.robotType = static_cast<uint8_t>(type);
}

// As in group 3, an unnamed model takes the default table, so each model ends up with all 18
// values.
void fillGroup7(ParametersConfig& p, uint32_t type) {
  double (&t)[6][3] = p.freedriveLimits.triplets;
  switch (type) {
    case ROBOT_TYPE_BIRCH:
      fillTriplets(t, {20, 20, 20, 3, 3, 3, 7.25, 7.25, 7.25, 3, 3, 3, 10, 10, 10, 5, 5, 5});
      break;
    case ROBOT_TYPE_ALDER:
      fillTriplets(t, {10, 10, 10, 3, 3, 3, 5, 5, 5, 1.5, 1.5, 1, 6, 6, 6, 5, 5, 5});
      break;
    case ROBOT_TYPE_MAPLE:
    case ROBOT_TYPE_OAK:
      fillTriplets(t, {60, 60, 60, 12, 12, 12, 46.5, 46.5, 26, 9, 9, 9, 36, 36, 36, 5, 5, 5});
      break;
    default:  // ELM, HAZEL, LARCH, CEDAR_LONG, FIR
      fillTriplets(t, {40, 40, 40, 8, 8, 8, 23.5, 23.5, 14.5, 5, 5, 5, 20, 20, 20, 5, 5, 5});
      break;
  }
}

}  // namespace

ParametersConfig getParametersConfigForRobotType(uint32_t robotType) {
  // Type 0 needs its own test, since it would pass the upper bound check below and reach the fill
  // functions.
  if (robotType == ROBOT_TYPE_UNDEFINED)
    throw UnknownRobotTypeException("Cannot get config for ROBOT_TYPE_UNDEFINED.");
  // Tested before the range check, which would also catch this type but report it as a missing
  // set.
  if (robotType == ROBOT_TYPE_HW_TEST)
    throw UnknownRobotTypeException("Internal robot types are not available in production builds.");
  // An unnamed number such as 42 ends the message with "Undefined_RobotType"; the number itself is
  // not included.
  if (robotType > ROBOT_TYPE_FIR)
    throw UnknownRobotTypeException(std::string("Missing ParametersConfig for robot type: ") +
                                    robotTypeText(robotType));
  // Each fill function touches only its own group, so their order does not matter. Groups 4 and 9
  // are not filled: powerSupply stays 0 and jointMotion stays empty.
  ParametersConfig p;
  fillGroup0(p, robotType);
  fillGroup1(p, robotType);
  fillGroup2(p, robotType);
  fillGroup3(p, robotType);
  fillGroup5(p, robotType);
  fillGroup6(p, robotType);
  fillGroup7(p, robotType);
  // These are the same three models that get the turned matrix in fillGroup6, but the list is kept
  // separately, so a change to one does not carry over to the other.
  p.runtimeEnvironmentFlag = robotType == ROBOT_TYPE_LARCH || robotType == ROBOT_TYPE_CEDAR_LONG ||
                             robotType == ROBOT_TYPE_FIR;
  return p;
}

}  // namespace configuration
