// The interpreter receiver driven pass by pass (no thread) on a compiled
// program in interpreter mode: statement ids and their reuse, the answers,
// clears and skips with their byte counts, the three log files and their
// folder checks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/compiler/InterpreterMode.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/runtime/InterpreterReceiver.h"

namespace {

using runtime::InterpreterReceiver;
using runtime::InterpreterStatement;

// Stands in for the sync() call: it finishes in its first step, hands back the available value
// unchanged and pushes None as the result of the call.
class SyncBuiltin : public runtime::builtin_fun {
 public:
  SyncBuiltin() { name = "sync"; }
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override {
    finished = true;
    return available;
  }
  void pushResult(runtime::ValueStack& s) override { s.pushNone(); }
};

// Holds the values that the receiver and the program share, with no logic of its own, so a state
// changes only when a test or the code under test sets it. In these tests the receiver answers
// state 1 with 2 and state 3 with 4, accepts an abort in state 2 and refuses one in state 0.
class InterpreterEnvironment : public vmtest::FakeEnvironment {
 public:
  std::int32_t getInterpreterState() override { return state; }
  void setInterpreterState(std::int32_t s) override { state = s; }
  void incrementCompiledStatementCount() override { ++compiled; }
  std::int32_t getCompiledStatementCount() override { return compiled; }
  void setCompiledStatementCount(std::int32_t n) override { compiled = n; }
  // Gives the same number as the compiled count, so both move together when a statement is
  // compiled.
  std::int32_t getInterpreterNextValue() override { return compiled; }
  bool getClearOnEnd() override { return clearOnEnd; }
  void setClearOnEnd(bool c) override { clearOnEnd = c; }
  std::int32_t getSkipRequestCount() override { return skipRequests; }
  void incrementSkipRequestCount() override { ++skipRequests; }
  std::int32_t getSkipDoneCount() override { return skipDone; }
  void incrementSkipDoneCount() override { ++skipDone; }

  std::int32_t state = 2;
  std::int32_t compiled = 0;
  bool clearOnEnd = true;
  std::int32_t skipRequests = 0;
  std::int32_t skipDone = 0;
};

// Calls the callback at once on the caller's thread. The pointer is not owned and may be null,
// which is how the tests present a host without a program.
class Host : public runtime::IInterpreterHost {
 public:
  runtime::IRuntimeEnvironment& getInterpreterEnvironment() override { return env; }
  void withCurrentProgram(const std::function<void(runtime::Program*)>& use) override { use(program); }
  InterpreterEnvironment env;
  runtime::Program* program = nullptr;
};

// Keeps acks and discards in one list, so the tests check the order of the answers as well as
// their text.
class Replies : public runtime::IInterpreterReplyTarget {
 public:
  void sendAck(std::uint32_t id, const std::string& text) override {
    sent.push_back("ack: " + std::to_string(id) + ": " + text);
  }
  void sendDiscard(const std::string& reason, const std::string& text) override {
    sent.push_back("discard: " + reason + ": " + text);
  }
  std::vector<std::string> sent;
};

// A file that cannot be opened reads as an empty string. A check that some text is absent
// therefore passes for a missing file too, and needs a positive check beside it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Brings a compiled program into interpreter mode by hand and puts a receiver next to it. Program
// and receiver advance only through cycles() and runOnce(), so each test decides how they
// interleave. The receiver keeps working against host, which is declared before it and so outlives
// it.
struct Interpreter : testing::Test {
  Interpreter() {
    // Registered before the program is compiled and run, because its main loop and the wait
    // appended to each statement both call sync().
    compiler.factory.makers[cgtest::builtinId("sync")] = [] { return new SyncBuiltin(); };
    // The endless loop keeps the program alive while statements are added, and x is the global
    // through which the tests see whether a statement has run.
    program = compiler.compileBody("  global x = 0\n  while True:\n    sync()\n  end");
    program->prepareRun();
    cycles(3);
    compiler::enterInterpreterMode(*program);
    // The interpreter thread is fetched only after interpreter mode is entered, then set to the
    // start of its own code and marked as running, since nothing else in this fixture starts it.
    runtime::Thread& interpreter = *program->interpreterThread();
    interpreter.setProgramCounter(program->threadDef(interpreter.threadDefinitionIndex())->codeStart);
    interpreter.setState(runtime::THREAD_RUNNING);
    cycles(3);
    host.program = program.get();
  }
  void cycles(int n) {
    // Steps with the environment the receiver also uses, so both see the same state and counts.
    for (int i = 0; i < n; ++i) program->step(0.002, &host.env);
  }
  void send(const std::string& text, runtime::IInterpreterReplyTarget* origin) {
    // The byte count includes the line feed: "x = 1\n" counts 6. The expected byte totals in the
    // tests build on this.
    receiver.push(InterpreterStatement{text, origin, static_cast<std::uint32_t>(text.size())});
  }
  // Passes until the queue is empty and the receiver goes idle.
  void drain() {
    // The limit of 100 passes turns a receiver that never settles into a failure instead of a
    // hang. FAIL() leaves only this function, so the calling test still runs on.
    for (int i = 0; i < 100; ++i) {
      const std::int32_t wait = receiver.runOnce();
      // Both conditions are needed: a pass that returns 0 may be followed by more work, and a pass
      // can also return a wait time while a clear is still pending.
      if (wait != 0 && receiver.queueLength() == 0) return;
    }
    FAIL() << "the receiver did not go idle";
  }
  // What interpreter_mode does each cycle: release the compiled statements.
  void releaseAndRun(int n) {
    for (int i = 0; i < n; ++i) {
      // With two statements compiled the counter becomes 1. It is set again before each cycle, so
      // statements compiled in between are covered too.
      program->setGlobalInt("_hidden_int_counter_", host.env.compiled - 1);
      cycles(1);
    }
  }

