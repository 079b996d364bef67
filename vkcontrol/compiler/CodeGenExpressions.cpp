// Code generation of expressions: name resolution, loads, operators, calls,
// subscripts, member access, pointer chains and struct initialisers.

#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/CodeGeneration.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace compiler {

using namespace runtime;

namespace {

[[noreturn]] void nameNotFound(const ScriptPosition& p, const std::string& name) {
  throw compile_exception::compileErrorNameNotFoundException(p.line, p.column, name);
}

SymbolTable& globalScope(Environment& env) { return *env.globalSymbols()->getScope(); }

bool isOperator(const ast_node* n) {
  const AstKind k = n->kind();
  return k == AstKind::ast_arithmetic_op || k == AstKind::ast_bool_op || k == AstKind::ast_rel_op;
}

void emitOperator(const ast_node& n, Bytecode& code) {
  switch (n.kind()) {
    case AstKind::ast_arithmetic_op:
      code.emit(n.position, static_cast<const ast_arithmetic_op&>(n).op);
      break;
    case AstKind::ast_bool_op:
      code.emit(n.position, static_cast<const ast_bool_op&>(n).op);
      break;
    default:
      code.emit(n.position, COMPARE_OP, static_cast<const ast_rel_op&>(n).op);
      break;
  }
}

// Operands left first, then the operator. A long run of operators nests
// deeply, so the operator nodes are walked with an explicit stack; any other
// operand generates itself.
void generateOperatorTree(ast_node& root, Environment& env, Program& program, std::int32_t depth) {
  struct Frame {
    ast_node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.node->children.size()) {
      ast_node* child = top.node->children[top.next++].get();
      if (isOperator(child)) {
        stack.push_back({child, 0});
      } else {
        child->generate(env, program, depth);
      }
      continue;
    }
    emitOperator(*top.node, program.code());
    stack.pop_back();
  }
}

void generateChildren(ast_node& n, std::size_t from, Environment& env, Program& program, std::int32_t depth) {
  for (std::size_t i = from; i < n.children.size(); ++i) n.children[i]->generate(env, program, depth);
}

// The arguments of a call: positional values, then (name constant, value)
// pairs for the named ones.
void generateArguments(ast_local_fun_call& call, Environment& env, Program& program, std::int32_t depth) {
  for (std::uint32_t i = 0; i < call.argumentCount && i < call.children.size(); ++i) {
    if (i >= call.positionalArgumentCount) {
      const std::size_t named = i - call.positionalArgumentCount;
      if (named < call.namedArgumentNameConstants.size()) {
        program.code().emit(call.position, LOAD_CONSTANT, call.namedArgumentNameConstants[named]);
      }
    }
    call.children[i]->generate(env, program, depth);
  }
}

}  // namespace

std::int32_t sharedVariableIndex(Environment& env, const std::string& name, const ScriptPosition& position) {
  if (env.sharedVariables == nullptr) {
    throw compile_exception::unknownCompileErrorException(
        position.line, position.column, "shared variable '" + name + "' used without a shared-variable store");
  }
  return env.sharedVariables->indexOf(name);
}

ResolvedVariable resolveVariable(Environment& env, const std::string& name, std::int32_t depth,
                                 const ScriptPosition& position) {
  SymbolTable* scope = env.currentScope;
  if (scope != nullptr) {
    const SymbolRef p = scope->findParameter(name);
    if (p.found() && p.depth == depth) return {p.depth, p.slot, true};
    const SymbolRef v = scope->findVariable(name);
    if (v.found() && v.depth == depth) return {v.depth, v.slot, false};
  }
  if (env.globalSymbols()->isShared(name)) return {-2, sharedVariableIndex(env, name, position), false};
  const SymbolRef g = globalScope(env).findVariable(name);
  if (!g.found()) return {-1, -1, false};
  return {g.depth, g.slot, false};
}

void emitNameLoad(const std::string& name, Environment& env, Bytecode& code, const ScriptPosition& position,
                  std::int32_t depth, SymbolKind kind) {
  ResolvedVariable found;
  switch (kind) {
    case SymbolKind::Parameter:
    case SymbolKind::Variable:
      found = resolveVariable(env, name, depth, position);
      break;
    case SymbolKind::Function: {
      const SymbolRef f = env.currentScope->findFunction(name);
      found = {f.found() ? f.depth : -1, f.slot, false};
      break;
    }
    case SymbolKind::Thread: {
      const SymbolRef t = env.currentScope->findThread(name);
      found = {t.found() ? t.depth : -1, t.slot, false};
      break;
    }
  }
  if (found.depth == -1) nameNotFound(position, name);
  if (found.depth == -2) {
    code.emit(position, LOAD_SHARED, found.slot);
  } else if (found.depth == 0) {
    code.emit(position, LOAD_GLOBAL, found.slot);
  } else if (found.isParameter) {
    code.emit(position, LOAD_LOCAL, found.slot);
  } else {
    code.emit(position, LOAD_LOCAL_DEREF, depth - found.depth, found.slot);
  }
}

void emitPointerLoad(const std::string& name, Environment& env, Bytecode& code, const ScriptPosition& position,
                     std::int32_t depth) {
  SymbolTable* scope = env.currentScope;
  const SymbolRef p = scope->findParameter(name);
  if (p.found() && p.depth == depth && depth >= 1) {
    code.emit(position, LOAD_PARAMETER_AS_POINTER, p.slot);
    return;
  }
  const SymbolRef v = scope->findVariable(name);
  if (v.found() && v.depth == depth) {
    if (depth >= 1) {
      code.emit(position, LOAD_LOCAL_AS_POINTER, 0, v.slot);
    } else {
      code.emit(position, LOAD_GLOBAL_AS_POINTER, v.slot);
    }
    return;
  }
  if (env.globalSymbols()->isShared(name)) {
    code.emit(position, LOAD_SHARED_AS_POINTER, sharedVariableIndex(env, name, position));
    return;
  }
  const SymbolRef g = globalScope(env).findVariable(name);
  if (!g.found()) nameNotFound(position, name);
  code.emit(position, LOAD_GLOBAL_AS_POINTER, g.slot);
}

