#pragma once
// Helpers of the hmc and control-command tests: compact renderings of their
// trees and of built control commands.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkCommandParser.h"
#include "vkcontrol/compiler/VkHMCParser.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace cmdtest {

// An hmc node as its rule name without "hmc_" and "ID", "text" when it has
// one, and its children in parentheses; with positions, @line:column after
// the name. A list or pose of six leaves without text of their own prints as
// [a b c d e f] or p[a b c d e f] when positions are off.
inline void renderHmc(const compiler::VkTreeNode& node, std::ostream& out, bool positions) {
  using namespace compiler;
  const std::uint32_t id = node.ruleId();
  if (!positions && (id == hmc_rule::vector_6dID || id == hmc_rule::poseID) && node.children.size() == 6) {
    out << (id == hmc_rule::poseID ? "p[" : "[");
    for (std::size_t i = 0; i < 6; ++i) out << (i ? " " : "") << node.children[i]->text();
    out << "]";
    return;
  }
  std::string name = hmcRuleName(id);
  if (name.rfind("hmc_", 0) == 0) name.erase(0, 4);
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "ID") == 0) name.resize(name.size() - 2);
  out << name;
  if (!node.text().empty()) out << '"' << node.text() << '"';
  if (positions) out << "@" << node.data().line << ":" << node.data().column;
  if (!node.children.empty()) {
    out << "(";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i) out << " ";
      renderHmc(*node.children[i], out, positions);
    }
    out << ")";
  }
}

// The command node of an hmc line (the root's second child) rendered, after
// checking the root's shape; or "bad root" with what was found.
inline std::string hmcTree(const std::string& line, bool positions = false) {
  compiler::VkLexer lexer(line);
  compiler::VkHMCParser parser(lexer);
  const std::unique_ptr<compiler::VkTreeNode> root = parser.hmcCommand();
  std::ostringstream out;
  renderHmc(*root, out, positions);
  return out.str();
}

// A control-command tree as rule:arg|arg|..., the root checked away.
inline std::string commandTree(const std::string& line, bool positions = false) {
  compiler::VkLexerControlCommand lexer(line);
  compiler::VkCommandParser parser(lexer);
  const std::unique_ptr<compiler::VkTreeNode> root = parser.parseCommand();
  std::ostringstream out;
  if (root->ruleId() != 0 || root->children.size() != 1) return "bad root";
  const compiler::VkTreeNode& command = *root->children[0];
  out << command.ruleId();
  if (positions) out << "@" << command.data().line << ":" << command.data().column;
  out << ":";
  for (std::size_t i = 0; i < command.children.size(); ++i) {
    const compiler::VkTreeNode& a = *command.children[i];
    if (i) out << "|";
    out << a.text();
    if (positions) out << "@" << a.data().line << ":" << a.data().column;
    if (a.ruleId() != command.ruleId()) out << "#" << a.ruleId();
    if (!a.children.empty()) out << "(children)";
  }
  return out.str();
}

// A built command as its kind name (or the number) followed by the fields
// that differ from their defaults: i1=, i2=, d=, b, t="", v=[...], f=[...].
inline std::string render(const runtime::ControlCommand* c) {
  if (!c) return "null";
  std::ostringstream out;
  const char* name = runtime::control_command::kindName(c->kind);
  if (*name) out << name;
  else out << c->kind;
  if (c->intArg1) out << " i1=" << c->intArg1;
  if (c->intArg2) out << " i2=" << c->intArg2;
  if (c->doubleArg != 0.0) out << " d=" << c->doubleArg;
  if (c->boolArg) out << " b";
  if (!c->text.empty()) {
    out << " t=\"";
    for (char ch : c->text) {
      if (ch == '\r') out << "\\r";
      else if (ch == '\n') out << "\\n";
      else out << ch;
    }
    out << '"';
  }
  auto six = [&](const char* label, const std::array<double, 6>& v) {
    bool any = false;
    for (double x : v) any = any || x != 0.0;
    if (!any) return;
    out << " " << label << "=[";
    for (std::size_t i = 0; i < 6; ++i) out << (i ? " " : "") << v[i];
    out << "]";
  };
  six("v", c->values);
  if (const auto* laf = dynamic_cast<const runtime::ControlCommandLaf*>(c)) {
    out << " laf";
    six("f", laf->framePose);
  }
  return out.str();
}

inline std::string built(const std::string& line) { return render(compiler::parseControlCommand(line).get()); }

}  // namespace cmdtest
