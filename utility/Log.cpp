/*
 * Carries log lines from the calling thread to a printing thread. A call formats its text on its
 * own stack, offers it to the capture sink, then fills a pooled record and queues it; the logger
 * thread pops the record, copies it, returns it to the pool and prints. Function-local statics own
 * the queue and the logger, and atomic state flags tell late callers whether those objects still
 * exist. The capture classes at the end chain sinks, so that nested captures see the same lines.
 */
#include "utility/Log.h"
#include "utility/LogLimiter.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "utility/ControllerTime.h"

namespace utility {
namespace {

// Indexed by level, and padded to seven characters so that the printed columns line up.
constexpr const char* LEVEL_NAMES[4] = {"ERROR  ", "WARNING", "INFO   ", "DEBUG  "};
constexpr int LOGGER_POLL_US = 8000;
constexpr int32_t LOGGER_STACK_SIZE = 0x100000;

// Life of the log queue: 0 not built yet, 1 alive, 2 destroyed at exit.
std::atomic<int> g_queueState{0};
// Log calls currently using the queue; its destruction waits for them.
std::atomic<int> g_inFlight{0};
// Life of the console logger: 0 not built yet, 1 alive, 2 destroyed at exit.
std::atomic<int> g_loggerState{0};
// Set by whoever builds the console logger first.
std::atomic<bool> g_loggerClaimed{false};

struct QueueHolder {
  MessageQueue2<LogMessage> queue{LOG_QUEUE_CAPACITY};
  QueueHolder() { g_queueState.store(1); }
  ~QueueHolder() {
    // The state changes before the count is read, while vlog() raises the count before it reads
    // the state. So either this loop sees the caller and waits, or the caller sees 2 and stays
    // away from the queue.
    g_queueState.store(2);
    while (g_inFlight.load() != 0) sched_yield();
  }
};

// Built on first use, so a log call from another file's static initialiser already finds a working
// queue.
QueueHolder& queueHolder() {
  static QueueHolder holder;
  return holder;
}

struct LoggerHolder {
  // The queue is built first, so that it is destroyed after the logger.
  QueueHolder& queue = queueHolder();
  ConsoleLogger logger;
  LoggerHolder() { g_loggerState.store(1); }
  // Runs before the logger member is destroyed and its thread joined, so from here on stop and
  // restart requests return early.
  ~LoggerHolder() { g_loggerState.store(2); }
};

LoggerHolder& loggerHolder() {
  static LoggerHolder holder;
  return holder;
}

// The exchange lets one caller through to build the logger; others carry on without waiting and
// their records stay queued. As the flag is set before building, a log call made during
// construction does not re-enter the static's initialiser.
void ensureLogger() {
  if (!g_loggerClaimed.exchange(true)) loggerHolder();
}

// The log queue and the console logger run before main.
const bool g_loggingStarted = (ensureLogger(), true);

// Test capture sink.
std::atomic<bool> g_captureOn{false};
// Sink and context change together under captureMutex(); g_captureOn merely spares callers the
// lock while no sink is set.
LogCaptureFn g_sink = nullptr;
void* g_sinkContext = nullptr;

std::mutex& captureMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: usable during exit
  return *m;
}

// The sink is checked again under the lock, as it may have been removed since the flag was read.
// It runs with the mutex held, so a sink must not log: that would lock the same mutex twice.
void capture(int level, uint64_t timeUs, const char* text) {
  if (!g_captureOn.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(captureMutex());
  if (g_sink != nullptr) g_sink(g_sinkContext, level, timeUs, text);
}

// Taking the array by reference keeps sizeof at the full buffer size. A formatting error yields an
// empty text.
void formatText(char (&buffer)[LOG_TEXT_SIZE], const char* format, va_list args) {
  if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0) buffer[0] = '\0';
}

}  // namespace

LogMessage::LogMessage() { std::memset(text, 0, sizeof(text)); }
LogMessage::~LogMessage() = default;

MessageQueue2<LogMessage>& logQueue() { return queueHolder().queue; }

void vlog(int level, const char* format, va_list args) {
  const uint64_t timeUs = getControllerTimeUs();
  char buffer[LOG_TEXT_SIZE];
  formatText(buffer, format, args);
  capture(level, timeUs, buffer);

  g_inFlight.fetch_add(1);
  if (g_queueState.load() != 2) {
    // Covers a log call that runs before g_loggingStarted has been initialised.
    if (!g_loggerClaimed.load(std::memory_order_relaxed)) ensureLogger();
    MessageQueue2<LogMessage>& queue = queueHolder().queue;
    if (LogMessage* record = queue.getEmpty()) {
      record->level = level;
      std::memcpy(record->text, buffer, std::strlen(buffer) + 1);
      record->timeUs = timeUs;
      queue.pushFilled(record);
    }
  }
  // Must come after the last use of the queue: at zero, its destructor may go ahead.
  g_inFlight.fetch_sub(1);
}

void log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(level, format, args);
  va_end(args);
}

