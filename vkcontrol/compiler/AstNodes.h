#pragma once
// The syntax tree: one class per script construct, all derived from
// ast_node. The builders (AstBuilder.h) make it from the parse tree; code
// generation walks it. Every node owns its children; the root ast_program
// owns the tree and the compilation's Environment.
//
// The family is one table, VK_AST_NODES: a row per class with its base, what
// leavesValue() answers and what insideLoop() answers. The table generates
// the kind enumeration, the kind names and the two answers; the classes below
// add their fields.
//
//   leavesValue   Yes / No, or Own (the class answers itself)
//   insideLoop    Loop (a while: true), Boundary (false: a definition,
//                 critical section, struct initializer or the program), or
//                 Parent (the parent's answer; false without parent)

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace builtin {
class IBuiltinFactory;
}
namespace configuration {
class IConfigConf;
}
namespace runtime {
class ISharedVariables;
class Program;
}

namespace compiler {

class Environment;
struct PreInterpreterValues;

// X(Class, Base, leavesValue, insideLoop)
#define VK_AST_NODES(X)                                          \
  X(ast_program, ast_node, No, Boundary)                         \
  X(ast_fun_def, ast_node, No, Boundary)                         \
  X(ast_thread_def, ast_node, No, Boundary)                      \
  X(ast_if_stmt, ast_node, No, Parent)                           \
  X(ast_while_stmt, ast_node, No, Loop)                          \
  X(ast_assign_stmt, ast_node, No, Parent)                       \
  X(ast_decl_stmt, ast_node, No, Parent)                         \
  X(ast_assign_pointer_stmt, ast_node, No, Parent)               \
  X(ast_return_stmt, ast_node, No, Parent)                       \
  X(ast_break_stmt, ast_node, No, Parent)                        \
  X(ast_continue_stmt, ast_node, No, Parent)                     \
  X(ast_pause_stmt, ast_node, No, Parent)                        \
  X(ast_halt_stmt, ast_node, No, Parent)                         \
  X(ast_label_stmt, ast_node, No, Parent)                        \
  X(ast_jump_stmt, ast_node, No, Parent)                         \
  X(ast_critical_section, ast_node, No, Boundary)                \
  X(ast_thread_run, ast_node, No, Parent)                        \
  X(ast_thread_kill, ast_node, No, Parent)                       \
  X(ast_thread_join, ast_node, No, Parent)                       \
  X(ast_local_fun_call, ast_node, Own, Parent)                   \
  X(ast_member_fun_call, ast_local_fun_call, Own, Parent)        \
  X(ast_struct_initializer, ast_node, Yes, Boundary)             \
  X(ast_list_expr, ast_node, Yes, Parent)                        \
  X(ast_pose, ast_node, Yes, Parent)                             \
  X(ast_list_index, ast_node, Own, Parent)                       \
  X(ast_matrix_index, ast_node, Yes, Parent)                     \
  X(ast_pointer_chain, ast_node, Own, Parent)                    \
  X(ast_dot_operator, ast_node, Own, Parent)                     \
  X(ast_identifier, ast_node, Yes, Parent)                       \
  X(ast_constant, ast_node, Yes, Parent)                         \
  X(ast_arithmetic_op, ast_node, Yes, Parent)                    \
  X(ast_rel_op, ast_node, Yes, Parent)                           \
  X(ast_bool_op, ast_node, Yes, Parent)

enum class AstKind : std::uint8_t {
#define VK_AST_KIND(Class, Base, Leaves, Loop) Class,
  VK_AST_NODES(VK_AST_KIND)
#undef VK_AST_KIND
};

// The class name of a kind, e.g. "ast_if_stmt".
const char* astKindName(AstKind kind);

// Bytecode operators the operator nodes store.
namespace ast_op {
inline constexpr std::int32_t UNARY_NOT = 25;
inline constexpr std::int32_t BINARY_ADD = 26;
inline constexpr std::int32_t BINARY_SUB = 27;
inline constexpr std::int32_t BINARY_MUL = 28;
inline constexpr std::int32_t BINARY_DIV = 29;
inline constexpr std::int32_t BINARY_MOD = 30;
inline constexpr std::int32_t UNARY_POSITIVE = 31;
inline constexpr std::int32_t UNARY_NEGATIVE = 32;
inline constexpr std::int32_t BINARY_OR = 33;
inline constexpr std::int32_t BINARY_XOR = 34;
inline constexpr std::int32_t BINARY_AND = 35;
// Comparison codes of ast_rel_op.
inline constexpr std::int32_t CMP_EQ = 0;
inline constexpr std::int32_t CMP_NE = 1;
inline constexpr std::int32_t CMP_GE = 2;
inline constexpr std::int32_t CMP_LE = 3;
inline constexpr std::int32_t CMP_GT = 4;
inline constexpr std::int32_t CMP_LT = 5;
}  // namespace ast_op

class ast_node {
 public:
  ast_node() = default;
  ast_node(const ast_node&) = delete;
  ast_node& operator=(const ast_node&) = delete;
  // Releases the subtree without recursion, so trees of any depth (a long
  // run of operators nests to the left) can be released on a small stack.
  virtual ~ast_node();

