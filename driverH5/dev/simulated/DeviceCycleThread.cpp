/*
 * Alternates receive and send on a device from its own thread until stop is called, a program
 * shutdown is requested or a call throws a std::exception. The loop has no wait of its own, so
 * receive has to block for the cycle period.
 */
#include "driverH5/dev/simulated/DeviceCycleThread.h"

#include <exception>

#include "utility/Log.h"
#include "utility/StopState.h"

namespace simulation_dev {

DeviceCycleThread::DeviceCycleThread(dev::IRobotDevice& device)
    : device_(device), thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "DeviceCycle", 0) {}

DeviceCycleThread::~DeviceCycleThread() {
  // Stop has to come before join, or join would wait on a loop that was never told to end.
  stop();
  join();
}

void DeviceCycleThread::start() { thread_.start(); }

void DeviceCycleThread::join() { thread_.join(); }

void* DeviceCycleThread::run() {
  try {
    while (!stopRequested_.load(std::memory_order_acquire) && !isShutdownRequested()) {
      device_.receive();
      device_.send(0);
      if (cycles_.fetch_add(1, std::memory_order_acq_rel) == 0)
        utility::log(utility::LOG_INFO, "DeviceCycleThread: first control cycle done");
    }
  } catch (const std::exception& e) {
    // An error in the cycle ends the run, as a failed component does.
    utility::log(utility::LOG_ERROR, "DeviceCycleThread: control cycle failed: %s", e.what());
    requestShutdown(1);
  }
  return nullptr;
}

}  // namespace simulation_dev
