// The torque level checker, the two wrong-payload checkers and the
// protective stop filter.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "errorcodes/ErrorBase.h"
#include "utility/Log.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"
#include "vkcontrol/runtime/ProtectiveStopFilter.h"
#include "vkcontrol/runtime/TorqueLevelChecker.h"
#include "vkcontrol/runtime/WrongPayloadCheckers.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using math::Vector6d;
using runtime::TorqueLevelChecker;

// A program whose threads stand at a chosen position.
class PositionedProgram : public runtime::Program {
 public:
  template <class... A>
  explicit PositionedProgram(std::pair<std::int32_t, std::int32_t>* position, A&&... a)
      : Program(std::forward<A>(a)...), position_(position) {}
  std::pair<std::int32_t, std::int32_t> getProgramPosition(const runtime::Thread*) const override {
    return *position_;
  }

 private:
  std::pair<std::int32_t, std::int32_t>* position_;
};

class TorqueCheckerTest : public ::testing::Test {
 protected:
  TorqueCheckerTest() : joints(Vector6d(1.0), Vector6d(1.0)) {
    for (int j = 0; j < 6; ++j) joints.getJoint(j)->torque_max = 100.0;  // threshold 120
  }
  void check(std::uint64_t t, const Vector6d& torques) { checker.check(t, torques, program.get(), nullptr); }
  static Vector6d joint(unsigned j, double torque) {
    Vector6d v;
    v[j] = torque;
    return v;
  }

  motiontest::LimitsJointConf joints;
  runtimetest::RecordingMessageQueue queue;
  TorqueLevelChecker checker{&queue, joints, 500};
  std::pair<std::int32_t, std::int32_t> position{-1, -1};
  runtimetest::ProgramParts parts;
  std::unique_ptr<PositionedProgram> program = runtimetest::makeProgram<PositionedProgram>(parts, "p", &position);
  static constexpr std::uint64_t T0 = 10000000;  // far from the clock's start
};

TEST_F(TorqueCheckerTest, JumpWindowIsOneAndATenthPeriods) { EXPECT_EQ(checker.jumpWindowUs(), 2200.0); }

TEST_F(TorqueCheckerTest, LevelIsReportedOncePerExcursionAboveTheFactor) {
  // Checks 200 ms apart: no jump tests, no rate limit in the way.
  std::uint64_t t = T0;
  auto at = [&](double torque) {
    check(t, joint(1, torque));
    t += 200000;
    return queue.driverMessages.size();
  };
  EXPECT_EQ(at(120.0), 0u);  // exactly 1.2 x torque_max
  EXPECT_EQ(at(-120.0001), 1u);
  EXPECT_EQ(at(150.0), 1u);  // still the same excursion
  EXPECT_EQ(at(120.0), 1u);  // back at the threshold: the latch clears
  EXPECT_EQ(at(121.0), 2u);
  EXPECT_EQ(queue.driverMessages[0].getCode(), 173u);
}

TEST_F(TorqueCheckerTest, MessageCarriesTheProgramLineWhenKnown) {
  position = {17, 40};
  utility::LogCapture log;
  check(T0, joint(2, 130.0));
  ASSERT_EQ(queue.driverMessages.size(), 1u);
  const auto& m = queue.driverMessages[0];
  EXPECT_EQ(m.getCode(), 173u);
  EXPECT_EQ(m.getSubCode(), 8u);
  EXPECT_EQ(m.getArgumentType(), errorcodes::ARGUMENT_UNSIGNED);
  EXPECT_EQ(m.getArgument(), 17u);
  EXPECT_EQ(m.getSource(), static_cast<std::int8_t>(253));
  EXPECT_EQ(m.getReportLevel(), 2);
  EXPECT_EQ(m.getTimestamp(), T0);
  EXPECT_TRUE(log.contains(
      "Target torque level exceeds limit (Joint: 2) while executing program line 17 (script line 40). "
      "Target=130.000000 N*m. Limit=100.000000 N*m"));

  position = {-1, -1};
  check(T0 + 500000, joint(4, -130.0));
  ASSERT_EQ(queue.driverMessages.size(), 2u);
  EXPECT_EQ(queue.driverMessages[1].getSubCode(), 4u);
  EXPECT_EQ(queue.driverMessages[1].getArgumentType(), errorcodes::ARGUMENT_NONE);
  // An unknown script line prints as -1, not as the largest unsigned value.
  EXPECT_TRUE(log.contains("while executing program line -1 (script line -1). Target=-130.000000 N*m"));
}

