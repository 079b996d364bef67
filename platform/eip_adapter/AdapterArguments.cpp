#include "platform/eip_adapter/AdapterArguments.h"

#include <cerrno>
#include <cstdlib>

namespace eipadapter {

std::optional<AdapterArguments> parseArguments(int argc, const char* const* argv) {
  if (argc != 4) return std::nullopt;
  const std::string role = argv[3];
  if (role != "primary" && role != "secondary") return std::nullopt;
  const char* text = argv[2];
  // strtoul takes a minus sign and negates the value: "-4294967295" would
  // be 1. A size is only ever written as digits (leading blanks or a plus
  // sign aside, as before).
  const char* at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  if (*at == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long size = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || size == 0 || size > 0xFFFFFFFFul) return std::nullopt;
  AdapterArguments arguments;
  arguments.segmentName = argv[1];
  arguments.dataSize = static_cast<std::uint32_t>(size);
  arguments.primary = role == "primary";
  return arguments;
}

}  // namespace eipadapter
