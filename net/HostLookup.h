#pragma once
// Host-name lookups that must not block the calling thread.
//
// A dotted IPv4 address converts without any I/O (resolveNumericHost). A host
// name needs the system resolver, which may wait seconds for a name server;
// callers on a fixed-period thread hand such lookups to a HostLookupService,
// whose worker thread runs them and marks each request done.
//
//   IHostResolver        the blocking resolver call: the seam for tests, so
//                        that a failing or hanging resolver can be injected
//   SystemHostResolver   the system's resolver (IPv4, stream, TCP) through
//                        net::AddressInfo
//   HostLookupRequest    one request, shared by the caller and the worker
//   HostLookupService    the worker thread and its queue

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace net {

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

// Converts a numeric IPv4 host and a numeric service without I/O (the
// resolver with the numeric-host and numeric-service flags); 0 and the
// address, or the resolver's error code.
int resolveNumericHost(const std::string& host, const std::string& service, sockaddr_in& address);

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
  // The worker thread (named threadName, at most 15 characters) starts at
  // once; a null resolver means the system's.
  explicit HostLookupService(std::shared_ptr<IHostResolver> resolver, const char* threadName = "HostLookup");
  // Stops the worker. A lookup still inside the resolver is left to finish
  // on its own (the thread is detached after a short wait), so that ending
  // the service never waits for a name server.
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

}  // namespace net
