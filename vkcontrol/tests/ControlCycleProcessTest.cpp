// The controller as a process on the sample configuration, its control
// cycle run by the runtime machine: with the simulated arm (-r) the start-up
// powers the arm on and releases its brakes, and the arm runs; beside the
// bus emulator the real arm boots to power off and stays there, as nothing
// powers it on without a client. In both runs the log holds no fault, no
// protective stop and no error, and SIGTERM ends the run with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Lines that name a fault, a protective stop or an error of the run.
std::vector<std::string> unhealthyLines(const std::string& log) {
  static const std::regex bad(
      "Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|Runtime is too much behind|"
      "^[0-9_:-]+ [0-9:]+ ERROR |Runtime error|RUNTIME_ERROR_XXX|EXCEPTION_XXX|falling check");
  std::vector<std::string> found;
  for (const std::string& line : lines(log)) {
    if (std::regex_search(line, bad)) found.push_back(line);
  }
  return found;
}

// The last robot mode the runtime machine saw the arm change to.
std::string lastRobotMode(const std::string& log) {
  static const std::regex change("RuntimeMachine: robot mode changed from [A-Z_]+ to ([A-Z_]+)");
  std::string mode;
  for (const std::string& line : lines(log)) {
    std::smatch m;
    if (std::regex_search(line, m, change)) mode = m[1];
  }
  return mode;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::freopen(outFile.c_str(), "w", stdout);
    std::freopen(outFile.c_str(), "a", stderr);
    // A network namespace of its own: the controller binds the fixed client
    // ports, and tests run in parallel.
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn")};
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// SIGTERM, then the exit status (-1 when the process did not end in 20 s).
int stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample configuration in the test's configuration folders.
std::string sampleConfiguration() {
  const std::string conf = vktest::confDir();
  fs::copy(VKCONTROL_SAMPLE_CONFIG, conf, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(VKCONTROL_SAMPLE_CONFIG) / "safety.conf", fs::path(vktest::vkConfDir()) / "safety.conf",
                fs::copy_options::overwrite_existing);
  return conf;
}

TEST(ControlCycleProcess, SimulatedArmRunsHealthyUnderTheRuntimeMachine) {
  const std::string conf = sampleConfiguration();
  const std::string out = vktest::testDir() + "/vk.log";
  const pid_t pid = spawn({VKCONTROL_BIN, "-r", "-u", conf}, out);
  ASSERT_GT(pid, 0);
  // The start-up powers the simulated arm on and releases its brakes.
  const bool running = vktest::waitFor([&] { return contains(vktest::readFile(out), "Powered on simulated arm"); }, 30s);
  const std::string run = vktest::readFile(out);
  const int status = stop(pid);
  const std::string all = vktest::readFile(out);
  ASSERT_TRUE(running) << all;
  EXPECT_EQ(status, 0) << all;
  EXPECT_TRUE(contains(run, "Runtime state initialized to PROGRAM_STATE_STOPPED")) << run;
  EXPECT_TRUE(contains(run, "RuntimeMachine: first control cycle done")) << run;
  EXPECT_TRUE(contains(run, "RTM: Target RobotMode changed from ROBOT_MODE_POWER_OFF to ROBOT_MODE_RUNNING")) << run;
  EXPECT_EQ(lastRobotMode(run), "ROBOT_MODE_RUNNING") << run;
  EXPECT_EQ(unhealthyLines(all), std::vector<std::string>()) << all;
  // At the stop the arm is powered off and the cycle count reported.
  EXPECT_TRUE(contains(all, "VkControl: the device cycle ran ")) << all;
  EXPECT_FALSE(contains(all, "Robot not at standstill")) << all;
}

TEST(ControlCycleProcess, RealArmBesideTheBusEmulatorBootsToPowerOff) {
  const std::string conf = sampleConfiguration();
  const std::string bus = vktest::testDir() + "/bus";
  const std::string bin = vktest::testDir() + "/bin";
  // An empty firmware folder: the boot loader finds no boot data files.
  fs::create_directories(bin + "/firmware");
  const std::string emuOut = vktest::testDir() + "/emu.log";
  const pid_t emulator = spawn({VKBUS_EMULATOR_BIN, "--dir", bus, "--lockstep", "--answer-timeout", "2000"}, emuOut);
  ASSERT_GT(emulator, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return fs::exists(bus + "/config"); }, 10s)) << vktest::readFile(emuOut);
  const std::string out = vktest::testDir() + "/vk.log";
  const pid_t pid = spawn({VKCONTROL_BIN, "-u", conf, "--no-lock-pages"}, out,
                          {{"VK_BINDIR", bin}, {"VKCONTROL_BUS_DIR", bus + "/"}});
  ASSERT_GT(pid, 0);
  // The boards boot; the runtime machine brings the arm to power off and
  // holds it there.
  const bool booted = vktest::waitFor([&] { return lastRobotMode(vktest::readFile(out)) == "ROBOT_MODE_POWER_OFF"; }, 30s);
  // The run's log is taken while the bus is still up.
  const std::string run = vktest::readFile(out);
  stop(emulator);
  const int status = stop(pid);
  const std::string all = vktest::readFile(out);
  ASSERT_TRUE(booted) << all;
  EXPECT_EQ(status, 0) << all;
  EXPECT_TRUE(contains(run, "RuntimeMachine: first control cycle done")) << run;
  EXPECT_TRUE(contains(run, "LLInterface::restart: Reboot of Embedded Modules succeeded.")) << run;
  EXPECT_EQ(lastRobotMode(run), "ROBOT_MODE_POWER_OFF") << run;
  EXPECT_EQ(unhealthyLines(run), std::vector<std::string>()) << run;
}

}  // namespace
