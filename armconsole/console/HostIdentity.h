#pragma once
// The machine's identity as the status screen shows it.

#include <string>

struct ifaddrs;

namespace logger {

// The host name (gethostname into a zero-filled 1024-byte buffer); empty
// when it cannot be read.
std::string getHostName();

// The numeric IPv4 address of the named interface (the last one when it has
// several), or "No IP" when the interface list cannot be read or the
// interface has no IPv4 address.
std::string getInterfaceAddress(const std::string& interfaceName);

// The same lookup over a given interface list (getifaddrs' form).
std::string getInterfaceAddress(const std::string& interfaceName, const ::ifaddrs* list);

}  // namespace logger
