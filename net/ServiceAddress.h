#pragma once
// Splits a service address such as "http://host:8080/RPC2" into its parts.

#include <cstdint>
#include <string>

namespace net {

struct ServiceAddress {
  std::string protocol;  // lower case, empty without "://"
  std::string host;      // lower case
  int32_t port = 0;      // 0 when absent or not a number
  std::string path;      // from the first '/' after the host on, unchanged

  ServiceAddress() = default;
  explicit ServiceAddress(const std::string& address);

  // The remote-call client calls the protocol the scheme.
  const std::string& scheme() const { return protocol; }
};

using ServerAddress = ServiceAddress;

}  // namespace net
