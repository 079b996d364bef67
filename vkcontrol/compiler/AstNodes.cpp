/*
 * Gives the syntax tree its shared behaviour: ownership links, teardown and the answers about
 * values and loops. A parent owns its children, and each child points back to its parent, which
 * lets a loop question travel upwards. Most answers are generated from the VK_AST_NODES table,
 * while calls and chains work theirs out from a flag or their children.
 */
#include "vkcontrol/compiler/AstNodes.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/InterpreterMode.h"

namespace compiler {

// Flattens the tree into a list instead of recursing, so deep nesting cannot exhaust the stack.
// Each node loses its children before it dies, so its own destructor returns at once.
ast_node::~ast_node() {
  if (children.empty()) return;
  std::vector<std::unique_ptr<ast_node>> pending;
  pending.reserve(children.size() + 16);
  for (auto& c : children) pending.push_back(std::move(c));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<ast_node> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(std::move(*it));
    node->children.clear();
  }
}

// A null child is dropped silently and does not take up an index.
void ast_node::addChild(std::unique_ptr<ast_node> child) {
  if (!child) return;
  child->parent = this;
  children.push_back(std::move(child));
}

const char* astKindName(AstKind kind) {
  switch (kind) {
#define VK_AST_KIND_NAME(Class, Base, Leaves, Loop) \
  case AstKind::Class:                              \
    return #Class;
    VK_AST_NODES(VK_AST_KIND_NAME)
#undef VK_AST_KIND_NAME
  }
  return "ast_node";
}

// The table's answers. "Own" rows are written out below.
#define VK_AST_LEAVES_Yes(Class) \
  bool Class::leavesValue() const { return true; }
#define VK_AST_LEAVES_No(Class) \
  bool Class::leavesValue() const { return false; }
// Expands to nothing, so such a class needs a handwritten leavesValue or the program does not
// link.
#define VK_AST_LEAVES_Own(Class)
#define VK_AST_LOOP_Loop(Class) \
  bool Class::insideLoop() const { return true; }
// Stops the search upwards: a loop outside this node does not count for its children.
#define VK_AST_LOOP_Boundary(Class) \
  bool Class::insideLoop() const { return false; }
#define VK_AST_LOOP_Parent(Class) \
  bool Class::insideLoop() const { return parentInsideLoop(); }
#define VK_AST_ANSWERS(Class, Base, Leaves, Loop) VK_AST_LEAVES_##Leaves(Class) VK_AST_LOOP_##Loop(Class)
VK_AST_NODES(VK_AST_ANSWERS)
#undef VK_AST_ANSWERS

// A call pops its own result unless the expression around it wants it, so
// a statement of a call wanted as a value (a method call statement is built
// as an expression) leaves the result for the statement list to pop.
bool ast_local_fun_call::leavesValue() const { return valueWanted; }
bool ast_member_fun_call::leavesValue() const { return valueWanted; }

bool ast_dot_operator::leavesValue() const {
  if (children.empty()) return true;
  if (children.size() > 2) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Pointer chain has more than two children");
  }
  return children.front()->leavesValue();
}

bool ast_pointer_chain::leavesValue() const {
  if (children.empty() || children.size() > 2) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Pointer chain has an invalid number of children");
  }
  return children.front()->leavesValue();
}

// With a second child, the rest of the chain decides; a lone index leaves its element.
bool ast_list_index::leavesValue() const {
  if (children.empty()) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Encountered a list with no expression");
  }
  if (children.size() == 1) return true;
  return children[1]->leavesValue();
}

ast_program::ast_program(builtin::IBuiltinFactory* factory, runtime::ISharedVariables* sharedVariables)
    : environment(std::make_unique<Environment>(sharedVariables)), builtinFactory(factory) {}

// The tree first: constants refer to the environment.
ast_program::~ast_program() {
  // The children live in the base class, which is destroyed after this class's members. Without
  // the explicit clear, the environment would go first.
  preInterpreterValues.reset();
  children.clear();
  environment.reset();
}

}  // namespace compiler
