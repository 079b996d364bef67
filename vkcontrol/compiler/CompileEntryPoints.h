#pragma once
// The only ways program text reaches the compiler.
//
// Each call preprocesses its own copy of the text, lexes and parses it, and
// hands the parse trees to the compiler; lexer, parser and trees are gone
// when it returns, also when it throws. Errors are exceptions derived from
// runtime::RuntimeException, none of which is caught here. Only the syntax
// tree's construction is serialised, by compilerMutex; everything else runs
// on the calling thread in parallel with other compiles.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utility/Mutex.h"
#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace compiler {

extern utility::Mutex compilerMutex;

// The top-level statements of the text as the children of a holder root
// (rule 1000, position 0:0).
std::unique_ptr<VkTreeNode> parseStatements(const std::string& text);

// The syntax tree of one "def" or "sec" program; text after its "end" is not
// parsed.
AstProgramPtr parseProgramDefinition(const std::string& text, builtin::IBuiltinFactory* factory,
                                     runtime::ISharedVariables* sharedVariables);

// Builds the syntax tree under compilerMutex and releases the parse trees.
AstProgramPtr buildAst(ParseTrees trees, builtin::IBuiltinFactory* factory,
                       runtime::ISharedVariables* sharedVariables);
AstProgramPtr buildAst(std::unique_ptr<VkTreeNode> tree, builtin::IBuiltinFactory* factory,
                       runtime::ISharedVariables* sharedVariables);

// The syntax tree of the first top-level statement of the text; the
// statements after it are parsed (their errors count) and dropped.
AstProgramPtr parseProgram(const std::string& text, builtin::IBuiltinFactory* factory,
                           runtime::ISharedVariables* sharedVariables);

// A program from the text: the first statement when singleStatement is set,
// otherwise one "def" or "sec" program. `config` and `kind` go to the
// program unchanged (kind 1 main, 2 secondary). The program keeps the text as
// received, before preprocessing.
ProgramPtr compileProgram(const std::string& text, bool singleStatement, builtin::IBuiltinFactory* factory,
                          runtime::ISharedVariables* sharedVariables, configuration::IConfigConf* config,
                          int kind);

// The statement objects of the text's top-level statements, built within the
// program's environment. A call of clear_interpreter among them sets the
// program's interpreter-busy flag.
std::vector<AstNodePtr> buildInterpreterStatements(runtime::Program& program, ast_program& ast,
                                                   const std::string& text);

// Appends the text's statements to the running program, each positioned at
// line 0, column 0 with the given statement id. All are built before the
// first is appended.
void compileInterpreterStatements(runtime::Program& program, const std::string& text,
                                  std::int32_t statementId);

}  // namespace compiler
