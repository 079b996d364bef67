// The two text forms of the syntax tree: JSON (what a client asking for the
// analysis of an expression receives) and the S-expression form.

#include "vkcontrol/compiler/AstPrinters.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SymbolTable.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace compiler {

namespace {

[[noreturn]] void printerError(const ast_node& n, const char* text) {
  throw compile_exception::unknownCompileErrorException(n.position.line, n.position.column, text);
}

const Constant* constantOf(const ast_constant& c) {
  if (c.environment == nullptr || c.constantIndex < 0 || c.constantIndex >= c.environment->constantCount()) {
    return nullptr;
  }
  return &c.environment->constant(c.constantIndex);
}

std::uint32_t typeOf(const ast_constant& c) {
  const Constant* k = constantOf(c);
  return k == nullptr ? runtime::RUNTIME_VARIABLE_TYPE_NONE : k->typeCode();
}

const char* arithmeticName(std::int32_t op, bool upper) {
  switch (op) {
    case 26: return upper ? "ADD " : "add";
    case 27: return upper ? "SUB " : "sub";
    case 28: return upper ? "MUL " : "mul";
    case 29: return upper ? "DIV " : "div";
    case 30: return upper ? "MOD " : "mod";
    case 31: return upper ? "PLUS " : "plus";
    case 32: return upper ? "MINUS " : "minus";
    default: return "Unknown arithmetic operation ";
  }
}
const char* relationalName(std::int32_t op, bool upper) {
  switch (op) {
    case 0: return upper ? "EQ " : "eq";
    case 1: return upper ? "NEQ " : "ne";
    case 2: return upper ? "GTE " : "ge";
    case 3: return upper ? "LTE " : "le";
    case 4: return upper ? "GT " : "gt";
    case 5: return upper ? "LT " : "lt";
    default: return "Unknown relational operation ";
  }
}
const char* booleanName(std::int32_t op, bool upper) {
  switch (op) {
    case 25: return upper ? "NOT " : "not";
    case 33: return upper ? "OR " : "or";
    case 34: return upper ? "XOR " : "xor";
    case 35: return upper ? "AND " : "and";
    default: return "Unknown boolean operation ";
  }
}

// --- JSON ----------------------------------------------------------------------------

void jsonContent(std::ostream& out, const ast_node& n);

void member(std::ostream& out, const char* w) { out << '"' << w << "\" : "; }
void member2(std::ostream& out, const char* w) { out << '"' << w << "\": "; }
void text(std::ostream& out, const char* w, const std::string& s) {
  member(out, w);
  out << '"' << s << '"';
}
void position(std::ostream& out, const ast_node& n) {
  member(out, "line");
  out << static_cast<std::uint32_t>(n.position.line) << ", ";
  member(out, "column");
  out << static_cast<std::uint32_t>(n.position.column);
}
void nested(std::ostream& out, const ast_node* x) {
  const std::string key = toOneOfField(x);
  member(out, key.c_str());
  out << "{ ";
  JsonCloser close(out, false);
  jsonContent(out, *x);
}
void field(std::ostream& out, const char* w, const ast_node* x) {
  member(out, w);
  out << "{ ";
  JsonCloser close(out, false);
  nested(out, x);
}
void element(std::ostream& out, const ast_node* x) {
  out << "{ ";
  JsonCloser close(out, false);
  nested(out, x);
}
void elements(std::ostream& out, const ast_node& n, std::size_t from, std::size_t to, const char* separator) {
  to = std::min(to, n.children.size());
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out << separator;
    element(out, n.children[i].get());
  }
}
void list(std::ostream& out, const char* w, const ast_node& n, std::size_t from, std::size_t to) {
  member(out, w);
  out << "[ ";
  JsonCloser close(out, true);
  elements(out, n, from, to, ", ");
}
void namedArgument(std::ostream& out, const std::string& name, const ast_node* value, std::int32_t line,
                   std::int32_t column) {
  out << "{ ";
  JsonCloser outer(out, false);
  member(out, "assign_stmt");
  out << "{ ";
  JsonCloser inner(out, false);
  member(out, "line");
  out << static_cast<std::uint32_t>(line) << ", ";
  member(out, "column");
  out << static_cast<std::uint32_t>(column) << ",";
  text(out, "identifier", name);
  out << ", ";
  field(out, "expression", value);
}
const ast_node* childOrNull(const ast_node& n, std::size_t i) {
  return i < n.children.size() ? n.children[i].get() : nullptr;
}

