// The expression half of the program grammar: operator levels, factors,
// literals, lists and poses, calls and struct initialisers, access chains.

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace compiler {

namespace {

// The operator levels of an expression, outermost first: or, and, not,
// comparison, sum, product. Each level's node holds its operands (the nodes
// of the next level) with a marker per operator between them; the not level
// holds an optional marker and one comparison; the product's operands are
// factors.
constexpr std::size_t kLevels = 6;
constexpr std::size_t kNotLevel = 2;
constexpr std::uint32_t kLevelRules[kLevels] = {rule::expressionID, rule::and_exprID, rule::neg_exprID,
                                                rule::rel_exprID,   rule::add_exprID, rule::mul_exprID};

// The level whose operator the token type is; kLevels for none.
std::size_t operatorLevelOf(std::int32_t type) {
  switch (type) {
    case token::KwOr: return 0;
    case token::KwAnd:
    case token::KwXor: return 1;
    case token::Eql:
    case token::NotEql:
    case token::LThn:
    case token::Gthn:
    case token::LOrEql:
    case token::GOrEql: return 3;
    case token::Plus:
    case token::Minus: return 4;
    case token::Mul:
    case token::Div:
    case token::Remainder: return 5;
    default: return kLevels;
  }
}

}  // namespace

// The levels are parsed in one loop with the open node of each level at
// hand, not by a call per level: a nested expression (parentheses, list
// elements, arguments) then costs a few frames per nesting level instead of
// a dozen, which keeps the stack of hostile nesting small. The tree is the
// one a function per level builds: after an operator of level k, a new
// operand of level k + 1 is opened down to a factor.
void VkScriptParser::expression(VkTreeNode& parent) {
  VkTreeNode* levels[kLevels] = {};
  std::size_t from = 0;
  VkTreeNode* above = &parent;
  for (;;) {
    for (std::size_t level = from; level < kLevels; ++level) {
      levels[level] = &open(*above, kLevelRules[level]);
      above = levels[level];
      if (level == kNotLevel && currentIs(token::KwNot)) {
        addMarker(*levels[level]);
        advance();
      }
    }
    factor(*levels[kLevels - 1]);
    if (!current_) return;
    const std::size_t level = operatorLevelOf(current_->getType());
    if (level == kLevels) return;
    addMarker(*levels[level]);
    advance();
    from = level + 1;
    above = levels[level];
  }
}

void VkScriptParser::factor(VkTreeNode& parent) {
  if (!current_) {
    throw compile_exception::syntaxErrorException(0, 0, "Cannot find tokens to start with the parsing.");
  }
  Nesting nesting(*this, factorDepth_);
  VkTreeNode& node = open(parent, rule::factorID);
  switch (current_->getType()) {
    case token::Identifier: factorName(node); break;
    case token::Integer:
    case token::Real: number(node); break;
    case token::Str: str(node); break;
    case token::LBrack: parenthesised(node); break;
    case token::LSqrBrack: listExpr(node); break;
    case token::Plus:
    case token::Minus: unaryExpr(node); break;
    case token::KwTrue:
    case token::KwFalse: boolean(node); break;
    case token::KwNone: literal(node, rule::noneID, token::KwNone); break;
    case token::KwRun: threadRun(node); break;
    default: syntaxError();
  }
}

void VkScriptParser::parenthesised(VkTreeNode& node) {
  advance();
  expression(node);
  expect(token::RBrack);
}

void VkScriptParser::factorName(VkTreeNode& node) {
  if (!next_) {
    identifier(node);
    return;
  }
  if (is(next_, token::LSqrBrack) && current_->text() == "p" && tryPose(node)) return;
  if (is(next_, token::LSqrBrack) || is(next_, token::Dot)) {
    bool endsInCall = true;
    VkTreeNode& chain = pointerChain(node, endsInCall);
    if (!endsInCall) addPointerDeref(chain);
  } else if (is(next_, token::LBrack)) {
    funCall(node);
  } else {
    identifier(node);
  }
}

// Kept out of factorName so that its locals stay off the stack of nested
// index expressions.
__attribute__((noinline)) bool VkScriptParser::tryPose(VkTreeNode& node) {
  // A failed pose reading at this token is not tried again: nested attempts
  // would otherwise double the work at each level.
  const std::int32_t position = current_->getPosition();
  if (failedPoses_.count(position) != 0) return false;
  const std::int32_t line = current_->line();
  const std::int32_t column = current_->column();
  if (pose(node)) return true;
  failedPoses_.insert(position);
  rewind(position, line, column);
  return false;
}

// Kept out of unaryExpr so that its text stays off the stack of nested signs.
__attribute__((noinline)) void VkScriptParser::signedNumber(VkTreeNode& parent) {
  // A sign directly before a number is folded into the literal, whose token
  // moves one column to the left.
  std::string text = currentIs(token::Minus) ? "-" : "+";
  text += next_->text();
  advance();
  current_->setText(std::move(text));
  current_->getLocation().setColumn(current_->column() - 1);
  number(parent);
}

void VkScriptParser::unaryExpr(VkTreeNode& parent) {
  if (is(next_, token::Integer) || is(next_, token::Real)) {
    signedNumber(parent);
    return;
  }
  VkTreeNode& node = open(parent, rule::unary_exprID);
  sign(node);
  factor(node);
}

void VkScriptParser::sign(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::signID);
  addMarker(node);
  if (currentIs(token::Plus) || currentIs(token::Minus)) advance();
}

