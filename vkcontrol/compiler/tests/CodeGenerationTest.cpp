// The exact code words of expressions, statements, definitions and program
// assembly, and the compile errors of code generation.

#include <gtest/gtest.h>

#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"

namespace {

using namespace runtime;
using W = std::vector<std::int32_t>;

// Compiles short scripts with the real backend and compares the words of the resulting program, or
// the id, line and message of the error thrown. Expected words that name a constant or a global
// slot are looked up in the environment that the compiled program still holds, so the tests do not
// fix those numbers. Checks on layout compare a range of words at a known position, while the
// others search for a sequence anywhere in the code. Positions are counted by hand from the
// instruction lengths, so a change in the length of one instruction moves many of them.
compiler::Environment& envOf(Program& p) { return *p.getSyntaxTree()->environment; }
// Adds the value again after compilation to learn its index. This works because an equal constant
// gets the index it already has; with a new index for each call, no expected word would match.
std::int32_t intConst(Program& p, std::int32_t v) { return envOf(p).addConstant(compiler::Constant::ofInt(v)); }
// The text is interned first, since the constant is made from the string's number and the string
// table rather than from the characters.
std::int32_t stringConst(Program& p, const std::string& s) {
  compiler::Environment& env = envOf(p);
  return env.addConstant(compiler::Constant::ofString(env.addString(s), env.strings()));
}
// Looks in the global scope only, first among functions, then threads, then variables, and gives
// -1 when none has the name. A name that exists only inside a function is therefore not found.
std::int32_t globalSlot(Program& p, const std::string& name) {
  const compiler::SymbolTable& g = *envOf(p).globalSymbols()->getScope();
  for (const compiler::SymbolRef& r : {g.findFunction(name), g.findThread(name), g.findVariable(name)}) {
    if (r.found()) return r.slot;
  }
  return -1;
}
// The position of the first occurrence of the opcode sequence.
std::int32_t find(const Program& p, const W& seq) {
  const W all = cgtest::words(p);
  // The bound adds to i instead of subtracting from the size, so a sequence longer than the
  // program ends the loop at once and no unsigned value wraps. Opcodes and operands are compared
  // alike, so a sequence should be long enough to identify one place.
  for (std::size_t i = 0; i + seq.size() <= all.size(); ++i) {
    if (std::equal(seq.begin(), seq.end(), all.begin() + static_cast<std::ptrdiff_t>(i))) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

TEST(CodeGenerationTest, CallWithANamedArgumentAndTheDefinitionLayout) {
  cgtest::Compiler c;
  auto p = c.compileBody("  def f(a, b=5):\n    return a\n  end\n  f(1, b=2)");
  const std::int32_t f = globalSlot(*p, "f");
  // The definition at word 0: default, MAKE_FUNCTION 0, store, skip to w+11,
  // the body at w+8.
  EXPECT_EQ(cgtest::words(*p, 0, 11),
            (W{LOAD_CONSTANT, intConst(*p, 5), MAKE_FUNCTION, 0, STORE_GLOBAL, f, JUMP_ABSOLUTE, 11, LOAD_LOCAL, 0,
               RETURN}));
  // The default value, MAKE_FUNCTION, the store and the jump take two words each, which puts the
  // body at 8. The body itself is three words, 8 to 10, hence the jump target 11.
  EXPECT_EQ(p->function(0)->codeStart, 8);
  EXPECT_EQ(p->function(0)->requiredArgumentCount, 1);
  EXPECT_EQ(p->function(0)->optionalArgumentCount, 1);
  EXPECT_EQ(p->function(0)->argumentNames, (std::vector<std::string>{"a", "b"}));
  // The call as a statement: callee, link frame, 1, "b", 2, CALL (1, 1), POP.
  EXPECT_EQ(cgtest::words(*p, 11),
            (W{LOAD_GLOBAL, f, PUSH_LINK_FRAME, 0, LOAD_CONSTANT, intConst(*p, 1), LOAD_CONSTANT, stringConst(*p, "b"),
               LOAD_CONSTANT, intConst(*p, 2), CALL_FUNCTION, 1, 1, POP, 1, HALT}));
}

TEST(CodeGenerationTest, LoadsAndStoresFollowTheScopeOfTheName) {
  cgtest::Compiler c;
  // In f the parameter a has slot 0, l slot 1 and inner slot 2. The parameter is reached with the
  // plain local instructions, l and inner with the DEREF forms. h is called before its definition
  // in the text, so global names must be known before the body of f is generated.
  auto p = c.compileBody(
      "  global g = 1\n  def f(a):\n    local l = a\n    g = l\n    a = g\n    def inner():\n    end\n    inner()\n"
      "    h()\n  end\n  def h():\n  end\n  global_shared s = 2\n  s = g");
  const std::int32_t g = globalSlot(*p, "g");
  const std::int32_t h = globalSlot(*p, "h");
  EXPECT_NE(find(*p, {LOAD_LOCAL, 0, STORE_LOCAL_DEREF, 0, 1}), -1);   // l = a
  EXPECT_NE(find(*p, {LOAD_LOCAL_DEREF, 0, 1, STORE_GLOBAL, g}), -1);  // g = l
  EXPECT_NE(find(*p, {LOAD_GLOBAL, g, STORE_LOCAL, 0}), -1);           // a = g
  // A function of the calling scope, and a global one from depth 1.
  EXPECT_NE(find(*p, {MAKE_FUNCTION, 1, STORE_LOCAL_DEREF, 0, 2}), -1);
  EXPECT_NE(find(*p, {LOAD_LOCAL_DEREF, 0, 2, PUSH_LINK_FRAME, 0, CALL_FUNCTION, 0, 0, POP, 1}), -1);
  EXPECT_NE(find(*p, {LOAD_GLOBAL, h, PUSH_LINK_FRAME, 1, CALL_FUNCTION, 0, 0, POP, 1}), -1);
  EXPECT_NE(find(*p, {LOAD_GLOBAL, g, STORE_SHARED, 0}), -1);  // s = g at the top level
}

TEST(CodeGenerationTest, IfElseOperandsAndLoopTargets) {
  cgtest::Compiler c;
  auto p = c.compileBody(
      "  x = 0\n  if x == 1:\n    x = 2\n  else:\n    x = 3\n  end\n  while x < 9:\n    x = x + 1\n"
      "    if x == 5:\n      continue\n    end\n    if x == 7:\n      break\n    end\n  end");
  const std::int32_t x = globalSlot(*p, "x");
  // if: condition, JUMP_IF_FALSE 4 + then words (4), then, JUMP_ABSOLUTE past
  // the else part.
  const std::int32_t i = find(*p, {COMPARE_OP, 0, JUMP_IF_FALSE});
  // The first equality test in the code is the one of the if statement; those inside the loop come
  // later. The offset of JUMP_IF_FALSE counts from its own opcode: at i + 2 with operand 8 it
  // reaches i + 10, the else part. The four else words end at i + 14, which is an absolute target.
  ASSERT_NE(i, -1);
  EXPECT_EQ(cgtest::words(*p, i + 2, i + 14),
            (W{JUMP_IF_FALSE, 8, LOAD_CONSTANT, intConst(*p, 2), STORE_GLOBAL, x, JUMP_ABSOLUTE, i + 14, LOAD_CONSTANT,
               intConst(*p, 3), STORE_GLOBAL, x}));
  // while: condition at b, ..., JUMP_ABSOLUTE b; continue targets b, break
  // the word after the back jump.
  const std::int32_t b = i + 14;
  EXPECT_EQ(cgtest::words(*p, b, b + 6), (W{LOAD_GLOBAL, x, LOAD_CONSTANT, intConst(*p, 9), COMPARE_OP, 5}));
  // HALT is part of the searched sequence because continue also emits a jump to b. Only the jump
  // that closes the loop is directly followed by the end of the program.
  const std::int32_t back = find(*p, {JUMP_ABSOLUTE, b, HALT});
  ASSERT_NE(back, -1);
  // `if` without else: JUMP_IF_FALSE 2 + then words (2: the continue).
  EXPECT_NE(find(*p, {COMPARE_OP, 0, JUMP_IF_FALSE, 4, JUMP_ABSOLUTE, b}), -1);
  // The back jump takes two words, so break lands on back + 2, the HALT.
  EXPECT_NE(find(*p, {COMPARE_OP, 0, JUMP_IF_FALSE, 4, JUMP_ABSOLUTE, back + 2}), -1);
}

TEST(CodeGenerationTest, BuiltinCallEndingsAndSetUpInIdOrder) {
  cgtest::Compiler c;
  auto p = c.compileBody("  textmsg(1)\n  x = textmsg(2)\n  movej(3)");
  const std::int32_t movej = globalSlot(*p, "movej");
  const std::int32_t textmsg = globalSlot(*p, "textmsg");
  // movej (id 0) before textmsg (id 11), whatever the order of use.
  EXPECT_EQ(cgtest::words(*p, 0, 8), (W{MAKE_BUILTIN_FUNCTION, 0, STORE_GLOBAL, movej, MAKE_BUILTIN_FUNCTION, 1,
                                        STORE_GLOBAL, textmsg}));
  // textmsg is used twice but requested once. The operand of MAKE_BUILTIN_FUNCTION is the
  // builtin's index within this program, so id 11 appears there as 1.
  EXPECT_EQ(c.factory.requested, (W{0, 11}));
  EXPECT_EQ(p->builtin(0)->name, "movej");
  EXPECT_EQ(p->builtin(1)->name, "textmsg");
  // As a statement: CALL, RETURN, POP 1; as a value: CALL, RETURN.
  EXPECT_EQ(cgtest::words(*p, 8, 19),
            (W{LOAD_GLOBAL, textmsg, PUSH_LINK_FRAME, 0, LOAD_CONSTANT, intConst(*p, 1), CALL_FUNCTION, 1, 0, RETURN,
               POP}));
  // As a value the result stays on the stack for the store, so no POP follows RETURN.
  EXPECT_NE(find(*p, {CALL_FUNCTION, 1, 0, RETURN, STORE_GLOBAL, globalSlot(*p, "x")}), -1);
  EXPECT_EQ(cgtest::words(*p).back(), HALT);
}

TEST(CodeGenerationTest, ProgramWithoutBuiltinsStartsWithItsCodeAndInterpreterModeAddsItsCompanions) {
  {
    // The inner block ends this Compiler before the next one is made. Its destructor clears the
    // installed backend, so an overlapping lifetime could leave the other one without a backend.
    cgtest::Compiler c;
    auto p = c.compileBody("  x = 1");
    EXPECT_EQ(cgtest::words(*p), (W{LOAD_CONSTANT, intConst(*p, 1), STORE_GLOBAL, 0, HALT}));
    EXPECT_EQ(p->getName(), "p");
  }
  cgtest::Compiler c;
  auto p = c.compileBody("  interpreter_mode()");
  // A single call in the script makes the factory receive three requests, in ascending order of
  // id.
  EXPECT_EQ(c.factory.requested, (W{280, 281, 282}));
  EXPECT_EQ(p->builtinCount(), 3);
}

TEST(CodeGenerationTest, OnlyPrimaryAndSecondaryProgramsReserveTheInterpreterThread) {
  for (int kind : {1, 2, 3}) {
    cgtest::Compiler c;
    auto p = c.compileBody("  x = 1", kind);
    // The thread list is indexed only for kinds 1 and 2; for kind 3 the conditional never reads
    // entry 1.
    EXPECT_EQ(p->interpreterThread(), kind == 3 ? nullptr : p->getThreads()[1]) << "kind " << kind;
  }
}

TEST(CodeGenerationTest, SharedVariablesWithoutAStoreAreACompileError) {
  cgtest::Compiler c;
  // Loads, stores and pointer loads alike name the variable and its place.
  const struct {
    const char* body;
    int line;
  } cases[] = {
      {"  global_shared s = 1", 2},
      {"  x = 1\n  global_shared s = 1\n  y = s", 3},
      {"  global_shared s = [1, 2]\n  s[0] = 3", 2},
  };
  for (const auto& k : cases) {
    // Calls compileProgram directly because Compiler::compile passes its own shared-variable fake.
    // The Compiler is still needed for the backend and the factory.
    const asttest::Error e = asttest::errorOf(
        [&] { compiler::compileProgram("def p():\n" + std::string(k.body) + "\nend\n", false, &c.factory, nullptr, nullptr, 1); });
    EXPECT_EQ(e.id, "unknown_compile_error") << k.body;
    EXPECT_EQ(e.message, "Unknown error: shared variable 's' used without a shared-variable store") << k.body;
    EXPECT_EQ(e.line, k.line) << k.body;
  }
  // Without shared variables no store is needed.
  EXPECT_NO_THROW(compiler::compileProgram("def p():\n  x = 1\nend\n", false, &c.factory, nullptr, nullptr, 1));
}

TEST(CodeGenerationTest, ImplicitReturnEndings) {
  struct Case {
    const char* body;
    bool implicitReturn;
  };
  // Only a return that is the last statement of the body itself suppresses the added ending. A
  // return nested in an if does not count, even in a final else branch.
  const Case cases[] = {
      {"", true},
      {"    return 1", false},
      {"    if True:\n      return 1\n    end", true},
      {"    if True:\n      x = 1\n    else:\n      return 1\n    end", true},
      {"    while False:\n    end", true},
      {"    def g():\n    end", true},
      {"    thread t():\n    end", true},
  };
  // The definition starts at word 0 because no body uses a builtin, and f has no parameter
  // defaults to load first. MAKE_FUNCTION and STORE_GLOBAL fill words 0 to 3, so word 5 is the
  // jump's target.
  for (const Case& k : cases) {
    cgtest::Compiler c;
    auto p = c.compileBody(std::string("  def f():\n") + k.body + "\n  end");
    // The skipping jump of f is at word 4; its target is the end of the body.
    const std::int32_t end = p->code().wordAt(5);
    const W tail = cgtest::words(*p, end - 3, end);
    // Both endings have the shape LOAD_CONSTANT, index, RETURN, so the index tells them apart. The
    // added ending loads constant 2 whether or not the body has constants of its own; "return 1"
    // loads the index of 1 instead.
    EXPECT_EQ(tail[0] == LOAD_CONSTANT && tail[1] == 2, k.implicitReturn)
        << k.body;
    EXPECT_EQ(p->code().wordAt(end - 1), RETURN) << k.body;
  }
  cgtest::Compiler c;
  auto empty = c.compileBody("  def f():\n  end");
  EXPECT_EQ(cgtest::words(*empty, empty->function(0)->codeStart, empty->function(0)->codeStart + 3),
            (W{LOAD_CONSTANT, 2, RETURN}));
}

TEST(CodeGenerationTest, ThreadsStructsPointersAndMemberCalls) {
  cgtest::Compiler c;
  auto p = c.compileBody(
      "  thread t():\n    return 1\n  end\n  h = run t()\n  run t()\n  join h\n  kill h\n"
      "  s = struct(a=1, b=2)\n  s.a = 3\n  y = s.b\n  l = [1, 2]\n  l.append(3)\n  m = [[1, 2]]\n  z = m[0, 1]");
  EXPECT_EQ(p->threadCount(), 2);  // record 0 is the program's own
  EXPECT_EQ(p->threadDef(1)->name, "t");
  const std::int32_t t = globalSlot(*p, "t");
  const std::int32_t h = globalSlot(*p, "h");
  // After the set-up of the dispatch builtin (4 words).
  EXPECT_EQ(cgtest::words(*p, 4, 10), (W{THREAD_CREATE, 1, STORE_GLOBAL, t, JUMP_ABSOLUTE, 13}));
  // The thread's body is LOAD_CONSTANT, an index and RETURN, words 10 to 12, which gives the skip
  // target 13 above.
  EXPECT_EQ(p->threadDef(1)->codeStart, 10);
  EXPECT_NE(find(*p, {LOAD_GLOBAL, t, THREAD_RUN, STORE_GLOBAL, h}), -1);
  // Run as a statement leaves a handle that nobody stores, so it must be popped. Join needs no
  // such POP, as the next check shows: the load for kill follows it at once.
  EXPECT_NE(find(*p, {LOAD_GLOBAL, t, THREAD_RUN, POP, 1}), -1);
  EXPECT_NE(find(*p, {LOAD_GLOBAL, h, THREAD_JOIN, LOAD_GLOBAL, h, THREAD_KILL}), -1);
  const std::int32_t build = find(*p, {STRUCT_HEADER_BUILD});
  ASSERT_NE(build, -1);
  // The operand of STRUCT_HEADER_BUILD selects a list of member names, and the list holds
  // identifier numbers rather than text. The same number for "a" must appear in the DOT_OPERATOR
  // below.
  const W ids = p->identifierList(p->code().wordAt(build + 1));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(p->getIdentifiers().text(static_cast<std::uint32_t>(ids[0])), "a");
  const std::int32_t s = globalSlot(*p, "s");
  // For s.a = 3 the pointer to the member is built before the value is loaded, so STORE_TO_POINTER
  // finds the value above the pointer.
  EXPECT_NE(find(*p, {LOAD_GLOBAL_AS_POINTER, s, DOT_OPERATOR, ids[0], 0, LOAD_CONSTANT, intConst(*p, 3),
                      STORE_TO_POINTER}),
            -1);
  EXPECT_NE(find(*p, {RETURN, DYN_DISPATCH_CLEANUP}), -1);
  // Both indices of m[0, 1] are loaded first and consumed by a single SUBSCRIPT.
  EXPECT_NE(find(*p, {LOAD_CONSTANT, intConst(*p, 0), LOAD_CONSTANT, intConst(*p, 1), SUBSCRIPT}), -1);
}

TEST(CodeGenerationTest, CompileErrors) {
  struct Case {
    const char* body;
    const char* id;
    int line;
  };
  const Case cases[] = {
      {"  x = y", "compile_error_name_not_found", 2},
      {"  def f():\n    local v = 1\n    def g():\n      w = v\n    end\n  end", "compile_error_name_not_found", 5},
      {"  break", "compile_error_break_stmt_is_not_within_a_loop", 2},
      {"  while True:\n    def f():\n      continue\n    end\n  end", "compile_error_continue_stmt_is_not_within_a_loop",
       4},
      {"  while True:\n    enter_critical\n      break\n    exit_critical\n  end",
       "compile_error_break_stmt_is_not_within_a_loop", 4},
      {"  s = struct(a=1, a=2)", "parse_error_duplicate_argument_name", 2},
  };
  for (const Case& k : cases) {
    cgtest::Compiler c;
    const asttest::Error e = asttest::errorOf([&] { c.compileBody(k.body); });
    EXPECT_EQ(e.id, k.id) << k.body << " " << e.message;
    EXPECT_EQ(e.line, k.line) << k.body;
  }
}

TEST(CodeGenerationTest, MalformedPosesAndChainsAreRefused) {
  cgtest::Compiler c;
  // Compiled only to obtain an environment and a program to pass to generate; the nodes under test
  // are made by hand.
  auto p = c.compileBody("  x = 1");
  compiler::Environment& env = envOf(*p);
  compiler::ast_pose pose;
  for (int i = 0; i < 5; ++i) {
    auto k = std::make_unique<compiler::ast_constant>();
    k->constantIndex = 1;
    pose.addChild(std::move(k));
  }
  EXPECT_EQ(asttest::errorOf([&] { pose.generate(env, *p, 0); }).message, "Unknown error: A pose needs six coordinates");
  compiler::ast_pointer_chain chain;
  // x is a global of the compiled program, so the error is about the empty chain. An unknown name
  // would have the id compile_error_name_not_found.
  chain.name = "x";
  EXPECT_EQ(asttest::errorOf([&] { chain.generate(env, *p, 0); }).id, "unknown_compile_error");
}

TEST(CodeGenerationTest, MissingOrRefusedBuiltinsAndUnknownLabelsStopTheBuild) {
  {
    cgtest::Compiler c;
    // The factory returns null for a listed id, here the one of textmsg, and the build must turn
    // that into a script error that names the builtin.
    c.factory.missing = {11};
    const asttest::Error e = asttest::errorOf([&] { c.compileBody("  textmsg(1)"); });
    EXPECT_EQ(e.id, "compile_error_not_implemented_yet");
    EXPECT_EQ(e.message, "Compile error: 'textmsg' is not supported ");
  }
  {
    cgtest::Compiler c;
    // Only the presence of the key matters to the factory, not its value. movej has no entry, so
    // kind 3 refuses it while kind 1 accepts it.
    c.factory.restrictedAllowed[11] = 1;
    EXPECT_NO_THROW(c.compileBody("  textmsg(1)", 3));
    EXPECT_EQ(asttest::errorOf([&] { c.compileBody("  movej(1)", 3); }).id, "compile_error_not_implemented_yet");
    EXPECT_NO_THROW(c.compileBody("  movej(1)", 1));
  }
  cgtest::Compiler c;
  // A jump is patched with the word of its label's LABEL instruction; a
  // label without property breaks before.
  auto ok = c.compileBody("  x = 1\n  $ 3 \"here\"\n  jump 3");
  // "x = 1" fills words 0 to 3, so LABEL is at 4, and the jump holds that position rather than the
  // script's label id 3. Word 6 is read back from the program itself, so this check leaves its
  // value open.
  EXPECT_EQ(cgtest::words(*ok, 4), (W{LABEL, 0, ok->code().wordAt(6), 1, JUMP_ABSOLUTE, 4, HALT}));
  const asttest::Error e = asttest::errorOf([&] { c.compileBody("  $ 3 \"here\"\n  jump 4"); });
  EXPECT_EQ(e.id, "compile_error_label_not_found");
  EXPECT_EQ(e.message, "Compile error: Label id 4 not found");
}

}  // namespace
