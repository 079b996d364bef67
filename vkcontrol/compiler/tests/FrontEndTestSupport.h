#pragma once
// Helpers of the front-end tests: a compact rendering of parse trees, token
// listing and the capture of a thrown script error.

#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkScriptParser.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace fetest {

// A node as rule@line:column with "text" when it has one and its children in
// parentheses. The rule name drops its "ID" suffix. The seven nodes of an
// expression that is a single operand (expression, and, neg, rel, add, mul,
// factor, each with one child at one position) print as E@line:column(...).
inline void render(const compiler::VkTreeNode& node, std::ostream& out) {
  using namespace compiler;
  const VkTreeNode* n = &node;
  static const std::uint32_t kChain[] = {rule::expressionID, rule::and_exprID, rule::neg_exprID, rule::rel_exprID,
                                         rule::add_exprID,   rule::mul_exprID, rule::factorID};
  bool collapsed = false;
  if (n->ruleId() == rule::expressionID) {
    const VkTreeNode* walk = n;
    bool ok = true;
    for (std::uint32_t r : kChain) {
      if (!walk || walk->ruleId() != r || walk->children.size() != 1 || !walk->text().empty() ||
          walk->data().line != n->data().line || walk->data().column != n->data().column) {
        ok = false;
        break;
      }
      walk = r == rule::factorID ? walk : walk->children[0].get();
    }
    if (ok) {
      out << "E@" << n->data().line << ":" << n->data().column << "(";
      render(*walk->children[0], out);
      out << ")";
      collapsed = true;
    }
  }
  if (collapsed) return;
  std::string name = ruleName(*n);
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "ID") == 0) name.resize(name.size() - 2);
  out << name;
  if (!n->text().empty()) out << '"' << n->text() << '"';
  out << "@" << n->data().line << ":" << n->data().column;
  if (!n->children.empty()) {
    out << "(";
    for (std::size_t i = 0; i < n->children.size(); ++i) {
      if (i) out << " ";
      if (n->children[i]) render(*n->children[i], out);
      else out << "<empty>";
    }
    out << ")";
  }
}

inline std::string render(const compiler::VkTreeNode& node) {
  std::ostringstream out;
  render(node, out);
  return out.str();
}

// What a call threw: the class name, what(), payload, line and column.
struct Thrown {
  std::string kind;  // "lexer", "syntaxOnLine", "syntax", "standAlone", "unknownCompile", "other", "none"
  std::string message;
  int line = 0;
  int column = 0;
};

template <class F>
Thrown thrown(F f) {
  try {
    f();
  } catch (const compile_exception::syntaxErrorLexerException& e) {
    return {"lexer", e.what(), e.getLine(), e.getColumn()};
  } catch (const compile_exception::syntaxErrorOnLineException& e) {
    return {"syntaxOnLine", e.what(), e.getLine(), e.getColumn()};
  } catch (const compile_exception::syntaxErrorException& e) {
    return {"syntax", e.what(), e.getLine(), e.getColumn()};
  } catch (const compile_exception::compileErrorStandAloneExpressionIsNotAllowedException& e) {
    return {"standAlone", e.what(), e.getLine(), e.getColumn()};
  } catch (const compile_exception::unknownCompileErrorException& e) {
    return {"unknownCompile", e.what(), e.getLine(), e.getColumn()};
  } catch (const runtime::RuntimeException& e) {
    return {"other", e.what(), e.getLine(), e.getColumn()};
  }
  return {"none", "", 0, 0};
}

// The statement list of a text (no preprocessing), rendered one statement per
// line.
inline std::string parseStatementsText(const std::string& text) {
  compiler::VkLexer lexer(text);
  compiler::VkScriptParser parser(lexer);
  compiler::VkTreeNode root;
  parser.statementList(root, true);
  std::string out;
  for (const auto& s : root.children) out += render(*s) + "\n";
  return out;
}

inline std::string parseProgramText(const std::string& text) {
  compiler::VkLexer lexer(text);
  compiler::VkScriptParser parser(lexer);
  return render(*parser.program());
}

// Sets the stand-alone flag for a scope and restores it.
class StandAloneForbidden {
 public:
  explicit StandAloneForbidden(bool forbidden) : saved_(compiler::standAloneExpressionsForbidden()) {
    compiler::setStandAloneExpressionsForbidden(forbidden);
  }
  ~StandAloneForbidden() { compiler::setStandAloneExpressionsForbidden(saved_); }

 private:
  bool saved_;
};

}  // namespace fetest
