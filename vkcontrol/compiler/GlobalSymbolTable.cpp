#include "vkcontrol/compiler/GlobalSymbolTable.h"

#include <algorithm>

#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace compiler {

GlobalSymbolTable::GlobalSymbolTable(const std::string& programName, Environment* environment)
    : scope_(std::make_unique<SymbolTable>(programName, 0, nullptr, environment)), environment_(environment) {}

GlobalSymbolTable::~GlobalSymbolTable() = default;

const SharedSymbol* GlobalSymbolTable::findShared(const std::string& name) const {
  auto it = shared_.find(name);
  return it == shared_.end() ? nullptr : &it->second;
}

bool GlobalSymbolTable::isGlobalVariable(const std::string& name) const {
  return std::find(globalNames_.begin(), globalNames_.end(), name) != globalNames_.end();
}

std::string GlobalSymbolTable::declaringScopeOf(const std::string& name) const {
  if (const SharedSymbol* s = findShared(name)) return s->declaringScope;
  auto it = std::find(globalNames_.begin(), globalNames_.end(), name);
  if (it != globalNames_.end()) return globalScopes_[static_cast<std::size_t>(it - globalNames_.begin())];
  return {};
}

bool GlobalSymbolTable::declareVariable(const ScriptPosition& position, const std::string& name) {
  if (isShared(name)) return false;
  if (!scope_->declareVariable(position, name)) return false;
  scope_->removeImplicitVariable(name, true);
  return true;
}

bool GlobalSymbolTable::declareGlobal(const ScriptPosition& position, const std::string& name,
                                      const std::string& declaringScope) {
  if (isShared(name)) return false;
  if (!declareVariable(position, name)) return false;
  globalNames_.push_back(name);
  globalScopes_.push_back(declaringScope);
  return true;
}

bool GlobalSymbolTable::declareShared(const std::string& name, const std::string& declaringScope) {
  if (isShared(name)) return false;
  scope_->removeImplicitVariable(name, true);
  runtime::ISharedVariables* store = environment_ ? environment_->sharedVariables : nullptr;
  // Without a store (a syntax check) every shared variable is number 0.
  const std::int32_t index = store ? store->indexOf(name) : 0;
  shared_.emplace(name, SharedSymbol{declaringScope, index});
  return true;
}

void GlobalSymbolTable::replaceScope(std::unique_ptr<SymbolTable> scope) {
  if (scope) scope_ = std::move(scope);
}

void GlobalSymbolTable::resizeGlobals(std::size_t count) {
  globalNames_.resize(count);
  globalScopes_.resize(count);
}

}  // namespace compiler
