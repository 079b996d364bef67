// The controller's command line: any argument vector through parseOpts, many
// times in one process (as the tests and a restart of the scanner do).
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseOpts either returns or ends the process with status
// 0 (a version option) or 1 (an invalid value); after a return every client
// port lies in 1..65535 and no two are equal, and the exit request is 0, 1
// (help) or 2 (unknown option). Each call gets freshly allocated argument
// texts, so a scanner that kept a pointer into the previous call's texts is
// caught by AddressSanitizer.
//
// To see an ending of the process without ending the fuzzer, this program
// defines exit(): inside parseOpts it jumps back here with the status.
// fuzz-deps: startup utility

#include <dlfcn.h>
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/startup/CommandLineOptions.h"

namespace {

bool insideParse = false;
jmp_buf backToHarness;

// A necessary condition for a version option: an argument that is a short
// option cluster holding v, w or g, or a long option (which may be
// abbreviated). Values are not told apart from options here ("-m -v" takes
// "-v" as a value), so this only rules out endings with nothing to explain
// them.
bool hasVersionOption(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      if (a.find_first_of("vwg") != std::string::npos) return true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return true;
    }
  }
  return false;
}

// Runs parseOpts and gives -1 when it returned, or the status it ended the
// process with. Kept out of line so that no local of the caller lives across
// the jump.
__attribute__((noinline)) int parseOrStatus(int argc, char** argv) {
  const int jumped = setjmp(backToHarness);
  if (jumped == 0) {
    insideParse = true;
    parseOpts(argc, argv);
    insideParse = false;
    return -1;
  }
  return jumped & 0xFF;
}

}  // namespace

extern "C" void exit(int status) noexcept {
  if (insideParse) {
    insideParse = false;
    longjmp(backToHarness, 0x100 | (status & 0xFF));
  }
  using ExitFn = void (*)(int);
  static ExitFn realExit = reinterpret_cast<ExitFn>(dlsym(RTLD_NEXT, "exit"));
  realExit(status);
  __builtin_unreachable();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && args.size() < 64) args.push_back(current);

  // Each text in a block of its own, freed after the call.
  std::vector<char*> argv;
  argv.push_back(strdup("VkControl"));
  for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  getCommandLineOptions() = CommandLineOptions{};
  // The jump out of an ending parse skips its destructors: what it had
  // allocated then is not a leak of the parser's own.
  fuzz::disableLeakChecks();
  const int status = parseOrStatus(argc, argv.data());
  fuzz::enableLeakChecks();
  std::fflush(stdout);

  if (status >= 0) {
    FUZZ_CHECK(status == 0 || status == 1);
    if (status == 0) FUZZ_CHECK(hasVersionOption(args));
  } else {
    const CommandLineOptions& o = getCommandLineOptions();
    std::set<int32_t> ports;
    for (int32_t p : o.clientPorts) {
      FUZZ_CHECK(isValidClientPort(p));
      ports.insert(p);
    }
    FUZZ_CHECK(ports.size() == o.clientPorts.size());
    FUZZ_CHECK(o.exitRequest >= 0 && o.exitRequest <= 2);
  }
  for (char* a : argv) std::free(a);
  return 0;
}
