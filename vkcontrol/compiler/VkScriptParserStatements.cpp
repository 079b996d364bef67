// The statement half of the program grammar: the program rule, statement
// lists, the statement dispatch with its chain-assignment attempt, and every
// statement construct.

#include <atomic>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace compiler {

namespace {
std::atomic<bool> gStandAloneForbidden{false};
}  // namespace

void setStandAloneExpressionsForbidden(bool forbidden) {
  gStandAloneForbidden.store(forbidden, std::memory_order_relaxed);
}

bool standAloneExpressionsForbidden() { return gStandAloneForbidden.load(std::memory_order_relaxed); }

std::unique_ptr<VkTreeNode> VkScriptParser::program() {
  auto node = openNode(rule::programID, false);
  if (!currentIs(token::KwDef) && !currentIs(token::KwSec)) syntaxError();
  advance();
  node->addChild(identifier());
  expect(token::LBrack);
  expect(token::RBrack);
  expect(token::Colon);
  statementList(*node, false);
  expect(token::KwEnd);
  // The text after "end" is not parsed; the window still reads ahead.
  advance();
  return node;
}

void VkScriptParser::statementList(VkTreeNode& parent, bool toEndOnly) {
  while (current_) {
    if (!toEndOnly && currentIs(token::KwEnd)) break;
    parent.addChild(statement());
  }
}

void VkScriptParser::throwStandAlone() const {
  if (!current_) throw compile_exception::compileErrorStandAloneExpressionIsNotAllowedException(0, 0);
  throw compile_exception::compileErrorStandAloneExpressionIsNotAllowedException(current_->line(),
                                                                                 current_->column());
}

std::unique_ptr<VkTreeNode> VkScriptParser::standAloneExpression() {
  if (standAloneExpressionsForbidden()) throwStandAlone();
  return expression();
}

