#include "vkcontrol/actin/modules/ActinModuleLogging.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "platform/actin/EcLogging.h"
#include "platform/actin/EcXmlSerialization.h"
#include "utility/Log.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/startup/StartupConstants.h"

namespace actin {

namespace {

// Kit (spdlog) levels 0 trace ... 6 off to the controller's levels
// (0 error ... 3 debug); -1 drops the line.
int controllerLevel(ecspdlog::level::level_enum level) {
  switch (level) {
    case ecspdlog::level::debug: return utility::LOG_DEBUG;
    case ecspdlog::level::info: return utility::LOG_INFO;
    case ecspdlog::level::warn: return utility::LOG_WARNING;
    case ecspdlog::level::err:
    case ecspdlog::level::critical: return utility::LOG_ERROR;
    default: return -1;
  }
}

// Forwards every kit line it is given; the kit's pattern and formatter are
// not used (the controller's log stamps its own time). Holds no state, so
// any thread that logs through the kit may call it.
class VkControlSink : public ecspdlog::sinks::sink {
 public:
  void log(const ecspdlog::details::log_msg& msg) override {
    const int level = controllerLevel(msg.level);
    if (level < 0) return;
    // Logger name and text are arguments of a constant format; utility::log
    // cuts the line at its text limit.
    utility::log(level, "[ACTIN][%zu][%.*s] %.*s", static_cast<std::size_t>(msg.thread_id),
                 static_cast<int>(msg.logger_name.size()), msg.logger_name.data(), static_cast<int>(msg.payload.size()),
                 msg.payload.data());
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<ecspdlog::formatter>) override {}
};

class EcVkSinkFactory : public EcLogSinkFactory {
 public:
  std::unique_ptr<EcLogSinkFactory> clone() const override { return std::make_unique<EcVkSinkFactory>(*this); }
  const std::string& token() const override {
    static const std::string kToken = "vkSinkFactory";
    return kToken;
  }
  std::shared_ptr<ecspdlog::sinks::sink> createSink() override { return std::make_shared<VkControlSink>(); }
};

constexpr char kConsoleSinkName[] = "console";
constexpr char kDefaultLoggerName[] = "default";

void setDefaultConfiguration(EcLoggingConfiguration& config) {
  utility::log(utility::LOG_INFO, "Applying default console logging configuration for Actin");
  config = EcLoggingConfiguration();
  config.sharedSinkFactories[kConsoleSinkName] = std::make_unique<EcVkSinkFactory>();
  config.loggers[kDefaultLoggerName] = EcSyncLoggerConfiguration{{EcSharedSinkFactory{kConsoleSinkName}}, 0};
}

}  // namespace

void configureActinLogging(const std::string& configurationFolder) {
  // A document may name our sink factory by its token.
  EcLogSinkFactoryRegistry::instance().registerFactory(EcVkSinkFactory{});
  EcLoggingConfiguration config;

  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(configurationFolder, error);
  if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::none)
    throwInternalException(exception::internal::SceReadException(configurationFolder), __FILE__, __LINE__);

  const std::string path = configurationFolder + "/" + startup::kKitLogConfigFileName;
  bool loaded = false;
  if (std::filesystem::exists(path, error)) {
    if (!EcXmlSerializationUtils::readFromFile(path, config, EcLoggingConfiguration::token())) {
      utility::log(utility::LOG_INFO, "Applying Actin logging configuration from \"%s\"", path.c_str());
      loaded = true;
    } else {
      utility::log(utility::LOG_WARNING, "Problem reading the Actin logging configuration from \"%s\"", path.c_str());
    }
  }
  // A loaded document that the kit cannot apply is reported like one that
  // cannot be read, so that the kit never ends up without its log.
  if (loaded && config.apply()) {
    utility::log(utility::LOG_WARNING, "Problem reading the Actin logging configuration from \"%s\"", path.c_str());
    loaded = false;
  }
  if (!loaded) {
    setDefaultConfiguration(config);
    (void)config.apply();
  }
  if (auto logger = EcLogging::defaultLogger()) logger->info("Actin logging configured");
}

}  // namespace actin
