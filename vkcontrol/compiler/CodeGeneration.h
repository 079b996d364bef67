#pragma once
// Name resolution and the shared emit helpers of code generation.

#include <cstdint>
#include <string>

#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/SymbolTable.h"

namespace runtime {
class Bytecode;
class Program;
}  // namespace runtime

namespace compiler {

class Environment;

// A variable as code addresses it: {depth, slot} of SymbolRef (depth -2 a
// shared variable) and whether it is a parameter of the current scope.
struct ResolvedVariable {
  std::int32_t depth = -1;
  std::int32_t slot = -1;
  bool isParameter = false;
};

// The current scope's own parameters and variables, then shared variables,
// then the global scope's variables. Variables of enclosing functions are
// not visible. A shared variable needs the environment's shared-variable
// store (sharedVariableIndex); position is where the name is used.
ResolvedVariable resolveVariable(Environment& environment, const std::string& name, std::int32_t depth,
                                 const ScriptPosition& position);

// The store's number of a shared variable. A program compiled without a
// store (a syntax check) cannot address one: unknownCompileErrorException
// naming the variable, at position.
std::int32_t sharedVariableIndex(Environment& environment, const std::string& name, const ScriptPosition& position);

// One load instruction for the name looked up as `kind`.
void emitNameLoad(const std::string& name, Environment& environment, runtime::Bytecode& code,
                  const ScriptPosition& position, std::int32_t depth, SymbolKind kind);
// One load-as-pointer instruction (the base of a pointer chain).
void emitPointerLoad(const std::string& name, Environment& environment, runtime::Bytecode& code,
                     const ScriptPosition& position, std::int32_t depth);

// Generates children [first, last) as statements, with POP 1 (at the
// owner's position) after each one that leaves a value.
void generateStatementList(ast_node& owner, std::size_t first, std::size_t last, Environment& environment,
                           runtime::Program& program, std::int32_t depth);

}  // namespace compiler
