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
  std::unique_ptr<VkTreeNode> expression();

 private:
  // The rules add their node as the last child of the node they are given
  // and fill it in place; a frame on the recursive paths holds references
  // only, which keeps the stack per nesting level small. Where a reading is
  // abandoned, its node is taken off the parent again.
  using Level = void (VkScriptParser::*)(VkTreeNode&);

  // Opens a node for a rule at the current token and appends it.
  VkTreeNode& open(VkTreeNode& parent, std::uint32_t ruleId, bool takeText = false);
  // A leaf with the parent's rule id and the current token's text.
  void addMarker(VkTreeNode& node) { open(node, node.ruleId(), true); }

  // Statements
  void statement(VkTreeNode& parent);
  void chainAssignmentOrExpression(VkTreeNode& statementNode);
  void assignPointerStmt(VkTreeNode& parent);
  void standAloneExpression(VkTreeNode& parent);
  void labelStmt(VkTreeNode& parent);
  void jumpStmt(VkTreeNode& parent);
  void returnStmt(VkTreeNode& parent);
  void keywordStmt(VkTreeNode& parent, std::uint32_t ruleId);
  void ifStmt(VkTreeNode& parent);
  void whileStmt(VkTreeNode& parent);
  void funDef(VkTreeNode& parent);
  void threadDef(VkTreeNode& parent);
  void criticalSection(VkTreeNode& parent);
  void threadKillOrJoin(VkTreeNode& parent, std::uint32_t ruleId);
  void scopedAssignStmt(VkTreeNode& parent, std::uint32_t ruleId);
  void sharedDeclStmt(VkTreeNode& parent);
  void formalParameters(VkTreeNode& parent);
  void identifierList(VkTreeNode& parent);
  // Adds statements while a current token exists and is none of the stops.
  void body(VkTreeNode& node, std::int32_t stop1, std::int32_t stop2 = 0, std::int32_t stop3 = 0);

  // Expressions
  void expression(VkTreeNode& parent);
  void factor(VkTreeNode& parent);
  void factorName(VkTreeNode& node);
  // The pose reading of p[...], put back when it fails.
  bool tryPose(VkTreeNode& node);
  void parenthesised(VkTreeNode& node);
  void unaryExpr(VkTreeNode& parent);
  void sign(VkTreeNode& parent);
  void signedNumber(VkTreeNode& parent);
  void number(VkTreeNode& parent);
  void literal(VkTreeNode& parent, std::uint32_t ruleId, std::int32_t type);
  void str(VkTreeNode& parent);
  void boolean(VkTreeNode& parent);
  void identifier(VkTreeNode& parent);
  void memberName(VkTreeNode& parent);
  void listExpr(VkTreeNode& parent);
  // Leaves a pose node in the parent and answers true, or leaves nothing
  // and answers false for a wrong element count.
  bool pose(VkTreeNode& parent);
  void expressionList(VkTreeNode& parent);
  void funCall(VkTreeNode& parent);
  void localFunCall(VkTreeNode& parent);
  void actualParameters(VkTreeNode& parent);
  void namedParameters(VkTreeNode& parent);
  void assignStmt(VkTreeNode& parent);
  void methodCall(VkTreeNode& parent);
  void structInitializer(VkTreeNode& parent);
  void structMembers(VkTreeNode& parent);
  void structMember(VkTreeNode& parent);
  void threadRun(VkTreeNode& parent);
  VkTreeNode& pointerChain(VkTreeNode& parent, bool& endsInCall);
  void listIndex(VkTreeNode& parent, bool& endsInCall);
  void dotOperator(VkTreeNode& parent, bool& endsInCall);
  void pointerChainTail(VkTreeNode& parent);
  // Adds the index or member access that follows, if any, to `node`.
  void addChainAccess(VkTreeNode& node, bool& endsInCall);
  // Appends the dereference node (rule 54, "deref", position 0:0).
  static void addPointerDeref(VkTreeNode& chain);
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
