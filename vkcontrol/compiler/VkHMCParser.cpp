/*
 * Turns one hmc line into a tree by recursive descent: hmcCommand() reads the request number,
 * finds the command word in a table and hands the root to that word's rule. The rule opens its
 * node at the word, reads its arguments through the shared argument rules, which append children
 * in source order, and then adds the node to the root. Tokens are seen through the inherited
 * window, which expect() moves on, so a node must be opened before its token is consumed. A
 * refusal leaves by exception, and the partly built tree is freed on the way.
 */
#include "vkcontrol/compiler/VkHMCParser.h"

#include <string>
#include <utility>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"

namespace compiler {

namespace {

using Rule = void (VkHMCParser::*)(VkTreeNode&);

// Ties a command word to its rule. The table sits outside the class, so it can point only to
// public members; a new command rule must be public too.
struct CommandRow {
  const char* word;
  Rule rule;
};

// In the order the top rule compares the words.
const CommandRow kCommands[] = {
    {"pathj", &VkHMCParser::hmcPathj},
    {"pathb", &VkHMCParser::hmcPathb},
    {"get_flags", &VkHMCParser::hmcGetFlags},
    {"get_payload_mass", &VkHMCParser::hmcGetPayloadMass},
    {"get_joint_positions", &VkHMCParser::hmcGetJointPositions},
    {"parse_expr", &VkHMCParser::hmcParseExpr},
    {"analyse_expression", &VkHMCParser::hmcAnalyseExpression},
    {"get_tcp_pose", &VkHMCParser::hmcGetTcpPose},
    {"get_tcp_force", &VkHMCParser::hmcGetTcpForce},
    {"estimate_payload", &VkHMCParser::hmcEstimatePayload},
    {"get_inverse_kinematics", &VkHMCParser::hmcGetInverseKinematics},
    {"get_inverse_kinematics_movel", &VkHMCParser::hmcGetInverseKinematicsMovel},
    {"hmc_can_be_reached_by_movel", &VkHMCParser::hmcCanBeReachedByMovel},
    {"is_robot_mounting_correct", &VkHMCParser::hmcIsRobotMountingCorrect},
    {"request_safety_setup", &VkHMCParser::hmcRequestSafetySetup},
    {"get_tp_serial_number", &VkHMCParser::hmcGetTpSerialNumber},
};

// The move words of pathb, in the order the builder numbers them.
const char* const kMoveWords[] = {"movej", "movel", "movep", "movec", "optimovej", "optimovel"};

// Byte offset of a line and column (both from 1) in the text.
std::int32_t offsetOf(const std::string& text, std::int32_t line, std::int32_t column) {
  std::size_t begin = 0;
  for (std::int32_t l = 1; l < line; ++l) {
    const std::size_t lf = text.find('\n', begin);
    if (lf == std::string::npos) break;
    begin = lf + 1;
  }
  return static_cast<std::int32_t>(begin) + column - 1;
}

}  // namespace

// Expands the rule list into one case per id and returns the enumerator's spelling, suffix
// included: 20 gives "vector_6dID". Two rules sharing an id would be duplicate cases and would not
// compile.
const char* hmcRuleName(std::uint32_t ruleId) {
#define VK_HMC_RULE_NAME(name, id) \
  case id:                         \
    return #name;
  switch (ruleId) {
    VK_HMC_RULES(VK_HMC_RULE_NAME)
    default:
      return "undefined_node_rule";
  }
#undef VK_HMC_RULE_NAME
}

// ---- Top rule -----------------------------------------------------------------

std::unique_ptr<VkTreeNode> VkHMCParser::hmcCommand() {
  auto root = openNode(hmc_rule::hmc_commandID, false);
  if (!currentTextIs("hmc")) syntaxError();
  expect(token::Identifier);
  // On a line of only "hmc" there is no current token here, so openNode() raises the error before
  // expect() runs.
  root->addChild(openNode(hmc_rule::hmc_commandID, true));
  expect(token::Integer);
  if (current_) {
    for (const CommandRow& row : kCommands) {
      // Whole texts are compared, so "get_inverse_kinematics" cannot catch
      // "get_inverse_kinematics_movel", whatever the order of the rows.
      if (current_->text() == row.word) {
        (this->*row.rule)(*root);
        return root;
      }
    }
  }
  syntaxError();
}

// ---- Commands -----------------------------------------------------------------

void VkHMCParser::noArguments(VkTreeNode& parent, std::uint32_t ruleId) {
  // The empty brackets are required, and the node stays a leaf placed at the command word.
  auto node = openNode(ruleId, false);
  expect(token::Identifier);
  expect(token::LBrack);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetFlags(VkTreeNode& parent) { noArguments(parent, hmc_rule::hmc_get_flagsID); }
void VkHMCParser::hmcGetPayloadMass(VkTreeNode& parent) { noArguments(parent, hmc_rule::hmc_get_payload_massID); }
void VkHMCParser::hmcIsRobotMountingCorrect(VkTreeNode& parent) {
  noArguments(parent, hmc_rule::hmc_is_robot_mounting_correctID);
}
void VkHMCParser::hmcRequestSafetySetup(VkTreeNode& parent) {
  noArguments(parent, hmc_rule::hmc_request_safety_setupID);
}
void VkHMCParser::hmcGetTpSerialNumber(VkTreeNode& parent) {
  noArguments(parent, hmc_rule::hmc_get_tp_serial_numberID);
}

void VkHMCParser::hmcPathj(VkTreeNode& parent) {
  // The children are list, list, number, with a name and a number added after either list that has
  // a radius. There are thus 3 to 7 children, and the places of the later ones shift.
  auto node = openNode(hmc_rule::hmc_pathjID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  for (int i = 0; i < 2; ++i) {
    vector6d(*node);
    // An optional blend radius: ", r = number".
    if (currentTextIs(",") && next_ && next_->text() == "r") {
      // A comma alone does not tell a radius from the next argument, hence the look at next_
      // first. Without an "r" the comma is left for the expect() after this block.
      expect(token::Comma);
      namedNumber(*node);
    }
    expect(token::Comma);
  }
  number(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcPathb(VkTreeNode& parent) {
  // The node keeps the word as its text. Its six children have fixed places: list, boolean, move,
  // boolean, move, number.
  auto node = openNode(hmc_rule::hmc_pathbID, true);
  expect(token::Identifier);
  expect(token::LBrack);
  vector6d(*node);
  for (int i = 0; i < 2; ++i) {
    expect(token::Comma);
    boolean(*node);
    expect(token::Comma);
    hmcMove(*node);
  }
  expect(token::Comma);
  number(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetJointPositions(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_get_joint_positionsID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  boolean(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetTcpForce(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_get_tcp_forceID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  boolean(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetTcpPose(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_get_tcp_poseID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  vector6d(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcEstimatePayload(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_estimate_payloadID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  // Eight children result, four poses and then four lists. Each pose is followed by its comma, so
  // the fourth comma already separates the poses from the lists, and the second loop needs commas
  // only between lists.
  for (int i = 0; i < 4; ++i) {
    pose(*node);
    expect(token::Comma);
  }
  for (int i = 0; i < 4; ++i) {
    if (i > 0) expect(token::Comma);
    vector6d(*node);
  }
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetInverseKinematics(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_get_inverse_kinematicsID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  vector6d(*node);
  expect(token::Comma);
  vector6d(*node);
  // Optional: a third list, then optionally a boolean.
  if (currentTextIs(",")) {
    expect(token::Comma);
    vector6d(*node);
    // A boolean can be reached only after a third list, so the node has two, three or four
    // children, and the count tells the forms apart.
    if (currentTextIs(",")) {
      expect(token::Comma);
      boolean(*node);
    }
  }
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcGetInverseKinematicsMovel(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_get_inverse_kinematics_movelID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  vector6d(*node);
  expect(token::Comma);
  vector6d(*node);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcCanBeReachedByMovel(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::hmc_can_be_reached_by_movelID, false);
  expect(token::Identifier);
  expect(token::LBrack);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) expect(token::Comma);
    vector6d(*node);
  }
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcParseExpr(VkTreeNode& parent) { rawExpression(parent, hmc_rule::hmc_parse_exprID, false); }

void VkHMCParser::hmcAnalyseExpression(VkTreeNode& parent) {
  rawExpression(parent, hmc_rule::hmc_analyse_expressionID, true);
}

// Reads the commands whose argument is raw text: it consumes the word, "(" and "$", then refills
// the window from the source so that the expression becomes one token. With guardedLookAhead, an
// expression whose first tokens the lexer refuses is still read; without it, the lexer's error
// leaves this method.
void VkHMCParser::rawExpression(VkTreeNode& parent, std::uint32_t ruleId, bool guardedLookAhead) {
  const char* word = ruleId == hmc_rule::hmc_parse_exprID ? "parse_expr" : "analyse_expression";
  if (!currentTextIs(word)) syntaxError();
  auto node = openNode(ruleId, false);
  if (!guardedLookAhead) {
    // Each expect() lexes one more token, so once "$" is consumed up to three tokens of the
    // expression have been lexed, and an error in them has been raised.
    expect(token::Identifier);
    expect(token::LBrack);
    expect(token::DolarSign);
  } else {
    // The word must be followed by "(" and "$"; else the error is at the word.
    if (!currentIs(token::Identifier) || !is(next_, token::LBrack) || !is(afterNext_, token::DolarSign)) {
      syntaxError();
    }
    // Copied now because the expect() calls below move the "$" through the window, and one that
    // throws leaves the window partly shifted.
    const std::int32_t dollarLine = afterNext_->line();
    const std::int32_t dollarColumn = afterNext_->column();
    try {
      expect(token::Identifier);
      expect(token::LBrack);
      expect(token::DolarSign);
    } catch (const compile_exception::syntaxErrorLexerException&) {
      // The expression need not be lexically valid: read it raw from just
      // after the opening "$", wherever the look-ahead stopped.
      utility::log(utility::LOG_WARNING, "VkHMCParser::%s detected a possibly malformed expression",
                   "hmc_analyse_expression");
      // In "hmc 1 analyse_expression($x$)" the opening "$" is at column 26, so offsetOf() gives 25
      // and the expression starts at offset 26. The token made here only carries that position to
      // rescanRawUpTo(), which replaces it.
      const std::int32_t afterDollar = offsetOf(lexer_.getSource(), dollarLine, dollarColumn) + 1;
      current_ = std::make_unique<Token>(Location(dollarLine, dollarColumn + 1), token::Identifier, afterDollar,
                                         std::string());
    }
  }
  // The expression runs up to the last "$" of the line.
  const std::string source = lexer_.getSource();
  // Searching from the end lets the expression itself contain "$": "$a$b$" yields the text "a$b".
  const std::size_t end = source.rfind('$');
  // Drops the look-ahead lexed from inside the expression. On a well-formed line the window then
  // holds the raw text, the closing "$" and ")".
  rescanRawUpTo(end == std::string::npos ? -1 : static_cast<std::int32_t>(end));
  if (!current_) syntaxError();
  // The node was opened at the command word, so its position is the word's while its text is the
  // expression.
  node->mutableData().text = current_->text();
  expect(token::Identifier);
  expect(token::DolarSign);
  expect(token::RBrack);
  parent.addChild(std::move(node));
}

// ---- Arguments ----------------------------------------------------------------

void VkHMCParser::mergeSign() {
  // Without a sign nothing changes. For "-1.57" the number token's text becomes "-1.57" and the
  // sign token is dropped; the number keeps its type for the caller's expect(). Only one sign is
  // folded: in "--1" the second sign becomes the current token and is refused as a number.
  if (!currentIs(token::Minus) && !currentIs(token::Plus)) return;
  if (!next_) syntaxError();
  next_->setText((currentIs(token::Minus) ? "-" : "+") + next_->text());
  expect(current_->getType());
}

void VkHMCParser::number(VkTreeNode& parent) {
  // Has to come before openNode(), so that the leaf takes the text with the sign. The leaf's
  // column is that of the digits, not of the sign.
  mergeSign();
  parent.addChild(openNode(hmc_rule::realID, true));
  expect(token::Real);
}

void VkHMCParser::integer(VkTreeNode& parent) {
  mergeSign();
  parent.addChild(openNode(hmc_rule::integerID, true));
  // Stricter than number(): a Real such as "1.0" is refused here.
  expect(token::Integer);
}

void VkHMCParser::namedNumber(VkTreeNode& parent) {
  // Name and number become two siblings in the parent, not a nested node. The name is not compared
  // here; the callers have already looked at it.
  parent.addChild(openNode(hmc_rule::identifierID, true));
  expect(token::Identifier);
  expect(token::Assign);
  number(parent);
}

void VkHMCParser::boolean(VkTreeNode& parent) {
  parent.addChild(openNode(hmc_rule::booleanID, true));
  if (!currentIs(token::KwTrue) && !currentIs(token::KwFalse)) syntaxError();
  expect(current_->getType());
}

void VkHMCParser::sixNumbers(VkTreeNode& node) {
  // A shorter list fails at a missing comma, a longer one at the "]" expected after the sixth
  // number.
  for (int i = 0; i < 5; ++i) {
    number(node);
    expect(token::Comma);
  }
  number(node);
  expect(token::RSqrBrack);
}

void VkHMCParser::vector6d(VkTreeNode& parent) {
  auto node = openNode(hmc_rule::vector_6dID, false);
  expect(token::LSqrBrack);
  sixNumbers(*node);
  parent.addChild(std::move(node));
}

void VkHMCParser::pose(VkTreeNode& parent) {
  if (!currentTextIs("p")) syntaxError();
  auto node = openNode(hmc_rule::poseID, false);
  expect(token::Identifier);
  expect(token::LSqrBrack);
  sixNumbers(*node);
  parent.addChild(std::move(node));
}

void VkHMCParser::hmcMove(VkTreeNode& parent) {
  // The node's text is the move word, which tells the kinds of move apart. The first child is a
  // pose or a list; "movec" adds a second child, which must be a pose.
  auto node = openNode(hmc_rule::hmc_moveID, true);
  bool known = false;
  for (const char* move : kMoveWords) known = known || currentTextIs(move);
  if (!known) syntaxError();
  const bool circular = currentTextIs("movec");
  expect(token::Identifier);
  expect(token::LBrack);
  if (currentTextIs("p")) {
    pose(*node);
  } else {
    vector6d(*node);
  }
  if (circular) {
    expect(token::Comma);
    pose(*node);
  }
  if (currentTextIs(",")) {
    expect(token::Comma);
    // These parameters go into a nested move_paramsID node, whereas radius and mode are added to
    // the move node as flat pairs.
    if (currentTextIs("t") || currentTextIs("v") || currentTextIs("a")) {
      moveParams(*node);
      if (currentTextIs(",")) expect(token::Comma);
    }
    // Radius and mode, in either order, each possibly twice.
    for (int pass = 0; pass < 2; ++pass) {
      // For "mode=1, r=0.05" the first pass finds no "r" and takes the mode, and the second pass
      // takes the radius.
      if (currentTextIs("r")) {
        namedNumber(*node);
        if (currentTextIs(",")) expect(token::Comma);
      }
      if (currentTextIs("mode")) {
        node->addChild(openNode(hmc_rule::identifierID, true));
        expect(token::Identifier);
        expect(token::Assign);
        integer(*node);
        if (currentTextIs(",")) expect(token::Comma);
      }
    }
  }
  parent.addChild(std::move(node));
  expect(token::RBrack);
}

void VkHMCParser::moveParams(VkTreeNode& parent) {
  // Accepts t, v, a, or a followed by v. In "v=1, a=2" only v is read here, and the "a" is then
  // refused by hmcMove().
  auto node = openNode(hmc_rule::move_paramsID, false);
  if (currentTextIs("t") || currentTextIs("v")) {
    namedNumber(*node);
  } else if (currentTextIs("a")) {
    namedNumber(*node);
    if (currentTextIs(",")) {
      // The comma is consumed before it is known whether "v" follows. In "a=1, r=0.05" the caller
      // therefore finds "r" as the current token, which is why its own comma is optional.
      expect(token::Comma);
      if (currentTextIs("v")) namedNumber(*node);
    }
  }
  parent.addChild(std::move(node));
}

}  // namespace compiler
