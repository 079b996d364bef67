// The statement half of the program grammar: the program rule, statement
// lists, the statement dispatch with its chain-assignment attempt, and every
// statement construct.

#include <atomic>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace compiler {

namespace {
// Relaxed order is enough because no other data is published through the flag. Parsers read it
// anew at each check, so a change made during a parse affects the statements still to come.
std::atomic<bool> gStandAloneForbidden{false};

// The holder must have a child. The node is moved out before the caller's local holder is
// destroyed, which would otherwise take the tree with it.
std::unique_ptr<VkTreeNode> takeLastChild(VkTreeNode& holder) {
  std::unique_ptr<VkTreeNode> node = std::move(holder.children.back());
  holder.children.pop_back();
  return node;
}
}  // namespace

void setStandAloneExpressionsForbidden(bool forbidden) {
  gStandAloneForbidden.store(forbidden, std::memory_order_relaxed);
}

bool standAloneExpressionsForbidden() { return gStandAloneForbidden.load(std::memory_order_relaxed); }

__attribute__((noinline)) VkTreeNode& VkScriptParser::open(VkTreeNode& parent, std::uint32_t ruleId, bool takeText) {
  // Built in place: not handed through owners by value.
  std::unique_ptr<VkTreeNode> node(newNode(ruleId, takeText));
  // The reference is taken before append takes over the owner. It stays valid when the parent's
  // child array grows, since growing moves the owning pointers and not the nodes.
  VkTreeNode& opened = *node;
  parent.children.append(node);
  return opened;
}

// The opening keyword adds no child, so the children are the name followed by the statements,
// whether the text began with "def" or "sec".
std::unique_ptr<VkTreeNode> VkScriptParser::program() {
  VkTreeNode holder;
  VkTreeNode& node = open(holder, rule::programID);
  if (!currentIs(token::KwDef) && !currentIs(token::KwSec)) syntaxError();
  advance();
  identifier(node);
  expect(token::LBrack);
  expect(token::RBrack);
  expect(token::Colon);
  statementList(node, false);
  expect(token::KwEnd);
  // The text after "end" is not parsed; the window still reads ahead.
  advance();
  return takeLastChild(holder);
}

// With toEndOnly set, an "end" is handed to statement() like any other token and refused there,
// because no statement or expression starts with it.
void VkScriptParser::statementList(VkTreeNode& parent, bool toEndOnly) {
  while (current_) {
    if (!toEndOnly && currentIs(token::KwEnd)) break;
    statement(parent);
  }
}

// Needs a current token, because the rule reads its type at once; statementList and body test for
// one before each call.
std::unique_ptr<VkTreeNode> VkScriptParser::statement() {
  VkTreeNode holder;
  statement(holder);
  return takeLastChild(holder);
}

std::unique_ptr<VkTreeNode> VkScriptParser::expression() {
  VkTreeNode holder;
  expression(holder);
  return takeLastChild(holder);
}

void VkScriptParser::throwStandAlone() const {
  if (!current_) throw compile_exception::compileErrorStandAloneExpressionIsNotAllowedException(0, 0);
  throw compile_exception::compileErrorStandAloneExpressionIsNotAllowedException(current_->line(),
                                                                                 current_->column());
}

// The setting is tested before anything is read, so the error stands at the first token of the
// expression.
void VkScriptParser::standAloneExpression(VkTreeNode& parent) {
  if (standAloneExpressionsForbidden()) throwStandAlone();
  expression(parent);
}