  virtual AstKind kind() const = 0;
  // Used as a statement, does the node leave a value that must be popped?
  virtual bool leavesValue() const = 0;
  // Is there a while between the node and the nearest definition, critical
  // section, struct initializer or program?
  virtual bool insideLoop() const = 0;
  // Appends the node's instructions to the program's code. depth is the
  // nesting depth of the code: 0 at the top level, d + 1 in the body of a
  // definition made at depth d.
  virtual void generate(Environment& environment, runtime::Program& program, std::int32_t depth) = 0;

  // The two text forms of the subtree (AstPrinters.cpp): JSON, and the
  // brace-delimited S-expression form indented by printLevel.
  void printJson(std::ostream& out) const;
  void printSExpression(std::ostream& out) const;
  // Children [from, to) as JSON list elements.
  void printJsonList(std::ostream& out, std::size_t from, std::size_t to) const;

  // Attaches the child (a null child is ignored) and sets its parent.
  void addChild(std::unique_ptr<ast_node> child);
  std::size_t childCount() const { return children.size(); }
  ast_node* child(std::size_t i) const { return children[i].get(); }

  ast_node* parent = nullptr;
  std::vector<std::unique_ptr<ast_node>> children;
  ScriptPosition position;

 protected:
  bool parentInsideLoop() const { return parent != nullptr && parent->insideLoop(); }
};

// The kind-dependent boilerplate of every class.
#define VK_AST_NODE_BODY(Class)                                      \
 public:                                                            \
  static constexpr AstKind Kind = AstKind::Class;                   \
  AstKind kind() const override { return Kind; }                    \
  bool leavesValue() const override;                                \
  bool insideLoop() const override;                                 \
  void generate(Environment& environment, runtime::Program& program, std::int32_t depth) override;

// The node as that class, or null.
template <class T>
T* ast_cast(ast_node* node) {
  if (node == nullptr) return nullptr;
  if (node->kind() == T::Kind) return static_cast<T*>(node);
  if constexpr (T::Kind == AstKind::ast_local_fun_call) {
    if (node->kind() == AstKind::ast_member_fun_call) return static_cast<T*>(node);
  }
  return nullptr;
}
template <class T>
const T* ast_cast(const ast_node* node) {
  return ast_cast<T>(const_cast<ast_node*>(node));
}

class ast_program : public ast_node {
  VK_AST_NODE_BODY(ast_program)
  // Creates the environment with the store.
  ast_program(builtin::IBuiltinFactory* factory, runtime::ISharedVariables* sharedVariables);
  ~ast_program() override;

  // The runnable program of the tree: builtin set-up in ascending id order,
  // the top-level code, HALT, jumps resolved. The program owns this tree from
  // then on. On an error the partly built program is destroyed (and with it
  // this tree) before the error propagates. The program's threads come from
  // `threadFactory` (the script machine's own threads where it is empty).
  runtime::Program* createProgram(configuration::IConfigConf* runtimeArgument, int kind,
                                  const runtime::Program::ThreadFactory& threadFactory = {});
  // Compiles one interpreter statement (built in this tree's environment)
  // onto the end of the program made from this tree. The caller keeps the
  // statement.
  void appendStatement(ast_node& statement, runtime::Program& program);

  std::string name;
  bool isSingleStatement = false;
  std::unique_ptr<Environment> environment;
  builtin::IBuiltinFactory* builtinFactory = nullptr;
  // The program's state before interpreter mode was entered
  // (InterpreterMode.h); null outside the mode.
  std::unique_ptr<PreInterpreterValues> preInterpreterValues;
};

class ast_fun_def : public ast_node {
  VK_AST_NODE_BODY(ast_fun_def)
  ast_fun_def() = default;
  std::string name;
  // Positional parameters first, then the named ones.
  std::vector<std::string> parameterNames;
  std::int32_t requiredParameterCount = 0;
  std::int32_t defaultParameterCount = 0;
  std::int32_t localVariableCount = 0;
};

class ast_thread_def : public ast_node {
  VK_AST_NODE_BODY(ast_thread_def)
  ast_thread_def() = default;
  std::string name;
  std::int32_t symbolCount = 0;
};

// Children: the condition, the then-statements, then the else part from
// elseStart: one nested ast_if_stmt (an elif) or the else-statements.
class ast_if_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_if_stmt)
  ast_if_stmt() = default;
  std::uint32_t elseStart = 0;
};

class ast_while_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_while_stmt)
  ast_while_stmt() = default;
};

class ast_assign_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_assign_stmt)
  ast_assign_stmt() = default;
  std::string name;
};

class ast_decl_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_decl_stmt)
  ast_decl_stmt() = default;
  std::string name;
};

// Children: the target ast_pointer_chain, the value. `name` is the chain's
// base variable (empty for a chain without one).
class ast_assign_pointer_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_assign_pointer_stmt)
  ast_assign_pointer_stmt() = default;
  std::string name;
};

