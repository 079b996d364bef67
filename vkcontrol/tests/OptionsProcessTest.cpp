// Runs the controller binary with command lines that end during option
// parsing and checks exit status and output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"

namespace {

// Filled by runController: the two streams are read back from files, then splitOutput sorts out
// into text and log, so a test can compare each part exactly, however the logger's lines fell
// between the program's own.
struct RunResult {
  // Stays negative when the command did not end by a normal exit, which no expected status equals.
  int status = -1;
  std::string out;              // standard output as written
  std::string text;             // standard output without the log lines
  std::vector<std::string> log; // the log lines, without their time stamps
  std::string err;              // standard error
};

// A log line on standard output starts with two time stamps, the date one
// as in "2026-01-31_12:00:00:12345", then the level; returns the rest.
bool stripLogStamp(const std::string& line, std::string& rest) {
  // The length test has to come first: it makes the fixed positions up to 10 valid to index.
  // Shorter lines count as program text.
  if (line.size() < 20 || line[4] != '-' || line[7] != '-' || line[10] != '_') return false;
  // Positions of year, month and day, so "2026-01-31_" passes; the time of day is not checked. On
  // a false return rest is left as it was.
  for (const int digit : {0, 1, 2, 3, 5, 6, 8, 9})
    if (line[static_cast<std::size_t>(digit)] < '0' || line[static_cast<std::size_t>(digit)] > '9') return false;
  // Each stamp ends at a space, so the level begins after the second one: from
  // "2026-01-31_12:00:00:12345 7 INFO    - x" the rest is "INFO    - x", with the padding after
  // the level kept.
  const std::size_t first = line.find(' ');
  // Without a first space second becomes npos as well, so the one test below covers both cases.
  const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos) return false;
  rest = line.substr(second + 1);
  return true;
}

// Splits standard output into the program's own text and its log lines (the
// logger writes from its own thread, so the two may interleave either way).
void splitOutput(RunResult& r) {
  std::size_t begin = 0;
  while (begin < r.out.size()) {
    std::size_t end = r.out.find('\n', begin);
    // A last line without a newline ends at the last character. For "ab", end is 1, the line is
    // "ab" and begin becomes 2, which ends the loop; for "ab\n", end is 2 and the newline belongs
    // to the line.
    if (end == std::string::npos) end = r.out.size() - 1;
    const std::string line = r.out.substr(begin, end - begin + 1);
    std::string rest;
    if (stripLogStamp(line, rest)) {
      // Log entries lose their newline so that expected lists can be written without it; program
      // text keeps its newlines and is compared as printed.
      if (!rest.empty() && rest.back() == '\n') rest.pop_back();
      r.log.push_back(rest);
    } else {
      r.text += line;
    }
    begin = end + 1;
  }
}

// Runs the binary to its end through the shell, which splits args at spaces, and returns what it
// left behind. Only for command lines that end by themselves: there is no time limit here.
RunResult runController(const std::string& args) {
  // Successive runs within a test use the same two files; the shell's ">" empties them first, so
  // nothing of an earlier case is read again.
  const std::string outFile = vktest::testDir() + "/out.txt";
  const std::string errFile = vktest::testDir() + "/err.txt";
  // In a network namespace of its own: a run that gets as far as the client
  // ports binds them, and tests run in parallel.
  const std::string cmd =
      "unshare -rn " + std::string(VKCONTROL_BIN) + " " + args + " >" + outFile + " 2>" + errFile + " </dev/null";
  RunResult r;
  // Returns only when the command has ended, so both files are complete when read. The result is a
  // wait status, not the exit code: on Linux an exit with 1 arrives as 256 and has to be unpacked.
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = vktest::readFile(outFile);
  r.err = vktest::readFile(errFile);
  // Needs r.out, so it follows the reads.
  splitOutput(r);
  return r;
}

// Has to stand before kUsageLine and kHelpText, which are built from it: constants in one source
// file are initialised in the order they are written. The program prints the path it was started
// with, hence the full path here.
const std::string kBin = VKCONTROL_BIN;
// The line for a run with no port option, as stripLogStamp leaves it: no stamps, no newline.
const std::string kPortsLine =
    "INFO    - parseOpts(): The following ports will be used: Primary - 30001, Secondary - 30002, Interpreter - "
    "30020, Matlab - 30003, VADA - 30004, Primary_read_only - 30011, Secondary_read_only - 30012, "
    "Matlab_read_only - 30013.";
