#pragma once
// The two log threads of the console daemon. Each drains one queue, writes
// every message as a line to its file in the log folder and keeps the newest
// lines in a ring of 4096 x 256 for the console's screens.
//
//   DriverMessageHandler  thread "DriverMessageHandlerThread", the device
//                         layer's driver messages, file "log.txt":
//                           <time of day>:<catalogue text>
//                         ring: "<time of day>: <catalogue text>"
//   LoggerLogHandler      thread "LoggerLogThread", the program's own log
//                         queue, file "internal.log":
//                           <%Y:%m:%d %H:%M:%S> <time of day> <LEVEL  ><text>
//                         ring: "<time of day> <LEVEL  > - <text>"
//
// Both threads are SCHED_OTHER priority 0 with 1 MiB stacks and start in the
// constructor; each file is truncated when its thread starts. A file that
// cannot be opened only loses the file lines: the ring still gets them. The
// files are opened without following a symbolic link (the default log folder
// lies under /tmp). With nothing queued a thread sleeps 8 ms.
//
// stop (also called by the destructor) asks the thread to end: it writes
// what is still queued, at most one pool's worth more, so producers that go
// on logging cannot keep it alive, then closes its file and is joined.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "armconsole/log/CircularStringBuffer.h"
#include "armconsole/log/LogHandler.h"
#include "message/RobotDriverMessage.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"

namespace logger {

// $VKCONTROL_VARDIR (default "/tmp/log") followed by "/logger".
std::string logFolder();

// The part both handlers share: the ring, the count, the file, the thread.
class LogThreadBase : public utility::Runnable, public LogHandler {
 public:
  static constexpr uint32_t kRingCapacity = 4096;
  static constexpr uint32_t kLineLength = 256;
  static constexpr int32_t kStackSize = 0x100000;
  static constexpr unsigned kIdleSleepUs = 8000;

  ~LogThreadBase() override;

  void printLines(uint32_t count, uint32_t offset, std::ostream& out, uint32_t width) const override {
    buffer_.printLines(count, offset, out, width);
  }
  uint32_t lineCount() const override { return buffer_.size(); }
  uint32_t messageCount() const override { return messageCount_.load(std::memory_order_relaxed); }

  // Ends the thread after it has written what is queued; joins it.
  void stop();
  bool isRunning() const { return running_.load(); }
  const utility::PThread& getThread() const { return thread_; }
  const std::string& getFilePath() const { return path_; }

  void* run() override;

 protected:
  LogThreadBase(const char* threadName, std::string path);
  // Starts the thread; the last step of a derived constructor.
  void startThread();
  // Handles one queued message; false when the queue was empty.
  virtual bool handleOne() = 0;
  // The queue's pool size: how many more messages a stopping thread writes.
  virtual uint32_t drainBound() const = 0;
  void writeFileLine(const char* text);
  void pushLine(const char* text) {
    buffer_.push(text);
    messageCount_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  utility::PThread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::string path_;
  std::FILE* file_ = nullptr;  // the thread's only
  CircularStringBuffer buffer_{kRingCapacity, kLineLength};
  std::atomic<uint32_t> messageCount_{0};
};

class DriverMessageHandler : public LogThreadBase {
 public:
  using Queue = utility::MessageQueue2<message::RobotDriverMessage>;
  static constexpr size_t kTextSize = 512;

  // queue: the device layer's driver messages (not owned; may be null).
  explicit DriverMessageHandler(Queue* queue, const std::string& folder = logFolder());
  ~DriverMessageHandler() override;

 private:
  bool handleOne() override;
  uint32_t drainBound() const override { return queue_ != nullptr ? queue_->getCapacity() : 0; }

  Queue* queue_;
};

class LoggerLogHandler : public LogThreadBase {
 public:
  // Stops the console logger first, so that this thread alone drains the
  // program's log queue.
  explicit LoggerLogHandler(const std::string& folder = logFolder());
  ~LoggerLogHandler() override;

 private:
  bool handleOne() override;
  uint32_t drainBound() const override;
};

}  // namespace logger
