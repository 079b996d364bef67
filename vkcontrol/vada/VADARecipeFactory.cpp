#include "vkcontrol/vada/VADARecipeFactory.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "utility/Log.h"

namespace vada {

const char* const VADARecipeFactory::kMatlabVariableNames[44] = {
    "timestamp",          "target_q",
    "target_qd",          "target_qdd",
    "target_current",     "target_moment",
    "actual_q",           "actual_qd",
    "actual_current",     "joint_control_output",
    "actual_TCP_pose",    "actual_TCP_speed",
    "actual_TCP_force",   "target_TCP_pose",
    "target_TCP_speed",   "actual_digital_input_bits",
    "joint_temperatures", "actual_execution_time",
    "target_execution_time", "robot_mode",
    "joint_mode",         "safety_mode",
    "actual_current_window", "actual_tool_accelerometer",
    "actual_motor_commutation_position", "speed_scaling",
    "actual_momentum",    "motor_command",
    "SCB_command",        "actual_main_voltage",
    "actual_robot_voltage", "actual_robot_current",
    "actual_joint_voltage", "actual_digital_output_bits",
    "runtime_state",      "elbow_position",
    "elbow_velocity",     "safety_status",
    "setpoint_source",    "setpoint_modifier",
    "script_control_line", "payload",
    "payload_cog",        "payload_inertia",
};

std::unique_ptr<VADAMatlabRecipe> VADARecipeFactory::createMatlabOutputRecipe(const OutputVariableRegistry& registry) {
  std::vector<RTOutputData::RTOutputDataID> ids;
  ids.reserve(44);
  bool missing = false;
  for (const char* name : kMatlabVariableNames) {
    const RTOutputData::RTOutputDataID id = registry.getId(name);
    if (id == RTOutputData::OUTPUT_VARIABLE_UNKNOWN)
      missing = true;
    else
      ids.push_back(id);
  }
  if (missing) {
    utility::log(utility::LOG_ERROR, "VADARecipeFactory - Creating VADAMatlabRecipe failed!");
    std::fputs("VADARecipeFactory::createMatlabOutputRecipe() calling exit(-1)\n", stderr);
    std::exit(-1);
  }
  return std::make_unique<VADAMatlabRecipe>(registry, std::move(ids));
}

}  // namespace vada
