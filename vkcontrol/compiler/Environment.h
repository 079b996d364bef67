#pragma once
// The state of one compilation that the compiled program keeps: the
// constants (operands of LOAD_CONSTANT), the constant-string table that
// constant string values name, the labels, the symbol tables, the scope
// being declared into or generated from, the index of the builtins the
// program calls and the shared-variable store that numbers shared
// variables. Interpreter statements compiled later into the same program
// extend the same tables.
//
// Constants 0, 1 and 2 are always Bool False, Bool True and None. Equal
// constants share one entry; two Floats are equal when their printed forms
// agree in 15 significant digits, and an Int never equals a Float.

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vkcontrol/compiler/BuiltinNameTable.h"
#include "vkcontrol/compiler/GlobalSymbolTable.h"
#include "vkcontrol/compiler/SymbolTable.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {
class IBuiltinFactory;
}

namespace compiler {

class ast_jump_stmt;

// The storage of one compile-time constant: its storage type code and its
// words (laid out as a value stack lays them out).
class Constant {
 public:
  Constant(std::uint32_t typeCode, std::vector<runtime::word_t> words);

  static Constant ofInt(std::int32_t v);
  static Constant ofFloat(double v);
  static Constant ofBool(bool v);
  static Constant none();
  // A constant string naming entry `index` of the table.
  static Constant ofString(std::int32_t index, const runtime::ConstantStringTable& table);

  std::uint32_t typeCode() const { return typeCode_; }
  const std::vector<runtime::word_t>& words() const { return words_; }
  runtime::const_ref_val ref() const;

 private:
  std::uint32_t typeCode_;
  std::vector<runtime::word_t> words_;
};

// Which builtins a program calls, by builtin id.
class BuiltinIndex {
 public:
  using Bits = std::bitset<BUILTIN_COUNT>;

  // The names of builtinNameTable(); a repeated name keeps its first id.
  BuiltinIndex();
  BuiltinIndex(const BuiltinIndex&) = default;
  BuiltinIndex& operator=(const BuiltinIndex&) = default;

  bool isBuiltin(const std::string& name) const { return builtinIds_->count(name) != 0; }
  // The builtin's id, -1 for another name.
  std::int32_t idOf(const std::string& name) const;
  // Sets the name's used bit; false (nothing set) for another name.
  bool markUsed(const std::string& name);
  // Ids of BUILTIN_COUNT or more are ignored.
  void markCreated(std::uint32_t builtinId);
  const Bits& getUsed() const { return usedBuiltins_; }
  const Bits& getCreated() const { return createdBuiltins_; }

 private:
  Bits usedBuiltins_;
  Bits createdBuiltins_;
  // Name -> id, built once for the process from the constant name table and
  // shared by every index (it never changes).
  const std::unordered_map<std::string, std::int32_t>* builtinIds_;
};

class Environment {
 public:
  explicit Environment(runtime::ISharedVariables* sharedVariables);
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  virtual ~Environment();

  // The index of an equal constant, or of the value appended.
  std::int32_t addConstant(Constant value);
  std::int32_t constantCount() const { return static_cast<std::int32_t>(constants_.size()); }
  const Constant& constant(std::int32_t index) const { return *constants_[static_cast<std::size_t>(index)]; }

  // The index of the text in the string table, appending it when new. The
  // table is safe to append to from several threads and keeps every text at
  // a fixed address.
  std::int32_t addString(const std::string& text);
  runtime::ConstantStringTable& strings() const { return *strings_; }

  // The new label's index; -1 when the id is registered already.
  std::int32_t addLabel(std::int32_t labelId);
  // The label's index; -1 for an id never registered.
  std::int32_t findLabel(std::int32_t labelId) const;
  void addLabelName(std::int32_t stringIndex) { labelNames_->push_back(stringIndex); }
  const std::vector<std::int32_t>& labelIds() const { return *labelIds_; }
  const std::vector<std::int32_t>& labelNames() const { return *labelNames_; }

  // Moves currentScope into its child of that name; false (unchanged) when
  // there is none.
  bool enterScope(const std::string& name);
  void leaveScope();

