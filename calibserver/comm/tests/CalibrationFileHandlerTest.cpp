// The calibration log: where it is, what it writes to the file and to
// standard output, that each value is written whole under concurrency, and
// that it outlives the threads that write to it while the process exits.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <atomic>
#include <chrono>
#include <thread>

#include "calibserver/comm/CalibrationFileHandler.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "math/Transform3d.h"
#include "testsupport/TestEnvironment.h"

// Handed to posix_spawn below, so the child inherits CALIB_EXIT_CHILD, which is set just before
// the spawn.
extern char** environ;

namespace {

using calibtest::CoutCapture;
using comm::calibLog;

TEST(CalibrationLog, FolderComesFromTheVariableDataFolderThenHome) {
  struct Case {
    const char* varDir;  // null: unset
    const char* home;    // null: unset
    std::string path;
    bool noHome;
  };
  const std::string home = vktest::homeDir();
  // An empty variable counts as set: "" gives "/calibration.log" at the root, and only an unset
  // one falls back to the home folder. The flag is true only when both are unset, since the home
  // folder is not needed while the first variable is there.
  const Case cases[] = {
      {"/tmp/x", home.c_str(), "/tmp/x/calibration.log", false},
      {"", home.c_str(), "/calibration.log", false},
      {nullptr, home.c_str(), home + "/.vkcontrol/calibration.log", false},
      {"/tmp/x", nullptr, "/tmp/x/calibration.log", false},
      {nullptr, nullptr, "./calibration.log", true},
  };
  for (const Case& c : cases) {
    c.varDir ? ::setenv("VKCONTROL_VARDIR", c.varDir, 1) : ::unsetenv("VKCONTROL_VARDIR");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    // Starts as the opposite of the expected value, so a call that leaves the flag untouched fails
    // the case.
    bool noHome = !c.noHome;
    EXPECT_EQ(comm::calibrationLogPath(noHome), c.path) << (c.varDir ? c.varDir : "(unset)");
    EXPECT_EQ(noHome, c.noHome) << c.path;
  }
}

TEST(CalibrationLog, OpensWithItsDateInTheFileOnly) {
  CoutCapture out;
  const std::string path = calibtest::restartLog();
  EXPECT_EQ(path, vktest::varDir() + "/calibration.log");
  const std::string text = vktest::readFile(path);
  ASSERT_EQ(text.rfind("-- File open ", 0), 0u) << text;
  // "-- File open " and the ctime text ("Www Mmm dd hh:mm:ss yyyy\n").
  EXPECT_EQ(text.size(), std::string("-- File open ").size() + 25) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(out.text(), "");
}

TEST(CalibrationLog, MissingFolderPrintsThePathAndStillEchoes) {
  const std::string folder = vktest::varDir() + "/missing";
  ::setenv("VKCONTROL_VARDIR", folder.c_str(), 1);
  CoutCapture out;
  calibtest::restartLog();
  // Drops what the restart itself printed, so the comparison below sees only the two writes.
  out.clear();
  calibLog() << "abc" << "\n";
  // The message stands between the echo of "abc" and that of the line end, once for both values.
  // One of the two closing newlines belongs to the message, the other is the echoed one.
  EXPECT_EQ(out.text(), "abc" + folder + "/calibration.log could not be open\n\n");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(CalibrationLog, ValuesInTheFileAndOnStandardOutput) {
  calibtest::restartLog();
  const size_t opening = calibtest::logText().size();
  CoutCapture out;
  calibUtil::vector<double> pair(2);
  pair.data[0] = 1.5;
  pair.data[1] = 2.0;
  const calibUtil::vector<double> empty;
  // A null text writes nothing: in the expected strings the 7 follows the bar directly.
  const char* null = nullptr;

  // The file gets doubles with 20 significant digits whatever the precision, while the echo
  // follows the stream: 0.1 at first, then 0.333 after setprecision(3).
  calibLog() << 0.1 << "|";
  calibLog() << std::setprecision(3) << 1.0 / 3.0 << "|";
  calibLog() << true << false << "|" << pair << empty << "|" << null << 7 << -8 << 9u << 18446744073709551615ull
             << std::string("|s");
  calibLog().logToFile("|file only").logToFile(0.25).logToFile("\n");
  // The log object is shared by the tests of this process, so the precision is put back to the
  // stream default of 6 for those that follow.
  calibLog() << std::setprecision(6);

  EXPECT_EQ(calibtest::logText().substr(opening),
            "0.10000000000000000555|0.33333333333333331483|10|[1.5,2][]|7-8918446744073709551615|s|file only0.25\n");
  // Nothing given to logToFile shows up here, not even its line end, so the echo stops at "|s".
  EXPECT_EQ(out.text(), "0.1|0.333|10|[1.5,2][]|7-8918446744073709551615|s");
}

TEST(CalibrationLog, TransformsAndPointersUseTheirStreamForms) {
  calibtest::restartLog();
  const size_t opening = calibtest::logText().size();
  CoutCapture out;
  calibLog() << math::Transform3d();
  EXPECT_EQ(calibtest::logText().substr(opening), "1, 0, 0, 0\n0, 1, 0, 0\n0, 0, 1, 0\n0, 0, 0, 1\n");
  EXPECT_EQ(out.text(), calibtest::logText().substr(opening));
  out.clear();
  // The address differs from run to run, so the expected text is made with a plain stream. The
  // line is left unended and may not have reached the file yet, hence only the echo is compared.
  int object = 0;
  calibLog() << static_cast<const void*>(&object);
  std::ostringstream expected;
  expected << static_cast<const void*>(&object);
  EXPECT_EQ(out.text(), expected.str());
}

// Lines written by threads at once stay whole in the file, whether each is
// one value or, as the writers do, a time, a blank, the text and its end as
// separate values (file and echo, or the file only); a thread's unended
// line reaches the file when the thread ends.
TEST(CalibrationLog, ConcurrentLinesStayWhole) {
  calibtest::restartLog();
  CoutCapture out;
  auto writer = [](char c) {
    const std::string text(200, c);
    // The three forms take turns: one value with its end, four values (50 + 1 + 149 letters and
    // the end), and three values to the file only. Each must give the same line of 200 letters.
    for (int i = 0; i < 100; ++i) {
      switch (i % 3) {
        case 0: calibLog() << text + "\n"; break;
        case 1: calibLog() << text.substr(0, 50) << text.substr(50, 1) << text.substr(51) << "\n"; break;
        default: calibLog().logToFile(text.substr(0, 120)).logToFile(text.substr(120)).logToFile("\n"); break;
      }
    }
    calibLog() << text.substr(0, 10);
  };
  std::thread a(writer, 'a'), b(writer, 'b'), c(writer, 'c');
  // The joins come before the log is read, because the unended rest of a thread is written when
  // that thread ends.
  a.join();
  b.join();
  c.join();
  const std::vector<std::string> lines = calibtest::logLines();
  ASSERT_EQ(lines.size(), 300u + 3u);
  size_t unended = 0;
  for (const std::string& line : lines) {
    // Only the rests are 10 letters long. Finding three of them as lines of their own shows that
    // none was glued to another thread's line.
    if (line.size() == 10) {
      ++unended;
      continue;
    }
    EXPECT_TRUE(line == std::string(200, 'a') || line == std::string(200, 'b') || line == std::string(200, 'c'))
        << line;
  }
  EXPECT_EQ(unended, 3u);
}

// The child run of the next test: a detached thread writes texts to the log
// while the process exits.
std::atomic<bool> g_writerRunning{false};

// In an ordinary run the variable is unset and this test is skipped; it does its work only in the
// process spawned by the next test.
TEST(CalibrationLogExitChild, WritesWhileTheProcessExits) {
  const char* folder = std::getenv("CALIB_EXIT_CHILD");
  if (folder == nullptr) GTEST_SKIP() << "run by CalibrationLog.OutlivesItsWritersAtExit";
  ::setenv("VKCONTROL_VARDIR", folder, 1);
  calibtest::restartLog();
  std::cout.rdbuf(nullptr);  // nothing on the parent's output
  // Detached threads that never return, so they are still writing while the process runs its exit
  // steps.
  for (int writer = 0; writer < 2; ++writer) {
    std::thread([] {
      for (;;) {
        // These four characters are "def ", which gives the " def \n" that the parent looks for.
        calibLog() << comm::timeOfDay() << " " << dualRobot::stopTeachModeProgram.substr(0, 4) << "\n";
        g_writerRunning.store(true);
      }
    }).detach();
  }
  while (!g_writerRunning.load()) std::this_thread::yield();
  // Destroys static objects while the writers go on. The wait above guarantees that at least one
  // line was written first.
  std::exit(0);
}

TEST(CalibrationLog, OutlivesItsWritersAtExit) {
  const std::string folder = vktest::varDir() + "/child";
  std::filesystem::create_directories(folder);
  // Without the filter the child would run the whole test program.
  std::string filter = "--gtest_filter=CalibrationLogExitChild.*";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  ::setenv("CALIB_EXIT_CHILD", folder.c_str(), 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
  ::unsetenv("CALIB_EXIT_CHILD");
  ASSERT_EQ(spawned, 0);
  int status = 0;
  // WNOHANG makes each look return at once, so a child that hangs in its exit is killed and reaped
  // after 30 seconds instead of blocking the run.
  if (!vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the child did not end";
  }
  // A child that crashed while exiting shows up here as ended by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = vktest::readFile(folder + "/calibration.log");
  EXPECT_NE(text.find(" def \n"), std::string::npos);
  EXPECT_NE(text.find("-- File closed --\n"), std::string::npos);
}

}  // namespace
