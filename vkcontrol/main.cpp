// Entry of the controller: options, memory locking, signal routing, the
// configuration, then the top-level controller object's four phases.
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/VkControl.h"
#include "vkcontrol/configuration/ConfigurationManager.h"
#include "vkcontrol/startup/CommandLineOptions.h"

namespace {

// The allocator's arenas for the whole process, and the size from which a
// block gets a mapping of its own (the allocator's usual starting value).
constexpr int MALLOC_ARENAS = 2;
constexpr int MALLOC_MMAP_THRESHOLD = 128 * 1024;

// The allocator's per-thread caches of freed blocks: how many of each size a
// thread keeps. Each thread that allocates keeps up to seven freed blocks of
// each of 64 sizes for itself, wherever in the heap they were freed, and
// they count as in use: they keep their pages resident (the trim after a
// program's end or a burst of connections cannot give those back) and keep
// the free space around them from merging. Compiles, program ends and client
// connections run on many threads, and the blocks those caches held spread
// over more of the heap load after load. None is kept.
constexpr const char* THREAD_CACHE_TUNABLE = "glibc.malloc.tcache_count";
constexpr int THREAD_CACHE_BLOCKS = 0;

// The allocator reads the size of its thread caches from the environment
// only when a program starts: unless the environment already sets it, the
// controller sets it and starts itself again (the same process, arguments
// and environment otherwise). Where that fails it goes on with the caches.
void startWithThreadCachesSet(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, THREAD_CACHE_TUNABLE) != nullptr) return;
  const std::string before = tunables != nullptr ? tunables : "";
  const std::string value = (before.empty() ? std::string() : before + ":") + THREAD_CACHE_TUNABLE + "=" +
                            std::to_string(THREAD_CACHE_BLOCKS);
  // The program's own file by its name, so that the process keeps its name
  // (a start through /proc/self/exe would name it "exe").
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path - 1) return;
  path[length] = '\0';
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  ::execv(path, argv);
  std::perror("restart with the allocator's thread caches set failed:");
  if (tunables != nullptr) {
    ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

// Writes the failure to standard error; the exit status is the code stored
// in the stop state, or 1 when none was stored.
int reportException(const char* what) {
  std::fprintf(stderr, "Exception caught: %s\n", what);
  std::fflush(stderr);
  return getExitCode() != 0 ? getExitCode() : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator, for a process that runs for months with its memory
  // locked on the real arm (the environment's MALLOC_ARENA_MAX and
  // MALLOC_MMAP_THRESHOLD_ still decide when they are set):
  // - the allocator would give each thread that allocates an arena of its
  //   own, kept after the thread ends. A few arenas serve every thread.
  // - a program load allocates and frees large blocks; the allocator would
  //   raise its mapping threshold after the first of them and then carve
  //   them from the heap, where the pieces between them stay resident, load
  //   after load. A fixed threshold keeps large blocks in mappings of their
  //   own, given back whole when freed.
  // - no thread keeps freed blocks in a cache of its own (GLIBC_TUNABLES
  //   still decides when it names the cache's size).
  startWithThreadCachesSet(argv);
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, MALLOC_ARENAS);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) ::mallopt(M_MMAP_THRESHOLD, MALLOC_MMAP_THRESHOLD);
  // Every client connection holds a descriptor, and the servers wait on
  // them with epoll and poll (no 1024 bound): the soft limit goes up to the
  // hard one.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) std::perror("setrlimit(RLIMIT_NOFILE) failed:");
  }
  parseOpts(argc, argv);
  CommandLineOptions& options = getCommandLineOptions();
  if (options.exitRequest != 0) std::exit(options.exitRequest - 1);

  const bool lock = options.lockPages.has_value() ? *options.lockPages : !options.simulated;
  if (lock && ::mlockall(MCL_CURRENT | MCL_FUTURE) != 0) std::perror("mlockall failed:");

  struct sigaction action = {};
  action.sa_handler = &VkControl::handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = 0;
  if (::sigaction(SIGINT, &action, nullptr) != 0) utility::log(0, "Failed to set action handler for SIGINT");
  if (::sigaction(SIGTERM, &action, nullptr) != 0) utility::log(0, "Failed to set action handler for SIGTERM");
  // A hang-up of the controlling terminal stops the controller as SIGTERM
  // does (the arm braked and powered off, the last-seen positions written)
  // instead of killing it under a powered arm; a start that ignores hang-ups
  // (nohup) keeps ignoring them.
  struct sigaction hangUp = {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN &&
      ::sigaction(SIGHUP, &action, nullptr) != 0) {
    utility::log(0, "Failed to set action handler for SIGHUP");
  }

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  if (::sigaction(SIGPIPE, &ignore, nullptr) == -1) utility::log(0, "Failed to set action handler for SIGPIPE");

  std::atexit(&VkControl::shutdown);

  ConfigurationManager* manager = ConfigurationManager::getInstance();
  if (!manager->isLoaded()) return 1;

  int exitStatus = 0;
  try {
    VkControl controller(options.scriptFile, manager->getConfiguration());
    try {
      controller.init();
      controller.run();
      exitStatus = getExitCode();
    } catch (const std::exception& e) {
      // Reported before the controller object is destroyed.
      exitStatus = reportException(e.what());
    }
  } catch (const std::exception& e) {
    // A failure while the controller object is built: nothing was started.
    exitStatus = reportException(e.what());
  } catch (...) {
    exitStatus = reportException("unknown exception");
  }
  return exitStatus;
}