  BuiltinIndex& builtinIndex() { return *builtinIndex_; }
  const BuiltinIndex& builtinIndex() const { return *builtinIndex_; }
  void replaceBuiltinIndex(std::unique_ptr<BuiltinIndex> index) { builtinIndex_ = std::move(index); }

  // Installs the global symbol table (destroying any earlier one).
  void setGlobalSymbols(std::unique_ptr<GlobalSymbolTable> table) { globalSymbols_ = std::move(table); }
  GlobalSymbolTable* globalSymbols() const { return globalSymbols_.get(); }

  // The sizes and key maps of the tables interpreter statements extend, so
  // that leaving interpreter mode can cut them back.
  struct TableMarks {
    std::size_t labelIds = 0;
    std::map<std::int32_t, std::int32_t> labelIndex;
    std::size_t labelPositions = 0;
    std::size_t labelNames = 0;
    std::size_t constants = 0;
    std::unordered_map<std::string, std::int32_t> constantIndex;
    std::size_t pendingJumps = 0;
  };
  TableMarks markTables() const;
  // Cuts the tables back to the marks (label ids grow with zero entries if
  // shorter) and restores the key maps.
  void cutTables(const TableMarks& marks);

  // "[CONSTANTS]", one printed constant a line, "[/CONSTANTS]".
  void dumpConstants(std::ostream& out) const;
  // "[SYMBOLS]", the global scope's dump, "[/SYMBOLS]", to the stream
  // (standard output by default).
  void dumpSymbols() const;
  void dumpSymbols(std::ostream& out) const;

  // Read and written directly by the builders, code generation and program
  // assembly.
  std::vector<std::int32_t> labelPositions;
  // Jumps waiting for their label's position; not owned.
  std::vector<ast_jump_stmt*> pendingJumps;
  SymbolTable* currentScope = nullptr;
  runtime::ISharedVariables* sharedVariables;
  // The scope interpreter statements are compiled into; null otherwise.
  SymbolTable* interpreterScope = nullptr;

 private:
  std::vector<std::unique_ptr<Constant>> constants_;
  std::unordered_map<std::string, std::int32_t> constantIndex_;
  std::unique_ptr<runtime::ConstantStringTable> strings_;
  std::unique_ptr<std::vector<std::int32_t>> labelIds_;
  std::map<std::int32_t, std::int32_t> labelIndex_;
  std::unique_ptr<std::vector<std::int32_t>> labelNames_;
  std::unique_ptr<GlobalSymbolTable> globalSymbols_;
  std::unique_ptr<BuiltinIndex> builtinIndex_;
};

// Checks that the text parses and builds a syntax tree, with every
// declaration check, without a running controller (shared variables all get
// number 0). A script error writes its message to `errors` and answers false;
// an error without a text sets the stream's bad state and writes nothing.
bool checkProgramSyntax(const std::string& text, std::ostream& errors, builtin::IBuiltinFactory* factory);
// The same with the arguments in the order other parts of the controller use.
inline bool checkProgramText(const std::string& text, builtin::IBuiltinFactory* factory, std::ostream& errors) {
  return checkProgramSyntax(text, errors, factory);
}
// Writes an error's message; a null message sets the stream's bad state and
// writes nothing.
void writeErrorMessage(std::ostream& errors, const char* message);

}  // namespace compiler

namespace runtime {

// A shared-variable store without variables, for compiling outside a running
// program: every name is number 0, every index is invalid and named `name`.
class StubSharedVariables : public ISharedVariables {
 public:
  StubSharedVariables() : name("unknown") {}
  bool isValidIndex(std::int32_t) const override { return false; }
  std::string getIdentifier(std::int32_t) const override { return name; }
  // An empty store that holds nothing.
  ValueStack& getValueStack() override { return values_; }
  const ValueStack& getValueStack() const override { return values_; }
  std::int32_t findOrAdd(const std::string&) override { return 0; }
  std::pair<std::int32_t, bool> find(const std::string&) const override { return {0, true}; }
  std::int32_t getPosition(std::int32_t) const override { return 0; }
  void setPosition(std::int32_t, std::int32_t) override {}
  void print(std::ostream&) const override {}
  void clear() override {}
  void remove(const std::string&) override {}

  std::string name;

 private:
  ValueStack values_{"SharedVariables", nullptr, 0, true};
};

}  // namespace runtime
