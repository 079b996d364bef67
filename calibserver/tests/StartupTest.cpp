// The command-line words of calibserver.

#include <gtest/gtest.h>

#include <vector>

#include "calibserver/Startup.h"

namespace {

TEST(CalibserverWords, TableOfWords) {
  struct Case {
    std::vector<const char*> words;
    bool simulation;
    bool tool;
  };
  const Case cases[] = {
      {{}, false, true},
      {{"sim", "tool=0"}, true, false},
      {{"tool=0", "tool=1"}, false, true},
      {{"tool=1", "tool=0"}, false, false},
      {{"SIM", "tool=2", "--sim", "sim=1", "tool=", "tool=00"}, false, true},
      {{"tool=0", "sim", "sim"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"calibserver"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const comm::startupOptions o = comm::readStartupWords(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.simulation, c.simulation) << c.words.size();
    EXPECT_EQ(o.tool, c.tool) << c.words.size();
  }
}

}  // namespace
