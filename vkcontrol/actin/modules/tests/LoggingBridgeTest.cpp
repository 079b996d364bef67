// The kit's log lines in the controller's log: the default configuration,
// a configuration file, the level mapping and the line format.

#include <gtest/gtest.h>

#include <cctype>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleLogging.h"
#include "platform/actin/EcLogging.h"

namespace {

class LoggingBridge : public ::testing::Test {
 protected:
  void SetUp() override { EcLogging::resetForTesting(); }
  void TearDown() override { EcLogging::resetForTesting(); }
  // The captured lines as "<level> <text>".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : capture.entries()) out.push_back(std::to_string(e.level) + " " + e.text);
    return out;
  }
  // The text with the thread id replaced by "T".
  static std::string withoutThread(const std::string& text) {
    const std::string prefix = "[ACTIN][";
    const auto start = text.find(prefix);
    if (start == std::string::npos) return text;
    const auto digits = start + prefix.size();
    auto end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == digits || end >= text.size() || text[end] != ']') return text;
    return text.substr(0, digits) + "T" + text.substr(end);
  }
  utility::LogCapture capture;
};

TEST_F(LoggingBridge, AFolderWithoutAFileGetsTheDefaultConfigurationAndKitLinesArriveMapped) {
  actin::configureActinLogging(vktest::confDir());
  auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "2 Applying default console logging configuration for Actin");
  EXPECT_EQ(withoutThread(logged[1]), "2 [ACTIN][T][default] Actin logging configured");
  capture.clear();

  const auto logger = EcLogging::defaultLogger();
  logger->trace("dropped");
  logger->debug("d");
  logger->info("i");
  logger->warn("w");
  logger->error("e");
  logger->critical("c");
  logged = lines();
  for (std::string& l : logged) l = withoutThread(l);
  EXPECT_EQ(logged, (std::vector<std::string>{"3 [ACTIN][T][default] d", "2 [ACTIN][T][default] i",
                                              "1 [ACTIN][T][default] w", "0 [ACTIN][T][default] e",
                                              "0 [ACTIN][T][default] c"}));
  capture.clear();

  // The world model's errors: internal at ERROR, user errors at DEBUG.
  const int line = __LINE__ + 1;
  EXPECT_ANY_THROW(actin::throwInternalException(actin::exception::internal::ManipNotFoundException("%s{}"), __FILE__, line));
  EXPECT_ANY_THROW(actin::throwRuntimeException(
      actin::exception::ObjectNotFoundException(actin::ObjectType::Frame, "%n"), "dir/Frames.cpp", 9));
  logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(withoutThread(logged[0]), "0 [ACTIN][T][default] (LoggingBridgeTest.cpp:" + std::to_string(line) +
                                          "): Manipulator '%s{}' was not found.");
  EXPECT_EQ(withoutThread(logged[1]),
            "3 [ACTIN][T][default] (Frames.cpp:9): EXCEPTION: No object with type 'frame' and name '%n' exists.");
  // The thread id is the logging thread's, in decimal.
  EXPECT_NE(withoutThread(logged[0]), logged[0]);

  // A line longer than the log's limit is cut, prefix included.
  capture.clear();
  logger->info("{}", std::string(400, 'x'));
  logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].size(), 2u + 255u);
}

TEST_F(LoggingBridge, AConfigurationFileIsAppliedAndABadOneFallsBackWithAWarning) {
  const std::string good =
      "<loggingConfiguration>\n"
      " <sinkFactory name=\"vk\" token=\"vkSinkFactory\"/>\n"
      " <logger name=\"default\" level=\"3\"><sink name=\"vk\"/></logger>\n"
      "</loggingConfiguration>\n";
  const std::string path = vktest::writeFile("conf/actinLogConfig.xml", good);
  const std::string folder = vktest::testDir() + "/conf";
  // A trailing "/" still finds the file (with two slashes in the path).
  actin::configureActinLogging(folder + "/");
  auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "2 Applying Actin logging configuration from \"" + folder + "//actinLogConfig.xml\"");
  // The file's level: warnings and above, so "configured" (info) is not seen.
  EcLogging::defaultLogger()->info("below");
  EcLogging::defaultLogger()->warn("above");
  logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(withoutThread(logged[1]), "1 [ACTIN][T][default] above");

  // Not XML, another format, and a document naming an unknown factory: each
  // gives the warning, then the default configuration.
  for (const std::string& bad :
       {std::string("<loggingConfiguration"), std::string("<ecLogging><logger/></ecLogging>"),
        std::string("<loggingConfiguration><sinkFactory name=\"x\" token=\"nope\"/></loggingConfiguration>")}) {
    vktest::writeFile("conf/actinLogConfig.xml", bad);
    capture.clear();
    actin::configureActinLogging(folder);
    logged = lines();
    ASSERT_EQ(logged.size(), 3u) << bad;
    EXPECT_EQ(logged[0], "1 Problem reading the Actin logging configuration from \"" + path + "\"");
    EXPECT_EQ(logged[1], "2 Applying default console logging configuration for Actin");
    EXPECT_EQ(withoutThread(logged[2]), "2 [ACTIN][T][default] Actin logging configured");
  }
}

TEST_F(LoggingBridge, AMissingFolderIsAnInternalError) {
  try {
    actin::configureActinLogging(vktest::testDir() + "/absent");
    ADD_FAILURE() << "a missing folder accepted";
  } catch (const actin::exception::internal::SceReadException& e) {
    EXPECT_EQ(e.number(), 1037);
  }
  EXPECT_TRUE(capture.lines().empty());  // the kit logger had no sink yet
}

}  // namespace
