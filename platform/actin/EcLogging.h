#pragma once
// The kit's logging: named synchronous loggers built on Debian's spdlog,
// sink factories found by their serializer token, and the logging
// configuration that names both and is read from our own XML document:
//
//   <loggingConfiguration>
//    <sinkFactory name="console" token="vkSinkFactory" />
//    <logger name="default" level="2">
//     <sink name="console" />
//    </logger>
//   </loggingConfiguration>
//
// A logger's level is spdlog's number: 0 trace, 1 debug, 2 info, 3 warn,
// 4 error, 5 critical, 6 off.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace ecspdlog = spdlog;

// Makes the sinks of one kind. The configuration holds one factory per
// shared sink name; every logger that names it writes to the one sink that
// factory made when the configuration was applied.
class EcLogSinkFactory {
 public:
  virtual ~EcLogSinkFactory() = default;
  virtual std::unique_ptr<EcLogSinkFactory> clone() const = 0;
  // The serializer token that names this kind of factory in a document.
  virtual const std::string& token() const = 0;
  virtual std::shared_ptr<ecspdlog::sinks::sink> createSink() = 0;
};

// The factories a document may name, by token. "nullSinkFactory" (discards)
// and "stderrSinkFactory" (standard error) are always there; a program adds
// its own, for example a factory that forwards to its own log.
class EcLogSinkFactoryRegistry {
 public:
  static EcLogSinkFactoryRegistry& instance();
  // Keeps a copy of the prototype under its token, replacing one with the
  // same token.
  void registerFactory(const EcLogSinkFactory& prototype);
  // A new factory for the token, or null when none is registered.
  std::unique_ptr<EcLogSinkFactory> create(const std::string& token) const;

 private:
  EcLogSinkFactoryRegistry();
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<EcLogSinkFactory>> prototypes_;
};

// A reference, by name, to one of the configuration's shared sink factories.
struct EcSharedSinkFactory {
  std::string name;
  bool operator==(const EcSharedSinkFactory&) const = default;
};

struct EcSyncLoggerConfiguration {
  std::vector<EcSharedSinkFactory> sinks;
  int level = 0;  // 0 is trace
  bool operator==(const EcSyncLoggerConfiguration&) const = default;
};

class EcLoggingConfiguration {
 public:
  EcLoggingConfiguration() = default;
  EcLoggingConfiguration(const EcLoggingConfiguration& other);
  EcLoggingConfiguration& operator=(const EcLoggingConfiguration& other);
  EcLoggingConfiguration(EcLoggingConfiguration&&) = default;
  EcLoggingConfiguration& operator=(EcLoggingConfiguration&&) = default;

  // Shared sink factories by name, and loggers by name.
  std::map<std::string, std::unique_ptr<EcLogSinkFactory>> sharedSinkFactories;
  std::map<std::string, EcSyncLoggerConfiguration> loggers;

  // The serializer token of the document's root element.
  static const std::string& token();

  // Creates or reconfigures the named loggers: each gets exactly the sinks
  // it names (one new sink per shared factory) and its level. Fails, with
  // nothing changed, when a logger names a factory the configuration does
  // not hold or a level is outside 0-6.
  std::error_code apply() const;
};

// The kit's logger registry. "default" always exists: with no sinks and
// level trace until a configuration sets it up. Loggers are synchronous and
// may be used from any thread. Applying a configuration replaces a logger
// by a new object; fetch the logger for each use to see the configuration
// in force.
namespace EcLogging {
// The logger with that name, or null.
std::shared_ptr<ecspdlog::logger> getLogger(const std::string& name);
std::shared_ptr<ecspdlog::logger> defaultLogger();
// Returns the registry to its starting state (only "default", no sinks,
// level trace). For tests.
void resetForTesting();
}  // namespace EcLogging
