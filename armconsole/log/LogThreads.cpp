#include "armconsole/log/LogThreads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "errorcodes/ErrorBase.h"
#include "errorcodes/ErrorMessage.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace logger {

std::string logFolder() { return utility::getEnvOrDefault("VKCONTROL_VARDIR", "/tmp/log") + "/logger"; }

LogThreadBase::LogThreadBase(const char* threadName, std::string path)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, threadName, kStackSize), path_(std::move(path)) {}

LogThreadBase::~LogThreadBase() { stop(); }

void LogThreadBase::startThread() { thread_.start(); }

void LogThreadBase::stop() {
  stopRequested_.store(true);
  running_.exchange(false);
  thread_.join();
}

void LogThreadBase::writeFileLine(const char* text) {
  if (file_ == nullptr) return;
  std::fputs(text, file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void* LogThreadBase::run() {
  running_.store(true);
  // Truncate; never through a symbolic link planted in a shared folder.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) ::close(fd);
  }
  uint32_t afterStop = 0;
  for (;;) {
    if (stopRequested_.load()) {
      if (afterStop >= drainBound() || !handleOne()) break;
      ++afterStop;
      continue;
    }
    if (!handleOne()) ::usleep(kIdleSleepUs);
  }
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  running_.store(false);
  return nullptr;
}

// ---- driver messages -----------------------------------------------------------
DriverMessageHandler::DriverMessageHandler(Queue* queue, const std::string& folder)
    : LogThreadBase("DriverMessageHandlerThread", folder + "/log.txt"), queue_(queue) {
  startThread();
}

DriverMessageHandler::~DriverMessageHandler() { stop(); }

bool DriverMessageHandler::handleOne() {
  if (queue_ == nullptr) return false;
  message::RobotDriverMessage* queued = queue_->popFilled();
  if (queued == nullptr) return false;
  const message::RobotDriverMessage m = *queued;
  queue_->release(queued);

  const message::RobotDriverMessage::Fields f = m.getFields();
  // A text argument is the text itself; a value argument is its 32 bits.
  const void* argument = nullptr;
  if (f.argumentType == errorcodes::ARGUMENT_TEXT) {
    argument = f.text;
  } else if (f.argumentType != errorcodes::ARGUMENT_NONE) {
    argument = &f.argument;
  }
  char text[kTextSize];
  errorcodes::formatErrorMessage(false, text, sizeof(text), f.source, static_cast<uint16_t>(f.code),
                                 static_cast<uint16_t>(f.subCode), static_cast<uint8_t>(f.reportLevel),
                                 f.argumentType, argument);
  const std::string time = utility::formatTimeOfDay(f.timestamp);
  char fileLine[kTextSize + 32];
  std::snprintf(fileLine, sizeof(fileLine), "%s:%s", time.c_str(), text);
  writeFileLine(fileLine);
  // The ring's line is what fits 256 bytes.
  char line[kTextSize + 32];
  std::snprintf(line, sizeof(line), "%s: %s", time.c_str(), text);
  line[kLineLength - 1] = '\0';
  pushLine(line);
  return true;
}

// ---- the program's own log -------------------------------------------------------
LoggerLogHandler::LoggerLogHandler(const std::string& folder)
    : LogThreadBase("LoggerLogThread", folder + "/internal.log") {
  utility::stopConsoleLogger();
  startThread();
}

LoggerLogHandler::~LoggerLogHandler() { stop(); }

uint32_t LoggerLogHandler::drainBound() const { return utility::logQueue().getCapacity(); }

bool LoggerLogHandler::handleOne() {
  utility::MessageQueue2<utility::LogMessage>& queue = utility::logQueue();
  utility::LogMessage* queued = queue.popFilled();
  if (queued == nullptr) return false;
  const int32_t level = queued->level;
  const uint64_t timeUs = queued->timeUs;
  char text[utility::LOG_TEXT_SIZE];
  std::memcpy(text, queued->text, sizeof(text));
  text[sizeof(text) - 1] = '\0';
  queue.release(queued);

  const std::string time = utility::formatTimeOfDay(timeUs);
  const char* levelName = utility::logLevelName(level);
  char line[kLineLength];
  // The display line is cut at its width on purpose.
  if (std::snprintf(line, sizeof(line), "%s %s - %s", time.c_str(), levelName, text) < 0) line[0] = '\0';

  char date[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof(date), "%Y:%m:%d %H:%M:%S", &local);
  char fileLine[utility::LOG_TEXT_SIZE + 64];
  std::snprintf(fileLine, sizeof(fileLine), "%s %s %s%s", date, time.c_str(), levelName, text);
  writeFileLine(fileLine);
  pushLine(line);
  return true;
}

}  // namespace logger
