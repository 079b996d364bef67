#pragma once
// The two views of the script watchdog service that the EtherNet/IP
// environment of a program uses (WatchdogService.h implements both). A
// watchdog is keyed by the 32-bit hash of the instance it watches.

#include <cstdint>
#include <memory>

namespace runtime {

class EIPSharedMemoryInstance;

class IWatchdog {
 public:
  virtual ~IWatchdog() = default;
  // Unknown ids raise unknownRuntimeErrorException ("... id not found").
  virtual void startWatchdog(std::uint32_t id) = 0;
  virtual void stopWatchdog(std::uint32_t id) = 0;
  // Removes the watchdog; an unknown id only logs.
  virtual void clearWatchDog(std::uint32_t id) = 0;
};

class IEIPWatchdogBuilder {
 public:
  virtual ~IEIPWatchdogBuilder() = default;
  // Arms (or re-arms) the watchdog of `id` on the instance's change counter:
  // frequency in hertz, 0 < frequency <= 10 (else std::out_of_range);
  // action 0 log only, 1 pause, 2 stop the program.
  virtual void createWatchdog(std::uint32_t id, double frequency, std::int32_t action,
                              std::shared_ptr<EIPSharedMemoryInstance> instance) = 0;
};

}  // namespace runtime
