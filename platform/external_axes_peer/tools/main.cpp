// external-axes-peer: plays the external-axes process on the controller's
// shared-memory bus. Commands come on standard input, one per line, and each
// gets one reply line on standard output (see ExternalAxesPeer.h).
//
//   external-axes-peer --layout FILE [--segment NAME] [--sync NAME]
//                      [--print-every N] [--serve-forever] [--stall]
//
// To watch a controller exchange data: save its layout with
// "--save-eab-config FILE", then run
//   external-axes-peer --layout FILE --print-every 500 --serve-forever </dev/null
// which prints what the controller sends once a second (500 cycles).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/external_axes_peer/PeerArguments.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: external-axes-peer --layout FILE [--segment NAME] [--sync NAME] [--print-every N] "
               "[--serve-forever] [--stall]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<external_axes_peer::Options> options = external_axes_peer::parseArguments(argc, argv);
  if (!options) return usage();
  // A reader that went away ends the program through a failed write.
  ::signal(SIGPIPE, SIG_IGN);
  return external_axes_peer::run(*options, 0, 1);
}
