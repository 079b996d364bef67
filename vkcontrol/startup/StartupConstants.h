#pragma once
// Process-wide names fixed at build time. All are constant-initialised, so a
// unit that reads them during its own static initialisation always sees the
// value, whatever the order in which units are initialised.

namespace startup {

// Frame names of the world model.
inline constexpr char kWorldFrameName[] = "world";
inline constexpr char kBaseFrameName[] = "base";
inline constexpr char kFlangeFrameName[] = "flange";
inline constexpr char kTcpFrameName[] = "tcp";
inline constexpr char kPlaceholderFrameName[] = "pl@c3h0ld3r";
inline constexpr char kTemporaryFrameName[] = "t3mp0r@ry";

// Synchronisation name handed to the external-axes bus.
inline constexpr char kExternalAxesBusSyncName[] = "external_axes_bus_sync";
// File name of the robotics kit's logging configuration.
inline constexpr char kKitLogConfigFileName[] = "actinLogConfig.xml";
// Interpreter receiver: program folder inside the variable-data folder, and
// the default variable-data folder.
inline constexpr char kInterpreterProgramFolder[] = "/vkcontrol";
inline constexpr char kDefaultVarDir[] = "/tmp/log";
// Real-time data exchange: recipe reply entries.
inline constexpr char kRecipeNotFound[] = "NOT_FOUND";
inline constexpr char kRecipeInUse[] = "IN_USE";

// Keys of the external-axes shared-memory layout description.
inline constexpr char kShmVariableSize[] = "SHM_VARIABLE_SIZE";
inline constexpr char kShmVariableName[] = "SHM_VARIABLE_NAME";
inline constexpr char kShmGroupName[] = "SHM_GROUP_NAME";
inline constexpr char kShmGroupPath[] = "SHM_GROUP_PATH";
inline constexpr char kShmGroupSize[] = "SHM_GROUP_SIZE";
inline constexpr char kShmGroupAddress[] = "SHM_GROUP_ADDRESS";
inline constexpr char kShmGroupHasChangedBufferAddress[] = "SHM_GROUP_HASCHANGED_BUFFER_ADDRESS";
inline constexpr char kShmGroupDataElementCount[] = "SHM_GROUP_DATAELEMENT_COUNT";
inline constexpr char kShmSegmentName[] = "SHM_SEGMENT_NAME";
inline constexpr char kShmSegmentAddress[] = "SHM_SEGMENT_ADDRESS";
inline constexpr char kShmSegmentSize[] = "SHM_SEGMENT_SIZE";
inline constexpr char kShmSegmentHasChangedBufferAddress[] = "SHM_SEGMENT_HASCHANGED_BUFFER_ADDRESS";
inline constexpr char kShmSegmentDataElementCount[] = "SHM_SEGMENT_DATAELEMENT_COUNT";
inline constexpr char kShmLocalBuffer[] = "SHM_LOCAL_BUFFER";
inline constexpr char kIndexMapping[] = "INDEX_MAPPING";
inline constexpr char kDataElementReference[] = "DATA_ELEMENT_REFERENCE";
inline constexpr char kInternalPath[] = "/@internal@";

// Data elements of the external-axes bus: name, group path and kind. The
// elements under "/external_axes/outputs" are written by the controller,
// those under "/external_axes/inputs" read by it.
struct ExternalAxesBusElement {
  const char* name;
  const char* group;
  int kind;
};
inline constexpr char kEabOutputs[] = "/external_axes/outputs";
inline constexpr char kEabInputs[] = "/external_axes/inputs";
inline constexpr ExternalAxesBusElement kTargetJointPositions{"TARGET_JOINT_POSITIONS", kEabOutputs, 1};
inline constexpr ExternalAxesBusElement kActualJointPositions{"ACTUAL_JOINT_POSITIONS", kEabInputs, 1};
inline constexpr ExternalAxesBusElement kCommandWords{"COMMAND_WORDS", kEabOutputs, 2};
inline constexpr ExternalAxesBusElement kStatusWords{"STATUS_WORDS", kEabInputs, 2};
inline constexpr ExternalAxesBusElement kAxisErrorCodes{"AXIS_ERROR_CODES", kEabInputs, 2};
inline constexpr ExternalAxesBusElement kMotionStatusWords{"MOTION_STATUS_WORDS", kEabInputs, 3};
inline constexpr ExternalAxesBusElement kTimestampsEcho{"TIMESTAMPS_ECHO", kEabOutputs, 4};
inline constexpr ExternalAxesBusElement kTimestamps{"TIMESTAMPS", kEabInputs, 4};
inline constexpr ExternalAxesBusElement kPrivilegeSets{"PRIVILEGE_SETS", kEabInputs, 4};

}  // namespace startup
