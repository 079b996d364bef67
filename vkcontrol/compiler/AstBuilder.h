#pragma once
// The builder of the syntax tree from the parse tree.
//
// Every builder takes one parse-tree node and the compilation's Environment
// and returns a new node that the caller owns (a builder that fails releases
// what it built). The builders declare names in the symbol tables, register
// the builtins a program calls and add constants and strings as they go, so
// the numbering of constants, strings and slots follows their visit order,
// which is source order.
//
// Script errors are the compile errors of the script exception family (and
// runtime::RuntimeException "invalid_variable_value" for an unreadable
// number). A parse tree of a shape the parser never makes is a fault of the
// front end: std::runtime_error with the builder's name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace compiler {

class Environment;

// Names and strings are at most this long.
inline constexpr std::size_t MAX_NAME_LENGTH = 1024;

struct NameAndPosition {
  std::string text;
  ScriptPosition position;
};

// The text and position of the node's first child; the node's own position
// and "" without children. Longer than MAX_NAME_LENGTH:
// stringLengthTooLongException with the first 20 characters.
NameAndPosition ast_build_name(const VkTreeNode& node);

// --- program and statements ---------------------------------------------------------
// The root from the first of the parse trees: a programID ("def"/"sec"
// program) or a statementID (a single statement).
std::unique_ptr<ast_program> ast_build_program(const std::vector<std::unique_ptr<VkTreeNode>>& roots,
                                               builtin::IBuiltinFactory* factory,
                                               runtime::ISharedVariables* sharedVariables);
std::unique_ptr<ast_program> ast_build_program(const VkTreeNode& root, builtin::IBuiltinFactory* factory,
                                               runtime::ISharedVariables* sharedVariables);
std::unique_ptr<ast_node> ast_build_statement(const VkTreeNode& node, Environment& env);
std::unique_ptr<ast_node> ast_build_thread_run(const VkTreeNode& node, bool valueWanted, Environment& env);

// --- expressions ----------------------------------------------------------------------
std::unique_ptr<ast_node> ast_build_expression(const VkTreeNode& node, Environment& env);
std::unique_ptr<ast_node> ast_build_factor(const VkTreeNode& node, Environment& env);
std::unique_ptr<ast_node> ast_build_fun_call(const VkTreeNode& node, bool valueWanted, Environment& env);
std::unique_ptr<ast_node> ast_build_pointer_chain(const VkTreeNode& node, bool valueWanted, Environment& env);
std::unique_ptr<ast_node> ast_build_struct_initializer(const VkTreeNode& node, Environment& env);
// Appends each item's name to `names` and attaches its value to `target`.
void ast_build_named_parameters(const VkTreeNode& node, ast_node& target, std::vector<std::string>& names,
                                Environment& env);
// A signed 32-bit integer literal (label and jump numbers use it too).
std::int32_t ast_build_integer(const VkTreeNode& node, ScriptPosition* position = nullptr);

// The same builders under the names other parts of the controller use.
inline std::unique_ptr<ast_program> buildProgramAst(const std::vector<std::unique_ptr<VkTreeNode>>& roots,
                                                    builtin::IBuiltinFactory* factory,
                                                    runtime::ISharedVariables* sharedVariables) {
  return ast_build_program(roots, factory, sharedVariables);
}
inline std::unique_ptr<ast_node> buildStatement(const VkTreeNode& node, Environment& env) {
  return ast_build_statement(node, env);
}

// The name a single-statement program takes after its statement.
std::string singleStatementProgramName(const ast_node& statement);

}  // namespace compiler
