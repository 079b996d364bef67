/*
 * Keeps the numbered tables that one compilation fills, and checks script text without running it.
 * Adding a constant, string or label returns its index; constants and labels are found again
 * through key maps that must stay in step with their lists. Interpreter statements extend the same
 * tables, so markTables records their state and cutTables restores it. BuiltinIndex keeps bits per
 * builtin over one name map shared by the process. checkProgramSyntax parses a text and builds its
 * syntax tree against a stub variable store.
 */
#include "vkcontrol/compiler/Environment.h"

#include <iostream>
#include <locale>
#include <ostream>
#include <sstream>

#include "utility/Mutex.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace compiler {

// --- constants -------------------------------------------------------------------

Constant::Constant(std::uint32_t typeCode, std::vector<runtime::word_t> words)
    : typeCode_(typeCode), words_(std::move(words)) {}

Constant Constant::ofInt(std::int32_t v) {
  std::vector<runtime::word_t> w(runtime::NUMBER_WORDS, 0);
  runtime::writeInt(w.data(), v);
  return Constant(runtime::RUNTIME_VARIABLE_TYPE_INT, std::move(w));
}

Constant Constant::ofFloat(double v) {
  std::vector<runtime::word_t> w(runtime::NUMBER_WORDS, 0);
  runtime::writeFloat(w.data(), v);
  return Constant(runtime::RUNTIME_VARIABLE_TYPE_FLOAT, std::move(w));
}

Constant Constant::ofBool(bool v) {
  std::vector<runtime::word_t> w(1, 0);
  runtime::writeBool(w.data(), v);
  return Constant(runtime::RUNTIME_VARIABLE_TYPE_BOOL, std::move(w));
}

Constant Constant::none() { return Constant(runtime::RUNTIME_VARIABLE_TYPE_NONE, std::vector<runtime::word_t>(1, 0)); }

Constant Constant::ofString(std::int32_t index, const runtime::ConstantStringTable& table) {
  std::vector<runtime::word_t> w(runtime::string_val::WORDS, 0);
  runtime::string_val(w.data()).assignConstant(index, &table);
  return Constant(runtime::RUNTIME_VARIABLE_TYPE_CONST_STRING, std::move(w));
}

runtime::const_ref_val Constant::ref() const { return runtime::createConstVariant(typeCode_, words_.data()); }

namespace {

// Type name, ": " and the printed form. A Float that is a whole 32-bit number
// prints with one decimal (so 3.0 never meets Int 3), any other with 15
// significant digits.
std::string constantKey(const Constant& c) {
  const runtime::const_ref_val value = c.ref();
  std::ostringstream key;
  // Keys are compared as text, so they must not change with the global locale, whose decimal mark
  // or digit grouping could differ.
  key.imbue(std::locale::classic());
  if (c.typeCode() == runtime::RUNTIME_VARIABLE_TYPE_FLOAT) {
    const double v = runtime::readFloat(c.words().data());
    // 3.0 equals its truncated 3 and prints as 3.0; 2.5 truncates to 2 and takes the other branch.
    // At 15 digits 0.1 + 0.2 prints as 0.3, so it shares the entry of 0.3, and the value stored
    // first is the one kept.
    if (v == static_cast<double>(runtime::truncateToInt32(v))) {
      key << std::fixed;
      key.precision(1);
    } else {
      key.precision(15);
    }
  }
  key << runtime::getTypeName(value) << ": ";
  runtime::printValue(value, key);
  return key.str();
}

}  // namespace

// --- builtin index -----------------------------------------------------------------

namespace {
const std::unordered_map<std::string, std::int32_t>& builtinIdsByName() {
  static const std::unordered_map<std::string, std::int32_t> ids = [] {
    std::unordered_map<std::string, std::int32_t> m;
    const auto& names = builtinNameTable();
    m.reserve(names.size());
    for (std::size_t id = 0; id < names.size(); ++id) m.emplace(std::string(names[id]), static_cast<std::int32_t>(id));
    return m;
  }();
  return ids;
}
}  // namespace

BuiltinIndex::BuiltinIndex() : builtinIds_(&builtinIdsByName()) {}

std::int32_t BuiltinIndex::idOf(const std::string& name) const {
  auto it = builtinIds_->find(name);
  return it == builtinIds_->end() ? -1 : it->second;
}

bool BuiltinIndex::markUsed(const std::string& name) {
  const std::int32_t id = idOf(name);
  // The test must come before the cast: -1 as a size_t lies far outside the bitset, and set would
  // throw std::out_of_range.
  if (id < 0) return false;
  usedBuiltins_.set(static_cast<std::size_t>(id));
  return true;
}

void BuiltinIndex::markCreated(std::uint32_t builtinId) {
  if (builtinId < BUILTIN_COUNT) createdBuiltins_.set(builtinId);
}

// --- environment -------------------------------------------------------------------

Environment::Environment(runtime::ISharedVariables* shared)
    : sharedVariables(shared),
      strings_(std::make_unique<runtime::ConstantStringTable>()),
      labelIds_(std::make_unique<std::vector<std::int32_t>>()),
      labelNames_(std::make_unique<std::vector<std::int32_t>>()),
      builtinIndex_(std::make_unique<BuiltinIndex>()) {
  // The order of these three calls fixes their indexes at 0, 1 and 2, so nothing may be added
  // ahead of them.
  addConstant(Constant::ofBool(false));
  addConstant(Constant::ofBool(true));
  addConstant(Constant::none());
}

