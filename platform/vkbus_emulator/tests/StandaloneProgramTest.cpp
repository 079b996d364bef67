// The standalone vkbus-emulator program with the controller's bus classes
// in this process: the lockstep run that must lose no frame, and the FPGA
// reset played through the kernel operations of the bus folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/kernelops/KernelOps.h"
#include "testsupport/TestEnvironment.h"

extern char** environ;

namespace {

namespace lli = lowlevelinterface;

// The program as a child process, its standard output in a file.
class Program {
 public:
  explicit Program(std::vector<std::string> args) : output_(vktest::testDir() + "/emulator.out") {
    ::signal(SIGPIPE, SIG_IGN);
    args.insert(args.begin(), VKBUS_EMULATOR_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = -1;
  }
  ~Program() { stop(); }
  bool started() const { return pid_ > 0; }
  // SIGTERM (or `signal`), then the exit status; -1 when a signal ended it.
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  // The exit status once the program has ended by itself (-1 when it is
  // still running after a few seconds).
  int exitStatus() {
    if (pid_ <= 0) return status_;
    int status = 0;
    if (!vktest::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  std::string output() const { return vktest::readFile(output_); }

 private:
  std::string output_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The number before `label` in the program's summary line.
long long summaryValue(const std::string& out, const std::string& label) {
  const size_t at = out.find(" " + label);
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(out[start - 1]))) --start;
  return std::stoll(out.substr(start, at - start));
}

}  // namespace

TEST(StandaloneProgramTest, LockstepRunOfTenSecondsLosesNoFrame) {
  const std::string dir = vktest::testDir() + "/bus/";
  // A time-out far above any stall of a loaded machine: a frame counts as
  // lost only when the controller really did not answer it.
  Program program({"--dir", dir, "--lockstep", "--answer-timeout", "5000"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(vktest::waitFor([&] { return lli::XillybusDev::xillybusDeviceReady(dir, false); }));

  llitest::TableMap map;
  lli::CommunicationControl control(dir, map);
  ASSERT_GE(control.openRobotControl(), 0);
  lli::RobotControlDataRx rx;
  lli::RobotControlDataTx tx;
  // Each answer carries the next packet counter, as the controller's do (a
  // command with the last answer's counter answers no frame).
  uint8_t counter = 0;
  auto answer = [&] {
    ++counter;
    for (auto& joint : tx.joints) joint.setByte(2, counter);
    return control.sendRobotControl(tx);
  };
  ASSERT_EQ(control.receiveRobotControl(rx), 0);
  ASSERT_TRUE(answer());
  // Frames the emulator sent before the controller read (one per answer
  // time-out) may wait in the pipe: read up to the live one.
  uint32_t previous = rx.socCount;
  uint64_t frames = 0, jumps = 0, missingStatuses = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(control.receiveRobotControl(rx), 0);
    ASSERT_TRUE(rx.socReceived);
    ASSERT_TRUE(answer());
    if (frames > 200) {
      if (rx.socCount != previous + 1) ++jumps;
      for (const auto& joint : rx.joints) missingStatuses += joint.isReceived() ? 0 : 1;
      missingStatuses += rx.tool.isReceived() ? 0 : 1;
    }
    previous = rx.socCount;
    ++frames;
  }
  control.closeRobotControl();
  EXPECT_EQ(program.stop(), 0);
  const std::string out = program.output();
  EXPECT_EQ(jumps, 0u);
  EXPECT_EQ(missingStatuses, 0u);
  EXPECT_GE(frames, 2000u);
  EXPECT_EQ(summaryValue(out, "unanswered after the first answer"), 0) << out;
  EXPECT_GE(summaryValue(out, "answered"), static_cast<long long>(frames) - 1) << out;
}

TEST(StandaloneProgramTest, ResetThroughTheBusFolderUnplugsAndReplugsTheDevices) {
  const std::string dir = vktest::testDir() + "/bus/";
  Program program({"--dir", dir, "--lockstep", "--rescans", "2"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(vktest::waitFor([&] { return lli::XillybusDev::xillybusDeviceReady(dir, false); }));
  platform::kernelops::KernelOps& ops = platform::kernelops::forBusDirectory(dir);
  ASSERT_NE(dynamic_cast<platform::kernelops::BusDirectoryKernelOps*>(&ops), nullptr);

  // A module unload takes the devices away, as the FPGA rebooter expects.
  EXPECT_EQ(ops.unloadModule("xillybus_pcie"), 0);
  EXPECT_TRUE(vktest::waitFor([&] { return !lli::XillybusDev::xillybusDeviceReady(dir, false); }));

  // The controller's reset: remove and rescan until the bus is back; this
  // program needs two rescans.
  lli::Fpgatools tools(dir, nullptr, std::chrono::milliseconds(50));
  EXPECT_TRUE(tools.ResetFPGA());
  EXPECT_TRUE(lli::XillybusDev::xillybusDeviceReady(dir, true));

  // The fresh devices work.
  llitest::TableMap map;
  lli::CommunicationControl control(dir, map);
  ASSERT_GE(control.openRobotControl(), 0);
  lli::RobotControlDataRx rx;
  lli::RobotControlDataTx tx;
  ASSERT_EQ(control.receiveRobotControl(rx), 0);
  EXPECT_TRUE(rx.socReceived);
  control.closeRobotControl();
  EXPECT_EQ(program.stop(), 0);
  EXPECT_NE(program.output().find("serving " + dir), std::string::npos);
}

// A folder is served by one emulator at a time; the devices that a killed
// emulator leaves behind are taken over by the next one, and SIGHUP (the
// terminal that started it closed) ends it as SIGTERM does, devices removed.
TEST(StandaloneProgramTest, StaleFolderIsTakenOverAndHangUpEndsTheProgram) {
  const std::string dir = vktest::testDir() + "/bus/";
  const auto devicesThere = [&] { return lli::XillybusDev::xillybusDeviceReady(dir, false); };
  Program first({"--dir", dir, "--lockstep"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(vktest::waitFor([&] { return first.output().find("serving") != std::string::npos; }));

  Program refused({"--dir", dir, "--lockstep"});
  EXPECT_EQ(refused.exitStatus(), 1) << "a live emulator's folder is not taken";
  EXPECT_TRUE(devicesThere());

  EXPECT_EQ(first.stop(SIGKILL), -1);
  ASSERT_TRUE(devicesThere()) << "a killed emulator leaves its devices";

  Program second({"--dir", dir, "--lockstep"});
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(vktest::waitFor([&] { return second.output().find("serving " + dir) != std::string::npos; }))
      << second.output();
  // The devices are the new emulator's: a control frame arrives on them.
  llitest::TableMap map;
  lli::CommunicationControl control(dir, map);
  ASSERT_GE(control.openRobotControl(), 0);
  lli::RobotControlDataRx rx;
  ASSERT_EQ(control.receiveRobotControl(rx), 0);
  EXPECT_TRUE(rx.socReceived);
  control.closeRobotControl();

  EXPECT_EQ(second.stop(SIGHUP), 0);
  EXPECT_FALSE(devicesThere()) << "SIGHUP removes the devices as SIGTERM does";
}

// The energy eater type: 1 unless told (the type the sample configuration
// allows), 0 on request; anything else is refused with the usage.
TEST(StandaloneProgramTest, EnergyEaterTypeOption) {
  struct Case {
    std::vector<std::string> options;
    int exitStatus;
    const char* announced;  // nullptr: refused before serving
  };
  const Case cases[] = {
      {{}, 0, "energy eater type 1"},
      {{"--energy-eater-type", "0"}, 0, "energy eater type 0"},
      {{"--energy-eater-type", "1"}, 0, "energy eater type 1"},
      {{"--energy-eater-type", "2"}, 2, nullptr},
      {{"--energy-eater-type", "-1"}, 2, nullptr},
      {{"--energy-eater-type", "one"}, 2, nullptr},
      {{"--energy-eater-type"}, 2, nullptr},
  };
  int run = 0;
  for (const Case& c : cases) {
    const std::string dir = vktest::testDir() + "/bus" + std::to_string(run++) + "/";
    std::vector<std::string> args{"--dir", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args.size() > 2 ? args[2] + " " + (args.size() > 3 ? args[3] : "") : "default");
    Program program(args);
    ASSERT_TRUE(program.started());
    if (c.announced != nullptr) {
      EXPECT_TRUE(vktest::waitFor([&] { return program.output().find(c.announced) != std::string::npos; }))
          << program.output();
      EXPECT_EQ(program.stop(), c.exitStatus);
    } else {
      EXPECT_EQ(program.exitStatus(), c.exitStatus);
      EXPECT_EQ(program.output().find("serving"), std::string::npos);
    }
  }
}
