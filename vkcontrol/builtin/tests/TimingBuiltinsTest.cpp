// The timing builtins: the step accounting of sleep and sync, the clocks of
// time and get_steptime, and the named stopwatches of the cma_ builtins.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "utility/ControllerTime.h"
#include "vkcontrol/builtin/TimingBuiltins.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"

namespace {

// One sleeping script thread and the builtin called by it.
struct Sleeper {
  // The environment must name a current thread and be handed to the builtin before the first call,
  // so both are set up here.
  Sleeper() : thread(nullptr, nullptr, 0, 0x1000, false), stack("Thread STACK", nullptr, 0x1000, false) {
    env.current = &thread;
    b.setEnvironment(&env);
  }
  // Takes the duration the way a script call does: pushed on the stack, popped by the builtin,
  // then init. `finished` goes in as true, so the expectation holds only if init itself clears it,
  // even for a duration of zero.
  void start(double t) {
    env.current = &thread;
    stack.pushFloat(t);
    b.popArguments(stack);
    bool finished = true;
    b.init(finished);
    EXPECT_FALSE(finished);
  }
  // Offers the builtin `available` seconds of a cycle and returns how many of them it used.
  double step(double available, bool& finished) {
    env.current = &thread;
    return b.step(available, finished);
  }

  // Members are destroyed in reverse order, so the builtin goes before the environment it points
  // to, and the environment before its current thread.
  runtime::Thread thread;
  runtime::ValueStack stack;
  vmtest::FakeEnvironment env;
  builtin::sleep b;
};

TEST(TimingBuiltinsTest, SleepUsesTheCycleTimeUntilItsDurationHasPassed) {
  struct Step {
    double used;
    bool finished;
  };
  struct Case {
    double duration;
    std::vector<Step> steps;  // each given 0.002 s
  };
  const Case cases[] = {
      // Two steps reach 0.004 exactly, which is not more: the third step
      // finishes and uses none of its time.
      {0.004, {{0.002, false}, {0.002, false}, {0.0, true}}},
      {0.003, {{0.002, false}, {0.001, true}}},
      {0.0, {{0.0, true}}},
      // A negative or NaN duration waits no time.
      {-1.0, {{0.0, true}}},
      {std::numeric_limits<double>::quiet_NaN(), {{0.0, true}}},
  };
  for (const Case& c : cases) {
    // A fresh thread and builtin for each case, so no elapsed time carries over from the one
    // before.
    Sleeper s;
    s.start(c.duration);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      bool finished = false;
      const double used = s.step(0.002, finished);
      EXPECT_NEAR(used, c.steps[i].used, 1e-15) << c.duration << " step " << i;
      EXPECT_EQ(finished, c.steps[i].finished) << c.duration << " step " << i;
    }
  }
}

// The waiting state has to belong to the environment's current thread and not to the builtin
// object, so `env.current` is switched before every call.
TEST(TimingBuiltinsTest, OneSleepObjectServesThreadsWithDifferentDurations) {
  runtime::Thread first(nullptr, nullptr, 1, 0x1000, false);
  runtime::Thread second(nullptr, nullptr, 2, 0x1000, false);
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  vmtest::FakeEnvironment env;
  builtin::sleep b;
  b.setEnvironment(&env);
  bool finished = false;
  env.current = &first;
  stack.pushFloat(0.006);
  b.popArguments(stack);
  b.init(finished);
  // The second thread's call starts before the first has taken a step. A duration kept once per
  // object would now be 0.002 and end the first thread's sleep early.
  env.current = &second;
  stack.pushFloat(0.002);
  b.popArguments(stack);
  b.init(finished);
  int firstSteps = 0;
  int secondSteps = 0;
  bool firstDone = false;
  bool secondDone = false;
  while (!firstDone || !secondDone) {
    if (!firstDone) {
      env.current = &first;
      b.step(0.002, firstDone);
      ++firstSteps;
    }
    if (!secondDone) {
      env.current = &second;
      b.step(0.002, secondDone);
      ++secondSteps;
    }
    ASSERT_LT(firstSteps, 10);
  }
  // Reaching the duration exactly does not finish a sleep: three steps make 0.006 and the fourth
  // ends it, one step makes 0.002 and the second ends it.
  EXPECT_EQ(firstSteps, 4);
  EXPECT_EQ(secondSteps, 2);
}

