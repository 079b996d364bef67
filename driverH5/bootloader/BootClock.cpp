#include "driverH5/bootloader/BootClock.h"

#include <atomic>
#include <chrono>

#include "utility/ControllerTime.h"

namespace bootloader {

namespace {
std::atomic<IBootClock*> installed{nullptr};
}

void setBootClock(IBootClock* clock) { installed.store(clock, std::memory_order_release); }

double getMonotonicSeconds() {
  if (IBootClock* c = installed.load(std::memory_order_acquire)) return c->getMonotonicSeconds();
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(ns) / 1e9;
}

uint64_t getBootControllerTimeUs() {
  if (IBootClock* c = installed.load(std::memory_order_acquire)) return c->getControllerTimeUs();
  return utility::getControllerTimeUs();
}

}  // namespace bootloader
