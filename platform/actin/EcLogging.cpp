#include "platform/actin/EcLogging.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/actin/EcErrors.h"

namespace {

class NullSinkFactory : public EcLogSinkFactory {
 public:
  std::unique_ptr<EcLogSinkFactory> clone() const override { return std::make_unique<NullSinkFactory>(); }
  const std::string& token() const override {
    static const std::string t = "nullSinkFactory";
    return t;
  }
  std::shared_ptr<ecspdlog::sinks::sink> createSink() override {
    return std::make_shared<ecspdlog::sinks::null_sink_mt>();
  }
};

class StderrSinkFactory : public EcLogSinkFactory {
 public:
  std::unique_ptr<EcLogSinkFactory> clone() const override { return std::make_unique<StderrSinkFactory>(); }
  const std::string& token() const override {
    static const std::string t = "stderrSinkFactory";
    return t;
  }
  std::shared_ptr<ecspdlog::sinks::sink> createSink() override {
    return std::make_shared<ecspdlog::sinks::stderr_sink_mt>();
  }
};

constexpr char kDefaultLoggerName[] = "default";

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ecspdlog::logger>> loggers;

  Registry() { reset(); }
  void reset() {
    loggers.clear();
    auto logger = std::make_shared<ecspdlog::logger>(kDefaultLoggerName);
    logger->set_level(ecspdlog::level::trace);
    loggers[kDefaultLoggerName] = std::move(logger);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

EcLogSinkFactoryRegistry& EcLogSinkFactoryRegistry::instance() {
  static EcLogSinkFactoryRegistry r;
  return r;
}

EcLogSinkFactoryRegistry::EcLogSinkFactoryRegistry() {
  registerFactory(NullSinkFactory{});
  registerFactory(StderrSinkFactory{});
}

void EcLogSinkFactoryRegistry::registerFactory(const EcLogSinkFactory& prototype) {
  std::lock_guard<std::mutex> lock(mutex_);
  prototypes_[prototype.token()] = prototype.clone();
}

std::unique_ptr<EcLogSinkFactory> EcLogSinkFactoryRegistry::create(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = prototypes_.find(token);
  return it == prototypes_.end() ? nullptr : it->second->clone();
}

EcLoggingConfiguration::EcLoggingConfiguration(const EcLoggingConfiguration& other) : loggers(other.loggers) {
  for (const auto& [name, f] : other.sharedSinkFactories)
    sharedSinkFactories[name] = f ? f->clone() : nullptr;
}

EcLoggingConfiguration& EcLoggingConfiguration::operator=(const EcLoggingConfiguration& other) {
  if (this != &other) {
    EcLoggingConfiguration copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const std::string& EcLoggingConfiguration::token() {
  static const std::string t = "loggingConfiguration";
  return t;
}

std::error_code EcLoggingConfiguration::apply() const {
  for (const auto& [name, logger] : loggers) {
    if (logger.level < 0 || logger.level > 6) return EcXmlObjectSerialization::INVALID_CONTENT_ERROR;
    for (const auto& sink : logger.sinks) {
      const auto it = sharedSinkFactories.find(sink.name);
      if (it == sharedSinkFactories.end() || !it->second) return EcXmlObjectSerialization::INVALID_CONTENT_ERROR;
    }
  }
  // One sink per shared factory that some logger names.
  std::map<std::string, std::shared_ptr<ecspdlog::sinks::sink>> sinks;
  for (const auto& [name, logger] : loggers)
    for (const auto& sink : logger.sinks)
      if (sinks.count(sink.name) == 0) sinks[sink.name] = sharedSinkFactories.at(sink.name)->createSink();

  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, config] : loggers) {
    std::vector<ecspdlog::sink_ptr> own;
    for (const auto& sink : config.sinks)
      if (sinks.at(sink.name)) own.push_back(sinks.at(sink.name));
    // A new logger object replaces the old one, so that a thread logging
    // through a pointer it fetched earlier never sees its sinks change.
    auto logger = std::make_shared<ecspdlog::logger>(name, own.begin(), own.end());
    logger->set_level(static_cast<ecspdlog::level::level_enum>(config.level));
    r.loggers[name] = std::move(logger);
  }
  return {};
}

std::shared_ptr<ecspdlog::logger> EcLogging::getLogger(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.loggers.find(name);
  return it == r.loggers.end() ? nullptr : it->second;
}

std::shared_ptr<ecspdlog::logger> EcLogging::defaultLogger() { return getLogger(kDefaultLoggerName); }

void EcLogging::resetForTesting() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.reset();
}
