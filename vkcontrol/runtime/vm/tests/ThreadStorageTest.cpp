/*
 * Checks what a thread keeps for its script beside the value stack, and the diagnostics file a
 * script error leaves behind. The storage tests call the slot accessors directly on the main
 * thread or on a child from the pool, so no bytecode runs in them. The file tests do run code:
 * FailingProgram stops in front of a bad instruction and steps it, and the test then looks at
 * bcdump.out in the configuration folder. Both file tests use that one path, so both remove an old
 * file before they begin.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/configuration/tests/FakeConfigConf.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"
#include "vkcontrol/startup/Version.h"

namespace {

using runtime::Thread;
using vmtest::ProgramFixture;
namespace op = runtime;

// Gives the message of the std::runtime_error that f throws. A call that is wrongly accepted
// yields "no error", so it shows up as a plain text mismatch in the caller's comparison.
// Exceptions of other types pass through and fail the test.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ThreadStorageTest, IndicesOutsideTheSlotsAreRefusedWithTheirTexts) {
  ProgramFixture f;
  Thread& t = f.main();
  double d = 0;
  std::int32_t i = 0;
  bool b = false;
  const std::string numeric40 = "ThreadLocalStorageError: Index '40' is out of bounds";
  const std::string string3 = "ThreadLocalStringStorageError: Index '3' is out of bounds";
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // Indices 40 and 3 are the first ones past the end, as slots 39 and 2 work further down.
  // 4294967295 is what -1 becomes as an unsigned index; it has to be refused and printed as the
  // unsigned number.
  const std::vector<Case> cases = {
      {[&] { t.setLocalFloat(40, 1.0); }, numeric40},
      {[&] { t.setLocalInt(40, 1); }, numeric40},
      {[&] { t.setLocalBool(40, true); }, numeric40},
      {[&] { t.getLocalFloat(40, d); }, numeric40},
      {[&] { t.getLocalInt(40, i); }, numeric40},
      {[&] { t.getLocalBool(40, b); }, numeric40},
      {[&] { t.setLocalFloat(4294967295u, 1.0); }, "ThreadLocalStorageError: Index '4294967295' is out of bounds"},
      {[&] { t.setLocalString(3, "a"); }, string3},
      {[&] { (void)t.getLocalString(3); }, string3},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(c.call), c.text);
  // The last slots work, and nothing above changed them.
  t.setLocalFloat(39, 2.5);
  t.getLocalFloat(39, d);
  EXPECT_EQ(d, 2.5);
  t.setLocalString(2, "last");
  EXPECT_EQ(t.getLocalString(2), "last");
  t.getLocalInt(0, i);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(t.getLocalString(0), "");
}

TEST(ThreadStorageTest, NumericSlotIsOneUnionOfFloatIntAndBool) {
  ProgramFixture f;
  Thread& t = f.main();
  // Starts at -1 so that the 0.0 expected below can come only from the slot.
  double d = -1;
  t.getLocalFloat(5, d);
  EXPECT_EQ(d, 0.0);  // a new thread's slots are 0.0
  t.setLocalFloat(5, 1.5);
  t.setLocalInt(5, 7);
  std::int32_t i = 0;
  t.getLocalInt(5, i);
  EXPECT_EQ(i, 7);
  // Only the first four bytes changed.
  double expected = 1.5;
  const std::int32_t seven = 7;
  // Builds the expected bytes by the same partial overwrite. On a little-endian machine 1.5 is
  // 0x3FF8000000000000, and the Int 7 replaces its low half, giving 0x3FF8000000000007. The
  // comparison is by bytes, because such a value prints and compares almost like 1.5.
  std::memcpy(&expected, &seven, sizeof seven);
  t.getLocalFloat(5, d);
  EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0);
  // A Bool writes the first byte only.
  t.setLocalInt(6, 0x0100);
  // 0x0100 keeps its 1 in the second byte. Writing true puts 1 into the first byte, so the Int
  // reads 0x0101; writing false below clears that byte again and 0x0100 is back.
  t.setLocalBool(6, true);
  t.getLocalInt(6, i);
  EXPECT_EQ(i, 0x0101);
  bool b = false;
  t.getLocalBool(6, b);
  EXPECT_TRUE(b);
  t.setLocalBool(6, false);
  t.getLocalBool(6, b);
  EXPECT_FALSE(b);
  t.getLocalInt(6, i);
  EXPECT_EQ(i, 0x0100);
}

TEST(ThreadStorageTest, StringsAreCutAt1023CharactersAndSurviveThePool) {
  ProgramFixture f;
  f.program->prepareRun();
  // A child is used because it can be killed and taken from the pool again, which the second half
  // of the test needs.
  Thread* child = f.program->allocateThread(&f.main());
  const std::string longText(2000, 'x');
  child->setLocalString(1, longText.c_str());
  EXPECT_EQ(child->getLocalString(1), std::string(1023, 'x'));
  child->setLocalString(1, "short");
  EXPECT_EQ(child->getLocalString(1), "short");  // the earlier tail is not seen
  child->setLocalString(0, nullptr);
  EXPECT_EQ(child->getLocalString(0), "");
  child->setLocalFloat(3, 4.25);
  const std::int32_t id = child->id();
  Thread::kill(child, &f.env.breakpoints, &f.env);
  ASSERT_EQ(child->getState(), op::THREAD_FREE);
  // The pool hands out the same thread object again, as the equal id shows. Its local slots still
  // hold what the killed thread stored, so a new script thread cannot count on zeroed slots here.
  Thread* again = f.program->allocateThread(&f.main());
  ASSERT_EQ(again->id(), id);
  double d = 0;
  again->getLocalFloat(3, d);
  EXPECT_EQ(d, 4.25);
  EXPECT_EQ(again->getLocalString(1), "short");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program whose thread fails at word 4 (EXIT_CRITICAL outside a section).
struct FailingProgram : ProgramFixture {
  // The configuration goes to the Program when it is built, since it decides whether an error
  // writes the file. The words are LOAD_CONSTANT at 0, POP at 2, EXIT_CRITICAL at 4 and HALT at 5,
  // which the listing in the file repeats.
  explicit FailingProgram(configuration::IConfigConf* config)
      : ProgramFixture(vmtest::standardConstants(), runtime::Program::defaultThreadFactory(), config) {
    emit(op::LOAD_CONSTANT, 1);
    emit(op::POP, 1);
    emit(op::EXIT_CRITICAL);
    emit(op::HALT);
    startProgramThread();
  }
  // Runs up to the failing word first, so that the expected exception can come from EXIT_CRITICAL
  // alone and the reported program counter is 4.
  void fail() {
    runTo(4);
    EXPECT_THROW(main().step(&env, false), runtime::RuntimeException);
  }
};

TEST(ThreadStorageTest, AScriptErrorWritesTheDiagnosticsFileWhenConfigured) {
  const std::string folder = vktest::confDir();
  const std::string path = folder + "/bcdump.out";
  ::unlink(path.c_str());
  {
    cfgtest::FakeConfigConf off(folder, 0);  // no bytecode dump
    FailingProgram p(&off);
    p.fail();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // not asked for: no file
  }
  cfgtest::FakeConfigConf on(folder, 1);  // bytecode dump on errors
  for (int run = 0; run < 2; ++run) {  // the second error overwrites the file
    FailingProgram p(&on);
    p.fail();
    const std::string text = readFile(path);
    std::istringstream lines(text);
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) l.push_back(s);
    // Stops this test before the fixed indices 0 to 8 below would read past the end of a short
    // file.
    ASSERT_GE(l.size(), 9u);
    // The controller's version and build date, as start-up has them.
    EXPECT_EQ(l[0], "Version: " + std::to_string(::getSoftwareVersionMajor()) + "." +
                        std::to_string(::getSoftwareVersionMinor()) + "." +
                        std::to_string(::getSoftwareVersionPatch()) + " [" + ::getSoftwareVersionSuffix() + "]");
    // Pins the number itself besides the accessors above, so a new controller version needs a
    // change here.
    EXPECT_EQ(l[0], "Version: 76.20.31 []");
    EXPECT_EQ(l[1], std::string("Build date: ") + ::getBuildDate());
    EXPECT_EQ(l[2], "Thread id: 0");
    EXPECT_EQ(l[3], "Program counter: 4");
    EXPECT_EQ(l[4], std::string(80, '*'));
    EXPECT_EQ(l[5], "0 LOAD_CONSTANT 1 (True)");
    EXPECT_EQ(l[6], "2 POP 1 ");
    EXPECT_EQ(l[7], "4 EXIT_CRITICAL ");
    EXPECT_EQ(l[8], "5 HALT ");
    EXPECT_EQ(std::count(l.begin(), l.end(), std::string(80, '*')), 3);
    EXPECT_NE(text.find("Thread STACK"), std::string::npos);
    EXPECT_NE(text.find("Program HEAP"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold global values
  }
}

TEST(ThreadStorageTest, TheDiagnosticsFileIsNotWrittenThroughALink) {
  const std::string folder = vktest::confDir();
  const std::string path = folder + "/bcdump.out";
  const std::string victim = folder + "/elsewhere.txt";
  { std::ofstream(victim) << "keep"; }
  ::unlink(path.c_str());
  // The dump path now leads to the victim file. A writer that followed the link would replace
  // "keep" with the dump.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  cfgtest::FakeConfigConf on(folder, 1);  // bytecode dump on errors
  FailingProgram p(&on);
  p.fail();  // the error is still reported
  EXPECT_EQ(readFile(victim), "keep");
  ::unlink(path.c_str());
  // An unusable folder is skipped silently as well.
  cfgtest::FakeConfigConf missing(folder + "/no/such/folder", 1);
  // The folder does not exist, so the file cannot be created. fail() still expects the
  // RuntimeException: trouble with the dump must not take the place of the script's own error.
  FailingProgram q(&missing);
  q.fail();
}

}  // namespace
