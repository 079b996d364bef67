/*
 * Runs parseOpts on made-up command lines and reads the result from the shared options object,
 * then drives SemanticVersion::parse through a table of texts. Option values outlive a parse, so
 * the object is reset before each one. The version table does the opposite and carries one object
 * from row to row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkcontrol/startup/CommandLineOptions.h"
#include "vkcontrol/startup/Version.h"

namespace {
void parse(std::vector<std::string> args) {
  getCommandLineOptions() = CommandLineOptions{};
  args.insert(args.begin(), "VkControl");
  // Pointers are taken only after the insert, which may move the strings. The closing null is left
  // out of the count passed as argc.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  parseOpts(static_cast<int>(args.size()), argv.data());
}
}  // namespace

TEST(Options, DefaultsAndIdleTolerance) {
  // The default tolerance is 5, or 10 with -r, and an explicit value wins even when it comes
  // before -r. A value of -1 wraps to 4294967295, while " +7x" reads as 7.
  struct Case {
    std::vector<std::string> args;
    bool simulated;
    uint32_t tolerance;
  } cases[] = {
      {{}, false, 5},
      {{"-r"}, true, 10},
      {{"--eab-idle-tolerance", "3", "-r"}, true, 3},
      {{"--eab-idle-tolerance", "-1"}, false, 4294967295u},
      {{"--eab-idle-tolerance", " +7x"}, false, 7},
  };
  for (const auto& c : cases) {
    parse(c.args);
    const auto& o = getCommandLineOptions();
    EXPECT_EQ(o.simulated, c.simulated);
    EXPECT_EQ(o.eabIdleTolerance, c.tolerance);
  }
  parse({});
  const std::array<int32_t, 8> defaults{30001, 30002, 30020, 30003, 30004, 30011, 30012, 30013};
  EXPECT_EQ(getCommandLineOptions().clientPorts, defaults);
}

TEST(Options, ValuesAreStored) {
  // The later of the two lock-pages switches wins, and "40002x" is read up to the x.
  parse({"-r", "-d", "1000", "-u", "/some/folder", "-p", "40001", "--secondary-port", "40002x", "--lock-pages",
         "--no-lock-pages", "--load-eab-config", "a.xml", "--save-eab-config", "b.xml", "-s", "prog.script", "-n",
         "ignored"});
  const auto& o = getCommandLineOptions();
  EXPECT_EQ(o.simCyclePeriod, 1000);
  EXPECT_EQ(o.confFolder, "/some/folder");
  EXPECT_EQ(o.clientPorts[PRIMARY_PORT], 40001);
  EXPECT_EQ(o.clientPorts[SECONDARY_PORT], 40002);
  // Stops the test here if the optional is empty, as dereferencing it would be undefined.
  ASSERT_TRUE(o.lockPages.has_value());
  EXPECT_FALSE(*o.lockPages);
  EXPECT_EQ(o.loadEabConfig, "a.xml");
  EXPECT_EQ(o.saveEabConfig, "b.xml");
  EXPECT_EQ(o.scriptFile, "prog.script");
  EXPECT_EQ(o.exitRequest, 0);
}

// A parse that ended at the end of a cluster of short options leaves the
// scanner pointing behind that cluster; a second parse must not read on from
// there (here the memory after the first cluster holds an 'r' by then).
TEST(Options, ASecondParseDoesNotReadThePreviousArguments) {
  char program[] = "VkControl";
  char cluster[] = "-rr\0\0";
  char* first[] = {program, cluster, nullptr};
  getCommandLineOptions() = CommandLineOptions{};
  parseOpts(2, first);
  EXPECT_TRUE(getCommandLineOptions().simulated);

  // Index 3 held the terminator of "-rr"; the spare zeros behind it keep the array terminated
  // after this write.
  cluster[3] = 'r';
  char* second[] = {program, nullptr};
  getCommandLineOptions() = CommandLineOptions{};
  parseOpts(1, second);
  EXPECT_FALSE(getCommandLineOptions().simulated);
  EXPECT_EQ(getCommandLineOptions().eabIdleTolerance, 5u);
}

TEST(Version, MarketingVersionParse) {
  struct Case {
    const char* text;
    uint32_t major, minor, patch;
  } cases[] = {
      {"5.12.3", 5, 12, 3},
      {"v1.2.3-beta", 1, 2, 3},
      {"1.2.345", 1, 2, 34},
      {"9.8.", 1, 2, 34},
      {"ab12.3x.4.5.6", 4, 5, 6},
      {"123.4.5", 23, 4, 5},
      {"no version", 23, 4, 5},  // no match keeps the earlier value
  };
  // Rows depend on their order: "9.8." lacks a third group, so it still expects 1, 2, 34 from the
  // row above.
  SemanticVersion v;
  for (const auto& c : cases) {
    v.parse(c.text);
    EXPECT_EQ(v.getMajor(), c.major) << c.text;
    EXPECT_EQ(v.getMinor(), c.minor) << c.text;
    EXPECT_EQ(v.getPatch(), c.patch) << c.text;
  }
}
