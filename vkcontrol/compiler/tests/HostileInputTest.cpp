// Client text can never crash the controller: long lines, deep nesting and
// random damage fail with ordinary script errors, on the 1 MiB stack that the
// client receivers compile on.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <sys/mman.h>

#include "FakeCompilerBackend.h"
#include "FrontEndTestSupport.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace {

using fetest::thrown;

// The thread sanitizer's runtime needs several times the stack of the code
// it watches; the stack bound is shown by the plain and the address
// sanitizer builds.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = 8 * 1024 * 1024;
#else
constexpr std::size_t kStackSize = 1024 * 1024;
#endif

// Runs f on a thread with the stack of a client receiver (1 MiB) and waits
// for it.
void onSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackSize), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

#if defined(__SANITIZE_ADDRESS__)
}  // namespace
#include <sanitizer/asan_interface.h>
namespace {
void unpoison(void* p, std::size_t n) { __asan_unpoison_memory_region(p, n); }
#else
void unpoison(void*, std::size_t) {}
#endif

constexpr unsigned char kStackPaint = 0xA5;
constexpr std::size_t kGuardBytes = 4096;

// The lowest stack byte the thread changed: the stack grows down from the top.
__attribute__((no_sanitize_address)) std::size_t untouchedBytes(const unsigned char* base, std::size_t size) {
  std::size_t n = 0;
  while (n < size && base[n] == kStackPaint) ++n;
  return n;
}

// Runs f on a thread with a stack of kStackSize that is painted first, and
// returns the most of it the thread used, in bytes. One mapping serves every
// call and is never unmapped: the sanitizer's records of a stack may outlive
// the thread.
std::size_t stackUsedBy(const std::function<void()>& f) {
  // A page below the stack stays inaccessible, so that an overflow faults
  // instead of writing past the mapping.
  static void* const mapping = mmap(nullptr, kStackSize + kGuardBytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED || mprotect(mapping, kGuardBytes, PROT_NONE) != 0) {
    ADD_FAILURE() << "no stack";
    return kStackSize;
  }
  void* const stack = static_cast<unsigned char*>(mapping) + kGuardBytes;
  unpoison(stack, kStackSize);
  std::memset(stack, kStackPaint, kStackSize);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstack(&attr, stack, kStackSize), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  unpoison(stack, kStackSize);
  return kStackSize - untouchedBytes(static_cast<const unsigned char*>(stack), kStackSize);
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

fetest::Thrown parseBothWays(const std::string& text) {
  return thrown([&] { compiler::parseStatements(text); });
}

TEST(HostileInputTest, LongLines) {
  onSmallStack([] {
    // About 200 KB on one line: a valid one parses, an invalid one fails with
    // its ordinary error.
    const std::string sum = "x = 1" + repeat(" + a[1].b", 20000);
    EXPECT_EQ(parseBothWays(sum).kind, "none");
    const fetest::Thrown t = parseBothWays(sum + " + )");
    EXPECT_EQ(t.kind, "syntaxOnLine");
    EXPECT_EQ(t.column, static_cast<int>(sum.size()) + 4);
    EXPECT_EQ(t.message, "Syntax error on line 1: " + sum + " + )");
    // Rewritten I/O forms on a long line.
    const std::string io = "x = 0" + repeat(" + flag[digital_in[1]]", 10000);
    EXPECT_EQ(thrown([&] { compiler::preprocessSource(io); }).kind, "none");
    EXPECT_EQ(parseBothWays(io).kind, "none");  // ... + get_flag(get_digital_in(1)) + ...
    // Long strings and comments.
    EXPECT_EQ(parseBothWays("s = \"" + std::string(300000, 'a') + "\"").kind, "none");
    EXPECT_EQ(parseBothWays("x = 1 #" + std::string(300000, 'a')).kind, "lexer");
  });
}

TEST(HostileInputTest, NestingIsBoundedWithTheOrdinarySyntaxError) {
  constexpr int kMax = compiler::VkScriptParser::MaxNesting;
  const struct {
    const char* name;
    std::string open;
    std::string inner;
    std::string close;
  } shapes[] = {
      {"parentheses", "(", "1", ")"},
      {"lists", "[", "1", "]"},
      {"indexes", "a[", "1", "]"},
      {"signs", "- ", "x", ""},
      {"calls", "f(", "1", ")"},
      {"poses", "p[", "0", "]"},
  };
  onSmallStack([&] {
    for (const auto& s : shapes) {
      const std::string deepest = "x = " + repeat(s.open, kMax) + s.inner + repeat(s.close, kMax);
      EXPECT_EQ(parseBothWays(deepest).kind, "none") << s.name;
      const std::string tooDeep = "x = " + repeat(s.open, kMax + 1) + s.inner + repeat(s.close, kMax + 1);
      const fetest::Thrown t = parseBothWays(tooDeep);
      EXPECT_EQ(t.kind, "syntaxOnLine") << s.name;
      EXPECT_EQ(t.line, 1) << s.name;
      const std::string hostile = "x = " + repeat(s.open, 100000) + s.inner + repeat(s.close, 100000);
      EXPECT_EQ(parseBothWays(hostile).kind, "syntaxOnLine") << s.name;
    }
    // Bodies and chains.
    const std::string ifs = repeat("if a:\n", kMax) + "x = 1\n" + repeat("end\n", kMax);
    EXPECT_EQ(parseBothWays(ifs).kind, "none");
    const fetest::Thrown bodies = parseBothWays(repeat("if a:\n", 100000) + repeat("end\n", 100000));
    EXPECT_EQ(bodies.kind, "syntaxOnLine");
    EXPECT_EQ(bodies.line, kMax + 2);
    EXPECT_EQ(parseBothWays("x = a" + repeat(".b", kMax + 1)).kind, "none");
    EXPECT_EQ(parseBothWays("x = a" + repeat(".b[1]", 100000)).kind, "syntaxOnLine");
    EXPECT_EQ(parseBothWays("a" + repeat("[1]", 100000) + " = 1").kind, "syntaxOnLine");
    // Every kind at its deepest at once still fits the stack.
    const std::string inner = "x = " + repeat("a[", kMax) + "0" + repeat("]", kMax) + " + b" + repeat(".c[1]", kMax / 2);
    EXPECT_EQ(parseBothWays(repeat("if a:\n", kMax) + inner + "\n" + repeat("end\n", kMax)).kind, "none");
  });
}

// The deepest accepted nesting of each kind and the 200 KB line go through
// the whole compiler and run, on the receivers' 1 MiB stack, using at most
// half of it (also with AddressSanitizer, whose frames are the largest).
TEST(HostileInputTest, DeepestNestingAndLongLinesCompileAndRunOnTheReceiverStack) {
  constexpr int kMax = compiler::VkScriptParser::MaxNesting;
  const std::string prelude =
      "def p():\n  y = 1\n  a = [1, 1]\n  q = [0]\n  s = [struct(b=1), struct(b=2)]\n"
      "  def f(v):\n    return v\n  end\n";
  const struct {
    const char* name;
    std::string statement;
    const char* expected;  // the value of x; empty: a script error at run time
  } cases[] = {
      {"parentheses", "x = " + repeat("(", kMax) + "1" + repeat(")", kMax), "1"},
      {"lists", "x = " + repeat("[", kMax) + "1" + repeat("]", kMax), ""},
      {"indexes", "x = " + repeat("a[", kMax) + "1" + repeat("]", kMax), "1"},
      {"signs", "x = " + repeat("- ", kMax) + "y", "1"},
      {"calls", "x = " + repeat("f(", kMax) + "1" + repeat(")", kMax), "1"},
      {"poses", "x = " + repeat("q[", kMax) + "0" + repeat("]", kMax), "0"},
      {"bodies", repeat("if y:\n", kMax - 1) + "x = 2\n" + repeat("end\n", kMax - 1), "2"},
      {"200 KB line", "x = 1" + repeat(" + s[1].b", 20000), "40001"},
  };
  for (const auto& c : cases) {
    std::string value;
    std::string error = "none";
    const std::size_t used = stackUsedBy([&] {
      cgtest::Compiler compiler;
      try {
        compiler::ProgramPtr program = compiler.compile(prelude + c.statement + "\nend\n");
        vmtest::FakeEnvironment env;
        try {
          if (cgtest::runToEnd(*program, env)) value = cgtest::global(*program, "x");
        } catch (const runtime::RuntimeException& e) {
          error = "run: " + std::string(e.what());
        }
      } catch (const runtime::RuntimeException& e) {
        error = "compile: " + std::string(e.what());
      }
    });
    if (*c.expected) {
      EXPECT_EQ(error, "none") << c.name;
      EXPECT_EQ(value, c.expected) << c.name;
    } else {
      EXPECT_EQ(error.rfind("run: ", 0), 0u) << c.name << ": " << error;
    }
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LE(used, kStackSize / 2) << c.name;
#endif
    ::testing::Test::RecordProperty(std::string(c.name) + " stack bytes", static_cast<int>(used));
  }
}

TEST(HostileInputTest, NestedPoseAttemptsDoNotRepeat) {
  // Each failed p[...] reading is re-read as an index; without remembering
  // the failures, every level would double the work.
  std::atomic<bool> done{false};
  std::string result;
  std::thread parse([&] {
    onSmallStack([&] {
      result = parseBothWays("x = " + repeat("p[", 40) + "0" + repeat("]", 40)).kind + " " +
               parseBothWays("x = " + repeat("p[1, ", 200) + "0" + repeat("]", 200)).kind;
    });
    done = true;
  });
  EXPECT_TRUE(vktest::waitFor([&] { return done.load(); }, std::chrono::seconds(30)));
  parse.join();
  EXPECT_EQ(result, "none none");
}

// Random damage to valid programs: only the front end's own errors come out.
TEST(HostileInputTest, MutatedProgramsFailOnlyWithScriptErrors) {
  const std::string seeds[] = {
      "def main():\n  x = p[1, 2, 3, 0, 0, 0]\n  if a[1].b(2) >= -3.5e2:\n    f(1, k=2)\n  elif not c:\n"
      "    $ 1 \"l\" \"breakAfter\"\n  else:\n    jump 1\n  end\n  digital_out[0] = flag[1]\nend\n",
      "thread t():\n  enter_critical\n    s = struct(a=1, end=\"x\")\n  exit_critical\nend\nh = run t()\n"
      "kill h\nglobal_shared g = [1, [2, 3]]\nwhile True:\n  break\nend\n",
  };
  const char* inserts[] = {"(", ")", "[", "]", "p[", ",", "=", "==", "-", "\"", "#", "\n", "def", "end",
                           ".", "$", "\xff", "?", "flag[", "0x", "not", "1e", "a", " "};
  std::mt19937 random(42);
  onSmallStack([&] {
    for (int i = 0; i < 4000; ++i) {
      std::string text = seeds[i % 2];
      const int edits = 1 + static_cast<int>(random() % 6);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = random() % (text.size() + 1);
        switch (random() % 3) {
          case 0: text.insert(at, inserts[random() % std::size(inserts)]); break;
          case 1: text.erase(at, 1 + random() % 4); break;
          default: text.insert(at, text.substr(random() % text.size(), random() % 40)); break;
        }
      }
      for (bool forbidden : {false, true}) {
        fetest::StandAloneForbidden flag(forbidden);
        for (const fetest::Thrown& t :
             {parseBothWays(text), thrown([&] {
                compiler::VkLexer lexer(compiler::preprocessSource(text));
                compiler::VkScriptParser parser(lexer);
                parser.program();
              }),
              thrown([&] {
                compiler::VkLexerControlCommand lexer(text);
                while (lexer.nextToken()) {
                }
              })}) {
          ASSERT_TRUE(t.kind == "none" || t.kind == "lexer" || t.kind == "syntaxOnLine" || t.kind == "syntax" ||
                      t.kind == "standAlone")
              << t.kind << ": " << t.message << "\nfor:\n" << text;
        }
      }
    }
  });
}

}  // namespace
