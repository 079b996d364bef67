// The daemon's entry: its options as a table, the pending log lines, and
// the armconsole program itself up to the point where it would drive an
// arm (version, an unhandled option, a configuration that does not load).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "armconsole/DaemonMain.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/startup/Version.h"

// Checks the daemon's entry in two ways. The DaemonEntry tests call parseOptions and
// printPendingLogMessages in process and read what they write through a memory stream. The
// DaemonProgram tests start the built program as a child through runProgram, which gives it an
// environment of its own and collects its output in a file. They then judge the run by its exit
// status, its text and the traces it leaves on disk: the record file of stopvkcontrol and the
// logger folder.
extern char** environ;

namespace logger {
namespace {

using namespace std::chrono_literals;

struct Parsed {
  DaemonOptions options;
  std::string out;
};

// Takes the words by value because argv needs writable strings. The program name goes in before
// any pointer is taken, since inserting later would move the strings; the closing null is not part
// of the count passed on.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "armconsole");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  Parsed p;
  p.options = parseOptions(static_cast<int>(args.size()), argv.data(), out);
  // The stream's text and size are only dependable after a flush or close, so this comes before
  // the copy; the buffer then belongs to the caller and is freed.
  std::fclose(out);
  p.out.assign(text, size);
  std::free(text);
  return p;
}

TEST(DaemonEntry, OptionsAsATable) {
  struct Case {
    std::vector<std::string> args;
    DaemonOptions::Action action;
    // A bit mask: the six joints together give 63, the tool adds 64, and all is 127. Naming a
    // joint beside all still gives 127, so the bits are merged, not summed. Compared for Run rows
    // only.
    int selection;
    std::string out;
  };
  char version[96];
  std::snprintf(version, sizeof version, "%u.%u.%u (%s)\n", getSoftwareVersionMajor(), getSoftwareVersionMinor(),
                getSoftwareVersionPatch(), getBuildDate());
  const std::vector<Case> cases = {
      {{}, DaemonOptions::Action::Run, 0, ""},
      {{"--base", "-all", "--tool"}, DaemonOptions::Action::Run, 127, ""},
      {{"--tool", "--all"}, DaemonOptions::Action::Run, 127, ""},
      {{"-all", "--base"}, DaemonOptions::Action::Run, 127, ""},
      {{"-base", "--shoulder", "-elbow", "--wrist1", "-wrist2", "--wrist3"}, DaemonOptions::Action::Run, 63, ""},
      {{"--tool"}, DaemonOptions::Action::Run, 64, ""},
      {{"--version"}, DaemonOptions::Action::Exit, 0, version},
      {{"-base", "-version", "-tool"}, DaemonOptions::Action::Exit, 1, version},
      {{"-tty", "x"}, DaemonOptions::Action::Exit, 0, "Unhandled option tty with arg x\n"},
      {{"--tty=/dev/ttyS0"}, DaemonOptions::Action::Exit, 0, "Unhandled option tty with arg /dev/ttyS0\n"},
      {{"--bogus"}, DaemonOptions::Action::Exit, 0, "Unhandled option bogus\n"},
      // Control bytes of a word are never echoed to the terminal.
      {{"--tty", "a\x1b[2J\nb"}, DaemonOptions::Action::Exit, 0, "Unhandled option tty with arg a?[2J?b\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(p.options.action, c.action) << name;
    // An unhandled option also ends with exit code 0, so only the text tells it from a version
    // request.
    EXPECT_EQ(p.options.exitCode, 0) << name;
    EXPECT_EQ(p.out, c.out) << name;
    if (c.action == DaemonOptions::Action::Run) {
      EXPECT_EQ(p.options.jointSelection, c.selection) << name;
    }
  }
}

TEST(DaemonEntry, PendingLogLinesArePrintedWithStampTimeAndLevel) {
  // The two lines logged below must still be in the queue when printPendingLogMessages runs, so
  // the console logger is stopped first and restarted at the end.
  utility::stopConsoleLogger();
  printPendingLogMessages(std::fopen("/dev/null", "w"));  // an empty queue
  utility::log(utility::LOG_WARNING, "pending %d", 1);
  utility::log(utility::LOG_ERROR, "pending %d", 2);
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  printPendingLogMessages(out);
  std::fclose(out);
  const std::string printed(text, size);
  std::free(text);
  // The level is padded to seven characters, hence the two spaces after ERROR.
  const std::regex line(R"(\d{4}-\d{2}-\d{2}_\d{2}:\d{2}:\d{2}:\d{5} \d{2}:\d{2}:\d{2}:\d{3} (WARNING|ERROR  ) - pending \d\n)");
  std::smatch m;
  std::string rest = printed;
  int lines = 0;
  while (std::regex_search(rest, m, line)) {
    ++lines;
    // Cuts off everything up to the end of the match, so each round finds the next line and the
    // loop ends when none is left.
    rest = m.suffix();
  }
  EXPECT_EQ(lines, 2) << printed;
  EXPECT_TRUE(utility::logQueue().isFilledEmpty());
  utility::restartConsoleLoggerForTest();
}

// ---- the program --------------------------------------------------------------------
struct ProgramRun {
  // Stays -1 when the program could not be spawned, ran out of time or was ended by a signal, so
  // it cannot be mistaken for an exit status.
  int status = -1;
  std::string out;
};

ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  const std::string outPath = vktest::testDir() + "/program.out";
  std::vector<std::string> all = {ARMCONSOLE_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // STOPVKCONTROL_DIR comes first in PATH so that its stopvkcontrol is found before any other; the
  // record path is the file stopvkcontrolRan looks for.
  std::vector<std::string> env = {std::string("PATH=") + STOPVKCONTROL_DIR + ":" + std::getenv("PATH"),
                                  "STOPVKCONTROL_RECORD=" + vktest::testDir() + "/stopvkcontrol.txt",
                                  "VK_FORCE_SCHED_OTHER=1"};
  // Given first: the first entry of a name is the one a program reads.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Of the test's own environment only PATH and these names reach the child, and unset ones are
  // left out.
  for (const char* name : {"HOME", "VKCONTROL_CONFDIR", "VK_CONFDIR", "VKCONTROL_VARDIR", "VK_BINDIR",
                           "VKCONTROL_BUS_DIR"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the opening of descriptor 1: the error stream then shares that file, and run.out
  // holds both streams.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  ProgramRun run;
  if (::posix_spawn(&pid, ARMCONSOLE_PROGRAM, &files, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs, so this polls for up to 60 seconds. After
  // that the child is killed and reaped, and the result keeps status -1 and no text.
  if (!vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = vktest::readFile(outPath);
  return run;
}

bool stopvkcontrolRan() { return std::filesystem::exists(vktest::testDir() + "/stopvkcontrol.txt"); }

TEST(DaemonProgram, VersionAndUnhandledOptionsExitBeforeTheControllerIsStopped) {
  ProgramRun run = runProgram({"--version"}, {});
  EXPECT_EQ(run.status, 0);
  // Matches the whole output, so one extra line fails it. The number is written out here, unlike
  // in the options table, and must change with the version.
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(76\.20\.31 \(.+\)\n)"))) << run.out;
  run = runProgram({"-tty", "x"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Unhandled option tty with arg x\n");
  EXPECT_FALSE(stopvkcontrolRan());
  EXPECT_FALSE(std::filesystem::exists(vktest::varDir() + "/logger")) << "nothing else is started";
}

// An empty configuration folder: the log folder is made, the controller
// stopped, and the configuration's reasons printed before exit status 1.
TEST(DaemonProgram, AConfigurationThatDoesNotLoadPrintsThePendingLinesAndExits1) {
  const ProgramRun run = runProgram({}, {});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(stopvkcontrolRan());
  EXPECT_TRUE(std::filesystem::is_directory(vktest::varDir() + "/logger"));
  EXPECT_NE(run.out.find("stopvkcontrol: no controller to stop"), std::string::npos) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\d{2}:\d{2}:\d{2}:\d{3} (ERROR  |WARNING|INFO   ) - )")))
      << run.out;
}

// A log folder that cannot be made: one line on the error stream, and the
// daemon goes on (here to the configuration, which does not load).
TEST(DaemonProgram, ALogFolderThatCannotBeMadeIsReportedOnce) {
  // A regular file stands where the parent folder should be, so creating a folder below it fails
  // whatever the user's permissions.
  vktest::writeFile(vktest::testDir() + "/file", "not a folder");
  const ProgramRun run = runProgram({}, {"VKCONTROL_VARDIR=" + vktest::testDir() + "/file"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("armconsole: cannot create the log folder " + vktest::testDir() + "/file/logger"),
            std::string::npos)
      << run.out;
  // The record shows that the daemon went on past the failed folder to stopping the controller.
  EXPECT_TRUE(stopvkcontrolRan());
}

}  // namespace
}  // namespace logger
