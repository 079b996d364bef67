/*
 * Checks how script text becomes a syntax tree by building small scripts and comparing the tree's
 * shape, fields, positions, symbol tables and error ids with fixed expectations. Most tests go
 * through the fixture, whose helpers wrap a statement or a program body, build it with the stub
 * for shared variables and return the root. The root also gives access to the environment, where
 * constants, scopes, labels and pending jumps are looked up by the indices stored in the nodes.
 * Two tests step outside this path: one hands the builder parse trees assembled by hand, and the
 * last one drives the public entry points with an installed backend.
 */
#include <gtest/gtest.h>

#include "vkcontrol/runtime/vm/Program.h"

#include <string>

#include "AstTestSupport.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"

namespace {

using namespace compiler;
using asttest::errorOf;
using asttest::render;

// Supplies short ways to build a tree from text. GoogleTest makes a new fixture object for each
// test, so the stub is not shared between tests, and as a member it outlives the trees held in a
// test's local variables.
class AstBuilderTest : public ::testing::Test {
 protected:
  std::unique_ptr<ast_program> statement(const std::string& text) { return asttest::buildStatement(text, &stub); }
  std::unique_ptr<ast_program> program(const std::string& body) {
    return asttest::buildProgram("def prog():\n" + body + "\nend\n", &stub);
  }
  // The tree of the statement's expression (the value of "x = ...").
  std::string expression(const std::string& text) {
    // The prefix is four characters long, so an expression starts at column 5. The first child of
    // the program is the assignment, and the assignment's first child is its value.
    auto p = statement("x = " + text);
    return render(*p->children.at(0)->children.at(0));
  }
  // Builds only for the error; the finished tree is dropped at once. A body that builds gives the
  // id "none", which tables use for accepted forms.
  asttest::Error errorIn(const std::string& body) {
    return errorOf([&] { program(body); });
  }
  runtime::StubSharedVariables stub;
};

// Compares rendered trees, in which the number behind an operator node tells the operators apart.
// Nesting shows the grouping: "a - b - c" puts the first subtraction inside the second, while "a -
// (b - c)" keeps the parenthesised one on the right. Parentheses leave no node of their own.
TEST_F(AstBuilderTest, OperatorsNestByPrecedenceAndFromTheLeft) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // A bracket list becomes a list or a pose depending on its form: three elements give list_expr,
  // the six of "p[...]" give a pose. The zeros there share constant#3, since a new environment
  // already holds False, True and None at 0 to 2. In an access chain each step hangs below the one
  // before it, so ".g" is a child of the index "[a]", after the index value.
  const Case cases[] = {
      {"a - b - c", "arithmetic_op27(arithmetic_op27(identifier:a identifier:b) identifier:c)"},
      {"a + b * c", "arithmetic_op26(identifier:a arithmetic_op28(identifier:b identifier:c))"},
      {"a / b % c", "arithmetic_op30(arithmetic_op29(identifier:a identifier:b) identifier:c)"},
      {"not a < b", "bool_op25(rel_op5(identifier:a identifier:b))"},
      {"a or b and c", "bool_op33(identifier:a bool_op35(identifier:b identifier:c))"},
      {"a xor b or c", "bool_op33(bool_op34(identifier:a identifier:b) identifier:c)"},
      {"a == b != c", "rel_op1(rel_op0(identifier:a identifier:b) identifier:c)"},
      {"a >= b", "rel_op2(identifier:a identifier:b)"},
      {"a <= b", "rel_op3(identifier:a identifier:b)"},
      {"a > b", "rel_op4(identifier:a identifier:b)"},
      {"-a", "arithmetic_op32(identifier:a)"},
      {"+(a)", "arithmetic_op31(identifier:a)"},
      {"-(a + b)", "arithmetic_op32(arithmetic_op26(identifier:a identifier:b))"},
      {"(a - b) - c", "arithmetic_op27(arithmetic_op27(identifier:a identifier:b) identifier:c)"},
      {"a - (b - c)", "arithmetic_op27(identifier:a arithmetic_op27(identifier:b identifier:c))"},
      {"[]", "list_expr"},
      {"[a, b, c]", "list_expr(identifier:a identifier:b identifier:c)"},
      {"p[a, 0, 0, 0, 0, b]",
       "pose(identifier:a constant#3 constant#3 constant#3 constant#3 identifier:b)"},
      {"m[a, b]", "pointer_chain:m(matrix_index(identifier:a identifier:b))"},
      {"s.f[a].g", "pointer_chain:s(dot_operator:f(list_index(identifier:a dot_operator:g)))"},
      {"run t()", "thread_run"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed text names
  // the row that failed.
  for (const Case& c : cases) EXPECT_EQ(expression(c.text), c.tree) << c.text;
}

// Covers two properties of operator nodes: where they are placed in the source and that their
// depth is not bounded by the call stack.
TEST_F(AstBuilderTest, OperatorNodesStandAtTheirTokenAndLongChainsBuildAndRelease) {
  auto p = statement("x = a -\n b");
  const ast_node& minus = *p->children[0]->children[0];
  EXPECT_EQ(minus.position.line, 1);
  // Column 7 is the minus sign itself; the left operand stands at column 5. An error about the
  // operation therefore points at the operator, not at the start of the expression.
  EXPECT_EQ(minus.position.column, 7);
  EXPECT_EQ(minus.children[1]->position.line, 2);

  std::string text = "x = a";
  // Left nesting makes the tree one level deeper with each added term, so 100000 subtractions give
  // 100000 levels. A recursive build or release could exhaust the stack here. The release runs
  // when the local variable goes out of scope, after the last check.
  for (int i = 0; i < 100000; ++i) text += " - a";
  auto deep = statement(text);
  const ast_node* n = deep->children[0]->children[0].get();
  int depth = 0;
  // Follows the left operand down to the innermost "a", which has no children. The loop counts the
  // operator nodes passed on the way, without recursion in the test itself.
  while (!n->children.empty()) {
    n = n->children[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
}

// The sign belongs to the literal when the range is checked: -2147483648 is accepted although
// 2147483648 alone is refused. The way a number is written selects its type, so 3 is an integer
// and 3.0 a float of equal value.
TEST_F(AstBuilderTest, NumberLiteralsBecomeConstantsAndOutOfRangeIntegersAreRefused) {
  struct Case {
    const char* text;
    std::uint32_t type;
    double value;
  };
  const Case cases[] = {
      {"2147483647", runtime::RUNTIME_VARIABLE_TYPE_INT, 2147483647.0},
      {"-2147483648", runtime::RUNTIME_VARIABLE_TYPE_INT, -2147483648.0},
      {"3", runtime::RUNTIME_VARIABLE_TYPE_INT, 3},
      {"3.0", runtime::RUNTIME_VARIABLE_TYPE_FLOAT, 3},
      {"-0.5", runtime::RUNTIME_VARIABLE_TYPE_FLOAT, -0.5},
      {"1e3", runtime::RUNTIME_VARIABLE_TYPE_FLOAT, 1000},
  };
  for (const Case& c : cases) {
    auto p = statement(std::string("x = ") + c.text);
    const auto* k = ast_cast<ast_constant>(p->children[0]->children[0].get());
    // Stops the test on a wrong node kind, because the next lines read through the pointer.
    ASSERT_NE(k, nullptr) << c.text;
    // A constant node stores an index together with the environment that index belongs to; the
    // index means nothing in another program's table.
    EXPECT_EQ(k->environment, p->environment.get());
    const Constant& value = k->environment->constant(k->constantIndex);
    EXPECT_EQ(value.typeCode(), c.type) << c.text;
    // Exact comparison is sound because the listed values, -0.5 included, have exact binary
    // representations.
    EXPECT_EQ(runtime::numberAsDouble(value.words().data()), c.value) << c.text;
    EXPECT_EQ(k->position.column, 5) << c.text;
  }
  // The first two lie one step outside the 32-bit range on either side, the third is beyond the
  // range of a double. The error stands at column 5, where the literal begins, sign included.
  for (const char* bad : {"x = 2147483648", "x = -2147483649", "x = 1e999"}) {
    const asttest::Error e = errorOf([&] { statement(bad); });
    EXPECT_EQ(e.id, "invalid_variable_value") << bad;
    EXPECT_EQ(e.message, "Invalid value of variable");
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 5);
  }
  // True twice is one constant, index 1; None is constant 2.
  auto p = statement("x = [True, True, False, None]");
  EXPECT_EQ(render(*p->children[0]->children[0]), "list_expr(constant#1 constant#1 constant#0 constant#2)");
}

// The limit is inclusive: 1024 characters pass and 1025 fail. It holds for string literals and for
// identifiers alike.
TEST_F(AstBuilderTest, StringsUpTo1024CharactersAreConstantsOneMoreIsRefused) {
  const std::string ok(1024, 'a');
  auto p = statement("x = \"" + ok + "\"");
  const auto* k = ast_cast<ast_constant>(p->children[0]->children[0].get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->position.column, 5);
  EXPECT_EQ(runtime::string_val::of(p->environment->constant(k->constantIndex).ref()).toStdString(), ok);

  // 20 + 1005 gives 1025 characters, one too many. The letter changes after the twentieth, so a
  // message cut at any other length would show a "c" or too few "b".
  const std::string tooLong = std::string(20, 'b') + std::string(1005, 'c');
  const asttest::Error e = errorOf([&] { statement("x = \"" + tooLong + "\""); });
  EXPECT_EQ(e.id, "string_length_too_long");
  EXPECT_EQ(e.message, "The string \"bbbbbbbbbbbbbbbbbbbb...\" is too long for the controller to handle.");
  EXPECT_EQ(e.line, 1);
  EXPECT_EQ(errorOf([&] { statement(std::string(1025, 'n') + " = 1"); }).id, "string_length_too_long");
  EXPECT_EQ(errorOf([&] { statement(std::string(1024, 'n') + " = 1"); }).id, "none");
}

// Follows call nodes in three settings: as a statement whose result is dropped, as an operand, and
// with an index applied to the result. The script's definition is child 0, so the three statements
// are children 1 to 3.
TEST_F(AstBuilderTest, CallsCountTheirArgumentsAndRegisterBuiltinsOnce) {
  auto p = program("  def f(a, b, c=1):\n  end\n  f(1, 2, c=3)\n  x = textmsg(1) + textmsg(2)\n  l = f(1)[0]");
  const auto* call = ast_cast<ast_local_fun_call>(p->children[1].get());
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->name, "f");
  EXPECT_EQ(call->children.size(), 3u);
  // Counts named arguments too: 1 and 2 are positional and c=3 is named, which gives 3 in total
  // and 2 positional.
  EXPECT_EQ(call->argumentCount, 3u);
  EXPECT_EQ(call->positionalArgumentCount, 2u);
  EXPECT_EQ(call->namedArgumentNames, std::vector<std::string>{"c"});
  // The argument name is also stored as a string constant; the entry is an index into the
  // environment's constant table.
  ASSERT_EQ(call->namedArgumentNameConstants.size(), 1u);
  EXPECT_EQ(runtime::string_val::of(p->environment->constant(call->namedArgumentNameConstants[0]).ref()).toStdString(),
            "c");
  EXPECT_FALSE(call->valueWanted);
  EXPECT_FALSE(call->isBuiltin);

  const auto* sum = p->children[2]->children[0].get();
  const auto* builtin = ast_cast<ast_local_fun_call>(sum->children[0].get());
  ASSERT_NE(builtin, nullptr);
  EXPECT_TRUE(builtin->isBuiltin);
  EXPECT_TRUE(builtin->valueWanted);
  Environment& env = *p->environment;
  // textmsg is the only builtin this script calls, so one bit is set although the call appears
  // twice.
  EXPECT_TRUE(env.builtinIndex().getUsed().test(11));
  EXPECT_EQ(env.builtinIndex().getUsed().count(), 1u);
  // The assigned name is declared before its value is built.
  EXPECT_EQ(env.globalSymbols()->getGlobalSymbols(), (std::vector<std::string>{"f", "x", "textmsg", "l"}));

  const auto* indexed = ast_cast<ast_local_fun_call>(p->children[3]->children[0].get());
  ASSERT_NE(indexed, nullptr);
  EXPECT_TRUE(indexed->valueWanted);
  // The index after the call is a second child but not an argument, so the child count and
  // argumentCount differ here.
  EXPECT_EQ(indexed->argumentCount, 1u);
  // Constants are reused by value: 1 is #3, 2 is #4, then 3 and the name "c" take #5 and #6, which
  // leaves #7 for the 0 of the index. The chain prints no name because its base is the call's
  // result.
  EXPECT_EQ(render(*indexed), "local_fun_call:f(constant#3 pointer_chain:(list_index(constant#7)))");
  EXPECT_TRUE(ast_cast<ast_pointer_chain>(indexed->children[1].get())->hasNoBase);
}

// The arguments of a method call sit in a member_fun_call below the dot operator. That node counts
// as a builtin call, so building it marks the dispatch builtin as used.
TEST_F(AstBuilderTest, MethodCallsGoThroughTheDispatchBuiltinAndRefuseNamedArguments) {
  auto p = statement("l.append(1, 2)");
  const auto* chain = ast_cast<ast_pointer_chain>(p->children[0].get());
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(render(*chain), "pointer_chain:l(dot_operator:append(member_fun_call:(constant#3 constant#4)))");
  EXPECT_TRUE(ast_cast<ast_dot_operator>(chain->children[0].get())->isMethodCall);
  const auto* member = ast_cast<ast_member_fun_call>(chain->children[0]->children[0].get());
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->isBuiltin);
  EXPECT_EQ(member->argumentCount, 2u);
  EXPECT_EQ(member->positionalArgumentCount, 2u);
  EXPECT_TRUE(p->environment->builtinIndex().getUsed().test(BUILTIN_ID_DYNAMIC_DISPATCH_STUB));
  EXPECT_EQ(p->name, "singleton");

  // The same kind of call with a named argument fails during the build, also when its result would
  // be assigned.
  const asttest::Error e = errorOf([&] { statement("x = l.append(a=1)"); });
  EXPECT_EQ(e.id, "rpc_named_variables");
  EXPECT_EQ(e.line, 1);
}

// The names are deliberately out of alphabetical order, so sorted storage would fail. The values
// are the children, one for each name.
TEST_F(AstBuilderTest, StructInitializersKeepMemberNamesInOrder) {
  auto p = statement("s = struct(b=1, a=\"x\")");
  const auto* init = ast_cast<ast_struct_initializer>(p->children[0]->children[0].get());
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->name, "struct");
  EXPECT_EQ(init->memberNames, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(init->children.size(), 2u);
}

// A lone call or thread start gives its target's name, an assignment gives "set_" and the
// variable, with or without a subscript or "local". Forms without such a name, method calls among
// them, become "singleton".
TEST_F(AstBuilderTest, ProgramsAreNamedAfterTheirDefinitionOrTheirSingleStatement) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"f(1)", "f"},       {"l.append(1)", "singleton"}, {"run t()", "t"},      {"x = 1", "set_x"},
      {"a[1] = 2", "set_a"}, {"local y = 1", "set_y"}, {"halt", "singleton"}, {"while True:\nend", "singleton"},
  };
  for (const Case& c : cases) {
    auto p = statement(c.text);
    EXPECT_TRUE(p->isSingleStatement);
    EXPECT_EQ(p->name, c.name) << c.text;
    // The derived name is put on the program only; the global scope stays unnamed unless the text
    // is a real definition, as the second half of the test shows.
    EXPECT_EQ(p->environment->globalSymbols()->getScope()->getName(), "") << c.text;
    EXPECT_EQ(p->position.line, 0);
  }
  auto p = asttest::buildProgram("def myProgram():\nend\n", &stub);
  EXPECT_EQ(p->name, "myProgram");
  EXPECT_FALSE(p->isSingleStatement);
  EXPECT_TRUE(p->children.empty());
  EXPECT_EQ(p->environment->globalSymbols()->getScope()->getName(), "myProgram");
  EXPECT_EQ(p->position.line, 1);
}

