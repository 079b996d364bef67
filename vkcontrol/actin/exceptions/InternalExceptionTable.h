/*
 * Holds the rows from which the numbered exception classes are generated; by itself it produces no
 * code. A user passes the name of a row macro, which is then applied to every row: the header does
 * this to declare the classes, the source file to define their constructors, and the test to
 * collect their numbers. The pairs in a row give the constructor's parameters in order, under the
 * names written there. A row can have at most three pairs, since the header's counting and mapping
 * macros stop at three. The kind ERROR takes an ErrorBase and fills two markers, code and
 * sub-code.
 */
#pragma once
// The numbered internal errors of the world model, one row per class:
//   X(number, Class, template, (kind, name)...)
// Argument kinds: ID (actin::Identifier), TEXT (printed unchanged), U32
// (unsigned 32-bit, decimal). Templates use fmt's positional markers; a
// template that prints its arguments in another order than the constructor
// takes them uses explicit indices (every link of a manipulator is printed
// before the manipulator).
//
// The four classes with a second constructor are the rows of
// VK_ACTIN_INTERNAL_EXCEPTIONS_TWO_FORMS:
//   Y(number, Class, template1, (args1...), template2, (args2...))
// The numbers 1038 and 1039 are not assigned.

// clang-format off
#define VK_ACTIN_INTERNAL_EXCEPTIONS(X) \
  X(1000, AttachmentInfoNotFoundException, "Failed to get attachment information from manipulator {}.", (ID, manipulator)) \
  X(1001, AxisGroupMoveControlMisMatchedSetpointSizeException, "AxisGroupMoveControl: Initial setpoint and desired setpoint must be of the same size.") \
  X(1002, AxisGroupMoveControlNotInitializedException, "AxisGroupMoveControl: must be initialized for given operation") \
  X(1003, InvalidAxisTypeException, "Link {1} of manipulator {0} has an unsupported axis type.", (ID, manipulator), (ID, link)) \
  X(1004, InvalidIndexException, "Tried to access index {} in container with size {}.", (U32, index), (U32, size)) \
  X(1005, InvalidLinkKinematicsTypeException, "Link {1} of manipulator {0} has an unsupported kinematics type.", (ID, manipulator), (ID, link)) \
  X(1007, JointConfigSizeMismatchException, "Joint configuration data has the wrong size (expected={}, actual={}).", (U32, expected), (U32, actual)) \
  X(1008, LinkAddException, "Failed to add child link to link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1009, LinkCalSizeMismatchException, "Link calibration data has the wrong size (expected={}, actual={}).", (U32, expected), (U32, actual)) \
  X(1010, LinkKinematicsReplacementException, "Failed to replace kinematics for link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1011, LinkNotFoundException, "Link {1} of manipulator {0} was not found.", (ID, manipulator), (ID, link)) \
  X(1012, LinkPropertiesReplacementException, "Failed to replace link properties for link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1013, LinkShapeAddException, "Failed to add shape to link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1014, LinkShapeClearException, "Failed to clear shapes from link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1015, ManipAttachmentException, "Failed to attach manipulator {} to link {} of manipulator {}.", (ID, manipulator), (ID, link), (ID, linkManipulator)) \
  X(1016, ManipDetachmentException, "Failed to detach manipulator {} from its base.", (ID, manipulator)) \
  X(1017, ManipExchangeException, "Failed to exchange manipulator {}.", (ID, manipulator)) \
  X(1018, ManipIndexMismatchException, "Manipulator {} has the wrong index (expected={}, actual={}).", (TEXT, manipulator), (U32, expected), (U32, actual)) \
  X(1019, ManipNotFoundException, "Manipulator {} was not found.", (ID, manipulator)) \
  X(1020, ManipRenameException, "Failed to rename manipulator {}.", (ID, manipulator)) \
  X(1023, NamedFramesClearException, "Failed to clear named frames of manipulator {}.", (ID, manipulator)) \
  X(1025, NotImplementedException, "{}", (TEXT, text)) \
  X(1026, PositionControllerExchangeFailed, "Failed to exchange position controller for manipulator {}.", (ID, manipulator)) \
  X(1027, PositionControllerNotFoundException, "Position controller for manipulator {} was not found.", (ID, manipulator)) \
  X(1028, NullLinkKinematicsPointerException, "Received null pointer to kinematics for link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1029, NullParentLinkPointerException, "Received null pointer to parent link for link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1030, PositionStateSetException, "Failed to set position state of manipulator {}.", (ID, manipulator)) \
  X(1031, PrimaryFrameCalculationException, "Failed to calculate primary frame for link {1} of manipulator {0}.", (ID, manipulator), (ID, link)) \
  X(1032, RelativeTransformUpdateException, "Failed to update relative transform of {}.", (ID, object)) \
  X(1033, ControlModeSetException, "Failed to set control mode for motion constraint {1}.{2} of manipulator {0}.", (ID, manipulator), (U32, constraintGroup), (U32, constraintIndex)) \
  X(1034, SetDesiredPlacementFailedException, "Failed to set desired placement for motion constraint {1}.{2} of manipulator {0}.", (ID, manipulator), (U32, constraintGroup), (U32, constraintIndex)) \
  X(1035, PosStateSizeMismatchException, "Position state data for manipulator {} has the wrong size (expected={}, actual={}).", (ID, manipulator), (U32, expected), (U32, actual)) \
  X(1036, VelStateSizeMismatchException, "Velocity state data for manipulator {} has the wrong size (expected={}, actual={}).", (ID, manipulator), (U32, expected), (U32, actual)) \
  X(1037, SceReadException, "Failed to read system control executive from '{}'.", (TEXT, path)) \
  X(1040, SetActiveEndEffectorSetFailedException, "Failed to set active end effector set {1} of manipulator {0}.", (ID, manipulator), (U32, setIndex)) \
  X(1041, SystemStateCalculationException, "Failed to calculate system state.") \
  X(1042, FlangeDetachedFromBaseException, "FLANGE not attached to base in loaded SCE.") \
  X(1043, TcpDetachedFromFlangeException, "TCP not attached to FLANGE in loaded SCE.") \
  X(1044, FlangeMassiveException, "FLANGE manipulator is not massless.") \
  X(1045, TcpMassiveException, "TCP manipulator is not massless.") \
  X(1046, TrajectoryIntegrationFailedException, "Trajectory integration failed: {}", (TEXT, text)) \
  X(1047, TrajectoryBlendSanityFailureException, "Trajectory blend sanity failure: {}", (TEXT, text)) \
  X(1048, NullProtectiveStopException, "Failed to initiate protective stop for error C{}A{}", (ERROR, error)) \
  X(1049, GroupLengthMismatchException, "Attempted to update group {0} with setpoint of length {2}. Should be {1}", (TEXT, group), (U32, expected), (U32, given))

// Each argument list has its own parentheses so that two lists fit in one row: () is a constructor
// without parameters, and ((TEXT, name)) is a list holding one pair. Both constructors share the
// number, so the script cannot tell the forms apart; only the logged detail differs. The two lists
// must give different parameter types, or the overloads would clash. TEXT frames get their quotes
// from the template, while an ID brings its own: ("f", "m", 2) on the row 1021 gives "Failed to
// delete named frame 'f' for link 2 of manipulator 'm'."
#define VK_ACTIN_INTERNAL_EXCEPTIONS_TWO_FORMS(Y) \
  Y(1006, InvalidSceException, \
    "System control executive is not set up or has been invalidated.", (), \
    "System control executive '{}' is not set up or has been invalidated.", ((TEXT, name))) \
  Y(1021, NamedFrameDeleteException, \
    "Failed to delete system named frame '{}'.", ((TEXT, frame)), \
    "Failed to delete named frame '{0}' for link {2} of manipulator {1}.", ((TEXT, frame), (ID, manipulator), (ID, link))) \
  Y(1022, NamedFrameNotFoundException, \
    "Failed to get system named frame '{}'.", ((TEXT, frame)), \
    "Failed to get named frame '{0}' for link {2} of manipulator {1}.", ((TEXT, frame), (ID, manipulator), (ID, link))) \
  Y(1024, NamedFrameSetException, \
    "Failed to set system named frame '{}'.", ((TEXT, frame)), \
    "Failed to set named frame '{0}' for link {2} of manipulator {1}.", ((TEXT, frame), (ID, manipulator), (ID, link)))
// clang-format on
