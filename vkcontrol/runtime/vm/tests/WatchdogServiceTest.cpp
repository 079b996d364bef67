// The script watchdog service: periods and their bounds, expiry on a test
// clock (one log line, the action on every tick), re-arming, the id errors,
// and the watchdog of an EtherNet/IP instance against the stand-in adapter
// that beats and then goes quiet; the environment's binding and its
// set_watchdog method.

#include "vkcontrol/runtime/vm/WatchdogService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/ScriptServicesTestSupport.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

namespace rex = runtime_exception;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct TestClock {
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  runtime::WatchdogService::Clock function() {
    return [this] { return now; };
  }
};

std::int32_t tick(runtime::WatchdogService& service) {
  std::int32_t action = -1;
  service.tick(action);
  return action;
}

TEST(WatchdogServiceTest, PeriodsFromFrequenciesAndTheirBounds) {
  const struct {
    double frequency;
    std::uint32_t period;
  } valid[] = {{10.0, 100}, {0.3, 3333}, {1.0, 1000}, {3.0, 333}, {0.001, 1000000}};
  for (const auto& c : valid) EXPECT_EQ(runtime::WatchdogService::calculatePeriodTimeInMs(c.frequency), c.period);
  for (double f : {0.0, -1.0, 10.5, std::nan("")}) {
    EXPECT_EQ(vktest::thrownText<std::out_of_range>([&] { runtime::WatchdogService::calculatePeriodTimeInMs(f); }),
              "WatchdogService::calculatePeriodTimeInMs() frequency")
        << f;
  }
}

TEST(WatchdogServiceTest, AnExpiredWatchdogLogsOnceAndAsksOnEveryTick) {
  utility::LogCapture log;
  TestClock clock;
  runtime::WatchdogService service(runtime::WatchdogService::ForTesting{}, clock.function());
  EXPECT_TRUE(log.contains("WatchdogService was instantiated for unit testing, it's full functionality is not guaranteed"));
  service.createWatchdog(7, 10.0, 1);
  EXPECT_TRUE(log.contains("WatchdogService::createWatchdog() on default handler id: 7"));
  // Whole milliseconds: 99.999 ms is not yet 100.
  clock.now += microseconds(99999);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 0);
  clock.now += microseconds(1);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 1);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 1);
  EXPECT_EQ(log.count("WatchdogService::onExpire() id: 7 expired"), 1u);
  // The tick hands the action over once.
  EXPECT_EQ(tick(service), 0);

  // The highest action of the expired ones; action 0 only logs.
  service.createWatchdog(8, 5.0, 2);
  service.createWatchdog(9, 5.0, 0);
  clock.now += milliseconds(200);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 2);
  EXPECT_EQ(log.count("WatchdogService::onExpire() id: 9 expired"), 1u);

  // Re-creating an id re-arms it with the new period and action.
  service.createWatchdog(8, 1.0, 1);
  service.stopWatchdog(7);
  clock.now += milliseconds(999);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 0);
  EXPECT_FALSE(service.hasFired(8));
  clock.now += milliseconds(1);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 1);

  // Stopped watchdogs stay until cleared; start begins a new period.
  service.stopWatchdog(8);
  service.stopWatchdog(9);
  EXPECT_FALSE(service.isEnabled(7));
  clock.now += milliseconds(5000);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 0);
  service.startWatchdog(7);
  service.runCheckPass();
  EXPECT_EQ(tick(service), 0);
  EXPECT_EQ(service.watchdogCount(), 3u);
}

TEST(WatchdogServiceTest, UnknownIds) {
  utility::LogCapture log;
  runtime::WatchdogService service(runtime::WatchdogService::ForTesting{});
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { service.startWatchdog(5); }),
            "Unknown error: WatchdogService::startWatchdog() -- 5 id not found");
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { service.stopWatchdog(5); }),
            "Unknown error: WatchdogService::stopWatchdog() -- 5 id not found");
  service.clearWatchDog(5);
  EXPECT_TRUE(log.contains("WatchdogService::clearWatchDog() id 5"));
  EXPECT_TRUE(log.contains("WatchdogService::clearWatchDog() nothing to clean"));
}

