#pragma once
// The thread that keeps the history of the boards' application information.
// The boot data reader hands it a copy of every application-information
// record (producer side: a free object of its pool receives the copy and is
// queued, and the semaphore is posted in any case, also when the pool was
// empty). Its thread drains the queue; this body drops the records.

#include <atomic>
#include <cstdint>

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

  ApplicationInfoWriter();
  // Stops and joins the thread; queued records are freed unread.
  ~ApplicationInfoWriter() override;
  ApplicationInfoWriter(const ApplicationInfoWriter&) = delete;
  ApplicationInfoWriter& operator=(const ApplicationInfoWriter&) = delete;

  // Starts the thread; throws utility::ThreadStartError when it cannot.
  void start();
  // Asks the thread to stop and waits up to 400 ms for it to end, then
  // cancels it. The thread is joined by join() or the destructor.
  void stop();
  void join();
  bool isRunning() const { return running_.load(); }

  // Producer side, on the bus reader's thread; allocates nothing.
  void offer(const ApplicationInfo& info);

  void* run() override;

  // Records taken from the queue so far (for tests).
  uint64_t getConsumed() const { return consumed_.load(); }

 private:
  void drain();

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> consumed_{0};
  utility::PThread thread_;
  utility::Semaphore newMessage_{0};
  utility::MessageQueue2<ApplicationInfo> queue_{POOL_SIZE};
};

}  // namespace appinfowriter
}  // namespace bootloader