void VkScriptParser::statement(VkTreeNode& parent) {
  // Counted before the node is opened. The outermost statement enters at depth 0 and one with 256
  // around it at depth 256; the next finds 257 and is refused.
  Nesting nesting(*this, statementDepth_);
  VkTreeNode& node = open(parent, rule::statementID);
  switch (current_->getType()) {
    case token::Identifier:
      // The token after the name picks the reading. A plain call goes to funCall directly, not
      // through standAloneExpression, so it is accepted even while stand-alone expressions are
      // forbidden.
      if (is(next_, token::Assign)) assignStmt(node);
      else if (is(next_, token::LSqrBrack) || is(next_, token::Dot)) chainAssignmentOrExpression(node);
      else if (is(next_, token::LBrack)) funCall(node);
      else standAloneExpression(node);
      break;
    case token::DolarSign: labelStmt(node); break;
    case token::KwDef: funDef(node); break;
    case token::KwReturn: returnStmt(node); break;
    case token::KwJump: jumpStmt(node); break;
    case token::KwIf: ifStmt(node); break;
    case token::KwWhile: whileStmt(node); break;
    case token::KwBreak: keywordStmt(node, rule::break_stmtID); break;
    case token::KwContinue: keywordStmt(node, rule::continue_stmtID); break;
    case token::KwPause: keywordStmt(node, rule::pause_stmtID); break;
    case token::KwHalt: keywordStmt(node, rule::halt_stmtID); break;
    case token::KwThread: threadDef(node); break;
    case token::KwRun: threadRun(node); break;
    case token::KwKill: threadKillOrJoin(node, rule::thread_killID); break;
    case token::KwJoin: threadKillOrJoin(node, rule::thread_joinID); break;
    case token::KwEnterCritical: criticalSection(node); break;
    case token::KwLocal: scopedAssignStmt(node, rule::local_assign_stmtID); break;
    case token::KwGlobal: scopedAssignStmt(node, rule::global_assign_stmtID); break;
    case token::KwGlobalShared:
      // The window holds the keyword, the name and then the token that decides: "=" makes it an
      // assignment, anything else a bare declaration.
      if (is(afterNext_, token::Assign)) scopedAssignStmt(node, rule::shared_assign_stmtID);
      else sharedDeclStmt(node);
      break;
    default: standAloneExpression(node); break;
  }
}

void VkScriptParser::chainAssignmentOrExpression(VkTreeNode& statementNode) {
  // Kept as plain values because the attempt moves the token window on. Seeking restores just the
  // offset, so line and column are needed too.
  const std::int32_t position = current_->getPosition();
  const std::int32_t line = current_->line();
  const std::int32_t column = current_->column();
  // In "a[0] + 1" the attempt fails at the missing "=". A syntax error in the assigned value ends
  // it as well: the second reading then stops before the "=", and the error is reported there.
  // Unwinding runs the Nesting guards, so the depth counters are back at their old values.
  try {
    assignPointerStmt(statementNode);
    return;
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::compileErrorCannotAssignToFunctionCallException&) {
  }
  // Drop what the attempt built and read again from the remembered token.
  statementNode.children.clear();
  // Clearing the whole list loses nothing else, since statement() had just opened this node.
  rewind(position, line, column);
  if (!standAloneExpressionsForbidden()) {
    expression(statementNode);
    return;
  }
  // While the setting is on, "a.f()" passes as a call, but "a.b" is refused at the token after the
  // chain.
  bool endsInCall = false;
  pointerChain(statementNode, endsInCall);
  if (!endsInCall) throwStandAlone();
}

void VkScriptParser::assignPointerStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::assign_pointer_stmtID);
  bool endsInCall = true;
  pointerChain(node, endsInCall);
  // chainAssignmentOrExpression catches this error and reads the text again, which is how "a.f()"
  // becomes a call statement.
  if (endsInCall) {
    const std::int32_t line = current_ ? current_->line() : 0;
    const std::int32_t column = current_ ? current_->column() : 0;
    throw compile_exception::syntaxErrorOnLineException(line, column, line, "Cannot assign to a function call");
  }
  expect(token::Assign);
  expression(node);
}

// The stop token is left for the caller to consume. Running out of input also ends the loop, so
// the caller must still expect its closing keyword.
void VkScriptParser::body(VkTreeNode& node, std::int32_t stop1, std::int32_t stop2, std::int32_t stop3) {
  while (current_ && !currentIs(stop1) && !currentIs(stop2) && !currentIs(stop3)) statement(node);
}

void VkScriptParser::labelStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::label_stmtID);
  addMarker(node);
  expect(token::DolarSign);
  literal(node, rule::integerID, token::Integer);
  str(node);
  // A string directly after the first one belongs to the label and does not start a new statement.
  // Thus $1 "a" has three children and $1 "a" "b" has four.
  if (currentIs(token::Str)) str(node);
}

void VkScriptParser::jumpStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::jump_stmtID);
  addMarker(node);
  expect(token::KwJump);
  // The target is a bare integer token; a sign or an expression is a syntax error.
  literal(node, rule::integerID, token::Integer);
}

