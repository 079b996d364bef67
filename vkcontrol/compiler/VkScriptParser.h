#pragma once
// The recursive-descent parser of VkScript programs and statement lists.
//
// Each rule returns a new node (or adds nodes to one it is given); the node
// shapes are what the compiler reads, so each rule adds exactly its listed
// children in order. Two decisions are made by trying one reading and, on
// failure, putting the lexer back: the assignment to an indexed or member
// target, and the pose literal p[...]. A pose attempt that failed at a token
// is remembered, so nested attempts never repeat (each would otherwise double
// the work).
//
// Client text may be hostile: inside an outermost bracket, body or access,
// at most MaxNesting more may nest (each kind counted on its own); one level
// more is the ordinary syntax error at the token that would open it. This
// bounds the stack a parse needs.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "vkcontrol/compiler/VkParser.h"

namespace compiler {

// Stand-alone expressions (statements that only compute a value) are refused
// while this is set. Off when the process starts; the controller's start-up
// sets it once.
void setStandAloneExpressionsForbidden(bool forbidden);
bool standAloneExpressionsForbidden();
// Another name for the same setting.
inline void setStandAloneExpressionCheck(bool forbidden) { setStandAloneExpressionsForbidden(forbidden); }

class VkScriptParser : public VkParser {
 public:
  static constexpr int MaxNesting = 256;

  explicit VkScriptParser(ILexer& lexer) : VkParser(lexer, false) {}
  ~VkScriptParser() override = default;

  // "def"/"sec" name "(" ")" ":" statements "end".
  std::unique_ptr<VkTreeNode> program();
  // Adds statements to `parent` until the input ends, or also at "end" when
  // toEndOnly is false.
  void statementList(VkTreeNode& parent, bool toEndOnly);
  std::unique_ptr<VkTreeNode> statement();

  // Expression rules, used by the statements and by tests.
  std::unique_ptr<VkTreeNode> expression();

 private:
  using Rule = std::unique_ptr<VkTreeNode> (VkScriptParser::*)();

  // Statements
  std::unique_ptr<VkTreeNode> chainAssignmentOrExpression();
  std::unique_ptr<VkTreeNode> assignPointerStmt();
  std::unique_ptr<VkTreeNode> standAloneExpression();
  std::unique_ptr<VkTreeNode> labelStmt();
  std::unique_ptr<VkTreeNode> jumpStmt();
  std::unique_ptr<VkTreeNode> returnStmt();
  std::unique_ptr<VkTreeNode> keywordStmt(std::uint32_t ruleId);
  std::unique_ptr<VkTreeNode> ifStmt();
  std::unique_ptr<VkTreeNode> whileStmt();
  std::unique_ptr<VkTreeNode> funDef();
  std::unique_ptr<VkTreeNode> threadDef();
  std::unique_ptr<VkTreeNode> criticalSection();
  std::unique_ptr<VkTreeNode> threadKillOrJoin(std::uint32_t ruleId);
  std::unique_ptr<VkTreeNode> scopedAssignStmt(std::uint32_t ruleId);
  std::unique_ptr<VkTreeNode> sharedDeclStmt();
  std::unique_ptr<VkTreeNode> formalParameters();
  std::unique_ptr<VkTreeNode> identifierList();
  // Adds statements while a current token exists and is none of the stops.
  void body(VkTreeNode& node, std::int32_t stop1, std::int32_t stop2 = 0, std::int32_t stop3 = 0);
  // A leaf with the parent's rule id and the current token's text.
  void addMarker(VkTreeNode& node) { node.addChild(openNode(node.ruleId(), true)); }

  // Expressions
  std::unique_ptr<VkTreeNode> operatorLevel(std::uint32_t ruleId, Rule operand, std::int32_t op1,
                                            std::int32_t op2 = 0, std::int32_t op3 = 0,
                                            std::int32_t op4 = 0, std::int32_t op5 = 0,
                                            std::int32_t op6 = 0);
  std::unique_ptr<VkTreeNode> andExpr();
  std::unique_ptr<VkTreeNode> negExpr();
  std::unique_ptr<VkTreeNode> relExpr();
  std::unique_ptr<VkTreeNode> addExpr();
  std::unique_ptr<VkTreeNode> mulExpr();
  std::unique_ptr<VkTreeNode> factor();
  std::unique_ptr<VkTreeNode> unaryExpr();
  std::unique_ptr<VkTreeNode> sign();
  std::unique_ptr<VkTreeNode> number();
  std::unique_ptr<VkTreeNode> literal(std::uint32_t ruleId, std::int32_t type);
  std::unique_ptr<VkTreeNode> str();
  std::unique_ptr<VkTreeNode> boolean();
  std::unique_ptr<VkTreeNode> identifier();
  std::unique_ptr<VkTreeNode> memberName();
  std::unique_ptr<VkTreeNode> listExpr();
  std::unique_ptr<VkTreeNode> pose();
  std::unique_ptr<VkTreeNode> expressionList();
  std::unique_ptr<VkTreeNode> funCall();
  std::unique_ptr<VkTreeNode> localFunCall();
  std::unique_ptr<VkTreeNode> actualParameters();
  std::unique_ptr<VkTreeNode> namedParameters();
  std::unique_ptr<VkTreeNode> assignStmt();
  std::unique_ptr<VkTreeNode> methodCall();
  std::unique_ptr<VkTreeNode> structInitializer();
  std::unique_ptr<VkTreeNode> structMembers();
  std::unique_ptr<VkTreeNode> structMember();
  std::unique_ptr<VkTreeNode> threadRun();
  std::unique_ptr<VkTreeNode> pointerChain(bool& endsInCall);
  std::unique_ptr<VkTreeNode> listIndex(bool& endsInCall);
  std::unique_ptr<VkTreeNode> dotOperator(bool& endsInCall);
  std::unique_ptr<VkTreeNode> pointerChainTail();
  // Adds the index or member access that follows, if any, to `node`.
  void addChainAccess(VkTreeNode& node, bool& endsInCall);
  static std::unique_ptr<VkTreeNode> makePointerDeref();
  void rewind(std::int32_t position, std::int32_t line, std::int32_t column);

  [[noreturn]] void throwStandAlone() const;

  // Counts one nesting level for the lifetime of the guard; refuses a level
  // beyond MaxNesting + 1 with the syntax error at the current token.
  class Nesting {
   public:
    Nesting(const VkScriptParser& parser, int& depth) : depth_(depth) {
      if (depth_ > MaxNesting) parser.syntaxError();
      ++depth_;
    }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int& depth_;
  };

  int factorDepth_ = 0;     // nested brackets, parentheses and signs
  int statementDepth_ = 0;  // nested bodies
  int chainDepth_ = 0;      // accesses of one chain
  std::unordered_set<std::int32_t> failedPoses_;
};

}  // namespace compiler
