#include "net/ServiceAddress.h"

#include <cctype>
#include <cstdlib>

namespace net {

namespace {
std::string toLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

ServiceAddress::ServiceAddress(const std::string& address) {
  std::string rest = address;
  const std::size_t schemeEnd = address.find("://");
  if (schemeEnd != std::string::npos) {
    protocol = toLower(address.substr(0, schemeEnd));
    rest = address.substr(schemeEnd + 3);
  }
  const std::size_t slash = rest.find('/');
  std::string hostPart = rest;
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    hostPart = rest.substr(0, slash);
  }
  const std::size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    host = toLower(hostPart.substr(0, colon));
    const std::string portText = hostPart.substr(colon + 1);
    port = static_cast<int32_t>(std::strtol(portText.c_str(), nullptr, 10));
  } else {
    host = toLower(hostPart);
  }
}

}  // namespace net
