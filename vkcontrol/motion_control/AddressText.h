#pragma once
// Checks of network address text typed into programs, done before any socket
// is opened: a dotted-quad IPv4 address, a host name, a host with an optional
// ":port", and a port number. Each works on a character range (length, then
// pointer): it reads exactly `length` characters, never relies on a
// terminating zero and allocates nothing. A null pointer is accepted only
// with length 0 (and then every check fails).
//
// Numbers inside the texts are unsigned decimal: digits only, at least one,
// no sign, no overflow of 32 bits, ending exactly where their part ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

// Length 1 to 15, digits and dots only, exactly four non-empty parts each
// below 256 (leading zeros allowed).
bool isValidIpv4Address(std::size_t length, const char* text);
// Length 1 to 253, not made of digits and dots alone; labels between dots of
// 1 to 63 letters, digits and '-', neither first nor last a '-'.
bool isValidHostName(std::size_t length, const char* text);
// A host (IPv4 address, else host name), optionally followed by ':' and a
// port of 1 to 5 characters with the value 1 to 65535; only the first ':'
// splits.
bool isValidHostAddress(std::size_t length, const char* text);
// Length 1 to 5, the whole text a number from 1 to 65535.
bool isValidPortText(std::size_t length, const char* text);
// The port of a valid port text, else nothing.
std::optional<uint16_t> parsePort(std::size_t length, const char* text);
inline std::optional<uint16_t> parsePortNumber(std::size_t length, const char* text) {
  return parsePort(length, text);
}

inline bool isValidIpv4Address(std::string_view text) { return isValidIpv4Address(text.size(), text.data()); }
inline bool isValidHostName(std::string_view text) { return isValidHostName(text.size(), text.data()); }
inline bool isValidHostAddress(std::string_view text) { return isValidHostAddress(text.size(), text.data()); }
inline bool isValidPortText(std::string_view text) { return isValidPortText(text.size(), text.data()); }
inline std::optional<uint16_t> parsePort(std::string_view text) { return parsePort(text.size(), text.data()); }

}  // namespace net

namespace modbuscomm {

// The Modbus side's name for the host address check.
inline bool isValidHostAddress(std::string_view text) { return net::isValidHostAddress(text); }

}  // namespace modbuscomm
