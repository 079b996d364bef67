#pragma once
// Helpers of the syntax-tree tests: script text to a syntax tree through the
// real lexer and parser, a compact rendering of syntax trees, and the id and
// position of a thrown script error.

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace asttest {

using compiler::ast_node;
using compiler::ast_program;

// A "def"/"sec" program text.
inline std::unique_ptr<ast_program> buildProgram(const std::string& text, runtime::ISharedVariables* shared) {
  compiler::VkLexer lexer(text);
  compiler::VkScriptParser parser(lexer);
  std::unique_ptr<compiler::VkTreeNode> tree = parser.program();
  return compiler::ast_build_program(*tree, nullptr, shared);
}

// The first statement of the text as a single-statement program.
inline std::unique_ptr<ast_program> buildStatement(const std::string& text, runtime::ISharedVariables* shared) {
  std::unique_ptr<compiler::VkTreeNode> root = compiler::parseStatements(text);
  return compiler::ast_build_program(*root->children.front(), nullptr, shared);
}

// kind (without "ast_"), the node's key field, then the children:
// operators show their op, constants their index, named nodes their name.
inline void render(const ast_node& n, std::ostream& out) {
  using namespace compiler;
  std::string kind = astKindName(n.kind());
  out << kind.substr(4);
  if (const auto* o = ast_cast<ast_arithmetic_op>(&n)) out << o->op;
  if (const auto* o = ast_cast<ast_bool_op>(&n)) out << o->op;
  if (const auto* o = ast_cast<ast_rel_op>(&n)) out << o->op;
  if (const auto* c = ast_cast<ast_constant>(&n)) out << "#" << c->constantIndex;
  if (const auto* i = ast_cast<ast_identifier>(&n)) out << ":" << i->name;
  if (const auto* c = ast_cast<ast_local_fun_call>(&n)) out << ":" << c->name;
  if (const auto* a = ast_cast<ast_assign_stmt>(&n)) out << ":" << a->name;
  if (const auto* d = ast_cast<ast_dot_operator>(&n)) out << ":" << d->name;
  if (const auto* p = ast_cast<ast_pointer_chain>(&n)) out << ":" << p->name;
  if (!n.children.empty()) {
    out << "(";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (i) out << " ";
      render(*n.children[i], out);
    }
    out << ")";
  }
}

inline std::string render(const ast_node& n) {
  std::ostringstream out;
  render(n, out);
  return out.str();
}

// The payload id (up to the first ':') and position of what f threw; "none"
// when nothing, "internal:<what>" for a std::runtime_error.
struct Error {
  std::string id;
  int line = 0;
  int column = 0;
  std::string message;
};

template <class F>
Error errorOf(F f) {
  try {
    f();
  } catch (const runtime::RuntimeException& e) {
    const std::string& p = e.getPayload();
    return {p.substr(0, p.find(':')), e.getLine(), e.getColumn(), e.what()};
  } catch (const std::runtime_error& e) {
    return {std::string("internal:") + e.what(), 0, 0, e.what()};
  }
  return {"none", 0, 0, ""};
}

}  // namespace asttest