void VkScriptParser::number(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::numberID);
  if (currentIs(token::Real)) literal(node, rule::realID, token::Real);
  else literal(node, rule::integerID, token::Integer);
}

void VkScriptParser::literal(VkTreeNode& parent, std::uint32_t ruleId, std::int32_t type) {
  VkTreeNode& node = open(parent, ruleId);
  addMarker(node);
  expect(type);
}

void VkScriptParser::str(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::strID);
  if (!current_->text().empty()) addMarker(node);
  expect(token::Str);
}

void VkScriptParser::boolean(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::booleanID);
  if (!currentIs(token::KwTrue) && !currentIs(token::KwFalse)) syntaxError();
  addMarker(node);
  advance();
}

void VkScriptParser::identifier(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::identifierID);
  addMarker(node);
  expect(token::Identifier);
}

void VkScriptParser::memberName(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::identifierID);
  addMarker(node);
  if (token::isKeyword(current_->getType())) advance();
  else expect(token::Identifier);
}

void VkScriptParser::listExpr(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::list_exprID);
  expect(token::LSqrBrack);
  if (!currentIs(token::RSqrBrack)) {
    expression(node);
    if (!currentIs(token::RSqrBrack)) {
      expect(token::Comma);
      expressionList(node);
    }
  }
  expect(token::RSqrBrack);
}

bool VkScriptParser::pose(VkTreeNode& parent) {
  const ScriptPosition at = currentPosition();
  expect(token::Identifier);
  expect(token::LSqrBrack);
  expressionList(parent);
  VkTreeNode& list = *parent.children.back();
  list.setPosition(at.line, at.column);
  const bool isPose = list.children.size() == 6;
  if (isPose) list.setRuleId(rule::poseID);
  expect(token::RSqrBrack);
  if (!isPose) parent.children.pop_back();
  return isPose;
}

void VkScriptParser::expressionList(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::expression_listID);
  expression(node);
  while (next_ && afterNext_ && currentIs(token::Comma) &&
         !(is(next_, token::Identifier) && is(afterNext_, token::Assign))) {
    advance();
    expression(node);
  }
}

void VkScriptParser::funCall(VkTreeNode& parent) {
  if (current_->text() == "struct") {
    structInitializer(parent);
    return;
  }
  VkTreeNode& node = open(parent, rule::fun_callID);
  identifier(node);
  if (currentIs(token::LBrack)) localFunCall(node);
  if (currentIs(token::Dot) || currentIs(token::LSqrBrack)) pointerChainTail(node);
}

void VkScriptParser::localFunCall(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::local_fun_callID);
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) actualParameters(node);
  expect(token::RBrack);
}

