// The kit's named loggers, sink factories and the logging configuration
// read from XML.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/actin/EcErrors.h"
#include "platform/actin/EcXmlSerialization.h"
#include "platform/actin/tests/KitLogTestSupport.h"

namespace {

using kit_test::CapturedLines;
using kit_test::CaptureSinkFactory;
using kit_test::LoggedLine;

// Loggers, the factory registry and the captured lines are process-wide, so each test starts from
// reset loggers and an empty list, and resets the loggers again for whatever runs next. The
// capture factory has to be registered before a document is read, since an unregistered token is a
// read error.
class KitLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    EcLogging::resetForTesting();
    EcLogSinkFactoryRegistry::instance().registerFactory(CaptureSinkFactory{});
    CapturedLines::instance().take();
  }
  void TearDown() override { EcLogging::resetForTesting(); }
};

// Both loggers name "console", which lets the tests check sharing, and "shm" has no level, which
// exercises the default.
const std::string kValid = R"(<loggingConfiguration>
 <sinkFactory name="console" token="captureSinkFactory" />
 <sinkFactory name="quiet" token="nullSinkFactory" />
 <logger name="default" level="2">
  <sink name="console" />
 </logger>
 <logger name="shm">
  <sink name="console" />
  <sink name="quiet" />
 </logger>
</loggingConfiguration>
)";

TEST_F(KitLogging, TheDefaultLoggerExistsWithoutSinksAtTraceUntilConfigured) {
  const auto logger = EcLogging::defaultLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->name(), "default");
  EXPECT_TRUE(logger->sinks().empty());
  EXPECT_EQ(logger->level(), ecspdlog::level::trace);
  // A name that was not configured gives null and does not create a logger. Only "default" is
  // there from the start.
  EXPECT_EQ(EcLogging::getLogger("shm"), nullptr);
}

TEST_F(KitLogging, AValidDocumentReadsAndAppliesLoggersWithSharedSinksAndLevels) {
  EcLoggingConfiguration config;
  // An error_code converts to true when it holds an error, so ASSERT_FALSE here means the read
  // succeeded.
  ASSERT_FALSE(EcXmlSerializationUtils::readFromText(kValid, config, EcLoggingConfiguration::token()));
  ASSERT_EQ(config.sharedSinkFactories.size(), 2u);
  EXPECT_EQ(config.sharedSinkFactories.at("console")->token(), "captureSinkFactory");
  EXPECT_EQ(config.sharedSinkFactories.at("quiet")->token(), "nullSinkFactory");
  EXPECT_EQ(config.loggers.at("default"), (EcSyncLoggerConfiguration{{{"console"}}, 2}));
  // A logger without a level is at trace.
  EXPECT_EQ(config.loggers.at("shm"), (EcSyncLoggerConfiguration{{{"console"}, {"quiet"}}, 0}));

  // The counter runs on across tests, so only the difference made by this apply() counts.
  const int before = CaptureSinkFactory::created;
  ASSERT_FALSE(config.apply());
  // Both loggers name "console": one sink serves them.
  EXPECT_EQ(CaptureSinkFactory::created, before + 1);
  // Compares pointers: the two loggers must hold the same sink object, not two alike.
  EXPECT_EQ(EcLogging::getLogger("shm")->sinks().at(0), EcLogging::defaultLogger()->sinks().at(0));

  // Level 2 is info, so debug (1) is dropped and info passes, while "shm" at level 0 lets trace
  // through. The expected list also fixes the order in which lines arrive.
  EcLogging::defaultLogger()->debug("dropped below info");
  EcLogging::defaultLogger()->info("kept {}", 1);
  EcLogging::getLogger("shm")->trace("trace passes on shm");
  const std::vector<LoggedLine> expected{{"default", 2, "kept 1"}, {"shm", 0, "trace passes on shm"}};
  EXPECT_EQ(CapturedLines::instance().take(), expected);

  // The document form reads back to the same configuration.
  EcLoggingConfiguration again;
  ASSERT_FALSE(EcXmlSerializationUtils::readFromText(
      EcXmlSerializationUtils::toXml(config, EcLoggingConfiguration::token()), again, EcLoggingConfiguration::token()));
  // Loggers compare by value. The factories are held by pointer and differ between the two
  // configurations, so they are compared by token.
  EXPECT_EQ(again.loggers, config.loggers);
  EXPECT_EQ(again.sharedSinkFactories.at("quiet")->token(), "nullSinkFactory");
}

