// Interpreter mode end to end inside one test thread: a script enters the
// mode, the interpreter receiver (driven pass by pass) compiles statements
// into the running program, the cycle releases them as the runtime machine
// does, and the mode ends or is cleared by statements of the mode.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/InterpreterBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/runtime/InterpreterReceiver.h"

namespace {

// Plays controller, receiver and client in one thread, so that statements sent as text run inside
// a script that is already executing. A sent text waits in the receiver; its pass compiles the
// text into the program the host names and acknowledges it to the client. The next cycle raises
// the released count to the compiled count, and the program's step can then run the statement. The
// environment keeps the mode's state and counters, which program, receiver and cycle all work on.
// A program must be loaded before the first cycle.
class InterpreterEnvironment : public builtintest::TimerEnvironment {
 public:
  std::int32_t getInterpreterState() override { return state; }
  void setInterpreterState(std::int32_t s) override { state = s; }
  void incrementCompiledStatementCount() override { ++compiled; }
  std::int32_t getCompiledStatementCount() override { return compiled; }
  void setCompiledStatementCount(std::int32_t n) override { compiled = n; }
  std::int32_t getReleasedStatementCount() override { return released; }
  void setReleasedStatementCount(std::int32_t n) override { released = n; }
  std::int32_t getInterpreterNextValue() override { return compiled; }
  bool getClearOnEnd() override { return clearOnEnd; }
  void setClearOnEnd(bool c) override { clearOnEnd = c; }
  std::int32_t getSkipRequestCount() override { return skipRequests; }
  void incrementSkipRequestCount() override { ++skipRequests; }
  std::int32_t getSkipDoneCount() override { return skipDone; }
  void incrementSkipDoneCount() override { ++skipDone; }
  // Counters and state go back to 0 together; clearOnEnd is left as it is, being a choice of the
  // script.
  void resetInterpreterMode() override { compiled = released = skipRequests = skipDone = state = 0; }

  std::int32_t state = 0;
  std::int32_t compiled = 0;
  std::int32_t released = 0;
  bool clearOnEnd = true;
  std::int32_t skipRequests = 0;
  std::int32_t skipDone = 0;
};

class Host : public runtime::IInterpreterHost {
 public:
  explicit Host(InterpreterEnvironment& e) : env(e) {}
  runtime::IRuntimeEnvironment& getInterpreterEnvironment() override { return env; }
  // Passes the pointer straight on without a lock, since program and receiver take turns in one
  // thread. It is null until the first load.
  void withCurrentProgram(const std::function<void(runtime::Program*)>& use) override { use(program); }
  InterpreterEnvironment& env;
  runtime::Program* program = nullptr;
};

// Acknowledgements and discards go into one list in order of arrival, so comparing the whole list
// also shows that nothing was discarded.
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

struct InterpreterMode : testing::Test {
  // The backend is registered globally while it belongs to this fixture, so the destructor has to
  // take it out again before the member dies.
  InterpreterMode() { compiler::setCompilerBackend(&backend); }
  ~InterpreterMode() override { compiler::setCompilerBackend(nullptr); }

  void load(const std::string& body) {
    program = compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared, nullptr, 1);
    program->prepareRun();
    // The host keeps a plain pointer, so it must be renewed with each load; the previous program
    // is replaced by the assignment above.
    host.program = program.get();
  }
  // One control cycle: the machine's release, the program's step, then one
  // receiver pass (it runs on its own thread in the controller).
  void cycle() {
    // Release, step and receiver pass keep this order, so a statement compiled in one cycle runs
    // in the next at the earliest. With compiled 1 and released 0 the release makes both 1.
    if (env.compiled > env.released) env.released = env.compiled;
    program->step(0.002, &env);
    receiver.runOnce();
  }
  void cycles(int n) {
    // Stops early once the program has ended, so n is an upper bound.
    for (int i = 0; i < n && !program->isTerminated(); ++i) cycle();
  }
  void send(const std::string& text) {
    // The sender gives no id; the receiver numbers the statements itself, from 1 unless told
    // otherwise.
    receiver.push(runtime::InterpreterStatement{text, &client, static_cast<std::uint32_t>(text.size())});
  }
  builtintest::Value value(const std::string& name) { return builtintest::valueOf(*program, name); }
  asttest::Error errorOf(const std::string& body) {
    // Compiling and running share one guarded block, so an error of either stage is returned.
    return asttest::errorOf([&] {
      load(body);
      cycles(50);
    });
  }

  compiler::SyntaxTreeBackend backend;
  builtin::BuiltinFactory factory;
  vmtest::FakeSharedVariables shared;
  InterpreterEnvironment env;
  // The receiver refers to the host and the host to the environment, so they are declared in that
  // order.
  Host host{env};
  runtime::InterpreterReceiver receiver{host, vktest::varDir()};
  Replies client;
  compiler::ProgramPtr program;
};

