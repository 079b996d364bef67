#pragma once
// The external-axes peer program's command line, parsed into its Options.
// The parser neither prints nor ends the process.

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/external_axes_peer/ExternalAxesPeer.h"

namespace external_axes_peer {

// Nothing for an unknown option, an option without its value, a print
// interval that is not a whole decimal number, or no layout file.
inline std::optional<Options> parseArguments(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--layout" && hasValue) {
      options.layoutFile = argv[++i];
    } else if (a == "--segment" && hasValue) {
      options.segmentName = argv[++i];
    } else if (a == "--sync" && hasValue) {
      options.syncName = argv[++i];
    } else if (a == "--print-every" && hasValue) {
      char* end = nullptr;
      const char* text = argv[++i];
      options.printEvery = std::strtoull(text, &end, 10);
      if (end == text || *end != '\0') return std::nullopt;
    } else if (a == "--serve-forever") {
      options.serveForever = true;
    } else if (a == "--stall") {
      options.stalled = true;
    } else {
      return std::nullopt;
    }
  }
  if (options.layoutFile.empty()) return std::nullopt;
  return options;
}

}  // namespace external_axes_peer
