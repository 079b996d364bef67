#include "vkcontrol/compiler/SymbolTable.h"

#include <ostream>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SymbolKindNames.h"

namespace compiler {

std::string printIndentation() {
  return std::string(static_cast<std::size_t>(printLevel > 0 ? printLevel : 0) * 2, ' ');
}

const char* symbolKindText(std::int32_t kind) {
  switch (kind) {
    case 0: return "PARAMETER";
    case 1: return "FUNCTION";
    case 2: return "VARIABLE";
    case 3: return "THREAD";
    default: return "UNKNOWN";
  }
}

namespace {
const std::string& kindText(SymbolKind kind) { return symbolKindNames[static_cast<int>(kind)]; }
}  // namespace

SymbolTable::SymbolTable(std::string name, std::int32_t depth, SymbolTable* parent, Environment* environment)
    : name_(std::move(name)), depth_(depth), parent_(parent), environment_(environment) {}

SymbolTable::SymbolTable(const SymbolTable& other)
    : name_(other.name_),
      depth_(other.depth_),
      parent_(other.parent_),
      environment_(other.environment_),
      symbols_(other.symbols_),
      threads_(other.threads_),
      functions_(other.functions_),
      implicitVariables_(other.implicitVariables_),
      variables_(other.variables_),
      parameters_(other.parameters_),
      keptSlots_(other.keptSlots_) {
  children_.reserve(other.children_.size());
  for (const auto& c : other.children_) {
    auto copy = std::make_unique<SymbolTable>(*c);
    copy->parent_ = this;
    children_.push_back(std::move(copy));
  }
}

SymbolTable::~SymbolTable() = default;

SymbolTable* SymbolTable::addChild(std::unique_ptr<SymbolTable> child) {
  if (!child) return nullptr;
  children_.push_back(std::move(child));
  return children_.back().get();
}

SymbolTable* SymbolTable::findChild(const std::string& name) const {
  for (const auto& c : children_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

void SymbolTable::replaceChild(SymbolTable* oldChild, std::unique_ptr<SymbolTable> newChild) {
  for (auto& c : children_) {
    if (c.get() == oldChild && oldChild != nullptr && newChild) {
      newChild->parent_ = this;
      c = std::move(newChild);
      return;
    }
  }
  throw runtime_exception::unknownRuntimeErrorException("SymbolTable: Could not find and replace ast child.");
}

bool SymbolTable::interpreterMode() const { return environment_ != nullptr && environment_->interpreterScope != nullptr; }

bool SymbolTable::enter(Map& map, const std::string& name) {
  if (map.count(name) != 0) return false;
  auto kept = keptSlots_.find(name);
  if (kept != keptSlots_.end()) {
    // The name's earlier slot, kept when it was withdrawn in interpreter mode.
    map.emplace(name, kept->second);
    keptSlots_.erase(kept);
    return true;
  }
  map.emplace(name, static_cast<std::int32_t>(symbols_.size()));
  symbols_.push_back(name);
  return true;
}

bool SymbolTable::isBuiltin(const std::string& name) const {
  return environment_ != nullptr && environment_->builtinIndex().isBuiltin(name);
}

void SymbolTable::declareParameter(const ScriptPosition& p, const std::string& name) {
  if (parameters_.count(name) != 0) throw compile_exception::duplicateParameterException(p.line, p.column, name);
  enter(parameters_, name);
}

void SymbolTable::declareFunction(const ScriptPosition& p, const std::string& name, bool isBuiltinName) {
  if (!isBuiltinName && isBuiltin(name)) {
    throw compile_exception::functionShadowsBuiltinException(p.line, p.column, name);
  }
  if (parameters_.count(name) != 0) {
    throw compile_exception::functionAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Parameter));
  }
  if (threads_.count(name) != 0) {
    throw compile_exception::functionAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Thread));
  }
  if (variables_.count(name) != 0 || implicitVariables_.count(name) != 0) {
    throw compile_exception::functionAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Variable));
  }
  if (!isBuiltinName && functions_.count(name) != 0) {
    throw compile_exception::duplicateFunctionException(p.line, p.column, name);
  }
  enter(functions_, name);
}

