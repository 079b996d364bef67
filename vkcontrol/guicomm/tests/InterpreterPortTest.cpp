// The interpreter port over real loopback sockets, on a recording stand-in
// of the interpreter receiver: the line rules and their replies, the run
// state check, the backlog limits, replies of two threads that never
// interleave, the forgotten connection, and netcat as a plain peer.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utility/StopState.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/guicomm/TCPInterpreterReceiver.h"
#include "vkcontrol/guicomm/TCPServer.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"

namespace {

// Lines sent on a client socket pass through the server's receiver, which either replies on that
// socket or hands the line to a queue object that merely stores it. The tests look at both ends:
// reply text through the rig's buffered reader, stored statements through count and take. The
// server calls the queue while the test thread reads it, so the lists share one mutex and the
// values the tests switch are atomics. A queued line draws no reply, so a test waits on the count
// before it goes on. One rig at a time may exist, because each sets and later clears the same
// compiler backend.
class RecordingInterpreter : public runtime::IInterpreterQueue {
 public:
  void push(runtime::InterpreterStatement statement) override {
    std::lock_guard<std::mutex> lock(mutex);
    pushed.push_back(std::move(statement));
  }
  void forgetOrigin(runtime::IInterpreterReplyTarget* origin) override {
    std::lock_guard<std::mutex> lock(mutex);
    forgotten.push_back(origin);
  }
  // The marker is stored before the counter goes up, so a test that sees skips at 1 also finds the
  // marker in the list. push takes the mutex itself, so it must not be held here. 21 is the length
  // of "skipbufferToThisPoint".
  void requestSkip(runtime::IInterpreterReplyTarget* origin) override {
    push(runtime::InterpreterStatement{runtime::SKIP_MARKER_TEXT, origin, 21});
    ++skips;
  }
  bool requestAbort() override { return abortAllowed.load(); }
  // These four results all differ, so a state reply built from the wrong counter shows up in the
  // compared text.
  std::uint32_t lastExecutedId() const override { return 7; }
  std::uint32_t lastAssignedId() const override { return 9; }
  std::uint32_t lastClearedId() const override { return 3; }
  std::uint32_t pendingStatementCount() const override { return 2; }
  std::uint32_t queuedBytes() const override { return queued.load(); }
  std::uint32_t compiledBytes() const override { return compiled.load(); }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pushed.size();
  }
  // Empties the list as well, so a later count starts again from zero.
  std::vector<runtime::InterpreterStatement> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<runtime::InterpreterStatement> all;
    all.swap(pushed);
    return all;
  }
  bool wasForgotten() {
    std::lock_guard<std::mutex> lock(mutex);
    return !forgotten.empty();
  }

  std::mutex mutex;
  std::vector<runtime::InterpreterStatement> pushed;
  std::vector<runtime::IInterpreterReplyTarget*> forgotten;
  std::atomic<int> skips{0};
  std::atomic<bool> abortAllowed{false};
  std::atomic<std::uint32_t> queued{0};
  std::atomic<std::uint32_t> compiled{0};
};