TEST_F(TorqueCheckerTest, JumpsAreTestedOnlyBetweenConsecutiveCycles) {
  utility::LogCapture log;
  check(T0, joint(0, 0.0));
  check(T0 + 2200, joint(0, 110.0));  // a gap of 2.2 ms: no jump test, but stored
  EXPECT_TRUE(queue.driverMessages.empty());
  check(T0 + 4199, joint(0, -20.0));  // a jump of 130 > 120 within the window
  ASSERT_EQ(queue.driverMessages.size(), 1u);
  EXPECT_EQ(queue.driverMessages[0].getCode(), 174u);
  EXPECT_TRUE(log.contains("Target torque jump exceeds limit (Joint: 0)"));
  EXPECT_TRUE(log.contains("Target=130.000000 N*m. Limit=120.000000 N*m"));
  // Every cycle with a jump reports, subject to the rate limit only.
  check(T0 + 4199 + 2000, joint(0, 110.0));
  EXPECT_EQ(queue.driverMessages.size(), 1u);  // within 100 ms of the last report
  check(T0 + 4199 + 100000, joint(0, -15.0));
  check(T0 + 4199 + 102000, joint(0, 110.0));
  EXPECT_EQ(queue.driverMessages.size(), 2u);
}

TEST_F(TorqueCheckerTest, ReportsShareOneGapPerJoint) {
  check(T0, joint(3, 0.0));
  check(T0 + 2000, joint(3, 130.0));  // level and jump in one cycle: one report
  EXPECT_EQ(queue.driverMessages.size(), 1u);
  Vector6d both = joint(3, 130.0);
  both[5] = 125.0;
  check(T0 + 4000, both);  // another joint is reported on its own
  ASSERT_EQ(queue.driverMessages.size(), 2u);
  EXPECT_EQ(queue.driverMessages[1].getSubCode(), 5u);
  check(T0 + 2000 + 99999, joint(3, -65.0));
  check(T0 + 2000 + 100000 + 1000, joint(3, 65.0));  // the gap has passed: a jump
  EXPECT_EQ(queue.driverMessages.size(), 3u);
  EXPECT_EQ(queue.driverMessages[2].getCode(), 174u);
}

TEST_F(TorqueCheckerTest, ARefusedMessageIsLoggedAndTheWarningStillWritten) {
  queue.refusePush = true;
  utility::LogCapture log;
  check(T0, joint(1, 500.0));
  EXPECT_TRUE(log.contains("Cannot send torque warning message as queue is full."));
  EXPECT_TRUE(log.contains("Target torque level exceeds limit (Joint: 1)"));
}

TEST(WrongPayloadCheckerTest, CurrentWindow) {
  // Minimum 0, maximum 10, target 5 on one joint: accepted 0.5 to 9.5.
  struct Case {
    double actual;
    bool outside;
  };
  for (const Case c : {Case{0.4, true}, Case{0.5, false}, Case{5.0, false}, Case{9.5, false}, Case{9.6, true},
                       Case{NAN, true}}) {
    Vector6d min, max(10.0), target(5.0), actual(5.0);
    actual[3] = c.actual;
    EXPECT_EQ(runtime::WrongPayloadChecker::currentsOutsideWindow(min, max, target, actual, 0.9), c.outside)
        << c.actual;
  }
}

TEST(WrongPayloadCheckerTest, FaultsOnlyOnTheChangeFromIdleToRunning) {
  runtimetest::FakeRobotDevice device;
  device.maximumCurrents = Vector6d(10.0);
  device.targetCurrents = Vector6d(5.0);
  device.actualCurrents = Vector6d(5.0);
  device.actualCurrents[0] = 9.9;
  runtime::WrongPayloadChecker checker(device);
  for (int previous : {3, 4, 6, 7}) checker.robotModeChangedToRunning(previous);
  checker.robotModeChangedToIdle(4);
  EXPECT_TRUE(device.faults.empty());
  utility::LogCapture log;
  checker.onRunning(5);
  ASSERT_EQ(device.faults.size(), 1u);
  EXPECT_EQ(device.faults[0].source, 253);
  EXPECT_EQ(device.faults[0].code, 155);
  EXPECT_EQ(device.faults[0].subCode, 0);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Minimum current: [0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000]");
  EXPECT_EQ(lines[1], "Maximum current: [10.000000, 10.000000, 10.000000, 10.000000, 10.000000, 10.000000]");
  EXPECT_EQ(lines[2], "Target current: [5.000000, 5.000000, 5.000000, 5.000000, 5.000000, 5.000000]");
  EXPECT_EQ(lines[3], "Actual current: [9.900000, 5.000000, 5.000000, 5.000000, 5.000000, 5.000000]");
  device.actualCurrents[0] = 9.5;
  checker.onRunning(5);
  EXPECT_EQ(device.faults.size(), 1u);
}

