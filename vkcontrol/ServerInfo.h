#pragma once
// The "server.conf" file that tells other tools on the controller computer
// the host name and IPv4 address of the controller.

#include <functional>
#include <string>

// Reads the dotted IPv4 address of a network interface. Returns false, and
// leaves `out` unchanged, when the address cannot be read.
bool getInterfaceAddress(const std::string& interfaceName, std::string& out);

using InterfaceAddressLookup = std::function<bool(const std::string&, std::string&)>;

// Rewrites "<folder>/server.conf" with "[Server]", "host = <name>" and
// "ip = <address of eth1, else eth0, else 0.0.0.0>". Best effort: a folder
// that cannot be written is silently skipped. The file is written as a
// temporary file (never through an existing link) and renamed into place.
void writeServerInfoFile(const std::string& folder,
                         const InterfaceAddressLookup& lookup = getInterfaceAddress);
