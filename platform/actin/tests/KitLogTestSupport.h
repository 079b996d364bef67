/*
 * Captured messages end up in one process-wide list. The factory, once registered under its token,
 * creates sinks that copy each message into that list, and take() hands the lines over and empties
 * it. The list has its own mutex because the lock in base_sink covers a single sink, while several
 * may write at once. Lines outlive the loggers that wrote them, so a test wanting a fresh start
 * calls take() first.
 */
#pragma once
// A sink factory for tests of the kit's logging: its sinks record every
// line (logger name, level, text) in one shared list.

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "platform/actin/EcLogging.h"

namespace kit_test {

struct LoggedLine {
  std::string logger;
  int level;
  std::string text;
  bool operator==(const LoggedLine&) const = default;
};

class CapturedLines {
 public:
  static CapturedLines& instance() {
    static CapturedLines c;
    return c;
  }
  void add(LoggedLine line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<LoggedLine> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

class CaptureSink : public ecspdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const ecspdlog::details::log_msg& msg) override {
    // The message holds views into the caller's buffers, so name and text are copied before the
    // call returns.
    CapturedLines::instance().add({std::string(msg.logger_name.data(), msg.logger_name.size()),
                                   static_cast<int>(msg.level), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

class CaptureSinkFactory : public EcLogSinkFactory {
 public:
  static const std::string& kToken() {
    static const std::string t = "captureSinkFactory";
    return t;
  }
  std::unique_ptr<EcLogSinkFactory> clone() const override { return std::make_unique<CaptureSinkFactory>(); }
  const std::string& token() const override { return kToken(); }
  std::shared_ptr<ecspdlog::sinks::sink> createSink() override {
    ++created;
    return std::make_shared<CaptureSink>();
  }
  // Shared by all instances, clones included, and never reset; compare it before and after a step.
  inline static int created = 0;
};

// Sends every line of the "default" logger to the capture list.
inline void captureDefaultLogger() {
  EcLogSinkFactoryRegistry::instance().registerFactory(CaptureSinkFactory{});
  EcLoggingConfiguration config;
  config.sharedSinkFactories["capture"] = std::make_unique<CaptureSinkFactory>();
  config.loggers["default"] = EcSyncLoggerConfiguration{{{"capture"}}, 0};
  (void)config.apply();
  CapturedLines::instance().take();
}

}  // namespace kit_test
