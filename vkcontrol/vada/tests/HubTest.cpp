// The hub: client slots and their rates, the input package queues, typed
// reads of the newest record, subscriptions and stopping.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/vada/MulticastReductionTimer.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using ::testing::Return;
using vada::MulticastReductionTimer;
using vada::RTDataExchange;

TEST(MulticastReductionTimer, ClientLimitAndPeriods) {
  // Eight slots and a 500 Hz cycle: every period below is counted in cycles of this rate.
  MulticastReductionTimer timer(8, 500.0);
  const double rates[] = {125.0, 500.0, 200.0, 3.0, 0.5, 499.0, 250.0, 1.0};
  // Each period is the cycle rate divided by the asked rate, rounded down: 500 / 200 = 2.5 gives
  // 2, 500 / 3 gives 166, 500 / 499 gives 1. Rounding down means a client is woken at least as
  // often as it asked.
  const int periods[] = {4, 1, 2, 166, 1000, 1, 2, 500};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(timer.registerClient(rates[i]), i);
    EXPECT_EQ(timer.getPeriod(i), periods[i]) << rates[i];
  }
  EXPECT_EQ(timer.registerClient(125.0), -1);  // the ninth
  // Slot 2 asked for 200 Hz but reports the rate it really gets, 500 / 2 = 250 Hz.
  EXPECT_EQ(timer.getFrequency(2), 250.0);
  timer.unregisterClient(3);
  EXPECT_EQ(timer.registerClient(10.0), 3);  // the lowest free slot

  // 500.1 lies just above the cycle rate. NaN compares false with everything, so a range check
  // must be written so that NaN fails it as well.
  for (double bad : {500.1, 0.0, -1.0, std::nan("")}) {
    try {
      timer.registerClient(bad);
      // Reached only if nothing was thrown. It records the failure and lets the loop go on to the
      // next rate.
      ADD_FAILURE() << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "VADA frequency");
    }
  }
  // The indices just outside slots 0 to 7 answer 0.0 instead of throwing.
  EXPECT_EQ(timer.getFrequency(8), 0.0);
  EXPECT_EQ(timer.getFrequency(-1), 0.0);
}

TEST(MulticastReductionTimer, WakesEachClientAtItsRateAndNeverTwice) {
  MulticastReductionTimer timer(8, 500.0);
  const int slow = timer.registerClient(125.0), fast = timer.registerClient(500.0), mid = timer.registerClient(200.0);
  int woken[3] = {0, 0, 0};
  const int slots[3] = {slow, fast, mid};
  // Forty is a multiple of all three periods (4, 1 and 2), so the expected counts below are exact:
  // 40 / 4, 40 / 1 and 40 / 2.
  for (int cycle = 1; cycle <= 40; ++cycle) {
    timer.tick();
    for (int k = 0; k < 3; ++k) {
      // Looking at the post count first keeps wait() from blocking this single thread. Taking the
      // post at once leaves the slot empty for its next due cycle, which would otherwise not be
      // counted.
      if (timer.pendingPosts(slots[k]) == 1) {
        EXPECT_TRUE(timer.wait(slots[k]));  // consumes the post at once
        ++woken[k];
      }
    }
  }
  EXPECT_EQ(woken[0], 10);  // every fourth cycle
  EXPECT_EQ(woken[1], 40);
  EXPECT_EQ(woken[2], 20);

  // A client that has not taken its wake-up is not posted a second time.
  for (int cycle = 0; cycle < 12; ++cycle) timer.tick();
  // Twelve cycles were due three times for the slow client and twelve times for the fast one, yet
  // each holds a single post.
  EXPECT_EQ(timer.pendingPosts(slow), 1);
  EXPECT_EQ(timer.pendingPosts(fast), 1);

  // A new client in a freed slot does not inherit the old client's post.
  timer.unregisterClient(slow);
  EXPECT_EQ(timer.registerClient(125.0), slow);
  // The old client left with one post still pending, so a slot that kept its count would show 1
  // here and wake the new client too early.
  EXPECT_EQ(timer.pendingPosts(slow), 0);
}

