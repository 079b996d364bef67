#pragma once
// One scope of a script program: the global scope, or the scope of one
// function or thread. The scopes form a tree that mirrors the nesting of
// definitions; each scope owns its children.
//
// Every name entered into a scope gets the next slot number of that scope:
// one counter shared by parameters, functions, threads, implicit variables
// (first assigned without a declaration) and declared variables, so slots are
// dense and follow declaration order. The slots are the operands with which
// code addresses locals, parameters and globals; the symbol count is the
// number of slots a frame needs.
//
// Declarations check for conflicts in this scope only (a name of an
// enclosing scope never conflicts) and raise the compile errors before they
// change anything.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vkcontrol/compiler/ScriptPosition.h"

namespace compiler {

class Environment;

enum class SymbolKind : std::int32_t { Parameter = 0, Function = 1, Variable = 2, Thread = 3 };

// "PARAMETER", "FUNCTION", "VARIABLE", "THREAD"; any other number "UNKNOWN".
const char* symbolKindText(std::int32_t kind);

// The kind texts of the "already defined as" errors are symbolKindNames
// (SymbolKindNames.h), indexed by SymbolKind.

// A lookup result: the depth of the scope that holds the name and its slot.
// {-1, -1} when not found; depth -2 marks a shared variable (code generation
// uses it, the tables never produce it).
struct SymbolRef {
  std::int32_t depth = -1;
  std::int32_t slot = -1;
  bool found() const { return slot >= 0; }
  bool operator==(const SymbolRef&) const = default;
};

// The indentation level of the compiler's text dumps (two blanks a level).
// Per thread, so dumps on different threads do not disturb each other.
inline thread_local int printLevel = 0;
std::string printIndentation();

class SymbolTable {
 public:
  using Map = std::unordered_map<std::string, std::int32_t>;

  SymbolTable(std::string name, std::int32_t depth, SymbolTable* parent, Environment* environment);
  // A deep copy: children are copied and re-parented to the copy; the
  // copy's own parent pointer is the original's.
  SymbolTable(const SymbolTable& other);
  SymbolTable& operator=(const SymbolTable&) = delete;
  virtual ~SymbolTable();

  const std::string& getName() const { return name_; }
  std::int32_t getDepth() const { return depth_; }
  SymbolTable* getParent() const { return parent_; }
  std::int32_t symbolCount() const { return static_cast<std::int32_t>(symbols_.size()); }
  const std::vector<std::string>& getSymbols() const { return symbols_; }
  Environment* getEnvironment() const { return environment_; }

  // --- the tree ---------------------------------------------------------------
  // Takes ownership; the child's parent pointer is not changed.
  SymbolTable* addChild(std::unique_ptr<SymbolTable> child);
  // The first child of that name, or null.
  SymbolTable* findChild(const std::string& name) const;
  std::size_t childCount() const { return children_.size(); }
  SymbolTable* child(std::size_t i) const { return children_[i].get(); }
  // Puts the new child in the old child's place (re-parented) and destroys
  // the old one. Not a child (or no new child): unknownRuntimeErrorException,
  // nothing changed.
  void replaceChild(SymbolTable* oldChild, std::unique_ptr<SymbolTable> newChild);

  // --- declarations -------------------------------------------------------------
  void declareParameter(const ScriptPosition& position, const std::string& name);
  // isBuiltin: a builtin the program calls, registered at the global scope;
  // no shadowing or duplicate check, an existing entry stays.
  void declareFunction(const ScriptPosition& position, const std::string& name, bool isBuiltin);
  void declareThread(const ScriptPosition& position, const std::string& name);
  // True when the name was entered.
  bool declareImplicitVariable(const ScriptPosition& position, const std::string& name);
  virtual bool declareVariable(const ScriptPosition& position, const std::string& name);
  // Withdraws an implicit variable of this scope (and with `recursive` of
  // every scope below it), renumbering the later slots. While interpreter
  // statements are compiled (the environment's interpreterScope is set) the
  // slot is kept instead, because code of the running program already uses
  // the slots that follow.
  void removeImplicitVariable(const std::string& name, bool recursive);

  // --- lookups ------------------------------------------------------------------
  SymbolRef findParameter(const std::string& name) const;
  // Implicit, then declared variables of this scope only.
  SymbolRef findVariable(const std::string& name) const;
  // This scope, then each enclosing scope.
  SymbolRef findFunction(const std::string& name) const;
  SymbolRef findThread(const std::string& name) const;
  bool hasVariable(const std::string& name) const { return variables_.count(name) != 0; }
  bool hasParameter(const std::string& name) const { return parameters_.count(name) != 0; }
  bool hasImplicitVariable(const std::string& name) const { return implicitVariables_.count(name) != 0; }
  bool isBuiltin(const std::string& name) const;

  std::size_t parameterCount() const { return parameters_.size(); }
  std::size_t variableCount() const { return variables_.size(); }
  std::size_t functionCount() const { return functions_.size(); }

  // The scope and its subtree as text, at the current printLevel.
  void dump(std::ostream& out) const;

 private:
  // Enters the name with the next slot; false when the map holds it.
  bool enter(Map& map, const std::string& name);
  static SymbolRef findIn(const Map& map, const std::string& name, std::int32_t depth);
  bool interpreterMode() const;

  std::string name_;
  std::int32_t depth_;
  SymbolTable* parent_;
  std::vector<std::unique_ptr<SymbolTable>> children_;
  Environment* environment_;
  std::vector<std::string> symbols_;
  Map threads_;
  Map functions_;
  Map implicitVariables_;
  Map variables_;
  Map parameters_;
  // Implicit variables withdrawn in interpreter mode: name -> the slot kept
  // for it, which a later declaration of the name in this scope takes over.
  Map keptSlots_;
};

}  // namespace compiler
