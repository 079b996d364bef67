// Network address texts (host, host:port, port) as any bytes, through the
// address text checks of the Modbus functions.
//
// Promises checked: nothing reads beyond the given length (the input is
// copied into a buffer of exactly its size, so the address sanitizer sees any
// read past it); an accepted IPv4 address is also an accepted host address
// and never a host name; a text with ':' is an accepted host address only
// when its part after the first ':' is a port and its part before it a host;
// an accepted port text parses to a value from 1 to 65535.
// fuzz-deps: motion_control

#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/motion_control/AddressText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  const char* text = buffer.get();

  const bool ipv4 = net::isValidIpv4Address(size, text);
  const bool hostName = net::isValidHostName(size, text);
  const bool hostAddress = net::isValidHostAddress(size, text);
  if (ipv4) FUZZ_CHECK(hostAddress && !hostName);
  if (hostName) FUZZ_CHECK(hostAddress);

  const char* colon = static_cast<const char*>(std::memchr(text, ':', size));
  if (colon != nullptr) {
    const size_t host = static_cast<size_t>(colon - text);
    const bool parts = net::isValidPortText(size - host - 1, colon + 1) &&
                       (net::isValidIpv4Address(host, text) || net::isValidHostName(host, text));
    FUZZ_CHECK(hostAddress == parts);
  } else {
    FUZZ_CHECK(hostAddress == (ipv4 || hostName));
  }

  const std::optional<uint16_t> port = net::parsePort(size, text);
  FUZZ_CHECK(port.has_value() == net::isValidPortText(size, text));
  if (port) FUZZ_CHECK(*port >= 1);
  return 0;
}