void VkScriptParser::returnStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::return_stmtID);
  addMarker(node);
  expect(token::KwReturn);
  // The value is mandatory: "return" directly before "end" is refused by factor.
  expression(node);
}

void VkScriptParser::keywordStmt(VkTreeNode& parent, std::uint32_t ruleId) {
  VkTreeNode& node = open(parent, ruleId);
  const std::int32_t keyword = current_->getType();
  // The marker copies the current token's text, so it has to be added before expect moves on.
  addMarker(node);
  expect(keyword);
}

// The branches lie flat in one node, divided by markers. An if, elif and else with one statement
// each give seven children: condition, statement, marker, condition, statement, marker, statement.
void VkScriptParser::ifStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::if_stmtID);
  expect(token::KwIf);
  expression(node);
  expect(token::Colon);
  body(node, token::KwEnd, token::KwElif, token::KwElse);
  while (currentIs(token::KwElif)) {
    addMarker(node);
    advance();
    expression(node);
    expect(token::Colon);
    body(node, token::KwEnd, token::KwElif, token::KwElse);
  }
  if (currentIs(token::KwElse)) {
    addMarker(node);
    advance();
    expect(token::Colon);
    // Only "end" stops this body, so a further "elif" or "else" reaches statement() and is
    // refused.
    body(node, token::KwEnd);
  }
  expect(token::KwEnd);
}

void VkScriptParser::whileStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::while_stmtID);
  expect(token::KwWhile);
  expression(node);
  expect(token::Colon);
  body(node, token::KwEnd);
  expect(token::KwEnd);
}

void VkScriptParser::funDef(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::fun_defID);
  addMarker(node);
  expect(token::KwDef);
  identifier(node);
  expect(token::LBrack);
  // Empty parentheses add no parameter node, so the third child may already be the first
  // statement.
  if (currentIs(token::Identifier)) formalParameters(node);
  expect(token::RBrack);
  expect(token::Colon);
  body(node, token::KwEnd);
  expect(token::KwEnd);
}

void VkScriptParser::threadDef(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::thread_defID);
  addMarker(node);
  expect(token::KwThread);
  identifier(node);
  expect(token::LBrack);
  expect(token::RBrack);
  expect(token::Colon);
  body(node, token::KwEnd);
  expect(token::KwEnd);
}

void VkScriptParser::criticalSection(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::critical_sectionID);
  addMarker(node);
  expect(token::KwEnterCritical);
  // An "end" does not stop this body and is refused as a statement, so the section must close
  // inside the block that opened it.
  body(node, token::KwExitCritical);
  expect(token::KwExitCritical);
}

void VkScriptParser::threadKillOrJoin(VkTreeNode& parent, std::uint32_t ruleId) {
  VkTreeNode& node = open(parent, ruleId);
  const std::int32_t keyword = current_->getType();
  addMarker(node);
  expect(keyword);
  identifier(node);
}

// The keyword leaves no marker; the rule id alone tells the three scopes apart.
void VkScriptParser::scopedAssignStmt(VkTreeNode& parent, std::uint32_t ruleId) {
  VkTreeNode& node = open(parent, ruleId);
  advance();  // "local", "global" or "global_shared", checked by the caller
  identifier(node);
  expect(token::Assign);
  expression(node);
}

void VkScriptParser::sharedDeclStmt(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::shared_decl_stmtID);
  expect(token::KwGlobalShared);
  identifier(node);
}

// Plain names come first, then names with defaults. For "a, b, c=1" identifierList takes a and b,
// and the comma after b leads to namedParameters. After "a=1" a plain name is refused, since each
// further entry needs its "=".
void VkScriptParser::formalParameters(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::formal_parametersID);
  if (next_ && currentIs(token::Identifier) && !is(next_, token::Assign)) identifierList(node);
  else namedParameters(node);
  if (currentIs(token::Comma)) {
    advance();
    namedParameters(node);
  }
}

void VkScriptParser::identifierList(VkTreeNode& parent) {
  VkTreeNode& node = open(parent, rule::identifier_listID);
  identifier(node);
  // Looks two tokens past the comma before consuming it. When "name =" follows, the comma must
  // stay, because formalParameters uses it to detect the named part.
  while (next_ && afterNext_ && currentIs(token::Comma) && is(next_, token::Identifier) &&
         !is(afterNext_, token::Assign)) {
    advance();
    identifier(node);
  }
}

}  // namespace compiler