// Each elif becomes an if node that is the last child of the one before it. Child 0 is the
// condition, the body follows, and elseStart is the index of the first child of the else part.
TEST_F(AstBuilderTest, IfElifElseNestsToTheRightAndTheElseStatementsGoInnermost) {
  auto p = program("  if a:\n    x = 1\n  elif b:\n    x = 2\n    y = 3\n  elif c:\n  else:\n    z = 4\n  end");
  const auto* outer = ast_cast<ast_if_stmt>(p->children[0].get());
  ASSERT_NE(outer, nullptr);
  // Condition and one statement occupy 0 and 1, so the else part starts at 2. The middle node has
  // two statements and starts at 3; the innermost has none and starts at 1.
  EXPECT_EQ(outer->elseStart, 2u);
  ASSERT_EQ(outer->children.size(), 3u);
  const auto* middle = ast_cast<ast_if_stmt>(outer->children[2].get());
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle->elseStart, 3u);
  EXPECT_EQ(middle->position.line, 4);  // at its condition
  const auto* inner = ast_cast<ast_if_stmt>(middle->children[3].get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->elseStart, 1u);
  EXPECT_EQ(render(*inner), "if_stmt(identifier:c assign_stmt:z(constant#6))");

  auto plain = program("  if a:\n    x = 1\n  end");
  const auto* lone = ast_cast<ast_if_stmt>(plain->children[0].get());
  // Without an else part elseStart equals the number of children, so the else range is empty
  // rather than marked by a special value.
  EXPECT_EQ(lone->elseStart, lone->children.size());

  std::string many = "  if a:\n";
  // Each round nests one more if node, giving a tree about 20000 levels deep that must build and
  // be released without failing.
  for (int i = 0; i < 20000; ++i) many += "  elif a:\n";
  many += "  end";
  EXPECT_NO_THROW(program(many));
}