TEST(MulticastReductionTimer, FrequencyChangesAreClampedOrRefused) {
  MulticastReductionTimer timer(8, 500.0);
  const int c = timer.registerClient(125.0);
  // Unlike registerClient(), which throws for a rate above the cycle rate, a later change to such
  // a rate is accepted and limited to one wake-up per cycle.
  EXPECT_TRUE(timer.setFrequency(c, 1000.0));  // above the cycle rate: every cycle
  EXPECT_EQ(timer.getPeriod(c), 1);
  EXPECT_TRUE(timer.setFrequency(c, 1e-300));  // far below: the longest period
  // 500 / 1e-300 is about 5e302, far beyond an int32_t, so the period has to be limited before it
  // is converted.
  EXPECT_EQ(timer.getPeriod(c), std::numeric_limits<int32_t>::max());
  // 500 / 50 = 10 cycles, a value neither limit produces, so finding it again after the loop shows
  // that the refused calls left the period alone.
  EXPECT_TRUE(timer.setFrequency(c, 50.0));
  utility::LogCapture capture;
  // Infinity is refused although 1000.0 was limited: a value above the cycle rate must still be
  // finite.
  for (double bad : {0.0, -5.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(timer.setFrequency(c, bad)) << bad;
  EXPECT_EQ(timer.getPeriod(c), 10);  // kept
  EXPECT_TRUE(capture.contains("setFrequency - frequency"));
}

TEST(MulticastReductionTimer, WakeAllReleasesAWaitingClient) {
  MulticastReductionTimer timer(8, 500.0);
  const int c = timer.registerClient(1.0);  // its own tick is 500 cycles away
  // The start value -1 stands for no answer yet, so neither 0 nor 1 can be mistaken for it.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = timer.wait(c) ? 1 : 0; });
  // The thread may not have reached its wait() yet. That does not matter, because a post stays
  // pending until it is taken, so either order ends in a wake-up.
  timer.wakeAll();
  waiter.join();
  EXPECT_EQ(result.load(), 1);  // woken by the post, not by the time-out
  timer.wakeAll();
  timer.wakeAll();
  EXPECT_EQ(timer.pendingPosts(c), 1);  // never more than one
}

class HubTest : public ::testing::Test {
 protected:
  // Records built in these tests carry the time stamp 10.0 until a test sets another answer.
  HubTest() { ON_CALL(arm.device, getTime()).WillByDefault(Return(10.0)); }

  // A queued package of the recipe carrying one int value.
  void queue(vada::VADAInputRecipe& recipe, int32_t value) {
    // Packages circulate: taken from the free pool here, passed through the filled queue, and
    // given back to the pool by processInputs(). An empty pool yields a null pointer.
    vada::InputPackage* p = hub.getInputPackageQueues().freePool.pop();
    ASSERT_NE(p, nullptr);
    p->recipe = &recipe;
    vada::be::putI32(p->payload, value);
    // The use is counted before the push, because once the package is in the queue the consumer
    // may apply it and take the use back at any moment.
    recipe.addUser();
    ASSERT_TRUE(hub.getInputPackageQueues().filled.push(p));
  }

  // The declaration order matters: machine points at the arm's device, and the hub is built from
  // machine and messages. Members are built from top to bottom and destroyed in reverse, so the
  // hub goes first.
  vadatest::MockArm arm;
  vadatest::FakeMachine machine{&arm.device};
  vadatest::RecordingMessageQueue messages;
  RTDataExchange hub{machine, *machine.arm.dynamics, messages};
};

TEST_F(HubTest, ClientsAndFrequencies) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(hub.registerClient(125.0), i);
  EXPECT_EQ(hub.registerClient(125.0), -1);
  // All eight slots are taken here, yet the call throws instead of answering -1: the rate is
  // checked before a slot is looked for.
  EXPECT_THROW(hub.registerClient(500.1), std::out_of_range);
  hub.unregisterClient(7);
  EXPECT_EQ(hub.registerClient(500.0), 7);
  EXPECT_EQ(hub.getClientFrequency(0), 125.0);
  hub.setClientFrequency(0, 200.0);
  EXPECT_EQ(hub.getClientFrequency(0), 250.0);  // floor(500 / 200) = 2 cycles
  // 600 Hz is above the cycle rate and becomes one wake-up per cycle, so 500 Hz is reported. The
  // NaN that follows is refused and leaves this value standing.
  hub.setClientFrequency(0, 600.0);
  EXPECT_EQ(hub.getClientFrequency(0), 500.0);
  hub.setClientFrequency(0, std::nan(""));
  EXPECT_EQ(hub.getClientFrequency(0), 500.0);
}

TEST_F(HubTest, StopWakesTheWaitersAndAnswersFalse) {
  // A client whose own tick is 500 cycles away is posted by the stop itself.
  const int idle = hub.registerClient(1.0);
  hub.stop();
  EXPECT_EQ(hub.getReductionTimer().pendingPosts(idle), 1);
  EXPECT_FALSE(hub.waitForClientTick(idle));  // takes the post at once, answers false
  EXPECT_TRUE(hub.isStopped());

  // A sender blocked in its wait is released the same way.
  const int c = hub.registerClient(1.0);
  std::atomic<int> result{-1};
  std::thread sender([&] { result = hub.waitForClientTick(c) ? 1 : 0; });
  hub.stop();
  sender.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(HubTest, QueuedPackagesAreAppliedInOrderAndThePoolRefills) {
  // One four-byte integer, so each queued package writes the same register and the last one
  // applied decides its value.
  vada::VADAInputRecipe recipe(1, 4, {78});  // input_int_register_0
  vada::InputPackageQueues& q = hub.getInputPackageQueues();
  EXPECT_EQ(q.freePool.getSize(), 160);
  for (int v = 1; v <= 5; ++v) queue(recipe, v);
  EXPECT_TRUE(recipe.isInUse());
  std::vector<int32_t> seen;
  // At 500 Hz the watchdog allows a single cycle without input. The last argument, 2, is what
  // checkWatchdogs() answers once the watchdog has run out.
  hub.getVariableManager().setWatchdog("input_int_register_0", 500.0, 2);
  hub.processInputs();
  EXPECT_EQ(machine.registers.getInputInt(0), 5);  // the last of the five, applied in queue order
  // Five uses were added, one for each package, so this holds only if every applied package gave
  // its own back.
  EXPECT_FALSE(recipe.isInUse());
  EXPECT_EQ(q.freePool.getSize(), 160);
  EXPECT_TRUE(q.filled.isEmpty());
  EXPECT_EQ(hub.getVariableManager().checkWatchdogs(), 0);  // the packages kicked it
  // No package arrived since the previous check, so the second check in a row finds the watchdog
  // expired.
  EXPECT_EQ(hub.getVariableManager().checkWatchdogs(), 2);

  // With all 160 queued, the next receiver finds the pool empty.
  for (int v = 0; v < 160; ++v) queue(recipe, v);
  EXPECT_EQ(q.freePool.pop(), nullptr);
  hub.processInputs();
  // The values 0 to 159 overwrite each other in queue order, which leaves the last. The full pool
  // below shows that one call drained the whole queue.
  EXPECT_EQ(machine.registers.getInputInt(0), 159);
  EXPECT_EQ(q.freePool.getSize(), 160);
  EXPECT_FALSE(recipe.isInUse());
}

TEST_F(HubTest, OversizedRecipesAndFailingSourcesNeverLeaveTheCycleBroken) {
  // A recipe larger than a package is not applied, yet its package and use
  // count are given back.
  utility::LogCapture capture;
  // 250 double registers of 8 bytes make the 2000 bytes, against a package capacity of 1024.
  vada::VADAInputRecipe huge(1, 2000, std::vector<vada::RTInputData::RTInputDataID>(250, 126));
  queue(huge, 77);
  hub.processInputs();
  EXPECT_TRUE(capture.contains("processInputs - input recipe of 2000 bytes exceeds the package"));
  EXPECT_FALSE(huge.isInUse());
  EXPECT_EQ(hub.getInputPackageQueues().freePool.getSize(), 160);
  // Id 126 is input double register 0, which would have changed had the package been applied in
  // part.
  EXPECT_EQ(machine.registers.getInputDouble(0), 0.0);

  // A cycle whose sources fail publishes nothing, reports it once and still
  // ticks the clients.
  const int c = hub.registerClient(500.0);
  // Without a device the record cannot be built. Two cycles follow, to show that the second
  // failure adds no further report.
  machine.device = nullptr;
  hub.collectOutputs();
  hub.collectOutputs();
  EXPECT_EQ(hub.getReductionTimer().pendingPosts(c), 1);
  // A failed cycle leaves no record behind, so a read fails just as it does before the first
  // cycle.
  EXPECT_THROW(hub.readOutputVariable(0), std::runtime_error);
  int reports = 0;
  for (const auto& e : capture.entries())
    if (e.text.find("collectOutputs - output record not built") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1);
  // With the device back, the next cycle publishes normally: a failure does not lock the hub.
  machine.device = &arm.device;
  hub.collectOutputs();
  EXPECT_EQ(hub.readOutputVariable(0).doubles[0], 10.0);
}

TEST_F(HubTest, ReadsOfTheNewestRecord) {
  // Before the first record the three ways of reading differ: readOutputVariable() throws,
  // readOutputs() answers 0 bytes and fillOutputRecipe() answers false.
  try {
    hub.readOutputVariable(0);
    ADD_FAILURE() << "no exception before the first record";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to fill buffer");
  }
  vada::VADAOutputRecipe recipe(hub.getVariableManager().getOutputRegistry(), {0, 6}, 1);
  uint8_t out[64];
  EXPECT_EQ(hub.readOutputs(out, recipe), 0);
  EXPECT_FALSE(hub.fillOutputRecipe(recipe, 0));

  ON_CALL(arm.device, getJointMode(::testing::_)).WillByDefault(Return(253));
  ON_CALL(arm.device, getDigitalInputBits()).WillByDefault(Return(196609u));
  ON_CALL(arm.device, getToolOutputMode()).WillByDefault(Return(2));
  machine.registers.setOutputBit(64, true);
  machine.runState = 4;
  hub.collectOutputs();

  struct Expect {
    const char* name;
    int32_t kind;
  };
  const vada::OutputVariableRegistry& registry = hub.getVariableManager().getOutputRegistry();
  // One variable for each type code from 1 to 10. The code tells which member of the returned
  // value holds the data, such as doubles, ints, uints, u8, u64 or boolean.
  const Expect kinds[] = {{"actual_motor_commutation_position", 1}, {"joint_mode", 2}, {"elbow_position", 3},
                          {"actual_q", 4},          {"timestamp", 5},  {"tool_output_mode", 6},
                          {"output_bit_register_64", 7}, {"robot_mode", 8}, {"runtime_state", 9},
                          {"actual_digital_input_bits", 10}};
  for (const Expect& e : kinds) EXPECT_EQ(hub.readOutputVariable(registry.getId(e.name)).kind, e.kind) << e.name;
  EXPECT_EQ(hub.readOutputVariable(0).doubles[0], 10.0);
  EXPECT_EQ(hub.getOutputValue(registry.getId("joint_mode")).ints[5], 253);
  EXPECT_EQ(hub.readOutputVariable(registry.getId("tool_output_mode")).u8, 2);
  EXPECT_TRUE(hub.readOutputVariable(registry.getId("output_bit_register_64")).boolean);
  EXPECT_EQ(hub.readOutputVariable(registry.getId("runtime_state")).uints[0], 4u);
  EXPECT_EQ(hub.readOutputVariable(registry.getId("actual_digital_input_bits")).u64, 196609u);
  EXPECT_EQ(hub.readOutputVariable(registry.getId("robot_mode")).ints[0], 4);
  try {
    // This id is read after a record exists, so the exception comes from the type lookup and not
    // from a missing record. It is a different exception type from the one above.
    hub.readOutputVariable(439);
    ADD_FAILURE();
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("Unhandled variable type 10provided."), std::string::npos) << e.what();
  }

  // The 8-byte time stamp plus the six doubles of variable 6: 8 + 48 = 56.
  EXPECT_EQ(hub.readOutputs(out, recipe), 56);
  EXPECT_EQ(vadatest::f64At(out, 0), 10.0);
  const int c = hub.registerClient(500.0);
  EXPECT_FALSE(hub.fillOutputRecipe(recipe, c));  // a fresh recipe sends its first record
  hub.collectOutputs();                           // the same time stamp again
  utility::LogCapture capture;
  // True reports that the record repeats the one this recipe sent before. The false above came
  // from having nothing to compare with, so false also covers the first record.
  EXPECT_TRUE(hub.fillOutputRecipe(recipe, c));
  EXPECT_TRUE(capture.contains("time stamp was not changed"));
  EXPECT_TRUE(capture.contains("whole data packet is identical"));
  // One cycle of 0.002 s later, the new time stamp alone makes the record count as changed.
  ON_CALL(arm.device, getTime()).WillByDefault(Return(10.002));
  hub.collectOutputs();
  EXPECT_FALSE(hub.fillOutputRecipe(recipe, c));
}

TEST_F(HubTest, SubscriptionCounts) {
  utility::LogCapture capture;
  const vada::OutputVariableRegistry& registry = hub.getVariableManager().getOutputRegistry();
  vada::VADAOutputRecipe recipe(registry, {6, 6, 0}, 1);
  EXPECT_FALSE(hub.isSubscribed(6));
  recipe.subscribeVariables(hub);
  EXPECT_EQ(hub.getSubscriptionCount(6), 2);  // listed twice, counted twice
  EXPECT_TRUE(hub.isSubscribed(0));
  // Unsubscribing walks the same list, duplicates included, so variable 6 loses both its counts.
  // The two calls must use the same recipe to balance.
  recipe.unsubscribeVariables(hub);
  EXPECT_FALSE(hub.isSubscribed(6));
  // One call too many is logged and the count stays at 0. A count that went below zero would
  // swallow a later subscription.
  hub.unsubscribe(6);
  EXPECT_EQ(hub.getSubscriptionCount(6), 0);
  EXPECT_TRUE(capture.contains("Cannot unregister VADA variable 6 its reference count is already zero"));
  // Unknown ids are logged and otherwise ignored, with a separate text for subscribing,
  // unsubscribing and asking.
  hub.subscribe(438);
  hub.unsubscribe(-1);
  EXPECT_FALSE(hub.isSubscribed(500));
  EXPECT_TRUE(capture.contains("cannot subscribe to unknown VADA variable 438"));
  EXPECT_TRUE(capture.contains("Cannot unregister unknown VADA variable -1"));
  EXPECT_TRUE(capture.contains("Cannot check subscription for unknown VADA variable 500"));

  // Subscriptions from several connection threads at once are not lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) hub.subscribe(7);
    });
  for (auto& t : threads) t.join();
  // 4 threads times 1000 calls. An increment that was not atomic could lose some and give less.
  // The joins above make sure all calls are finished before the count is read.
  EXPECT_EQ(hub.getSubscriptionCount(7), 4000);
}

TEST_F(HubTest, MessagesGoToTheQueue) {
  message::RobotDriverMessage m;
  hub.pushMessage(m);
  EXPECT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(&hub.getMessageQueue(), &messages);
}

TEST(RTDataExchange, InputRegistryLargerThanAPackageEndsTheProcess) {
  vada::InputVariableRegistry fits;
  fits.init();
  vada::checkInputPackageCapacity(fits);  // 756 bytes: goes on

  vada::InputVariableRegistry large;
  for (int id = 0; id < 21; ++id) large.registerVariable("v" + std::to_string(id), id, vada::VECTOR6D);  // 1008
  large.registerVariable("w", 21, vada::DOUBLE);                                                         // 1016
  large.registerVariable("x", 22, vada::DOUBLE);                                                         // 1024
  // Exactly 1024 bytes still fit. The one-byte variable added next is the first to go over.
  vada::checkInputPackageCapacity(large);
  large.registerVariable("y", 23, vada::UINT8);  // 1025
  // The threadsafe style runs the test program again for the child process, so the exit is not
  // affected by threads left from other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vada::checkInputPackageCapacity(large), ::testing::ExitedWithCode(1),
              "RTDataExchange::init\\(\\) calling exit\\(1\\)");
}

}  // namespace