// --- literals and operators -----------------------------------------------------------

void ast_constant::generate(Environment&, Program& program, std::int32_t) {
  program.code().emit(position, LOAD_CONSTANT, constantIndex);
}

void ast_identifier::generate(Environment& env, Program& program, std::int32_t depth) {
  emitNameLoad(name, env, program.code(), position, depth, SymbolKind::Variable);
}

void ast_list_expr::generate(Environment& env, Program& program, std::int32_t depth) {
  generateChildren(*this, 0, env, program, depth);
  program.code().emit(position, BUILD_LIST, static_cast<std::int32_t>(children.size()));
}

void ast_pose::generate(Environment& env, Program& program, std::int32_t depth) {
  // BUILD_POSE takes exactly six coordinates off the stack.
  if (children.size() != 6) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "A pose needs six coordinates");
  }
  generateChildren(*this, 0, env, program, depth);
  program.code().emit(position, BUILD_POSE);
}

void ast_arithmetic_op::generate(Environment& env, Program& program, std::int32_t depth) {
  generateOperatorTree(*this, env, program, depth);
}
void ast_bool_op::generate(Environment& env, Program& program, std::int32_t depth) {
  generateOperatorTree(*this, env, program, depth);
}
void ast_rel_op::generate(Environment& env, Program& program, std::int32_t depth) {
  generateOperatorTree(*this, env, program, depth);
}

// --- subscripts, member access, pointer chains ------------------------------------------

void ast_list_index::generate(Environment& env, Program& program, std::int32_t depth) {
  if (children.empty()) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Encountered a list with no expression");
  }
  children[0]->generate(env, program, depth);
  program.code().emit(position, SUBSCRIPT);
  generateChildren(*this, 1, env, program, depth);
}

void ast_matrix_index::generate(Environment& env, Program& program, std::int32_t depth) {
  generateChildren(*this, 0, env, program, depth);
  program.code().emit(position, SUBSCRIPT);
}

void ast_dot_operator::generate(Environment& env, Program& program, std::int32_t depth) {
  const std::uint32_t id = program.internString(name);
  program.code().emit(position, DOT_OPERATOR, static_cast<std::int32_t>(id), isMethodCall ? 1 : 0);
  generateChildren(*this, 0, env, program, depth);
}

void ast_pointer_chain::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  if (children.size() != 1) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Pointer chain has an invalid number of children");
  }
  if (hasNoBase) {
    code.emit(position, LOAD_TOS_AS_POINTER);
  } else {
    emitPointerLoad(name, env, code, position, depth);
  }
  generateChildren(*this, 0, env, program, depth);
  if (isDereferenced) code.emit(position, DEREF_POINTER);
  if (hasNoBase) code.emit(position, POP_RANGE, 1, 1);
}

// --- calls ------------------------------------------------------------------------------

void ast_local_fun_call::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  bool builtinCall = false;
  if (env.enterScope(name)) {
    env.leaveScope();
  } else if (env.currentScope->getName() == name) {
    // a recursive call
  } else if (env.builtinIndex().isBuiltin(name)) {
    builtinCall = true;
  }
  if (builtinCall) {
    emitNameLoad(name, env, code, position, depth, SymbolKind::Function);
    code.emit(position, PUSH_LINK_FRAME, 0);
  } else {
    const SymbolRef f = env.currentScope->findFunction(name);
    if (!f.found()) nameNotFound(position, name);
    emitNameLoad(name, env, code, position, depth, SymbolKind::Function);
    code.emit(position, PUSH_LINK_FRAME, depth - f.depth);
  }
  generateArguments(*this, env, program, depth);
  code.emit(position, CALL_FUNCTION, static_cast<std::int32_t>(positionalArgumentCount),
            static_cast<std::int32_t>(argumentCount - positionalArgumentCount));
  if (builtinCall) code.emit(position, RETURN);
  if (!valueWanted) code.emit(position, POP, 1);
  generateChildren(*this, argumentCount, env, program, depth);
}

void ast_member_fun_call::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  emitNameLoad("dynamic_dispatch_stub", env, code, position, depth, SymbolKind::Function);
  code.emit(position, PUSH_LINK_FRAME, 0);
  generateArguments(*this, env, program, depth);
  code.emit(position, CALL_FUNCTION, static_cast<std::int32_t>(argumentCount), 0);
  code.emit(position, RETURN);
  code.emit(position, DYN_DISPATCH_CLEANUP);
  generateChildren(*this, argumentCount, env, program, depth);
  if (!valueWanted) code.emit(position, POP, 1);
}

void ast_struct_initializer::generate(Environment& env, Program& program, std::int32_t depth) {
  std::vector<std::int32_t> ids;
  ids.reserve(memberNames.size());
  for (const std::string& member : memberNames) ids.push_back(static_cast<std::int32_t>(program.internString(member)));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      if (ids[i] == ids[j]) {
        throw compile_exception::parseErrorDuplicateArgumentNameException(position.line, position.column, name);
      }
    }
  }
  const std::int32_t h = program.addIdentifierList(ids);
  program.code().emit(position, STRUCT_HEADER_BUILD, h);
  generateChildren(*this, 0, env, program, depth);
  program.code().emit(position, STRUCT_HEADER_FINALIZE);
}

}  // namespace compiler
