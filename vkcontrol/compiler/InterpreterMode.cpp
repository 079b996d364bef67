#include "vkcontrol/compiler/InterpreterMode.h"

#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/GlobalSymbolTable.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace compiler {

namespace {

[[noreturn]] void refuse(const char* text) { throw runtime_exception::unknownRuntimeErrorException(text); }

ast_program& treeOf(runtime::Program& program) {
  ast_program* tree = program.getSyntaxTree();
  if (tree == nullptr || !tree->environment) refuse("program NULL");
  return *tree;
}

template <class T>
void cut(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

}  // namespace

void captureSnapshot(runtime::Program& program) {
  ast_program& tree = treeOf(program);
  Environment& env = *tree.environment;
  auto snap = std::make_unique<PreInterpreterValues>();
  snap->tables = env.markTables();
  snap->declaredGlobalNames = env.globalSymbols()->getGlobalNames().size();
  SymbolTable* scope = env.interpreterScope != nullptr ? env.interpreterScope : env.globalSymbols()->getScope();
  snap->scopeCopy = std::make_unique<SymbolTable>(*scope);
  snap->builtinIndexCopy = std::make_unique<BuiltinIndex>(env.builtinIndex());
  snap->codeWords = program.code().size();
  snap->loopDepth = program.code().loopDepth();
  snap->globalSlotNames = static_cast<std::size_t>(program.globalSlotCount());
  snap->programDeclaredGlobalNames = program.getDeclaredGlobalNames().size();
  snap->functions = static_cast<std::size_t>(program.functionCount());
  snap->builtins = static_cast<std::size_t>(program.builtinCount());
  snap->threadDefs = static_cast<std::size_t>(program.threadCount());
  snap->constantCount = program.constantCount();
  snap->globalEntries = program.getGlobalEntries().size();
  snap->declaredGlobalEntries = program.getDeclaredGlobalEntries().size();
  snap->constantEntries = program.getConstantEntries().size();
  snap->heapEntries = program.heapEntryCount();
  program.getConstantEntries().reserve(program.getConstantEntries().size() + 100000);
  tree.preInterpreterValues = std::move(snap);
}

std::int32_t syncWithEnvironment(runtime::Program& program) {
  Environment& env = *treeOf(program).environment;
  GlobalSymbolTable& globals = *env.globalSymbols();
  program.setUpGlobals(globals.getGlobalSymbols(), globals.getGlobalNames(), true);
  std::vector<std::int32_t>& entries = program.getConstantEntries();
  const std::int32_t count = env.constantCount();
  entries.resize(static_cast<std::size_t>(count), -1);
  for (std::int32_t i = program.constantCount(); i < count; ++i) {
    entries[static_cast<std::size_t>(i)] = program.heapEntryCount();
    program.pushHeap(env.constant(i).ref());
  }
  program.setConstantCount(count);
  return count;
}

void enterInterpreterMode(runtime::Program& program) {
  Environment& env = *treeOf(program).environment;
  runtime::Thread* interpreter = program.interpreterThread();
  if (interpreter == nullptr) refuse("interpreter thread not reserved");
  const std::int32_t d = interpreter->threadDefinitionIndex();
  if (d < 0 || d >= program.threadCount()) refuse("interpreter thread has no definition");
  // Appended statements always compile at the global level, also when the
  // mode is entered from inside a function: the running code's frames are
  // not the compiler's to address.
  env.interpreterScope = env.globalSymbols()->getScope();
  env.currentScope = env.interpreterScope;
  captureSnapshot(program);
  program.threadDef(d)->codeStart = program.code().size();
  compileInterpreterStatements(program, INTERPRETER_COUNTER_STATEMENT, 0);
  compileInterpreterStatements(program, INTERPRETER_WAIT_STATEMENT, 0);
  syncWithEnvironment(program);
}

void restoreSnapshot(runtime::Program& program) {
  ast_program& tree = treeOf(program);
  if (!tree.preInterpreterValues) refuse("no interpreter-mode snapshot to restore");
  std::unique_ptr<PreInterpreterValues> snap = std::move(tree.preInterpreterValues);
  Environment& env = *tree.environment;
  GlobalSymbolTable& globals = *env.globalSymbols();

  // The compiler environment. The pending jumps are not owned here, and
  // interpreter statements leave none behind.
  env.cutTables(snap->tables);
  globals.resizeGlobals(snap->declaredGlobalNames);
  SymbolTable* scope = env.interpreterScope != nullptr ? env.interpreterScope : globals.getScope();
  SymbolTable* copy = snap->scopeCopy.get();
  if (scope->getParent() != nullptr) {
    scope->getParent()->replaceChild(scope, std::move(snap->scopeCopy));
  } else {
    globals.replaceScope(std::move(snap->scopeCopy));
  }
  env.interpreterScope = copy;
  env.currentScope = copy;
  env.replaceBuiltinIndex(std::move(snap->builtinIndexCopy));

  // The program.
  program.code().truncate(snap->codeWords, snap->loopDepth);
  std::vector<std::string> slotNames;
  const std::size_t slots = std::min(snap->globalSlotNames, static_cast<std::size_t>(program.globalSlotCount()));
  for (std::size_t i = 0; i < slots; ++i) slotNames.push_back(program.globalName(static_cast<std::int32_t>(i)));
  std::vector<std::string> declaredNames = program.getDeclaredGlobalNames();
  cut(declaredNames, snap->programDeclaredGlobalNames);
  program.setUpGlobals(slotNames, declaredNames, true);
  program.truncateDefinitions(snap->functions, snap->builtins);
  std::vector<runtime::thread_def*>& threads = program.getThreadDefs();
  while (threads.size() > snap->threadDefs) {
    delete threads.back();
    threads.pop_back();
  }
  program.setConstantCount(snap->constantCount);
  std::vector<std::int32_t>& globalEntries = program.getGlobalEntries();
  std::vector<std::int32_t>& declaredEntries = program.getDeclaredGlobalEntries();
  cut(globalEntries, snap->globalEntries);
  cut(declaredEntries, snap->declaredGlobalEntries);
  cut(program.getConstantEntries(), snap->constantEntries);
  if (globalEntries.size() != declaredEntries.size()) refuse("Global variable list sizes out of sync");

  // Declared globals keep their latest values: copies go on top of the heap
  // and move down to the recorded end once the mode's entries are dropped.
  const std::int32_t h0 = snap->heapEntries;
  std::int32_t k = 0;
  std::unique_ptr<runtime::ValueStack> scratch;
  for (std::size_t g = 0; g < declaredEntries.size(); ++g) {
    if (declaredEntries[g] >= h0) {
      // A copy of the value first: the push may move the heap's storage.
      if (!scratch) {
        scratch = std::make_unique<runtime::ValueStack>("scratch", program.getStrings(), runtime::Program::HEAP_BYTES,
                                                        false);
      }
      scratch->pushValue(program.heapAt(declaredEntries[g]));
      program.pushHeap(scratch->at(0));
      scratch->pop();
      declaredEntries[g] = h0 + k;
      globalEntries[g] = h0 + k;
      ++k;
    } else if (declaredEntries[g] == -1 && globalEntries[g] >= h0) {
      // A global first given a value during the mode loses it with the mode's
      // heap entries.
      globalEntries[g] = -1;
    }
  }
  const std::int32_t d = program.heapEntryCount() - h0 - k;
  if (d < 0) refuse("Heap size was decreased doing interpreter mode.");
  if (d > 0) program.getHeap().pop(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(k));
}

}  // namespace compiler