Environment::~Environment() {
  // The scopes first: nothing in them refers to the tables.
  globalSymbols_.reset();
  builtinIndex_.reset();
  // Cleared by hand because members are destroyed in reverse order of declaration: strings_ would
  // otherwise go before the constants, whose string values name entries in it.
  constants_.clear();
}

std::int32_t Environment::addConstant(Constant value) {
  const std::int32_t candidate = static_cast<std::int32_t>(constants_.size());
  // The key is made before the value is moved from. In a new environment Int 7 gets index 3, after
  // the three fixed constants; adding Int 7 again finds the key and returns 3 without storing
  // anything.
  auto [it, inserted] = constantIndex_.emplace(constantKey(value), candidate);
  if (!inserted) return it->second;
  constants_.push_back(std::make_unique<Constant>(std::move(value)));
  return candidate;
}

std::int32_t Environment::addString(const std::string& text) { return strings_->intern(text); }

// The key maps are copied whole, since a size alone cannot tell which keys came later. The string
// table has no mark, so texts interned after this call remain after a cut.
Environment::TableMarks Environment::markTables() const {
  TableMarks m;
  m.labelIds = labelIds_->size();
  m.labelIndex = labelIndex_;
  m.labelPositions = labelPositions.size();
  m.labelNames = labelNames_->size();
  m.constants = constants_.size();
  m.constantIndex = constantIndex_;
  m.pendingJumps = pendingJumps.size();
  return m;
}

void Environment::cutTables(const TableMarks& m) {
  labelIds_->resize(m.labelIds, 0);
  labelIndex_ = m.labelIndex;
  if (labelPositions.size() > m.labelPositions) labelPositions.resize(m.labelPositions);
  if (labelNames_->size() > m.labelNames) labelNames_->resize(m.labelNames);
  if (constants_.size() > m.constants) constants_.resize(m.constants);
  // Must go back together with constants_: a key left over from a cut entry would make addConstant
  // return an index past the end of the list.
  constantIndex_ = m.constantIndex;
  if (pendingJumps.size() > m.pendingJumps) pendingJumps.resize(m.pendingJumps);
}

std::int32_t Environment::addLabel(std::int32_t labelId) {
  const std::int32_t candidate = static_cast<std::int32_t>(labelIds_->size());
  // Registers the id before appending, so a duplicate changes nothing. From empty tables, ids 10
  // and 20 get indexes 0 and 1, and a second 10 gives -1.
  if (!labelIndex_.emplace(labelId, candidate).second) return -1;
  labelIds_->push_back(labelId);
  return candidate;
}

std::int32_t Environment::findLabel(std::int32_t labelId) const {
  auto it = labelIndex_.find(labelId);
  return it == labelIndex_.end() ? -1 : it->second;
}

bool Environment::enterScope(const std::string& name) {
  if (!currentScope) return false;
  SymbolTable* child = currentScope->findChild(name);
  if (!child) return false;
  currentScope = child;
  return true;
}

// Call this only after an enterScope that returned true; after a failed one it would step out of
// the enclosing scope.
void Environment::leaveScope() {
  if (currentScope) currentScope = currentScope->getParent();
}

void Environment::dumpConstants(std::ostream& out) const {
  out << "[CONSTANTS]\n";
  for (const auto& c : constants_) {
    runtime::printValue(c->ref(), out);
    out << "\n";
  }
  out << "[/CONSTANTS]\n";
}

void Environment::dumpSymbols() const { dumpSymbols(std::cout); }

void Environment::dumpSymbols(std::ostream& out) const {
  out << "[SYMBOLS]\n";
  if (globalSymbols_) globalSymbols_->getScope()->dump(out);
  out << "[/SYMBOLS]\n";
}

// --- syntax check ------------------------------------------------------------------

bool checkProgramSyntax(const std::string& text, std::ostream& errors, builtin::IBuiltinFactory* factory) {
  runtime::StubSharedVariables stub;
  stub.name = "unknown";
  try {
    std::unique_ptr<VkTreeNode> root = parseStatements(text);
    // Takes the first statement out of the root so that the rest of the tree can be released
    // before the build. This needs parseStatements to give at least one child.
    std::unique_ptr<VkTreeNode> first = std::move(root->children.front());
    root.reset();
    std::unique_ptr<ast_program> program;
    {
      // Parsing is finished before the lock is taken, so compilerMutex is held for the build
      // alone. The tree is declared outside this block and is released after the lock; the stub is
      // declared outside the try, so it outlives the tree built with its address.
      utility::AutoLock lock(compilerMutex);
      program = ast_build_program(*first, factory, &stub);
    }
    return true;
  } catch (const std::exception& e) {
    writeErrorMessage(errors, e.what());
    return false;
  }
}

void writeErrorMessage(std::ostream& errors, const char* message) {
  if (message == nullptr) {
    errors.setstate(std::ios::badbit);
    return;
  }
  errors << message;
}

}  // namespace compiler