struct InterpreterRig {
  InterpreterRig() {
    // The destructor of an earlier rig requested a shutdown, so the stop state is reset before
    // another server starts in this process.
    utility::resetStopStateForTest();
    compiler::setCompilerBackend(&backend);
    machine.runState.store(2);  // a program runs
    guicomm::TCPServerParts parts;
    // The lambda keeps this, and the receivers are given members of the rig, so the rig must stay
    // in place for as long as the server exists.
    parts.makeInterpreterReceiver = [this] {
      return std::make_unique<guicomm::TCPInterpreterReceiver>(machine, nullptr, &factory, interpreter);
    };
    server = std::make_unique<guicomm::TCPServer>(&factory, machine, nullptr, guicomm::StateStreamConfiguration{},
                                                  guicommtest::freePorts(), std::move(parts));
  }
  // The server goes before the backend is unset and before the members its receivers were given
  // are destroyed. fd is still -1 if the test did not connect, or closed the socket itself.
  ~InterpreterRig() {
    if (fd >= 0) ::close(fd);
    requestShutdown(0);
    server.reset();
    compiler::setCompilerBackend(nullptr);
  }
  int port() const { return server->getPort(guicomm::CLIENTTYPE_INTERPRETER_CLIENT); }
  void connect() {
    fd = guicommtest::connectTo(port());
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_GE(fd, 0);
  }
  // A client with a small receive window, so that long replies leave the
  // server in several pieces.
  void connectNarrow() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The size is set before connect because TCP settles window scaling during the handshake.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // The next reply line (up to its line feed); empty on time-out.
  std::string readLine() {
    for (;;) {
      const std::size_t feed = received.find('\n');
      if (feed != std::string::npos) {
        std::string line = received.substr(0, feed + 1);
        received.erase(0, feed + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      // The three seconds apply to each wait for more bytes, not to the whole line. A poll error
      // and a closed peer also give an empty string.
      if (::poll(&p, 1, 3000) <= 0) return "";
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Sends a line and returns its reply.
  std::string ask(const std::string& line) {
    guicommtest::sendText(fd, line);
    return readLine();
  }

  compiler::SyntaxTreeBackend backend;
  cgtest::TestBuiltinFactory factory;
  guicommtest::FakeClientMachine machine;
  RecordingInterpreter interpreter;
  std::unique_ptr<guicomm::TCPServer> server;
  int fd = -1;
  std::string received;
};

TEST(InterpreterPort, LinesAreAnsweredOrQueuedByTheRules) {
  InterpreterRig rig;
  rig.connect();
  struct Case {
    const char* line;
    const char* reply;  // empty: queued, no reply
  };
  // Each reply repeats the line with its blanks unchanged, although blanks are ignored when a
  // state query is recognised. The word abort is refused even inside a string literal, while
  // stateX is an ordinary statement.
  const Case cases[] = {
      {"   \t\n", "discard: Empty message received:    \t\n"},
      {"abort\n", "discard: Program is in an invalid state: abort\n"},
      {"state last executed\n", "state: 7: state last executed\n"},
      {"statelastinterpreted\n", "state: 9: statelastinterpreted\n"},
      {" statelastcleared\n", "state: 3:  statelastcleared\n"},
      {"stateunexecuted \n", "state: 2: stateunexecuted \n"},
      {"textmsg(\"abort\")\n", "discard: abort and skipbuffer must be sent alone: textmsg(\"abort\")\n"},
      {"x = 1 skipbuffer\n", "discard: abort and skipbuffer must be sent alone: x = 1 skipbuffer\n"},
      {"global x = 1\n", "discard: globals cannot be declared in interpreter mode: global x = 1\n"},
      {"x = 1  global y = 2\n", "discard: globals cannot be declared in interpreter mode: x = 1  global y = 2\n"},
      {"myglobal = 1 global z\n", ""},  // only the first "global " counts
      {"stateX = 4\n", ""},
      {"x = 2\n", ""},
  };
  std::size_t queued = 0;
  for (const Case& c : cases) {
    if (*c.reply != '\0') {
      EXPECT_EQ(rig.ask(c.line), c.reply);
    } else {
      // A reply sent by mistake to a queued line would be read by the next ask, the abort below,
      // and fail its comparison.
      guicommtest::sendText(rig.fd, c.line);
      ++queued;
      EXPECT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.count() == queued; })) << c.line;
    }
  }
  std::vector<runtime::InterpreterStatement> statements = rig.interpreter.take();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[2].text, "x = 2\n");
  // The size counts the line feed: "x = 2" is 5 bytes, plus 1.
  EXPECT_EQ(statements[2].size, 6u);
  EXPECT_NE(statements[2].origin, nullptr);

  // skipbuffer alone queues the marker and answers nothing; abort in an
  // active mode is acknowledged with id 0.
  guicommtest::sendText(rig.fd, "  skip buffer \n");
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.skips.load() == 1; }));
  rig.interpreter.abortAllowed.store(true);
  EXPECT_EQ(rig.ask("abort \n"), "ack: 0: abort \n");
  statements = rig.interpreter.take();
  // Just the marker is there, so the acknowledged abort was not queued.
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].text, "skipbufferToThisPoint");
}

TEST(InterpreterPort, WithoutAProgramEveryLineIsRefused) {
  InterpreterRig rig;
  rig.machine.runState.store(1);  // stopped
  // With abort allowed, its refusal can only come from the run state, which is thus checked first.
  rig.interpreter.abortAllowed.store(true);
  rig.connect();
  for (const char* line : {"abort\n", "statelastexecuted\n", "skipbuffer\n", "x = 1\n"}) {
    EXPECT_EQ(rig.ask(line), std::string("discard: Program is in an invalid state: ") + line);
  }
  // No wait is needed, as all four replies have already been read.
  EXPECT_EQ(rig.interpreter.count(), 0u);
}

TEST(InterpreterPort, BacklogLimitSparesTheClearingCalls) {
  InterpreterRig rig;
  rig.connect();
  rig.interpreter.queued.store(60000);
  rig.interpreter.compiled.store(40000);  // exactly the limit: still queued
  guicommtest::sendText(rig.fd, "x = 1\n");
  // The limit may be crossed only after this line is stored, or the receiver could check it
  // against the raised value.
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.count() == 1; }));
  // 60000 + 40001 is 100001, one over the limit of 100000.
  rig.interpreter.compiled.store(40001);
  EXPECT_EQ(rig.ask("x = 2\n"), "discard: Too many interpreted messages: x = 2\n");
  EXPECT_EQ(rig.ask("x = 3\n"), "discard: Too many interpreted messages: x = 3\n");
  guicommtest::sendText(rig.fd, "clear_interpreter()\n");
  guicommtest::sendText(rig.fd, " end_interpreter ( ) \n");
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.count() == 3; }));
  // Counts near the 32-bit limit add up without wrapping.
  rig.interpreter.queued.store(UINT32_MAX);
  // A 32-bit sum would be 0 here and let the line through.
  rig.interpreter.compiled.store(1);
  EXPECT_EQ(rig.ask("x = 4\n"), "discard: Too many interpreted messages: x = 4\n");
}