// Parameters, locals and default values are counted separately. Parameters come first in the
// function's symbol table, in written order, and locals follow as they are assigned.
TEST_F(AstBuilderTest, DefinitionsDeclareTheirScopesAndCountTheirSlots) {
  auto p = program("  def f(a, b, c=2):\n    x = 1\n    local y = 2\n  end\n  thread t():\n    q = 1\n  end");
  const auto* def = ast_cast<ast_fun_def>(p->children[0].get());
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->parameterNames, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(def->requiredParameterCount, 2);
  EXPECT_EQ(def->defaultParameterCount, 1);
  // Counts x and y only; the three parameters are in the symbol table but not in this number.
  EXPECT_EQ(def->localVariableCount, 2);
  // The default value of c comes before the body among the children. It is built first and takes
  // constant #3, which "local y = 2" then reuses, while the 1 gets #4.
  EXPECT_EQ(render(*def), "fun_def(constant#3 assign_stmt:x(constant#4) assign_stmt:y(constant#3))");
  const auto* thread = ast_cast<ast_thread_def>(p->children[1].get());
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->symbolCount, 1);

  Environment& env = *p->environment;
  SymbolTable* global = env.globalSymbols()->getScope();
  EXPECT_EQ(env.currentScope, global);
  SymbolTable* f = global->findChild("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getDepth(), 1);
  EXPECT_EQ(f->getSymbols(), (std::vector<std::string>{"a", "b", "c", "x", "y"}));
  // The pair is scope depth and slot: depth 1 for a function directly in the program, slot 2 for
  // the third parameter.
  EXPECT_EQ(f->findParameter("c"), (SymbolRef{1, 2}));
  EXPECT_EQ(global->getSymbols(), (std::vector<std::string>{"f", "t"}));

  // A failing body leaves the scope that was current.
  SymbolTable* before = env.currentScope;
  // The duplicate parameter is found in the inner definition, while the outer one is still being
  // built. Both scopes have to be left again on the way out of the error.
  auto tree = parseStatements("def g():\n  def g2(a, a):\n  end\nend\n");
  EXPECT_EQ(errorOf([&] { ast_build_statement(*tree->children[0], env); }).id, "duplicate_parameter");
  EXPECT_EQ(env.currentScope, before);
}

