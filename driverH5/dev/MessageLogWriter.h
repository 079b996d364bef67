#pragma once
// dev::messagehandler::MessageLogWriter: the board message log. It owns the
// embedded-module report handler, registers it for board messages of type
// 236 and, when "EnableEMBLog" is set in section "HACKS", writes every report
// the handler queues to "$VKCONTROL_VARDIR/vkcontrol/log-emb.txt" (default
// folder "/tmp/log") from its own thread "MessageLogWriterThread", so that
// the board-message thread never waits for the disk.
//
// One line per report: the controller time of day, ":", the report
// formatted with the network-id form of its source.
//
// Stopping: the destructor sets the stop flag and posts the semaphore, so a
// writer waiting for a report wakes, flushes and closes the file; only a
// writer still busy after about 2 ms is cancelled.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/dev/EMBMessageHandler.h"
#include "driverH5/dev/LogElement.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace dev {
namespace messagehandler {

class MessageLogWriter : public utility::Runnable {
 public:
  static constexpr uint32_t kLogQueueCapacity = 100;
  static constexpr const char* kThreadName = "MessageLogWriterThread";

  // Builds the handler on the given objects (see EMBMessageHandler), registers
  // it with the board-message distribution (the process's one provider when
  // none is given), then starts the thread when the log is enabled.
  MessageLogWriter(EMBMessageHandler::DriverMessageQueue& driverMessages,
                   datadatareader::IErrorMessageSubscriber* errorSubscriber, configuration::ILastConf* lastConf,
                   const lowlevelinterface::INetworkMap* networkMap, const configuration::ILogHack* logHack,
                   datadatareader::DataDataProvider* provider = nullptr);
  ~MessageLogWriter() override;

  MessageLogWriter(const MessageLogWriter&) = delete;
  MessageLogWriter& operator=(const MessageLogWriter&) = delete;

  void* run() override;

  // The log file's path: $VKCONTROL_VARDIR (default "/tmp/log") followed by
  // "/vkcontrol/log-emb.txt".
  static std::string logFilePath();
  // One log line of a report, line feed included.
  static std::string formatLine(const LogElement& element);

  bool isRunning() const { return running_.load(); }
  bool isThreadStarted() const { return thread_.isRunning(); }
  EMBMessageHandler& getHandler() { return handler_; }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  utility::PThread thread_;
  utility::Semaphore semaphore_{0};
  EMBMessageHandler::LogQueue logQueue_{kLogQueueCapacity};
  EMBMessageHandler handler_;
};

}  // namespace messagehandler
}  // namespace dev
