#pragma once
// The parse tree that every parser of the front end builds.
//
// A node carries the id of the grammar rule that made it, the position where
// the rule began, an optional token text and its children in source order.
// A node owns its children; destroying a root destroys the whole tree without
// recursion, so trees of any depth can be released on a small stack.

#include <cstdint>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vkcontrol/compiler/FrontEndArena.h"

namespace compiler {

// The rule ids of the program grammar with the names the dumps print.
// X(name, id)
#define VK_PROGRAM_RULES(X)                                                              \
  X(programID, 0) X(statementID, 1) X(fun_callID, 2) X(local_fun_callID, 3)              \
  X(remote_fun_callID, 4) X(assign_subscr_stmtID, 5) X(assign_stmtID, 6) X(if_stmtID, 7) \
  X(while_stmtID, 8) X(fun_defID, 9) X(break_stmtID, 10) X(continue_stmtID, 11)          \
  X(pause_stmtID, 12) X(halt_stmtID, 13) X(return_stmtID, 14) X(label_stmtID, 15)        \
  X(jump_stmtID, 16) X(formal_parametersID, 17) X(identifier_listID, 18)                 \
  X(actual_parametersID, 19) X(expression_listID, 20) X(named_parametersID, 21)          \
  X(expressionID, 22) X(or_exprID, 23) X(and_exprID, 24) X(neg_exprID, 25)               \
  X(rel_exprID, 26) X(add_exprID, 27) X(mul_exprID, 28) X(factorID, 29)                  \
  X(list_indexID, 30) X(list_exprID, 31) X(unary_exprID, 32) X(signID, 33)               \
  X(numberID, 34) X(realID, 35) X(integerID, 36) X(booleanID, 37) X(noneID, 38)          \
  X(strID, 39) X(poseID, 40) X(identifierID, 41) X(thread_defID, 42)                     \
  X(thread_runID, 43) X(thread_killID, 44) X(thread_joinID, 45)                          \
  X(critical_sectionID, 46) X(local_assign_stmtID, 47) X(shared_assign_stmtID, 48)       \
  X(global_assign_stmtID, 49) X(matrix_indexID, 50) X(assign_pointer_stmtID, 51)         \
  X(pointer_chainID, 52) X(dot_operatorID, 53) X(pointer_derefID, 54)                    \
  X(struct_initializerID, 55) X(shared_decl_stmtID, 56) X(not_initialized_node_rule, 57)

namespace rule {
#define VK_RULE_ENUM(name, id) name = id,
enum Id : std::uint32_t { VK_PROGRAM_RULES(VK_RULE_ENUM) };
#undef VK_RULE_ENUM
// The id of a node that stands for no rule (the holder root); larger ids are
// stored as this one.
constexpr std::uint32_t NoRule = 1000;
}  // namespace rule

class VkTreeNode;

// The children of a node: a sequence of owners with the vector operations
// the grammars and the readers of trees use. Most nodes have one child (an
// operand chain) or none (a marker); one child is held inline, more in an
// array from the front end's arena. The list takes 16 bytes, which keeps a
// node small: a parse is bound by the memory its nodes take.
class ChildList {
 public:
  using value_type = std::unique_ptr<VkTreeNode>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  ChildList() noexcept : one_() {}
  ~ChildList() {
    if (size_ != 0) clear();
    if (capacity_ != 1) freeHeap();
    else one_.~value_type();
  }
  ChildList(ChildList&& other) noexcept : one_() { takeFrom(other); }
  ChildList& operator=(ChildList&& other) noexcept;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  value_type& operator[](std::size_t i) noexcept { return data()[i]; }
  const value_type& operator[](std::size_t i) const noexcept { return data()[i]; }
  value_type& front() noexcept { return data()[0]; }
  const value_type& front() const noexcept { return data()[0]; }
  value_type& back() noexcept { return data()[size_ - 1]; }
  const value_type& back() const noexcept { return data()[size_ - 1]; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  void push_back(value_type child) { append(child); }
  // Takes the child over from the caller's owner, which is left empty.
  void append(value_type& child) {
    if (size_ == capacity_) grow();
    data()[size_++] = std::move(child);
  }
  void pop_back() noexcept { data()[--size_].reset(); }
  // Destroys the children, in order.
  void clear() noexcept;

 private:
  friend class VkTreeNode;
  value_type* data() noexcept { return capacity_ == 1 ? &one_ : heap_; }
  const value_type* data() const noexcept { return capacity_ == 1 ? &one_ : heap_; }
  // Takes over the other's children; this list is inline and empty.
  void takeFrom(ChildList& other) noexcept;
  void grow();
  void freeHeap() noexcept;

  // The inline child while the capacity is 1, otherwise the array.
  union {
    value_type one_;
    value_type* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;
};

// The text of a node: empty, or a string of its own held in the front end's
// arena. Most nodes carry no text, so a node keeps only a pointer to it. Reads
// as a std::string.
class NodeText {
 public:
  NodeText() noexcept = default;
  NodeText(const char* text) { assign(std::string_view(text)); }
  NodeText(std::string_view text) { assign(text); }
  NodeText(const std::string& text) { assign(std::string_view(text)); }
  NodeText(std::string&& text) { assign(std::move(text)); }
  NodeText(const NodeText& other) {
    if (other.text_) assign(std::string_view(*other.text_));
  }
  NodeText(NodeText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  ~NodeText() {
    if (text_) destroy(text_);
  }

  NodeText& operator=(const NodeText& other) {
    if (this != &other) assign(std::string_view(other.str()));
    return *this;
  }
  NodeText& operator=(NodeText&& other) noexcept {
    if (this != &other) {
      if (text_) destroy(text_);
      text_ = other.text_;
      other.text_ = nullptr;
    }
    return *this;
  }
  NodeText& operator=(const char* text) {
    assign(std::string_view(text));
    return *this;
  }
  NodeText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  NodeText& operator=(const std::string& text) {
    assign(std::string_view(text));
    return *this;
  }
  NodeText& operator=(std::string&& text) {
    assign(std::move(text));
    return *this;
  }

  const std::string& str() const noexcept { return text_ ? *text_ : emptyText(); }
  operator const std::string&() const noexcept { return str(); }
  const char* c_str() const noexcept { return str().c_str(); }
  bool empty() const noexcept { return !text_ || text_->empty(); }
  std::size_t size() const noexcept { return text_ ? text_->size() : 0; }

  friend bool operator==(const NodeText& a, std::string_view b) noexcept { return std::string_view(a.str()) == b; }
  friend bool operator==(const NodeText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const NodeText& a, const char* b) noexcept { return a.str() == b; }
  friend bool operator==(const NodeText& a, const NodeText& b) noexcept { return a.str() == b.str(); }
  friend std::ostream& operator<<(std::ostream& out, const NodeText& text);

 private:
  friend class VkTreeNode;
  static const std::string& emptyText() noexcept;
  void assign(std::string_view text);
  void assign(std::string&& text);
  static void destroy(std::string* text) noexcept;

  std::string* text_ = nullptr;
};

struct TreeNodeData {
  std::uint32_t ruleId = rule::NoRule;
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::int32_t statementId = 0;
  NodeText text;
};

class VkTreeNode {
 public:
  // Rule 1000, position 0:0, no text: the holder root of a statement list.
  VkTreeNode();
  explicit VkTreeNode(TreeNodeData data) : data_(std::move(data)) {}
  // No text, statement id 0.
  VkTreeNode(std::uint32_t ruleId, std::int32_t line, std::int32_t column) {
    data_.ruleId = ruleId;
    data_.line = line;
    data_.column = column;
  }
  virtual ~VkTreeNode();

  VkTreeNode(const VkTreeNode&) = delete;
  VkTreeNode& operator=(const VkTreeNode&) = delete;

  // Nodes (also of derived classes) live in the front end's arena.
  static void* operator new(std::size_t size) { return arena::allocate(size); }
  static void operator delete(void* node, std::size_t size) noexcept { arena::release(node, size); }

  // Appends the node as the last child; the caller's owner is left empty.
  void addChild(std::unique_ptr<VkTreeNode> child) { children.append(child); }

  const TreeNodeData& data() const { return data_; }
  std::uint32_t ruleId() const { return data_.ruleId; }
  const std::string& text() const { return data_.text.str(); }

  // Used by the grammars while they build a node.
  TreeNodeData& mutableData() { return data_; }
  void setRuleId(std::uint32_t id) { data_.ruleId = id; }
  void setPosition(std::int32_t line, std::int32_t column) {
    data_.line = line;
    data_.column = column;
  }

  // One line per node, each child one level deeper; the indentation alternates
  // "|" and blank. Iterative: any depth prints.
  void print(std::ostream& out, int depth) const;

  // In source order; an entry may be empty after a caller took it out.
  ChildList children;

 private:
  // Releases the whole subtree below the node, without recursion.
  void releaseChildren() noexcept;

  TreeNodeData data_;
};

// Defined apart from its declaration, so that a new node is not zeroed as a
// whole before its members are set.
inline VkTreeNode::VkTreeNode() = default;

// Inline, so that the release walk runs it in place for every node: by then
// the node's children were taken out, and nothing is left to do but the
// members.
inline VkTreeNode::~VkTreeNode() {
  if (!children.empty()) releaseChildren();
}

// The program grammar's name of the node's rule id; "undefined_node_rule"
// outside 0 to 57.
const char* ruleName(std::uint32_t ruleId);
inline const char* ruleName(const VkTreeNode& node) { return ruleName(node.ruleId()); }

std::string nodeText(const std::unique_ptr<VkTreeNode>& node);
// True exactly when the text is "True".
bool nodeTextIsTrue(const std::unique_ptr<VkTreeNode>& node);

// Four-line dump of one node.
std::ostream& operator<<(std::ostream& out, const VkTreeNode& node);

}  // namespace compiler
