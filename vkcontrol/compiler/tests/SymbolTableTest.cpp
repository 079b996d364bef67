/*
 * Checks how names in script scopes get their slots, how clashing declarations are refused, and
 * how scopes are looked up, dumped, copied and swapped. A SymbolTable is one scope with a level
 * and a parent, and a parent owns its child scopes; GlobalSymbolTable wraps the top scope and adds
 * the bookkeeping for global and shared variables. A lookup answers with a SymbolRef of scope
 * level and slot, so most expectations here are level and slot pairs. Slots depend on the order of
 * declarations, so reordering the setup calls of a test changes the expected numbers. Tables keep
 * a pointer to an Environment, which must therefore be created first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "AstTestSupport.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/GlobalSymbolTable.h"
#include "vkcontrol/compiler/SymbolTable.h"

namespace {

using compiler::Environment;
using compiler::GlobalSymbolTable;
using compiler::ScriptPosition;
using compiler::SymbolRef;
using compiler::SymbolTable;

const ScriptPosition kAt{3, 7, 0};

// Inverts the name-to-slot lookup: the result holds at index i the name whose slot is i. Two names
// sharing a slot would leave an empty string behind, and a slot past the symbol count makes at()
// throw, so comparing the whole vector also proves that slots are dense and unique. Parameters and
// variables are tried first because function and thread lookups also search enclosing scopes.
std::vector<std::string> slotsOf(const SymbolTable& s) {
  std::vector<std::string> out(s.getSymbols().size());
  for (const std::string& name : s.getSymbols()) {
    SymbolRef r = s.findParameter(name);
    if (!r.found()) r = s.findVariable(name);
    if (!r.found()) r = s.findFunction(name);
    if (!r.found()) r = s.findThread(name);
    EXPECT_TRUE(r.found()) << name;
    if (r.found()) out.at(static_cast<std::size_t>(r.slot)) = name;
  }
  return out;
}

class SymbolTableTest : public ::testing::Test {
 protected:
  // Must stay above global, which receives its address; members are constructed in declaration
  // order. The null argument means that no store for shared variables is attached.
  Environment env{nullptr};
  SymbolTable global{"main", 0, nullptr, &env};
  // Declares the name in the global scope, which uses up a slot there, and adds a level 1 scope of
  // that name. The returned reference points into a table owned by global.
  SymbolTable& addFunction(const std::string& name) {
    global.declareFunction(kAt, name, false);
    return *global.addChild(std::make_unique<SymbolTable>(name, 1, &global, &env));
  }
};

// Slots are not grouped by kind: y, a declared variable, takes slot 3 between the implicit x at 2
// and z at 4. Since a later declaration can renumber, a slot looked up earlier may no longer fit.
TEST_F(SymbolTableTest, SlotsFollowDeclarationOrderAcrossKindsAndRenumberWhenAnImplicitIsDeclaredLocal) {
  SymbolTable& f = addFunction("f");
  f.declareParameter(kAt, "a");
  f.declareParameter(kAt, "b");
  EXPECT_TRUE(f.declareImplicitVariable(kAt, "x"));
  EXPECT_FALSE(f.declareImplicitVariable(kAt, "x"));  // assigned twice: one slot
  EXPECT_TRUE(f.declareVariable(kAt, "y"));
  EXPECT_TRUE(f.declareImplicitVariable(kAt, "z"));
  EXPECT_EQ(slotsOf(f), (std::vector<std::string>{"a", "b", "x", "y", "z"}));
  EXPECT_EQ(f.symbolCount(), 5);

  // x moves from the implicit to the declared variables, at the end; y and z
  // move down by one.
  EXPECT_TRUE(f.declareVariable(kAt, "x"));
  EXPECT_EQ(slotsOf(f), (std::vector<std::string>{"a", "b", "y", "z", "x"}));
  EXPECT_TRUE(f.hasVariable("x"));
  EXPECT_FALSE(f.hasImplicitVariable("x"));
  // A local named like a parameter adds nothing.
  EXPECT_FALSE(f.declareVariable(kAt, "a"));
  EXPECT_FALSE(f.declareImplicitVariable(kAt, "b"));
  EXPECT_EQ(f.symbolCount(), 5);
}

// A parameter followed by a variable of the same name is missing from the cases because that pair
// returns false instead of raising an error. An implicit variable is reported with the same kind
// text as a declared one.
TEST_F(SymbolTableTest, ConflictsRaiseTheirErrorWithTheKindTextAndChangeNothing) {
  struct Case {
    const char* existing;  // how the name "n" is already declared
    const char* declared;  // what is declared then
    const char* id;
    const char* kindText;
  };
  const Case cases[] = {
      {"parameter", "parameter", "duplicate_parameter", ""},
      {"parameter", "function", "function_already_defined_as", "Function Parameter"},
      {"thread", "function", "function_already_defined_as", "Thread"},
      {"variable", "function", "function_already_defined_as", "Variable"},
      {"implicit", "function", "function_already_defined_as", "Variable"},
      {"function", "function", "duplicate_function", ""},
      {"parameter", "thread", "thread_already_defined_as", "Function Parameter"},
      {"function", "thread", "thread_already_defined_as", "Function"},
      {"implicit", "thread", "thread_already_defined_as", "Variable"},
      {"thread", "thread", "duplicate_thread", ""},
      {"function", "implicit", "variable_already_defined_as", "Function"},
      {"thread", "implicit", "variable_already_defined_as", "Thread"},
      {"function", "variable", "variable_already_defined_as", "Function"},
      {"thread", "variable", "variable_already_defined_as", "Thread"},
  };
  for (const Case& c : cases) {
    // A fresh table for each case, so that only the existing declaration can cause the conflict.
    // The lambdas below capture it by reference and are rebuilt along with it.
    SymbolTable s("f", 1, &global, &env);
    std::map<std::string, std::function<void()>> declare = {
        {"parameter", [&] { s.declareParameter(kAt, "n"); }},
        {"function", [&] { s.declareFunction(kAt, "n", false); }},
        {"thread", [&] { s.declareThread(kAt, "n"); }},
        {"variable", [&] { s.declareVariable(kAt, "n"); }},
        {"implicit", [&] { s.declareImplicitVariable(kAt, "n"); }},
    };
    declare.at(c.existing)();
    const asttest::Error e = asttest::errorOf(declare.at(c.declared));
    EXPECT_EQ(e.id, c.id) << c.existing << " then " << c.declared;
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.column, 7);
    // The blanks keep the letter n inside some other word from matching.
    EXPECT_NE(e.message.find(std::string(" n ")), std::string::npos) << e.message;
    if (*c.kindText) {
      EXPECT_NE(e.message.find(std::string("a ") + c.kindText), std::string::npos) << e.message;
    }
    // Still one symbol: the refused declaration must leave no entry behind.
    EXPECT_EQ(s.symbolCount(), 1) << c.existing << " then " << c.declared;
  }
}

TEST_F(SymbolTableTest, BuiltinNamesAreRefusedForFunctionsAndRegisteredOnceAsBuiltins) {
  // Refused before anything was declared in this table, so the check does not depend on an earlier
  // registration.
  EXPECT_EQ(asttest::errorOf([&] { global.declareFunction(kAt, "textmsg", false); }).id, "function_shadows_builtin");
  global.declareFunction(kAt, "textmsg", true);
  global.declareFunction(kAt, "textmsg", true);
  EXPECT_EQ(global.symbolCount(), 1);
  EXPECT_EQ(global.findFunction("textmsg"), (SymbolRef{0, 0}));
  EXPECT_TRUE(global.isBuiltin("textmsg"));
  EXPECT_FALSE(global.isBuiltin("textmsg2"));
}

// The global scope gets g at slot 0, f at 1 and t at 2, which gives the pairs {0, 1} and {0, 2}
// seen from level 2. The variable g is not found from there, and a failed lookup equals a default
// SymbolRef.
TEST_F(SymbolTableTest, LookupsWalkUpForFunctionsAndThreadsOnlyAndNamesMayRepeatInNestedScopes) {
  global.declareImplicitVariable(kAt, "g");
  SymbolTable& f = addFunction("f");
  global.declareThread(kAt, "t");
  SymbolTable* inner = f.addChild(std::make_unique<SymbolTable>("t2", 2, &f, &env));
  EXPECT_EQ(inner->findFunction("f"), (SymbolRef{0, 1}));
  EXPECT_EQ(inner->findThread("t"), (SymbolRef{0, 2}));
  EXPECT_EQ(inner->findVariable("g"), SymbolRef{});
  EXPECT_EQ(inner->findFunction("nothing"), SymbolRef{});
  // Local names of an enclosing scope never conflict.
  inner->declareFunction(kAt, "f", false);
  inner->declareVariable(kAt, "g");
  // The nearest scope wins: the inner f at level 2, slot 0 now hides the one at {0, 1}.
  EXPECT_EQ(inner->findFunction("f"), (SymbolRef{2, 0}));
  EXPECT_EQ(f.findChild("t2"), inner);
  EXPECT_EQ(f.findChild("t3"), nullptr);
}

TEST_F(SymbolTableTest, DumpWritesScopesCountsAndSymbols) {
  SymbolTable& f = addFunction("f");
  f.declareParameter(kAt, "p");
  f.declareVariable(kAt, "v");
  f.declareImplicitVariable(kAt, "i");  // in the symbol list, not in the counts
  std::ostringstream out;
  // The indentation level is shared state outside the table, so it is set before the dump and
  // checked afterwards to be back at 0.
  compiler::printLevel = 0;
  global.dump(out);
  EXPECT_EQ(out.str(),
            "{SCOPE main 0}\n"
            "  #params = 0 #vars = 0 #functions = 1\n"
            "  {SYMBOL f}\n"
            "  {SCOPE f 1}\n"
            "    #params = 1 #vars = 1 #functions = 0\n"
            "    {SYMBOL p}\n"
            "    {SYMBOL v}\n"
            "    {SYMBOL i}\n");
  EXPECT_EQ(compiler::printLevel, 0);
  EXPECT_STREQ(compiler::symbolKindText(0), "PARAMETER");
  EXPECT_STREQ(compiler::symbolKindText(3), "THREAD");
  EXPECT_STREQ(compiler::symbolKindText(4), "UNKNOWN");
  EXPECT_STREQ(compiler::symbolKindText(-1), "UNKNOWN");
}

TEST_F(SymbolTableTest, CopiesAreDeepAndReplaceChildPutsACopyBack) {
  SymbolTable& f = addFunction("f");
  f.declareVariable(kAt, "v");
  // Taken before w is declared, so the copy keeps one symbol while f has two. Its parent is still
  // the original global scope.
  auto copy = std::make_unique<SymbolTable>(f);
  f.declareVariable(kAt, "w");
  EXPECT_EQ(copy->symbolCount(), 1);
  EXPECT_EQ(copy->getParent(), &global);

  SymbolTable copyOfGlobal(global);
  ASSERT_EQ(copyOfGlobal.childCount(), 1u);
  // Copying a scope with children must point the copied children at the new parent, not at the
  // original one.
  EXPECT_EQ(copyOfGlobal.child(0)->getParent(), &copyOfGlobal);
  EXPECT_NE(copyOfGlobal.child(0), &f);

  // The raw pointer is taken first because the move below leaves copy empty. The reference f is
  // not used after the replacement.
  SymbolTable* restored = copy.get();
  global.replaceChild(&f, std::move(copy));
  EXPECT_EQ(global.findChild("f"), restored);
  EXPECT_EQ(restored->symbolCount(), 1);

  // Names global as its parent but was never added as a child, so replaceChild cannot find it and
  // must leave the existing child in place.
  SymbolTable stranger("x", 1, &global, &env);
  const asttest::Error e = asttest::errorOf([&] { global.replaceChild(&stranger, nullptr); });
  EXPECT_EQ(e.id, "unknown_runtime_error");
  EXPECT_NE(e.message.find("SymbolTable: Could not find and replace ast child."), std::string::npos);
  EXPECT_EQ(global.findChild("f"), restored);
}

// --- the global symbol table ----------------------------------------------------------

class RecordingSharedVariables : public runtime::StubSharedVariables {
 public:
  std::int32_t findOrAdd(const std::string& name) override {
    names.push_back(name);
    // The first name gets 1 + 6 = 7, the second would get 8. Starting away from 0 shows that the
    // index comes from the store and not from a count of the table's own.
    return static_cast<std::int32_t>(names.size()) + 6;
  }
  std::vector<std::string> names;
};

TEST(GlobalSymbolTableTest, AGlobalWithdrawsImplicitLocalsOfThatNameFromEveryFunction) {
  Environment env(nullptr);
  GlobalSymbolTable globals("main", &env);
  SymbolTable* scope = globals.getScope();
  scope->declareFunction(kAt, "f", false);
  SymbolTable* f = scope->addChild(std::make_unique<SymbolTable>("f", 1, scope, &env));
  f->declareImplicitVariable(kAt, "a");
  f->declareImplicitVariable(kAt, "x");
  f->declareImplicitVariable(kAt, "b");
  SymbolTable* t = f->addChild(std::make_unique<SymbolTable>("t", 2, f, &env));
  t->declareImplicitVariable(kAt, "x");

  EXPECT_TRUE(globals.declareGlobal(kAt, "x", "f"));
  // x held slot 1, so b moves down from 2 to 1. The nested scope t loses its x as well.
  EXPECT_EQ(slotsOf(*f), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t->symbolCount(), 0);
  EXPECT_EQ(scope->findVariable("x"), (SymbolRef{0, 1}));
  EXPECT_TRUE(globals.isGlobalVariable("x"));
  EXPECT_EQ(globals.declaringScopeOf("x"), "f");
  EXPECT_EQ(globals.declaringScopeOf("y"), "");
  // Declared again (or as a top-level local): one variable, recorded once.
  EXPECT_FALSE(globals.declareGlobal(kAt, "x", "main"));
  EXPECT_FALSE(globals.declareVariable(kAt, "x"));
  EXPECT_EQ(globals.getGlobalNames().size(), 1u);
  // This list includes the function f, while getGlobalNames holds just the variable.
  EXPECT_EQ(globals.getGlobalSymbols(), (std::vector<std::string>{"f", "x"}));
}

TEST(GlobalSymbolTableTest, SharedVariablesTakeTheStoreIndexAndRefuseLaterGlobals) {
  RecordingSharedVariables store;
  Environment env(&store);
  GlobalSymbolTable globals("main", &env);
  globals.getScope()->declareImplicitVariable(kAt, "s");
  EXPECT_TRUE(globals.declareShared("s", "t"));
  EXPECT_FALSE(globals.declareShared("s", "u"));
  // One entry although s was declared twice: the second declaration does not ask the store again.
  EXPECT_EQ(store.names, std::vector<std::string>{"s"});
  ASSERT_NE(globals.findShared("s"), nullptr);
  EXPECT_EQ(globals.findShared("s")->sharedIndex, 7);
  EXPECT_EQ(globals.declaringScopeOf("s"), "t");
  EXPECT_EQ(globals.getScope()->symbolCount(), 0);  // no slot in any scope
  EXPECT_FALSE(globals.declareGlobal(kAt, "s", "main"));
  EXPECT_FALSE(globals.isGlobalVariable("s"));
  EXPECT_FALSE(globals.declareVariable(kAt, "s"));

  // The placeholder store numbers every shared variable 0.
  runtime::StubSharedVariables stub;
  Environment checkEnv(&stub);
  GlobalSymbolTable checkGlobals("main", &checkEnv);
  checkGlobals.declareShared("a", "main");
  checkGlobals.declareShared("b", "main");
  EXPECT_EQ(checkGlobals.findShared("a")->sharedIndex, 0);
  EXPECT_EQ(checkGlobals.findShared("b")->sharedIndex, 0);
  EXPECT_EQ(stub.nameAt(5), "unknown");
  // Even index 0, which the placeholder hands out, does not count as valid.
  EXPECT_FALSE(stub.isValidIndex(0));
}

TEST(GlobalSymbolTableTest, ResizeGlobalsDropsTheNewestAndReplaceScopePutsASavedScopeBack) {
  Environment env(nullptr);
  GlobalSymbolTable globals("main", &env);
  for (const char* n : {"a", "b", "c"}) globals.declareGlobal(kAt, n, "main");
  // A deep copy, so the changes below do not reach it.
  auto saved = std::make_unique<SymbolTable>(*globals.getScope());
  globals.resizeGlobals(1);
  EXPECT_EQ(globals.getGlobalNames(), std::vector<std::string>{"a"});
  // Names and declaring scopes are parallel lists and must be cut to the same length.
  EXPECT_EQ(globals.getGlobalScopes(), std::vector<std::string>{"main"});
  globals.getScope()->declareImplicitVariable(kAt, "d");
  globals.replaceScope(std::move(saved));
  // d was added after the copy was taken and is gone again, while b and c are back in the scope.
  EXPECT_EQ(globals.getGlobalSymbols(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