TEST_F(InterpreterMode, StatementsRunInTheProgramAndEndingDropsThem) {
  load("  global g = 0\n  interpreter_mode()\n  a = g");
  cycles(3);
  EXPECT_EQ(env.state, 2);  // entered with a clear, which the receiver did
  send("g = 5\n");
  send("fresh = 7\n");
  cycles(10);
  EXPECT_EQ(value("g").text, "5");
  EXPECT_EQ(value("fresh").text, "7");
  EXPECT_EQ(env.getLastExecutedStatementId(), 2u);
  send("end_interpreter()\n");
  cycles(20);
  ASSERT_TRUE(program->isTerminated());
  EXPECT_EQ(client.sent, (std::vector<std::string>{"ack: 1: g = 5\n", "ack: 2: fresh = 7\n",
                                                   "ack: 3: end_interpreter()\n"}));
  EXPECT_EQ(env.state, 0);
  EXPECT_EQ(value("a").text, "5");  // declared globals keep their values
  // "fresh" was created by a statement and not by the script, so the clear at the end removes its
  // slot.
  EXPECT_EQ(program->findGlobalSlot("fresh"), -1);
  EXPECT_EQ(program->findGlobalSlot("_hidden_int_counter_"), -1);
}

TEST_F(InterpreterMode, StatementIdsPastTheSignedRangeAreRecordedAndAcknowledged) {
  // The largest signed 32-bit value. The second statement gets 2147483648, which would turn
  // negative if an id passed through a signed integer on its way.
  receiver.setNextStatementId(2147483647u);
  load("  global g = 0\n  interpreter_mode()\n  a = g");
  cycles(3);
  send("g = 1\n");
  send("g = 2\n");
  cycles(10);
  EXPECT_EQ(value("g").text, "2");
  EXPECT_EQ(env.getLastExecutedStatementId(), 2147483648u);
  receiver.runOnce();
  EXPECT_EQ(receiver.lastExecutedId(), 2147483648u);
  EXPECT_EQ(client.sent, (std::vector<std::string>{"ack: 2147483647: g = 1\n", "ack: 2147483648: g = 2\n"}));
}

TEST_F(InterpreterMode, WithoutClearingTheModeStartsActiveAndKeepsItsStatements) {
  load("  interpreter_mode(False, False)\n  a = 1");
  // Only the program is stepped, with no receiver pass, so state 2 shows that the mode became
  // active without waiting for a clear.
  program->step(0.002, &env);
  EXPECT_EQ(env.state, 2);
  EXPECT_FALSE(env.clearOnEnd);
  send("fresh = 8\n");
  send("end_interpreter()\n");
  cycles(30);
  ASSERT_TRUE(program->isTerminated());
  EXPECT_EQ(value("a").text, "1");
  EXPECT_EQ(value("fresh").text, "8");  // the statement stays in the program
}

TEST_F(InterpreterMode, ClearInterpreterStartsTheModeAfresh) {
  load("  global g = 0\n  interpreter_mode()\n  a = g");
  cycles(3);
  send("g = 1\n");
  send("clear_interpreter()\n");
  cycles(20);
  EXPECT_EQ(env.compiled, 0);
  EXPECT_EQ(env.released, 0);
  EXPECT_FALSE(program->isInterpreterBusy());
  // The id of the clearing statement itself: "g = 1" was 1 and clear_interpreter() was 2.
  EXPECT_EQ(receiver.lastClearedId(), 2u);
  send("g = 9\n");
  cycles(10);
  EXPECT_EQ(value("g").text, "9");
  EXPECT_EQ(env.compiled, 1);  // waits for a released count of 1, as the first did
  send("end_interpreter()\n");
  cycles(20);
  EXPECT_TRUE(program->isTerminated());
  EXPECT_EQ(client.sent.back(), "ack: 4: end_interpreter()\n");  // ids go on across a clear
}

TEST_F(InterpreterMode, RefusedCalls) {
  // From a thread the program started: refused, but clearOnEnd was handed over.
  asttest::Error fromThread = errorOf(
      "  thread t():\n    interpreter_mode(True, False)\n    return False\n  end\n  h = run t()\n  join h");
  EXPECT_EQ(fromThread.message, "'interpreter_mode' can only be called from main thread.");
  EXPECT_FALSE(env.clearOnEnd);

  env.state = 2;
  EXPECT_NE(errorOf("  interpreter_mode()").message.find("Interpreter mode entered while in an invalid state: 2"),
            std::string::npos);
  // The environment is shared by the programs of this test, so the forced state must go before the
  // next load.
  env.state = 0;

  EXPECT_NE(errorOf("  clear_interpreter()")
                .message.find("clear_interpreter() can only be executed from main scope in interpreter thread"),
            std::string::npos);

  // Outside the mode end_interpreter only warns and the program goes on.
  load("  end_interpreter()\n  a = 1");
  cycles(10);
  EXPECT_TRUE(program->isTerminated());
  EXPECT_EQ(value("a").text, "1");
}

}  // namespace