const std::string kUsageLine = "usage: " + kBin + " [srpcteduvh] (use --help to get a full description)\n";
// Compared as a whole, so a changed space or line break in the program's help fails the tests too.
const std::string kHelpText =
    "usage: " + kBin +
    " [ARGS]\n"
    "\n"
    "The arguments (ARGS) can be one of following:\n"
    "  -v|--version           Displays version number.\n"
    "  -s|--script filename   Load and execute the script file instead\n"
    "                         of running as a normal controller.\n"
    "  -r|--run-simulated     Execute the controller in simulated mode.\n"
    "  -p|--primary-port      Port number to use for primary connection (default: 30001).\n"
    "  -c|--secondary-port    Port number to use for secondary connection (default: 30002).\n"
    "  -t|--realtime-port     DEPRECATED: Port number to use for realtime connection (default: 30003). Please use "
    "the VADA.\n"
    "  -e|--vada-port         Port number to use for realtime data exchange (VADA) connection (default: 30004).\n"
    "  -d|--sim-cycle-period  Sets the cycle time used for simulation.\n"
    "  -u|--dot-vkcontrol     Overrides the .vkcontrol folder location.\n"
    "  -m|--marketing-version         Marketing version of vkcontrol.\n"
    "     --load-eab-config filename\n"
    "                         Load alternative External Axes Bus configuration file.\n"
    "     --save-eab-config filename\n"
    "                         Save active External Axes Bus configuration to file.\n"
    "     --eab-idle-tolerance number\n"
    "                         Maximum number of idle receive cycles allowed for External Axes Bus joint\n"
    "                         before joint is no longer considered live (default: 10 for sim mode, 5 "
    "otherwise).\n"
    "     --lock-pages        Allocate memory pool, force all memory to be resident, and do not give\n"
    "                         freed memory back to kernel (default behavior without '--run-simulated')\n"
    "     --no-lock-pages     Do not allocate memory pool, do allow memory to be non-resident, and do\n"
    "                         give freed memory back to kernel (default behavior with '--run-simulated')\n"
    "  -h|--help              This help page.\n"
    "\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A version request ends the run with status 0 before ports are looked at: the expected logs hold
