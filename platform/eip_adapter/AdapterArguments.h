#pragma once
// The adapter stand-in program's command line: NAME SIZE primary|secondary.
// The parser neither prints nor ends the process.

#include <cstdint>
#include <optional>
#include <string>

namespace eipadapter {

struct AdapterArguments {
  std::string segmentName;
  std::uint32_t dataSize = 0;  // 1..0xFFFFFFFF
  bool primary = false;
};

// Exactly three words after the program name; nothing when they are not a
// name, a whole decimal size of at least 1 that fits in 32 bits, and one of
// the two roles.
std::optional<AdapterArguments> parseArguments(int argc, const char* const* argv);

}  // namespace eipadapter