  cgtest::Compiler compiler;
  compiler::ProgramPtr program;
  Host host;
  InterpreterReceiver receiver{host, vktest::varDir()};
  Replies client;
};

// An id is used up only by a statement that compiles: the broken second one gives its id 2 back,
// and the third is acknowledged with it.
TEST_F(Interpreter, StatementsGetIdsAndAFailedIdIsReused) {
  send("x = 1\n", &client);
  send("x = (\n", &client);
  send("x = 2\n", &client);
  drain();
  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(client.sent[0], "ack: 1: x = 1\n");
  // The parser's complaint lies in the appended wait: a syntax error.
  EXPECT_EQ(client.sent[1], "discard: Syntax error: x = (\n");
  EXPECT_EQ(client.sent[2], "ack: 2: x = 2\n");
  EXPECT_EQ(host.env.compiled, 2);
  EXPECT_EQ(receiver.lastAssignedId(), 2u);
  EXPECT_EQ(receiver.lastCompiledId(), 2u);
  EXPECT_EQ(receiver.queuedBytes(), 0u);
  // Three statements of 6 bytes each: the one that failed to compile is counted as well.
  EXPECT_EQ(receiver.compiledBytes(), 18u);

  releaseAndRun(10);
  EXPECT_EQ(cgtest::global(*program, "x"), "2");

  receiver.requestStop();
  // The stopping pass returns -1 and writes the closing line, so the log is read only after it.
  EXPECT_EQ(receiver.runOnce(), -1);
  const std::string log = readFile(receiver.logPath());
  EXPECT_EQ(log.rfind("Log started at: ", 0), 0u);
  EXPECT_NE(log.find("Interpreter mode engaged "), std::string::npos);
  // The e number is still 0 here because the statement was logged before any had run.
  EXPECT_NE(log.find("e: 0\tc: 1 :\tx = 1\n"), std::string::npos);
  EXPECT_NE(log.find("\nid will be reused\ne: 0\tc: 2 :\tx = 2\n"), std::string::npos);
  EXPECT_NE(log.find("Compilation failed with error: "), std::string::npos);
  // "Shutdown\n" is 9 characters long, so this compares the very end of the log.
  EXPECT_EQ(log.substr(log.size() - 9), "Shutdown\n");
}

TEST_F(Interpreter, OtherErrorsKeepTheirTextAndIdsWrapWithoutZero) {
  send("x = \"open\n", &client);
  // Ids are given when a statement is processed, not when it is pushed. The call therefore still
  // affects all three queued statements; the first fails and leaves 4294967295 to the second.
  receiver.setNextStatementId(UINT32_MAX);
  send("x = 3\n", &client);
  send("x = 4\n", &client);
  drain();
  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(client.sent[0].rfind("discard: Lexer exception", 0), 0u);
  EXPECT_EQ(client.sent[1], "ack: 4294967295: x = 3\n");
  EXPECT_EQ(client.sent[2], "ack: 1: x = 4\n");
  EXPECT_EQ(receiver.lastAssignedId(), 1u);
  // Zero is skipped in both directions, as it stands for no statement: the answer to a skip, for
  // example, carries id 0.
  EXPECT_EQ(InterpreterReceiver::idAfter(UINT32_MAX), 1u);
  EXPECT_EQ(InterpreterReceiver::idBefore(1), UINT32_MAX);
}

TEST_F(Interpreter, CompiledSourceWaitsForTheStatementsRelease) {
  // The wait follows the statement's own text and ends once the counter reaches the given value,
  // here 3.
  EXPECT_EQ(InterpreterReceiver::interpreterSource("x = 1\n", 3),
            "x = 1\n __next_value__  = 3 while (_hidden_int_counter_ < __next_value__) : \nsync() \nend");
  send("x = 5\n", &client);
  drain();
  cycles(10);
  EXPECT_EQ(cgtest::global(*program, "x"), "0");  // not released yet
  releaseAndRun(10);
  EXPECT_EQ(cgtest::global(*program, "x"), "5");
}

// State 1 makes the next pass discard the queue before anything is compiled, then move to state 2.
// Both byte counts must end at zero, or the discarded 12 bytes would weigh on later statements.
TEST_F(Interpreter, EnteringWithAClearRejectsTheQueueAndLaterStatementsCountFromZero) {
  send("x = 1\n", &client);
  send("x = 2\n", &client);
  host.env.state = 1;
  EXPECT_EQ(receiver.runOnce(), 0);
  EXPECT_EQ(host.env.state, 2);
  ASSERT_EQ(client.sent.size(), 2u);
  EXPECT_EQ(client.sent[0], "discard: Cleaned up before interpretation: x = 1\n");
  EXPECT_EQ(receiver.queuedBytes(), 0u);
  EXPECT_EQ(receiver.compiledBytes(), 0u);
  receiver.requestStop();
  receiver.runOnce();
  const std::string log = readFile(receiver.logPath());
  EXPECT_NE(log.find("ClearQueueOnEnter:\n\tLast executed before clear: 0\n\tLast compiled before clear: 0\n"),
            std::string::npos);
  EXPECT_EQ(log.find("Interpreter mode engaged"), std::string::npos);  // that went into the rotated log
  EXPECT_NE(readFile(receiver.rotatedLogPath()).find("Log started at: "), std::string::npos);
}

// The marker takes its place in the queue: the two statements before it are discarded, the one
// after it stays.
TEST_F(Interpreter, SkipRejectsWhatWasQueuedBeforeItsMarkerAndKeepsTheByteCountsRight) {
  send("x = 1\n", &client);
  send("x = 2\n", &client);
  receiver.requestSkip(&client);
  send("x = 33\n", &client);
  EXPECT_EQ(receiver.runOnce(), 0);
  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(client.sent[0], "discard: Skipped due to 'skipbuffer' before interpretation: x = 1\n");
  EXPECT_EQ(client.sent[2], "ack: 0: skipbuffer\n");
  EXPECT_EQ(host.env.skipDone, 1);
  // Only "x = 33\n" is left, 7 bytes; the 12 bytes of the skipped statements have been taken off.
  EXPECT_EQ(receiver.queuedBytes(), 7u);
  EXPECT_EQ(receiver.compiledBytes(), 0u);  // never wraps below zero
  drain();
  // The skipped statements never received an id, so this one gets 1.
  EXPECT_EQ(client.sent.back(), "ack: 1: x = 33\n");
  EXPECT_EQ(receiver.queuedBytes(), 0u);
  EXPECT_EQ(receiver.compiledBytes(), 7u);
}

// A skip marker removed by a clear must still count as done, otherwise the request and done counts
// would stay apart.
TEST_F(Interpreter, ClearedSkipMarkerClosesItsRequestAndAClearKeepsCountingRight) {
  send("x = 1\n", &client);
  receiver.requestSkip(&client);
  host.env.state = 3;
  receiver.runOnce();
  EXPECT_EQ(host.env.state, 4);
  EXPECT_EQ(host.env.skipDone, host.env.skipRequests);
  EXPECT_EQ(receiver.queuedBytes(), 0u);
  // A new mode: new statements count from zero, nothing is refused.
  host.env.state = 2;
  for (int i = 0; i < 5; ++i) send("x = 7\n", &client);
  // Five statements of 6 bytes each, with nothing carried over from the cleared ones.
  EXPECT_EQ(receiver.queuedBytes(), 30u);
  drain();
  EXPECT_EQ(client.sent.back(), "ack: 5: x = 7\n");
  EXPECT_EQ(receiver.queuedBytes(), 0u);
}

TEST_F(Interpreter, EndingWithoutClearOnEndAppendsTheLogToTheSavedLog) {
  send("x = 9\n", &client);
  drain();
  // Set before the pass that handles state 3, because that pass reads it.
  host.env.clearOnEnd = false;
  host.env.state = 3;
  receiver.runOnce();
  EXPECT_EQ(host.env.state, 4);
  const std::string saved = readFile(receiver.savedLogPath());
  EXPECT_NE(saved.find("c: 1 :\tx = 9\n"), std::string::npos);
  receiver.requestStop();
  receiver.runOnce();
  EXPECT_NE(readFile(receiver.logPath()).find("ClearQueueOnExit:\n"), std::string::npos);
}

// The ended mode first fills the saved log, so that the pass in state 0 without a program has
// something to empty in it.
TEST_F(Interpreter, ANewProgramLeavesOnlyHeadersInAllThreeLogs) {
  send("x = 9\n", &client);
  drain();
  host.env.state = 3;
  host.env.clearOnEnd = false;
  receiver.runOnce();
  host.program = nullptr;
  host.env.state = 0;
  receiver.runOnce();
  for (const std::string& path : {receiver.logPath(), receiver.rotatedLogPath(), receiver.savedLogPath()}) {
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("Log started at: ", 0), 0u) << path;
    // The first line feed is also the last character, so the file holds exactly one line. An empty
    // file would pass this comparison as well; the check above rules it out.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << path;
  }
}

