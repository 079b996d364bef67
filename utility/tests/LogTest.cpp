/*
 * Tests the console logger, the in-memory capture, the direct path that skips the queue, and the
 * rate limiter. The queue tests stop the logger, log, restart it and stop it again, because the
 * second stop drains the queue before the captured output is read. The logger and the controller
 * time are process-wide, so the tests leave the logger running and the fixture resets the time
 * around its tests. Behaviour at exit needs a process that really ends, so one test forks and runs
 * this same binary with a filter that selects the child test.
 */
#include "utility/Log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utility/ControllerTime.h"
#include "utility/LogLimiter.h"

namespace {

// "%Y-%m-%d_%H:%M:%S:" + five digits, for example 2024-03-05_14:07:09:04567.
bool isWallClockStamp(const std::string& s) {
  // A 'd' stands for any digit and every other character must match itself. The length, 25, is
  // repeated as stampSize in isLine, so the two must change together.
  const std::string shape = "dddd-dd-dd_dd:dd:dd:ddddd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  return true;
}

// A line is the wall-clock stamp, one blank and `rest`.
bool isLine(const std::string& line, const std::string& rest) {
  const size_t stampSize = 25;
  // The strict size check comes first so that both the blank at index 25 and the substr from 26
  // stay in range.
  return line.size() > stampSize && isWallClockStamp(line.substr(0, stampSize)) && line[stampSize] == ' ' &&
         line.substr(stampSize + 1) == rest;
}

// A final newline adds no empty entry, so the size of the result is the number of printed lines,
// and empty text gives an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `logSome` with the console logger stalled, then lets the logger print
// everything queued and returns what it printed.
template <class F>
std::string printedWhileStalled(F logSome) {
  utility::stopConsoleLogger();  // earlier lines go to the real output
  testing::internal::CaptureStdout();
  logSome();
  // Until this point nothing drains the queue, so whatever logSome queued waits here and is
  // printed into the capture.
  utility::restartConsoleLoggerForTest();
  utility::stopConsoleLogger();  // returns once everything queued is printed
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // Restarted only after the capture has ended, so that lines logged later go to the real output.
  utility::restartConsoleLoggerForTest();
  return out;
}

class Log : public testing::Test {
 protected:
  void SetUp() override { utility::resetControllerTimeForTest(); }
  void TearDown() override { utility::resetControllerTimeForTest(); }
};

// Shorter names are padded to the width of WARNING, and numbers outside 0 to 3 on either side give
// UNKNOWN. The padding shows in the expected lines below: "ERROR   - error 1" has two padding
// blanks and one that belongs to the separator.
TEST_F(Log, LevelNamesAreSevenCharacters) {
  EXPECT_STREQ(utility::logLevelName(0), "ERROR  ");
  EXPECT_STREQ(utility::logLevelName(1), "WARNING");
  EXPECT_STREQ(utility::logLevelName(2), "INFO   ");
  EXPECT_STREQ(utility::logLevelName(3), "DEBUG  ");
  EXPECT_STREQ(utility::logLevelName(4), "UNKNOWN");
  EXPECT_STREQ(utility::logLevelName(-1), "UNKNOWN");
}

// Whole days are dropped and microseconds are cut, not rounded, to milliseconds. The largest
// 64-bit value is 28909.551615 s past a whole number of days, that is 8 h, 1 min, 49 s and 551 ms,
// which shows that nothing overflows on the way.
TEST_F(Log, TimeOfDayOfAControllerTime) {
  struct Case {
    uint64_t us;
    const char* text;
  } cases[] = {
      {0, "00:00:00:000"},
      {999, "00:00:00:000"},
      {90061001000ull, "01:01:01:001"},  // one day, 1 h, 1 min, 1 s, 1 ms
      {86399999999ull, "23:59:59:999"},
      {86400000000ull, "00:00:00:000"},
      {18446744073709551615ull, "08:01:49:551"},
  };
  for (const auto& c : cases) EXPECT_EQ(utility::formatTimeOfDay(c.us), c.text) << c.us;
}

TEST_F(Log, WallClockTimestampFormat) {
  const std::string stamp = utility::getWallClockTimestamp();
  EXPECT_TRUE(isWallClockStamp(stamp)) << stamp;
}

TEST_F(Log, QueuedLinesCarryTheControllerTimeOfLoggingAndTheLevelName) {
  utility::advanceControllerTime(90061001000ull);
  const std::string out = printedWhileStalled([] {
    utility::log(0, "error %d", 1);
    // The clock moves on while the first line is still unprinted. That line must keep 01:01:01:001
    // and the later ones show 01:01:01:003, so the time has to be taken in the call and not when
    // printing.
    utility::advanceControllerTime(2000);
    utility::log(1, "warning %s", "two");
    utility::log(2, "info");
    utility::log(3, "debug %.1f", 4.5);
  });
  const auto lines = splitLines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  const char* expected[] = {"01:01:01:001 ERROR   - error 1", "01:01:01:003 WARNING - warning two",
                            "01:01:01:003 INFO    - info", "01:01:01:003 DEBUG   - debug 4.5"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(isLine(lines[i], expected[i])) << lines[i];
  }
}

TEST_F(Log, LongTextIsCutTo255Characters) {
  const std::string text(300, 'x');
  utility::LogCapture capture;
  const std::string out = printedWhileStalled([&] { utility::log(2, "%s", text.c_str()); });
  const auto lines = splitLines(out);
  ASSERT_EQ(lines.size(), 1u);
  // The hyphens of the date have no blanks around them, so the first " - " is the separator after
  // the level, and the text starts three characters later.
  const std::string printed = lines[0].substr(lines[0].find(" - ") + 3);
  EXPECT_EQ(printed, std::string(255, 'x'));
  EXPECT_EQ(capture.lines().at(0), std::string(255, 'x'));
}

// A full queue drops the newest message and keeps the older ones. The call must not wait for room
// either, since the thread that logs here is the one that later restarts the logger.
TEST_F(Log, WithTheLoggerStalledMessage151IsLostAndTheFirst150PrintInOrder) {
  const std::string out = printedWhileStalled([] {
    for (int i = 1; i <= 151; ++i) utility::log(2, "message %03d", i);
  });
  const auto lines = splitLines(out);
  ASSERT_EQ(lines.size(), 150u);
  for (int i = 1; i <= 150; ++i) {
    char want[32];
    std::snprintf(want, sizeof(want), " - message %03d", i);
    EXPECT_NE(lines[static_cast<size_t>(i - 1)].find(want), std::string::npos) << lines[static_cast<size_t>(i - 1)];
  }
  EXPECT_EQ(out.find("message 151"), std::string::npos);
  // The pool is whole again: the next message is printed.
  EXPECT_NE(printedWhileStalled([] { utility::log(2, "after"); }).find(" - after"), std::string::npos);
}

TEST_F(Log, StoppingTheLoggerPrintsEverythingQueued) {
  utility::stopConsoleLogger();
  testing::internal::CaptureStdout();
  // Forty messages stay below the 150 that the queue is shown to hold above, so none may be
  // missing.
  for (int i = 0; i < 40; ++i) utility::log(2, "queued %d", i);
  utility::restartConsoleLoggerForTest();
  utility::stopConsoleLogger();
  utility::stopConsoleLogger();  // twice is harmless
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  utility::restartConsoleLoggerForTest();
  EXPECT_EQ(splitLines(out).size(), 40u);
  EXPECT_NE(out.find("queued 39"), std::string::npos);
}

TEST_F(Log, LogDirectPrintsAtOnceWithAColonBeforeTheLevel) {
  utility::advanceControllerTime(2000);
  utility::LogCapture capture;
  utility::stopConsoleLogger();
  testing::internal::CaptureStdout();
  // The logger is stopped for the whole capture, so this line can only have been printed by the
  // call itself.
  utility::logDirect(1, "direct %d", 7);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  utility::restartConsoleLoggerForTest();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The final newline is taken off first because isLine compares the rest of the line exactly.
  EXPECT_TRUE(isLine(out.substr(0, out.size() - 1), "00:00:00:002 : WARNING - direct 7")) << out;
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"direct 7"});
}

