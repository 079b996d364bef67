/*
 * Checks the command line parser of the controller simulator by feeding it word lists and
 * comparing the action, options and error lines that come back. One test takes a complete line and
 * a minimal one. The other runs a table of lines that must not start the simulator, then tries
 * both ends of the port range. A small helper turns the words into an argc and argv pair, so no
 * process is started.
 */
#include "platform/controller_sim/SimOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using controllerSim::simCommandLine;

// Takes the words by value because it puts the program name in front. That insertion comes before
// the pointers are collected, as it moves the strings the pointers refer to. The closing null is
// not counted: one word gives argc 2 and three entries in argv.
simCommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "controller-sim");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return controllerSim::parseOptions(static_cast<int>(words.size()), argv.data());
}

TEST(SimOptionsTest, AGoodLineSetsEveryOption) {
  const auto line = parse({"--rate", "100", "--time-scale", "0.1", "--port", "30010", "--control", "/tmp/c",
                           "--trajectories", "/tmp/t", "8", "--spread", "0.5", "--perturb", "0.001", "11",
                           "--offsets", "0.002", "7", "--noise", "1e-5", "3", "127.0.0.1", "127.0.0.2"});
  // Stops the test here on any other action, so the option checks below run only for an accepted
  // line.
  ASSERT_EQ(line.what, simCommandLine::action::run);
  EXPECT_TRUE(line.errors.empty());
  const controllerSim::simOptions& o = line.options;
  EXPECT_EQ(o.rate, 100.0);
  EXPECT_EQ(o.timeScale, 0.1);
  EXPECT_EQ(o.port, 30010);
  EXPECT_EQ(o.controlPath, "/tmp/c");
  EXPECT_EQ(o.trajectoryFolder, "/tmp/t");
  EXPECT_EQ(o.trajectoryCount, 8u);
  EXPECT_EQ(o.spread, 0.5);
  EXPECT_EQ(o.perturbSigma, 0.001);
  EXPECT_EQ(o.perturbSeed, 11u);
  EXPECT_EQ(o.offsetSigma, 0.002);
  EXPECT_EQ(o.offsetSeed, 7u);
  EXPECT_EQ(o.noiseSigma, 1e-5);
  EXPECT_EQ(o.noiseSeed, 3u);
  EXPECT_EQ(o.addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));

  // An address alone is enough to run, so what is read here are the defaults.
  const auto defaults = parse({"127.0.0.1"});
  ASSERT_EQ(defaults.what, simCommandLine::action::run);
  EXPECT_EQ(defaults.options.port, 30002);
  EXPECT_EQ(defaults.options.rate, 10.0);
  EXPECT_EQ(defaults.options.spread, 0.35);
  EXPECT_TRUE(defaults.options.trajectoryFolder.empty());
}

// Lines that give the usage: the error lines they bring (none where only an
// address is missing or a range is left), and help, which ends the scan.
TEST(SimOptionsTest, BadLinesGiveTheUsageWithTheirErrors) {
  struct Case {
    std::vector<std::string> words;
    simCommandLine::action what;
    std::vector<std::string> errors;
  };
  using A = simCommandLine::action;
  // An empty error list still means a refused line. Port 65536 and spread 1.01 are readable
  // numbers out of range and bring no message, while "nan" for the spread does. The ports 1e30,
  // -1e300 and nan are values no int can hold. In the --x row the scan stops at --help, so --y is
  // not reported.
  const Case cases[] = {
      {{}, A::usage, {}},
      {{"--rate", "10"}, A::usage, {}},
      {{"--bogus", "127.0.0.1"}, A::usage, {"unknown option or missing value: --bogus"}},
      {{"127.0.0.1", "--rate"}, A::usage, {"unknown option or missing value: --rate"}},
      {{"--trajectories", "/tmp/t"}, A::usage, {"unknown option or missing value: --trajectories"}},
      // The seed takes the last word: no address is left.
      {{"--perturb", "0.001", "127.0.0.1"}, A::usage, {}},
      {{"--port", "0", "127.0.0.1"}, A::usage, {}},
      {{"--port", "65536", "127.0.0.1"}, A::usage, {}},
      {{"--port", "1e30", "127.0.0.1"}, A::usage, {}},
      {{"--port", "-1e300", "127.0.0.1"}, A::usage, {}},
      {{"--port", "nan", "127.0.0.1"}, A::usage, {}},
      {{"--spread", "0", "127.0.0.1"}, A::usage, {}},
      {{"--spread", "1.01", "127.0.0.1"}, A::usage, {}},
      {{"--spread", "nan", "127.0.0.1"}, A::usage, {"bad value for --spread: nan"}},
      {{"--rate", "inf", "127.0.0.1"}, A::usage, {"bad value for --rate: inf"}},
      {{"--time-scale", "-nan", "127.0.0.1"}, A::usage, {"bad value for --time-scale: -nan"}},
      {{"--noise", "1e999", "3", "127.0.0.1"}, A::usage, {"bad value for --noise: 1e999"}},
      {{"--x", "--help", "--y"}, A::help, {"unknown option or missing value: --x"}},
      {{"-h"}, A::help, {}},
  };
  for (const Case& c : cases) {
    const auto line = parse(c.words);
    // The joined words name the failing row, since all rows share the same two checks.
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(line.what, c.what) << shown;
    EXPECT_EQ(line.errors, c.errors) << shown;
  }
  // The edges of the port range are taken.
  EXPECT_EQ(parse({"--port", "1", "a"}).options.port, 1);
  // "a" fills the place of the required address.
  EXPECT_EQ(parse({"--port", "65535", "a"}).what, A::run);
}

}  // namespace