void callArguments(std::ostream& out, const ast_local_fun_call& call) {
  member(out, "parameters");
  out << "{ ";
  JsonCloser close(out, false);
  const std::size_t positional = std::min<std::size_t>(call.positionalArgumentCount, call.children.size());
  const std::size_t all = std::min<std::size_t>(call.argumentCount, call.children.size());
  if (positional != 0) list(out, "positionals", call, 0, positional);
  if (all > positional) {
    if (positional != 0) out << ",";
    member(out, "named");
    out << "[ ";
    JsonCloser named(out, true);
    for (std::size_t i = positional; i < all; ++i) {
      if (i > positional) out << ", ";
      const std::size_t k = i - positional;
      namedArgument(out, k < call.namedArgumentNames.size() ? call.namedArgumentNames[k] : std::string(),
                    call.children[i].get(), call.position.line, call.position.column);
    }
  }
}

void callChain(std::ostream& out, const ast_local_fun_call& call) {
  for (std::size_t i = call.argumentCount; i < call.children.size(); ++i) {
    out << ", ";
    member(out, "pointer_chain");
    out << "{ ";
    JsonCloser close(out, false);
    jsonContent(out, *call.children[i]);
  }
}

void jsonContent(std::ostream& out, const ast_node& n) {
  switch (n.kind()) {
    case AstKind::ast_program:
      out << "{ ";
      {
        JsonCloser close(out, false);
        list(out, "statements", n, 0, n.children.size());
      }
      return;
    case AstKind::ast_break_stmt:
    case AstKind::ast_continue_stmt:
    case AstKind::ast_pause_stmt:
    case AstKind::ast_halt_stmt:
      position(out, n);
      return;
    case AstKind::ast_decl_stmt:
    case AstKind::ast_identifier:
    case AstKind::ast_thread_run:
    case AstKind::ast_thread_kill:
    case AstKind::ast_thread_join: {
      std::string name;
      if (auto* d = ast_cast<ast_decl_stmt>(&n)) name = d->name;
      if (auto* d = ast_cast<ast_identifier>(&n)) name = d->name;
      if (auto* d = ast_cast<ast_thread_run>(&n)) name = d->name;
      if (auto* d = ast_cast<ast_thread_kill>(&n)) name = d->name;
      if (auto* d = ast_cast<ast_thread_join>(&n)) name = d->name;
      position(out, n);
      out << ",";
      text(out, "identifier", name);
      return;
    }
    case AstKind::ast_jump_stmt:
      position(out, n);
      out << ",";
      member(out, "id");
      out << static_cast<const ast_jump_stmt&>(n).labelNumber;
      return;
    case AstKind::ast_label_stmt: {
      const auto& l = static_cast<const ast_label_stmt&>(n);
      position(out, n);
      out << ",";
      member(out, "id");
      out << l.labelNumber << ",";
      text(out, "str", l.name);
      return;
    }
    case AstKind::ast_assign_stmt:
      position(out, n);
      out << ",";
      text(out, "identifier", static_cast<const ast_assign_stmt&>(n).name);
      out << ",";
      field(out, "expression", childOrNull(n, 0));
      return;
    case AstKind::ast_assign_pointer_stmt:
      nested(out, childOrNull(n, 0));
      out << ",";
      field(out, "expression", childOrNull(n, 1));
      return;
    case AstKind::ast_return_stmt:
      position(out, n);
      if (!n.children.empty()) {
        out << ",";
        field(out, "expression", n.children[0].get());
      }
      return;
    case AstKind::ast_critical_section:
      position(out, n);
      out << ",";
      list(out, "statements", n, 0, n.children.size());
      return;
    case AstKind::ast_thread_def:
      position(out, n);
      out << ",";
      text(out, "identifier", static_cast<const ast_thread_def&>(n).name);
      out << ",";
      list(out, "statements", n, 0, n.children.size());
      return;
    case AstKind::ast_while_stmt:
      position(out, n);
      out << ",";
      field(out, "condition", childOrNull(n, 0));
      out << ", ";
      list(out, "statements", n, 1, n.children.size());
      return;
    case AstKind::ast_if_stmt: {
      const auto& i = static_cast<const ast_if_stmt&>(n);
      position(out, n);
      out << ",";
      field(out, "condition", childOrNull(n, 0));
      out << ",";
      list(out, "if_statements", n, 1, i.elseStart);
      if (i.elseStart < n.children.size()) {
        out << ", ";
        list(out, "else_statements", n, i.elseStart, n.children.size());
      }
      return;
    }
    case AstKind::ast_fun_def: {
      const auto& f = static_cast<const ast_fun_def&>(n);
      const std::size_t defaults = std::min<std::size_t>(static_cast<std::size_t>(std::max(f.defaultParameterCount, 0)),
                                                         n.children.size());
      position(out, n);
      out << ",";
      text(out, "identifier", f.name);
      out << ",";
      member(out, "parameters");
      {
        out << "{ ";
        JsonCloser close(out, false);
        const std::size_t required = static_cast<std::size_t>(std::max(f.requiredParameterCount, 0));
        if (required != 0) {
          member(out, "identifiers");
          out << "[ ";
          JsonCloser ids(out, true);
          for (std::size_t k = 0; k < required && k < f.parameterNames.size(); ++k) {
            if (k) out << ",";
            out << "{ ";
            JsonCloser one(out, false);
            text(out, "identifier", f.parameterNames[k]);
          }
        }
        if (defaults != 0) {
          if (required != 0) out << ",";
          member(out, "named");
          out << "[ ";
          JsonCloser named(out, true);
          for (std::size_t k = 0; k < defaults; ++k) {
            if (k) out << ",";
            out << "{ ";
            JsonCloser one(out, false);
            const std::size_t at = required + k;
            text(out, "identifier", at < f.parameterNames.size() ? f.parameterNames[at] : std::string());
            out << ", ";
            field(out, "expression", n.children[k].get());
          }
        }
      }
      out << ", ";
      list(out, "statements", n, defaults, n.children.size());
      return;
    }
    case AstKind::ast_local_fun_call: {
      const auto& call = static_cast<const ast_local_fun_call&>(n);
      position(out, n);
      out << ",";
      text(out, "identifier", call.name);
      out << ",";
      callArguments(out, call);
      callChain(out, call);
      return;
    }
    case AstKind::ast_member_fun_call: {
      const auto& call = static_cast<const ast_local_fun_call&>(n);
      position(out, n);
      out << ",";
      callArguments(out, call);
      callChain(out, call);
      return;
    }
    case AstKind::ast_struct_initializer: {
      const auto& s = static_cast<const ast_struct_initializer&>(n);
      position(out, n);
      out << ",";
      text(out, "identifier", s.name);
      out << ",";
      member(out, "parameters");
      out << "{ ";
      JsonCloser close(out, false);
      member(out, "named");
      out << "[ ";
      JsonCloser named(out, true);
      for (std::size_t k = 0; k < s.children.size(); ++k) {
        if (k) out << ", ";
        namedArgument(out, k < s.memberNames.size() ? s.memberNames[k] : std::string(), s.children[k].get(),
                      s.position.line, s.position.column + 7);
      }
      return;
    }
    case AstKind::ast_list_expr:
      position(out, n);
      out << ",";
      list(out, "expressions", n, 0, n.children.size());
      return;
    case AstKind::ast_pose: {
      // A pose has exactly six coordinates; anything else is refused rather
      // than read past its children.
      if (n.children.size() != 6) printerError(n, "ast_pose");
      static const char* const names[6] = {"x", "y", "z", "rx", "ry", "rz"};
      position(out, n);
      for (std::size_t k = 0; k < 6; ++k) {
        out << ",";
        field(out, names[k], n.children[k].get());
      }
      return;
    }
    case AstKind::ast_arithmetic_op:
    case AstKind::ast_rel_op:
    case AstKind::ast_bool_op: {
      const char* name = "";
      if (auto* o = ast_cast<ast_arithmetic_op>(&n)) name = arithmeticName(o->op, false);
      if (auto* o = ast_cast<ast_rel_op>(&n)) name = relationalName(o->op, false);
      if (auto* o = ast_cast<ast_bool_op>(&n)) name = booleanName(o->op, false);
      position(out, n);
      out << ",";
      member2(out, "operator");
      out << '"' << name << "\",";
      field(out, "expr_lhs", childOrNull(n, 0));
      if (n.children.size() > 1) {
        out << ",";
        field(out, "expr_rhs", n.children[1].get());
      }
      return;
    }
    case AstKind::ast_list_index:
      position(out, n);
      out << ",";
      field(out, "expression", childOrNull(n, 0));
      if (n.children.size() > 1) {
        out << ",";
        nested(out, n.children[1].get());
      }
      return;
    case AstKind::ast_matrix_index:
      position(out, n);
      out << ",";
      text(out, "identifier", static_cast<const ast_matrix_index&>(n).name);
      out << ",";
      field(out, "expression1", childOrNull(n, 0));
      out << ",";
      field(out, "expression2", childOrNull(n, 1));
      return;
    case AstKind::ast_dot_operator:
      position(out, n);
      out << ",";
      text(out, "identifier", static_cast<const ast_dot_operator&>(n).name);
      if (!n.children.empty()) {
        out << ",";
        nested(out, n.children[0].get());
      }
      return;
    case AstKind::ast_pointer_chain:
      position(out, n);
      out << ",";
      text(out, "identifier", static_cast<const ast_pointer_chain&>(n).name);
      out << ",";
      nested(out, childOrNull(n, 0));
      return;
    case AstKind::ast_constant: {
      const auto& c = static_cast<const ast_constant&>(n);
      const Constant* k = constantOf(c);
      position(out, n);
      out << ",";
      switch (typeOf(c)) {
        case runtime::RUNTIME_VARIABLE_TYPE_NONE:
          member(out, "none");
          out << true;
          return;
        case runtime::RUNTIME_VARIABLE_TYPE_CONST_STRING:
        case runtime::RUNTIME_VARIABLE_TYPE_VAR_STRING:
          text(out, "str", runtime::streamForm(k->ref()));
          return;
        case runtime::RUNTIME_VARIABLE_TYPE_BOOL:
          member2(out, "bool");
          out << (runtime::streamForm(k->ref()) == "True" ? "true" : "false");
          return;
        case runtime::RUNTIME_VARIABLE_TYPE_NUM:
        case runtime::RUNTIME_VARIABLE_TYPE_INT:
        case runtime::RUNTIME_VARIABLE_TYPE_FLOAT:
          member2(out, "number");
          runtime::printValue(k->ref(), out);
          return;
        default:
          printerError(n, "ast_constant");
      }
    }
    default:
      return;
  }
}

