// Program assembly: the runnable program of a syntax tree, and interpreter
// statements compiled onto the end of a running program.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/BuiltinNameTable.h"
#include "vkcontrol/compiler/CodeGeneration.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"

namespace compiler {

using namespace runtime;

namespace {

void deleteSyntaxTree(ast_program* tree) { delete tree; }

std::string builtinName(std::size_t id) { return std::string(builtinNameTable()[id]); }

// MAKE_BUILTIN_FUNCTION of the object and the store into the global slot of
// its name.
void addBuiltinObject(Environment& env, Program& program, const ScriptPosition& position, std::size_t id,
                      builtin_fun* object) {
  env.builtinIndex().markCreated(static_cast<std::uint32_t>(id));
  const std::int32_t k = program.addBuiltin(object);
  program.code().emit(position, MAKE_BUILTIN_FUNCTION, k);
  const SymbolRef slot = env.globalSymbols()->getScope()->findFunction(builtinName(id));
  if (slot.found()) program.code().emit(position, STORE_GLOBAL, slot.slot);
}

std::vector<ConstantValue> constantsOf(const Environment& env) {
  std::vector<ConstantValue> constants;
  constants.reserve(static_cast<std::size_t>(env.constantCount()));
  for (std::int32_t i = 0; i < env.constantCount(); ++i) {
    const Constant& c = env.constant(i);
    ConstantValue v;
    v.typeCode = c.typeCode();
    v.words = c.words();
    constants.push_back(std::move(v));
  }
  return constants;
}

}  // namespace

Program* ast_program::createProgram(configuration::IConfigConf* runtimeArgument, int kind,
                                    const Program::ThreadFactory& threadFactory) {
  Environment& env = *environment;
  Program* program = nullptr;
  try {
    // The asynchronous builtins run on the program's worker pool. A main
    // program starts its workers with it; secondary and restricted programs
    // (compiled often, rarely calling such a builtin) start them on their
    // first use.
    program = new Program(runtimeArgument, constantsOf(env), &env.strings(), &env.labelIds(), &env.labelNames(),
                          kind == 2, Program::THREAD_STACK_BYTES, Program::HEAP_BYTES,
                          threadFactory ? threadFactory : Program::defaultThreadFactory(),
                          [kind](Program* p, bool deferStart) -> std::unique_ptr<IWorkerPool> {
                            return std::make_unique<WorkerThreadPool>(*p, deferStart || kind != 1);
                          });
  } catch (...) {
    // The tree was handed over with the call: exactly one party deletes it.
    delete this;
    throw;
  }
  program->setSyntaxTree(this, &deleteSyntaxTree);
  try {
    Bytecode& code = program->code();
    SymbolTable* global = env.globalSymbols()->getScope();
    env.currentScope = global;
    env.labelPositions.resize(env.labelIds().size(), 0);

    BuiltinIndex& builtins = env.builtinIndex();
    if (builtins.getUsed().test(BUILTIN_ID_INTERPRETER_MODE)) {
      for (int id : {BUILTIN_ID_END_INTERPRETER, BUILTIN_ID_CLEAR_INTERPRETER}) {
        if (builtins.getUsed().test(static_cast<std::size_t>(id))) continue;
        builtins.markUsed(builtinName(static_cast<std::size_t>(id)));
        global->declareFunction(position, builtinName(static_cast<std::size_t>(id)), true);
      }
    }

    const BuiltinIndex::Bits used = builtins.getUsed();
    for (std::size_t id = 0; id < used.size(); ++id) {
      if (!used.test(id)) continue;
      builtin_fun* object = builtinFactory != nullptr ? builtinFactory->create(static_cast<std::int32_t>(id)) : nullptr;
      if (object == nullptr) {
        throw compile_exception::compileErrorNotImplementedYetException(position.line, position.column,
                                                                        builtinName(id));
      }
      if (kind == 3 && !object->allowedInRestrictedPrograms()) {
        delete object;
        throw compile_exception::compileErrorNotImplementedYetException(position.line, position.column,
                                                                        builtinName(id));
      }
      addBuiltinObject(env, *program, position, id, object);
    }

    generateStatementList(*this, 0, children.size(), env, *program, 0);
    code.emit(position, HALT);

    for (ast_jump_stmt* jump : env.pendingJumps) {
      const std::int32_t l = env.findLabel(jump->labelNumber);
      if (l < 0) {
        throw compile_exception::compileErrorLabelNotFoundException(position.line, position.column, jump->labelNumber);
      }
      code.patch(jump->jumpWordIndex, 1, env.labelPositions[static_cast<std::size_t>(l)]);
    }
    // Interpreter statements resolve their own jumps when appended; none of
    // the entries may outlive its node.
    env.pendingJumps.clear();

    program->setUpGlobals(env.globalSymbols()->getGlobalSymbols(), env.globalSymbols()->getGlobalNames(), false);
    program->setDefinitionName(name);
  } catch (...) {
    // Destroys this tree, its environment and the builtins already added.
    delete program;
    throw;
  }
  return program;
}

void ast_program::appendStatement(ast_node& statement, Program& program) {
  Environment& env = *environment;
  SymbolTable* scope = env.interpreterScope != nullptr ? env.interpreterScope : env.globalSymbols()->getScope();
  const std::int32_t d = scope->getDepth();
  env.currentScope = scope;
  env.labelPositions.resize(env.labelIds().size(), 0);

  const BuiltinIndex::Bits fresh = env.builtinIndex().getUsed() & ~env.builtinIndex().getCreated();
  for (std::size_t id = 0; id < fresh.size(); ++id) {
    if (!fresh.test(id) || builtinFactory == nullptr) continue;
    builtin_fun* object = builtinFactory->create(static_cast<std::int32_t>(id));
    if (object == nullptr) continue;
    addBuiltinObject(env, program, position, id, object);
  }

  // The statement's jumps are resolved against the program's labels now:
  // the caller deletes the statement afterwards, so none of them may stay in
  // the pending list.
  std::vector<ast_jump_stmt*> jumps;
  std::vector<ast_node*> walk{&statement};
  while (!walk.empty()) {
    ast_node* n = walk.back();
    walk.pop_back();
    if (auto* j = ast_cast<ast_jump_stmt>(n)) jumps.push_back(j);
    for (auto& c : n->children) walk.push_back(c.get());
  }
  std::erase_if(env.pendingJumps, [&](ast_jump_stmt* j) { return std::find(jumps.begin(), jumps.end(), j) != jumps.end(); });
  // A statement that fails to compile leaves no words behind: the
  // interpreter thread would run into them once released.
  const std::int32_t codeSize = program.code().size();
  const std::int32_t loopDepth = program.code().loopDepth();
  try {
    statement.generate(env, program, d);
    for (ast_jump_stmt* jump : jumps) {
      const std::int32_t l = env.findLabel(jump->labelNumber);
      if (l < 0) {
        throw compile_exception::compileErrorLabelNotFoundException(statement.position.line, statement.position.column,
                                                                    jump->labelNumber);
      }
      program.code().patch(jump->jumpWordIndex, 1, env.labelPositions[static_cast<std::size_t>(l)]);
    }
  } catch (...) {
    program.code().truncate(codeSize, loopDepth);
    env.currentScope = scope;
    throw;
  }
  env.currentScope = scope;
}

}  // namespace compiler
