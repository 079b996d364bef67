#pragma once
// Test isolation: every test case runs with its own temporary HOME,
// VKCONTROL_CONFDIR, VK_CONFDIR, VKCONTROL_VARDIR and VK_BINDIR (the base of
// the firmware folder, so that no test reads a real /root/firmware), and a
// bus folder VKCONTROL_BUS_DIR that does not exist yet, created before the
// test starts and removed after it ends. No test sees a real configuration,
// log or serial-number folder.

#include <chrono>
#include <string>
#include <thread>

namespace vktest {

// Root of the current test's temporary folder.
const std::string& testDir();
// The folders the environment variables point to (all exist, empty at start).
std::string homeDir();
std::string confDir();     // VKCONTROL_CONFDIR
std::string vkConfDir();   // VK_CONFDIR
std::string varDir();      // VKCONTROL_VARDIR
std::string binDir();      // VK_BINDIR (its "firmware" subfolder is not created)
std::string busDir();      // VKCONTROL_BUS_DIR, with a trailing '/'; not created

// Creates a fresh isolated environment (called by the test main before each
// test; a test may call it again to start from empty folders).
void setUpIsolatedEnvironment();
void tearDownIsolatedEnvironment();

// Writes a file below the test folder (parents created); returns its path.
std::string writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// The what() text of the E that f throws, or "<no exception>" when f
// returns normally.
template <class E, class F>
std::string thrownText(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

// Bounded wait on a condition: polls until pred() is true or the timeout
// passes; returns the last value of pred(). The default bound is generous:
// a loaded machine running the sanitizer builds can be many times slower, and
// a passing test never waits for the bound.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vktest
