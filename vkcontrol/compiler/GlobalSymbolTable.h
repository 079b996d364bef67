#pragma once
// The top of the symbol tables of one compilation: owns the program's global
// scope and adds what only the global level knows: the shared variables
// (stored outside the program, in the controller's shared-variable store) and
// the variables declared with the global form, each with the name of the
// scope whose statement declared it.
//
// A repeated or refused declaration answers false; only the global scope's
// conflict checks raise errors.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/SymbolTable.h"

namespace compiler {

class Environment;

struct SharedSymbol {
  std::string declaringScope;
  std::int32_t sharedIndex = 0;
};

class GlobalSymbolTable {
 public:
  GlobalSymbolTable(const std::string& programName, Environment* environment);
  GlobalSymbolTable(const GlobalSymbolTable&) = delete;
  GlobalSymbolTable& operator=(const GlobalSymbolTable&) = delete;
  virtual ~GlobalSymbolTable();

  SymbolTable* getScope() const { return scope_.get(); }
  const std::vector<std::string>& getGlobalNames() const { return globalNames_; }
  const std::vector<std::string>& getGlobalScopes() const { return globalScopes_; }
  // The global scope's names in slot order: the program's global slots.
  const std::vector<std::string>& getGlobalSymbols() const { return scope_->getSymbols(); }

  bool isShared(const std::string& name) const { return shared_.count(name) != 0; }
  // The shared variable's record, or null.
  const SharedSymbol* findShared(const std::string& name) const;
  bool isGlobalVariable(const std::string& name) const;
  // The scope that declared the shared variable or global; "" for others.
  std::string declaringScopeOf(const std::string& name) const;

  // A local declaration made at the global scope. A name that becomes a
  // variable of the global scope is withdrawn as an implicit local from every
  // function and thread, whose assignments then store into the global.
  virtual bool declareVariable(const ScriptPosition& position, const std::string& name);
  bool declareGlobal(const ScriptPosition& position, const std::string& name, const std::string& declaringScope);
  bool declareShared(const std::string& name, const std::string& declaringScope);

  // Takes the new scope as the global scope and destroys the previous one.
  void replaceScope(std::unique_ptr<SymbolTable> scope);
  // Cuts (or pads with empty names) both global lists to `count` entries.
  void resizeGlobals(std::size_t count);

 private:
  std::unordered_map<std::string, SharedSymbol> shared_;
  std::vector<std::string> globalNames_;
  std::vector<std::string> globalScopes_;
  std::unique_ptr<SymbolTable> scope_;
  Environment* environment_;
};

}  // namespace compiler