// Compiling the statement marks the program as busy, and the receiver returns its wait time until
// the mark is gone. The program is not stepped here, so the test removes the mark itself and the
// log shows 0 as last executed.
TEST_F(Interpreter, ClearInterpreterWaitsForItsRunThenRotatesAndRecordsTheClear) {
  send("clear_interpreter()\n", &client);
  EXPECT_EQ(receiver.runOnce(), 0);
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_TRUE(program->isInterpreterBusy());
  EXPECT_EQ(receiver.runOnce(), static_cast<std::int32_t>(InterpreterReceiver::CLEAR_WAIT_US));
  program->setInterpreterBusy(false);  // what clear_interpreter does when it ran
  EXPECT_EQ(receiver.runOnce(), 0);
  EXPECT_EQ(receiver.lastClearedId(), 1u);
  EXPECT_EQ(receiver.compiledBytes(), 0u);
  receiver.requestStop();
  receiver.runOnce();
  EXPECT_NE(readFile(receiver.logPath()).find("clear_interpreter():\n:\n\tLast executed before clear: 0\n"
                                              "\tLast compiled before clear: 1\n"),
            std::string::npos);
}

// Forgetting an origin drops only the answer: the statement is still compiled and takes id 1.
// Queued statements hold a plain pointer to their origin, so it must be forgotten before it is
// destroyed.
TEST_F(Interpreter, ForgottenOriginsGetNoAnswerAndNoProgramRefusesTheStatement) {
  send("x = 1\n", &client);
  receiver.forgetOrigin(&client);
  drain();
  EXPECT_TRUE(client.sent.empty());
  EXPECT_EQ(receiver.lastAssignedId(), 1u);
  host.program = nullptr;
  send("x = 2\n", &client);
  drain();
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0], "discard: program NULL: x = 2\n");
  EXPECT_EQ(receiver.nextStatementId(), 2u);  // the id is kept for the next one
}

