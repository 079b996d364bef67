// System utilities against a temporary tree: environment lookups, file
// tests, whole-file reads, folder listings, the executable's location,
// upward search, the real-time kernel check and timestamp conversions.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace {

// Runs the call and yields the text of the std::runtime_error it throws, so that a test can
// compare whole messages.
std::string errorText(const std::function<void()>& f) { return vktest::thrownText<std::runtime_error>(f); }

TEST(SystemUtilities, EnvironmentLookupWithDefault) {
  ::setenv("VK_TEST_SET", "value", 1);
  ::setenv("VK_TEST_EMPTY", "", 1);
  ::unsetenv("VK_TEST_UNSET");
  EXPECT_EQ(utility::getEnvOrDefault("VK_TEST_SET", "d"), "value");
  // A variable that is set but empty counts as set: the default is used only when the variable
  // does not exist.
  EXPECT_EQ(utility::getEnvOrDefault("VK_TEST_EMPTY", "d"), "");
  EXPECT_EQ(utility::getEnvOrDefault("VK_TEST_UNSET", "d"), "d");
  // This variable is not set by the test itself; the test program's environment has to provide it.
  EXPECT_EQ(utility::getEnvOrDefault("VKCONTROL_CONFDIR", "d"), vktest::confDir());
}

TEST(SystemUtilities, FileTypeTests) {
  const std::string file = vktest::writeFile("tree/file.txt", "x");
  const std::string dir = vktest::testDir() + "/tree";
  const std::string link = dir + "/link";
  // Needs the folder that the writeFile call above has created. The link lets the table show that
  // links are followed: it is reported as the regular file it points to.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    bool directory, regular, character;
  };
  const Case cases[] = {
      {dir, true, false, false},     {dir + "/", true, false, false},     {file, false, true, false},
      {link, false, true, false},    {"/dev/null", false, false, true},   {dir + "/missing", false, false, false},
      {"", false, false, false},
  };
  // A missing or empty path answers false to all three questions instead of throwing, so callers
  // can probe without a try block.
  for (const Case& c : cases) {
    EXPECT_EQ(utility::isDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(utility::isRegularFile(c.path), c.regular) << c.path;
    EXPECT_EQ(utility::isCharacterDevice(c.path), c.character) << c.path;
  }
}

TEST(SystemUtilities, ReadFileKeepsEveryByte) {
  // The explicit length of 7 is required: built from the literal alone, the string would end at
  // the first zero byte and hold just "a".
  const std::string content("a\0b\0\0c\n", 7);
  const std::string path = vktest::writeFile("bytes.bin", content);
  EXPECT_EQ(utility::readFile(path), content);
  EXPECT_EQ(utility::readFileToString(path), content);
  const std::string missing = vktest::testDir() + "/missing";
  EXPECT_EQ(errorText([&] { utility::readFile(missing); }), "Error opening file: " + missing);
}

TEST(SystemUtilities, ListDirectory) {
  const std::string empty = vktest::testDir() + "/empty";
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  std::vector<std::string> names = utility::listDirectory(empty);
  // The order in which a folder is read is not defined, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));

  vktest::writeFile("full/a", "");
  vktest::writeFile("full/b/c", "");
  names = utility::listDirectory(vktest::testDir() + "/full");
  std::sort(names.begin(), names.end());
  // The list holds bare names of one level: the folder b appears, the file c inside it does not.
  // The entries "." and ".." are included, so callers that walk a tree must skip them.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));

  const std::string file = vktest::writeFile("plain", "");
  // A path that exists but is not a folder gives the same message as one that is absent.
  EXPECT_EQ(errorText([&] { utility::listDirectory(file); }), "Path does not exist: " + file);
  EXPECT_EQ(errorText([&] { utility::listDirectory(empty + "/nope"); }), "Path does not exist: " + empty + "/nope");
}

TEST(SystemUtilities, ExecutableLocation) {
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target));
  ASSERT_GT(n, 0);
  // readlink does not append a terminating zero, so the string is built from the returned length.
  const std::string path(target, static_cast<std::size_t>(n));
  EXPECT_EQ(utility::getExecutablePath(), path);
  const std::string dir = utility::getExecutableDirectory();
  // The folder keeps its final slash, which lets callers append a file name directly:
  // "/x/utility_tests" gives "/x/".
  EXPECT_EQ(dir, path.substr(0, path.rfind('/') + 1));
  // Ties the test to the name of its program; renaming the build target means changing it here
  // too.
  EXPECT_EQ(dir + "utility_tests", path);

  const std::string missing = dir + "no-such-file.conf";
  EXPECT_EQ(errorText([] { utility::readFileBesideExecutable("no-such-file.conf"); }),
            "Error opening file: " + missing);
  // A leading slash does not make the name absolute: it is still looked up in the executable's
  // folder, with the same message.
  EXPECT_EQ(errorText([] { utility::readFileBesideExecutable("/no-such-file.conf"); }),
            "Error opening file: " + missing);
  // A name may not climb out of the executable's folder.
  EXPECT_EQ(errorText([] { utility::readFileBesideExecutable("../utility_tests"); }).rfind("Error opening file: ", 0),
            0u);
}

