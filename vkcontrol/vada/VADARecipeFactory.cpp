/*
 * Turns lists of variable names into recipes by looking each name up in a registry and collecting
 * the ids in request order. For client requests a parallel list of type names is filled as well,
 * and it is complete even when no recipe results, because the receiver sends it back as the reply.
 * Output recipes only read the registry, while input recipes also claim their variables through
 * the manager, which changes state beyond the call. The fixed recipe has no client to answer, so a
 * failed lookup there ends the process.
 */
#include "vkcontrol/vada/VADARecipeFactory.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace vada {

// The order is part of the record layout: ids are collected in this order and the recipe copies
// values in the same order, so moving a name shifts the bytes of all values between its old and
// new place. The array size must match the number of names, as an unfilled entry would be a null
// pointer handed to the lookup.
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
  // Checked after the loop, once all names have been tried. Going on with the shorter id list
  // would move every value behind the gap to a wrong offset in the record.
  if (missing) {
    utility::log(utility::LOG_ERROR, "VADARecipeFactory - Creating VADAMatlabRecipe failed!");
    std::fputs("VADARecipeFactory::createMatlabOutputRecipe() calling exit(-1)\n", stderr);
    std::exit(-1);
  }
  return std::make_unique<VADAMatlabRecipe>(registry, std::move(ids));
}

bool VADARecipeFactory::resolveOutputNames(const OutputVariableRegistry& registry,
                                           const std::vector<std::string>& names,
                                           std::vector<RTOutputData::RTOutputDataID>& ids,
                                           std::vector<std::string>& types) {
  // Both results are emptied first, so a caller may pass used vectors. After a miss they differ in
  // length: of three names with the second unknown, ids holds two entries and types three, with
  // the not-found text in the middle.
  ids.clear();
  types.clear();
  bool allFound = true;
  for (const std::string& name : names) {
    const RTOutputData::RTOutputDataID id = registry.getId(name);
    if (id == RTOutputData::OUTPUT_VARIABLE_UNKNOWN) {
      types.emplace_back(startup::kRecipeNotFound);
      allFound = false;
      continue;
    }
    ids.push_back(id);
    types.emplace_back(typeName(registry.getType(id)));
  }
  return allFound;
}

std::unique_ptr<VADAOutputRecipe> VADARecipeFactory::createOutputRecipe(const OutputVariableRegistry& registry,
                                                                        uint32_t recipeId,
                                                                        const std::vector<std::string>& names,
                                                                        std::vector<std::string>& types) {
  std::vector<RTOutputData::RTOutputDataID> ids;
  // On a miss the caller gets no recipe, but types is already filled and tells the client which
  // names failed.
  if (!resolveOutputNames(registry, names, ids, types)) return nullptr;
  return std::make_unique<VADAOutputRecipe>(registry, std::move(ids), recipeId);
}

std::unique_ptr<VADAInputRecipe> VADARecipeFactory::createInputRecipe(IVADAVariableManager& manager,
                                                                      ConnectionId connection, uint32_t recipeId,
                                                                      const std::vector<std::string>& names,
                                                                      std::vector<std::string>& types) {
  const InputVariableRegistry& registry = manager.getInputRegistry();
  std::vector<RTInputData::RTInputDataID> ids;
  types.clear();
  uint32_t size = 0;
  bool success = true;
  for (const std::string& name : names) {
    const RTInputData::RTInputDataID id = registry.getId(name);
    // Tested before the claim, so the manager is not asked to claim the unknown id.
    if (id == RTInputData::INPUT_VARIABLE_UNKNOWN) {
      types.emplace_back(startup::kRecipeNotFound);
      success = false;
      continue;
    }
    // Claims made before or after a failing name are not undone here; they stay under the
    // connection id until the receiver's destructor calls unregisterVariables.
    if (!manager.claimInputVariable(connection, id)) {
      types.emplace_back(startup::kRecipeInUse);
      success = false;
      continue;
    }
    ids.push_back(id);
    const uint32_t type = registry.getType(id);
    types.emplace_back(typeName(type));
    // Sums the value bytes only. The receiver expects one byte more in a data package, for the
    // recipe id in front.
    size += static_cast<uint32_t>(serializeSize(type));
  }
  if (!success) return nullptr;
  return std::make_unique<VADAInputRecipe>(recipeId, size, std::move(ids));
}

}  // namespace vada
