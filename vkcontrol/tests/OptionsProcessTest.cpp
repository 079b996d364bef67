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

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

RunResult runController(const std::string& args) {
  const std::string outFile = vktest::testDir() + "/out.txt";
  const std::string errFile = vktest::testDir() + "/err.txt";
  const std::string cmd = std::string(VKCONTROL_BIN) + " " + args + " >" + outFile + " 2>" + errFile + " </dev/null";
  RunResult r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = vktest::readFile(outFile);
  r.err = vktest::readFile(errFile);
  return r;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(OptionsProcess, VersionLines) {
  struct Case {
    const char* args;
    const char* line;
  } cases[] = {
      {"-v", "VkControl 0.0.0.0 (04-10-2025, 00:25:33)\n"},
      {"--version -p 0", "VkControl 0.0.0.0 (04-10-2025, 00:25:33)\n"},
      {"-w", "VkControl 76.20.31 [] H5 (04-10-2025, 00:25:33)\n"},
      {"--driver-generation", "Driver generation: 5\n"},
      {"-m 5.12.3 -v", "VkControl 5.12.3.0 (04-10-2025, 00:25:33)\n"},
      {"-m x123.4.5y -v", "VkControl 23.4.5.0 (04-10-2025, 00:25:33)\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = runController(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_TRUE(contains(r.out, c.line)) << c.args << "\n" << r.out;
  }
}

TEST(OptionsProcess, InvalidValuesExitWithTheirMessage) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"-r -t 0", "parseOpts(): Specified realtime_port (0) is invalid. Cannot proceed."},
      {"-r -e 70000", "parseOpts(): Specified vada_port (70000) is invalid."},
      {"-r -p -5", "parseOpts(): Specified primary_port (-5) is invalid."},
      {"-r -c abc", "parseOpts(): Error: Specified secondary-port (0) is invalid."},
      {"-r --eab-idle-tolerance abc", "parseOpts(): Specified eab_idleness_tolerance (abc) is invalid."},
      {"-r --eab-idle-tolerance 4294967296", "eab_idleness_tolerance (4294967296) is invalid."},
      {"-r -p 30002", "parseOpts(): Duplicated client ports specified. The port numbers must be unique."},
      {"-r -p 30011", "Duplicated client ports specified."},
      {"-h -t 0", "Specified realtime_port (0) is invalid."},
  };
  for (const auto& c : cases) {
    const RunResult r = runController(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_TRUE(contains(r.out, c.message)) << c.args << "\n" << r.out;
  }
}

TEST(OptionsProcess, HelpUsageAndExitRequests) {
  RunResult r = runController("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, " [ARGS]\n\nThe arguments (ARGS) can be one of following:\n"));
  EXPECT_TRUE(contains(r.out, "before joint is no longer considered live (default: 10 for sim mode, 5 otherwise).\n"));
  EXPECT_TRUE(contains(r.out, "  -h|--help              This help page.\n\n"));
  EXPECT_FALSE(contains(r.err, "VkControl::shutdown")) << "help must exit before the exit hook is registered";

  r = runController("--help --bogus");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " [srpcteduvh] (use --help to get a full description)\n"));

  r = runController("--bogus -h");
  EXPECT_EQ(r.status, 0);

  // The ports line is logged in list order, read-only ports included.
  r = runController("-h -r -t 31003");
  EXPECT_TRUE(contains(r.out,
                       "The following ports will be used: Primary - 30001, Secondary - 30002, Interpreter - 30020, "
                       "Matlab - 31003, VADA - 30004, Primary_read_only - 30011, Secondary_read_only - 30012, "
                       "Matlab_read_only - 30013."))
      << r.out;
}

// A controller started on a sample configuration stops in order on SIGTERM
// or SIGINT and exits by itself with status 0.
TEST(ControllerProcess, SignalStopsTheRunWithStatusZero) {
  struct Case {
    int signal;
    const char* line;
  } cases[] = {{SIGTERM, "VkControl::handler caught SIGTERM"}, {SIGINT, "VkControl::handler caught CTRL-C"}};
  for (const auto& c : cases) {
    vktest::setUpIsolatedEnvironment();
    const std::string conf = vktest::confDir();
    std::filesystem::copy(VKCONTROL_SAMPLE_CONFIG, conf, std::filesystem::copy_options::recursive |
                                                            std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(conf + "/server.conf");
    const std::string outFile = vktest::testDir() + "/out.txt";
    const std::string errFile = vktest::testDir() + "/err.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::freopen(outFile.c_str(), "w", stdout);
      std::freopen(errFile.c_str(), "w", stderr);
      ::execl(VKCONTROL_BIN, VKCONTROL_BIN, "-r", "-u", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the controller is built (it writes its server file).
    ASSERT_TRUE(vktest::waitFor([&] { return vktest::readFile(conf + "/server.conf").find("ip = ") != std::string::npos; },
                                std::chrono::seconds(20)));
    ::kill(pid, c.signal);
    int status = 0;
    bool exited = vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(exited) << "controller did not stop by itself";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string err = vktest::readFile(errFile);
    EXPECT_TRUE(contains(err, c.line)) << err;
    EXPECT_TRUE(contains(err, "VkControl::shutdown")) << err;
    EXPECT_TRUE(contains(vktest::readFile(outFile), "VkControl 76.20.31 [] H5 (04-10-2025, 00:25:33)\n"));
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
    std::filesystem::copy(VKCONTROL_SAMPLE_CONFIG, conf, std::filesystem::copy_options::recursive |
                                                            std::filesystem::copy_options::overwrite_existing);
    std::string text = vktest::readFile(conf + "/vkcontrol.conf");
    const std::size_t begin = text.find(std::string("\n") + c.line);
    ASSERT_NE(begin, std::string::npos) << c.line;
    text.erase(begin + 1, text.find('\n', begin + 1) - begin);
    vktest::writeFile("conf/vkcontrol.conf", text);
    const RunResult r = runController("-r -u " + conf);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_TRUE(contains(r.out + r.err, c.message)) << c.line << "\n" << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "VkControl 76.20.31")) << "no controller object may be built";
  }
}

TEST(ControllerProcess, UnloadableConfigurationExitsWithStatusOne) {
  const RunResult r = runController("-r -u " + vktest::testDir() + "/no-such-folder");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "VkControl::shutdown")) << r.err;
  EXPECT_FALSE(contains(r.out, "VkControl 76.20.31")) << "no controller object may be built";
}