// The outcome depends on the order and on the scope. A parameter may hide an earlier global, but a
// global statement may not name a parameter of its own function.
TEST_F(AstBuilderTest, ScopeRulesOfPlainLocalGlobalAndSharedForms) {
  struct Case {
    const char* body;
    const char* id;
  };
  // Local and global clash with the same id in either order. "global_shared g" after "global g"
  // reports shared_shadows_global inside a function but shared_shadows_local at program level.
  // Functions, threads and variables also compete for names. Label properties are case sensitive:
  // "breakafter" is refused, "breakAfter" is a valid one.
  const Case cases[] = {
      {"  def f(p):\n    global p = 1\n  end", "global_shadows_parameter"},
      {"  global p = 1\n  def f(p):\n  end", "none"},
      {"  def f():\n    local v = 1\n    global v = 2\n  end", "global_shadows_local"},
      {"  def f():\n    global v = 1\n    local v = 2\n  end", "global_shadows_local"},
      {"  global_shared s = 1\n  global s = 2", "shared_shadows_global"},
      {"  def f():\n    global g = 1\n    global_shared g\n  end", "shared_shadows_global"},
      {"  def f():\n    local v = 1\n    global_shared v = 2\n  end", "shared_shadows_local"},
      {"  def f(p):\n    global_shared p\n  end", "shared_shadows_parameter"},
      {"  global g = 1\n  global_shared g", "shared_shadows_local"},
      {"  global_shared s = 1\n  s = 2\n  local s = 3", "none"},
      {"  def f():\n  end\n  f = 1", "variable_already_defined_as"},
      {"  thread t():\n  end\n  def t():\n  end", "function_already_defined_as"},
      {"  $ 1 \"a\"\n  $ 1 \"b\"", "parse_error_duplicate_label"},
      {"  $ 1 \"a\" \"breakafter\"", "parse_error_unknown_label_property"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorIn(c.body).id, c.id) << c.body;

  const asttest::Error e = errorIn("  $ 1 \"a\"\n  $ 1 \"b\"");
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.message, "Compile error: Duplicate label 1");
}

