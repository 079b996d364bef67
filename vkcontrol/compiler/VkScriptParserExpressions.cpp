// The expression half of the program grammar: operator levels, factors,
// literals, lists and poses, calls and struct initialisers, access chains.

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace compiler {

std::unique_ptr<VkTreeNode> VkScriptParser::operatorLevel(std::uint32_t ruleId, Rule operand, std::int32_t op1,
                                                          std::int32_t op2, std::int32_t op3, std::int32_t op4,
                                                          std::int32_t op5, std::int32_t op6) {
  auto node = openNode(ruleId, false);
  node->addChild((this->*operand)());
  while (current_) {
    const std::int32_t t = current_->getType();
    if (t != op1 && t != op2 && t != op3 && t != op4 && t != op5 && t != op6) break;
    addMarker(*node);
    advance();
    node->addChild((this->*operand)());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::expression() {
  return operatorLevel(rule::expressionID, &VkScriptParser::andExpr, token::KwOr);
}

std::unique_ptr<VkTreeNode> VkScriptParser::andExpr() {
  return operatorLevel(rule::and_exprID, &VkScriptParser::negExpr, token::KwAnd, token::KwXor);
}

std::unique_ptr<VkTreeNode> VkScriptParser::negExpr() {
  auto node = openNode(rule::neg_exprID, false);
  if (currentIs(token::KwNot)) {
    addMarker(*node);
    advance();
  }
  node->addChild(relExpr());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::relExpr() {
  return operatorLevel(rule::rel_exprID, &VkScriptParser::addExpr, token::Eql, token::NotEql, token::LThn,
                       token::Gthn, token::LOrEql, token::GOrEql);
}

std::unique_ptr<VkTreeNode> VkScriptParser::addExpr() {
  return operatorLevel(rule::add_exprID, &VkScriptParser::mulExpr, token::Plus, token::Minus);
}

std::unique_ptr<VkTreeNode> VkScriptParser::mulExpr() {
  return operatorLevel(rule::mul_exprID, &VkScriptParser::factor, token::Mul, token::Div, token::Remainder);
}

std::unique_ptr<VkTreeNode> VkScriptParser::factor() {
  if (!current_) {
    throw compile_exception::syntaxErrorException(0, 0, "Cannot find tokens to start with the parsing.");
  }
  Nesting nesting(*this, factorDepth_);
  auto node = openNode(rule::factorID, false);
  switch (current_->getType()) {
    case token::Identifier: {
      if (!next_) {
        node->addChild(identifier());
        break;
      }
      if (is(next_, token::LSqrBrack) && current_->text() == "p") {
        const std::int32_t position = current_->getPosition();
        if (failedPoses_.count(position) == 0) {
          const std::int32_t line = current_->line();
          const std::int32_t column = current_->column();
          if (auto poseNode = pose()) {
            node->addChild(std::move(poseNode));
            break;
          }
          failedPoses_.insert(position);
          rewind(position, line, column);
        }
      }
      if (is(next_, token::LSqrBrack) || is(next_, token::Dot)) {
        bool endsInCall = true;
        auto chain = pointerChain(endsInCall);
        if (!endsInCall) chain->addChild(makePointerDeref());
        node->addChild(std::move(chain));
      } else if (is(next_, token::LBrack)) {
        node->addChild(funCall());
      } else {
        node->addChild(identifier());
      }
      break;
    }
    case token::Integer:
    case token::Real: node->addChild(number()); break;
    case token::Str: node->addChild(str()); break;
    case token::LBrack:
      advance();
      node->addChild(expression());
      expect(token::RBrack);
      break;
    case token::LSqrBrack: node->addChild(listExpr()); break;
    case token::Plus:
    case token::Minus: node->addChild(unaryExpr()); break;
    case token::KwTrue:
    case token::KwFalse: node->addChild(boolean()); break;
    case token::KwNone: node->addChild(literal(rule::noneID, token::KwNone)); break;
    case token::KwRun: node->addChild(threadRun()); break;
    default: syntaxError();
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::unaryExpr() {
  if (is(next_, token::Integer) || is(next_, token::Real)) {
    // A sign directly before a number is folded into the literal, whose token
    // moves one column to the left.
    std::string text = currentIs(token::Minus) ? "-" : "+";
    text += next_->text();
    advance();
    current_->setText(std::move(text));
    current_->getLocation().setColumn(current_->column() - 1);
    return number();
  }
  auto node = openNode(rule::unary_exprID, false);
  node->addChild(sign());
  node->addChild(factor());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::sign() {
  auto node = openNode(rule::signID, false);
  addMarker(*node);
  if (currentIs(token::Plus) || currentIs(token::Minus)) advance();
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::number() {
  auto node = openNode(rule::numberID, false);
  if (currentIs(token::Real)) node->addChild(literal(rule::realID, token::Real));
  else node->addChild(literal(rule::integerID, token::Integer));
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::literal(std::uint32_t ruleId, std::int32_t type) {
  auto node = openNode(ruleId, false);
  addMarker(*node);
  expect(type);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::str() {
  auto node = openNode(rule::strID, false);
  if (!current_->text().empty()) addMarker(*node);
  expect(token::Str);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::boolean() {
  auto node = openNode(rule::booleanID, false);
  if (!currentIs(token::KwTrue) && !currentIs(token::KwFalse)) syntaxError();
  addMarker(*node);
  advance();
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::identifier() {
  auto node = openNode(rule::identifierID, false);
  addMarker(*node);
  expect(token::Identifier);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::memberName() {
  auto node = openNode(rule::identifierID, false);
  addMarker(*node);
  if (token::isKeyword(current_->getType())) advance();
  else expect(token::Identifier);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::listExpr() {
  auto node = openNode(rule::list_exprID, false);
  expect(token::LSqrBrack);
  if (!currentIs(token::RSqrBrack)) {
    node->addChild(expression());
    if (!currentIs(token::RSqrBrack)) {
      expect(token::Comma);
      node->addChild(expressionList());
    }
  }
  expect(token::RSqrBrack);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::pose() {
  const ScriptPosition at = currentPosition();
  expect(token::Identifier);
  expect(token::LSqrBrack);
  auto list = expressionList();
  list->setPosition(at.line, at.column);
  std::unique_ptr<VkTreeNode> result;
  if (list->children.size() == 6) {
    list->setRuleId(rule::poseID);
    result = std::move(list);
  }
  expect(token::RSqrBrack);
  return result;
}

std::unique_ptr<VkTreeNode> VkScriptParser::expressionList() {
  auto node = openNode(rule::expression_listID, false);
  node->addChild(expression());
  while (next_ && afterNext_ && currentIs(token::Comma) &&
         !(is(next_, token::Identifier) && is(afterNext_, token::Assign))) {
    advance();
    node->addChild(expression());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::funCall() {
  if (current_->text() == "struct") return structInitializer();
  auto node = openNode(rule::fun_callID, false);
  node->addChild(identifier());
  if (currentIs(token::LBrack)) node->addChild(localFunCall());
  if (currentIs(token::Dot) || currentIs(token::LSqrBrack)) node->addChild(pointerChainTail());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::localFunCall() {
  auto node = openNode(rule::local_fun_callID, false);
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) node->addChild(actualParameters());
  expect(token::RBrack);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::actualParameters() {
  auto node = openNode(rule::actual_parametersID, false);
  if (next_ && currentIs(token::Identifier) && is(next_, token::Assign)) {
    node->addChild(namedParameters());
    return node;
  }
  node->addChild(expressionList());
  if (next_ && afterNext_ && currentIs(token::Comma) && is(next_, token::Identifier) &&
      is(afterNext_, token::Assign)) {
    advance();
    node->addChild(namedParameters());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::namedParameters() {
  auto node = openNode(rule::named_parametersID, false);
  node->addChild(assignStmt());
  while (currentIs(token::Comma)) {
    advance();
    node->addChild(assignStmt());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::assignStmt() {
  auto node = openNode(rule::assign_stmtID, false);
  node->addChild(identifier());
  expect(token::Assign);
  node->addChild(expression());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::methodCall() {
  auto node = openNode(rule::fun_callID, false);
  auto remote = openNode(rule::remote_fun_callID, false);
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) remote->addChild(actualParameters());
  expect(token::RBrack);
  node->addChild(std::move(remote));
  if (currentIs(token::Dot) || currentIs(token::LSqrBrack)) node->addChild(pointerChainTail());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::structInitializer() {
  auto node = openNode(rule::struct_initializerID, false);
  node->addChild(identifier());
  expect(token::LBrack);
  if (!currentIs(token::RBrack)) node->addChild(structMembers());
  expect(token::RBrack);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::structMembers() {
  auto node = openNode(rule::named_parametersID, false);
  node->addChild(structMember());
  while (currentIs(token::Comma)) {
    advance();
    node->addChild(structMember());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::structMember() {
  auto node = openNode(rule::assign_stmtID, false);
  node->addChild(memberName());
  expect(token::Assign);
  node->addChild(expression());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::threadRun() {
  auto node = openNode(rule::thread_runID, false);
  addMarker(*node);
  expect(token::KwRun);
  node->addChild(identifier());
  expect(token::LBrack);
  expect(token::RBrack);
  return node;
}

void VkScriptParser::addChainAccess(VkTreeNode& node, bool& endsInCall) {
  if (currentIs(token::LSqrBrack)) node.addChild(listIndex(endsInCall));
  else if (currentIs(token::Dot)) node.addChild(dotOperator(endsInCall));
}

std::unique_ptr<VkTreeNode> VkScriptParser::pointerChain(bool& endsInCall) {
  auto node = openNode(rule::pointer_chainID, false);
  node->addChild(identifier());
  addChainAccess(*node, endsInCall);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::listIndex(bool& endsInCall) {
  Nesting nesting(*this, chainDepth_);
  auto node = openNode(rule::list_indexID, false);
  expect(token::LSqrBrack);
  node->addChild(expression());
  if (currentIs(token::Comma)) {
    // A matrix index ends the chain.
    endsInCall = false;
    advance();
    node->setRuleId(rule::matrix_indexID);
    node->addChild(expression());
    expect(token::RSqrBrack);
    return node;
  }
  expect(token::RSqrBrack);
  if (currentIs(token::LSqrBrack) || currentIs(token::Dot)) addChainAccess(*node, endsInCall);
  else endsInCall = false;
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::dotOperator(bool& endsInCall) {
  Nesting nesting(*this, chainDepth_);
  auto node = openNode(rule::dot_operatorID, false);
  expect(token::Dot);
  node->addChild(memberName());
  if (currentIs(token::LSqrBrack) || currentIs(token::Dot)) {
    addChainAccess(*node, endsInCall);
  } else if (currentIs(token::LBrack)) {
    node->addChild(methodCall());
    endsInCall = true;
  } else {
    endsInCall = false;
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::pointerChainTail() {
  auto node = openNode(rule::pointer_chainID, false);
  bool endsInCall = false;
  addChainAccess(*node, endsInCall);
  if (!endsInCall) node->addChild(makePointerDeref());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::makePointerDeref() {
  TreeNodeData data;
  data.ruleId = rule::pointer_derefID;
  data.text = "deref";
  return std::make_unique<VkTreeNode>(std::move(data));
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