// The statement after a wait runs in the same cycle in which the wait finishes. So sleep(0.003)
// takes two cycles, a wait of no time stays within one, and each sync moves the rest of the script
// on to the next cycle.
TEST(TimingBuiltinsTest, ScriptsWaitOverControlCycles) {
  struct Case {
    const char* body;
    int cycles;
  };
  const Case cases[] = {
      {"  sleep(0.004)\n  a = 1", 3},
      {"  sleep(0.003)\n  a = 1", 2},
      {"  sleep(t=0.002)\n  a = 1", 2},
      {"  sleep(0)\n  a = 1", 1},
      {"  sleep(-5)\n  a = 1", 1},
      {"  sync()\n  a = 1", 2},
      {"  sync()\n  sync()\n  a = 1", 3},
      {"  blocking_usleep(-1)\n  a = 1", 1},
  };
  builtintest::Scripts scripts;
  for (const Case& c : cases) {
    compiler::ProgramPtr program = scripts.compile(c.body);
    EXPECT_EQ(builtintest::cyclesToEnd(*program, scripts.env), c.cycles) << c.body;
    // The assignment stands after the wait, so its value shows that the script got past it.
    EXPECT_EQ(builtintest::valueOf(*program, "a").text, "1") << c.body;
  }
}

// Converted straight to unsigned, -1 would become 4294967295 microseconds, a block of over 71
// minutes, so negative counts have to be clamped to 0 first.
TEST(TimingBuiltinsTest, BlockingSleepHandsTheOperatingSystemNoNegativeCount) {
  runtime::ValueStack stack("Thread STACK", nullptr, 0x1000, false);
  vmtest::FakeEnvironment env;
  builtin::blocking_usleep b;
  for (const auto& [given, expected] : std::vector<std::pair<std::int32_t, std::uint32_t>>{
           {-1, 0u}, {std::numeric_limits<std::int32_t>::min(), 0u}, {0, 0u}, {150, 150u}}) {
    stack.pushInt(given);
    builtintest::callBuiltin(b, stack, env);
    EXPECT_EQ(b.sleepMicroseconds(), expected) << given;
    stack.pop();  // the None result
  }
}

TEST(TimingBuiltinsTest, ClocksAndTheTimeStruct) {
  builtintest::Scripts scripts;
  EXPECT_EQ(scripts.eval("get_steptime()").number, 0.002);

  utility::resetControllerTimeForTest();
  // The count is in microseconds: 1234567890123 splits into 1234567 s and a remainder of 890123
  // us, which is 890123000 ns.
  utility::advanceControllerTime(1234567890123ull);
  for (const char* call : {"time()", "time(0)", "time(mode=0)"}) {
    compiler::ProgramPtr program =
        scripts.compile(std::string("  t = ") + call + "\n  a = t.sec\n  b = t.nanosec\n  c = t");
    ASSERT_TRUE(cgtest::runToEnd(*program, scripts.env)) << call;
    EXPECT_EQ(builtintest::valueOf(*program, "a").text, "1234567") << call;
    EXPECT_EQ(builtintest::valueOf(*program, "b").text, "890123000") << call;
    EXPECT_EQ(builtintest::valueOf(*program, "c").text, "struct(sec=1234567, nanosec=890123000)") << call;
  }
  // The controller time is shared by the whole process, so it is put back for whatever runs next.
  utility::resetControllerTimeForTest();

  for (const char* call : {"time(1)", "time(2)", "time(mode=2)"}) {
    // The precise wall clock: std::time may read a coarse clock that lags
    // it by a tick across a second's boundary.
    auto wallSeconds = [] {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      return now.tv_sec;
    };
    // The wall clock is read on both sides of the script, so the check also holds when a second's
    // boundary passes in between.
    const std::time_t before = wallSeconds();
    compiler::ProgramPtr program = scripts.compile(std::string("  t = ") + call + "\n  a = t.sec\n  b = t.nanosec");
    ASSERT_TRUE(cgtest::runToEnd(*program, scripts.env)) << call;
    const std::time_t after = wallSeconds();
    const double sec = builtintest::valueOf(*program, "a").number;
    const double nanosec = builtintest::valueOf(*program, "b").number;
    EXPECT_GE(sec, static_cast<double>(before)) << call;
    EXPECT_LE(sec, static_cast<double>(after)) << call;
    EXPECT_GE(nanosec, 0.0);
    EXPECT_LT(nanosec, 1e9);
  }

  // Modes 0 to 2 are accepted; the values just outside on either side are script errors.
  for (const char* body : {"  a = time(3)", "  a = time(-1)"}) {
    const asttest::Error e = scripts.error(body);
    EXPECT_EQ(e.id, "index_out_of_range") << body;
    EXPECT_EQ(e.message, "Index out of range") << body;
  }
}

