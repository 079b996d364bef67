// The external-axes peer program's command line: any argument vector
// through parseArguments.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseArguments returns; a result has a layout file that
// one of the words named, segment and synchronisation names that are words
// or the defaults, and comes only from a line of known options.
// fuzz-deps: external_axes_peer utility

#include <string>

#include "fuzz/ArgvWords.h"
#include "fuzz/FuzzSupport.h"
#include "platform/external_axes_peer/PeerArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::ArgvWords words("external-axes-peer", data, size);
  const auto options = external_axes_peer::parseArguments(words.argc(), words.argv());
  if (!options) return 0;
  const external_axes_peer::Options defaults;
  FUZZ_CHECK(!options->layoutFile.empty() && words.isWord(options->layoutFile));
  FUZZ_CHECK(options->segmentName == defaults.segmentName || words.isWord(options->segmentName));
  FUZZ_CHECK(options->syncName == defaults.syncName || words.isWord(options->syncName));
  FUZZ_CHECK(!options->serveForever || words.isWord("--serve-forever"));
  FUZZ_CHECK(!options->stalled || words.isWord("--stall"));
  // Every option word is one of the known ones.
  for (int i = 1; i < words.argc(); ++i) {
    const std::string w = words.word(i);
    if (w == "--serve-forever" || w == "--stall") continue;
    FUZZ_CHECK(w == "--layout" || w == "--segment" || w == "--sync" || w == "--print-every");
    ++i;
  }
  return 0;
}
