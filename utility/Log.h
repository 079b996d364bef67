#pragma once
// Process-wide logging.
//
// utility::log() formats the text (at most 255 characters; longer texts are
// cut), stamps it with the controller clock and queues a preallocated record;
// it does no I/O and never blocks for more than two short queue locks. The
// "ConsoleLogger" thread prints one line per record to standard output:
//
//   <wall-clock stamp of printing> <controller time of day of logging> <LEVEL  > - <text>
//   2024-03-05_14:07:09:04567 01:01:01:001 INFO    - text
//
// Every level is printed. While 150 records are waiting, a new message is
// lost without notice. The queue and the logger exist before main; at exit the
// logger prints what is still queued and is joined before the queue is
// destroyed; a log call after that is a no-op.
//
// Outside text is never the format: pass it as a "%s" argument.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "utility/MessageQueue2.h"
#include "utility/PThread.h"

namespace utility {

// Levels.
constexpr int LOG_ERROR = 0;
constexpr int LOG_WARNING = 1;
constexpr int LOG_INFO = 2;
constexpr int LOG_DEBUG = 3;

constexpr uint32_t LOG_QUEUE_CAPACITY = 150;
constexpr size_t LOG_TEXT_SIZE = 256;  // including the terminating NUL

void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlog(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Prints the line at once on the calling thread, bypassing the queue:
// "<wall-clock stamp> <time of day> : <LEVEL  > - <text>". No flush.
void logDirect(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "ERROR  ", "WARNING", "INFO   ", "DEBUG  "; "UNKNOWN" outside 0 to 3.
const char* logLevelName(int level);
// "%02u:%02u:%02u:%03u": hours, minutes, seconds, milliseconds of the day of
// a time in microseconds (taken modulo one day).
std::string formatTimeOfDay(uint64_t microseconds);
// Local wall-clock time "%Y-%m-%d_%H:%M:%S" + ":" + microseconds / 10 in
// five digits.
std::string getWallClockTimestamp();

// One queued record.
class LogMessage {
 public:
  LogMessage();
  virtual ~LogMessage();

  int32_t level = LOG_INFO;
  char text[LOG_TEXT_SIZE];
  uint64_t timeUs = 0;
};

// The process-wide log queue (150 records). A consumer other than the console
// logger (after stopConsoleLogger()) pops records, copies them and releases
// them back to the pool.
MessageQueue2<LogMessage>& logQueue();

// The printer of logQueue() on the thread "ConsoleLogger" (SCHED_OTHER,
// priority 0, 1 MiB stack). There is one process-wide instance.
class ConsoleLogger : public Runnable {
 public:
  ConsoleLogger();  // creates and starts the thread
  ~ConsoleLogger() override;  // stop()

  void* run() override;
  // Sets the stop flag and joins the thread, which prints what is still
  // queued first. Stopping twice is harmless.
  void stop();
  // Starts the thread again after stop() (tests only).
  void restart();

 private:
  std::atomic<bool> stop_{false};
  PThread thread_;
};

// Stops the process-wide console logger: the lines queued so far are
// printed, and from then on nothing more is printed.
void stopConsoleLogger();
// Test only: starts the process-wide console logger again after
// stopConsoleLogger(). Together they let a test stall the logger and wait
// until everything queued has been printed.
void restartConsoleLoggerForTest();

// ---- Test capture ---------------------------------------------------------
// While a sink is set, every log() and logDirect() call also hands its level,
// controller time and formatted (cut) text to the sink, on the calling
// thread, whether or not the record found room in the queue. The console
// output is unchanged. Meant for tests; null removes the sink.
using LogCaptureFn = void (*)(void* context, int level, uint64_t timeUs, const char* text);
void setLogCaptureForTest(LogCaptureFn sink, void* context);

// Convenience sink: collects every logged line for its lifetime (restores
// the previous sink when destroyed). Thread-safe.
//
//   utility::LogCapture capture;
//   runCodeThatLogs();
//   EXPECT_TRUE(capture.contains("Semaphore post operation failed."));
class LogCapture {
 public:
  struct Entry {
    int level;
    uint64_t timeUs;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  std::vector<std::string> lines() const;  // texts only, in logging order
  bool contains(const std::string& substring) const;
  size_t count(const std::string& substring) const;
  void clear();

 private:
  static void sink(void* context, int level, uint64_t timeUs, const char* text);

  struct State;
  State* state_;
  LogCaptureFn previousSink_;
  void* previousContext_;
};

}  // namespace utility
