#include "driverH5/bootloader/ApplicationInfoWriter.h"

#include <errno.h>

#include <chrono>
#include <thread>

namespace bootloader {
namespace appinfowriter {

ApplicationInfoWriter::ApplicationInfoWriter()
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "ApplicationInfoWriter", 0x100000) {}

ApplicationInfoWriter::~ApplicationInfoWriter() {
  stop();
  join();
}

void ApplicationInfoWriter::start() { thread_.start(); }

void ApplicationInfoWriter::stop() {
  if (!thread_.isStarted()) return;
  stopRequested_.store(true);
  newMessage_.post();  // wakes a waiting thread at once
  // The thread sets running when it begins; one that has not begun yet sees
  // the request as soon as it does (the request is never cleared).
  for (int i = 0; i < 400 && running_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (running_.load()) thread_.cancel();
}

void ApplicationInfoWriter::join() { thread_.join(); }

void ApplicationInfoWriter::offer(const ApplicationInfo& info) {
  if (ApplicationInfo* slot = queue_.getEmpty()) {
    *slot = info;
    queue_.pushFilled(slot);
  }
  newMessage_.post();
}

void ApplicationInfoWriter::drain() {
  while (ApplicationInfo* record = queue_.popFilled()) {
    queue_.release(record);
    consumed_.fetch_add(1);
  }
}

void* ApplicationInfoWriter::run() {
  running_.store(true);
  while (!stopRequested_.load()) {
    const int r = newMessage_.timedWait(WAIT_US);
    if (r != 0 && r != ETIMEDOUT) continue;
    if (r == 0) {
      drain();
      while (newMessage_.tryWait() == 0) drain();
    }
  }
  running_.store(false);
  return nullptr;
}

}  // namespace appinfowriter
}  // namespace bootloader
