// The scripts' named timers over the timing table.

#include <gtest/gtest.h>

#include <stdexcept>

#include "vkcontrol/runtime/ScriptTimerStatistics.h"

namespace {

using runtime::ScriptTimerStatistics;

// Exercises named timers through unknown names, two measured intervals and resets. Durations
// differ from run to run, so the expected mean, minimum and maximum are worked out from the values
// that tock returned. Each test builds its own table, so names and ids never carry over from one
// to the other.
TEST(ScriptTimerStatisticsTest, UnknownNamesAreRefused) {
  ScriptTimerStatistics timers;
  EXPECT_FALSE(timers.contains("loop"));
  EXPECT_THROW(timers.tock("loop"), std::invalid_argument);
  EXPECT_THROW(timers.average("loop"), std::invalid_argument);
  EXPECT_THROW(timers.minimum("loop"), std::invalid_argument);
  EXPECT_THROW(timers.maximum("loop"), std::invalid_argument);
  try {
    timers.idOf("loop");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The exception text is the bare timer name, with nothing added around it.
    EXPECT_STREQ(e.what(), "loop");
  }
}

TEST(ScriptTimerStatisticsTest, TickTockAndResets) {
  ScriptTimerStatistics timers;
  timers.tick("a");
  const double first = timers.tock("a");
  EXPECT_GE(first, 0.0);
  timers.tick("a");
  const double second = timers.tock("a");
  EXPECT_DOUBLE_EQ(timers.average("a"), (first + second) / 2.0);
  EXPECT_EQ(timers.minimum("a"), std::min(first, second));
  EXPECT_EQ(timers.maximum("a"), std::max(first, second));
  EXPECT_EQ(timers.idOf("a"), 0u);

  timers.reset("b");  // a new name with zeroed statistics
  EXPECT_TRUE(timers.contains("b"));
  EXPECT_EQ(timers.average("b"), 0.0);
  EXPECT_EQ(timers.idOf("b"), 1u);
  timers.resetAll();  // names kept, statistics zeroed
  EXPECT_EQ(timers.average("a"), 0.0);
  EXPECT_EQ(timers.maximum("a"), 0.0);
  // Reading the same object through NamedTimingStatistics must show the zeroed figures too, for a
  // timer that ran and for one that never did.
  runtime::NamedTimingStatistics& named = timers;
  EXPECT_EQ(named.getMean("a"), 0.0);
  EXPECT_EQ(named.getMin("b"), 0.0);
  EXPECT_EQ(named.getMax("b"), 0.0);
}

}  // namespace
