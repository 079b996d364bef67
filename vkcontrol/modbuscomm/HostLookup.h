#pragma once
// Host-name lookups for the Modbus client, kept off the control cycle.
//
// A unit's address names its server by a dotted IPv4 address or by a host
// name. A dotted address is converted at once without any I/O. A host name
// needs the system resolver, which may wait seconds for a name server; the
// unit runs on the 500 Hz thread, so such a lookup runs on the "ModbusLookup"
// worker thread instead. The connection attempt that starts it counts as a
// connect in progress; its result (an address, or the resolver's error code)
// is taken by the unit's next attempt.
//
//   IHostResolver        the blocking resolver call: the seam for tests
//   SystemHostResolver   the system's resolver (IPv4, stream, TCP)
//   HostLookupService    the worker thread and its queue (one per controller)
//   HostLookup           one unit's lookup: at most one outstanding request

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "utility/Semaphore.h"

namespace modbuscomm {

class IHostResolver {
 public:
  virtual ~IHostResolver() = default;
  // Resolves host and service (a decimal port) to the first IPv4 address;
  // 0 and the address, or the resolver's error code (EAI_..., negative on
  // this system). May block.
  virtual int resolve(const std::string& host, const std::string& service, sockaddr_in& address) = 0;
};

class SystemHostResolver : public IHostResolver {
 public:
  int resolve(const std::string& host, const std::string& service, sockaddr_in& address) override;
};

// Converts a dotted IPv4 host and a service without I/O (the resolver with
// the numeric-host flag); 0 and the address, or the resolver's error code.
int resolveNumericHost(const std::string& host, const std::string& service, sockaddr_in& address);

// One lookup request, shared by the unit that asked and the worker.
struct HostLookupRequest {
  std::string host;
  std::string service;
  // Written by the worker before `done` is set.
  int error = 0;
  sockaddr_in address{};
  std::atomic<bool> done{false};
};

class HostLookupService {
 public:
  // The worker thread starts with the first request.
  explicit HostLookupService(std::shared_ptr<IHostResolver> resolver);
  // Stops the worker. A lookup still inside the resolver is left to finish
  // on its own (the thread is detached after a short wait), so that the end
  // of the controller never waits for a name server.
  ~HostLookupService();

  HostLookupService(const HostLookupService&) = delete;
  HostLookupService& operator=(const HostLookupService&) = delete;

  // Queues the request without blocking; false when the queue was busy at
  // this instant or the worker cannot run (the caller asks again later).
  bool submit(const std::shared_ptr<HostLookupRequest>& request);

  // Lookups completed so far (for tests).
  uint32_t completedLookups() const;

 private:
  class Worker;
  std::shared_ptr<Worker> worker_;
};

// One unit's lookup of its host. Without a service every lookup runs at
// once on the caller's thread (for callers outside the control cycle).
class HostLookup {
 public:
  enum class Outcome { Pending, Resolved, Failed };

  explicit HostLookup(HostLookupService* service) : service_(service) {}

  // Dotted IPv4 hosts: converted at once. Host names: the finished result of
  // a lookup of this host and service when there is one (taken, so that the
  // next attempt looks the name up again); otherwise a lookup is started, or
  // left running, and the outcome is Pending. `error` is the resolver's code
  // for Failed.
  Outcome take(const std::string& host, const std::string& service, sockaddr_in& address, int& error);

  bool isPending() const { return request_ != nullptr; }

 private:
  HostLookupService* service_;
  std::shared_ptr<HostLookupRequest> request_;
  bool submitted_ = false;
};

}  // namespace modbuscomm
