/*
 * Feeds argument lists to the emulator's option parser and checks the action, option values and
 * error text that come back. A helper turns a list of words into the argc and argv a program's
 * main would get, so each test states only the words after the program name. One test covers
 * accepted lines and the defaults, the other runs a table of rejected lines and help requests. No
 * emulator is started and the test itself touches no directory, so the paths are only strings
 * here.
 */
#include "platform/vkbus_emulator/EmulatorOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace vkbus = platform::vkbus;

vkbus::EmulatorCommandLine parse(std::vector<std::string> words) {
  // Inserted before the pointers are collected, because growing or shifting the vector afterwards
  // could leave them dangling.
  words.insert(words.begin(), "vkbus-emulator");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  // The null ends argv as it does for main; argc comes from `words`, so it does not count this
  // entry. For `{"--dir", "d"}` argc is 3 and argv has 4 entries.
  argv.push_back(nullptr);
  return vkbus::parseOptions(static_cast<int>(words.size()), argv.data());
}

TEST(EmulatorOptionsTest, AGoodLineSetsEveryOption) {
  const auto line = parse({"--dir", "/tmp/b", "--lockstep", "--answer-timeout", "60000", "--frame-period", "2500",
                           "--rescans", "0", "--immi", "--cable-extenders", "--bootloader", "--joints-boot-loader",
                           "--first-order", "--base-filter-board", "--energy-eater-type", "0", "--silent-board", "3",
                           "--silent-board", "15", "--joint-positions", "0.5,-1,2e-1,0,3.25,-3.25", "--firmware",
                           "/opt/fw"});
  // Stops the test here if parsing failed, and prints the parser's message, since the option
  // checks below mean little without a Run result.
  ASSERT_EQ(line.action, vkbus::EmulatorCommandLine::Action::Run) << line.error;
  const vkbus::EmulatorOptions& o = line.options;
  EXPECT_EQ(o.directory, "/tmp/b");
  EXPECT_TRUE(o.lockstep);
  EXPECT_TRUE(o.boards);
  EXPECT_EQ(o.answerTimeoutMs, 60000);
  EXPECT_EQ(o.framePeriodUs, 2500);
  EXPECT_EQ(o.rescans, 0);
  EXPECT_TRUE(o.boardOptions.immi && o.boardOptions.cableExtenders && o.boardOptions.waitInBootloader);
  EXPECT_TRUE(o.boardOptions.jointsBootOnPowerUp && o.boardOptions.joint.firstOrder && o.baseFilterBoard);
  EXPECT_EQ(o.boardOptions.safety.energyEaterType, 0);
  // A repeated option adds to the list in the order given instead of replacing the earlier value.
  EXPECT_EQ(o.silentBoards, (std::vector<long>{3, 15}));
  // Exact comparison works because 2e-1 and 0.2 denote the same number and so round to the same
  // double.
  const std::array<double, 6> expected = {0.5, -1, 0.2, 0, 3.25, -3.25};
  EXPECT_EQ(o.boardOptions.initialPositions, expected);
  EXPECT_EQ(o.boardOptions.firmwareFolder, "/opt/fw");

  const auto defaults = parse({"--dir", "d"});
  ASSERT_EQ(defaults.action, vkbus::EmulatorCommandLine::Action::Run);
  EXPECT_FALSE(defaults.options.lockstep);
  EXPECT_EQ(defaults.options.answerTimeoutMs, vkbus::EmulatorOptions::DEFAULT_ANSWER_TIMEOUT_MS);
  EXPECT_EQ(defaults.options.framePeriodUs, 1000);
  EXPECT_EQ(defaults.options.rescans, 1);
  EXPECT_EQ(defaults.options.boardOptions.firmwareFolder, "") << "the program fills in the controller's folder";
  // Compared with a freshly built options object, not a literal, so this check follows a change of
  // the board's own default.
  EXPECT_EQ(defaults.options.boardOptions.safety.energyEaterType, vkbus::SafetyBoard::Options{}.energyEaterType);
  EXPECT_FALSE(parse({"--no-boards", "--dir", "d"}).options.boards);
}

// Each bad option, bad number and missing value is an error naming the
// option; help wins over what follows it; no directory is an error without
// a text.
TEST(EmulatorOptionsTest, BadLinesAreErrorsNamingTheArgument) {
  struct Case {
    std::vector<std::string> words;
    vkbus::EmulatorCommandLine::Action action;
    // Argument the error text must quote; empty means the text itself must be empty.
    std::string named;
  };
  using A = vkbus::EmulatorCommandLine::Action;
  // Several numbers sit just past a value the first test accepts: board 15 passes there and 16
  // fails here, and 0 rescans pass while -1 fails. 1e999 overflows a double, and the 23-digit
  // period overflows a 64-bit integer. "1,,3,4,5,6" has six fields, one of them empty.
  const Case cases[] = {
      {{"--dir", "d", "--bogus"}, A::Error, "--bogus"},
      {{"--dir"}, A::Error, "--dir"},
      {{"--dir", "d", "--joint-positions"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,2,3,4,5"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,2,3,4,5,6,7"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,2,3,4,5,inf"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,2,3,4,5,nan"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,2,3,4,5,1e999"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--joint-positions", "1,,3,4,5,6"}, A::Error, "--joint-positions"},
      {{"--dir", "d", "--frame-period", "0"}, A::Error, "--frame-period"},
      {{"--dir", "d", "--frame-period", "1000001"}, A::Error, "--frame-period"},
      {{"--dir", "d", "--frame-period", "99999999999999999999999"}, A::Error, "--frame-period"},
      {{"--dir", "d", "--answer-timeout", "0"}, A::Error, "--answer-timeout"},
      {{"--dir", "d", "--answer-timeout", "10ms"}, A::Error, "--answer-timeout"},
      {{"--dir", "d", "--rescans", "-1"}, A::Error, "--rescans"},
      {{"--dir", "d", "--rescans", "1001"}, A::Error, "--rescans"},
      {{"--dir", "d", "--energy-eater-type", "2"}, A::Error, "--energy-eater-type"},
      {{"--dir", "d", "--silent-board", "16"}, A::Error, "--silent-board"},
      {{"--dir", "d", "--silent-board", ""}, A::Error, "--silent-board"},
      {{"--lockstep"}, A::Error, ""},
      {{"--dir", ""}, A::Error, ""},
      {{}, A::Error, ""},
      {{"--help", "--bogus"}, A::Help, ""},
      {{"--dir", "d", "-h"}, A::Help, ""},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.words);
    // The joined words identify the failing row, as the rows share the same checks and the loop
    // carries on after a failure.
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(line.action, c.action) << shown;
    if (c.named.empty()) {
      EXPECT_EQ(line.error, "") << shown;
    } else {
      EXPECT_EQ(line.error, "unknown or incomplete argument '" + c.named + "'") << shown;
    }
  }
}

}  // namespace
