// The input watchdogs and the variable manager's claims.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/vada/VADAVariableManager.h"
#include "vkcontrol/vada/VADAWatchdog.h"

namespace {

using vada::VADAWatchdog;

// The text has to match exactly, not just the type. An exception of another type is not caught
// here and leaves the helper, which fails the calling test.
void expectOutOfRange(const std::function<void()>& op, const char* text) {
  try {
    op();
    ADD_FAILURE() << "no exception: " << text;
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// The cycle (1-based, counted from the enable) of the first firing within
// the given number of cycles, kicking every kickEvery cycles (0: never).
int firstFiring(double frequency, int kickEvery, int cycles) {
  VADAWatchdog w;
  w.enable(5, frequency, VADAWatchdog::ACTION_PAUSE);
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // The kick comes before the check of the same cycle, so a kick in cycle 50 still counts for
    // the period that ends there.
    if (kickEvery > 0 && cycle % kickEvery == 0) w.kick(5);
    if (w.check() != 0) return cycle;
  }
  // Cycles count from 1, which leaves 0 free to mean that nothing fired.
  return 0;
}

TEST(VADAWatchdog, FiresAtTheDocumentedCycles) {
  struct Case {
    double frequency;
    int kickEvery;
    int firing;
  };
  // At 500 cycles per second, 10 Hz gives a period of 50. Kicks every 60 cycles come too late for
  // the first check at 50, while kicks every 40 land in each period. At 500 Hz the period is 1, so
  // a first kick in cycle 2 already misses cycle 1.
  const Case cases[] = {
      {10.0, 40, 0},   // every period of 50 cycles sees a kick
      {10.0, 60, 50},  // the first period passes without one
      {10.0, 0, 50},
      {500.0, 1, 0},   // an update in every cycle
      {500.0, 2, 1},
      {3.0, 0, 167},   // ceil(500 / 3)
      {0.0, 0, 1},     // period 0: elapses every cycle
      {-10.0, 0, 1},   // a negative period too
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstFiring(c.frequency, c.kickEvery, 1000), c.firing) << c.frequency << " " << c.kickEvery;
}

TEST(VADAWatchdog, PeriodsOfOddFrequencies) {
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, 10.0), 50);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, 3.0), 167);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, 500.0), 1);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, 0.0), 0);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, -0.0), 0);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, std::nan("")), 0);
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, -3.0), -166);  // ceil(-166.67)
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, 1e-300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(VADAWatchdog::periodOf(500.0, -1e-300), std::numeric_limits<int32_t>::min());
}

TEST(VADAWatchdog, ActionsParametersAndErrors) {
  VADAWatchdog w;
  w.enable(1, 500.0, VADAWatchdog::ACTION_PAUSE);
  w.enable(2, 500.0, VADAWatchdog::ACTION_STOP);
  w.enable(3, 500.0, VADAWatchdog::ACTION_IGNORE);
  // All three have a period of 1 and elapse in this first check. The result is the largest action,
  // not the first or a sum.
  EXPECT_EQ(w.check(), 2);  // the larger of the two that elapsed unkicked
  w.kick(std::vector<vada::RTInputData::RTInputDataID>{2});
  EXPECT_EQ(w.check(), 1);
  EXPECT_EQ(w.getParameters(3), std::make_pair(500.0, 0));  // action 0: never counts, still reports
  // The period is 500 / -4 = -125 cycles, and dividing back gives the -4.0 that is reported.
  w.enable(4, -4.0, VADAWatchdog::ACTION_PAUSE);
  EXPECT_EQ(w.getParameters(4).first, 500.0 / -125.0);
  EXPECT_EQ(w.getParameters(7), std::make_pair(0.0, 0));

  // The limits are 500 Hz, one update per cycle, and ids 0 to 175.
  expectOutOfRange([&] { w.enable(1, 500.5, 1); }, "Watchdog::enable frequency");
  expectOutOfRange([&] { w.enable(176, 10.0, 1); }, "Watchdog::enable ID");
  expectOutOfRange([&] { w.getParameters(176); }, "Watchdog::getParameters ID");
  expectOutOfRange([&] { w.kick(176); }, "Watchdog::kick ID");
  expectOutOfRange([&] { w.kick(std::vector<vada::RTInputData::RTInputDataID>{1, 200, 2}); }, "Watchdog::kick ID");
  EXPECT_EQ(w.getParameters(1), std::make_pair(500.0, 1));  // the refused enable changed nothing
  // Only id 2 carries action 2, so this result shows that the kick stopped at 200 before reaching
  // it.
  EXPECT_EQ(w.check(), 2);  // id 1 was marked before the bad id, id 2 was not

  w.reset();
  for (int id = 0; id < 176; ++id) ASSERT_EQ(w.getParameters(id), std::make_pair(0.0, 0)) << id;
  EXPECT_EQ(w.check(), 0);
}