void SymbolTable::declareThread(const ScriptPosition& p, const std::string& name) {
  if (parameters_.count(name) != 0) {
    throw compile_exception::threadAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Parameter));
  }
  if (functions_.count(name) != 0) {
    throw compile_exception::threadAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Function));
  }
  if (variables_.count(name) != 0 || implicitVariables_.count(name) != 0) {
    throw compile_exception::threadAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Variable));
  }
  if (threads_.count(name) != 0) throw compile_exception::duplicateThreadException(p.line, p.column, name);
  enter(threads_, name);
}

bool SymbolTable::declareImplicitVariable(const ScriptPosition& p, const std::string& name) {
  if (functions_.count(name) != 0) {
    throw compile_exception::variableAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Function));
  }
  if (threads_.count(name) != 0) {
    throw compile_exception::variableAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Thread));
  }
  if (parameters_.count(name) != 0 || variables_.count(name) != 0) return false;
  return enter(implicitVariables_, name);
}

bool SymbolTable::declareVariable(const ScriptPosition& p, const std::string& name) {
  if (functions_.count(name) != 0) {
    throw compile_exception::variableAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Function));
  }
  if (threads_.count(name) != 0) {
    throw compile_exception::variableAlreadyDefinedAsException(p.line, p.column, name, kindText(SymbolKind::Thread));
  }
  if (parameters_.count(name) != 0) return false;
  removeImplicitVariable(name, false);
  return enter(variables_, name);
}

void SymbolTable::removeImplicitVariable(const std::string& name, bool recursive) {
  auto it = implicitVariables_.find(name);
  if (it != implicitVariables_.end()) {
    const std::int32_t removed = it->second;
    implicitVariables_.erase(it);
    if (interpreterMode()) {
      // Keep the slot: the running program's code and its stored values are
      // numbered by it.
      keptSlots_[name] = removed;
    } else {
      symbols_.erase(symbols_.begin() + removed);
      for (std::size_t i = static_cast<std::size_t>(removed); i < symbols_.size(); ++i) {
        const std::string& moved = symbols_[i];
        for (Map* map : {&threads_, &functions_, &implicitVariables_, &variables_, &parameters_, &keptSlots_}) {
          auto m = map->find(moved);
          if (m != map->end() && m->second == static_cast<std::int32_t>(i) + 1) {
            m->second = static_cast<std::int32_t>(i);
            break;
          }
        }
      }
    }
  }
  if (recursive) {
    for (const auto& c : children_) c->removeImplicitVariable(name, true);
  }
}

SymbolRef SymbolTable::findIn(const Map& map, const std::string& name, std::int32_t depth) {
  auto it = map.find(name);
  if (it == map.end()) return {};
  return {depth, it->second};
}

SymbolRef SymbolTable::findParameter(const std::string& name) const { return findIn(parameters_, name, depth_); }

SymbolRef SymbolTable::findVariable(const std::string& name) const {
  SymbolRef r = findIn(implicitVariables_, name, depth_);
  if (r.found()) return r;
  return findIn(variables_, name, depth_);
}

SymbolRef SymbolTable::findFunction(const std::string& name) const {
  for (const SymbolTable* s = this; s != nullptr; s = s->parent_) {
    SymbolRef r = findIn(s->functions_, name, s->depth_);
    if (r.found()) return r;
  }
  return {};
}

SymbolRef SymbolTable::findThread(const std::string& name) const {
  for (const SymbolTable* s = this; s != nullptr; s = s->parent_) {
    SymbolRef r = findIn(s->threads_, name, s->depth_);
    if (r.found()) return r;
  }
  return {};
}

void SymbolTable::dump(std::ostream& out) const {
  out << printIndentation() << "{SCOPE " << name_ << " " << depth_ << "}\n";
  ++printLevel;
  out << printIndentation() << "#params = " << parameters_.size() << " #vars = " << variables_.size()
      << " #functions = " << functions_.size() << "\n";
  for (const std::string& s : symbols_) out << printIndentation() << "{SYMBOL " << s << "}\n";
  for (const auto& c : children_) c->dump(out);
  --printLevel;
}

}  // namespace compiler
