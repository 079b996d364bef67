#pragma once
// simulation_dev::DeviceCycleThread: runs the control cycle of a device
// that paces itself (the simulated arm's receive sleeps out the cycle
// period): receive, then send, until stopped. The start-up drives the
// simulated arm with it until the runtime machine takes the cycle over.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/IRobotDevice.h"
#include "utility/PThread.h"

namespace simulation_dev {

class DeviceCycleThread : public utility::Runnable {
 public:
  explicit DeviceCycleThread(dev::IRobotDevice& device);
  ~DeviceCycleThread() override;

  void start();
  // Asks the loop to end after the cycle in progress.
  void stop() { stopRequested_.store(true, std::memory_order_release); }
  // Waits for the loop's end.
  void join();
  // Completed cycles.
  uint64_t getCycleCount() const { return cycles_.load(std::memory_order_acquire); }

  void* run() override;

 private:
  dev::IRobotDevice& device_;
  utility::PThread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<uint64_t> cycles_{0};
};

}  // namespace simulation_dev
