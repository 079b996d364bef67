/*
 * Tests the catalogued error classes against three sources: sample errors with hand-written texts,
 * records generated from the catalogue macro, and a table file kept beside the test. The macros
 * turn each catalogue row into a Row that holds the expected data and a function that throws the
 * class with fixed sample values. allRows builds these records once, and two tests share them: one
 * throws every class, the other compares the row data with the table. The last tests cover classes
 * derived from a catalogued one and classes that exist in both namespaces.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "exceptions/ScriptExceptions.h"

namespace {

using runtime::RuntimeException;
namespace ce = compile_exception;
namespace re = runtime_exception;

// One thrown error and what it must report. Line and column default to 0, so runtime errors, and
// compile errors raised at 0, 0, leave them out of their entry.
struct Sample {
  const char* name;
  // Throws the error instead of returning it, so that the handler in the test receives the object
  // with its full type.
  std::function<void()> raise;
  std::string payload;
  std::string message;
  std::int32_t line = 0;
  std::int32_t column = 0;
};

// Texts written out independently of the catalogue, so a typo in either
// shows up here.
std::vector<Sample> samples() {
  // The entries also pin the text rules. "x<y:z>" must be escaped in the payload but stay as it is
  // in the message, and braces inside an argument, as in "f{name}", must survive in both. Numbers
  // show six significant digits: 123456.7 gives "123457", 0.0001 stays in fixed notation and 1e6
  // becomes "1e+06". The float 1e-7f widens to a double slightly off that value, and the rounding
  // to six digits still gives "1e-07".
  return {
      // Compile errors.
      {"break outside loop", [] { throw ce::compileErrorBreakStmtIsNotWithinALoopException(4, 9); },
       "compile_error_break_stmt_is_not_within_a_loop:", "Compile error: break statement not within loop", 4, 9},
      {"lexer", [] { throw ce::syntaxErrorLexerException(12, 5, 3, "x"); },
       "syntax_error_lexer:3:x:", "Lexer exception on line 3: x", 12, 5},
      {"already defined", [] { throw ce::functionAlreadyDefinedAsException(1, 2, "f", "variable"); },
       "function_already_defined_as:f:variable:",
       "Contextual error: The function f is already defined as a variable", 1, 2},
      {"label not found", [] { throw ce::compileErrorLabelNotFoundException(0, 0, -1); },
       "compile_error_label_not_found:-1:", "Compile error: Label id -1 not found"},
      {"long string", [] { throw ce::stringLengthTooLongException(2, 1, "key:value"); },
       "string_length_too_long:key\\:value:",
       "The string \"key:value...\" is too long for the controller to handle.", 2, 1},
      {"not implemented", [] { throw ce::compileErrorNotImplementedYetException(5, 0, "popup"); },
       "compile_error_not_implemented_yet:popup:", "Compile error: 'popup' is not supported ", 5, 0},
      {"syntax on line", [] { throw ce::syntaxErrorOnLineException(8, 4, 8, "Line is empty"); },
       "syntax_error_on_line:8:Line is empty:", "Syntax error on line 8: Line is empty", 8, 4},
      {"unknown compile", [] { throw ce::unknownCompileErrorException(0, 0, "ast_constant"); },
       "unknown_compile_error:ast_constant:", "Unknown error: ast_constant"},

      // Math, kinematics, operands and Modbus signals.
      {"acos 1.5", [] { throw re::acosAsinRangeException("acos", 1.5f); }, "acos_asin_range:acos:1.5:",
       "acos: Input value must lie in the range [-1, 1], input was 1.5"},
      {"acos -2", [] { throw re::acosAsinRangeException("acos", -2.0f); }, "acos_asin_range:acos:-2:",
       "acos: Input value must lie in the range [-1, 1], input was -2"},
      {"acos 1e-7", [] { throw re::acosAsinRangeException("acos", 1e-7f); }, "acos_asin_range:acos:1e-07:",
       "acos: Input value must lie in the range [-1, 1], input was 1e-07"},
      {"singularity", [] { throw re::invKinSingularityException(); }, "inv_kin_singularity:",
       "The robot is in a singularity. Unable to find an inverse kinematics solution."},
      {"operand pair", [] { throw re::unsupportedOperandPairException("+", "Pose", "Bool"); },
       "unsupported_operand_pair:+:Pose:Bool:", "Type error: Unsupported operand type(s) for +: Pose and Bool"},
      {"operand", [] { throw re::unsupportedOperandException("-", "Bool"); }, "unsupported_operand:-:Bool:",
       "Type error: Unsupported operand - for type Bool"},
      {"operand dims", [] { throw re::unsupportedOperandPairDimException("*", "2x3", "2x3"); },
       "unsupported_operand_pair_dim:*:2x3:2x3:", "Type error: Unsupported dimensions for operand *: 2x3 and 2x3 "},
      {"modbus deleted", [] { throw re::modbusSignalDeletedException("io:1"); }, "modbus_signal_deleted:io\\:1:",
       "MODBUS Signal io:1 has been deleted"},
      {"keyword", [] { throw re::gotAnUnexpectedKeywordArgumentException("movej", "speed"); },
       "got_an_unexpected_keyword_argument:movej:speed:",
       "Type error:  movej() got an unexpected keyword argument 'speed'"},

      // Threads, variables, moves, force mode and I/O.
      {"lock robot", [] { throw re::lockRobotException(); }, "lock_robot:",
       "Another thread is already controlling the robot"},
      {"scales", [] { throw re::vscaleascaleException("movej", "1.5", "0.2"); }, "vscaleascale:movej:1.5:0.2:",
       "Invalid input argument: movej: Velocity scale '1.5' and acceleration scale '0.2' must be between 0 and 1"},
      {"path length", [] { throw re::pathjInputPathLengthErrorException("movepath"); },
       "pathj_input_path_length_error:movepath:", "movepath: Path must contain two or move positions"},
      {"force deviation", [] { throw re::forceModeMaxPositionErrorException(); }, "force_mode_max_position_error:",
       "Force mode:  Maximum position deviation exceeded"},
      {"uninitialized", [] { throw re::variableIsUninitializedException("a<b>"); },
       "variable_is_uninitialized:a&lt;b&gt;:", "Value error: 'a<b>' is not initialized to a value"},

      // Types, indices, remote calls and arguments.
      {"index", [] { throw re::indexOutOfRangeException(); }, "index_out_of_range:", "Index out of range"},
      {"type mismatch", [] { throw re::typeMismatchException("int", "Pose"); }, "type_mismatch:int:Pose:",
       "Type error: left-hand side of the expression expected type 'int' but found 'Pose'"},
      {"unknown problem", [] { throw re::runtimeErrorUnknownProblemException("x<y:z>"); },
       "runtime_error_unknown_problem:x&lt;y\\:z&gt;:",
       "Runtime error: Unknown / unexpected error in the program: <p>x<y:z>"},
      {"xmlrpc known", [] { throw re::xmlrpcKnownProblemException("fault {description}"); },
       "xmlrpc_known_problem:fault {description}:", "XMLRPC: Failed with exception: fault {description}"},
      {"rpc not finished", [] { throw re::rpcDidNotFinishException(); }, "rpc_did_not_finish:",
       "RPC: Did not finish before completing. "},
      {"threadpool", [] { throw re::threadpoolFullException(); }, "threadpool_full:",
       "Not more worker threads available for processing. "},
      {"rpc factory", [] { throw re::rpcFactoryTypeUnknownException("soap"); }, "rpc_factory_type_unknown:soap:",
       "RPC: Unknown factory for type \"soap\", please try for instance: \"xmlrpc\""},
      {"unknown runtime", [] { throw re::unknownRuntimeErrorException("Invalid const index value!"); },
       "unknown_runtime_error:Invalid const index value!:", "Unknown error: Invalid const index value!"},
      {"runtime twin", [] { throw re::stringLengthTooLongException("abc"); }, "string_length_too_long:abc:",
       "The string \"abc...\" is too long for the controller to handle."},
      {"arg range", [] { throw re::argumentOutOfRangeException("f", "a", "3"); }, "argument_out_of_range:f:a:3:",
       "Runtime error: Function 'f' argument 'a' out of range with value: '3'"},
      {"modbus name", [] { throw re::modbusSignalNameTooLongException("abcdefghij", "20"); },
       "modbus_signal_name_too_long:abcdefghij:20:",
       "The string \"abcdefghij...\" is too long to be a name for a modbus signal (maximum number of characters is 20)."},

      // Path offset, tracking, matrices and world-model frames.
      {"attach self", [] { throw re::attachToSelfException(); }, "attach_to_self:", "Frame cannot be attached to itself"},
      {"closed chain", [] { throw re::closedChainAttachmentException("tool", "base"); },
       "closed_chain_attachment:tool:base:",
       "Attaching the frame 'tool' to 'base' would create a closed-loop in the chain."},
      {"frame overload", [] { throw re::frameTrackingMaxOverloadException(); }, "frame_tracking_max_overload:",
       "Frame tracking: Maximum acceleration limit exceeded. This may be caused by tracked frames that are not "
       "smooth enough, or by using frame tracking near singularities. "},
      {"conveyor overload", [] { throw re::conveyorTrackingMaxOverloadException(); },
       "conveyor_tracking_max_overload:", "Conveyor tracking: Maximum acceleration limit exceeded. "},
      {"attached name", [] { throw re::frameAlreadyAttachedException("f{name}"); },
       "frame_already_attached:f{name}:",
       "The frame 'f{name}' is already attached to another frame, must detach before attaching again"},
      {"special frames", [] { throw re::deleteSpecialFramesException(); }, "delete_special_frames:",
       "The 'world', 'base', 'flange', or 'tcp' cannot be deleted"},

      // ROS2, structs, world-model objects, axis groups, Modbus and EtherNet/IP.
      {"not implemented builtin", [] { throw re::builtinNotImplementedException(); }, "builtin_not_implemented:",
       "This builtin has not been implemented yet."},
      {"struct order", [] { throw re::structNamesOrderMismatchException("2", "a", "b"); },
       "struct_names_order_mismatch:2:a:b:",
       "The structs member with index '2' has mismatching names in assignment ('a' and 'b')."},
      {"user halt", [] { throw re::userHaltException("a:<b>"); }, "user_halt:a\\:&lt;b&gt;:",
       "Program halted. Reason:<p>a:<b>."},
      {"method call", [] { throw re::invalidMethodCallException("len", "Pose"); }, "invalid_method_call:len:Pose:",
       "\"Invalid use of '.' operator. 'len' is not defined for the object of type 'Pose'\""},
      {"eip rw", [] { throw re::eipRwErrorException("Read", "Int"); }, "eip_rw_error:Read:Int:",
       "Read error in EIP instance. Int data expected."},
      {"ros typo", [] { throw re::rosSymbolUnkownErrorException("msg"); }, "ros_symbol_unkown_error:msg:",
       "ROS2 symbol for the message type 'msg' could not be loaded."},
      {"object missing", [] { throw re::worldModelObjectDoesNotExistException("frame/waypoint", "p1"); },
       "world_model_object_does_not_exist:frame/waypoint:p1:",
       "No object with type 'frame/waypoint' and name 'p1' exists."},
      {"blend axis", [] { throw re::axisGroupUnimplementedBlendException("a", "b"); },
       "axis_group_unimplemented_blend:a:b:",
       "Blends between 'a' and 'b' when tracking an external axis are not yet supported. "},

      // EtherNet/IP, external axes, Modbus and argument counts.
      {"pulse mode", [] { throw re::setConveyorPulseModeException("conveyor_pulse_decode", -1); },
       "set_conveyor_pulse_mode:conveyor_pulse_decode:-1:", "conveyor_pulse_decode: Invalid mode: -1"},
      {"exact args", [] { throw re::argumentErrorExactException("movej", 2, 3); }, "argument_error_exact:movej:2:3:",
       "Type error: movej takes exactly 2 argument(s) (3 given)"},
      {"at least args", [] { throw re::argumentErrorAtLeastException("a:b", 1, 0); },
       "argument_error_at_least:a\\:b:1:0:", "Type error: a:b takes at least 1 argument(s) (0 given)"},
      {"mixed list", [] { throw re::makeListMultipleTypeErrorException("<int>", 3, "a:b"); },
       "make_list_multiple_type_error:&lt;int&gt;:3:a\\:b:",
       "Type error: List of type: '<int>' cannot contain element 3 of type 'a:b'"},
      {"blend entry", [] { throw re::frameTrackingUnsupportedBlendEntryException("movel"); },
       "frame_tracking_unsupported_blend_entry:movel:",
       "The attempted blended entry into movel is unsupported.  This may have been caused by frame tracking being "
       "enabled after the prior move command was started."},
      {"thread pool", [] { throw re::addThreadToPoolException(50); }, "add_thread_to_pool:50:",
       "Cannot create thread: All 50 allowed threads are used by the program"},
      {"eip bits", [] { throw re::eipInvalidBitDefinitionException(); }, "eip_invalid_bit_definition:",
       "Invalid bit definition: Ensure number (0-31) fits within width (1, 2, or 4 bytes)."},

      // I/O, lists, connections, payload and axis limits.
      {"axis range", [] { throw re::axisPositionOutOfRangeException("x", -3.14159265358979, 3.14159265358979); },
       "axis_position_out_of_range:x:-3.14159:3.14159:", "Position for axis 'x' must be in the range [-3.14159:3.14159]."},
      {"io port", [] { throw re::invalidIoPortException("set_standard_digital_out", -1); },
       "invalid_IO_port:set_standard_digital_out:-1:", "set_standard_digital_out: invalid port number (-1)"},
      {"profile", [] { throw re::velocityProfileErrorException(3, 7); }, "velocity_profile_error:3:7:",
       "Cannot generate a valid velocity profile for the requested movement (error code: 3:7)"},
      {"payload mass", [] { throw re::setPayloadMassOutOfRangeException(2.5e6); },
       "set_payload_mass_out_of_range:2.5e+06:", "Payload mass value must be in the range [0:2.5e+06]"},
      {"rpc connect", [] { throw re::rpcCannotConnectException("host", 8080, "http"); },
       "rpc_cannot_connect:host:8080:http:", "RPC: Cannot connect to host on port 8080 with protocol http"},
      {"actin", [] { throw re::internalActinException(-12); }, "internal_actin:-12:",
       "An internal Actin error has occured (code: -12). If problem persists, contact your local Vantkel service "
       "provider for assistance."},
      {"pathj close", [] { throw re::pathjPositionsTooCloseException("movej", 1, 2, 123456.7); },
       "pathj_positions_too_close:movej:1:2:123457:",
       "Invalid input argument: movej: Positions 1 and 2 are closer than 123457 to each other"},
      {"xmlrpc unknown", [] { throw re::xmlrpcUnknownProblemException(-32601, "no method: x"); },
       "xmlrpc_unknown_problem:-32601:no method\\: x:", "XMLRPC: Failed with error code -32601: no method: x"},
      {"inertia", [] { throw re::momentOfInertiaOutOfRangeException(0.0001); },
       "moment_of_inertia_out_of_range:0.0001:",
       "The moments of inertia (Ixx, Iyy, Izz, Ixy, Ixz, Iyz) cannot exceed +/- 0.0001 kg*m^2"},
      {"tpm", [] { throw re::trackConveyorLinearInvalidTpmException("f", 1e6); },
       "track_conveyor_linear_invalid_tpm:f:1e+06:", "f: Invalid ticks_per_meter 1e+06"},
  };
}

TEST(ScriptExceptionCatalogue, SampleRowsGiveTheirPayloadAndMessage) {
  for (const auto& s : samples()) {
    // Adds the entry's name to each failure message in this pass of the loop; without it a failure
    // would not tell which sample it came from.
    SCOPED_TRACE(s.name);
    // The expectations sit inside the handler, so an entry that threw nothing would skip them all.
    // The flag turns that case into a failure.
    bool caught = false;
    try {
      s.raise();
    } catch (const RuntimeException& e) {
      caught = true;
      EXPECT_EQ(e.getPayload(), s.payload);
      EXPECT_EQ(std::string(e.what()), s.message);
      EXPECT_EQ(e.getLine(), s.line);
      EXPECT_EQ(e.getColumn(), s.column);
    }
    EXPECT_TRUE(caught);
  }
}

// One entry per row of the catalogue, built from the catalogue itself with a
// sample value per argument.
struct Row {
  // VKT_ROW fills this struct by position, so the order of the fields must match the order of the
  // entries in that macro.
  std::string qualifiedName;
  // Chooses the expected position, 12 and 5 or 0 and 0, and the counter the row is added to.
  bool compile;
  std::string identifier;
  std::string messageTemplate;
  // The expected text of each argument, in the same order as argumentNames and as the
  // constructor's parameters, since all three come from the same argument list.
  std::vector<std::string> argumentTexts;
  std::vector<std::string> argumentNames;
  // A type_info object cannot be copied, so the row keeps its address. The object exists until the
  // program ends.
  const std::type_info* type;
  std::function<void()> raise;
};

// Selects the sample value by the argument's kind: VKT_SAMPLE(INT, n) becomes VKT_SAMPLE_INT(n),
// which gives -7. Each kind here needs a partner among the VKT_ARG_TEXT macros below that spells
// the same value as text.
#define VKT_SAMPLE(kind, name) VKX_PASTE_KIND(VKT_SAMPLE_, kind)(name)
// The value contains the argument's name, so arguments with different names get different texts. A
// name is also a C++ parameter name and thus holds no ":", "<" or ">", which means escaping leaves
// the sample unchanged and the test can build the payload by plain joining.
#define VKT_SAMPLE_TEXT(name) std::string("v_" #name)
#define VKT_SAMPLE_INT(name) std::int32_t{-7}
// Both 2.5 and the 0.5f below are exact in binary, so widening and formatting give precisely "2.5"
// and "0.5".
#define VKT_SAMPLE_DOUBLE(name) 2.5
#define VKT_SAMPLE_FLOAT(name) 0.5f


// Builds the argument list of a constructor call. The namespace decides whether a source position
// comes first, just as VKX_PARAMS does for the declaration.
#define VKT_CALL(ns, ...) VKX_PASTE_NS(VKT_CALL_, ns)(__VA_ARGS__)
// The 12 and 5 are the line and column that the test expects for compile rows. __VA_OPT__ drops
// the comma when a row has no arguments, leaving just "12, 5".
#define VKT_CALL_compile_exception(...) 12, 5 __VA_OPT__(, VKX_MAP(VKT_SAMPLE, __VA_ARGS__))
#define VKT_CALL_runtime_exception(...) VKX_MAP(VKT_SAMPLE, __VA_ARGS__)

// Turns one catalogue row into a Row initializer. A row without arguments gives two empty lists
// and a throw with no sample values. The comma at the end separates the rows in the initializer
// list of allRows, where a comma after the last one is allowed. The lambda captures nothing,
// because its values are written into its body by the macros.
#define VKT_ROW(ns, Class, identifier, messageTemplate, ...)                                   \
  Row{#ns "::" #Class,                                                                         \
      std::string(#ns) == "compile_exception",                                                 \
      identifier,                                                                              \
      messageTemplate,                                                                         \
      {VKX_MAP(VKT_ARG_TEXT, __VA_ARGS__)},                                                    \
      {VKX_MAP(VKT_ARG_NAME, __VA_ARGS__)},                                                    \
      &typeid(ns::Class),                                                                      \
      [] { throw ns::Class(VKT_CALL(ns, __VA_ARGS__)); }},

// Takes the kind only to fit the (kind, name) pairs that VKX_MAP passes on; the name alone becomes
// the string.
#define VKT_ARG_NAME(kind, name) #name
// Gives the text that the sample value of the same kind must have in payload and message. Changing
// a sample value above means changing its text here too, or the payload check fails for the rows
// that use that kind.
#define VKT_ARG_TEXT(kind, name) VKX_PASTE_KIND(VKT_ARG_TEXT_, kind)(name)
#define VKT_ARG_TEXT_TEXT(name) "v_" #name
#define VKT_ARG_TEXT_INT(name) "-7"
#define VKT_ARG_TEXT_DOUBLE(name) "2.5"
#define VKT_ARG_TEXT_FLOAT(name) "0.5"

const std::vector<Row>& allRows() {
  // Built on the first call and kept for the whole run. The vector is constant, so pointers to its
  // elements stay valid, which the table test relies on when it indexes the rows by name.
  static const std::vector<Row> rows = {VK_SCRIPT_EXCEPTION_CATALOGUE(VKT_ROW)};
  return rows;
}

// Throws each class with its sample values and rebuilds the expected payload from the row. A
// two-argument row with identifier "id" and the texts "v_a" and "-7" must give "id:v_a:-7:".
TEST(ScriptExceptionCatalogue, EveryClassIsCaughtAsTheBaseAndFillsItsTemplate) {
  std::size_t compileRows = 0;
  std::size_t runtimeRows = 0;
  std::set<std::string> names;
  for (const auto& row : allRows()) {
    SCOPED_TRACE(row.qualifiedName);
    // insert reports false in second when the name is already there. The names include the
    // namespace, so a class that exists for both compile and runtime errors counts as two
    // different names.
    EXPECT_TRUE(names.insert(row.qualifiedName).second);
    (row.compile ? compileRows : runtimeRows)++;
    bool caught = false;
    try {
      row.raise();
    } catch (const RuntimeException& e) {
      caught = true;
      // typeid on a reference to a polymorphic class gives the type of the object actually thrown,
      // so this fails if a row threw some other class derived from the base.
      EXPECT_EQ(typeid(e), *row.type);
      EXPECT_EQ(e.getLine(), row.compile ? 12 : 0);
      EXPECT_EQ(e.getColumn(), row.compile ? 5 : 0);

      std::string payload = row.identifier + ":";
      // Every text is followed by a colon, the last one included. A row without arguments keeps
      // just the identifier and its colon.
      for (const auto& text : row.argumentTexts) payload += text + ":";
      EXPECT_EQ(e.getPayload(), payload);

      const std::string message = e.what();
      if (row.argumentTexts.empty()) {
        // Without arguments no replacement pass runs, so the message must equal the template
        // character for character.
        EXPECT_EQ(message, row.messageTemplate);
      } else {
        // Every placeholder of the template belongs to an argument.
        EXPECT_EQ(message.find('{'), std::string::npos) << message;
        // Two integer arguments share the text "-7", so a single occurrence satisfies both. It is
        // the brace check above that shows no placeholder was left unfilled.
        for (const auto& text : row.argumentTexts) {
          EXPECT_NE(message.find(text), std::string::npos) << text << " in " << message;
        }
      }
    }
    EXPECT_TRUE(caught);
  }
  // Adding or removing a catalogue row means changing one of these two counts, the total of 278 in
  // the table test and the table itself.
  EXPECT_EQ(compileRows, 31u);
  EXPECT_EQ(runtimeRows, 247u);
}

// Identifiers, templates and argument names of every class against a table
// kept by hand beside this test (script_exceptions.tsv), not taken from the
// catalogue header: an edit of either side fails here.
TEST(ScriptExceptionCatalogue, EveryRowMatchesTheTable) {
  // Derived from the path the compiler was given for this source, so the table is read from the
  // source directory and must be present where the test runs. A relative path is resolved against
  // the working directory.
  const std::string path = std::filesystem::path(__FILE__).parent_path() / "script_exceptions.tsv";
  std::ifstream in(path);
  // Stops the test here. Otherwise the loop would read nothing and every catalogue row would be
  // reported as absent from the table.
  ASSERT_TRUE(in.is_open()) << path;
  std::map<std::string, const Row*> byName;
  // Stores addresses of elements in the shared vector, which outlives this map.
  for (const auto& row : allRows()) byName[row.qualifiedName] = &row;
  // Collects the names listed in the table, including those the catalogue does not know, so that
  // the checks after the loop can compare in the other direction.
  std::set<std::string> seen;
  std::string line;
  // The number goes up for skipped lines as well, since continue still runs the increment, so a
  // failure message shows the real line of the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::size_t begin = 0;
    // Cuts at each tab; the piece after the last tab is added below the loop. A line "a", tab,
    // "b", tab, "c", tab therefore gives four columns, the fourth one empty, which is how a row
    // without arguments is written.
    for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
      columns.push_back(line.substr(begin, tab - begin));
    columns.push_back(line.substr(begin));
    // The code below reads columns 0 to 3, so a line with another number of columns ends the test
    // instead of being indexed.
    ASSERT_EQ(columns.size(), 4u) << path << ":" << number;
    SCOPED_TRACE(columns[0]);
    // Recorded before the lookup, so a second listing of a name is reported even when the
    // catalogue does not have it.
    EXPECT_TRUE(seen.insert(columns[0]).second) << "listed twice";
    const auto found = byName.find(columns[0]);
    // Records the failure and moves on to the next line; the iterator must not be dereferenced in
    // this case.
    if (found == byName.end()) {
      ADD_FAILURE() << "not in the catalogue";
      continue;
    }
    const Row& row = *found->second;
    EXPECT_EQ(row.identifier, columns[1]);
    // Compares the template with its placeholders still in it. Spaces at the end count, because
    // neither getline nor the split removes them.
    EXPECT_EQ(row.messageTemplate, columns[2]);
    // Joins the names with commas and no spaces, so "f" and "a" give "f,a". The order is part of
    // the comparison: it is the order of the constructor's parameters and of the payload's texts.
    std::string names;
    for (const auto& name : row.argumentNames) names += (names.empty() ? "" : ",") + name;
    EXPECT_EQ(names, columns[3]);
  }
  // And nothing in the catalogue that the table does not list.
  for (const auto& row : allRows()) EXPECT_EQ(seen.count(row.qualifiedName), 1u) << row.qualifiedName;
  // The total equals the 31 compile rows and 247 runtime rows counted in the test above.
  EXPECT_EQ(seen.size(), 278u);
}

// Other components derive their own errors from catalogued classes and rely
// on a catch of the catalogued class catching them too.
class AxisPrivilegesUnknownForTest : public runtime_exception::unknownRuntimeErrorException {
 public:
  // The joined text is a temporary that lives until the base constructor has finished. That is
  // long enough, because the argument record pointing at it is used only during that construction.
  explicit AxisPrivilegesUnknownForTest(const std::string& axis)
      : unknownRuntimeErrorException("No privileges known for axis " + axis) {}
};

TEST(ScriptExceptionCatalogue, DerivedErrorsKeepTheirBaseRow) {
  try {
    // Thrown as the derived class but caught as the catalogued one. The payload still starts with
    // the identifier of the catalogued row, since the derived class supplies nothing but the
    // argument text.
    throw AxisPrivilegesUnknownForTest("a1");
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_EQ(e.getPayload(), "unknown_runtime_error:No privileges known for axis a1:");
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(), "Unknown error: No privileges known for axis a1");
  }
}

// The twins share identifier and template but stay distinct classes.
TEST(ScriptExceptionCatalogue, CompileAndRuntimeTwinsDifferOnlyInClassAndPosition) {
  // The objects are built without being thrown, which is enough to read their texts. The position
  // 3, 4 appears in neither payload nor message, so both texts can equal those of the runtime
  // class.
  const ce::stringLengthTooLongException compileTwin(3, 4, "s");
  const re::stringLengthTooLongException runtimeTwin("s");
  EXPECT_EQ(compileTwin.getPayload(), runtimeTwin.getPayload());
  EXPECT_STREQ(compileTwin.what(), runtimeTwin.what());
  EXPECT_NE(typeid(compileTwin), typeid(runtimeTwin));
  EXPECT_EQ(compileTwin.getLine(), 3);
  EXPECT_EQ(runtimeTwin.getLine(), 0);

  // This pair shares the message but not the identifier, so a client that reads the payload can
  // tell the two apart while a reader of the message cannot.
  const ce::unknownCompileErrorException compileUnknown(0, 0, "e");
  const re::unknownRuntimeErrorException runtimeUnknown("e");
  EXPECT_STREQ(compileUnknown.what(), runtimeUnknown.what());
  EXPECT_EQ(compileUnknown.getPayload(), "unknown_compile_error:e:");
  EXPECT_EQ(runtimeUnknown.getPayload(), "unknown_runtime_error:e:");
}

}  // namespace