// --- S-expressions ---------------------------------------------------------------------

void sexpr(std::ostream& out, const ast_node& n);

void sexprChildren(std::ostream& out, const ast_node& n, std::size_t from, std::size_t to, const char* separator) {
  to = std::min(to, n.children.size());
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out << separator;
    sexpr(out, *n.children[i]);
  }
}

void body(std::ostream& out, const ast_node& n, std::size_t from, std::size_t to) {
  ++printLevel;
  sexprChildren(out, n, from, to, "");
  --printLevel;
}

void callArgumentsSexpr(std::ostream& out, const ast_local_fun_call& call) {
  const std::size_t all = std::min<std::size_t>(call.argumentCount, call.children.size());
  for (std::size_t i = 0; i < all; ++i) {
    if (i) out << " ";
    if (i >= call.positionalArgumentCount) {
      const std::size_t k = i - call.positionalArgumentCount;
      out << "{" << (k < call.namedArgumentNames.size() ? call.namedArgumentNames[k] : std::string()) << " = ";
      sexpr(out, *call.children[i]);
      out << "}";
    } else {
      sexpr(out, *call.children[i]);
    }
  }
  sexprChildren(out, call, all, call.children.size(), "");
  out << "}";
  if (!call.valueWanted) out << "\n";
}

void sexpr(std::ostream& out, const ast_node& n) {
  const std::string I = printIndentation();
  switch (n.kind()) {
    case AstKind::ast_program: {
      const auto& p = static_cast<const ast_program&>(n);
      if (p.isSingleStatement) {
        sexprChildren(out, n, 0, n.children.size(), " ");
      } else {
        out << "{DEF " << p.name << "}\n";
        ++printLevel;
        sexprChildren(out, n, 0, n.children.size(), " ");
        --printLevel;
      }
      return;
    }
    case AstKind::ast_fun_def: {
      const auto& f = static_cast<const ast_fun_def&>(n);
      const std::size_t required = static_cast<std::size_t>(std::max(f.requiredParameterCount, 0));
      const std::size_t defaults = std::min<std::size_t>(static_cast<std::size_t>(std::max(f.defaultParameterCount, 0)),
                                                         n.children.size());
      out << I << "{DEF " << f.name << " ";
      for (std::size_t k = 0; k < f.parameterNames.size(); ++k) {
        if (k) out << " ";
        if (k < required || k - required >= defaults) {
          out << f.parameterNames[k];
        } else {
          out << "{" << f.parameterNames[k] << " = ";
          sexpr(out, *n.children[k - required]);
          out << "}";
        }
      }
      out << "}\n";
      body(out, n, defaults, n.children.size());
      return;
    }
    case AstKind::ast_thread_def:
      out << I << "{THREAD " << static_cast<const ast_thread_def&>(n).name << "}\n";
      body(out, n, 0, n.children.size());
      return;
    case AstKind::ast_if_stmt: {
      const auto& i = static_cast<const ast_if_stmt&>(n);
      out << I << "{IF ";
      if (!n.children.empty()) sexpr(out, *n.children[0]);
      out << "}\n";
      body(out, n, 1, i.elseStart);
      if (i.elseStart < n.children.size()) {
        out << I << "{ELSE}\n";
        body(out, n, i.elseStart, n.children.size());
      }
      return;
    }
    case AstKind::ast_while_stmt:
      out << I << "{WHILE} ";
      if (!n.children.empty()) sexpr(out, *n.children[0]);
      out << "\n";
      body(out, n, 1, n.children.size());
      return;
    case AstKind::ast_critical_section:
      out << I << "{ENTER_CRITICAL}\n";
      body(out, n, 0, n.children.size());
      out << I << "{EXIT_CRITICAL}\n";
      return;
    case AstKind::ast_assign_stmt:
      out << I << "{ASSIGN {ID " << static_cast<const ast_assign_stmt&>(n).name << "} = ";
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}\n";
      return;
    case AstKind::ast_assign_pointer_stmt:
      out << I << "{ASSIGN POINTER {POINTER} = ";
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}\n";
      return;
    case AstKind::ast_decl_stmt:
      out << I << "{DECL {ID " << static_cast<const ast_decl_stmt&>(n).name << "} }\n";
      return;
    case AstKind::ast_return_stmt:
      out << I << "{RETURN";
      if (!n.children.empty()) {
        out << " ";
        sexpr(out, *n.children[0]);
      }
      out << "}\n";
      return;
    case AstKind::ast_break_stmt: out << I << "{BREAK}\n"; return;
    case AstKind::ast_continue_stmt: out << I << "{CONTINUE}\n"; return;
    case AstKind::ast_pause_stmt: out << I << "{PAUSE}\n"; return;
    case AstKind::ast_halt_stmt: out << I << "{HALT}\n"; return;
    case AstKind::ast_label_stmt: {
      static const char* const actions[3] = {"NO_BREAK", "BREAK_BEFORE", "BREAK_AFTER"};
      const auto& l = static_cast<const ast_label_stmt&>(n);
      const char* action = l.breakAction >= 0 && l.breakAction < 3 ? actions[l.breakAction] : "";
      out << I << "{LABEL " << l.labelNumber << " \"" << l.name << "\" \"" << action << "\"}\n";
      return;
    }
    case AstKind::ast_jump_stmt:
      out << I << "{JUMP " << static_cast<const ast_jump_stmt&>(n).labelNumber << "}\n";
      return;
    case AstKind::ast_thread_run: {
      const auto& r = static_cast<const ast_thread_run&>(n);
      out << I << "{RUN THREAD ID{" << r.name << "}";
      sexprChildren(out, n, 0, n.children.size(), "");
      out << "}";
      if (!r.valueWanted) out << "\n";
      return;
    }
    case AstKind::ast_thread_kill:
    case AstKind::ast_thread_join: {
      const bool kill = n.kind() == AstKind::ast_thread_kill;
      out << I << (kill ? "{KILL THREAD ID{" : "{JOIN THREAD ID{")
          << (kill ? static_cast<const ast_thread_kill&>(n).name : static_cast<const ast_thread_join&>(n).name)
          << "}";
      sexprChildren(out, n, 0, n.children.size(), "");
      out << "}\n";
      return;
    }
    case AstKind::ast_local_fun_call:
      out << I << "{CALL ID{" << static_cast<const ast_local_fun_call&>(n).name << "} ";
      callArgumentsSexpr(out, static_cast<const ast_local_fun_call&>(n));
      return;
    case AstKind::ast_member_fun_call:
      out << I << "{CALL MEMBER ";
      callArgumentsSexpr(out, static_cast<const ast_local_fun_call&>(n));
      return;
    case AstKind::ast_struct_initializer: {
      const auto& s = static_cast<const ast_struct_initializer&>(n);
      out << I << "{CALL ID{" << s.name << "} ";
      for (std::size_t k = 0; k < n.children.size(); ++k) {
        out << "{" << (k < s.memberNames.size() ? s.memberNames[k] : std::string()) << " = ";
        sexpr(out, *n.children[k]);
        out << "}";
      }
      out << "}";
      return;
    }
    case AstKind::ast_list_expr:
    case AstKind::ast_pose:
      out << (n.kind() == AstKind::ast_list_expr ? "{LIST " : "{POSE ");
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    case AstKind::ast_arithmetic_op:
    case AstKind::ast_rel_op:
    case AstKind::ast_bool_op: {
      const char* name = "";
      if (auto* o = ast_cast<ast_arithmetic_op>(&n)) name = arithmeticName(o->op, true);
      if (auto* o = ast_cast<ast_rel_op>(&n)) name = relationalName(o->op, true);
      if (auto* o = ast_cast<ast_bool_op>(&n)) name = booleanName(o->op, true);
      out << "{" << name;
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    }
    case AstKind::ast_dot_operator:
      out << "{ . " << static_cast<const ast_dot_operator&>(n).name;
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    case AstKind::ast_pointer_chain:
      out << "{" << static_cast<const ast_pointer_chain&>(n).name << " as pointer ";
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    case AstKind::ast_list_index:
      out << "{LIST INDEX ";
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    case AstKind::ast_matrix_index:
      out << "{MATRIX {ID " << static_cast<const ast_matrix_index&>(n).name << "} INDEX ";
      sexprChildren(out, n, 0, n.children.size(), " ");
      out << "}";
      return;
    case AstKind::ast_identifier:
      out << "{ID " << static_cast<const ast_identifier&>(n).name << "}";
      return;
    case AstKind::ast_constant: {
      const Constant* k = constantOf(static_cast<const ast_constant&>(n));
      if (k != nullptr) runtime::printValue(k->ref(), out);
      return;
    }
  }
}

}  // namespace

