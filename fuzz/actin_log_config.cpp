// The robotics kit stand-in's logging configuration read from any text.
//
// Promises checked: reading never crashes; a refused text leaves the
// configuration as it was; an accepted one has only registered factory
// tokens and levels 0-6, applies without error, and its document form reads
// back to the same configuration.
// fuzz-deps: actin_kit utility

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/actin/EcXmlSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string& token = EcLoggingConfiguration::token();

  EcLoggingConfiguration config;
  config.loggers["kept"] = EcSyncLoggerConfiguration{{}, 3};
  const std::error_code ec = EcXmlSerializationUtils::readFromText(text, config, token);
  if (ec) {
    FUZZ_CHECK(config.loggers.size() == 1 && config.loggers.count("kept") == 1);
    FUZZ_CHECK(config.sharedSinkFactories.empty());
    return 0;
  }
  for (const auto& [name, logger] : config.loggers) {
    FUZZ_CHECK(!name.empty() && logger.level >= 0 && logger.level <= 6);
    for (const auto& sink : logger.sinks) FUZZ_CHECK(config.sharedSinkFactories.count(sink.name) == 1);
  }
  for (const auto& [name, factory] : config.sharedSinkFactories) {
    FUZZ_CHECK(factory != nullptr);
    FUZZ_CHECK(EcLogSinkFactoryRegistry::instance().create(factory->token()) != nullptr);
  }
  const std::string written = EcXmlSerializationUtils::toXml(config, token);
  EcLoggingConfiguration again;
  FUZZ_CHECK(!EcXmlSerializationUtils::readFromText(written, again, token));
  FUZZ_CHECK(again.loggers == config.loggers);
  FUZZ_CHECK(EcXmlSerializationUtils::toXml(again, token) == written);
  FUZZ_CHECK(!config.apply());
  EcLogging::resetForTesting();
  return 0;
}