TEST(TimingBuiltinsTest, NamedStopwatches) {
  builtintest::Scripts scripts;
  // An unknown name: the keyword-argument error naming the builtin.
  for (const char* reader : {"cma_tock", "cma_min", "cma_max", "cma_avg"}) {
    const asttest::Error e = scripts.error(std::string("  a = ") + reader + "(\"never\")");
    EXPECT_EQ(e.id, "got_an_unexpected_keyword_argument") << reader;
    EXPECT_EQ(e.message, std::string("Type error:  ") + reader + "() got an unexpected keyword argument 'never'");
  }

  // Two tocks of one tick, the second at least 1.5 ms later.
  compiler::ProgramPtr program = scripts.compile(
      "  cma_tick(\"w\")\n  a = cma_tock(\"w\")\n  blocking_usleep(1500)\n  b = cma_tock(\"w\")\n"
      "  lo = cma_min(\"w\")\n  hi = cma_max(\"w\")\n  mean = cma_avg(\"w\")");
  ASSERT_TRUE(cgtest::runToEnd(*program, scripts.env));
  const double a = builtintest::valueOf(*program, "a").number;
  const double b = builtintest::valueOf(*program, "b").number;
  // Tock gives milliseconds since the tick, and a tock does not restart the watch: the second
  // reading includes the first plus the 1500 us block.
  EXPECT_GE(b, a + 1.5);
  // Minimum and maximum are the very samples the tocks returned, so they compare exactly; the mean
  // is computed and may differ by rounding.
  EXPECT_EQ(builtintest::valueOf(*program, "lo").number, a);
  EXPECT_EQ(builtintest::valueOf(*program, "hi").number, b);
  EXPECT_DOUBLE_EQ(builtintest::valueOf(*program, "mean").number, (a + b) / 2);

  // The stopwatches outlive the program; a reset keeps the names.
  EXPECT_EQ(scripts.eval("cma_max(\"w\")").number, b);
  // Without a key the reset clears the figures but keeps "w" known: its average reads 0.0 instead
  // of raising the unknown-name error.
  EXPECT_EQ(scripts.run("  cma_reset()\n  a = cma_avg(\"w\")").number, 0.0);
  // A reset with an unknown key creates that name, so reading it afterwards is no error.
  EXPECT_EQ(scripts.run("  cma_reset(key=\"fresh\")\n  a = cma_max(\"fresh\")").number, 0.0);
  // A reset name measures from the start it was created with.
  EXPECT_EQ(scripts.eval("cma_tock(\"fresh\") >= 0").text, "True");
  // The stopwatches live in the environment, which is why separately compiled scripts see the same
  // ones.
  EXPECT_EQ(scripts.env.timers.tock("fresh") >= 0, true);
}

}  // namespace
