// Code generation of statements, function and thread definitions, loops,
// labels and jumps.

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/CodeGeneration.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Definitions.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace compiler {

using namespace runtime;

namespace {

[[noreturn]] void nameNotFound(const ScriptPosition& p, const std::string& name) {
  throw compile_exception::compileErrorNameNotFoundException(p.line, p.column, name);
}

// Store of a definition's value into the slot of its symbol.
void emitDefinitionStore(const ScriptPosition& position, const SymbolRef& symbol, std::int32_t depth, Bytecode& code) {
  if (depth >= 1 && symbol.depth == depth) {
    code.emit(position, STORE_LOCAL_DEREF, 0, symbol.slot);
  } else {
    code.emit(position, STORE_GLOBAL, symbol.slot);
  }
}

// Does control reach the word just behind the body (the current code size)
// without a RETURN? Besides the last opcode, a conditional jump anywhere in
// the code whose target is the end counts (the scan goes word by word, so a
// matching operand word counts too), as does a JUMP_ABSOLUTE of the body that
// targets the end (an if whose else part ends in return), and a body ending
// with a nested definition, whose skipping jump lands at the end.
bool needsImplicitReturn(const Bytecode& code, std::int32_t bodyStart, const ast_node* lastChild,
                         bool symbolAtOwnDepth) {
  const std::int32_t end = code.size();
  if (code.lastOpcode() != RETURN) return true;
  for (std::int32_t i = 0; i + 1 < end; ++i) {
    const std::int32_t w = code.wordAt(i);
    if ((w == JUMP_IF_TRUE || w == JUMP_IF_FALSE) && static_cast<std::int64_t>(i) + code.wordAt(i + 1) == end) {
      return true;
    }
  }
  if (symbolAtOwnDepth && lastChild != nullptr &&
      (lastChild->kind() == AstKind::ast_fun_def || lastChild->kind() == AstKind::ast_thread_def)) {
    return true;
  }
  for (std::int32_t pc = bodyStart; pc < end;) {
    const std::int32_t op = code.wordAt(pc);
    if (op < 0 || op >= OPCODE_COUNT) break;
    if (op == JUMP_ABSOLUTE && pc + 1 < end && code.wordAt(pc + 1) == end) return true;
    pc += instructionLength[op];
  }
  return false;
}

void generateBody(ast_node& def, std::size_t firstBodyChild, const SymbolRef& symbol, Environment& env,
                  Program& program, std::int32_t depth, std::int32_t& codeStart) {
  Bytecode& code = program.code();
  const std::int32_t skip = code.size();
  code.emit(def.position, JUMP_ABSOLUTE, -1);
  const std::string& name = def.kind() == AstKind::ast_fun_def ? static_cast<ast_fun_def&>(def).name
                                                              : static_cast<ast_thread_def&>(def).name;
  if (!env.enterScope(name)) nameNotFound(def.position, name);
  codeStart = code.size();
  try {
    generateStatementList(def, firstBodyChild, def.children.size(), env, program, depth + 1);
  } catch (...) {
    env.leaveScope();
    throw;
  }
  const ast_node* last = def.children.size() > firstBodyChild ? def.children.back().get() : nullptr;
  if (needsImplicitReturn(code, codeStart, last, symbol.depth == depth)) {
    code.emit(def.position, LOAD_CONSTANT, 2);
    code.emit(def.position, RETURN);
  }
  env.leaveScope();
  code.patch(skip, 1, code.size());
}

}  // namespace

void generateStatementList(ast_node& owner, std::size_t first, std::size_t last, Environment& env, Program& program,
                           std::int32_t depth) {
  for (std::size_t i = first; i < last && i < owner.children.size(); ++i) {
    ast_node& statement = *owner.children[i];
    statement.generate(env, program, depth);
    if (statement.leavesValue()) program.code().emit(owner.position, POP, 1);
  }
}

void ast_program::generate(Environment&, Program&, std::int32_t) {}

void ast_decl_stmt::generate(Environment&, Program&, std::int32_t) {}

void ast_assign_stmt::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  for (auto& c : children) c->generate(env, program, depth);
  const ResolvedVariable v = resolveVariable(env, name, depth, position);
  if (v.depth == -1) nameNotFound(position, name);
  if (v.depth == depth && depth >= 1) {
    if (v.isParameter) {
      code.emit(position, STORE_LOCAL, v.slot);
    } else {
      code.emit(position, STORE_LOCAL_DEREF, 0, v.slot);
    }
  } else if (v.depth == -2) {
    code.emit(position, STORE_SHARED, v.slot);
  } else {
    code.emit(position, STORE_GLOBAL, v.slot);
  }
}

void ast_assign_pointer_stmt::generate(Environment& env, Program& program, std::int32_t depth) {
  const auto* chain = children.empty() ? nullptr : ast_cast<ast_pointer_chain>(children[0].get());
  if (chain == nullptr) {
    throw compile_exception::unknownCompileErrorException(position.line, position.column,
                                                          "Assigning to a pointer chain lacks identifier");
  }
  name = chain->name;
  for (auto& c : children) c->generate(env, program, depth);
  program.code().emit(position, STORE_TO_POINTER);
}

void ast_return_stmt::generate(Environment& env, Program& program, std::int32_t depth) {
  for (auto& c : children) c->generate(env, program, depth);
  program.code().emit(position, RETURN);
}

void ast_halt_stmt::generate(Environment&, Program& program, std::int32_t) { program.code().emit(position, HALT); }

void ast_pause_stmt::generate(Environment&, Program& program, std::int32_t) { program.code().emit(position, PAUSE); }

