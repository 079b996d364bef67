// Named timing statistics: registration, the running statistics, id checks
// and the periodic print.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "utility/Log.h"
#include "utility/TimingStatistics.h"

namespace {

// Ids are handed out from 0 in order of registration, and a known name returns its existing id, so
// registering again is harmless and adds no timer.
TEST(TimingStatistics, RegistersByName) {
  utility::TimingStatistics stats;
  EXPECT_EQ(stats.registerTimer("A"), 0u);
  EXPECT_EQ(stats.registerTimer("B"), 1u);
  EXPECT_EQ(stats.registerTimer("A"), 0u);
  EXPECT_EQ(stats.getTimerCount(), 2u);
  EXPECT_EQ(stats.getName(1), "B");
  EXPECT_EQ(stats.getCount(1), 0);
  EXPECT_EQ(stats.getMax(1), 0.0);
}

TEST(TimingStatistics, InvalidIdsThrowAndChangeNothing) {
  utility::TimingStatistics stats;
  stats.registerTimer("A");
  stats.registerTimer("B");
  // With ids 0 and 1 in use, 2 is the first invalid one, which catches a bounds check that is off
  // by one.
  const std::function<void()> calls[] = {
      [&] { stats.start(2); },       [&] { stats.stop(2); },       [&] { stats.getMean(2); },
      [&] { stats.getMin(2); },      [&] { stats.getMax(2); },     [&] { stats.getCount(2); },
      [&] { stats.getName(2); },     [&] { stats.reset(2); },      [&] { stats.update(2, 1.0); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid id!");
    }
  }
  // update with an unknown id must not create a timer as a side effect.
  EXPECT_EQ(stats.getTimerCount(), 2u);
}

TEST(TimingStatistics, RunningStatisticsAndReset) {
  utility::TimingStatistics stats;
  const unsigned id = stats.registerTimer("cycle");
  for (double x : {2.0, 4.0, 6.0}) stats.update(id, x);
  // Compared with a tolerance of a few rounding steps because a running mean may not be exact;
  // minimum and maximum are stored samples and can be compared exactly.
  EXPECT_DOUBLE_EQ(stats.getMean(id), 4.0);
  EXPECT_EQ(stats.getMin(id), 2.0);
  EXPECT_EQ(stats.getMax(id), 6.0);
  EXPECT_EQ(stats.getCount(id), 3);

  stats.reset(id);
  EXPECT_EQ(stats.getMean(id), 0.0);
  EXPECT_EQ(stats.getMin(id), 0.0);
  EXPECT_EQ(stats.getMax(id), 0.0);
  EXPECT_EQ(stats.getCount(id), 0);
  stats.update(id, 3.0);
  // After a reset the first sample replaces the zeros: were 0 kept as a real minimum, getMin would
  // stay 0 here instead of becoming 3.
  EXPECT_EQ(stats.getMean(id), 3.0);
  EXPECT_EQ(stats.getMin(id), 3.0);
  EXPECT_EQ(stats.getMax(id), 3.0);
  EXPECT_EQ(stats.getCount(id), 1);

  // A measured section folds into the same statistics.
  stats.start(id);
  const double measured = stats.stop(id);
  EXPECT_GE(measured, 0.0);
  EXPECT_EQ(stats.getCount(id), 2);
  // The measured time is not known beforehand, so the expected minimum is worked out from the
  // value that stop returned, the same one that entered the statistics.
  EXPECT_EQ(stats.getMin(id), measured < 3.0 ? measured : 3.0);

  stats.resetAll();
  EXPECT_EQ(stats.getCount(id), 0);
}

TEST(TimingStatistics, PrintFormatAndPeriod) {
  utility::TimingStatistics stats;
  stats.update(stats.registerTimer("short"), 1.5);
  // Longer than the padded name column, to show that a long name is printed whole and pushes the
  // rest of the line to the right.
  const std::string longName(35, 'L');
  stats.registerTimer(longName);
  utility::LogCapture capture;
  stats.print();
  // One log entry per timer, in id order; a timer without samples is printed too, with zeros.
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(capture.entries()[0].level, utility::LOG_INFO);
  EXPECT_EQ(capture.entries()[0].text,
            "short                          - mean: 1.500000 [ms] min: 1.500000 max: 1.500000, cnt: 1");
  EXPECT_EQ(capture.entries()[1].text,
            longName + " - mean: 0.000000 [ms] min: 0.000000 max: 0.000000, cnt: 0");

  // Period 0 prints on every second call; period 3 first on call 5, then every 5.
  for (const auto& [period, printingCalls] :
       {std::pair<unsigned, std::vector<int>>{0, {2, 4, 6, 8, 10}}, {3, {5, 10}}}) {
    // A fresh object for each period, because the call counter lives inside it. The interval works
    // out as the period plus 2: 0 gives 2 and 3 gives 5.
    utility::TimingStatistics periodic;
    // At least one timer is needed, since printing an empty set would log nothing and look like a
    // skipped call.
    periodic.registerTimer("t");
    std::vector<int> printed;
    for (int call = 1; call <= 10; ++call) {
      // Emptied before each call, so that any entry found afterwards comes from this call.
      capture.clear();
      periodic.printPeriodically(period);
      if (!capture.entries().empty()) printed.push_back(call);
    }
    EXPECT_EQ(printed, printingCalls) << period;
  }
}

}  // namespace