std::string toOneOfField(const ast_node* node) {
  if (node == nullptr) throw compile_exception::unknownCompileErrorException(0, 0, "toOneOfField got nullptr");
  switch (node->kind()) {
    case AstKind::ast_arithmetic_op:
    case AstKind::ast_bool_op:
    case AstKind::ast_rel_op: return "expression";
    case AstKind::ast_assign_stmt: return "assign_stmt";
    case AstKind::ast_pointer_chain: return "pointer_chain";
    case AstKind::ast_assign_pointer_stmt: return "assign_pointer_stmt";
    case AstKind::ast_dot_operator: return "dot_operator";
    case AstKind::ast_break_stmt: return "break_stmt";
    case AstKind::ast_continue_stmt: return "continue_stmt";
    case AstKind::ast_halt_stmt: return "halt_stmt";
    case AstKind::ast_pause_stmt: return "pause_stmt";
    case AstKind::ast_constant:
      switch (typeOf(*static_cast<const ast_constant*>(node))) {
        case runtime::RUNTIME_VARIABLE_TYPE_NONE: return "none";
        case runtime::RUNTIME_VARIABLE_TYPE_CONST_STRING:
        case runtime::RUNTIME_VARIABLE_TYPE_VAR_STRING: return "str";
        case runtime::RUNTIME_VARIABLE_TYPE_POSE: return "pose";
        case runtime::RUNTIME_VARIABLE_TYPE_BOOL: return "bool";
        case runtime::RUNTIME_VARIABLE_TYPE_NUM:
        case runtime::RUNTIME_VARIABLE_TYPE_INT:
        case runtime::RUNTIME_VARIABLE_TYPE_FLOAT: return "number";
        case runtime::RUNTIME_VARIABLE_TYPE_LIST: return "list_expr";
        case runtime::RUNTIME_VARIABLE_TYPE_MATRIX: return "matrix";
        default: printerError(*node, "constantToOneOfField");
      }
    case AstKind::ast_critical_section: return "critical_section";
    case AstKind::ast_fun_def: return "fun_def";
    case AstKind::ast_identifier: return "identifier";
    case AstKind::ast_if_stmt: return "if_stmt";
    case AstKind::ast_jump_stmt: return "jump_stmt";
    case AstKind::ast_label_stmt: return "label_stmt";
    case AstKind::ast_list_expr: return "list_expr";
    case AstKind::ast_list_index: return "list_index";
    case AstKind::ast_matrix_index: return "matrix_index";
    case AstKind::ast_pose: return "pose";
    case AstKind::ast_local_fun_call:
    case AstKind::ast_member_fun_call:
    case AstKind::ast_struct_initializer: return "fun_call";
    case AstKind::ast_program: return "statements";
    case AstKind::ast_return_stmt: return "return_stmt";
    case AstKind::ast_thread_def: return "thread_def";
    case AstKind::ast_thread_join: return "thread_join";
    case AstKind::ast_thread_kill: return "thread_kill";
    case AstKind::ast_thread_run: return "thread_run";
    case AstKind::ast_while_stmt: return "while_stmt";
    case AstKind::ast_decl_stmt: return "decl_stmt";
  }
  printerError(*node, "toOneOfField");
}

std::size_t countNodes(const ast_node& node) {
  std::size_t count = 0;
  std::vector<const ast_node*> pending{&node};
  while (!pending.empty()) {
    const ast_node* n = pending.back();
    pending.pop_back();
    ++count;
    for (const auto& c : n->children) {
      if (c) pending.push_back(c.get());
    }
  }
  return count;
}

void ast_node::printJson(std::ostream& out) const {
  if (kind() == AstKind::ast_program) printLevel = 0;
  jsonContent(out, *this);
}

void ast_node::printSExpression(std::ostream& out) const {
  if (kind() == AstKind::ast_program) printLevel = 0;
  sexpr(out, *this);
}

void ast_node::printJsonList(std::ostream& out, std::size_t from, std::size_t to) const {
  if (from >= to) return;
  elements(out, *this, from, to, ", ");
}

}  // namespace compiler
