/*
 * Turns one line of client text into a command object and, through HmcExecutor, runs it against
 * the machine to fill the reply. The line passes from lexer to parser to buildCommand, which picks
 * the command by the rule of the tree's second child and reads the arguments by position with
 * small readers. A tree of unexpected shape raises BadTree; parseCommandLine turns that and other
 * standard exceptions into a log entry and an empty pointer. Execution has its own catch, so a
 * command that fails still counts as a handled line.
 */
#include "vkcontrol/guicomm/hmc/HmcFrontEnd.h"

#include <array>
#include <exception>
#include <iostream>
#include <sstream>

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkHMCParser.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace hmc {

namespace {

using compiler::VkTreeNode;
namespace rule = compiler::hmc_rule;

// A tree the grammar does not produce.
class BadTree : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds and null check for the positional readers: a missing argument becomes a BadTree, which
// parseCommandLine logs, instead of an access past the end of children.
const VkTreeNode& child(const VkTreeNode& node, size_t i) {
  if (i >= node.children.size() || node.children[i] == nullptr) throw BadTree("hmc tree: missing argument");
  return *node.children[i];
}

// The match is exact and case-sensitive; every other text, "true" included, reads as false without
// an error.
bool readBoolean(const VkTreeNode& node) { return node.text() == "True"; }

// The count must be exactly six, so a longer list is refused rather than cut. An element whose
// text is no number does not throw here; readNumber gives 0 for it.
std::array<double, 6> readSix(const VkTreeNode& node) {
  if (node.children.size() != 6) throw BadTree("hmc tree: a list without six numbers");
  std::array<double, 6> v{};
  for (size_t i = 0; i < 6; ++i) v[i] = readNumber(child(node, i).text());
  return v;
}

math::Vector6d readVector(const VkTreeNode& node) {
  const std::array<double, 6> v = readSix(node);
  return math::Vector6d(v[0], v[1], v[2], v[3], v[4], v[5]);
}

math::Q readJoints(const VkTreeNode& node) { return math::Q(readVector(node)); }

// Tests for an optional argument, so it checks bounds and null itself and returns false where
// child() would throw. The rule id is compared as well as the text, which keeps another kind of
// node with the same text from passing as a name.
bool isNamed(const VkTreeNode& parent, size_t i, const char* name) {
  return i < parent.children.size() && parent.children[i] != nullptr &&
         parent.children[i]->ruleId() == rule::identifierID && parent.children[i]->text() == name;
}

// The index in the table is the returned move type: "movep" gives 2. The order of the words
// therefore has to stay in step with the MOVE_ constants, since readMove compares the result with
// MOVE_C.
int32_t moveKind(const std::string& word) {
  static const char* const kWords[] = {"movej", "movel", "movep", "movec", "optimovej", "optimovel"};
  for (int32_t i = 0; i < 6; ++i) {
    if (word == kWords[i]) return i;
  }
  return MOVE_UNKNOWN;
}

PathMove readMove(const VkTreeNode& node) {
  if (node.ruleId() != rule::hmc_moveID) throw BadTree("hmc tree: a move expected");
  PathMove m;
  m.moveType = moveKind(node.text());
  // Cursor over the children. Optional parts advance it when they are present, so the later reads
  // depend on this order.
  size_t i = 0;
  m.point1 = readSix(child(node, i++));
  // A movec has a second point, which shifts what follows by one: its parameters are looked for at
  // child 2, those of the other moves at child 1.
  if (m.moveType == MOVE_C) m.point2 = readSix(child(node, i++));
  if (i < node.children.size() && child(node, i).ruleId() == rule::move_paramsID) {
    const VkTreeNode& params = child(node, i++);
    // Names and values alternate, so p steps by two. The bounds take at most two pairs and pass
    // over a trailing name that has no value.
    for (size_t p = 0; p + 1 < params.children.size() && p < 4; p += 2) {
      const std::string& name = child(params, p).text();
      const double value = readNumber(child(params, p + 1).text());
      // The first pair may set t, v or a, the second just v. With the children a, 1.2, v, 0.25 the
      // pass at p = 0 sets m.a to 1.2 and the pass at p = 2 sets m.v to 0.25. Fields without a
      // pair keep the defaults of PathMove.
      if (p == 0) {
        if (name == "t") m.t = value;
        if (name == "v") m.v = value;
        if (name == "a") m.a = value;
      } else if (name == "v") {
        m.v = value;
      }
    }
  }
  // At most two named values after the parameters.
  for (int named = 0; named < 2 && i + 1 < node.children.size(); ++named, i += 2) {
    const VkTreeNode& name = child(node, i);
    const VkTreeNode& value = child(node, i + 1);
    // r and mode may come in either order. Another name changes nothing but still uses up one of
    // the two rounds.
    if (name.text() == "r") m.r = readNumber(value.text());
    if (name.text() == "mode") m.mode = readInteger(value.text());
  }
  return m;
}

// Reads start, optional r and value, end, optional r and value, step. For start, r, 0.1, end, step
// the first test moves the cursor from 1 to 3, the end is read at 3, the second test fails at 4,
// and the step is read there with blendEnd left at 0.
std::unique_ptr<hmc_command> buildPathj(int32_t id, const VkTreeNode& node, const HmcContext& context) {
  size_t i = 0;
  const math::Q start = readJoints(child(node, i++));
  double blendStart = 0.0;
  if (isNamed(node, i, "r")) {
    blendStart = readNumber(child(node, i + 1).text());
    i += 2;
  }
  const math::Q end = readJoints(child(node, i++));
  double blendEnd = 0.0;
  if (isNamed(node, i, "r")) {
    blendEnd = readNumber(child(node, i + 1).text());
    i += 2;
  }
  const double step = readNumber(child(node, i).text());
  return std::make_unique<hmc_pathj>(id, start, end, blendStart, blendEnd, step, context.jointConf);
}

// The layout is fixed: start, flag, move, flag, move, spacing. Each flag stands before the move it
// belongs to, so child 1 goes into the move of child 2 and child 3 into that of child 4.
std::unique_ptr<hmc_command> buildPathb(int32_t id, const VkTreeNode& node, const HmcContext& context) {
  const std::array<double, 6> start = readSix(child(node, 0));
  PathMove to = readMove(child(node, 2));
  to.flag = readBoolean(child(node, 1));
  PathMove next = readMove(child(node, 4));
  next.flag = readBoolean(child(node, 3));
  const double spacing = readNumber(child(node, 5).text());
  return std::make_unique<hmc_pathb>(id, start, to, next, spacing, context.jointConf, context.linkConf,
                                     &context.parameters, context.toolConf);
}

// The number of children decides which optional arguments were given: two leave out the TCP, three
// include it, four add the logging flag. Without the flag, failures are logged.
std::unique_ptr<hmc_command> buildInverseKinematics(int32_t id, const VkTreeNode& node, const HmcContext& context) {
  const size_t n = node.children.size();
  const math::Vector6d target = readVector(child(node, 0));
  const math::Q near = readJoints(child(node, 1));
  const bool tcpGiven = n >= 3;
  // The vector alone cannot show whether a TCP was given, because a client may send any six
  // numbers; tcpGiven is passed along to tell the cases apart.
  const math::Vector6d tcp = tcpGiven ? readVector(child(node, 2)) : math::Vector6d();
  const bool logFailures = n >= 4 ? readBoolean(child(node, 3)) : true;
  return std::make_unique<hmc_get_inverse_kinematics>(id, target, near,
                                                      context.parameters.robotModel.lastJointUnwrapped, tcp, tcpGiven,
                                                      logFailures);
}

// Children 0 to 3 are the poses and 4 to 7 the wrenches. With fewer than eight children child()
// throws, so no command is built from partial data.
std::unique_ptr<hmc_command> buildEstimatePayload(int32_t id, const VkTreeNode& node, const HmcContext& context) {
  std::vector<math::Transform3d> poses;
  std::vector<math::Vector6d> wrenches;
  for (size_t i = 0; i < 4; ++i) poses.emplace_back(readVector(child(node, i)));
  for (size_t i = 4; i < 8; ++i) wrenches.push_back(readVector(child(node, i)));
  return std::make_unique<hmc_estimate_payload>(id, std::move(poses), std::move(wrenches), context.linkConf);
}

// The name the error stream shows for a node kind that is no command.
void reportNoCommand(const VkTreeNode& node, int32_t id) {
  const uint32_t kind = node.ruleId();
  const char* name = compiler::hmcRuleName(kind);
  if (kind == rule::hmc_commandID) {
    std::cerr << name << " " << std::endl;
  } else {
    std::cerr << " " << name << std::endl;
  }
  std::cerr << "Error parsing " << id << std::endl;
}

}  // namespace

// Extraction stops at the first character that cannot continue the number, and the rest is ignored
// without an error: "0.5x" gives 0.5.
double readNumber(const std::string& text) {
  std::istringstream in(text);
  double v = 0.0;
  in >> v;
  return v;
}

// A fraction is cut off, not rounded, because reading ends at the point: "3.7" gives 3.
int32_t readInteger(const std::string& text) {
  std::istringstream in(text);
  int32_t v = 0;
  in >> v;
  return v;
}

// Child 0 of the root is the request id and child 1 the command node. The id is read first because
// the commands and the error report both need it. An unknown kind returns an empty pointer, while
// a known kind with missing arguments throws.
std::unique_ptr<hmc_command> buildCommand(const VkTreeNode& root, const HmcContext& context) {
  const int32_t id = readInteger(child(root, 0).text());
  const VkTreeNode& node = child(root, 1);
  switch (node.ruleId()) {
    case rule::hmc_pathjID:
      return buildPathj(id, node, context);
    case rule::hmc_pathbID:
      return buildPathb(id, node, context);
    case rule::hmc_get_flagsID:
      return std::make_unique<hmc_get_flags>(id);
    case rule::hmc_get_payload_massID:
      return std::make_unique<hmc_get_payload_mass>(id);
    case rule::hmc_get_joint_positionsID:
      return std::make_unique<hmc_get_joint_positions>(id, readBoolean(child(node, 0)));
    case rule::hmc_parse_exprID:
      // The script is handed over as text and parsed in execute, so a faulty script still gives a
      // command, which answers with the error message.
      return std::make_unique<hmc_parse_expr>(id, node.text(), context.factory);
    case rule::hmc_analyse_expressionID:
      return std::make_unique<hmc_analyse_expression>(id, node.text(), context.factory);
    case rule::hmc_get_tcp_poseID:
      return std::make_unique<hmc_get_tcp_pose>(id, readJoints(child(node, 0)));
    case rule::hmc_get_tcp_forceID:
      return std::make_unique<hmc_get_tcp_force>(id, readBoolean(child(node, 0)));
    case rule::hmc_estimate_payloadID:
      return buildEstimatePayload(id, node, context);
    case rule::hmc_get_inverse_kinematicsID:
      return buildInverseKinematics(id, node, context);
    case rule::hmc_get_inverse_kinematics_movelID:
      return std::make_unique<hmc_get_inverse_kinematics_movel>(
          id, readVector(child(node, 0)), readJoints(child(node, 1)), context.parameters, context.jointConf,
          context.linkConf, context.setup, context.toolConf);
    case rule::hmc_can_be_reached_by_movelID:
      // Children 1 and 2 are both joint vectors, so the compiler would not notice if they were
      // swapped.
      return std::make_unique<hmc_can_be_reached_by_movel>(
          id, readVector(child(node, 0)), readJoints(child(node, 1)), readJoints(child(node, 2)), context.jointConf,
          context.linkConf, context.parameters, context.setup, context.toolConf);
    case rule::hmc_is_robot_mounting_correctID:
      return std::make_unique<hmc_is_robot_mounting_correct>(id, context.linkConf);
    case rule::hmc_request_safety_setupID:
      return std::make_unique<hmc_request_safety_setup>(id, context.setup);
    case rule::hmc_get_tp_serial_numberID:
      return std::make_unique<hmc_get_tp_serial_number>(id);
    default:
      reportNoCommand(node, id);
      return nullptr;
  }
}

std::unique_ptr<hmc_command> parseCommandLine(const std::string& line, const HmcContext& context) {
  try {
    compiler::VkLexer lexer(line, 0);
    compiler::VkHMCParser parser(lexer);
    const std::unique_ptr<VkTreeNode> root = parser.hmcCommand();
    if (!root) return nullptr;
    return buildCommand(*root, context);
  } catch (const runtime::RuntimeException& e) {
    // The message is passed as an argument to "%s", so a percent sign in it is not taken as a
    // format directive.
    utility::log(utility::LOG_WARNING, "%s", (std::string("Runtime exception caught in hmc parser. ") + e.what()).c_str());
  } catch (const std::exception& e) {
    utility::log(utility::LOG_WARNING, "%s", (std::string("Exception caught in hmc parser: ") + e.what()).c_str());
  }
  return nullptr;
}

std::unique_ptr<hmc_command> parseCommandLine(const std::string& line,
                                              const configuration::ParametersConfig& parameters,
                                              const configuration::IJointConf* jointConf,
                                              configuration::ILinkConf* linkConf,
                                              const configuration::IToolConf* toolConf, safety::Setup* setup,
                                              builtin::IBuiltinFactory* factory) {
  HmcContext context;
  context.parameters = parameters;
  context.jointConf = jointConf;
  context.linkConf = linkConf;
  context.toolConf = toolConf;
  context.setup = setup;
  context.factory = factory;
  return parseCommandLine(line, context);
}

// The result tells whether the line was an hmc command, not whether it succeeded. False leaves
// reply untouched, and the caller can treat the line as something else.
bool HmcExecutor::execute(const std::string& line, std::vector<uint8_t>& reply) {
  const std::unique_ptr<hmc_command> command = parseCommandLine(line, context_);
  if (!command) return false;
  try {
    command->execute(machine_, reply);
  } catch (const std::exception& e) {
    utility::log(0, "hmc command %d failed: %s", command->getId(), e.what());
    // Commands with a header-only failure package answer it, so that the
    // client's request gets its reply; the others answer nothing.
    const bool headerFailure = dynamic_cast<const hmc_get_inverse_kinematics*>(command.get()) != nullptr ||
                               dynamic_cast<const hmc_get_inverse_kinematics_movel*>(command.get()) != nullptr ||
                               dynamic_cast<const hmc_get_flags*>(command.get()) != nullptr ||
                               dynamic_cast<const hmc_get_tp_serial_number*>(command.get()) != nullptr;
    if (headerFailure) {
      writeHeaderOnly(reply, command->getId());
    } else {
      // The command may have written part of its package before it threw; clearing drops those
      // bytes so that the client does not receive a fragment.
      reply.clear();
    }
  }
  return true;
}

}  // namespace hmc
