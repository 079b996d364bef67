// The texts of robot types, controller generations, calibration groves and
// verification positions in log lines.
#include <cstdint>
#include <string>

#include "calibserver/dual_robot_sequence/CalibrationState.h"

namespace dualRobot {

// The robot types as the controllers number them.
std::string robotTypeName(int type) {
  // A value without a case falls to the default, whose text differs from that of 0, so a log tells
  // an explicit undefined type from an unlisted number: 0 gives ROBOT_TYPE_UNDEFINED, 10 gives
  // Undefined_RobotType.
  switch (type) {
    case 0: return "ROBOT_TYPE_UNDEFINED";
    case 1: return "ROBOT_TYPE_BIRCH";
    case 2: return "ROBOT_TYPE_ELM";
    case 3: return "ROBOT_TYPE_ALDER";
    case 4: return "ROBOT_TYPE_HAZEL";
    case 5: return "ROBOT_TYPE_LARCH";
    case 6: return "ROBOT_TYPE_CEDAR_LONG";
    case 7: return "ROBOT_TYPE_MAPLE";
    case 8: return "ROBOT_TYPE_OAK";
    case 9: return "ROBOT_TYPE_FIR";
    // Lies apart from the run 0 to 9; the values 10 to 166 take the default.
    case 167: return "ROBOT_TYPE_HW_TEST";
    default: return "Undefined_RobotType";
  }
}

std::string robotSubTypeName(int subType) {
  switch (subType) {
    case 0: return "ROBOT_SUB_TYPE_UNDEFINED";
    case 1: return "ROBOT_SUB_TYPE_QX1_AND_QX2";
    case 2: return "ROBOT_SUB_TYPE_QX3";
    case 3: return "ROBOT_SUB_TYPE_QX5";
    // One past the last sub type, yet with a text of its own; 5 is the first positive value to
    // reach the default.
    case 4: return "NUMBER_OF_ROBOT_SUB_TYPE";
    default: return "Undefined_RobotSubType";
  }
}

std::string groveName(int grove) {
  switch (grove) {
    case 0: return "GroveUnknown";
    case 1: return "GroveBIRCHV0";
    case 2: return "GroveALDERV1";
    case 3: return "GroveBIRCHV1";
    case 4: return "GroveELMV1";
    case 5: return "GroveFIRV1";
    case 6: return "GroveELMV1";
    case 7: return "GroveMAPLEV1";
    default: return "undefinedGroveCalibration";
  }
}

// Unlike in the other tables, 0 is a real position here, so a kind left at zero logs as
// VerificationPosFront.
std::string verificationPositionName(int kind) {
  switch (kind) {
    case 0: return "VerificationPosFront";
    case 1: return "VerificationPosSide";
    case 2: return "VerificationPosUpDown";
    case 3: return "VerificationPosNormal";
    default: return "undefinedVerificationPosition";
  }
}

}  // namespace dualRobot
