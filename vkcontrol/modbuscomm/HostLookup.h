#pragma once
// Host-name lookups for the Modbus client, kept off the control cycle.
//
// A unit's address names its server by a dotted IPv4 address or by a host
// name. A dotted address is converted at once without any I/O. A host name
// needs the system resolver, which may wait seconds for a name server; the
// unit runs on the 500 Hz thread, so such a lookup runs on the "ModbusLookup"
// worker thread instead. The connection attempt that starts it counts as a
// connect in progress; its result (an address, or the resolver's error code)
// is taken as soon as it is there: the unit checks every cycle and connects
// at once.
//
//   net::IHostResolver, net::SystemHostResolver, net::HostLookupService
//                        the resolver seam and the lookup thread, shared
//                        with the rest of the system (net/HostLookup.h)
//   HostLookup           one unit's lookup: at most one outstanding request

#include <netinet/in.h>

#include <memory>
#include <string>

#include "net/HostLookup.h"

namespace modbuscomm {

using net::HostLookupRequest;
using net::HostLookupService;
using net::IHostResolver;
using net::resolveNumericHost;
using net::SystemHostResolver;

// The name of the controller's lookup thread.
inline constexpr const char* kHostLookupThreadName = "ModbusLookup";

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
  // for Failed; for Pending it is the code of the last failed lookup while
  // the name is looked up again (0 when the last one succeeded or none ran),
  // so that a name that does not resolve keeps showing why.
  Outcome take(const std::string& host, const std::string& service, sockaddr_in& address, int& error);

  bool isPending() const { return request_ != nullptr; }
  // A lookup has finished and its result waits to be taken.
  bool isDone() const { return request_ != nullptr && request_->done.load(std::memory_order_acquire); }

 private:
  HostLookupService* service_;
  std::shared_ptr<HostLookupRequest> request_;
  bool submitted_ = false;
  int lastError_ = 0;
};

}  // namespace modbuscomm
