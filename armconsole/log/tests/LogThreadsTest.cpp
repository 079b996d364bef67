#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "armconsole/log/LogThreads.h"
#include "errorcodes/ErrorMessage.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace logger {
namespace {

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> ringLines(const LogHandler& h) {
  std::ostringstream out;
  h.printLines(h.lineCount(), 0, out, 1000);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string makeFolder() {
  const std::string folder = logFolder();
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

TEST(LogThreads, TheLogFolderFollowsTheVariableDataFolder) {
  EXPECT_EQ(logFolder(), vktest::varDir() + "/logger");
}

TEST(DriverMessageHandler, WritesTheTimeOfDayAndCatalogueTextToTheFileAndTheRing) {
  const std::string folder = makeFolder();
  DriverMessageHandler::Queue queue(256);
  DriverMessageHandler handler(&queue, folder);
  EXPECT_EQ(handler.getThread().getName(), "DriverMessageHandlerThread");
  const uint64_t at = 3601001000ull;  // 01:00:01:001
  message::RobotDriverMessage* m = queue.getEmpty();
  ASSERT_NE(m, nullptr);
  m->setErrorWithData(at, 3, 150, 2, 4, 1, 17);
  queue.pushFilled(m);
  ASSERT_TRUE(vktest::waitFor([&] { return handler.messageCount() == 1; }));
  char text[512];
  const uint32_t argument = 17;
  errorcodes::formatErrorMessage(false, text, sizeof(text), 3, 150, 2, 4, 1, &argument);
  ASSERT_EQ(std::string(text).rfind("C150A  2: ", 0), 0u) << text;
  EXPECT_EQ(ringLines(handler), std::vector<std::string>{std::string("01:00:01:001: ") + text});
  handler.stop();
  EXPECT_EQ(fileLines(folder + "/log.txt"), std::vector<std::string>{std::string("01:00:01:001:") + text});
}

TEST(DriverMessageHandler, StopWritesWhatIsQueuedAndJoins) {
  const std::string folder = makeFolder();
  DriverMessageHandler::Queue queue(256);
  {
    // A stale file is truncated when the thread starts.
    std::ofstream stale(folder + "/log.txt");
    stale << "old line\n";
  }
  DriverMessageHandler handler(&queue, folder);
  for (int i = 0; i < 200; ++i) {
    message::RobotDriverMessage* m = queue.getEmpty();
    ASSERT_NE(m, nullptr);
    m->setError(static_cast<uint64_t>(i) * 1000, 3, 2, 150, static_cast<uint32_t>(i));
    queue.pushFilled(m);
  }
  handler.stop();
  EXPECT_FALSE(handler.isRunning());
  EXPECT_EQ(handler.messageCount(), 200u);
  const auto lines = fileLines(folder + "/log.txt");
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines[0].rfind("00:00:00:000:C150A  0", 0), 0u) << lines[0];
  EXPECT_TRUE(queue.isFilledEmpty());
}

TEST(DriverMessageHandler, WithoutAWritableFileTheRingStillGetsTheLinesAndALinkIsNotFollowed) {
  const std::string folder = makeFolder();
  const std::string target = vktest::testDir() + "/elsewhere.txt";
  vktest::writeFile("elsewhere.txt", "keep\n");
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/log.txt").c_str()), 0);
  DriverMessageHandler::Queue queue(16);
  DriverMessageHandler handler(&queue, folder);
  message::RobotDriverMessage* m = queue.getEmpty();
  m->setError(0, 3, 2, 150, 0);
  queue.pushFilled(m);
  ASSERT_TRUE(vktest::waitFor([&] { return handler.lineCount() == 1; }));
  handler.stop();
  EXPECT_EQ(vktest::readFile(target), "keep\n");

  DriverMessageHandler missing(&queue, vktest::testDir() + "/no/such/folder");
  m = queue.getEmpty();
  m->setError(0, 3, 2, 150, 0);
  queue.pushFilled(m);
  EXPECT_TRUE(vktest::waitFor([&] { return missing.lineCount() == 1; }));
}

class LoggerLogHandlerTest : public ::testing::Test {
 protected:
  void TearDown() override { utility::restartConsoleLoggerForTest(); }
};

TEST_F(LoggerLogHandlerTest, WarningsLandInTheFileWithTheDateAndInTheRingWithTheLevel) {
  const std::string folder = makeFolder();
  utility::stopConsoleLogger();
  // Logged before the thread starts: waits in the log queue.
  utility::log(utility::LOG_WARNING, "%s", "early warning");
  {
    LoggerLogHandler handler(folder);
    EXPECT_EQ(handler.getThread().getName(), "LoggerLogThread");
    utility::log(utility::LOG_INFO, "%s", "later info");
    ASSERT_TRUE(vktest::waitFor([&] { return handler.messageCount() >= 2; }));
    const auto ring = ringLines(handler);
    ASSERT_GE(ring.size(), 2u);
    const std::regex ringWarning(R"(^\d\d:\d\d:\d\d:\d{3} WARNING - early warning$)");
    const std::regex ringInfo(R"(^\d\d:\d\d:\d\d:\d{3} INFO    - later info$)");
    EXPECT_TRUE(std::regex_match(ring[0], ringWarning)) << ring[0];
    EXPECT_TRUE(std::regex_match(ring[1], ringInfo)) << ring[1];
  }  // stop: drains and joins
  const auto lines = fileLines(folder + "/internal.log");
  ASSERT_GE(lines.size(), 2u);
  const std::regex fileWarning(R"(^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d \d\d:\d\d:\d\d:\d{3} WARNINGearly warning$)");
  const std::regex fileInfo(R"(^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d \d\d:\d\d:\d\d:\d{3} INFO   later info$)");
  EXPECT_TRUE(std::regex_match(lines[0], fileWarning)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], fileInfo)) << lines[1];
}

TEST_F(LoggerLogHandlerTest, StopDrainsTheLogQueue) {
  const std::string folder = makeFolder();
  utility::stopConsoleLogger();
  LoggerLogHandler handler(folder);
  for (int i = 0; i < 100; ++i) utility::log(utility::LOG_INFO, "burst %d", i);
  handler.stop();
  EXPECT_TRUE(utility::logQueue().isFilledEmpty());
  const auto lines = fileLines(folder + "/internal.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("burst 99"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace logger