TEST(WatchdogServiceTest, TheEnvironmentBindsTheServiceAndChecksItsArguments) {
  runtime::WatchdogService service(runtime::WatchdogService::ForTesting{});
  runtime::WatchdogService other(runtime::WatchdogService::ForTesting{});
  pooltest::PoolProgram p;
  auto& env = dynamic_cast<runtime::EIPProgramEnvironment&>(p.program.eipEnvironment());
  const std::uint32_t h = env.createInstance(servicestest::uniqueSegmentName("wd_bind"), 4, 0);
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { env.createWatchdog(h, 1.0, 1); }),
            "Unknown error: Watchdog not available");
  env.bindWatchdog(&service, &service);
  env.bindWatchdog(&service, &service);
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { env.bindWatchdog(&other, &other); }),
            "Unknown error: Incorrect use of WatchdogService");

  servicestest::TaskStack task(p.program);
  auto setWatchdog = [&](std::int32_t n, double frequency, std::int32_t action) {
    return vktest::thrownText<std::exception>([&] {
      task.frame({"set_watchdog"}, n,
                 [&](runtime::ValueStack& s) {
                   s.pushInt(action);
                   s.pushFloat(frequency);
                 },
                 [&](runtime::ValueStack& s) { runtime::EIPProgramEnvironment::pushInstanceValue(s, h); });
      runtime::EIPHandlerMethodExecutor::task(task.stack(), p.program);
    });
  };
  const std::string range = "Runtime error: Function 'set_watchdog' argument '";
  EXPECT_EQ(setWatchdog(2, 0.0, 1), range + "frequency' out of range with value: '0.000000'");
  EXPECT_EQ(setWatchdog(2, 10.5, 1), range + "frequency' out of range with value: '10.500000'");
  EXPECT_EQ(setWatchdog(2, 2.0, 3), range + "action' out of range with value: '3'");
  EXPECT_EQ(setWatchdog(1, 2.0, 1), "Type error: set_watchdog takes exactly 2 argument(s) (1 given)");
  EXPECT_EQ(setWatchdog(2, 2.0, 1), "<no exception>");
  EXPECT_TRUE(service.isEnabled(h));

  // A reset forgets the service and clears the watchdogs; binding the same
  // service again works.
  env.reset();
  EXPECT_EQ(service.watchdogCount(), 0u);
  EXPECT_EQ(env.boundService(), nullptr);
  env.bindWatchdog(&service, &service);
  EXPECT_EQ(env.boundService(), &service);
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { env.bindWatchdog(&service, &other); }),
            "<no exception>");
  runtime::EIPProgramEnvironment fresh;
  fresh.bindWatchdog(nullptr, &service);
  EXPECT_EQ(vktest::thrownText<rex::unknownRuntimeErrorException>([&] { fresh.bindWatchdog(&service, &other); }),
            "Unknown error: Incorrect use of EIPWatchdogBuilder");
}

TEST(WatchdogServiceTest, AnAdapterThatStopsChangingTheSegmentExpiresItsWatchdogOnce) {
  utility::LogCapture log;
  runtime::WatchdogService service(runtime::WatchdogService::ForTesting{});
  service.startThread();
  pooltest::PoolProgram p;
  auto& env = dynamic_cast<runtime::EIPProgramEnvironment&>(p.program.eipEnvironment());
  const std::string name = servicestest::uniqueSegmentName("wd_adapter");
  const std::uint32_t h = env.createInstance(name, 8, 0);
  servicestest::AdapterProcess adapter(name, 8, 0);
  env.bindWatchdog(&service, &service);
  env.createWatchdog(h, 10.0, 2);
  const std::string expired = "WatchdogService::onExpire() id: " + std::to_string(h) + " expired";

  // While the adapter beats faster than the period nothing expires. The
  // ticks come as the runtime machine's would; the beat is checked by its
  // counter, not by time.
  ASSERT_EQ(adapter.command("beat 10"), "ok");
  const std::uint32_t start = adapter.counter();
  while (adapter.counter() < start + 30) {
    EXPECT_EQ(tick(service), 0);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(log.contains(expired));

  // Quiet: the next passes after the period ask for the stop.
  ASSERT_EQ(adapter.command("quiet"), "ok");
  std::int32_t action = 0;
  ASSERT_TRUE(vktest::waitFor([&] {
    action = tick(service);
    return action == 2;
  }));
  ASSERT_TRUE(vktest::waitFor([&] { return tick(service) == 2; }));
  EXPECT_EQ(log.count(expired), 1u);

  // Life again kicks it; closing the instance clears its watchdog.
  ASSERT_EQ(adapter.command("tick").rfind("ok", 0), 0u);
  ASSERT_TRUE(vktest::waitFor([&] {
    tick(service);
    return !service.hasFired(h);
  }));
  EXPECT_TRUE(env.closeInstance(h));
  EXPECT_EQ(service.watchdogCount(), 0u);
}

}  // namespace