void logDirect(int level, const char* format, ...) {
  const uint64_t timeUs = getControllerTimeUs();
  char buffer[LOG_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  formatText(buffer, format, args);
  va_end(args);
  capture(level, timeUs, buffer);
  std::printf("%s %s : %s - %s\n", getWallClockTimestamp().c_str(), formatTimeOfDay(timeUs).c_str(),
              logLevelName(level), buffer);
}

const char* logLevelName(int level) {
  if (level < 0 || level > 3) return "UNKNOWN";
  return LEVEL_NAMES[level];
}

// For example, 3661001000 gives 1 hour, leaves 61001000 for 1 minute, then 1001000 for 1 second
// and 1 millisecond: "01:01:01:001".
std::string formatTimeOfDay(uint64_t microseconds) {
  const uint64_t t = microseconds % 86400000000ULL;
  const auto hours = static_cast<unsigned>(t / 3600000000ULL);
  const auto minutes = static_cast<unsigned>((t % 3600000000ULL) / 60000000ULL);
  const auto seconds = static_cast<unsigned>((t % 60000000ULL) / 1000000ULL);
  const auto millis = static_cast<unsigned>((t % 1000000ULL) / 1000ULL);
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u:%03u", hours, minutes, seconds, millis);
  return buffer;
}

std::string getWallClockTimestamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // Exactly 19 characters of date and time plus the terminator.
  char date[20];
  if (std::strftime(date, sizeof(date), "%Y-%m-%d_%H:%M:%S", &local) == 0) date[0] = '\0';
  char buffer[40];
  // Counts in steps of ten microseconds: 45670 becomes 4567 and prints as "04567".
  std::snprintf(buffer, sizeof(buffer), "%s:%05ld", date, static_cast<long>(tv.tv_usec / 10));
  return buffer;
}

// stop_ is declared before thread_, so it is initialised before the new thread can read it.
ConsoleLogger::ConsoleLogger()
    : thread_(this, PThread::SCHEDULER_OTHER, 0, "ConsoleLogger", LOGGER_STACK_SIZE) {
  thread_.start();
}

ConsoleLogger::~ConsoleLogger() { stop(); }

void* ConsoleLogger::run() {
  MessageQueue2<LogMessage>& queue = queueHolder().queue;
  for (;;) {
    // The flag alone does not end the loop: the queue must also be empty, which is how stop() gets
    // waiting lines printed.
    if (stop_.load(std::memory_order_acquire) && queue.isFilledEmpty()) return nullptr;
    LogMessage* record = queue.popFilled();
    if (record == nullptr) {
      ::usleep(LOGGER_POLL_US);
      continue;
    }
    const int level = record->level;
    const uint64_t timeUs = record->timeUs;
    // The copy lets the record return to the pool before the slow output, so a stalled console
    // holds back no record that is already popped.
    char text[LOG_TEXT_SIZE];
    std::memcpy(text, record->text, sizeof(text));
    text[LOG_TEXT_SIZE - 1] = '\0';
    queue.release(record);
    std::fprintf(stdout, "%s %s %s - %s\n", getWallClockTimestamp().c_str(), formatTimeOfDay(timeUs).c_str(),
                 logLevelName(level), text);
    std::fflush(stdout);
  }
}

void ConsoleLogger::stop() {
  stop_.store(true, std::memory_order_release);
  thread_.join(nullptr);
}

void ConsoleLogger::restart() {
  if (thread_.isRunning()) return;
  // Cleared before the start; otherwise the new thread could find the old flag and an empty queue
  // and leave at once.
  stop_.store(false, std::memory_order_release);
  thread_.start();
}

void stopConsoleLogger() {
  if (g_loggerState.load() == 2) return;
  // Claimed here because the next line builds the logger itself if nobody has yet.
  g_loggerClaimed.store(true);
  loggerHolder().logger.stop();
}

void restartConsoleLoggerForTest() {
  if (g_loggerState.load() == 2) return;
  g_loggerClaimed.store(true);
  loggerHolder().logger.restart();
}

void setLogCaptureForTest(LogCaptureFn sink, void* context) {
  std::lock_guard<std::mutex> guard(captureMutex());
  g_sink = sink;
  g_sinkContext = context;
  g_captureOn.store(sink != nullptr, std::memory_order_release);
}

// The mutex guards entries, as logging threads append while the test reads.
struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

LogCapture::LogCapture() : state_(new State) {
  // The capture sees the first occurrence of every bounded line.
  resetLogLimitersForTest();
  {
    // The inner scope releases the mutex before setLogCaptureForTest() locks it again; holding it
    // across that call would deadlock.
    std::lock_guard<std::mutex> guard(captureMutex());
    previousSink_ = g_sink;
    previousContext_ = g_sinkContext;
  }
  setLogCaptureForTest(&LogCapture::sink, this);
}

LogCapture::~LogCapture() {
  // Sinks run under the capture mutex, so once this returns no call is still using state_ and it
  // can be deleted. Nested captures must end in reverse order, since each puts back the sink it
  // found.
  setLogCaptureForTest(previousSink_, previousContext_);
  delete state_;
}

void LogCapture::sink(void* context, int level, uint64_t timeUs, const char* text) {
  auto* self = static_cast<LogCapture*>(context);
  std::lock_guard<std::mutex> guard(self->state_->mutex);
  self->state_->entries.push_back(Entry{level, timeUs, text});
  if (self->previousSink_ != nullptr) self->previousSink_(self->previousContext_, level, timeUs, text);
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->entries;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<std::string> out;
  out.reserve(state_->entries.size());
  for (const auto& e : state_->entries) out.push_back(e.text);
  return out;
}

bool LogCapture::contains(const std::string& substring) const { return count(substring) > 0; }

// Counts lines, not occurrences: a line holding the substring twice adds one.
size_t LogCapture::count(const std::string& substring) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->entries.begin(), state_->entries.end(), [&](const Entry& e) {
    return e.text.find(substring) != std::string::npos;
  }));
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->entries.clear();
}

}  // namespace utility