TEST_F(KitLogging, AMalformedOrInvalidDocumentIsAnErrorAndLeavesTheConfigurationAsItWas) {
  using E = EcXmlObjectSerialization::ErrorCodes;
  // Each case pairs a document with the exact error it must give. Text that the parser refuses,
  // document type declarations included, is PARSE_ERROR; well-formed XML with the right root but
  // unacceptable content is INVALID_CONTENT_ERROR.
  const struct {
    const char* what;
    std::string text;
    E error;
  } cases[] = {
      {"not XML", "<loggingConfiguration><logger", E::PARSE_ERROR},
      {"empty", "", E::PARSE_ERROR},
      {"another root", "<other />", E::WRONG_ROOT_ERROR},
      {"a document type declaration",
       "<!DOCTYPE loggingConfiguration [<!ENTITY x \"default\">]><loggingConfiguration><logger name=\"&x;\" "
       "/></loggingConfiguration>",
       E::PARSE_ERROR},
      {"an external entity",
       "<!DOCTYPE l [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><loggingConfiguration>&x;</loggingConfiguration>",
       E::PARSE_ERROR},
      {"an include", "<loggingConfiguration xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"a.xml\" "
                     "/></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"an unknown element", "<loggingConfiguration><sinks /></loggingConfiguration>", E::INVALID_CONTENT_ERROR},
      {"a logger without a name", "<loggingConfiguration><logger /></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"a repeated logger", "<loggingConfiguration><logger name=\"a\" /><logger name=\"a\" /></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"a level above off", "<loggingConfiguration><logger name=\"a\" level=\"7\" /></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"a level that is no number", "<loggingConfiguration><logger name=\"a\" level=\"2x\" /></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"an unregistered token",
       "<loggingConfiguration><sinkFactory name=\"s\" token=\"fileSinkFactory\" /></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
      {"a sink that is not declared",
       "<loggingConfiguration><logger name=\"a\"><sink name=\"nowhere\" /></logger></loggingConfiguration>",
       E::INVALID_CONTENT_ERROR},
  };
  for (const auto& c : cases) {
    EcLoggingConfiguration config;
    // The configuration is filled first, so that the two loggers and two factories counted below
    // show that the failed read removed and added nothing.
    ASSERT_FALSE(EcXmlSerializationUtils::readFromText(kValid, config, EcLoggingConfiguration::token()));
    const std::error_code ec = EcXmlSerializationUtils::readFromText(c.text, config, EcLoggingConfiguration::token());
    EXPECT_EQ(ec, make_error_code(c.error)) << c.what;
    // The category name is a C string. Wrapping one side in std::string compares the characters
    // and not the addresses.
    EXPECT_EQ(ec.category().name(), std::string("EcXmlObjectSerialization::ErrorCodes")) << c.what;
    EXPECT_EQ(config.loggers.size(), 2u) << c.what;
    EXPECT_EQ(config.sharedSinkFactories.size(), 2u) << c.what;
  }
}

TEST_F(KitLogging, FilesAreReadWholeAndAMissingFileIsAnError) {
  // HOME must be set to a writable folder that holds neither actinLogConfig.xml nor fifo.xml: the
  // first read expects no file, and mkfifo fails on a name that exists.
  const std::string dir = std::getenv("HOME");
  const std::string path = dir + "/actinLogConfig.xml";
  EcLoggingConfiguration config;
  EXPECT_EQ(EcXmlSerializationUtils::readFromFile(path, config, EcLoggingConfiguration::token()),
            make_error_code(EcXmlObjectSerialization::FILE_OPEN_ERROR));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path) << kValid;
  ASSERT_FALSE(EcXmlSerializationUtils::readFromFile(path, config, EcLoggingConfiguration::token()));
  EXPECT_EQ(config.loggers.size(), 2u);
  // A folder is not a file, and a FIFO is refused without blocking.
  EXPECT_TRUE(EcXmlSerializationUtils::readFromFile(dir, config, EcLoggingConfiguration::token()));
  const std::string fifo = dir + "/fifo.xml";
  // Nothing opens the write end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(EcXmlSerializationUtils::readFromFile(fifo, config, EcLoggingConfiguration::token()),
            make_error_code(EcXmlObjectSerialization::FILE_OPEN_ERROR));
}

TEST_F(KitLogging, ApplyingReplacesALoggersSinksAndRefusesUnknownSinksWithNothingChanged) {
  EcLoggingConfiguration config;
  ASSERT_FALSE(EcXmlSerializationUtils::readFromText(kValid, config, EcLoggingConfiguration::token()));
  ASSERT_FALSE(config.apply());
  // Holding the pointer keeps this logger alive after a later apply() puts another in its place.
  const auto applied = EcLogging::defaultLogger();

  // A configuration naming a sink it does not hold changes nothing.
  EcLoggingConfiguration bad;
  bad.loggers["default"] = EcSyncLoggerConfiguration{{{"missing"}}, 4};
  // This logger is acceptable by itself. Its absence after the failed apply() shows that nothing
  // is installed when another logger in the configuration is refused.
  bad.loggers["other"] = EcSyncLoggerConfiguration{{}, 0};
  EXPECT_TRUE(bad.apply());
  EXPECT_EQ(EcLogging::defaultLogger(), applied);
  EXPECT_EQ(EcLogging::getLogger("other"), nullptr);

  // A copy holds its own factories and applies like the original.
  EcLoggingConfiguration copy = config;
  copy.loggers["default"].level = 4;
  copy.loggers["default"].sinks = {{"quiet"}};
  ASSERT_FALSE(copy.apply());
  // Copying a configuration clones its factories, so the two hold different objects.
  EXPECT_NE(copy.sharedSinkFactories.at("console").get(), config.sharedSinkFactories.at("console").get());
  // An error passes level 4, so the empty list shows that the sink was replaced, not that the
  // level filtered the line.
  EcLogging::defaultLogger()->error("to the null sink");
  EXPECT_TRUE(CapturedLines::instance().take().empty());
  EXPECT_EQ(EcLogging::defaultLogger()->level(), ecspdlog::level::err);
  // The logger fetched before keeps the sinks it had.
  applied->info("through the earlier logger");
  EXPECT_EQ(CapturedLines::instance().take().size(), 1u);
}

}  // namespace
