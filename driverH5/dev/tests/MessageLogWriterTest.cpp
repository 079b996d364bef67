/*
 * Checks how report packages become log lines, driver messages and a file on disk. The fixture's
 * provider hands a package to the writer's handler, which feeds the driver queue with or without a
 * log, while a thread writes the lines when the log is enabled. Writers live in inner blocks or
 * loops where a test needs their destructor to run before it looks at the file.
 */
#include "driverH5/dev/MessageLogWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "testsupport/TestEnvironment.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using dev::messagehandler::LogElement;
using dev::messagehandler::MessageLogWriter;
using embtest::reportPackage;

// Built from the test's own directory, so a comparison with the writer's path also shows that the
// writer follows VKCONTROL_VARDIR.
std::string logPath() { return vktest::varDir() + "/vkcontrol/log-emb.txt"; }

// lstat looks at a symbolic link itself, so a link whose target is absent still counts as
// existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The tests create their writers as locals, so a writer is gone before the queue, provider and
// fakes it was given.
struct WriterFixture : ::testing::Test {
  utility::MessageQueue2<message::RobotDriverMessage> driverQueue{16};
  dev::datadatareader::DataDataProvider provider;
  embtest::FakeLastConf lastConf;
  embtest::FakeNetworkMap networkMap;
};

TEST(MessageLogWriterFormat, PathAndLine) {
  EXPECT_EQ(MessageLogWriter::logFilePath(), logPath());
  // Copied into a string because unsetenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("VKCONTROL_VARDIR");
  ::unsetenv("VKCONTROL_VARDIR");
  EXPECT_EQ(MessageLogWriter::logFilePath(), "/tmp/log/vkcontrol/log-emb.txt");
  ::setenv("VKCONTROL_VARDIR", saved.c_str(), 1);

  LogElement e;
  // Microseconds: 3723 s is 1 h 2 min 3 s, then 004 ms; the last 005 us do not show in the line.
  e.timestamp = 3723004005ull;
  e.sourceAddress = 0x24;
  e.code = 501;
  e.subCode = 7;
  e.reportLevel = 4;
  const std::string line = MessageLogWriter::formatLine(e);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(line.rfind("01:02:03:004:C501A  7", 0), 0u) << line;
  EXPECT_NE(line.find("NtwID:0x24"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');

  // Code 224 takes its argument as a text: a board's four bytes without a
  // terminating zero are read as four characters at most.
  e.code = 224;
  e.subCode = 0;
  e.dataType = 5;
  // On a little-endian machine the low byte 0x41, 'A', comes first in memory.
  e.data = 0x44434241;  // "ABCD"
  const std::string text = MessageLogWriter::formatLine(e);
  EXPECT_EQ(text.find("ABCD\xff"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(WriterFixture, DisabledLogStartsNoThreadAndWritesNoFileButQueuesDriverMessages) {
  embtest::FakeLogHack off(false);
  {
    MessageLogWriter writer(driverQueue, nullptr, &lastConf, &networkMap, &off, &provider);
    EXPECT_FALSE(writer.isThreadStarted());
    EXPECT_EQ(provider.getSubscriber(236), &writer.getHandler());
    auto p = reportPackage(0x23, 0x24, {{501, 1, 2, 0, 0}});
    // No thread runs here, so the handler must have queued the message by the time dispatch
    // returns.
    provider.dispatch(p);
    EXPECT_FALSE(driverQueue.isFilledEmpty());
  }
  EXPECT_FALSE(exists(logPath()));
  EXPECT_EQ(provider.getSubscriber(236), nullptr);
}

TEST_F(WriterFixture, ShutdownFlushesEveryReportAndClosesTheFile) {
  embtest::FakeLogHack on(true);
  // Sets the process-wide clock to a known value, so the three lines carry the same stamp,
  // 01:02:03:004.
  utility::resetControllerTimeForTest();
  utility::advanceControllerTime(3723004005ull);
  utility::LogCapture capture;
  auto start = std::chrono::steady_clock::now();
  {
    MessageLogWriter writer(driverQueue, nullptr, &lastConf, &networkMap, &on, &provider);
    // The thread says it runs before it opens the file.
    ASSERT_TRUE(vktest::waitFor([&] { return writer.isRunning() && exists(logPath()); }));
    for (int i = 0; i < 3; ++i) {
      auto p = reportPackage(0x23, 0x24, {{static_cast<uint16_t>(501 + i), 1, 2, 0, 0}});
      provider.dispatch(p);
    }
    // Taken again here so that the limit below covers the destructor and not the start-up wait.
    start = std::chrono::steady_clock::now();
  }  // the writer waits for a report or writes one: both end with the file closed
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::ifstream in(logPath());
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_NE(s.find("01:02:03:004:C501A  1"), std::string::npos) << s;
  EXPECT_NE(s.find("01:02:03:004:C502A  1"), std::string::npos) << s;
  EXPECT_NE(s.find("01:02:03:004:C503A  1"), std::string::npos) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 3);
  // No spare wake-up warning for the stop's own post.
  EXPECT_FALSE(capture.contains("Could not pop message from message queue"));
  utility::resetControllerTimeForTest();
}

TEST_F(WriterFixture, IdleWriterStopsAtOnceAndTheFileIsTruncatedOnEachStart) {
  embtest::FakeLogHack on(true);
  // Cuts the test directory and the slash after it, since writeFile is given a relative path: with
  // "/t/a" as the directory, "/t/a/v/x" becomes "v/x".
  vktest::writeFile(logPath().substr(vktest::testDir().size() + 1), "old line\n");
  ASSERT_TRUE(exists(logPath()));
  for (int round = 0; round < 3; ++round) {
    MessageLogWriter writer(driverQueue, nullptr, &lastConf, &networkMap, &on, &provider);
    ASSERT_TRUE(vktest::waitFor([&] { return writer.isRunning(); }));
  }
  EXPECT_EQ(vktest::readFile(logPath()), "");
}

TEST_F(WriterFixture, UnopenableFileEndsTheThreadWithOneErrorAndClearsRunning) {
  embtest::FakeLogHack on(true);
  // A symbolic link in place of the file is not followed.
  ::mkdir((vktest::varDir() + "/vkcontrol").c_str(), 0755);
  const std::string target = vktest::testDir() + "/elsewhere.txt";
  // The link dangles, as its target is never created; an open that followed it could create the
  // target, which the check on target would show.
  ASSERT_EQ(::symlink(target.c_str(), logPath().c_str()), 0);
  utility::LogCapture capture;
  MessageLogWriter writer(driverQueue, nullptr, &lastConf, &networkMap, &on, &provider);
  ASSERT_TRUE(vktest::waitFor([&] { return capture.contains("MessageLogWriter::run: Cannot open log file ("); }));
  EXPECT_TRUE(vktest::waitFor([&] { return !writer.isRunning(); }));
  EXPECT_FALSE(exists(target));
  // Reports still reach the driver queue.
  auto p = reportPackage(0x23, 0x24, {{501, 1, 2, 0, 0}});
  provider.dispatch(p);
  EXPECT_FALSE(driverQueue.isFilledEmpty());
  EXPECT_EQ(capture.count("Cannot open log file"), 1u);
}

}  // namespace