// A line the receiver refuses is answered with a discard reply (the kept
// start of the line, marked as cut), never with a binary package; the
// lines after it are whole.
TEST(InterpreterPort, ARefusedLineGetsADiscardReply) {
  InterpreterRig rig;
  rig.connect();
  const std::string longLine = std::string(guicomm::TCPReceiver::MAX_LINE_LENGTH + 10, 'y') + "\n";
  guicommtest::sendText(rig.fd, longLine);
  const std::string reply = rig.readLine();
  const std::string head = "discard: Line not run: a line is longer than the limit of " +
                           std::to_string(guicomm::TCPReceiver::MAX_LINE_LENGTH) + " bytes: yyy";
  EXPECT_EQ(reply.compare(0, head.size(), head), 0) << reply.substr(0, 120);
  // The size check keeps substr from throwing on an empty or very short reply.
  EXPECT_EQ(reply.size() >= 4 ? reply.substr(reply.size() - 4) : reply, "...\n");
  const std::string statement = "x = 5 # " + std::string(200, 'z') + "\n";
  guicommtest::sendText(rig.fd, statement);
  ASSERT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.count() == 1; }));
  EXPECT_EQ(rig.interpreter.take()[0].text, statement);
}

TEST(InterpreterPort, RepliesOfTwoThreadsNeverInterleave) {
  InterpreterRig rig;
  rig.connectNarrow();
  const std::string statement = "x = \"" + std::string(60000, 'a') + "\"\n";
  constexpr int kStatements = 40;
  constexpr int kQueries = 40;
  // Sending has its own thread so that this one can read meanwhile; otherwise both ends could
  // block on full socket buffers.
  std::thread client([&] {
    for (int i = 0; i < kStatements; ++i) {
      guicommtest::sendText(rig.fd, statement);
      guicommtest::sendText(rig.fd, "statelastexecuted\n");
    }
  });
  // The interpreter's side answers each statement from this thread.
  std::thread answers([&] {
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The time limit lets the join below return even if statements go missing.
    while (answered < kStatements && std::chrono::steady_clock::now() < until) {
      for (runtime::InterpreterStatement& s : rig.interpreter.take()) {
        s.origin->sendAck(static_cast<std::uint32_t>(++answered), s.text);
      }
    }
  });
  int acks = 0;
  int states = 0;
  for (int i = 0; i < kStatements + kQueries; ++i) {
    const std::string line = rig.readLine();
    // The two kinds may arrive in any order, but acks must count up by one. For "ack: 12: " plus
    // the statement, the 9 bytes in front less 5 for "ack: " and 2 for ": " leave the 2 digits
    // compared with acks + 1.
    if (line == "state: 7: statelastexecuted\n") {
      ++states;
    } else if (line.rfind("ack: ", 0) == 0 && line.size() > statement.size() &&
               line.compare(line.size() - statement.size(), statement.size(), statement) == 0 &&
               line.compare(5, line.size() - statement.size() - 5 - 2,
                            std::to_string(acks + 1)) == 0) {
      ++acks;
    } else {
      // This is no ASSERT, because returning with unjoined threads would end the process. A
      // time-out lands here too, as an empty line.
      ADD_FAILURE() << "broken reply: " << line.substr(0, 80);
      break;
    }
  }
  client.join();
  answers.join();
  EXPECT_EQ(acks, kStatements);
  EXPECT_EQ(states, kQueries);
}

TEST(InterpreterPort, AClosedConnectionIsForgottenByTheInterpreter) {
  InterpreterRig rig;
  rig.connect();
  guicommtest::sendText(rig.fd, "x = 1\n");
  // Once the statement is stored, the server has surely taken the connection, so the close below
  // ends one that the interpreter knows.
  ASSERT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.count() == 1; }));
  ::close(rig.fd);
  // Keeps the destructor from closing a descriptor number that may have been reused by then.
  rig.fd = -1;
  // The server's loop sweeps the ended connection by itself.
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.interpreter.wasForgotten(); }));
}

TEST(InterpreterPort, NetcatGetsItsStateReply) {
  InterpreterRig rig;
  // The doubled backslash leaves \n for the shell's printf to turn into a line feed. With -q 1, nc
  // stays a second after its input ends, which leaves time for the reply.
  const std::string command = "printf 'statelastexecuted\\n' | nc -q 1 127.0.0.1 " + std::to_string(rig.port());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The status of a pipeline is that of its last command, here nc.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(output, "state: 7: statelastexecuted\n");
}

}  // namespace
