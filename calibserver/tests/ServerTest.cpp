// The front-end server on a free port, driven by a front end written in
// Python (a plain outside peer speaking the framing), with recording
// protocols: its log lines, texts, unknown packets, the group packets, many
// short connections, and the termination request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "calibserver/CalibServer.h"
#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/tests/RecordingProtocol.h"
#include "testsupport/TestEnvironment.h"

// POSIX leaves this declaration to the program. runFrontEnd passes it on, so that the Python
// process gets the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// F_GETFD fails on a number that is not open, so this counts the open descriptors below 4096. It
// covers the whole process, so compare two counts only while no connection is live.
int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

// Runs a front-end session of frontend.py; its exit status and output.
struct Session {
  // Stays -1 when the front end cannot be started, runs out of time or is ended by a signal, so a
  // check for 0 catches these cases too.
  int status = -1;
  std::string output;
};
Session runFrontEnd(int port, std::vector<std::string> args) {
  // Each run within a test overwrites this file, so the output is read back before returning.
  const std::string outputPath = vktest::testDir() + "/frontend.out";
  args.insert(args.begin(), {"python3", CALIBSERVER_FRONTEND_PY, std::to_string(port)});
  // The pointers lead into the strings of `args`, which must not change from here until the
  // process is started; hence the insert comes first.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The argument list must end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the file; the error output stays with the test's.
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Session s;
  if (::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Polls instead of blocking, so a front end that hangs costs 60 seconds and not the whole run.
    // After that it is killed and waited for, which leaves no zombie behind.
    if (vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
      s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  s.output = vktest::readFile(outputPath);
  return s;
}

class FrontEndServer : public ::testing::Test {
 protected:
  void SetUp() override {
    comm::terminationRequested = false;
    calibtest::restartLog();
    // Port 0 lets the system choose a free one. The two flags are simulation mode off and tool
    // mode on.
    server = std::make_unique<comm::calibServer>(0, false, true, calibtest::recordingFactory(journal));
    // The port reads 0 until the server has bound its socket, so no front end may start before
    // this.
    ASSERT_TRUE(vktest::waitFor([&] { return server->boundPortForTest() != 0; }));
    port = server->boundPortForTest();
  }
  void TearDown() override { stop(); }
  // Stops the server and waits until every connection thread has ended.
  void stop() {
    if (!server) return;
    // The order matters: join returns only once the server has been told to stop, and the
    // connection threads are waited for separately. The flag is cleared last, since a thread still
    // running could otherwise miss the request.
    comm::terminationRequested = true;
    server->join();
    EXPECT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
    server.reset();
    comm::terminationRequested = false;
  }

  calibtest::CoutCapture out;
  std::shared_ptr<calibtest::Journal> journal = std::make_shared<calibtest::Journal>();
  std::unique_ptr<comm::calibServer> server;
  int port = 0;
};

TEST_F(FrontEndServer, ConnectionAndTexts) {
  const Session s = runFrontEnd(port, {"texts"});
  EXPECT_EQ(s.status, 0) << s.output;
  // The front end may exit before its connection thread does; waiting makes the log complete
  // before it is read.
  ASSERT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
  EXPECT_EQ(calibtest::countLines("waiting for a connection"), 1u);
  const std::vector<std::string> lines = calibtest::logLines();
  // Guards the two indexed reads below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "---------------------");
  EXPECT_EQ(lines[2], "Received connection from 127.0.0.1");
  EXPECT_TRUE(calibtest::hasLine("Warning message: x"));
  EXPECT_TRUE(calibtest::hasLine("Error message: "));
  EXPECT_EQ(journal->count("plate built"), 1u);  // one set of protocols per connection
}

TEST_F(FrontEndServer, UnknownTypesGetTheFailureReplyAndEndTheConnection) {
  for (const int type : {7, 0, -1}) {
    const Session s = runFrontEnd(port, {"unknown", std::to_string(type)});
    EXPECT_EQ(s.status, 0) << type << ": " << s.output;
    EXPECT_TRUE(calibtest::hasLine("Unknown packet type " + std::to_string(type))) << type;
  }
  ASSERT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
  // One line for each of the three types, which also shows that the server kept accepting after
  // each failure.
  EXPECT_EQ(calibtest::countLines("End socketHandler unexpected"), 3u);
}

TEST_F(FrontEndServer, GroupPacketsReachThePlateProtocol) {
  const Session s = runFrontEnd(port, {"groups"});
  EXPECT_EQ(s.status, 0) << s.output;
  EXPECT_EQ(journal->count("plate handle 3"), 2u);
  EXPECT_EQ(journal->count("dual handle 3"), 0u);
  EXPECT_EQ(journal->count("correction handle 3"), 0u);
}

TEST_F(FrontEndServer, ManyShortConnectionsLeaveNoDescriptorBehind) {
  // A warm-up: descriptors that are opened once and then kept are already part of the count below,
  // so only a leak per connection can change it.
  EXPECT_EQ(runFrontEnd(port, {"connect-close", "5"}).status, 0);
  ASSERT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
  const int descriptors = openDescriptors();
  const Session s = runFrontEnd(port, {"connect-close", "40"});
  EXPECT_EQ(s.status, 0) << s.output;
  ASSERT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
  EXPECT_EQ(openDescriptors(), descriptors);
  // Lines of other threads may fall between the pieces of a line: count the
  // piece that carries the text.
  const std::string log = calibtest::logText();
  size_t received = 0;
  for (size_t at = log.find("Received connection from "); at != std::string::npos;
       at = log.find("Received connection from ", at + 1)) {
    ++received;
  }
  // The 5 connections of the warm-up and the 40 after it.
  EXPECT_EQ(received, 45u);
}

TEST_F(FrontEndServer, TerminationRequestEndsEveryConnectionAndTheServer) {
  const Session s = runFrontEnd(port, {"terminate"});
  EXPECT_EQ(s.status, 0) << s.output;
  // The test has not set the flag itself, so the front end's packet must have done it. TearDown
  // joins once more, so join has to accept a second call.
  server->join();  // returns: the accept loop ended by itself
  ASSERT_TRUE(vktest::waitFor([] { return comm::calibServer::liveConnectionsForTest() == 0; }));
  EXPECT_TRUE(calibtest::hasLine("Calibration backend receive termination request"));
  EXPECT_EQ(calibtest::countLines("End socketHandler unexpected"), 0u);
}

TEST_F(FrontEndServer, SignalHandlerOnlySetsFlagsAndTheLoopLogs) {
  // Called directly, without raising a signal. After the join the server's loop has ended, so its
  // log line can be counted.
  comm::calibServer::handler(SIGINT);
  server->join();
  EXPECT_TRUE(comm::terminationRequested.load());
  EXPECT_EQ(calibtest::countLines("calibServer::handler caught CTRL-C"), 1u);
}

TEST(FrontEndServerStart, PortTakenEndsTheServerThread) {
  calibtest::restartLog();
  calibtest::CoutCapture out;
  comm::terminationRequested = false;
  comm::calibServer first(0, true, false, calibtest::recordingFactory(std::make_shared<calibtest::Journal>()));
  ASSERT_TRUE(vktest::waitFor([&] { return first.boundPortForTest() != 0; }));
  // Checked before the second server is built, since that one is given the opposite modes.
  EXPECT_TRUE(comm::simulationMode.load());
  EXPECT_FALSE(comm::toolMode.load());
  comm::calibServer second(first.boundPortForTest(), false, true);
  // The termination flag is still clear here, so only the failed bind can end this thread.
  second.join();  // ends by itself
  EXPECT_TRUE(calibtest::hasLine("Error binding to socket, make sure nothing else is listening on this port 98"));
  // The first server still runs and ends only on request; the flag is then cleared for later
  // tests.
  comm::terminationRequested = true;
  first.join();
  comm::terminationRequested = false;
}

}  // namespace
