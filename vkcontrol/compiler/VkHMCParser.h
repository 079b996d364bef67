#pragma once
// The parser of hmc lines: one request of a client for a computation or a
// piece of state, tagged with a request number, for example
//
//   hmc 17 get_tcp_pose([0, -1.57, 0, -1.57, 0, 0])
//
// A line is "hmc", an unsigned decimal request number, one of sixteen command
// words and that command's fixed argument list of literals: signed numbers,
// True and False, lists of six numbers, poses p[...] of six numbers, and in
// "pathb" move descriptions. "parse_expr" and "analyse_expression" take the
// text between "$" and the last "$" of the line as one raw text. Nothing is
// evaluated: every literal stays text in the tree (a sign is folded into its
// number's text), and the hmc command builder of the client interfaces reads
// the tree by rule id and child position.
//
// The tree: the root (rule 0, at "hmc") with the request-number node (rule 0,
// its digits) and the command node. Nothing after the command's ")" is
// examined, though the look-ahead still lexes up to three more tokens. Every
// refusal is the parser core's syntax error on the line.

#include <cstdint>
#include <memory>

#include "vkcontrol/compiler/VkParser.h"

namespace compiler {

// The rule ids of hmc trees. Ids 8, 9 and 21 are named but produced by no
// rule; 35, 36, 37, 40 and 41 are the program grammar's. X(name, id)
#define VK_HMC_RULES(X)                                                                                   \
  X(hmc_commandID, 0) X(hmc_pathjID, 1) X(hmc_pathbID, 2) X(hmc_get_flagsID, 3)                           \
  X(hmc_get_payload_massID, 4) X(hmc_get_joint_positionsID, 5) X(hmc_parse_exprID, 6)                    \
  X(hmc_analyse_expressionID, 7) X(hmc_nonpar_textID, 8) X(hmc_pseudo_expressionID, 9)                   \
  X(hmc_get_tcp_poseID, 10) X(hmc_get_tcp_forceID, 11) X(hmc_estimate_payloadID, 12)                     \
  X(hmc_get_inverse_kinematicsID, 13) X(hmc_get_inverse_kinematics_movelID, 14)                          \
  X(hmc_can_be_reached_by_movelID, 15) X(hmc_moveID, 16) X(hmc_is_robot_mounting_correctID, 17)          \
  X(hmc_request_safety_setupID, 18) X(move_paramsID, 19) X(vector_6dID, 20) X(bitID, 21)                 \
  X(hmc_get_tp_serial_numberID, 22) X(realID, 35) X(integerID, 36) X(booleanID, 37) X(poseID, 40)       \
  X(identifierID, 41)

namespace hmc_rule {
#define VK_HMC_RULE_ENUM(name, id) name = id,
enum Id : std::uint32_t { VK_HMC_RULES(VK_HMC_RULE_ENUM) };
#undef VK_HMC_RULE_ENUM
}  // namespace hmc_rule

// The hmc grammar's name of a rule id; "undefined_node_rule" for others.
const char* hmcRuleName(std::uint32_t ruleId);

class VkHMCParser : public VkParser {
 public:
  // Keywords stay on (True and False are keywords). The lexer is borrowed
  // and must outlive the parser. An empty line raises "Line is empty".
  explicit VkHMCParser(ILexer& lexer) : VkParser(lexer, false) {}
  ~VkHMCParser() override = default;

  // The whole line; called once per parser.
  std::unique_ptr<VkTreeNode> hmcCommand();

  // The command rules; each starts on its command word and adds its node to
  // the parent.
  void hmcPathj(VkTreeNode& parent);
  void hmcPathb(VkTreeNode& parent);
  void hmcGetFlags(VkTreeNode& parent);
  void hmcGetPayloadMass(VkTreeNode& parent);
  void hmcGetJointPositions(VkTreeNode& parent);
  void hmcParseExpr(VkTreeNode& parent);
  void hmcAnalyseExpression(VkTreeNode& parent);
  void hmcGetTcpPose(VkTreeNode& parent);
  void hmcGetTcpForce(VkTreeNode& parent);
  void hmcEstimatePayload(VkTreeNode& parent);
  void hmcGetInverseKinematics(VkTreeNode& parent);
  void hmcGetInverseKinematicsMovel(VkTreeNode& parent);
  void hmcCanBeReachedByMovel(VkTreeNode& parent);
  void hmcIsRobotMountingCorrect(VkTreeNode& parent);
  void hmcRequestSafetySetup(VkTreeNode& parent);
  void hmcGetTpSerialNumber(VkTreeNode& parent);

  // Argument rules.
  void boolean(VkTreeNode& parent);
  void vector6d(VkTreeNode& parent);
  void pose(VkTreeNode& parent);
  void hmcMove(VkTreeNode& parent);
  void moveParams(VkTreeNode& parent);
  // Folds a leading "+" or "-" into the next token's text and makes that
  // token current; a sign at the end of the line is a syntax error.
  void mergeSign();

 private:
  // A signed number as a realID leaf (an integer is accepted).
  void number(VkTreeNode& parent);
  // A signed integer as an integerID leaf.
  void integer(VkTreeNode& parent);
  // "name" "=" number, the name as an identifierID node.
  void namedNumber(VkTreeNode& parent);
  // The six numbers and "]" of a list or pose whose "[" has been read.
  void sixNumbers(VkTreeNode& node);
  // A command without arguments: word "(" ")".
  void noArguments(VkTreeNode& parent, std::uint32_t ruleId);
  // word "(" then the rule's arguments, ")" and the node added.
  void rawExpression(VkTreeNode& parent, std::uint32_t ruleId, bool guardedLookAhead);

  bool currentTextIs(const char* word) const { return current_ && current_->text() == word; }
};

}  // namespace compiler