TEST(SystemUtilities, ParentDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/c", "/a/b/"}, {"/a/b/", "/a/"}, {"/a/", "/"}, {"/", ""}, {"file", ""}, {"", ""},
      {"a\\b\\", "a\\"},
  };
  // A trailing separator belongs to the last component, so "/a/b/" gives "/a/" and not "/a/b/".
  // The result keeps its own separator, so repeated calls climb one level at a time until the
  // empty string ends the walk; "/" and a bare name give it at once.
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(utility::getParentDirectory(path), parent) << path;
    EXPECT_EQ(utility::hasParentDirectory(path), !parent.empty()) << path;
  }
}

TEST(SystemUtilities, FindFileUpwards) {
  const std::string root = vktest::testDir();
  const std::string found = vktest::writeFile("a/x.conf", "x");
  vktest::writeFile("a/b/x.conf/inner", "");  // a folder of that name does not count
  ASSERT_EQ(::mkdir((root + "/a/b/c").c_str(), 0700), 0);
  // The walk finds nothing in c, passes over the folder named x.conf in b and stops at the file in
  // a.
  EXPECT_EQ(utility::findFileUpwards(root + "/a/b/c/", "x.conf"), root + "/a/x.conf");
  EXPECT_EQ(utility::findFileUpwards(root + "/a/", "x.conf"), found);
  EXPECT_EQ(errorText([&] { utility::findFileUpwards(root + "/a/b/", "vk-missing-everywhere.conf"); }),
            "File 'vk-missing-everywhere.conf' not found!");
  // Joined to a/b/, this name would reach the existing a/x.conf, so the error shows that the name
  // itself is refused.
  EXPECT_EQ(errorText([&] { utility::findFileUpwards(root + "/a/b/c/", "../x.conf"); }),
            "File '../x.conf' not found!");
}

TEST(SystemUtilities, RealTimeKernelVersionText) {
  const std::pair<const char*, bool> cases[] = {
      {"#1 SMP PREEMPT_RT Debian 6.1.90-1 (2024-05-03)", true},
      {"#1 SMP PREEMPT RT Fri Jan 1", true},
      {"#1 smp preempt rt", true},
      {"#1 SMP Preempt_Rt", true},
      {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.90-1", false},
      {"#1 SMP PREEMPT", false},
      {"", false},
  };
  // Both spellings count, with an underscore or a space and in either case. PREEMPT alone or
  // followed by another word does not: "PREEMPT_DYNAMIC" gives false.
  for (const auto& [version, rt] : cases) EXPECT_EQ(utility::isPreemptRtKernelVersion(version), rt) << version;
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  // Compares two functions rather than a fixed answer, so the test passes on real-time and
  // ordinary kernels alike.
  EXPECT_EQ(utility::isPreemptRtKernel(), utility::isPreemptRtKernelVersion(name.version)) << name.version;
}

TEST(SystemUtilities, TimestampConversions) {
  EXPECT_EQ(ConvertTimestampFromStringToUnix("1970-01-01_00:01:40"), 100);
  EXPECT_EQ(ConvertTimestampFromUnixToString(100), "1970-01-01_00:01:40");
  // 2147483648 is one more than a signed 32-bit integer can hold.
  EXPECT_EQ(utility::ConvertTimestampFromStringToUnix("2038-01-19_03:14:08"), 2147483648LL);  // past 32 bits
  EXPECT_EQ(utility::ConvertTimestampFromUnixToString(2147483648LL), "2038-01-19_03:14:08");

  utility::LogCapture capture;
  // A space where the format has an underscore is enough to make parsing fail; the failure is
  // logged and returned as -1.
  EXPECT_EQ(ConvertTimestampFromStringToUnix("1970-01-01 00:01:40"), -1);
  EXPECT_TRUE(capture.contains("ConvertTimestampFromStringToUnix, Failed to parse timestamp from string"));
  // Beyond year 9999 the 20-byte buffer is too small.
  EXPECT_EQ(ConvertTimestampFromUnixToString(253402300800LL), "");
  // 253402300800 is the first second of year 10000. Its text has 20 characters and needs a 21st
  // byte for the terminator, while a four-digit year needs exactly 20.
  EXPECT_TRUE(capture.contains("ConvertTimestampFromUnixToString, Failed to parse timestamp from unix"));
}

}  // namespace
