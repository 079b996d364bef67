#pragma once
// Robot models and sub-models as configured by [Hardware] robot_type and
// robot_sub_type of "vkcontrol.conf".

#include <cstdint>

namespace configuration {

enum RobotType : uint32_t {
  ROBOT_TYPE_UNDEFINED = 0,
  ROBOT_TYPE_BIRCH = 1,
  ROBOT_TYPE_ELM = 2,
  ROBOT_TYPE_ALDER = 3,
  ROBOT_TYPE_HAZEL = 4,
  ROBOT_TYPE_LARCH = 5,
  ROBOT_TYPE_CEDAR_LONG = 6,
  ROBOT_TYPE_MAPLE = 7,
  ROBOT_TYPE_OAK = 8,
  ROBOT_TYPE_FIR = 9,
  ROBOT_TYPE_HW_TEST = 167,
};

enum RobotSubType : int32_t {
  ROBOT_SUB_TYPE_UNDEFINED = 0,
  ROBOT_SUB_TYPE_QX1_AND_QX2 = 1,
  ROBOT_SUB_TYPE_QX3 = 2,
  ROBOT_SUB_TYPE_QX5 = 3,
};

// "ROBOT_TYPE_BIRCH", ...; "Undefined_RobotType" for any other value.
const char* robotTypeText(uint32_t type);

}  // namespace configuration