void ast_critical_section::generate(Environment& env, Program& program, std::int32_t depth) {
  program.code().emit(position, ENTER_CRITICAL);
  generateStatementList(*this, 0, children.size(), env, program, depth);
  program.code().emit(position, EXIT_CRITICAL);
}

void ast_thread_run::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  const SymbolRef t = env.currentScope->findThread(name);
  if (!t.found()) nameNotFound(position, name);
  if (t.depth == 0) {
    code.emit(position, LOAD_GLOBAL, t.slot);
  } else {
    code.emit(position, LOAD_LOCAL_DEREF, depth - t.depth, t.slot);
  }
  code.emit(position, THREAD_RUN);
  if (!valueWanted) code.emit(position, POP, 1);
}

void ast_thread_kill::generate(Environment& env, Program& program, std::int32_t depth) {
  emitNameLoad(name, env, program.code(), position, depth, SymbolKind::Variable);
  program.code().emit(position, THREAD_KILL);
}

void ast_thread_join::generate(Environment& env, Program& program, std::int32_t depth) {
  emitNameLoad(name, env, program.code(), position, depth, SymbolKind::Variable);
  program.code().emit(position, THREAD_JOIN);
}

void ast_if_stmt::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  // An elif chain nests in the else part; walk it without recursion.
  std::vector<std::int32_t> endJumps;
  ast_if_stmt* branch = this;
  while (branch != nullptr) {
    const std::size_t elseStart = std::min<std::size_t>(branch->elseStart, branch->children.size());
    if (!branch->children.empty()) branch->children[0]->generate(env, program, depth);
    const std::int32_t f = code.size();
    code.emit(branch->position, JUMP_IF_FALSE, -1);
    generateStatementList(*branch, 1, elseStart, env, program, depth);
    if (elseStart >= branch->children.size()) {
      code.patch(f, 1, code.size() - f);
      break;
    }
    endJumps.push_back(code.size());
    code.emit(branch->position, JUMP_ABSOLUTE, -1);
    code.patch(f, 1, code.size() - f);
    ast_if_stmt* nested = nullptr;
    if (branch->children.size() == elseStart + 1) nested = ast_cast<ast_if_stmt>(branch->children[elseStart].get());
    if (nested == nullptr) {
      generateStatementList(*branch, elseStart, branch->children.size(), env, program, depth);
    }
    branch = nested;
  }
  for (std::int32_t s : endJumps) code.patch(s, 1, code.size());
}

void ast_while_stmt::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  code.beginLoop();
  const std::int32_t b = code.size();
  if (!children.empty()) children[0]->generate(env, program, depth);
  const std::int32_t f = code.size();
  code.emit(position, JUMP_IF_FALSE, -1);
  generateStatementList(*this, 1, children.size(), env, program, depth);
  code.emit(position, JUMP_ABSOLUTE, b);
  code.patch(f, 1, code.size() - f);
  code.endLoop();
}

void ast_break_stmt::generate(Environment&, Program& program, std::int32_t) {
  if (!insideLoop()) throw compile_exception::compileErrorBreakStmtIsNotWithinALoopException(position.line, position.column);
  program.code().emitBreak(position);
}

void ast_continue_stmt::generate(Environment&, Program& program, std::int32_t) {
  if (!insideLoop()) {
    throw compile_exception::compileErrorContinueStmtIsNotWithinALoopException(position.line, position.column);
  }
  program.code().emitContinue(position);
}

void ast_label_stmt::generate(Environment& env, Program& program, std::int32_t) {
  Bytecode& code = program.code();
  if (labelIndex >= 0) {
    if (env.labelPositions.size() <= static_cast<std::size_t>(labelIndex)) {
      env.labelPositions.resize(static_cast<std::size_t>(labelIndex) + 1, 0);
    }
    env.labelPositions[static_cast<std::size_t>(labelIndex)] = code.size();
  }
  code.emit(position, LABEL, labelIndex, nameStringId, breakAction);
}

void ast_jump_stmt::generate(Environment&, Program& program, std::int32_t) {
  jumpWordIndex = program.code().size();
  program.code().emit(position, JUMP_ABSOLUTE, -1);
}

void ast_fun_def::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  const std::int32_t n = program.functionCount();
  auto* record = new fun_def();
  record->name = name;
  record->requiredArgumentCount = requiredParameterCount;
  record->optionalArgumentCount = defaultParameterCount;
  record->argumentNames = parameterNames;
  record->localVariableCount = localVariableCount;
  program.addFunction(record);
  const std::size_t defaults = std::min<std::size_t>(static_cast<std::size_t>(std::max(defaultParameterCount, 0)),
                                                     children.size());
  for (std::size_t i = 0; i < defaults; ++i) children[i]->generate(env, program, depth);
  code.emit(position, MAKE_FUNCTION, n);
  const SymbolRef symbol = env.currentScope->findFunction(name);
  if (!symbol.found()) nameNotFound(position, name);
  emitDefinitionStore(position, symbol, depth, code);
  generateBody(*this, defaults, symbol, env, program, depth, record->codeStart);
}

void ast_thread_def::generate(Environment& env, Program& program, std::int32_t depth) {
  Bytecode& code = program.code();
  const std::int32_t n = program.threadCount();
  auto* record = new thread_def(name, symbolCount, 0);
  program.addThread(record);
  code.emit(position, THREAD_CREATE, n);
  const SymbolRef symbol = env.currentScope->findThread(name);
  if (!symbol.found()) nameNotFound(position, name);
  emitDefinitionStore(position, symbol, depth, code);
  generateBody(*this, 0, symbol, env, program, depth, record->codeStart);
}

}  // namespace compiler