// The return value and the program's abort flag must agree: both are set in state 2, and neither
// in state 0.
TEST_F(Interpreter, AbortOnlyInAnActiveMode) {
  EXPECT_TRUE(receiver.requestAbort());
  EXPECT_TRUE(program->isAbortRequested());
  program->setAbortRequested(false);
  host.env.state = 0;
  EXPECT_FALSE(receiver.requestAbort());
  EXPECT_FALSE(program->isAbortRequested());
  receiver.requestStop();
  receiver.runOnce();
  EXPECT_NE(readFile(receiver.logPath()).find("e: 0: abort called\n"), std::string::npos);
}

// Pending is the last assigned id minus the executed one: with next 4 and executed 1, ids up to 3
// were given and 2 are pending. Next 1 is ambiguous, and the executed id decides: none executed
// means none given, while an executed 5 means the ids have wrapped.
TEST(InterpreterIds, PendingCountAcrossTheWrap) {
  struct Case {
    std::uint32_t next;
    std::int32_t executed;  // as the environment holds it (-1 none)
    std::uint32_t assigned;
    std::uint32_t pending;
  };
  const Case cases[] = {
      {1, -1, 0, 0},
      {4, 1, 3, 2},
      {4, 3, 3, 0},
      // Ids were given up to 4294967295 and wrapped to 1 (next is 1 again).
      {1, 5, UINT32_MAX, UINT32_MAX - 5},
  };
  for (const Case& c : cases) {
    // A new host and receiver for each case, so no id is carried over from the previous row.
    Host host;
    InterpreterReceiver receiver(host, vktest::varDir());
    receiver.setNextStatementId(c.next);
    host.env.lastStatement = c.executed;
    host.env.state = 0;
    receiver.runOnce();  // refreshes the executed id
    EXPECT_EQ(receiver.lastAssignedId(), c.assigned) << c.next << " " << c.executed;
    EXPECT_EQ(receiver.pendingStatementCount(), c.pending) << c.next << " " << c.executed;
  }
}