std::unique_ptr<VkTreeNode> VkScriptParser::statement() {
  Nesting nesting(*this, statementDepth_);
  auto node = openNode(rule::statementID, false);
  std::unique_ptr<VkTreeNode> child;
  switch (current_->getType()) {
    case token::Identifier:
      if (is(next_, token::Assign)) child = assignStmt();
      else if (is(next_, token::LSqrBrack) || is(next_, token::Dot)) child = chainAssignmentOrExpression();
      else if (is(next_, token::LBrack)) child = funCall();
      else child = standAloneExpression();
      break;
    case token::DolarSign: child = labelStmt(); break;
    case token::KwDef: child = funDef(); break;
    case token::KwReturn: child = returnStmt(); break;
    case token::KwJump: child = jumpStmt(); break;
    case token::KwIf: child = ifStmt(); break;
    case token::KwWhile: child = whileStmt(); break;
    case token::KwBreak: child = keywordStmt(rule::break_stmtID); break;
    case token::KwContinue: child = keywordStmt(rule::continue_stmtID); break;
    case token::KwPause: child = keywordStmt(rule::pause_stmtID); break;
    case token::KwHalt: child = keywordStmt(rule::halt_stmtID); break;
    case token::KwThread: child = threadDef(); break;
    case token::KwRun: child = threadRun(); break;
    case token::KwKill: child = threadKillOrJoin(rule::thread_killID); break;
    case token::KwJoin: child = threadKillOrJoin(rule::thread_joinID); break;
    case token::KwEnterCritical: child = criticalSection(); break;
    case token::KwLocal: child = scopedAssignStmt(rule::local_assign_stmtID); break;
    case token::KwGlobal: child = scopedAssignStmt(rule::global_assign_stmtID); break;
    case token::KwGlobalShared:
      child = is(afterNext_, token::Assign) ? scopedAssignStmt(rule::shared_assign_stmtID) : sharedDeclStmt();
      break;
    default: child = standAloneExpression(); break;
  }
  node->addChild(std::move(child));
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::chainAssignmentOrExpression() {
  const std::int32_t position = current_->getPosition();
  const std::int32_t line = current_->line();
  const std::int32_t column = current_->column();
  try {
    return assignPointerStmt();
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::compileErrorCannotAssignToFunctionCallException&) {
  }
  rewind(position, line, column);
  if (!standAloneExpressionsForbidden()) return expression();
  bool endsInCall = false;
  auto chain = pointerChain(endsInCall);
  if (!endsInCall) throwStandAlone();
  return chain;
}

std::unique_ptr<VkTreeNode> VkScriptParser::assignPointerStmt() {
  auto node = openNode(rule::assign_pointer_stmtID, false);
  bool endsInCall = true;
  node->addChild(pointerChain(endsInCall));
  if (endsInCall) {
    const std::int32_t line = current_ ? current_->line() : 0;
    const std::int32_t column = current_ ? current_->column() : 0;
    throw compile_exception::syntaxErrorOnLineException(line, column, line, "Cannot assign to a function call");
  }
  expect(token::Assign);
  node->addChild(expression());
  return node;
}

void VkScriptParser::body(VkTreeNode& node, std::int32_t stop1, std::int32_t stop2, std::int32_t stop3) {
  while (current_ && !currentIs(stop1) && !currentIs(stop2) && !currentIs(stop3)) {
    node.addChild(statement());
  }
}

std::unique_ptr<VkTreeNode> VkScriptParser::labelStmt() {
  auto node = openNode(rule::label_stmtID, false);
  addMarker(*node);
  expect(token::DolarSign);
  node->addChild(literal(rule::integerID, token::Integer));
  node->addChild(str());
  if (currentIs(token::Str)) node->addChild(str());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::jumpStmt() {
  auto node = openNode(rule::jump_stmtID, false);
  addMarker(*node);
  expect(token::KwJump);
  node->addChild(literal(rule::integerID, token::Integer));
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::returnStmt() {
  auto node = openNode(rule::return_stmtID, false);
  addMarker(*node);
  expect(token::KwReturn);
  node->addChild(expression());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::keywordStmt(std::uint32_t ruleId) {
  auto node = openNode(ruleId, false);
  const std::int32_t keyword = current_->getType();
  addMarker(*node);
  expect(keyword);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::ifStmt() {
  auto node = openNode(rule::if_stmtID, false);
  expect(token::KwIf);
  node->addChild(expression());
  expect(token::Colon);
  body(*node, token::KwEnd, token::KwElif, token::KwElse);
  while (currentIs(token::KwElif)) {
    addMarker(*node);
    advance();
    node->addChild(expression());
    expect(token::Colon);
    body(*node, token::KwEnd, token::KwElif, token::KwElse);
  }
  if (currentIs(token::KwElse)) {
    addMarker(*node);
    advance();
    expect(token::Colon);
    body(*node, token::KwEnd);
  }
  expect(token::KwEnd);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::whileStmt() {
  auto node = openNode(rule::while_stmtID, false);
  expect(token::KwWhile);
  node->addChild(expression());
  expect(token::Colon);
  body(*node, token::KwEnd);
  expect(token::KwEnd);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::funDef() {
  auto node = openNode(rule::fun_defID, false);
  addMarker(*node);
  expect(token::KwDef);
  node->addChild(identifier());
  expect(token::LBrack);
  if (currentIs(token::Identifier)) node->addChild(formalParameters());
  expect(token::RBrack);
  expect(token::Colon);
  body(*node, token::KwEnd);
  expect(token::KwEnd);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::threadDef() {
  auto node = openNode(rule::thread_defID, false);
  addMarker(*node);
  expect(token::KwThread);
  node->addChild(identifier());
  expect(token::LBrack);
  expect(token::RBrack);
  expect(token::Colon);
  body(*node, token::KwEnd);
  expect(token::KwEnd);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::criticalSection() {
  auto node = openNode(rule::critical_sectionID, false);
  addMarker(*node);
  expect(token::KwEnterCritical);
  body(*node, token::KwExitCritical);
  expect(token::KwExitCritical);
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::threadKillOrJoin(std::uint32_t ruleId) {
  auto node = openNode(ruleId, false);
  const std::int32_t keyword = current_->getType();
  addMarker(*node);
  expect(keyword);
  node->addChild(identifier());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::scopedAssignStmt(std::uint32_t ruleId) {
  auto node = openNode(ruleId, false);
  advance();  // "local", "global" or "global_shared", checked by the caller
  node->addChild(identifier());
  expect(token::Assign);
  node->addChild(expression());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::sharedDeclStmt() {
  auto node = openNode(rule::shared_decl_stmtID, false);
  expect(token::KwGlobalShared);
  node->addChild(identifier());
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::formalParameters() {
  auto node = openNode(rule::formal_parametersID, false);
  if (next_ && currentIs(token::Identifier) && !is(next_, token::Assign)) {
    node->addChild(identifierList());
  } else {
    node->addChild(namedParameters());
  }
  if (currentIs(token::Comma)) {
    advance();
    node->addChild(namedParameters());
  }
  return node;
}

std::unique_ptr<VkTreeNode> VkScriptParser::identifierList() {
  auto node = openNode(rule::identifier_listID, false);
  node->addChild(identifier());
  while (next_ && afterNext_ && currentIs(token::Comma) && is(next_, token::Identifier) &&
         !is(afterNext_, token::Assign)) {
    advance();
    node->addChild(identifier());
  }
  return node;
}

}  // namespace compiler
