/*
 * Fetches the host name and an interface's numeric IPv4 address, giving text even on failure. The
 * one-argument lookup obtains the system's list, searches it through the two-argument one, then
 * frees it; the result is a copied string.
 */
#include "armconsole/console/HostIdentity.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace logger {

std::string getHostName() {
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return std::string(name);
}

std::string getInterfaceAddress(const std::string& interfaceName, const ::ifaddrs* list) {
  std::string result = "No IP";
  for (const ::ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries can come without an address, so that test precedes reading the family.
    if (!entry->ifa_addr || !entry->ifa_name || interfaceName != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    char host[NI_MAXHOST] = {};
    // A failed conversion ends the search.
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      break;
    result = host;
  }
  return result;
}

std::string getInterfaceAddress(const std::string& interfaceName) {
  ::ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "No IP";
  std::string result = getInterfaceAddress(interfaceName, list);
  ::freeifaddrs(list);
  return result;
}

}  // namespace logger
