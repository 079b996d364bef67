#pragma once
// The catalogue of script errors: one row per class.
//
//   X(namespace, Class, "identifier", "message template", (KIND, name)...)
//
// The arguments follow in constructor order; KIND is TEXT (a string), INT
// (a signed 32-bit integer), DOUBLE or FLOAT. An argument's placeholder in the
// template is "{name}" for a text and "{name:int}", "{name:double}" or
// "{name:float}" for a number. A compile_exception class takes the script line
// and column before its arguments; a runtime_exception class its arguments
// only.
//
// Identifiers and templates are seen by clients and stay as they are,
// spelling, blanks and markup included. The same identifier may belong to a
// compile error and its runtime twin.
//
// Expanded by ScriptExceptions.h (declarations) and ScriptExceptions.cpp
// (constructors).

// clang-format off
#define VK_SCRIPT_EXCEPTION_CATALOGUE(X) \
  /* Compile errors */ \
  X(compile_exception, unknownCompileErrorException, "unknown_compile_error", \
    "Unknown error: {expl}", (TEXT, expl)) \
  X(compile_exception, syntaxErrorException, "syntax_error", \
    "Syntax error: {expl}", (TEXT, expl)) \
  X(compile_exception, syntaxErrorLexerException, "syntax_error_lexer", \
    "Lexer exception on line {lineNumber:int}: {text}", (INT, lineNumber), (TEXT, text)) \
  X(compile_exception, compileErrorNotImplementedYetException, "compile_error_not_implemented_yet", \
    "Compile error: '{function}' is not supported ", (TEXT, function)) \
  X(compile_exception, compileErrorFunctionIdUnknownException, "compile_error_function_id_unknown", \
    "Compile error: Function id unknown (internal)") \
  X(compile_exception, compileErrorNameNotFoundException, "compile_error_name_not_found", \
    "Compile error: name '{id}' is not defined", (TEXT, id)) \
  X(compile_exception, compileErrorIdIsNotCallableException, "compile_error_id_is_not_callable", \
    "Compile error: '{id}' is not callable", (TEXT, id)) \
  X(compile_exception, compileErrorContinueStmtIsNotWithinALoopException, "compile_error_continue_stmt_is_not_within_a_loop", \
    "Compile error: continue statement not within loop") \
  X(compile_exception, compileErrorBreakStmtIsNotWithinALoopException, "compile_error_break_stmt_is_not_within_a_loop", \
    "Compile error: break statement not within loop") \
  X(compile_exception, compileErrorStandAloneExpressionIsNotAllowedException, "compile_error_stand_alone_expression_is_not_allowed", \
    "Compile error: An expression was found which produces a result that is not used in the program") \
  X(compile_exception, compileErrorStructsMustHaveMemberException, "compile_error_structs_must_have_member", \
    "Compile error: A struct must have at least one member") \
  X(compile_exception, compileErrorCannotAssignToFunctionCallException, "compile_error_cannot_assign_to_function_call", \
    "Compile error: Cannot assign to a function call") \
  X(compile_exception, parseErrorDuplicateArgumentNameException, "parse_error_duplicate_argument_name", \
    "Compile error: duplicate argument name '{name}' in function definition", (TEXT, name)) \
  X(compile_exception, parseErrorUnknownLabelPropertyException, "parse_error_unknown_label_property", \
    "Compile error: Unknown label property: {property}", (TEXT, property)) \
  X(compile_exception, rpcNamedVariablesException, "rpc_named_variables", \
    "Method calls do not support named variables.") \
  X(compile_exception, stringLengthTooLongException, "string_length_too_long", \
    "The string \"{str}...\" is too long for the controller to handle.", (TEXT, str)) \
  X(compile_exception, functionShadowsBuiltinException, "function_shadows_builtin", \
    "Contextual error: The function name {func} conflicts with a builtin function with the same name", (TEXT, func)) \
  X(compile_exception, duplicateParameterException, "duplicate_parameter", \
    "Contextual error: The parameter {param} is double defined", (TEXT, param)) \
  X(compile_exception, duplicateFunctionException, "duplicate_function", \
    "Contextual error: The function {func} is double defined", (TEXT, func)) \
  X(compile_exception, duplicateThreadException, "duplicate_thread", \
    "Contextual error: The thread {thread} is double defined", (TEXT, thread)) \
  X(compile_exception, globalShadowsLocalException, "global_shadows_local", \
    "Contextual error: The variable name {variable} is both defined local and global in the same scope", (TEXT, variable)) \
  X(compile_exception, globalShadowsParameterException, "global_shadows_parameter", \
    "Contextual error: The variable name {variable} is both defined as function parameter and global variable in the same scope", (TEXT, variable)) \
  X(compile_exception, functionAlreadyDefinedAsException, "function_already_defined_as", \
    "Contextual error: The function {func} is already defined as a {type1}", (TEXT, func), (TEXT, type1)) \
  X(compile_exception, variableAlreadyDefinedAsException, "variable_already_defined_as", \
    "Contextual error: The variable {var} is already defined as a {type1}", (TEXT, var), (TEXT, type1)) \
  X(compile_exception, threadAlreadyDefinedAsException, "thread_already_defined_as", \
    "Contextual error: The thread {thd} is already defined as a {type1}", (TEXT, thd), (TEXT, type1)) \
  X(compile_exception, sharedShadowsLocalException, "shared_shadows_local", \
    "Contextual error: The variable name {variable} is both defined local and shared in the same scope", (TEXT, variable)) \
  X(compile_exception, sharedShadowsParameterException, "shared_shadows_parameter", \
    "Contextual error: The variable name {variable} is both defined as function parameter and shared variable in the same scope", (TEXT, variable)) \
  X(compile_exception, sharedShadowsGlobalException, "shared_shadows_global", \
    "Contextual error: The variable name {variable} is both defined global and shared", (TEXT, variable)) \
  X(compile_exception, compileErrorLabelNotFoundException, "compile_error_label_not_found", \
    "Compile error: Label id {id:int} not found", (INT, id)) \
  X(compile_exception, parseErrorDuplicateLabelException, "parse_error_duplicate_label", \
    "Compile error: Duplicate label {id:int}", (INT, id)) \
  X(compile_exception, syntaxErrorOnLineException, "syntax_error_on_line", \
    "Syntax error on line {lineNumber:int}: {text}", (INT, lineNumber), (TEXT, text)) \
  /* Math, kinematics, operands and Modbus signals */ \
  X(runtime_exception, acosAsinRangeException, "acos_asin_range", \
    "{function}: Input value must lie in the range [-1, 1], input was {val:float}", (TEXT, function), (FLOAT, val)) \
  X(runtime_exception, invKinSingularityException, "inv_kin_singularity", \
    "The robot is in a singularity. Unable to find an inverse kinematics solution.") \
  X(runtime_exception, invKinArgException, "inv_kin_arg", \
    "{function}: Parameter must be a Pose on the form p[x,y,z,a,b,c]", (TEXT, function)) \
  X(runtime_exception, invKinArgQnearException, "inv_kin_arg_qnear", \
    "{function}: Parameter qnear must be a list of six joint positions", (TEXT, function)) \
  X(runtime_exception, invKinConvergenceException, "inv_kin_convergence", \
    "The robot cannot reach the requested pose. Script function {function} is unable to find an inverse kinematics solution.", (TEXT, function)) \
  X(runtime_exception, getListLengthArgException, "get_list_length_arg", \
    "{function}: Parameter must be a list", (TEXT, function)) \
  X(runtime_exception, logParamNegException, "log_param_neg", \
    "{function}: Input values must be positive", (TEXT, function)) \
  X(runtime_exception, logParam1Exception, "log_param_1", \
    "{function}: Base cannot be 1", (TEXT, function)) \
  X(runtime_exception, modbusSignalDeletedException, "modbus_signal_deleted", \
    "MODBUS Signal {signal_name} has been deleted", (TEXT, signal_name)) \
  X(runtime_exception, modbusSignalDisconnectedException, "modbus_signal_disconnected", \
    "MODBUS Signal {signal_name} is not connected to slave", (TEXT, signal_name)) \
  X(runtime_exception, modbusSignalIncorrectTypeException, "modbus_signal_incorrect_type", \
    "MODBUS Signal {signal_name} does not match expected signal type {signal_type}", (TEXT, signal_name), (TEXT, signal_type)) \
  X(runtime_exception, normParamTypeException, "norm_param_type", \
    "{function}: Parameter to norm must be a number or a Pose or a List", (TEXT, function)) \
  X(runtime_exception, powFracPowerException, "pow_frac_power", \
    "{function}: Cannot calculate fractional power of negative number", (TEXT, function)) \
  X(runtime_exception, powNegPowerException, "pow_neg_power", \
    "{function}: Cannot calculate negative power of zero", (TEXT, function)) \
  X(runtime_exception, setPayloadParamException, "set_payload_param", \
    "{function}: Invalid parameter type", (TEXT, function)) \
  X(runtime_exception, sqrtNegException, "sqrt_neg", \
    "{function}: Cannot calculate square root of a negative number", (TEXT, function)) \
  X(runtime_exception, setConveyorPulseInputException, "set_conveyor_pulse_input", \
    "{function}: Illegal address for input {input}", (TEXT, function), (TEXT, input)) \
  X(runtime_exception, setConveyorTickCountNotAllowedException, "set_conveyor_tick_count_not_allowed", \
    "{function}: Not allowed when using the encoder inputs", (TEXT, function)) \
  X(runtime_exception, unsupportedOperandException, "unsupported_operand", \
    "Type error: Unsupported operand {operand} for type {op}", (TEXT, operand), (TEXT, op)) \
  X(runtime_exception, unsupportedOperandPairException, "unsupported_operand_pair", \
    "Type error: Unsupported operand type(s) for {op}: {operand1} and {operand2}", (TEXT, op), (TEXT, operand1), (TEXT, operand2)) \
  X(runtime_exception, unsupportedOperandPairDimException, "unsupported_operand_pair_dim", \
    "Type error: Unsupported dimensions for operand {op}: {operand1} and {operand2} ", (TEXT, op), (TEXT, operand1), (TEXT, operand2)) \
  X(runtime_exception, secondaryProgramQueueFullException, "secondary_program_queue_full", \
    "Queue for secondary programs full") \
  X(runtime_exception, gotAnUnexpectedKeywordArgumentException, "got_an_unexpected_keyword_argument", \
    "Type error:  {function_name}() got an unexpected keyword argument '{argument}'", (TEXT, function_name), (TEXT, argument)) \
  X(runtime_exception, criticalSectionsCantBeNestedException, "critical_sections_cant_be_nested", \
    "Runtime error: Critical sections cannot be nested!") \
  /* Threads, variables, moves, force mode and I/O */ \
  X(runtime_exception, criticalSectionsExitException, "critical_sections_exit", \
    "Runtime error: Exit critical section called while not inside a critical section!") \
  X(runtime_exception, criticalSectionTooLongException, "critical_section_too_long", \
    "Runtime error: The critical section entered on line {line:int} did not end within {steps:int} steps in one control cycle", (INT, line), (INT, steps)) \
  X(runtime_exception, variableIsUninitializedException, "variable_is_uninitialized", \
    "Value error: '{var_name}' is not initialized to a value", (TEXT, var_name)) \
  X(runtime_exception, referenceIsVoidException, "reference_is_void", \
    "Value error: void reference: Attempted to use an uninitialized variable") \
  X(runtime_exception, resizingListErrorException, "resizing_list_error", \
    "Runtime error: resizing of lists over the declared capacity is unsupported") \
  X(runtime_exception, dereferencingNotSupportedException, "dereferencing_not_supported", \
    "Type error: object does not support dereferencing") \
  X(runtime_exception, makeListTypeErrorException, "make_list_type_error", \
    "Type error: a list cannot contain this data type: {type}", (TEXT, type)) \
  X(runtime_exception, blendRadiusTooSmallException, "blend_radius_too_small", \
    "{function}: Blend radius too small", (TEXT, function)) \
  X(runtime_exception, moveArgumentErrorException, "move_argument_error", \
    "{function}: Arguments 'a' and 'v' must be positive", (TEXT, function)) \
  X(runtime_exception, moveArgumentTypeException, "move_argument_type", \
    "{function}: Target variable with type '{argument_name}' must be a pose or a list of six joint positions", (TEXT, function), (TEXT, argument_name)) \
  X(runtime_exception, trajectoryIsScaledException, "trajectory_is_scaled", \
    "{function}: Cannot move at the specified speed due to safety limits", (TEXT, function)) \
  X(runtime_exception, pathjInputPathLengthErrorException, "pathj_input_path_length_error", \
    "{function}: Path must contain two or move positions", (TEXT, function)) \
  X(runtime_exception, pathjInputPathBlendErrorException, "pathj_input_path_blend_error", \
    "{function}: Blend list must contain the number of positions in the path -2 blend radii", (TEXT, function)) \
  X(runtime_exception, setPosErrorException, "set_pos_error", \
    "{function} is not allowed on the real robot", (TEXT, function)) \
  X(runtime_exception, setToolVoltageValueException, "set_tool_voltage_value", \
    "{function}: Tool voltage must be either 0, 12 or 24 V", (TEXT, function)) \
  X(runtime_exception, lockRobotException, "lock_robot", \
    "Another thread is already controlling the robot") \
  X(runtime_exception, vscaleascaleException, "vscaleascale", \
    "Invalid input argument: {function}: Velocity scale '{vscale}' and acceleration scale '{ascale}' must be between 0 and 1", (TEXT, function), (TEXT, vscale), (TEXT, ascale)) \
  X(runtime_exception, singularityException, "singularity", \
    "Robot is in a singularity ({function})", (TEXT, function)) \
  X(runtime_exception, forceModeSingularityException, "force_mode_singularity", \
    "Force mode not possible in singularity") \
  X(runtime_exception, invalidForceModeTypeException, "invalid_force_mode_type", \
    "Invalid force mode type, see script manual") \
  X(runtime_exception, h3DoesNotSupportSettingForceModeGainScalingException, "h3_does_not_support_setting_force_mode_gain_scaling", \
    "Script function 'force_mode_set_gain_scaling' not available in H3, see script manual") \
  X(runtime_exception, invalidForceModeGainScalingException, "invalid_force_mode_gain_scaling", \
    "Requested force mode gain scaling is outside allowed limits, see script manual") \
  X(runtime_exception, invalidForceModeDampingException, "invalid_force_mode_damping", \
    "Requested force mode damping is outside allowed limits, see script manual") \
  X(runtime_exception, forceModeMaxPositionErrorException, "force_mode_max_position_error", \
    "Force mode:  Maximum position deviation exceeded") \
  X(runtime_exception, forceModeMaxOrientationErrorException, "force_mode_max_orientation_error", \
    "Force mode:  Maximum orientation deviation exceeded") \
  X(runtime_exception, forceModeTooCloseToPointException, "force_mode_too_close_to_point", \
    "Force mode: Too close to point") \
  X(runtime_exception, invalidIoPortListLengthException, "invalid_IO_port_list_length", \
    "{function}: port list too long", (TEXT, function)) \
  X(runtime_exception, configurableOutputInUseForSafety2Exception, "configurableOutputInUseForSafety2", \
    "{function}: Cannot write one of the configurable outputs, since it is used for safety purposes", (TEXT, function)) \
  /* Types, indices, remote calls and arguments */ \
  X(runtime_exception, typeNotBoolException, "type_not_bool", \
    "Type error: Must be a boolean, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotIntException, "type_not_int", \
    "Type error: Must be an integer, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotFloatException, "type_not_float", \
    "Type error: Must be a float, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotNumberException, "type_not_number", \
    "Type error: Must be a number, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotPoseException, "type_not_pose", \
    "Type error: Must be a pose, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotPoseOrStructException, "type_not_pose_or_struct", \
    "Type error: Must be a pose or a struct with the following members '{member_list}', not '{operand}'", (TEXT, member_list), (TEXT, operand)) \
  X(runtime_exception, typeNotListException, "type_not_list", \
    "Type error: Must be a list, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotMatrixException, "type_not_matrix", \
    "Type error: Must be a matrix, not '{type}'", (TEXT, type)) \
  X(runtime_exception, typeNotListIntException, "type_not_list_int", \
    "Type error: Must be a list of integers, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotListBoolException, "type_not_list_bool", \
    "Type error: Must be a list of booleans, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotListNumberException, "type_not_list_number", \
    "Type error: Must be a list of numbers, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotListPoseException, "type_not_list_pose", \
    "Type error: Must be a list of poses, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeNotListIndicesException, "type_not_list_indices", \
    "Type error: List indices must be numbers, not '{operand}'", (TEXT, operand)) \
  X(runtime_exception, typeMismatchException, "type_mismatch", \
    "Type error: left-hand side of the expression expected type '{type1}' but found '{type2}'", (TEXT, type1), (TEXT, type2)) \
  X(runtime_exception, assignmentTypeMismatchException, "assignment_type_mismatch", \
    "Type error: assignment expected type '{type1}' but found '{type2}'", (TEXT, type1), (TEXT, type2)) \
  X(runtime_exception, indexOutOfRangeException, "index_out_of_range", \
    "Index out of range") \
  X(runtime_exception, indexOutOfRangePoseException, "index_out_of_range_pose", \
    "Pose index out of range, the pose type contains maximally 6 elements") \
  X(runtime_exception, assignmentNotSubscriptibleException, "assignment_not_subscriptible", \
    "Type error: The variable (type: '{type}') does not support indexed assignment", (TEXT, type)) \
  X(runtime_exception, unsubscriptibleObjectException, "unsubscriptible_object", \
    "Type error: The variable of type '{operand}' is not indexable", (TEXT, operand)) \
  X(runtime_exception, unknownRuntimeErrorException, "unknown_runtime_error", \
    "Unknown error: {expl}", (TEXT, expl)) \
  X(runtime_exception, compileErrorNotImplementedYetException, "compile_error_not_implemented_yet", \
    "Compile error: '{function}' is not supported ", (TEXT, function)) \
  X(runtime_exception, runtimeErrorUnknownProblemException, "runtime_error_unknown_problem", \
    "Runtime error: Unknown / unexpected error in the program: <p>{what}", (TEXT, what)) \
  X(runtime_exception, rpcUnknownProblemException, "rpc_unknown_problem", \
    "RPC: failed with unknown error: {str}", (TEXT, str)) \
  X(runtime_exception, rpcParameterTypeNotSupportedException, "rpc_parameter_type_not_supported", \
    "RPC: parameter type \"{type}\" in controller not supported for making RPC", (TEXT, type)) \
  X(runtime_exception, rpcReturnTypeNotSupportedException, "rpc_return_type_not_supported", \
    "RPC: return type \"{type}\" not supported by controller (script language)", (TEXT, type)) \
  X(runtime_exception, xmlrpcKnownProblemException, "xmlrpc_known_problem", \
    "XMLRPC: Failed with exception: {description}", (TEXT, description)) \
  X(runtime_exception, xmlrpcHandleNotFoundException, "xmlrpc_handle_not_found", \
    "XMLRPC: handle is absent from the list.") \
  X(runtime_exception, rpcDidNotFinishException, "rpc_did_not_finish", \
    "RPC: Did not finish before completing. ") \
  X(runtime_exception, rpcProtocolNotRecognizedException, "rpc_protocol_not_recognized", \
    "RPC: protocol not recognized: {protocol}", (TEXT, protocol)) \
  X(runtime_exception, threadpoolFullException, "threadpool_full", \
    "Not more worker threads available for processing. ") \
  X(runtime_exception, rpcFactoryTypeUnknownException, "rpc_factory_type_unknown", \
    "RPC: Unknown factory for type \"{type}\", please try for instance: \"xmlrpc\"", (TEXT, type)) \
  X(runtime_exception, stringLengthTooLongException, "string_length_too_long", \
    "The string \"{str}...\" is too long for the controller to handle.", (TEXT, str)) \
  X(runtime_exception, unsupportedListComparisonException, "unsupported_list_comparison", \
    "Unsupported list comparison") \
  X(runtime_exception, blendInterpolationFailedException, "blend_interpolation_failed", \
    "Blend interpolation failed, please change either the path or blend radius") \
  X(runtime_exception, vadaWatchdogActionUnknownException, "vada_watchdog_action_unknown", \
    "The specified VADA watchdog action is unknown") \
  X(runtime_exception, inputVariableUnknownException, "input_variable_unknown", \
    "The specified VADA input variable ({var}) is unknown", (TEXT, var)) \
  X(runtime_exception, argumentOutOfRangeException, "argument_out_of_range", \
    "Runtime error: Function '{function}' argument '{argument}' out of range with value: '{value}'", (TEXT, function), (TEXT, argument), (TEXT, value)) \
  X(runtime_exception, assignmentSizeMismatchException, "assignment_size_mismatch", \
    "Runtime error: Resizing of '{type1}' is not supported", (TEXT, type1)) \
  X(runtime_exception, invalidArgumentValueException, "invalid_argument_value", \
    "Function '{function}' argument '{argument}' has invalid value ('{value}')", (TEXT, function), (TEXT, argument), (TEXT, value)) \
  X(runtime_exception, zorezazuInvalidArgumentValueException, "zorezazu_invalid_argument_value", \
    "Function '{function}' attempted to set argument '{argument}' to invalid value ('{value}') - only values in the interval (0.0, 1.0] are valid", (TEXT, function), (TEXT, argument), (TEXT, value)) \
  X(runtime_exception, robotFeatureNotSupportedException, "robot_feature_not_supported", \
    "'{function}' is not supported by this robot!", (TEXT, function)) \
  X(runtime_exception, trajectoryInstructionInFreedriveModeException, "trajectory_instruction_in_freedrive_mode", \
    "Runtime error: The robot cannot follow a trajectory while in freedrive mode") \
  X(runtime_exception, zeroRadiusInCircularPathException, "zero_radius_in_circular_path", \
    "Runtime error: Circular arc path has zero radius") \
  X(runtime_exception, infiniteRadiusInCircularPathException, "infinite_radius_in_circular_path", \
    "Runtime error: Circular arc path has infinite radius") \
  X(runtime_exception, movepReversingException, "movep_reversing", \
    "Runtime error: MoveP cannot maintain speed when reversing direction. Adjust waypoints to make robot able to blend") \
  X(runtime_exception, modbusSignalNameTooLongException, "modbus_signal_name_too_long", \
    "The string \"{str}...\" is too long to be a name for a modbus signal (maximum number of characters is {value}).", (TEXT, str), (TEXT, value)) \
  X(runtime_exception, noProgramLoadedException, "no_program_loaded", \
    "Failed to execute {command}, as no program is loaded.", (TEXT, command)) \
  X(runtime_exception, threadNameNotFoundException, "thread_name_not_found", \
    "Step error: Could not find thread: {threadName}.", (TEXT, threadName)) \
  /* Path offset, tracking, matrices and world-model frames */ \
  X(runtime_exception, pathOffsetInvalidFilterSettingsException, "path_offset_invalid_filter_settings", \
    "Path offset: Invalid filter settings. Filter value must be in the range 0 to 1") \
  X(runtime_exception, pathOffsetMaxPositionOffsetException, "path_offset_max_position_offset", \
    "Path offset: Maximum translational offset is exceeded. The threshold for allowed offset norm can be set with the script function path_offset_set_max_offset(positionOffsetNorm, orientationOffsetNorm)") \
  X(runtime_exception, pathOffsetMaxOrientationOffsetException, "path_offset_max_orientation_offset", \
    "Path offset: Maximum rotational offset is exceeded. The threshold for allowed offset norm can be set with the script function path_offset_set_max_offset(positionOffsetNorm, orientationOffsetNorm)") \
  X(runtime_exception, pathOffsetMaxOverloadException, "path_offset_max_overload", \
    "Path offset: Maximum acceleration limit exceeded. This may be caused by path offsets that are not smooth enough, or by using path offset near singularities. The offset can be smoothened by choosing a lower alpha value in the script function path_offset_set_alpha_filter(alpha)") \
  X(runtime_exception, frameTrackingMaxOverloadException, "frame_tracking_max_overload", \
    "Frame tracking: Maximum acceleration limit exceeded. This may be caused by tracked frames that are not smooth enough, or by using frame tracking near singularities. ") \
  X(runtime_exception, frameTrackingWithAxisMaxOverloadException, "frame_tracking_with_axis_max_overload", \
    "Frame tracking: Maximum acceleration limit exceeded. This may be caused by tracking an external axis that is accelerating too quickly or by using frame tracking near singularities.") \
  X(runtime_exception, conveyorTrackingMaxOverloadException, "conveyor_tracking_max_overload", \
    "Conveyor tracking: Maximum acceleration limit exceeded. ") \
  X(runtime_exception, pathOffsetMotionAxesParallelException, "path_offset_motion_axes_parallel", \
    "Path offset: Motion direction parallel to TCP Z-axis") \
  X(runtime_exception, pathOffsetNotEnabledException, "path_offset_not_enabled", \
    "Path offset: Not enabled") \
  X(runtime_exception, pathOffsetInvalidOffsetTypeException, "path_offset_invalid_offset_type", \
    "Path offset: Invalid offset type given. Consult the script manual for valid offset types") \
  X(runtime_exception, pathOffsetEnabledException, "path_offset_enabled", \
    "Path offset: Already enabled, must disable first") \
  X(runtime_exception, lafPositionDeviationException, "laf_position_deviation", \
    "Constrained Freedrive: Robot deviated from constrained axes.") \
  X(runtime_exception, negativeMomentOfInertiaException, "negative_moment_of_inertia", \
    "The moments of inertia Ixx, Iyy and Izz cannot be negative.") \
  X(runtime_exception, invMatrixNotSquaredException, "inv_matrix_not_squared", \
    "Can not invert a non squared matrix. The matrix needs to have the same number of rows as number of columns.") \
  X(runtime_exception, invMatrixFailException, "inv_matrix_fail", \
    "Fail to invert matrix.") \
  X(runtime_exception, matrixAssignmentInvalidDimException, "matrix_assignment_invalid_dim", \
    "Invalid matrix assignment: All rows need to have the same length.") \
  X(runtime_exception, onlyMainThreadCanCallException, "only_main_thread_can_call", \
    "'{function}' can only be called from main thread.", (TEXT, function)) \
  X(runtime_exception, xAxisTorqueLimitationNotActiveException, "x_axis_torque_limitation_not_active", \
    "Unexpected usage of x-axis torque limitation. The functionality is inactive within current robot and payload parameters.") \
  X(runtime_exception, yAxisTorqueLimitationNotActiveException, "y_axis_torque_limitation_not_active", \
    "Unexpected usage of y-axis torque limitation. The functionality is inactive within current robot and payload parameters.") \
  X(runtime_exception, invalidVariableValueException, "invalid_variable_value", \
    "The value of variable exceeds limit") \
  X(runtime_exception, deleteSpecialFramesException, "delete_special_frames", \
    "The 'world', 'base', 'flange', or 'tcp' cannot be deleted") \
  X(runtime_exception, attachSpecialFramesException, "attach_special_frames", \
    "The 'world', 'flange', and 'tcp' cannot be attached to another frame") \
  X(runtime_exception, detachSpecialFramesException, "detach_special_frames", \
    "The 'world', 'flange', and 'tcp' cannot be detached") \
  X(runtime_exception, moveSpecialFramesException, "move_special_frames", \
    "The 'world', 'flange', and 'tcp' cannot be moved") \
  X(runtime_exception, addShapeSpecialFramesException, "add_shape_special_frames", \
    "Shapes cannot be added directly to the 'world', 'base', 'flange', or 'tcp'") \
  X(runtime_exception, attachToSelfException, "attach_to_self", \
    "Frame cannot be attached to itself") \
  X(runtime_exception, frameAlreadyAttachedException, "frame_already_attached", \
    "The frame '{name}' is already attached to another frame, must detach before attaching again", (TEXT, name)) \
  X(runtime_exception, closedChainAttachmentException, "closed_chain_attachment", \
    "Attaching the frame '{child}' to '{parent}' would create a closed-loop in the chain.", (TEXT, child), (TEXT, parent)) \
  X(runtime_exception, frameOrWaypointDependentOnTcpException, "frame_or_waypoint_dependent_on_tcp", \
    "A frame or waypoint ('{name}') attached to the tcp cannot be a goal pose for robot motion.", (TEXT, name)) \
  X(runtime_exception, frameOrWaypointDependentOnRobotException, "frame_or_waypoint_dependent_on_robot", \
    "A frame or waypoint ('{name}') attached to the robot cannot be a goal pose for robot motion.", (TEXT, name)) \
  X(runtime_exception, referenceCoordinateSystemInvalidException, "reference_coordinate_system_invalid", \
    "The reference coordinate system argument is invalid based on the other arguments.") \
  X(runtime_exception, massPropertiesInvalidInertiaInputException, "mass_properties_invalid_inertia_input", \
    "Invalid inertia input. Inertia should be positive definite.") \
  /* ROS2, structs, world-model objects, axis groups, Modbus and EtherNet/IP */ \
  X(runtime_exception, rosSymbolNotFoundException, "ros_symbol_not_found", \
    "ROS2 symbol for '{msg_type}' not found in the shared library.", (TEXT, msg_type)) \
  X(runtime_exception, rosSymbolWrongTypeException, "ros_symbol_wrong_type", \
    "ROS2 symbol for the message type '{msg_type}' has the wrong type.", (TEXT, msg_type)) \
  X(runtime_exception, rosSymbolUnkownErrorException, "ros_symbol_unkown_error", \
    "ROS2 symbol for the message type '{msg_type}' could not be loaded.", (TEXT, msg_type)) \
  X(runtime_exception, rosInitFailException, "ros_init_fail", \
    "Failed to initialize ROS2 handle.") \
  X(runtime_exception, rosPublishFailException, "ros_publish_fail", \
    "Failed to publish ROS2 message. Errorcode: '{errorcode}'", (TEXT, errorcode)) \
  X(runtime_exception, rosSubscribeFailException, "ros_subscribe_fail", \
    "Failed to read a ROS2 message in subscriber. Errorcode: '{errorcode}'", (TEXT, errorcode)) \
  X(runtime_exception, rosServiceServerCheckFailException, "ros_service_server_check_fail", \
    "Failed to check for service server. Errorcode: '{errorcode}'", (TEXT, errorcode)) \
  X(runtime_exception, rosServiceServerUnavailableException, "ros_service_server_unavailable", \
    "Service server is not available for: '{topic_name}'", (TEXT, topic_name)) \
  X(runtime_exception, rosListTooLongException, "ros_list_too_long", \
    "List given to ROS has length '{length}' which exceeds the maximum length '{max_length}'.", (TEXT, length), (TEXT, max_length)) \
  X(runtime_exception, structNoIdentifierByThatNameException, "struct_no_identifier_by_that_name", \
    "The struct has no member named '{identifier}'.", (TEXT, identifier)) \
  X(runtime_exception, noMethodByThatNameException, "no_method_by_that_name", \
    "Method '{method_name}' not defined for that object.", (TEXT, method_name)) \
  X(runtime_exception, structSizeErrorException, "struct_size_error", \
    "A struct cannot be assigned to another struct of a smaller size.") \
  X(runtime_exception, structNameCountMismatchException, "struct_name_count_mismatch", \
    "A struct with '{size_source}' members cannot be assigned to a struct with '{size_dest}' members.", (TEXT, size_source), (TEXT, size_dest)) \
  X(runtime_exception, structIncompatibleMemberException, "struct_incompatible_member", \
    "A struct member of type '{member_type_source}' cannot be assigned to a member of type '{member_type_dest}'.", (TEXT, member_type_source), (TEXT, member_type_dest)) \
  X(runtime_exception, structNamesOrderMismatchException, "struct_names_order_mismatch", \
    "The structs member with index '{index}' has mismatching names in assignment ('{source_name}' and '{dest_name}').", (TEXT, index), (TEXT, source_name), (TEXT, dest_name)) \
  X(runtime_exception, stackOverflowException, "stack_overflow", \
    "The stack or heap overflowed. Requested size '{new_size}' > '{max_size}'.", (TEXT, new_size), (TEXT, max_size)) \
  X(runtime_exception, libNotFoundException, "lib_not_found", \
    "Could not open the shared library '{lib_name}'. Library not found.", (TEXT, lib_name)) \
  X(runtime_exception, rosHandleNotFoundException, "ros_handle_not_found", \
    "ROS2 handle was closed before use.") \
  X(runtime_exception, builtinNotImplementedException, "builtin_not_implemented", \
    "This builtin has not been implemented yet.") \
  X(runtime_exception, rosHandleOverflowException, "ros_handle_overflow", \
    "Too many ROS2 handles created. Close handles after use.") \
  X(runtime_exception, rosGoalMissingException, "ros_goal_missing", \
    "ROS Action '{name}' has no goal associated.", (TEXT, name)) \
  X(runtime_exception, builtinArgumentTypeErrorException, "builtin_argument_type_error", \
    "Type error: expected type'{type1}' but found '{type2}'.", (TEXT, type1), (TEXT, type2)) \
  X(runtime_exception, setTargetPayloadInvalidTransitionTimeException, "set_target_payload_invalid_transition_time", \
    "Parameter transition_time must be a non-negative real number.") \
  X(runtime_exception, worldFrameMassPropertiesException, "world_frame_mass_properties", \
    "Mass properties are not allowed on the '{world}' frame.", (TEXT, world)) \
  X(runtime_exception, worldModelObjectDoesNotExistException, "world_model_object_does_not_exist", \
    "No object with type '{type}' and name '{name}' exists.", (TEXT, type), (TEXT, name)) \
  X(runtime_exception, worldModelObjectAlreadyExistsException, "world_model_object_already_exists", \
    "An object with type '{type}' and name '{name}' already exists.", (TEXT, type), (TEXT, name)) \
  X(runtime_exception, worldModelSpecialFramesException, "world_model_special_frames", \
    "An object with type '{type}' cannot have the same name as a special frame ({special_names}).", (TEXT, type), (TEXT, special_names)) \
  X(runtime_exception, worldModelObjectNameEmptyException, "world_model_object_name_empty", \
    "An object with type '{type}' cannot have an empty name.", (TEXT, type)) \
  X(runtime_exception, axisGroupEmptyException, "axis_group_empty", \
    "The axis group '{name}' does not contain any axes.", (TEXT, name)) \
  X(runtime_exception, axisGroupLockedException, "axis_group_locked", \
    "Another thread is already controlling the axis group '{name}'.", (TEXT, name)) \
  X(runtime_exception, axisGroupListSizeException, "axis_group_list_size", \
    "The argument list size ({size}) does not match the number of axes in the group ({group_size}).", (TEXT, size), (TEXT, group_size)) \
  X(runtime_exception, setPayloadInvalidCenterOfGravityException, "set_payload_invalid_center_of_gravity", \
    "Payload center of gravity can not exceed 10 meters along any axis.") \
  X(runtime_exception, floatingPointOverflowException, "floating_point_overflow", \
    "The floating point number limit has been exceeded.") \
  X(runtime_exception, axisAttachedToRobotException, "axis_attached_to_robot", \
    "The robot cannot be attached to an axis.") \
  X(runtime_exception, frameTrackingAlreadyEnabledException, "frame_tracking_already_enabled", \
    "Frame tracking is already enabled for another frame. You must stop it first before tracking a new frame.") \
  X(runtime_exception, externalAxesBusNotEnabledException, "external_axes_bus_not_enabled", \
    "There are no external axes currently defined. Please define one with script function 'axis_group_add_axis' and try again.") \
  X(runtime_exception, externalAxesBusCouldNotBeEnabledException, "external_axes_bus_could_not_be_enabled", \
    "External Axes Bus could not be enabled.") \
  X(runtime_exception, axisIsEnabledInExternalAxesBusException, "axis_is_enabled_in_external_axes_bus", \
    "The EtherCAT drive for axis '{name}' is enabled. Please disable the drive with 'ethercat_disable_axis' and try again.", (TEXT, name)) \
  X(runtime_exception, axisIsNotEnabledInExternalAxesBusException, "axis_is_not_enabled_in_external_axes_bus", \
    "The EtherCAT drive for axis '{name}' is disabled. Please enable the drive with 'ethercat_enable_axis' and try again.", (TEXT, name)) \
  X(runtime_exception, axisIsNotConnectedInExternalAxesBusException, "axis_is_not_connected_in_external_axes_bus", \
    "Axis '{name}' is not connected in external axes bus.", (TEXT, name)) \
  X(runtime_exception, userHaltException, "user_halt", \
    "Program halted. Reason:<p>{expl}.", (TEXT, expl)) \
  X(runtime_exception, modbusConnectionIdInvalidException, "modbus_connection_id_invalid", \
    "MODBUS Connection id is invalid: {connection_id}", (TEXT, connection_id)) \
  X(runtime_exception, modbusConnectionNotExistException, "modbus_connection_not_exist", \
    "MODBUS Connection does not exist: {connection_id}", (TEXT, connection_id)) \
  X(runtime_exception, moveWithAxisGroupMissingParameterException, "move_with_axis_group_missing_parameter", \
    "Parameter '{name}' must be provided.", (TEXT, name)) \
  X(runtime_exception, moveWithAxisGroupUnsupportedGroupChangeException, "move_with_axis_group_unsupported_group_change", \
    "Cannot change axis group while previous group motion is incomplete.") \
  X(runtime_exception, invalidMethodCallException, "invalid_method_call", \
    "\"Invalid use of '.' operator. '{identifier}' is not defined for the object of type '{type}'\"", (TEXT, identifier), (TEXT, type)) \
  X(runtime_exception, axisGroupUnimplementedBlendException, "axis_group_unimplemented_blend", \
    "Blends between '{name_one}' and '{name_two}' when tracking an external axis are not yet supported. ", (TEXT, name_one), (TEXT, name_two)) \
  X(runtime_exception, eipModeErrorException, "eip_mode_error", \
    "Mode error in EIP instance. Not in '{mode}' mode.", (TEXT, mode)) \
  X(runtime_exception, eipRwErrorException, "eip_rw_error", \
    "{mode} error in EIP instance. {dataType} data expected.", (TEXT, mode), (TEXT, dataType)) \
  X(runtime_exception, eipNameDuplicateDefinitionException, "eip_name_duplicate_definition", \
    "Duplicate name definition in EIP data descriptor for name '{name}'.", (TEXT, name)) \
  /* EtherNet/IP, external axes, Modbus and argument counts */ \
  X(runtime_exception, eipNameNotFoundException, "eip_name_not_found", \
    "EIP data descriptor not found for the name '{name}'.", (TEXT, name)) \
  X(runtime_exception, eipInvalidBitDefinitionException, "eip_invalid_bit_definition", \
    "Invalid bit definition: Ensure number (0-31) fits within width (1, 2, or 4 bytes).") \
  X(runtime_exception, eipOffsetErrorException, "eip_offset_error", \
    "Offset error in EIP data descriptor. {details}", (TEXT, details)) \
  X(runtime_exception, eipIdentifierErrorException, "eip_identifier_error", \
    "Identifier error: '{name}' not defined for {mode} operation.", (TEXT, name), (TEXT, mode)) \
  X(runtime_exception, eipDuplicateDeviceConfigurationException, "eip_duplicate_device_configuration", \
    "EIP instance with the configuration '{configuration}' already exists.", (TEXT, configuration)) \
  X(runtime_exception, eipDeviceConfigurationNotFoundException, "eip_device_configuration_not_found", \
    "EIP instance with the hash '{configuration}' was closed.", (TEXT, configuration)) \
  X(runtime_exception, eipGenericErrorException, "eip_generic_error", \
    "Unexpected EIP error encountered. {details}", (TEXT, details)) \
  X(runtime_exception, unrecognizedDataTypeException, "unrecognized_data_type", \
    "Unsupported or unrecognized data type. {details}", (TEXT, details)) \
  X(runtime_exception, externalAxesNotSupportedInSimulationModeException, "external_axes_not_supported_in_simulation_mode", \
    "External axes are not yet supported in Simulation Mode.") \
  X(runtime_exception, axisGroupInMotionException, "axis_group_in_motion", \
    "An axis in the group '{name}' is currently in motion.", (TEXT, name)) \
  X(runtime_exception, axisGroupHasPositionOffsetsDefinedException, "axis_group_has_position_offsets_defined", \
    "The axis group '{name}' has position offsets defined.", (TEXT, name)) \
  X(runtime_exception, axisPositionUndefinedException, "axis_position_undefined", \
    "The current position of axis '{name}' is unknown. Please associate an EtherCAT drive with the axis using 'ethercat_config_axis' and 'ethercat_start' and then try again.", (TEXT, name)) \
  X(runtime_exception, axisPositionPendingException, "axis_position_pending", \
    "Cannot set current position of axis '{name}' from actual position of its EtherCAT drive because the drive is enabled. Please disable the drive with 'ethercat_disable_axis' and try again.", (TEXT, name)) \
  X(runtime_exception, axisPositionNotLiveException, "axis_position_not_live", \
    "Axis '{name}' has no EtherCAT drive to read actual position from. Please associate an EtherCAT drive with the axis using 'ethercat_config_axis' and 'ethercat_start' and then try again.", (TEXT, name)) \
  X(runtime_exception, axisPositionUnsettableException, "axis_position_unsettable", \
    "Cannot set current position of axis '{name}' because the axis has an EtherCAT drive. Please disassociate the drive with 'ethercat_stop' and try again.", (TEXT, name)) \
  X(runtime_exception, liveAxisUpdateException, "live_axis_update", \
    "Cannot update type or index of axis '{name}' because the axis has an EtherCAT drive. Please disassociate the drive with 'ethercat_stop' and try again.", (TEXT, name)) \
  X(runtime_exception, orientationOnlyMovelWithAxisGroupException, "orientation_only_movel_with_axis_group", \
    "movel_with_axis_group do not support orientation-only moves") \
  X(runtime_exception, providerTypeChangeException, "provider_type_change", \
    "Enabling or disabling frame tracking, path offsetting, or conveyor tracking caused the maximum acceleration limits to be exceeded.") \
  X(runtime_exception, frameTrackingUnsupportedBlendEntryException, "frame_tracking_unsupported_blend_entry", \
    "The attempted blended entry into {command} is unsupported.  This may have been caused by frame tracking being enabled after the prior move command was started.", (TEXT, command)) \
  X(runtime_exception, sharedVarRemovedException, "shared_var_removed", \
    "The shared variable was removed before it was used.") \
  X(runtime_exception, modbusServerExceptionException, "modbus_server_exception", \
    "{function}: Returned MODBUS exception code {code:int}", (TEXT, function), (INT, code)) \
  X(runtime_exception, addThreadToPoolException, "add_thread_to_pool", \
    "Cannot create thread: All {n:int} allowed threads are used by the program", (INT, n)) \
  X(runtime_exception, modbusSignalExceptionException, "modbus_signal_exception", \
    "MODBUS Signal {signal_name} returned exception code {code:int}", (TEXT, signal_name), (INT, code)) \
  X(runtime_exception, modbusSendCustomaddSignalLimitException, "modbus_send_customadd_signal_limit", \
    "{function}: MODBUS Signal with function code {code:int} to ip {ip} could not be created. Reason: Too many signals. Restart controller", (TEXT, function), (INT, code), (TEXT, ip)) \
  X(runtime_exception, setConveyorTickValueException, "set_conveyor_tick_value", \
    "{function}: Value must be in the range [0:{max:int}] for circular conveyors", (TEXT, function), (INT, max)) \
  X(runtime_exception, setConveyorPulseModeException, "set_conveyor_pulse_mode", \
    "{function}: Invalid mode: {n:int}", (TEXT, function), (INT, n)) \
  X(runtime_exception, argumentErrorExactException, "argument_error_exact", \
    "Type error: {function_name} takes exactly {n_args:int} argument(s) ({n_given:int} given)", (TEXT, function_name), (INT, n_args), (INT, n_given)) \
  X(runtime_exception, argumentErrorAtLeastException, "argument_error_at_least", \
    "Type error: {function_name} takes at least {n_args:int} argument(s) ({n_given:int} given)", (TEXT, function_name), (INT, n_args), (INT, n_given)) \
  X(runtime_exception, argumentErrorAtMostException, "argument_error_at_most", \
    "Type error: {function_name} takes at most {n_args:int} argument(s) ({n_given:int} given)", (TEXT, function_name), (INT, n_args), (INT, n_given)) \
  X(runtime_exception, jumpAddressErrorException, "jump_address_error", \
    "Address error: Illegal jump to '{code_line:int}'", (INT, code_line)) \
  X(runtime_exception, makeListMultipleTypeErrorException, "make_list_multiple_type_error", \
    "Type error: List of type: '{list_type}' cannot contain element {i:int} of type '{type}'", (TEXT, list_type), (INT, i), (TEXT, type)) \
  /* I/O, lists, connections, payload and axis limits */ \
  X(runtime_exception, invalidRotationModeException, "invalid_rotation_mode", \
    "Invalid rotation mode selected: {mode:int}", (INT, mode)) \
  X(runtime_exception, socketMaxValuesReadException, "socket_max_values_read", \
    "{function}: Can only read {n:int} values from socket at a time", (TEXT, function), (INT, n)) \
  X(runtime_exception, blendLessThanZeroException, "blend_less_than_zero", \
    "Invalid input argument: {function}: Blend {n:int} is less than zero, all blend radii must be zero or positive", (TEXT, function), (INT, n)) \
  X(runtime_exception, targetOutsideLimitsException, "target_outside_limits", \
    "Invalid input argument: {function}: Position {n:int} for joint {j:int} is outside joint limits", (TEXT, function), (INT, n), (INT, j)) \
  X(runtime_exception, invalidIoPortException, "invalid_IO_port", \
    "{function}: invalid port number ({port_number:int})", (TEXT, function), (INT, port_number)) \
  X(runtime_exception, unsupportedIoDomainException, "unsupported_IO_domain", \
    "{function}: invalid domain specified ({domain:int})", (TEXT, function), (INT, domain)) \
  X(runtime_exception, configurableOutputInUseForSafetyException, "configurableOutputInUseForSafety", \
    "{function}: Cannot write configurable output ({port:int}), since it is used for safety purposes", (TEXT, function), (INT, port)) \
  X(runtime_exception, typeNotListSizeException, "type_not_list_size", \
    "Type error: List is not of size {size:int}", (INT, size)) \
  X(runtime_exception, typeNotMatrixRowSizeException, "type_not_matrix_row_size", \
    "Type error: The '{type}' does not have exactly {size:int} number of rows", (TEXT, type), (INT, size)) \
  X(runtime_exception, indexOutOfRangeListException, "index_out_of_range_list", \
    "Index value '{size:int}' for the list is out of range", (INT, size)) \
  X(runtime_exception, indexOutOfRangeMatrixRowException, "index_out_of_range_matrix_row", \
    "Index out of range, the row size is smaller than {size:int}", (INT, size)) \
  X(runtime_exception, indexOutOfRangeMatrixColException, "index_out_of_range_matrix_col", \
    "Index out of range, the column size is smaller than {size:int}", (INT, size)) \
  X(runtime_exception, socketCannotConnectException, "socket_cannot_connect", \
    "Cannot connect to {host} on port {port:int}", (TEXT, host), (INT, port)) \
  X(runtime_exception, rpcCannotConnectException, "rpc_cannot_connect", \
    "RPC: Cannot connect to {host} on port {port:int} with protocol {protocool}", (TEXT, host), (INT, port), (TEXT, protocool)) \
  X(runtime_exception, xmlrpcUnknownProblemException, "xmlrpc_unknown_problem", \
    "XMLRPC: Failed with error code {code:int}: {description}", (INT, code), (TEXT, description)) \
  X(runtime_exception, setConveyorTickCountInvalidResolutionException, "set_conveyor_tick_count_invalid_resolution", \
    "{function}: Invalid conveyor encoder resolution {resolution:int}", (TEXT, function), (INT, resolution)) \
  X(runtime_exception, trackConveyorCircularInvalidTprException, "track_conveyor_circular_invalid_tpr", \
    "{function}: Invalid ticks_per_revolution {tpr:int}", (TEXT, function), (INT, tpr)) \
  X(runtime_exception, outsideOfAddressRangeException, "outside_of_address_range", \
    "{id:int} is outside of the acceptable address range.", (INT, id)) \
  X(runtime_exception, velocityProfileErrorException, "velocity_profile_error", \
    "Cannot generate a valid velocity profile for the requested movement (error code: {profile_id:int}:{profile_error:int})", (INT, profile_id), (INT, profile_error)) \
  X(runtime_exception, maxFramesReachedException, "max_frames_reached", \
    "Cannot add the frame '{name}'. The maximum number of frames ({num:int}) in the world model has been reached", (TEXT, name), (INT, num)) \
  X(runtime_exception, axisGroupMaxNumReachedException, "axis_group_max_num_reached", \
    "Cannot add axis group '{name}' because the maximum number of groups ({max_groups:int}) already exist.", (TEXT, name), (INT, max_groups)) \
  X(runtime_exception, axisGroupNewAxesExceedsLimitException, "axis_group_new_axes_exceeds_limit", \
    "Cannot add axis to group '{group_name}' because the maximum number of axes ({max_axes:int}) already exist.", (TEXT, group_name), (INT, max_axes)) \
  X(runtime_exception, axisGroupAxisIndexDoesNotExistException, "axis_group_axis_index_does_not_exist", \
    "No axis with index '{index:int}' exists.", (INT, index)) \
  X(runtime_exception, axisGroupAxisIndexExistsException, "axis_group_axis_index_exists", \
    "Axis with index '{index:int}' already exists.", (INT, index)) \
  X(runtime_exception, internalActinException, "internal_actin", \
    "An internal Actin error has occured (code: {code:int}). If problem persists, contact your local Vantkel service provider for assistance.", (INT, code)) \
  X(runtime_exception, setPayloadMassOutOfRangeException, "set_payload_mass_out_of_range", \
    "Payload mass value must be in the range [0:{max:double}]", (DOUBLE, max)) \
  X(runtime_exception, pathjPositionsTooCloseException, "pathj_positions_too_close", \
    "Invalid input argument: {function}: Positions {m:int} and {n:int} are closer than {eps:double} to each other", (TEXT, function), (INT, m), (INT, n), (DOUBLE, eps)) \
  X(runtime_exception, trackConveyorLinearInvalidTpmException, "track_conveyor_linear_invalid_tpm", \
    "{function}: Invalid ticks_per_meter {tpm:double}", (TEXT, function), (DOUBLE, tpm)) \
  X(runtime_exception, momentOfInertiaOutOfRangeException, "moment_of_inertia_out_of_range", \
    "The moments of inertia (Ixx, Iyy, Izz, Ixy, Ixz, Iyz) cannot exceed +/- {max:double} kg*m^2", (DOUBLE, max)) \
  X(runtime_exception, massPropertiesInvalidMassInputException, "mass_properties_invalid_mass_input", \
    "Invalid mass input. Mass should be larger than {threshold:double} kg, input was {mass:double}.", (DOUBLE, threshold), (DOUBLE, mass)) \
  X(runtime_exception, axisGroupPositionLimitException, "axis_group_position_limit", \
    "The axis '{name}' has a minimum position ({min_limit:double}) that is greater than its maximum position ({max_limit:double}).", (TEXT, name), (DOUBLE, min_limit), (DOUBLE, max_limit)) \
  X(runtime_exception, axisGroupVelocityLimitException, "axis_group_velocity_limit", \
    "The axis '{name}' has a non-positive maximum velocity ({maxlimit:double}).", (TEXT, name), (DOUBLE, maxlimit)) \
  X(runtime_exception, axisGroupAccelerationLimitException, "axis_group_acceleration_limit", \
    "The axis '{name}' has a non-positive maximum acceleration ({maxlimit:double}).", (TEXT, name), (DOUBLE, maxlimit)) \
  X(runtime_exception, axisPositionOutOfRangeException, "axis_position_out_of_range", \
    "Position for axis '{name}' must be in the range [{min:double}:{max:double}].", (TEXT, name), (DOUBLE, min), (DOUBLE, max)) \
  /* end of catalogue */
// clang-format on
