#include "driverH5/dev/MessageLogWriter.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "errorcodes/ErrorMessage.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace dev {
namespace messagehandler {

namespace {

constexpr int32_t kStackSize = 1024 * 1024;
constexpr int kStopPolls = 50;
constexpr useconds_t kStopPollUs = 40;
constexpr size_t kReportTextSize = 299;

// Closes the log file when the writer leaves run, also by cancellation
// (which unwinds the stack).
class LogFile {
 public:
  explicit LogFile(FILE* file) : file_(file) {}
  ~LogFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  FILE* get() const { return file_; }
  void close() {
    if (file_ == nullptr) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  FILE* file_;
};

// Creates or truncates the log file. The default folder lies below /tmp,
// so a symbolic link in place of the file is refused rather than followed.
FILE* openLogFile(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    const std::string::size_type parentSlash = folder.rfind('/');
    if (parentSlash != std::string::npos && parentSlash > 0) ::mkdir(folder.substr(0, parentSlash).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) ::close(fd);
  return file;
}

// Lets a cancellation in only while the writer waits for a report, never
// while it holds the queue's lock or writes the file.
int waitCancellable(utility::Semaphore& semaphore) {
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
  const int result = semaphore.wait();
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  return result;
}

}  // namespace

MessageLogWriter::MessageLogWriter(EMBMessageHandler::DriverMessageQueue& driverMessages,
                                   datadatareader::IErrorMessageSubscriber* errorSubscriber,
                                   configuration::ILastConf* lastConf,
                                   const lowlevelinterface::INetworkMap* networkMap,
                                   const configuration::ILogHack* logHack, datadatareader::DataDataProvider* provider)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, kThreadName, kStackSize),
      handler_(driverMessages, semaphore_, logQueue_, errorSubscriber, lastConf, networkMap, logHack) {
  if (provider == nullptr) provider = datadatareader::DataDataProvider::getInstance();
  provider->subscribe(&handler_);
  if (handler_.isLogEnabled()) thread_.start();
}

MessageLogWriter::~MessageLogWriter() {
  stopRequested_.store(true);
  if (thread_.isRunning()) {
    // Wakes a writer waiting for a report, so that it flushes and closes.
    semaphore_.post();
    bool stopped = false;
    for (int i = 0; i < kStopPolls && !stopped; ++i) {
      ::usleep(kStopPollUs);
      stopped = !running_.load();
    }
    if (!stopped) thread_.cancel();
    thread_.join();
  }
  // The handler leaves the distribution when it is destroyed (before the
  // queue and the semaphore it uses).
}

std::string MessageLogWriter::logFilePath() {
  return utility::getEnvOrDefault("VKCONTROL_VARDIR", "/tmp/log") + "/vkcontrol/log-emb.txt";
}

std::string MessageLogWriter::formatLine(const LogElement& element) {
  char text[kReportTextSize];
  const ReportArgument argument(element.data);
  errorcodes::formatErrorMessage(true, text, sizeof(text), static_cast<int8_t>(element.sourceAddress), element.code,
                                 element.subCode, element.reportLevel, element.dataType, argument.bytes,
                                 sizeof(element.data));
  std::string line = utility::formatTimeOfDay(element.timestamp);
  line += ':';
  line += text;
  line += '\n';
  return line;
}

void* MessageLogWriter::run() {
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  running_.store(true);

  const std::string path = logFilePath();
  LogFile file(openLogFile(path));
  if (file.get() == nullptr) {
    utility::log(utility::LOG_ERROR, "MessageLogWriter::%s: Cannot open log file (%s).", "run", path.c_str());
    running_.store(false);
    return nullptr;
  }

  while (!stopRequested_.load()) {
    const int waited = waitCancellable(semaphore_);
    if (waited == EINTR) continue;
    if (stopRequested_.load()) break;
    LogElement* queued = logQueue_.popFilled();
    if (queued == nullptr) {
      utility::log(utility::LOG_WARNING, "Could not pop message from message queue");
      continue;
    }
    const LogElement element = *queued;
    logQueue_.release(queued);
    const std::string line = formatLine(element);
    std::fwrite(line.data(), 1, line.size(), file.get());
  }

  // Reports still queued at the stop are written too.
  while (LogElement* queued = logQueue_.popFilled()) {
    const LogElement element = *queued;
    logQueue_.release(queued);
    const std::string line = formatLine(element);
    std::fwrite(line.data(), 1, line.size(), file.get());
  }
  file.close();
  running_.store(false);
  return nullptr;
}

}  // namespace messagehandler
}  // namespace dev
