#pragma once
// The thread that keeps the history of the boards' application information
// and stores it in "firmware_appinfo.yaml" in the configuration folder
// (VKCONTROL_CONFDIR, else $HOME/.vkcontrol; with neither set the writer
// runs without a file and says so once).
//
// The boot data reader hands it a copy of every application-information
// record (producer side: a free object of its pool receives the copy and is
// queued, and the semaphore is posted in any case, also when the pool was
// empty). The thread reads the file when it starts, merges every record into
// its table (addToHistory) and, once the records have paused for 100 ms,
// rewrites the whole file when the table changed: through a temporary file
// and a rename, so that a power cut never leaves half a history. A change
// merged just before a stop is written before the thread ends.
//
// The table and the changed flag belong to the thread; the stop request and
// the running flag are atomics.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverH5/bootloader/AppInfoHistory.h"
#include "driverH5/bootloader/BootMessages.h"
#include "utility/MessageQueue2.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace bootloader {
namespace appinfowriter {

class ApplicationInfoWriter : public utility::Runnable {
 public:
  static constexpr uint32_t POOL_SIZE = 250;
  static constexpr uint32_t WAIT_US = 100000;
  static constexpr int STOP_POLLS = 20;
  static constexpr int STOP_POLL_MS = 20;

  // The path from the environment (see above).
  ApplicationInfoWriter();
  // A given path; empty: no file.
  explicit ApplicationInfoWriter(std::string path);
  // Stops and joins the thread; queued records are freed unread.
  ~ApplicationInfoWriter() override;
  ApplicationInfoWriter(const ApplicationInfoWriter&) = delete;
  ApplicationInfoWriter& operator=(const ApplicationInfoWriter&) = delete;

  // Starts the thread; throws utility::ThreadStartError when it cannot. A
  // stop asked for before start is forgotten here, never by the thread.
  void start();
  // Asks the thread to stop and waits up to 400 ms for it to end, then
  // cancels it. The thread is joined by join() or the destructor.
  void stop();
  void join();
  bool isRunning() const { return running_.load(); }

  // Producer side, on the bus reader's thread; allocates nothing.
  void offer(const ApplicationInfo& info);

  void* run() override;

  const std::string& getPath() const { return path_; }
  // Records taken from the queue and files written so far (for tests).
  uint64_t getConsumed() const { return consumed_.load(); }
  uint64_t getWrites() const { return writes_.load(); }

 private:
  void drain();
  void updatePendingAppInfo(const ApplicationInfo& info);
  void writeAppInfoFile();

  std::string path_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  bool changed_ = false;
  std::atomic<uint64_t> consumed_{0};
  std::atomic<uint64_t> writes_{0};
  utility::PThread thread_;
  utility::Semaphore newMessage_{0};
  utility::MessageQueue2<ApplicationInfo> queue_{POOL_SIZE};
  AppInfoHistory history_;
};

// The history file's path from the environment; empty when neither
// VKCONTROL_CONFDIR nor HOME is set.
std::string historyFilePathFromEnvironment();

}  // namespace appinfowriter
}  // namespace bootloader
