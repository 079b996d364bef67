/*
 * Checks the isolation from inside two tests: the first verifies the folders and drops a file, the
 * second looks for that file and then renews the environment itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/TestEnvironment.h"

// Each test starts with its own empty folders, and the environment points
// at them.
TEST(Isolation, EnvironmentPointsToFreshFolders) {
  for (const char* var : {"HOME", "VKCONTROL_CONFDIR", "VK_CONFDIR", "VKCONTROL_VARDIR", "VK_BINDIR"}) {
    const char* v = std::getenv(var);
    ASSERT_NE(v, nullptr) << var;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(v).rfind(vktest::testDir(), 0), 0u) << var;
    EXPECT_TRUE(std::filesystem::is_empty(v)) << var;
  }
  const char* bus = std::getenv("VKCONTROL_BUS_DIR");
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(std::string(bus), vktest::testDir() + "/bus/");
  vktest::writeFile(vktest::confDir() + "/leftover.conf", "x");
}

TEST(Isolation, NothingLeftFromAnotherTest) {
  EXPECT_FALSE(std::filesystem::exists(vktest::confDir() + "/leftover.conf"));
  // A copy is needed, because testDir() returns a reference to the string that the next call
  // changes.
  const std::string old = vktest::testDir();
  vktest::setUpIsolatedEnvironment();
  EXPECT_NE(old, vktest::testDir());
  EXPECT_FALSE(std::filesystem::exists(old));
}