// no ports line, and "-p 0" after --version draws no error, though port 0 is refused elsewhere.
TEST(OptionsProcess, VersionLines) {
  struct Case {
    const char* args;
    const char* text;
    std::vector<std::string> log;
  } cases[] = {
      {"-v", "VkControl 0.0.0.0 (04-10-2025, 00:25:33)\n", {}},
      {"--version -p 0", "VkControl 0.0.0.0 (04-10-2025, 00:25:33)\n", {}},
      {"-w", "VkControl 76.20.31 [] H5 (04-10-2025, 00:25:33)\n", {}},
      {"--driver-generation", "Driver generation: 5\n", {}},
      {"-m 5.12.3 -v", "VkControl 5.12.3.0 (04-10-2025, 00:25:33)\n", {"INFO    - Marketing Ver = 5.12.3"}},
      {"-m x123.4.5y -v", "VkControl 23.4.5.0 (04-10-2025, 00:25:33)\n", {"INFO    - Marketing Ver = 23.4.5"}},
  };
  for (const auto& c : cases) {
    const RunResult r = runController(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.text, c.text) << c.args;
    // The whole list is compared, so an additional log line fails the case as much as a missing
    // one.
    EXPECT_EQ(r.log, c.log) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
}

// A port that is invalid by itself is reported without the ports line, so that check comes before
// the list is logged; duplicates are found after it. Port 30002 clashes with the default secondary
// port, 30011 with the read-only primary one. The tolerance 4294967296 is 2^32, which would wrap
// to 0 in 32 bits and must be refused instead.
TEST(OptionsProcess, InvalidValuesExitWithTheirMessage) {
  // Starts with a space because it is appended straight after "is invalid."; the duplicate port
  // message has an ending of its own.
  const std::string terminated = " Cannot proceed. The process will be terminated.";
  struct Case {
    const char* args;
    std::vector<std::string> log;
    std::string text;
  } cases[] = {
      {"-r -t 0", {"ERROR   - parseOpts(): Specified realtime_port (0) is invalid." + terminated}, ""},
      {"-r -e 70000", {"ERROR   - parseOpts(): Specified vada_port (70000) is invalid." + terminated}, ""},
      {"-r -p -5", {"ERROR   - parseOpts(): Specified primary_port (-5) is invalid." + terminated}, ""},
      {"-r -c abc", {"ERROR   - parseOpts(): Error: Specified secondary-port (0) is invalid." + terminated}, ""},
      {"-r --eab-idle-tolerance abc",
       {"ERROR   - parseOpts(): Specified eab_idleness_tolerance (abc) is invalid." + terminated}, ""},
      {"-r --eab-idle-tolerance 4294967296",
       {"ERROR   - parseOpts(): Specified eab_idleness_tolerance (4294967296) is invalid." + terminated}, ""},
      {"-r -p 30002",
       {"INFO    - parseOpts(): The following ports will be used: Primary - 30002, Secondary - 30002, Interpreter - "
        "30020, Matlab - 30003, VADA - 30004, Primary_read_only - 30011, Secondary_read_only - 30012, "
        "Matlab_read_only - 30013.",
        "ERROR   - parseOpts(): Duplicated client ports specified. The port numbers must be unique. Process "
        "terminated."},
       ""},
      {"-r -p 30011",
       {"INFO    - parseOpts(): The following ports will be used: Primary - 30011, Secondary - 30002, Interpreter - "
        "30020, Matlab - 30003, VADA - 30004, Primary_read_only - 30011, Secondary_read_only - 30012, "
        "Matlab_read_only - 30013.",
        "ERROR   - parseOpts(): Duplicated client ports specified. The port numbers must be unique. Process "
        "terminated."},
       ""},
      // The help text comes first; the invalid port still ends the process.
      {"-h -t 0", {"ERROR   - parseOpts(): Specified realtime_port (0) is invalid." + terminated}, kHelpText},
  };
  for (const auto& c : cases) {
    const RunResult r = runController(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.log, c.log) << c.args;
    // Empty except for the help case: a bad value does not bring up the usage line.
    EXPECT_EQ(r.text, c.text) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
  }
}

TEST(OptionsProcess, HelpUsageAndExitRequests) {
  struct Case {
    const char* args;
    int status;
    std::string text;
    std::string err;  // the option scanner's own diagnostic
  } cases[] = {
      {"--help", 0, kHelpText, ""},
      // The later request wins: usage after help exits 1, help after usage 0.
      {"--help --bogus", 1, kHelpText + kUsageLine, kBin + ": unrecognized option '--bogus'\n"},
      {"--bogus -h", 0, kUsageLine + kHelpText, kBin + ": unrecognized option '--bogus'\n"},
      {"-s", 1, kUsageLine, kBin + ": option requires an argument -- 's'\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = runController(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.text, c.text) << c.args;
    // Unlike a version request, help and usage end the run only after the ports have been logged,
    // here with their defaults.
    EXPECT_EQ(r.log, std::vector<std::string>{kPortsLine}) << c.args;
    // Help exits before the exit hook is registered: nothing else on stderr.
    EXPECT_EQ(r.err, c.err) << c.args;
  }

  // The ports line is logged in list order, read-only ports included.
  const RunResult r = runController("-h -r -t 31003");
  // The -t after -h still takes effect: Matlab moves from 30003 to 31003 while the other ports,
  // Matlab_read_only included, keep their defaults.
  EXPECT_EQ(r.log, std::vector<std::string>{
                       "INFO    - parseOpts(): The following ports will be used: Primary - 30001, Secondary - 30002, "
                       "Interpreter - 30020, Matlab - 31003, VADA - 30004, Primary_read_only - 30011, "
                       "Secondary_read_only - 30012, Matlab_read_only - 30013."});
  EXPECT_EQ(r.text, kHelpText);
}

// A controller started on a sample configuration stops in order on SIGTERM
// or SIGINT and exits by itself with status 0.
TEST(ControllerProcess, SignalStopsTheRunWithStatusZero) {
  struct Case {
    int signal;
    // What the signal handler writes to standard error; it differs by signal and so shows which
    // one arrived.
    const char* line;
  } cases[] = {{SIGTERM, "VkControl::handler caught SIGTERM"}, {SIGINT, "VkControl::handler caught CTRL-C"}};
  for (const auto& c : cases) {
    vktest::setUpIsolatedEnvironment();
    const std::string conf = vktest::confDir();
    std::filesystem::copy(VKCONTROL_SAMPLE_CONFIG, conf, std::filesystem::copy_options::recursive |
                                                            std::filesystem::copy_options::overwrite_existing);
    // The wait below takes "ip = " in this file as the sign that the controller is built. A copy
    // that came with the sample would satisfy it too early; removing a file that is not there is
    // no error.
    std::filesystem::remove(conf + "/server.conf");
    const std::string outFile = vktest::testDir() + "/out.txt";
    const std::string errFile = vktest::testDir() + "/err.txt";
    // Forked here instead of run by runController because the test needs the process id to signal.
    // unshare without its fork option replaces itself with the controller, so pid stays the
    // controller's own.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The redirected descriptors survive the exec, so the controller writes into the files the
      // parent polls.
      std::freopen(outFile.c_str(), "w", stdout);
      std::freopen(errFile.c_str(), "w", stderr);
      // A network namespace of its own: the controller binds the fixed
      // client ports, and tests run in parallel.
      ::execlp("unshare", "unshare", "-rn", VKCONTROL_BIN, "-r", "-u", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the controller is built (it writes its server file) and
    // the simulated arm's cycle runs.
    ASSERT_TRUE(vktest::waitFor([&] { return vktest::readFile(conf + "/server.conf").find("ip = ") != std::string::npos; },
                                std::chrono::seconds(20)));
    // The signal must meet a running cycle, not start-up; the cycle count at the end depends on
    // this as well.
    ASSERT_TRUE(vktest::waitFor([&] { return contains(vktest::readFile(outFile), "first control cycle done"); },
                                std::chrono::seconds(20)));
    ::kill(pid, c.signal);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and pid once it has ended; that last
    // poll also fills status.
    bool exited = vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
    // Clean up before the assertion below, which leaves the test function when it fails: otherwise
    // the controller would keep running.
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(exited) << "controller did not stop by itself";
    // False if the signal itself killed the process, so this proves that the controller handled it
    // and exited.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read only after the exit, when the controller can write no more.
    const std::string err = vktest::readFile(errFile);
    EXPECT_TRUE(contains(err, c.line)) << err;
    EXPECT_TRUE(contains(err, "VkControl::shutdown")) << err;
    const std::string out = vktest::readFile(outFile);
    EXPECT_TRUE(contains(out, "VkControl 76.20.31 [] H5 (04-10-2025, 00:25:33)\n"));
    // The cycle ran until the stop: more than the first cycle.
    const std::size_t ran = out.find("VkControl: the device cycle ran ");
    // Has to hold before the position is used to cut out the number.
    ASSERT_NE(ran, std::string::npos) << out;
    // stoull reads the digits at the start and ignores what follows: "412 times" gives 412. It
    // throws if no digit comes first.
    EXPECT_GT(std::stoull(out.substr(ran + std::string("VkControl: the device cycle ran ").size())), 1u) << out;
  }
}

// A sample configuration without one of the arm's model lists is refused at
// start-up with a message naming key and section.
TEST(ControllerProcess, AMissingModelKeyExitsWithStatusOne) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"a = [", "Field \"a\" section \"DH\" was not found in config file."},
      {"d = [", "Field \"d\" section \"DH\" was not found in config file."},
      {"alpha = [", "Field \"alpha\" section \"DH\" was not found in config file."},
      {"mass = [", "Field \"mass\" section \"Link\" was not found in config file."},
  };
  for (const auto& c : cases) {
    vktest::setUpIsolatedEnvironment();
    const std::string conf = vktest::confDir();
    // Overwriting brings back the key the previous case removed, so exactly one is missing in each
    // run.
    std::filesystem::copy(VKCONTROL_SAMPLE_CONFIG, conf, std::filesystem::copy_options::recursive |
                                                            std::filesystem::copy_options::overwrite_existing);
    std::string text = vktest::readFile(conf + "/vkcontrol.conf");
    // The newline in front ties the match to the start of a line. Without it "a = [" would also be
    // found at the end of "alpha = [".
    const std::size_t begin = text.find(std::string("\n") + c.line);
    ASSERT_NE(begin, std::string::npos) << c.line;
    // begin is the newline before the key, so the count covers the line and its own newline. In
    // "x\na = [1]\ny" begin is 1 and the next newline is at 9: 8 characters go from position 2 on,
    // leaving "x\ny".
    text.erase(begin + 1, text.find('\n', begin + 1) - begin);
    vktest::writeFile("conf/vkcontrol.conf", text);
    const RunResult r = runController("-r -u " + conf);
    EXPECT_EQ(r.status, 1) << c.line;
    // Accepts the message on either stream.
    EXPECT_TRUE(contains(r.out + r.err, c.message)) << c.line << "\n" << r.out << r.err;
    // SignalStopsTheRunWithStatusZero expects this version line from a controller that did start,
    // so its absence shows that start-up ended earlier.
    EXPECT_FALSE(contains(r.out, "VkControl 76.20.31")) << "no controller object may be built";
  }
}

// The folder is never created. The shutdown line is expected although no controller was built,
// whereas a run ended by help leaves standard error empty.
TEST(ControllerProcess, UnloadableConfigurationExitsWithStatusOne) {
  const RunResult r = runController("-r -u " + vktest::testDir() + "/no-such-folder");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "VkControl::shutdown")) << r.err;
  EXPECT_FALSE(contains(r.out, "VkControl 76.20.31")) << "no controller object may be built";
}