TEST_F(Log, CaptureSeesLevelTimeAndTextOfEveryCall) {
  utility::advanceControllerTime(5000);
  utility::LogCapture capture;
  {
    utility::LogCapture inner;  // nested captures both see the lines
    utility::log(0, "a %s", "b");
    EXPECT_TRUE(inner.contains("a b"));
  }
  utility::log(3, "c");
  const auto entries = capture.entries();
  // The outer capture keeps both entries although the inner one, which saw only the first, is
  // already gone.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, 0);
  EXPECT_EQ(entries[0].timeUs, 5000u);
  EXPECT_EQ(entries[0].text, "a b");
  EXPECT_EQ(entries[1].text, "c");
  EXPECT_EQ(capture.count("c"), 1u);
  capture.clear();
  EXPECT_TRUE(capture.entries().empty());
}

// Body of the exit test below (skipped unless run as that child).
TEST(LogExitChild, LogsAndExits) {
  // The parent test sets this variable for the child. In a normal run the test has to be skipped,
  // as its std::exit would end the whole test program.
  if (std::getenv("VK_LOG_EXIT_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
  // A thread that goes on logging while exit processing destroys the queue.
  std::thread([] {
    for (;;) {
      utility::log(3, "late");
      ::usleep(50);
    }
  }).detach();
  for (int i = 0; i < 40; ++i) utility::log(2, "exit line %02d", i);
  // There is no explicit stop before this, so the queued lines have to be printed during exit
  // processing, while the detached thread is still logging.
  std::exit(0);
}

TEST(LogExit, QueuedLinesArePrintedAtExitAndLateCallsAreHarmless) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    char filter[] = "--gtest_filter=LogExitChild.LogsAndExits";
    char* argv[] = {const_cast<char*>("child"), filter, nullptr};
    // This replaces the whole environment, so the child sees just these two variables.
    char* envp[] = {const_cast<char*>("VK_LOG_EXIT_CHILD=1"), const_cast<char*>("TMPDIR=/tmp"), nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until end of file, which arrives only when all write ends are closed, hence the parent
  // closes its own first. Reading comes before waitpid because a child blocked on a full pipe
  // would never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  size_t pos = 0;
  for (int i = 0; i < 40; ++i) {
    char want[32];
    std::snprintf(want, sizeof(want), "INFO    - exit line %02d", i);
    // Searching onward from the previous match checks the order and still allows "late" lines from
    // the other thread in between.
    const size_t at = out.find(want, pos);
    ASSERT_NE(at, std::string::npos) << want << "\n" << out;
    pos = at;
  }
}

}  // namespace

TEST(LogLimiter, FirstLineThenOneAnIntervalWithTheCountLeftOut) {
  utility::LogCapture capture;
  utility::LogLimiter limiter(std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) utility::logLimited(limiter, utility::LOG_INFO, "peer line %d", i);
  EXPECT_EQ(capture.count("peer line"), 1u);
  EXPECT_TRUE(capture.contains("peer line 0"));
  EXPECT_FALSE(capture.contains("more since the last report"));
  // Once the interval has passed, the next line is logged with the count of
  // the four left out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int i = 5;
  // Polls instead of sleeping for exactly one interval, so a slow machine only takes longer, and
  // the deadline keeps a failure from hanging the test.
  while (capture.count("peer line") < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    utility::logLimited(limiter, utility::LOG_INFO, "peer line %d", i++);
  }
  ASSERT_EQ(capture.count("peer line"), 2u);
  const size_t leftOut = static_cast<size_t>(i - 1 - 1);
  EXPECT_TRUE(capture.contains(" (" + std::to_string(leftOut) + " more since the last report)"));
  // A line too long for the log keeps its count whole: the text is cut.
  const std::string longText(400, 'x');
  // A limiter of its own lets the first long line through at once, whatever the other limiter has
  // counted.
  utility::LogLimiter longLines(std::chrono::milliseconds(50));
  utility::logLimited(longLines, utility::LOG_INFO, "long %s", longText.c_str());
  utility::logLimited(longLines, utility::LOG_INFO, "long %s", longText.c_str());
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!capture.contains("more since the last report)") || capture.count("long x") < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), again);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    utility::logLimited(longLines, utility::LOG_INFO, "long %s", longText.c_str());
  }
  // The x characters run right up to the bracket, so the text was shortened to make room for the
  // count.
  EXPECT_TRUE(capture.contains("xxx ("));
}