TEST_F(AstBuilderTest, PlainAssignmentsInFunctionsUseAnExistingGlobalOrDeclareALocal) {
  auto p = program("  g = 1\n  def f():\n    g = 2\n    h = g\n  end\n  global_shared s = 0\n  def k():\n    s = 1\n  end");
  SymbolTable* global = p->environment->globalSymbols()->getScope();
  // Only h is new to f; g already exists in the global scope, so the assignment writes to that
  // one.
  EXPECT_EQ(global->findChild("f")->getSymbols(), std::vector<std::string>{"h"});
  // The shared variable s takes no slot in k, nor in the global table checked next.
  EXPECT_EQ(global->findChild("k")->symbolCount(), 0);
  EXPECT_EQ(global->getSymbols(), (std::vector<std::string>{"g", "f", "k"}));
}

// A label has the number written in the script and an index counted from 0 in order of appearance:
// label 7 has index 0.
TEST_F(AstBuilderTest, LabelsAndJumps) {
  auto p = program("  $ 7 \"start\"\n  $ 8 \"\" \"noBreak\"\n  $ 9 \"x\" \"breakAfter\"\n  jump 7\n  jump 99");
  Environment& env = *p->environment;
  const auto* first = ast_cast<ast_label_stmt>(p->children[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->labelNumber, 7);
  EXPECT_EQ(first->labelIndex, 0);
  EXPECT_EQ(first->name, "start");
  // A label without a property gets 1; "noBreak" gives 0 and "breakAfter" gives 2.
  EXPECT_EQ(first->breakAction, 1);
  EXPECT_EQ(env.strings().at(static_cast<std::uint32_t>(first->nameStringId)), "start");
  EXPECT_EQ(ast_cast<ast_label_stmt>(p->children[1].get())->breakAction, 0);
  EXPECT_EQ(ast_cast<ast_label_stmt>(p->children[1].get())->name, "");
  EXPECT_EQ(ast_cast<ast_label_stmt>(p->children[2].get())->breakAction, 2);
  EXPECT_EQ(env.labelIds(), (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_EQ(env.labelNames().size(), 3u);
  // Jumps are collected even when their label is already known, as with 7. An unknown target such
  // as 99 raises no error at this stage.
  ASSERT_EQ(env.pendingJumps.size(), 2u);
  // The list holds pointers to nodes of the tree, not copies, so its entries are usable only while
  // the tree lives.
  EXPECT_EQ(env.pendingJumps[0], p->children[3].get());
  EXPECT_EQ(env.pendingJumps[1]->labelNumber, 99);  // reported when the program is assembled
}

TEST_F(AstBuilderTest, LoopsAndTheValueLeftByStatementsAsTheNodesAnswer) {
  auto p = program(
      "  while a:\n    break\n    def f():\n      continue\n    end\n    enter_critical\n      halt\n    exit_critical\n"
      "    if b:\n      pause\n    end\n  end\n  return 1");
  // Child 0 of the loop is its condition, so the body statements start at index 1.
  const ast_node& loop = *p->children[0];
  EXPECT_TRUE(loop.children[1]->insideLoop());                               // break
  EXPECT_FALSE(loop.children[2]->children[0]->insideLoop());                 // continue in a def
  EXPECT_FALSE(loop.children[3]->children[0]->insideLoop());                 // halt in a critical section
  EXPECT_TRUE(loop.children[4]->children[1]->insideLoop());                  // pause in an if
  EXPECT_FALSE(p->children[1]->insideLoop());
  EXPECT_EQ(p->children[1]->children.size(), 1u);                            // return with its value

  // Nodes made by hand without children cannot answer whether they leave a value. They must raise
  // a compile error instead of reading a missing child.
  ast_list_index empty;
  EXPECT_EQ(errorOf([&] { (void)empty.leavesValue(); }).id, "unknown_compile_error");
  ast_pointer_chain chain;
  EXPECT_EQ(errorOf([&] { (void)chain.leavesValue(); }).message,
            "Unknown error: Pointer chain has an invalid number of children");
  EXPECT_TRUE(ast_identifier().leavesValue());
  EXPECT_FALSE(ast_local_fun_call().leavesValue());
  auto s = statement("x = a[1]");
  EXPECT_TRUE(s->children[0]->children[0]->leavesValue());
}

// The parser would not produce these shapes, so the nodes are put together directly. The error id
// names the build function that met the malformed node.
TEST_F(AstBuilderTest, MalformedParseTreesAreInternalErrorsNotReadsPastTheChildren) {
  TreeNodeData data;
  data.ruleId = rule::statementID;
  // The node keeps its own copy of data, so the same variable can be changed and used for the next
  // node.
  VkTreeNode statementNode(data);
  data.ruleId = rule::assign_stmtID;
  auto assign = std::make_unique<VkTreeNode>(data);
  data.ruleId = rule::identifierID;
  auto id = std::make_unique<VkTreeNode>(data);
  // Set after the identifier node was made, so only the leaf added below carries the text.
  data.text = "x";
  id->addChild(std::make_unique<VkTreeNode>(data));
  assign->addChild(std::move(id));  // no value
  statementNode.addChild(std::move(assign));
  EXPECT_EQ(errorOf([&] { ast_build_program(statementNode, nullptr, &stub); }).id, "internal:ast_build_assign_stmt");

  VkTreeNode emptyStatement(TreeNodeData{rule::statementID, 4, 2, 0, ""});
  const asttest::Error e = errorOf([&] { ast_build_program(emptyStatement, nullptr, &stub); });
  EXPECT_EQ(e.message, "Unknown error: Unknown statement");
  EXPECT_EQ(e.line, 4);
}

// Slots follow declaration order: a 0, x 1, __next_value__ 2, f 3, b 4. An explicit "global x"
// later on must not move x in interpreter mode, or the slots behind it would change for code that
// already refers to them.
TEST_F(AstBuilderTest, InterpreterModeKeepsTheSlotOfAnImplicitGlobalDeclaredLater) {
  auto p = program("  a = 1\n  x = 1\n  __next_value__ = 0\n  def f():\n    x = 5\n    w = 1\n  end\n  b = 2");
  Environment& env = *p->environment;
  SymbolTable* global = env.globalSymbols()->getScope();
  EXPECT_EQ(global->getSymbols(), (std::vector<std::string>{"a", "x", "__next_value__", "f", "b"}));
  // Setting this scope is what switches the environment to interpreter mode; the statement below
  // is then built into the existing program.
  env.interpreterScope = global;
  env.currentScope = global;
  auto tree = parseStatements("global x = 2\n");
  std::unique_ptr<ast_node> statementNode = ast_build_statement(*tree->children[0], env);
  EXPECT_EQ(global->getSymbols(), (std::vector<std::string>{"a", "x", "__next_value__", "f", "b"}));
  EXPECT_EQ(global->findVariable("x"), (SymbolRef{0, 1}));
  EXPECT_TRUE(global->hasVariable("x"));
  EXPECT_EQ(global->findVariable("__next_value__"), (SymbolRef{0, 2}));
  // If x had been taken out and appended again, b would have moved to 3 and x to 4.
  EXPECT_EQ(global->findVariable("b"), (SymbolRef{0, 4}));
  EXPECT_TRUE(env.globalSymbols()->isGlobalVariable("x"));

  // Without interpreter mode the same declaration renumbers.
  auto fresh = program("  a = 1\n  x = 1\n  b = 2\n  global x = 3");
  // Here x leaves slot 1 and goes to the end, so b moves from 2 to 1.
  EXPECT_EQ(fresh->environment->globalSymbols()->getGlobalSymbols(), (std::vector<std::string>{"a", "b", "x"}));
}

// Runs the free parse and compile functions, which reach the backend through the pointer installed
// here. The inner block ends before the pointer is reset, so the trees and the program are
// destroyed while the backend is still installed.
TEST(SyntaxTreeBackendTest, BuildsTreesAndStatementsThroughTheEntryPoints) {
  SyntaxTreeBackend backend;
  setCompilerBackend(&backend);
  runtime::StubSharedVariables stub;
  {
    AstProgramPtr ast = parseProgramDefinition("def p():\n  f(1)\nend\n", nullptr, &stub);
    ASSERT_NE(ast, nullptr);
    EXPECT_EQ(ast->name, "p");
    auto tree = parseStatements("clear_interpreter()\n");
    // The statement is built against the environment of an existing program, not into a new one.
    AstNodePtr statementNode = backend.buildStatement(*tree->children[0], *ast);
    EXPECT_EQ(backend.calledFunctionName(*statementNode), "clear_interpreter");
    // The third field is the interpreter's statement id, which the node reports back.
    backend.setStatementPosition(*statementNode, ScriptPosition{0, 0, 12});
    EXPECT_EQ(statementNode->position.interpreterStatementId, 12);
    AstProgramPtr single = parseProgram("x = 1\ny = 2\n", nullptr, &stub);
    // With two statements in the text the first one gives the name.
    EXPECT_EQ(single->name, "set_x");
    // The backend now generates the program; it keeps the text and the name.
    ProgramPtr program = compileProgram("x = 1", true, nullptr, &stub, nullptr, 1);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->getSourceText(), "x = 1");
    EXPECT_EQ(program->getName(), "set_x");
  }
  // The backend is a local object, so the installed pointer must be cleared before the test
  // returns and leaves it dangling.
  setCompilerBackend(nullptr);
}

}  // namespace