TEST(VADAVariableManager, ClaimsAreExclusiveUntilReleased) {
  vada::VADAVariableManager m;
  const vada::ConnectionId a = 0x1000, b = 0x2000;
  EXPECT_TRUE(m.claimInputVariable(a, 5));
  EXPECT_TRUE(m.claimInputVariable(a, 5));
  EXPECT_FALSE(m.claimInputVariable(b, 5));
  // An id past the end is refused with false here, where the watchdog throws.
  EXPECT_FALSE(m.claimInputVariable(a, 176));
  EXPECT_EQ(m.getHolder(5), a);

  utility::LogCapture capture;
  // Id 0 stands for no connection: the call logs and releases nothing, so the next claim by b
  // still fails.
  m.unregisterVariables(0);
  EXPECT_TRUE(capture.contains("VADAVariableManager::unregisterVariables - connection id is NULL"));
  EXPECT_FALSE(m.claimInputVariable(b, 5));
  m.unregisterVariables(a);
  EXPECT_TRUE(m.claimInputVariable(b, 5));
  EXPECT_EQ(m.getInputRegistry().getTotalSize(), 756);
  EXPECT_EQ(m.outputVariables().getTotalSize(), 3787);
}

// Settings are made by variable name, while claims and kicks use the numeric id, such as 80 for
// input_int_register_2.
TEST(VADAVariableManager, WatchdogsByName) {
  vada::VADAVariableManager m;
  utility::LogCapture capture;
  EXPECT_TRUE(m.setWatchdog("input_int_register_3", 10.0, 2));  // unclaimed: warned, still set
  EXPECT_TRUE(capture.contains("VADAVariableManager::setWatchdog input variable input_int_register_3 is not in use"));
  EXPECT_EQ(m.getWatchdogParameters("input_int_register_3"), std::make_pair(10.0, 2));
  EXPECT_TRUE(capture.contains("VADAVariableManager::getWatchdogParameters input variable input_int_register_3 "
                               "is not in use"));

  ASSERT_TRUE(m.claimInputVariable(0x10, 80));  // input_int_register_2
  // The warnings about register 3 are already in the capture, so only entries added after this
  // point are searched.
  const size_t before = capture.entries().size();
  m.setWatchdog("input_int_register_2", 500.0, 1);
  for (size_t i = before; i < capture.entries().size(); ++i)
    EXPECT_EQ(capture.entries()[i].text.find("not in use"), std::string::npos);

  EXPECT_THROW(m.setWatchdog("no_such_input", 1.0, 1), runtime_exception::inputVariableUnknownException);
  try {
    m.getWatchdogParameters("no_such_input");
    ADD_FAILURE();
  } catch (const runtime_exception::inputVariableUnknownException& e) {
    EXPECT_EQ(std::string(e.what()), "The specified VADA input variable (no_such_input) is unknown");
  }
  // The name is known, so this refusal comes from the frequency limit. The earlier 500 Hz setting
  // stays in force, as the next check shows.
  EXPECT_THROW(m.setWatchdog("input_int_register_2", 501.0, 1), std::out_of_range);
  // The mutex was released by every throw.
  EXPECT_TRUE(m.claimInputVariable(0x10, 81));

  // Register 3 has the larger action 2, but at 10 Hz its period is 50 cycles and this is the first
  // check, so only register 2 counts.
  EXPECT_EQ(m.checkWatchdogs(), 1);  // register 2 at 500 Hz without an update
  m.kickWatchdog(80);
  // Register 2 was kicked and register 3 is only 2 cycles into its 50.
  EXPECT_EQ(m.checkWatchdogs(), 0);
  m.resetWatchdogs();
  EXPECT_EQ(m.getWatchdogParameters("input_int_register_3"), std::make_pair(0.0, 0));
}

}  // namespace
