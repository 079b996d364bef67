/*
 * Gives each test a private folder tree by making a uniquely named root and pointing the process's
 * environment variables into it. The path helpers all derive from that one root string, so setup
 * has to run before them and teardown invalidates what they returned.
 */
#include "testsupport/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vktest {
namespace {
// Empty means that no environment is set up; teardown relies on this to do nothing.
std::string g_root;

std::string sub(const char* name) { return g_root + "/" + name; }
}  // namespace

const std::string& testDir() { return g_root; }
std::string homeDir() { return sub("home"); }
std::string confDir() { return sub("conf"); }
std::string vkConfDir() { return sub("vkconf"); }
std::string varDir() { return sub("var"); }
std::string binDir() { return sub("bin"); }
std::string busDir() { return sub("bus") + "/"; }

// Tears down first, so a repeated call cannot leave the previous root behind.
void setUpIsolatedEnvironment() {
  tearDownIsolatedEnvironment();
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vktest.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it gets a writable copy and the template stays intact
  // for the error message.
  std::string buf = tmpl;
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
  g_root = buf;
  for (const char* d : {"home", "conf", "vkconf", "var", "bin"}) fs::create_directories(sub(d));
  ::setenv("HOME", homeDir().c_str(), 1);
  ::setenv("VKCONTROL_CONFDIR", confDir().c_str(), 1);
  ::setenv("VK_CONFDIR", vkConfDir().c_str(), 1);
  ::setenv("VKCONTROL_VARDIR", varDir().c_str(), 1);
  ::setenv("VK_BINDIR", binDir().c_str(), 1);
  ::setenv("VK_FORCE_SCHED_OTHER", "1", 1);
  // The bus layer never falls back to the real FPGA devices (and their PCI
  // reset) in a test: its folder points into the test folder, where only an
  // emulator a test starts can create it.
  ::setenv("VKCONTROL_BUS_DIR", busDir().c_str(), 1);
}

void tearDownIsolatedEnvironment() {
  if (g_root.empty()) return;
  const char* keep = std::getenv("VK_KEEP_TEST_DIRS");
  // Any non-empty value keeps the folder, even "0".
  if (!(keep && *keep)) {
    // With an error code, a failed removal is ignored instead of throwing.
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
  g_root.clear();
}

std::string writeFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.is_relative()) p = fs::path(g_root) / p;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

// A missing file gives an empty string, just like an empty one.
std::string readFile(const std::string& path) {
  fs::path p(path);
  if (p.is_relative()) p = fs::path(g_root) / p;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vktest