void VkScriptParser::actualParameters(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::actual_parametersID);
  if (next_ && currentIs(token::Identifier) && is(next_, token::Assign)) {
    namedParameters(node);
    return;
  }
  expressionList(node);
  if (next_ && afterNext_ && currentIs(token::Comma) && is(next_, token::Identifier) &&
      is(afterNext_, token::Assign)) {
    advance();
    namedParameters(node);
  }
}

void VkScriptParser::namedParameters(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::named_parametersID);
  assignStmt(node);
  while (currentIs(token::Comma)) {
    advance();
    assignStmt(node);
  }
}

void VkScriptParser::assignStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::assign_stmtID);
  identifier(node);
  expect(token::Assign);
  expression(node);
}

void VkScriptParser::methodCall(VkTreeNode& parent) {
  // Both nodes stand at the "(".
  VkTreeNode& node = open(parent, rule::fun_callID);
  VkTreeNode& remote = open(node, rule::remote_fun_callID);
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) actualParameters(remote);
  expect(token::RBrack);
  if (currentIs(token::Dot) || currentIs(token::LSqrBrack)) pointerChainTail(node);
}

void VkScriptParser::structInitializer(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::struct_initializerID);
  identifier(node);
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) structMembers(node);
  expect(token::RBrack);
}

void VkScriptParser::structMembers(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::named_parametersID);
  structMember(node);
  while (currentIs(token::Comma)) {
    advance();
    structMember(node);
  }
}

void VkScriptParser::structMember(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::assign_stmtID);
  memberName(node);
  expect(token::Assign);
  expression(node);
}

void VkScriptParser::threadRun(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::thread_runID);
  addMarker(node);
  expect(token::KwRun);
  identifier(node);
  expect(token::LBrack);
  expect(token::RBrack);
}

void VkScriptParser::addChainAccess(VkTreeNode& node, bool& endsInCall) {
  if (currentIs(token::LSqrBrack)) listIndex(node, endsInCall);
  else if (currentIs(token::Dot)) dotOperator(node, endsInCall);
}

VkTreeNode& VkScriptParser::pointerChain(VkTreeNode& parent, bool& endsInCall) {
  VkTreeNode& node = open(parent, rule::pointer_chainID);
  identifier(node);
  addChainAccess(node, endsInCall);
  return node;
}

void VkScriptParser::listIndex(VkTreeNode& parent, bool& endsInCall) {
  Nesting nesting(*this, chainDepth_);
  VkTreeNode& node = open(parent, rule::list_indexID);
  expect(token::LSqrBrack);
  expression(node);
  if (currentIs(token::Comma)) {
    // A matrix index ends the chain.
    endsInCall = false;
    advance();
    node.setRuleId(rule::matrix_indexID);
    expression(node);
    expect(token::RSqrBrack);
    return;
  }
  expect(token::RSqrBrack);
  if (currentIs(token::LSqrBrack) || currentIs(token::Dot)) addChainAccess(node, endsInCall);
  else endsInCall = false;
}

void VkScriptParser::dotOperator(VkTreeNode& parent, bool& endsInCall) {
  Nesting nesting(*this, chainDepth_);
  VkTreeNode& node = open(parent, rule::dot_operatorID);
  expect(token::Dot);
  memberName(node);
  if (currentIs(token::LSqrBrack) || currentIs(token::Dot)) {
    addChainAccess(node, endsInCall);
  } else if (currentIs(token::LBrack)) {
    methodCall(node);
    endsInCall = true;
  } else {
    endsInCall = false;
  }
}

void VkScriptParser::pointerChainTail(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::pointer_chainID);
  bool endsInCall = false;
  addChainAccess(node, endsInCall);
  if (!endsInCall) addPointerDeref(node);
}

__attribute__((noinline)) void VkScriptParser::addPointerDeref(VkTreeNode& chain) {
  TreeNodeData data;
  data.ruleId = rule::pointer_derefID;
  data.text = "deref";
  chain.addChild(std::make_unique<VkTreeNode>(std::move(data)));
}

void VkScriptParser::rewind(std::int32_t position, std::int32_t line, std::int32_t column) {
  lexer_.seek(position);
  lexer_.setLine(line);
  lexer_.setColumn(column);
  advance();
  advance();
  advance();
}

}  // namespace compiler
