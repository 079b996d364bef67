/*
 * Resolves on the caller's thread for dotted addresses or without a service, and otherwise shares
 * a request with the lookup thread and polls its done flag.
 */
#include "vkcontrol/modbuscomm/HostLookup.h"

#include "vkcontrol/motion_control/AddressText.h"

namespace modbuscomm {

HostLookup::Outcome HostLookup::take(const std::string& host, const std::string& service, sockaddr_in& address,
                                     int& error) {
  if (net::isValidIpv4Address(host)) {
    error = resolveNumericHost(host, service, address);
    return error == 0 ? Outcome::Resolved : Outcome::Failed;
  }
  if (service_ == nullptr) {
    error = SystemHostResolver().resolve(host, service, address);
    return error == 0 ? Outcome::Resolved : Outcome::Failed;
  }
  if (request_ != nullptr && request_->done.load(std::memory_order_acquire)) {
    const std::shared_ptr<HostLookupRequest> finished = std::move(request_);
    request_.reset();
    // A finished result for another host or service is dropped, and a new lookup starts below.
    if (finished->host == host && finished->service == service) {
      error = finished->error;
      lastError_ = error;
      if (error != 0) return Outcome::Failed;
      address = finished->address;
      return Outcome::Resolved;
    }
  }
  if (request_ == nullptr) {
    request_ = std::make_shared<HostLookupRequest>();
    request_->host = host;
    request_->service = service;
    submitted_ = false;
  }
  // A refused submission leaves submitted_ false, so the next call offers the same request again.
  if (!submitted_) submitted_ = service_->submit(request_);
  error = lastError_;
  return Outcome::Pending;
}

}  // namespace modbuscomm
