// Service addresses ("http://host:8080/RPC2") as any text, split into their
// parts.
//
// Promises checked: the split never throws; protocol and host are lower
// case; the protocol is empty without "://"; the path is empty or starts at
// a '/'; the port is 0 when the host part has no ':'.
// fuzz-deps: net

#include <cctype>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "net/ServiceAddress.h"

namespace {

bool lowerCase(const std::string& text) {
  for (char c : text)
    if (std::tolower(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const net::ServiceAddress address(text);
  FUZZ_CHECK(lowerCase(address.protocol));
  FUZZ_CHECK(lowerCase(address.host));
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) FUZZ_CHECK(address.protocol.empty());
  FUZZ_CHECK(address.path.empty() || address.path.front() == '/');
  const std::string rest = scheme == std::string::npos ? text : text.substr(scheme + 3);
  const std::string hostPart = rest.substr(0, rest.find('/'));
  if (hostPart.find(':') == std::string::npos) FUZZ_CHECK(address.port == 0);
  FUZZ_CHECK(address.host.size() <= hostPart.size());
  return 0;
}