class ast_return_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_return_stmt)
  ast_return_stmt() = default;
};

class ast_break_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_break_stmt)
  ast_break_stmt() = default;
};

class ast_continue_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_continue_stmt)
  ast_continue_stmt() = default;
};

class ast_pause_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_pause_stmt)
  ast_pause_stmt() = default;
};

class ast_halt_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_halt_stmt)
  ast_halt_stmt() = default;
};

class ast_label_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_label_stmt)
  ast_label_stmt() = default;
  std::int32_t labelNumber = 0;
  std::int32_t labelIndex = 0;
  std::string name;
  std::int32_t nameStringId = 0;
  // 0 no break, 1 break before, 2 break after.
  std::int32_t breakAction = 0;
};

class ast_jump_stmt : public ast_node {
  VK_AST_NODE_BODY(ast_jump_stmt)
  ast_jump_stmt() = default;
  std::int32_t labelNumber = 0;
  std::int32_t jumpWordIndex = 0;
};

class ast_critical_section : public ast_node {
  VK_AST_NODE_BODY(ast_critical_section)
  ast_critical_section() = default;
  std::string name;
};

class ast_thread_run : public ast_node {
  VK_AST_NODE_BODY(ast_thread_run)
  ast_thread_run() = default;
  std::string name;
  bool valueWanted = false;
};

class ast_thread_kill : public ast_node {
  VK_AST_NODE_BODY(ast_thread_kill)
  ast_thread_kill() = default;
  std::string name;
};

class ast_thread_join : public ast_node {
  VK_AST_NODE_BODY(ast_thread_join)
  ast_thread_join() = default;
  std::string name;
};

// Children: the positional arguments, the named arguments in the order of
// namedArgumentNames, then, when the result is accessed further, one
// ast_pointer_chain.
class ast_local_fun_call : public ast_node {
  VK_AST_NODE_BODY(ast_local_fun_call)
  ast_local_fun_call() = default;
  std::string name;
  std::vector<std::string> namedArgumentNames;
  // Constant-table index of each named argument's name.
  std::vector<std::int32_t> namedArgumentNameConstants;
  std::uint32_t positionalArgumentCount = 0;
  std::uint32_t argumentCount = 0;
  // The call leaves its result for the expression around it; otherwise it
  // pops the result itself. leavesValue() answers the same.
  bool valueWanted = false;
  bool isBuiltin = false;
};

// A method call: name and named arguments empty, isBuiltin set (the call
// goes through the dynamic-dispatch builtin).
class ast_member_fun_call : public ast_local_fun_call {
  VK_AST_NODE_BODY(ast_member_fun_call)
  ast_member_fun_call() { isBuiltin = true; }
};

class ast_struct_initializer : public ast_node {
  VK_AST_NODE_BODY(ast_struct_initializer)
  ast_struct_initializer() = default;
  std::string name;
  std::vector<std::string> memberNames;
};

class ast_list_expr : public ast_node {
  VK_AST_NODE_BODY(ast_list_expr)
  ast_list_expr() = default;
};

class ast_pose : public ast_node {
  VK_AST_NODE_BODY(ast_pose)
  ast_pose() = default;
};

// Children: the index, then at most one continuation.
class ast_list_index : public ast_node {
  VK_AST_NODE_BODY(ast_list_index)
  ast_list_index() = default;
};

// Children: the row, the column.
class ast_matrix_index : public ast_node {
  VK_AST_NODE_BODY(ast_matrix_index)
  ast_matrix_index() = default;
  std::string name;
};

// Exactly one continuation. `name` is the base variable, empty (hasNoBase)
// for a chain that continues a call's result.
class ast_pointer_chain : public ast_node {
  VK_AST_NODE_BODY(ast_pointer_chain)
  ast_pointer_chain() = default;
  std::string name;
  bool isDereferenced = false;
  bool hasNoBase = false;
};

// At most one continuation, or the method call.
class ast_dot_operator : public ast_node {
  VK_AST_NODE_BODY(ast_dot_operator)
  ast_dot_operator() = default;
  std::string name;
  bool isMethodCall = false;
};

class ast_identifier : public ast_node {
  VK_AST_NODE_BODY(ast_identifier)
  ast_identifier() = default;
  std::string name;
};

class ast_constant : public ast_node {
  VK_AST_NODE_BODY(ast_constant)
  ast_constant() = default;
  std::int32_t constantIndex = 0;
  Environment* environment = nullptr;
};

class ast_arithmetic_op : public ast_node {
  VK_AST_NODE_BODY(ast_arithmetic_op)
  ast_arithmetic_op() = default;
  std::int32_t op = 0;
};

class ast_rel_op : public ast_node {
  VK_AST_NODE_BODY(ast_rel_op)
  ast_rel_op() = default;
  std::int32_t op = 0;
};

class ast_bool_op : public ast_node {
  VK_AST_NODE_BODY(ast_bool_op)
  ast_bool_op() = default;
  std::int32_t op = 0;
};

}  // namespace compiler