TEST(WrongPayloadCheckerTest, FreedriveDriftWindow) {
  runtime::WrongPayloadCheckerFreedrive checker;
  EXPECT_EQ(checker.windowLength(), 128u);
  Vector6d q;
  EXPECT_FALSE(checker.check(Vector6d(1.0)));  // no window
  checker.start(q);
  Vector6d moved;
  moved[2] = 0.07;
  EXPECT_FALSE(checker.check(moved));
  moved[2] = -0.0701;
  EXPECT_TRUE(checker.check(moved));
  // A start before the first tick takes the new position.
  checker.start(moved);
  EXPECT_FALSE(checker.check(moved));
  EXPECT_EQ(checker.tick(), 127u);
  // A start inside a running window keeps the old reference.
  checker.start(q);
  EXPECT_EQ(checker.remaining(), 128u);
  EXPECT_TRUE(checker.check(q));
  for (int i = 0; i < 127; ++i) checker.tick();
  EXPECT_EQ(checker.tick(), 0u);
  EXPECT_EQ(checker.tick(), 0u);
  EXPECT_FALSE(checker.check(Vector6d(3.0)));
}

TEST(ProtectiveStopFilterTest, TheStopOverTheAllowanceBecomesRecurringStops) {
  runtime::ProtectiveStopFilter filter;
  utility::LogCapture log;
  std::uint32_t now = 1000;
  for (int i = 1; i <= 50; ++i) {
    errorcodes::ErrorBase e(157, 3);
    filter.filter(e, now++);
    ASSERT_EQ(e.getCode(), 157u) << i;
  }
  errorcodes::ErrorBase tripped(157, 3);
  filter.filter(tripped, now++);
  EXPECT_EQ(tripped.getCode(), 163u);
  EXPECT_EQ(tripped.getSubCode(), 3u);
  EXPECT_EQ(tripped.getArgumentType(), errorcodes::ARGUMENT_NONE);
  EXPECT_EQ(log.count("Protective stop limit has been exceeded within last 8 hours for : C157A3"), 1u);
  // The next is the first of the new window.
  errorcodes::ErrorBase next(157, 3);
  filter.filter(next, now);
  EXPECT_EQ(next.getCode(), 157u);
  EXPECT_EQ(filter.counterFor(157, 3)->count, 1u);
  EXPECT_EQ(filter.counterFor(157, 3)->windowStart, now - 1);
  // Other joints and codes have counters of their own.
  EXPECT_EQ(filter.counterFor(157, 2)->count, 0u);
  EXPECT_EQ(filter.counterFor(153, 3)->count, 0u);
}

TEST(ProtectiveStopFilterTest, UncountedErrorsPassAndCode162CountsAllSubCodes) {
  runtime::ProtectiveStopFilter filter;
  for (auto e : {errorcodes::ErrorBase(157, 6), errorcodes::ErrorBase(200, 1), errorcodes::ErrorBase(150, 0)}) {
    const errorcodes::ErrorBase before = e;
    filter.filter(e, 10);
    EXPECT_EQ(e, before);
  }
  EXPECT_EQ(filter.counterFor(157, 6), nullptr);
  for (std::uint32_t i = 0; i < 50; ++i) {
    errorcodes::ErrorBase e(162, i % 9);
    filter.filter(e, 10 + i);
  }
  errorcodes::ErrorBase e(162, 7);
  filter.filter(e, 100);
  EXPECT_EQ(e.getCode(), 163u);
  EXPECT_EQ(e.getSubCode(), 7u);
}

TEST(ProtectiveStopFilterTest, WindowsOfEightHours) {
  runtime::ProtectiveStopFilter filter;
  errorcodes::ErrorBase e(159, 0);
  filter.filter(e, 5);
  filter.filter(e, 6);
  EXPECT_EQ(filter.counterFor(159, 0)->count, 2u);
  // 14,400,000 cycles after the window start still count in it; more open
  // a new window, that stop not counted.
  filter.filter(e, 14400000);
  EXPECT_EQ(filter.counterFor(159, 0)->count, 3u);
  filter.filter(e, 14400001);
  EXPECT_EQ(filter.counterFor(159, 0)->count, 0u);
  EXPECT_EQ(filter.counterFor(159, 0)->windowStart, 14400001u);
  // A cycle count that wrapped (after about 99 days) opens a new window.
  filter.filter(e, 14400002);
  filter.filter(e, 3);
  EXPECT_EQ(filter.counterFor(159, 0)->count, 0u);
  EXPECT_EQ(filter.counterFor(159, 0)->windowStart, 3u);
}

}  // namespace
