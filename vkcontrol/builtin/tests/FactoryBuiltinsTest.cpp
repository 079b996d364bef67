// rpc_factory against Python's xmlrpc.server, and the EtherNet/IP
// factories: the work goes to the program's workers, the result reaches the
// script at the earliest a cycle after the hand-over, refusals carry their
// texts (and, for the EtherNet/IP ranges, their log lines).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "utility/Log.h"
#include "vkcontrol/builtin/RpcBuiltins.h"
#include "vkcontrol/builtin/tests/CommTestBench.h"

// posix_spawn takes the child's environment as an explicit argument; passing this process's own
// gives the Python server the same variables as the test.
extern char** environ;

namespace {

using commtest::CommBench;

// Python's XML-RPC server (xmlrpc_test_server.py), ended with the object.
class XmlRpcServer {
 public:
  // Starts the server with its standard input and output on pipes and takes the port from the
  // first line it prints: "40123\n" gives 40123. If the spawn fails, or the child ends or stays
  // silent for 20 s, the line is empty and the port is 0, so a caller must check port() before it
  // uses url().
  XmlRpcServer() {
    int input[2];
    int output[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; only the copies made on 0 and
    // 1 by the dup2 actions survive. Without it the child would hold the write end of its own
    // input and would never see end of file when the destructor closes stdin_.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const char* argv[] = {VK_DEBIAN_PYTHON3, VK_XMLRPC_TEST_SERVER, nullptr};
    const int rc = posix_spawn(&pid_, VK_DEBIAN_PYTHON3, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    // posix_spawn reports failure by its return value and leaves the pid unspecified, so the pid
    // is set back to -1, which the read loop and the destructor both skip.
    if (rc != 0) pid_ = -1;
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The wait is cut into 100 ms polls so that the deadline is looked at even when the child
    // prints nothing. A read may return part of the line, so the pieces are joined until the
    // newline is there.
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{output[0], POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char buffer[64];
      const ssize_t n = ::read(output[0], buffer, sizeof buffer);
      // Zero means the child has closed its output, for instance by exiting; waiting longer would
      // bring nothing.
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    port_ = std::atoi(line.c_str());
  }
  // Closing the pipe gives the child end of file on its input. It then has five seconds to exit
  // before it is killed, and in both cases it is waited for, so no zombie process stays behind.
  ~XmlRpcServer() {
    ::close(stdin_);
    // A pid of -1 must not go further: waitpid and kill would take it as many processes, not one.
    if (pid_ <= 0) return;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG, 0 means still running; the pid or an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Cycles until the program ends (bounded by cycles and wall time); the
// cycles it took, -1 past the bound.
int runAsync(CommBench& bench) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int i = 1; i < 100000 && std::chrono::steady_clock::now() < end; ++i) {
    bench.cycle();
    if (bench.finished()) return i;
    // The workers need real time while the cycles are only simulated, so each cycle gives them a
    // pause. 99999 pauses of 200 us are about 20 s, so the 15 s bound is reached before the cycle
    // bound.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

// Loading and running both happen inside errorOf, so a compile error is caught like one thrown in
// a cycle. A program that outlasts the 15 s returns as if it had ended without an error.
asttest::Error asyncError(CommBench& bench, const std::string& body, int* cycles = nullptr) {
  return asttest::errorOf([&] {
    bench.load(body);
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!bench.finished() && std::chrono::steady_clock::now() < end) {
      ++n;
      // Written before the cycle runs, so a cycle that throws is counted: an error in the first
      // step leaves 1.
      if (cycles != nullptr) *cycles = n;
      bench.cycle();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
}

TEST(RpcFactory, ClientsCallAPythonServerAndArriveAtTheEarliestACycleLater) {
  XmlRpcServer server;
  ASSERT_GT(server.port(), 0) << "python3 could not start the XML-RPC server";
  CommBench bench;
  bench.load("  p = rpc_factory(\"xmlrpc\", \"" + server.url() + "\")\n"
             "  q = rpc_factory(url=\"" + server.url() + "\", number_of_retries=0, timeout=2.5)\n"
             "  a = p.add(2, 3)\n"
             "  b = q.echo(\"text\")\n");
  // Exactly one cycle: the call has been made, but p must still be unset, however fast the worker
  // was.
  bench.cycle();
  EXPECT_FALSE(bench.finished());
  EXPECT_EQ(bench.global("p").type, "<unset>") << "not in the cycle of the call";
  ASSERT_GT(runAsync(bench), 0);
  EXPECT_EQ(bench.global("p").type, "XMLRPC Instance");
  EXPECT_EQ(bench.global("a").text, "5");
  EXPECT_EQ(bench.global("b").text, "text");
  // Both calls use the same URL, yet each one adds an instance of its own.
  EXPECT_EQ(bench.program().xmlrpcInstances().size(), 2u);
}

TEST(RpcFactory, RefusalsAreReportedInALaterCycle) {
  struct Case {
    std::string call;
    std::string id;
    std::string message;
  };
  // The type is compared exactly, so capitals or a trailing space make it unknown. The second case
  // also has a bad retry count and still reports the type, so the type is checked first; the third
  // leaves the type out and gets as far as the retries.
  const std::vector<Case> cases = {
      {"rpc_factory(\"XMLRPC\")", "rpc_factory_type_unknown",
       "RPC: Unknown factory for type \"XMLRPC\", please try for instance: \"xmlrpc\""},
      {"rpc_factory(\"xmlrpc \", number_of_retries=-1)", "rpc_factory_type_unknown", "type \"xmlrpc \""},
      {"rpc_factory(number_of_retries=-1)", "invalid_argument_value",
       "Function 'rpc_factory' argument 'number_of_retries' has invalid value ('Value must be >= 0')"},
  };
  for (const Case& c : cases) {
    CommBench bench;
    int cycles = 0;
    const asttest::Error e = asyncError(bench, "  p = " + c.call, &cycles);
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    EXPECT_GE(cycles, 2) << c.call;
    EXPECT_EQ(bench.program().xmlrpcInstances().size(), 0u);
  }
}

TEST(RpcFactory, TimeoutsBecomeMillisecondsOrNone) {
  // 4294967.295 s is 4294967295 ms, the largest 32-bit value; one millisecond more gives 0 instead
  // of wrapping round. 0.0004 s is less than a millisecond and gives 0 too.
  const std::vector<std::pair<double, std::uint32_t>> cases = {
      {2.5, 2500u}, {0.0004, 0u}, {-1.0, 0u}, {std::nan(""), 0u}, {0.0, 0u},
      {4294967.295, 4294967295u}, {4294967.296, 0u}, {INFINITY, 0u}};
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(builtin::rpcTimeoutMilliseconds(seconds), ms) << seconds;
}

// The process id keeps the names of two test processes running at the same time apart.
std::string unique(const std::string& name) { return "vk_h6_" + std::to_string(::getpid()) + "_" + name; }

TEST(EipFactories, InstancesDuplicatesAndRangeErrorsWithTheirLogs) {
  CommBench bench;
  const std::string a = unique("a");
  const std::string b = unique("b");
  ASSERT_EQ(asyncError(bench, "  r = eip_reader_factory(\"" + a + "\", 1)\n"
                              "  w = eip_writer_factory(\"" + b + "\", 505)\n")
                .id,
            "none");
  EXPECT_EQ(bench.global("r").type, "EIP Instance");
  EXPECT_EQ(bench.global("w").type, "EIP Instance");

  struct Case {
    std::string call;
    std::string id;
    std::string message;
    std::string log;
  };
  // The type errors leave the log text empty, which skips the log check. The call without
  // arguments reports 'Int', the type of data_size, so that argument is checked before the
  // configuration.
  const std::vector<Case> cases = {
      {"eip_reader_factory(\"" + a + "\", 0)", "argument_out_of_range",
       "Function 'eip_reader_factory' argument 'data_size' out of range with value: '0'",
       "Invalid size value in eip_reader_factory: 0. Expected range is [1, 505]."},
      {"eip_writer_factory(\"" + a + "\", 506)", "argument_out_of_range", "argument 'data_size' out of range with value: '506'",
       "Invalid size value in eip_writer_factory: 506. Expected range is [1, 505]."},
      {"eip_reader_factory(0, 8)", "argument_out_of_range", "argument 'configuration' out of range with value: '0'",
       "Invalid configuration name in eip_reader_factory: 0. Expected range is [1, 2147483647]."},
      {"eip_writer_factory(-5, 8)", "argument_out_of_range", "value: '-5'",
       "Invalid configuration name in eip_writer_factory: -5. Expected range is [1, 2147483647]."},
      {"eip_reader_factory(\"" + a + "\", 10.0)", "type_mismatch", "expected type 'Int' but found 'Float'", ""},
      {"eip_reader_factory(1.5, 10)", "type_mismatch", "expected type 'Int' but found 'Float'", ""},
      {"eip_reader_factory([1], 10)", "type_mismatch", "expected type 'String or Int'", ""},
      {"eip_reader_factory(data_size=10)", "type_mismatch", "expected type 'String or Int' but found 'None'", ""},
      {"eip_reader_factory()", "type_mismatch", "expected type 'Int' but found 'None'", ""},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of one belongs to this call alone.
    utility::LogCapture capture;
    int cycles = 0;
    const asttest::Error e = asyncError(bench, "  x = " + c.call, &cycles);
    EXPECT_EQ(e.id, c.id) << c.call;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.call << ": " << e.message;
    if (!c.log.empty()) {
      EXPECT_EQ(capture.count(c.log), 1u) << c.call;
    }
    EXPECT_EQ(cycles, 1) << "argument errors come in the first step: " << c.call;
  }
}

TEST(EipFactories, OneConfigurationTextIsOneInstanceWhateverTheModeOrForm) {
  const std::string n = std::to_string(1000000 + ::getpid());
  // The first instance is a reader with the number as an Int. One second call changes the form to
  // text, the other changes the mode to writer; process id 4711 gives 1004711 in all of them.
  const std::vector<std::string> seconds = {"eip_reader_factory(\"" + n + "\", 4)", "eip_writer_factory(" + n + ", 4)"};
  for (const std::string& second : seconds) {
    CommBench bench;
    utility::LogCapture capture;
    int cycles = 0;
    const asttest::Error e = asyncError(bench, "  x = eip_reader_factory(" + n + ", 4)\n  y = " + second, &cycles);
    EXPECT_EQ(e.id, "eip_duplicate_device_configuration") << second;
    EXPECT_NE(e.message.find("EIP instance with the configuration '" + n + "' already exists."), std::string::npos)
        << e.message;
    // The refusal concerns only the second call; the first result has already reached the script.
    EXPECT_EQ(bench.global("x").type, "EIP Instance");
  }
}

}  // namespace
