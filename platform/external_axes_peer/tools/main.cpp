// external-axes-peer: plays the external-axes process on the controller's
// shared-memory bus. Commands come on standard input, one per line, and each
// gets one reply line on standard output (see ExternalAxesPeer.h).
//
//   external-axes-peer --layout FILE [--segment NAME] [--sync NAME]
//                      [--print-every N] [--serve-forever]
//
// To watch a controller exchange data: save its layout with
// "--save-eab-config FILE", then run
//   external-axes-peer --layout FILE --print-every 500 --serve-forever </dev/null
// which prints what the controller sends once a second (500 cycles).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/external_axes_peer/ExternalAxesPeer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: external-axes-peer --layout FILE [--segment NAME] [--sync NAME] [--print-every N] "
               "[--serve-forever]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  external_axes_peer::Options options;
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
      if (end == text || *end != '\0') return usage();
    } else if (a == "--serve-forever") {
      options.serveForever = true;
    } else {
      return usage();
    }
  }
  if (options.layoutFile.empty()) return usage();
  // A reader that went away ends the program through a failed write.
  ::signal(SIGPIPE, SIG_IGN);
  return external_axes_peer::run(options, 0, 1);
}
