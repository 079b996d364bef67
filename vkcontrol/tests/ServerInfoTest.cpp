/*
 * Checks the server.conf that writeServerInfoFile leaves in a folder: a [Server] section with the
 * host name and one address. Most tests pass in a lookup built from a small table, so the address
 * is known in advance, while one asks the real interfaces and checks only the shape of the result.
 * The others cover a host name of full length, a folder that does not exist and a symbolic link in
 * the file's place.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <filesystem>
#include <map>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/ServerInfo.h"

namespace {

std::string hostName() {
  // Zero-filled and filled to one byte less than its size, so the name is terminated even if it
  // was cut short.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// An interface table standing in for the machine's network interfaces.
InterfaceAddressLookup lookupFrom(std::map<std::string, std::string> table) {
  // The table is captured by value because the returned function outlives the parameter. A miss
  // leaves `out` untouched.
  return [table](const std::string& name, std::string& out) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    out = it->second;
    return true;
  };
}

}  // namespace

TEST(ServerInfo, AddressChoiceEth1ThenEth0ThenFallback) {
  struct Case {
    std::map<std::string, std::string> interfaces;
    const char* ip;
  } cases[] = {
      {{{"eth1", "10.1.1.1"}, {"eth0", "10.0.0.1"}}, "10.1.1.1"},
      {{{"eth0", "10.0.0.1"}}, "10.0.0.1"},
      {{}, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    // Each case writes over the file of the one before, so the whole-file comparison also shows
    // that no old text remains.
    writeServerInfoFile(vktest::confDir(), lookupFrom(c.interfaces));
    EXPECT_EQ(vktest::readFile(vktest::confDir() + "/server.conf"),
              "[Server]\nhost = " + hostName() + "\nip = " + c.ip + "\n");
  }
}

// In a child with its own host name (needs the right to make a name space).
TEST(ServerInfo, ALongestHostNameIsWrittenWhole) {
  const std::string longest(HOST_NAME_MAX, 'h');
  const std::string folder = vktest::confDir();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The new name space keeps the name change inside the child. Exit code 2 means the name could
    // not be set, 1 a wrong file and 0 a match; _exit keeps the child from running the parent's
    // exit handlers.
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(longest.c_str(), longest.size()) != 0) ::_exit(2);
    writeServerInfoFile(folder, lookupFrom({}));
    ::_exit(vktest::readFile(folder + "/server.conf") == "[Server]\nhost = " + longest + "\nip = 0.0.0.0\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot set a host name in a new name space";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerInfo, RealInterfaceQueryNeverFailsTheWrite) {
  std::string address = "unchanged";
  EXPECT_FALSE(getInterfaceAddress("no-such-if0", address));
  EXPECT_EQ(address, "unchanged");
  writeServerInfoFile(vktest::confDir());
  const std::string content = vktest::readFile(vktest::confDir() + "/server.conf");
  EXPECT_EQ(content.rfind("[Server]\nhost = ", 0), 0u);
  EXPECT_NE(content.find("\nip = "), std::string::npos);
}

TEST(ServerInfo, UnwritableFolderIsTolerated) {
  // A missing folder cannot be written, whoever runs the test.
  writeServerInfoFile(vktest::testDir() + "/missing/folder", lookupFrom({}));
  // The parent folder is checked, so creating even part of the path would fail the test.
  EXPECT_FALSE(std::filesystem::exists(vktest::testDir() + "/missing"));
}

TEST(ServerInfo, PlantedSymlinkIsReplacedNotFollowed) {
  const std::string victim = vktest::writeFile("victim.txt", "precious\n");
  const std::string target = vktest::confDir() + "/server.conf";
  ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
  writeServerInfoFile(vktest::confDir(), lookupFrom({{"eth0", "192.0.2.7"}}));
  EXPECT_EQ(vktest::readFile(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_NE(vktest::readFile(target).find("ip = 192.0.2.7\n"), std::string::npos);
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(vktest::confDir())) {
    (void)e;
    ++entries;
  }
  // The one entry is server.conf itself.
  EXPECT_EQ(entries, 1);
}