// The blocks share one folder and run in order: the first removes its link so that the second can
// make a real folder under the same name.
TEST(InterpreterLogFolder, LinksAreNeverFollowed) {
  const std::string var = vktest::varDir();
  const std::string elsewhere = var + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  {
    // The inner folder is a link: nothing is written through it.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (var + "/vkcontrol").c_str()), 0);
    Host host;
    InterpreterReceiver receiver(host, var);
    receiver.requestStop();
    receiver.runOnce();
    struct stat info {};
    // The stat has to fail: the log must not have appeared in the folder the link points to.
    EXPECT_NE(::stat((elsewhere + "/interpreter.log").c_str(), &info), 0);
    ASSERT_EQ(::unlink((var + "/vkcontrol").c_str()), 0);
  }
  {
    // The log file is a link: the file it points to is left alone.
    ASSERT_EQ(::mkdir((var + "/vkcontrol").c_str(), 0750), 0);
    const std::string target = elsewhere + "/precious";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), (var + "/vkcontrol/interpreter.log").c_str()), 0);
    Host host;
    InterpreterReceiver receiver(host, var);
    // Checked right after construction, so merely creating the receiver must not truncate or write
    // the target.
    EXPECT_EQ(readFile(target), "keep");
  }
  {
    // A fresh folder is made for this user only.
    const std::string fresh = var + "/fresh";
    Host host;
    InterpreterReceiver receiver(host, fresh);
    struct stat info {};
    // The constructor alone makes the folder, including its parent that did not exist yet. lstat
    // looks at the entry itself, so a link would not pass as a folder.
    ASSERT_EQ(::lstat((fresh + "/vkcontrol").c_str(), &info), 0);
    // 0750 gives the owner full access, lets the group read and enter, and leaves others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    receiver.requestStop();
    receiver.runOnce();  // flushes
    EXPECT_EQ(readFile(receiver.logPath()).rfind("Log started at: ", 0), 0u);
  }
}

}  // namespace
