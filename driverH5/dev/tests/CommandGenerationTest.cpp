// Command extrapolation, braking steps, command package generation and the
// control-data sender's acceptance of runtime commands.

#include <atomic>
#include <gtest/gtest.h>

#include <cmath>

#include "driverH5/dev/ControlDataSender.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RobotCommandExtrapolator.h"
#include "driverH5/dev/RobotControlDataTxGenerator.h"
#include "driverH5/dev/tests/ControlBridgeFakes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

using namespace dev::controldatabridge;
using bridgetest::movingCommand;

namespace {

// Reports one constant overload whatever command and speeds it is given, so the braking test can
// work out the scaled deceleration by hand.
class OverloadOf : public IStopTorqueOverload {
 public:
  explicit OverloadOf(double v) : value(v) {}
  double getWorstJointOverload(const RobotCommand&, const math::Vector6d&) override { return value; }
  double value;
};

}  // namespace

// With a step of 0.001 s, balance n moves the command ahead by t = n x 0.001 s: the position gains
// v t + a t² / 2, the speed gains a t and the acceleration is kept. Last case: t = 0.002 and a = 2
// give 4e-6 rad and 0.004 rad/s.
TEST(RobotCommandExtrapolator, MovesTheLatestCommandByTheBalance) {
  struct Case {
    int balance;
    double speed, acceleration;
    double positionAhead, speedAfter;
  } cases[] = {
      {0, 1.0, 0.0, 0.0, 1.0},
      {1, 1.0, 0.0, 0.001, 1.0},
      {2, 1.0, 0.0, 0.002, 1.0},
      {2, 0.0, 2.0, 0.5 * 2.0 * 0.002 * 0.002, 0.004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.balance);
    RobotCommandExtrapolator x(0.001);
    x.setCommand(movingCommand(c.speed, c.acceleration));
    // The second command is a default one, yet the expected values come from the command set above
    // alone: with a balance of zero or more it must not contribute.
    const RobotCommand r = x.calculateRobotCommand(c.balance, RobotCommand{});
    for (unsigned i = 0; i < 6; ++i) {
      EXPECT_NEAR(r.targetPositions.getTotalAngle(i), 1.0 + c.positionAhead, 1e-12);
      EXPECT_NEAR(r.targetSpeeds[i], c.speedAfter, 1e-12);
      EXPECT_EQ(r.targetAccelerations[i], c.acceleration);  // the base's
    }
  }
}

// A negative balance asks for targets before the latest command. At -1 they lie halfway between
// the two commands: position (1.0 + 1.2) / 2 = 1.1 and speed (0 + 0.5) / 2 = 0.25. Joint 3 has no
// speed in either command, so it is not blended and takes the latest position, 1.2.
TEST(RobotCommandExtrapolator, RuntimeAheadBlendsAJointStartingFromStandstill) {
  RobotCommandExtrapolator x(0.001);
  RobotCommand previous = movingCommand(0.0);
  RobotCommand current = movingCommand(0.5);
  current.targetSpeeds[3] = 0.0;  // joint 3 stays at standstill
  for (unsigned i = 0; i < 6; ++i) current.targetPositions.setJoint(i, 1.2, 0);
  // The last command set counts as the latest, so the older one has to go in first.
  x.setCommand(previous);
  x.setCommand(current);
  utility::LogCapture log;
  const RobotCommand r = x.calculateRobotCommand(-1, previous);
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_NEAR(r.targetPositions.getTotalAngle(i), 1.2, 1e-12);
      EXPECT_EQ(r.targetSpeeds[i], 0.0);
    } else {
      EXPECT_NEAR(r.targetPositions.getTotalAngle(i), 1.1, 1e-12);  // the midpoint
      EXPECT_DOUBLE_EQ(r.targetSpeeds[i], 0.25);
    }
  }
  EXPECT_FALSE(log.contains("more than one step ahead"));
  // One step ahead is normal and stays silent; three steps are computed too, but logged with the
  // sign of the balance removed.
  x.calculateRobotCommand(-3, previous);
  EXPECT_TRUE(log.contains("calculateRobotCommand - computed targets more than one step ahead: stepsAhead = 3."));
}

// At 1 rad/s² and 0.001 s per step, a full braking step takes 0.001 rad/s off a joint, against its
// direction of motion. Joint 0 moves at only 0.0005, so a full step would reverse it; its
// deceleration is cut to 0.0005 / 0.001 = 0.5 instead. A joint at rest gets none.
TEST(RobotCommandExtrapolator, BrakingStepNeverReversesAndIsScaledByTheOverload) {
  bridgetest::FakeJointConf joints(1.0);
  RobotCommandExtrapolator x(0.001);
  RobotCommand c = movingCommand(0.0);
  c.targetSpeeds[0] = 0.0005;  // stops in one step
  c.targetSpeeds[1] = -0.5;
  c.targetSpeeds[2] = 0.5;
  RobotCommand r = x.computeStopCommand(c, &joints, nullptr);
  EXPECT_DOUBLE_EQ(r.targetAccelerations[0], -0.5);
  EXPECT_DOUBLE_EQ(r.targetSpeeds[0], 0.0);
  EXPECT_DOUBLE_EQ(r.targetAccelerations[1], 1.0);
  EXPECT_DOUBLE_EQ(r.targetAccelerations[2], -1.0);
  EXPECT_DOUBLE_EQ(r.targetSpeeds[2], 0.499);
  EXPECT_EQ(r.targetAccelerations[3], 0.0);
  // The position follows the braked motion within the step, not the old speed alone: 1 + 0.0005 -
  // 0.0000005 = 1.0004995.
  EXPECT_NEAR(r.targetPositions.getTotalAngle(2), 1.0 + 0.5 * 0.001 - 0.5 * 1e-6, 1e-15);

  // An overload of 2 halves the deceleration. Joint 0 shows the order: its 0.5 is first limited
  // against reversing and then divided, giving 0.25. Scaling the 1 rad/s² limit first would have
  // left it at 0.5.
  OverloadOf overload(2.0);
  r = x.computeStopCommand(c, &joints, &overload);
  EXPECT_DOUBLE_EQ(r.targetAccelerations[2], -0.5);
  EXPECT_DOUBLE_EQ(r.targetAccelerations[0], -0.25);
}

namespace {

// Each test gets a new generator, so no previous torques or counters carry over, and the
// controller time is reset because the torque windows depend on elapsed time. The generator is
// declared after the fakes since it is built from their addresses.
struct GeneratorFixture : ::testing::Test {
  GeneratorFixture() { utility::resetControllerTimeForTest(); }
  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  RobotControlDataTxGenerator generator{&model, nullptr, &dh, &joints};
  math::Vector6d zeros{};
};

}  // namespace

// The fake model gives 10 x 2 = 20 for the acceleration and 100 x 2 = 200 more with the rotor
// term, hence 20 and 220. Float 5 is the mean of the previous and the present torques, and only
// mode 0x8B lets the acceleration into it.
TEST_F(GeneratorFixture, FeedForwardUsesAccelerationsOnlyInTheEstimatedAccelerationMode) {
  RobotCommand c = movingCommand(0.0, 2.0);
  c.jointControlMode = 0x88;
  auto r = generator.generate(c, zeros, zeros, 1);
  // T1 = 0 without accelerations; previous torques 0: feed-forward 0.
  EXPECT_EQ(r.joints[0].getFloat(5), 0.0f);
  EXPECT_EQ(r.joints[0].getFloat(6), 20.0f);  // T2 always has them
  EXPECT_EQ(r.joints[0].getFloat(11), 220.0f);  // accelerations alone, with the rotor term
  c.jointControlMode = 0x8B;
  r = generator.generate(c, zeros, zeros, 2);
  EXPECT_EQ(r.joints[0].getFloat(5), 10.0f);  // (0 + 20) / 2
  EXPECT_EQ(r.joints[0].getByte(2), 2);
  EXPECT_EQ(r.joints[0].getByte(3), 0x8B);
}

// The feed-forward is the mean of the previous and the present torque, and here gravity alone
// makes the torque. The last computed torque becomes the previous one only when the counter grows
// by one, modulo 256. The steps depend on each other: the repeated 0 computes 2 after 4, so
// counter 6 finds 2 as previous and gives (2 + 0) / 2 = 1.
TEST_F(GeneratorFixture, ConsecutiveCountersShiftThePreviousTorquesAndWrapAround) {
  RobotCommand c = movingCommand(0.0);
  c.jointControlMode = 0x88;
  struct Step {
    uint8_t counter;
    double gravity;
    float feedForward;
  } steps[] = {
      {255, 8.0, 4.0f},  // previous 0: (0 + 8) / 2
      {0, 4.0, 6.0f},    // 0 follows 255: previous 8
      {0, 2.0, 5.0f},    // same counter: previous still 8
      {5, 2.0, 5.0f},    // a jump: previous stays 8
      {6, 0.0, 1.0f},    // consecutive: previous 2
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.counter));
    model.gravity = s.gravity;
    EXPECT_EQ(generator.generate(c, zeros, zeros, s.counter).joints[4].getFloat(5), s.feedForward);
  }
}

// A target goes to the joint as (angle - home offset) x direction: (1.0 - 1.0) x 1 = 0 for joint 0
// and (1.0 - 0.5) x -1 = -0.5 for joint 1. A reversed joint also swaps and negates its bounds,
// which leaves a symmetric pair of 7 unchanged.
TEST_F(GeneratorFixture, JointFrameAngleDirectionAndBounds) {
  dh.homeOffsets[0] = 1.0;
  dh.homeOffsets[1] = 0.5;
  dh.directions[1] = -1.0;
  bridgetest::FixedForceLimitation limits;
  for (size_t i = 0; i < 6; ++i) limits.bounds[i] = 7.0;
  // The test builds its own generator because the fixture's has no force limitation, and does so
  // after the DH values are set, so it does not matter when they are read.
  RobotControlDataTxGenerator g(&model, &limits, &dh, &joints);
  RobotCommand c = movingCommand(0.0);
  c.jointControlMode = 0x88;
  c.safetyMode = 0x1234;
  const auto r = g.generate(c, zeros, zeros, 1);
  EXPECT_EQ(r.joints[0].getFloat(2), 0.0f);  // target equal to the home offset
  EXPECT_EQ(r.joints[1].getFloat(2), -0.5f);  // negated joint-frame angle
  EXPECT_EQ(r.joints[0].getFloat(8), -7.0f);
  EXPECT_EQ(r.joints[0].getFloat(9), 7.0f);
  EXPECT_EQ(r.joints[1].getFloat(8), -7.0f);  // (-upper, -lower)
  EXPECT_EQ(r.joints[1].getFloat(9), 7.0f);
  // Only the low byte of the safety mode 0x1234 is expected in the package; the bits above it stay
  // zero.
  EXPECT_EQ(r.trailing & 0xFF, 0x34);
  EXPECT_EQ(r.trailing >> 8, 0);  // 11's upper bytes
  EXPECT_EQ(r.joints[0].getByte(0), 1);
  EXPECT_EQ(r.joints[0].getInt32(1), 1);
}

// Gravity already takes 30 of the 60 torque limit, so a torque command of 50 can add only 30 more.
TEST_F(GeneratorFixture, TorqueCommandIsBoundedByWindowAndTorqueLimitAndTheWindowWidensAfterItsTime) {
  model.gravity = 30.0;
  RobotCommand c = movingCommand(0.0);
  c.jointControlMode = 0x08;  // position only: the torque command is bounded
  c.commandMode = 1;
  for (size_t i = 0; i < 6; ++i) c.torqueCommands[i] = 50.0;
  // This call only supplies the previous torques. Without it the feed-forward below would be (0 +
  // 30) / 2 = 15 instead of 30.
  generator.generate(c, zeros, zeros, 1);
  auto r = generator.generate(c, zeros, zeros, 2);
  EXPECT_EQ(r.joints[0].getFloat(5), 30.0f);
  EXPECT_EQ(r.joints[0].getFloat(7), 30.0f);  // 30 + 50 brought back to 60

  // Command mode 2, standing still: the window widens after 31 ms at rest.
  c.commandMode = 2;
  // The controller time has not moved since the fixture reset it, so the time at rest is counted
  // from here.
  r = generator.generate(c, zeros, zeros, 3);
  EXPECT_EQ(r.joints[0].getFloat(8), -60.0f);
  utility::advanceControllerTime(30999);
  r = generator.generate(c, zeros, zeros, 4);
  EXPECT_EQ(r.joints[0].getFloat(9), 60.0f);
  // One microsecond earlier the bound was still 60; at exactly 31000 it widens on both sides to
  // 78, which is 30 percent more.
  utility::advanceControllerTime(1);
  r = generator.generate(c, zeros, zeros, 5);
  EXPECT_FLOAT_EQ(r.joints[0].getFloat(8), -78.0f);
  EXPECT_FLOAT_EQ(r.joints[0].getFloat(9), 78.0f);
}

// The flag switched from another thread reaches the windows at the next
// generation: off, a joint at rest keeps its symmetric bound.
TEST_F(GeneratorFixture, TheWindowEnableSourceSwitchesTheWindowsAtEveryGeneration) {
  std::atomic<bool> enabled{true};
  // The generator takes the address and reads the flag while generating, so the flag must live as
  // long as generations run.
  generator.setWindowEnableSource(&enabled);
  model.gravity = 30.0;
  RobotCommand c = movingCommand(0.0);
  c.jointControlMode = 0x08;
  c.commandMode = 2;
  generator.generate(c, zeros, zeros, 1);
  utility::advanceControllerTime(31000);
  EXPECT_FLOAT_EQ(generator.generate(c, zeros, zeros, 2).joints[0].getFloat(9), 78.0f);
  enabled = false;
  // The joint has rested long enough for 78, yet the bound falls back to 60 at once when the flag
  // is off.
  EXPECT_EQ(generator.generate(c, zeros, zeros, 3).joints[0].getFloat(9), 60.0f);
  EXPECT_FALSE(generator.getWindow(5).isEnabled());
  enabled = true;
  generator.generate(c, zeros, zeros, 4);
  EXPECT_TRUE(generator.getWindow(0).isEnabled());
}

// An offset is cut so that its sum with the torque stays within the limit: 30 + 50 exceeds 60 and
// leaves 30, the negative side mirrors it, and 10 + 20 fits, so 20 passes unchanged. The computed
// torques themselves are capped too.
TEST_F(GeneratorFixture, LimitTorqueOffsetUsesTheFirstSum) {
  EXPECT_EQ(generator.limitTorqueOffset(30, 50, 60), 30);
  EXPECT_EQ(generator.limitTorqueOffset(-30, -50, 60), -30);
  EXPECT_EQ(generator.limitTorqueOffset(10, 20, 60), 20);
  EXPECT_EQ(generator.computeTorques({}, {}, {}, {}, {})[0], 0.0);
  model.gravity = 100.0;
  EXPECT_EQ(generator.computeTorques({}, {}, {}, {}, {})[0], 72.0);  // 1.2 x 60
}

namespace {

// The sender starts out holding, and the communication fake keeps each package, so the tests can
// count sends as well as check the stored command. The generator is declared before the sender,
// which is given its address.
struct SenderFixture : ::testing::Test {
  SenderFixture() { utility::resetControllerTimeForTest(); }
  bridgetest::FakeJointConf joints{1.0, 60.0};
  bridgetest::FakeDhConf dh;
  bridgetest::FakeTorqueModel model;
  bridgetest::FakeCommunicationControl comm;
  RobotControlDataTxGenerator generator{&model, nullptr, &dh, &joints};
  ControlDataSender sender{&comm, nullptr, &dh, &joints, nullptr, &generator, nullptr};
};

}  // namespace

// Follows the balance and the number of packages through refusal, release, running and stop. Each
// step relies on the state left by the one before, so the order of the calls is part of the test.
TEST_F(SenderFixture, RuntimeCommandsAreRefusedWhileHoldingThenAcceptedAfterRelease) {
  EXPECT_TRUE(sender.isHolding());
  EXPECT_FALSE(sender.setRobotCommand(movingCommand(0.1)));
  // Not running and not idle: one package, nothing stored.
  EXPECT_EQ(comm.sent.size(), 1u);
  RobotCommand idle = movingCommand(0.0);
  idle.commandMode = 1;
  EXPECT_FALSE(sender.setRobotCommand(idle));  // holding: nothing sent
  EXPECT_EQ(comm.sent.size(), 1u);

  sender.release();
  EXPECT_FALSE(sender.isHolding());
  EXPECT_TRUE(sender.setRobotCommand(idle));
  EXPECT_TRUE(sender.isRunning());
  EXPECT_EQ(sender.getTimeBalance(), 0);  // -2 only counts while running
  EXPECT_EQ(sender.advanceAndSend(1), 1);
  EXPECT_EQ(sender.advanceAndSend(1), 2);
  // Two frames brought the balance to 2, and a command accepted while running takes 2 off again.
  // The five packages are the refused command, the idle one, the two frames and this one.
  EXPECT_TRUE(sender.setRobotCommand(movingCommand(1.0)));
  EXPECT_EQ(sender.getTimeBalance(), 0);
  EXPECT_EQ(comm.sent.size(), 5u);

  // Robot mode 6: not valid, running cleared, stored and sent with the
  // balance unchanged.
  sender.advanceAndSend(1);
  RobotCommand stopped = movingCommand(0.3);
  stopped.robotMode = 6;
  EXPECT_FALSE(sender.setRobotCommand(stopped));
  EXPECT_FALSE(sender.isRunning());
  // The 1 comes from the frame sent just before; had this command counted as a running one, the
  // balance would be -1.
  EXPECT_EQ(sender.getTimeBalance(), 1);
  EXPECT_EQ(sender.getCurrentCommand().robotMode, 6);
  EXPECT_EQ(comm.sent.size(), 7u);
}

TEST_F(SenderFixture, HoldBrakesFrameAfterFrameUntilStandstillWithoutReversing) {
  sender.release();
  // The idle command must come first: it sets the sender running, while a moving command given to
  // one that is not running is not stored.
  RobotCommand idle = movingCommand(0.0);
  idle.commandMode = 1;
  ASSERT_TRUE(sender.setRobotCommand(idle));
  RobotCommand moving = movingCommand(0.0105);
  // Joint 1 runs the other way, so braking is checked for reversal in both directions.
  moving.targetSpeeds[1] = -0.0105;
  ASSERT_TRUE(sender.setRobotCommand(moving));
  sender.advanceAndSend(1);
  sender.advanceAndSend(1);  // balance 0: the braking starts from the command itself
  double previous = 0.0105;
  int steps = 0;
  // Each hold call makes one braking step and stores its result, from which the next call goes on.
  // The limit of 100 ends the loop if the speeds never reach zero.
  while (!sender.getCurrentCommand().hasZeroSpeeds() && steps < 100) {
    sender.hold();
    const RobotCommand c = sender.getCurrentCommand();
    EXPECT_GE(c.targetSpeeds[0], 0.0);
    EXPECT_LE(c.targetSpeeds[1], 0.0);
    EXPECT_LT(c.targetSpeeds[0], previous);
    previous = c.targetSpeeds[0];
    ++steps;
  }
  EXPECT_EQ(steps, 11);  // 10 full steps of 1 mrad/s, then the rest
  EXPECT_TRUE(sender.isHolding());
  EXPECT_EQ(sender.getTimeBalance(), 0);
  EXPECT_FALSE(sender.setRobotCommand(movingCommand(0.1)));
}

// Measured values are turned into the arm's frame: joint 0 reads 0.5 x 1 + 0.25 = 0.75. Joint 2 is
// reversed, and its -0.5 is expected within one positive turn, as 2 pi - 0.5.
TEST_F(SenderFixture, MeasuredStateFollowingErrorAndSendFailure) {
  dh.directions[2] = -1.0;
  dh.homeOffsets[0] = 0.25;
  ControlDataSender s{&comm, nullptr, &dh, &joints, nullptr, &generator, nullptr};
  lowlevelinterface::RobotControlDataRx rx;
  for (size_t i = 0; i < 6; ++i) {
    rx.joints[i].setReceived(true);
    rx.joints[i].setFloat(3, 0.5f);
    rx.joints[i].setFloat(4, 0.75f);
  }
  s.updateMeasuredState(rx);
  EXPECT_DOUBLE_EQ(s.getMeasuredAngles()[0], 0.75);
  EXPECT_NEAR(s.getMeasuredAngles()[2], 2 * M_PI - 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(s.getMeasuredSpeeds()[2], -0.75);
  // No command sent yet: the reset entries' angle 0.
  s.computeFollowingErrors(rx);
  // The error is commanded minus measured, in the arm's direction: (0 - 0.5) x 1 for joint 0 and
  // (0 - 0.5) x -1 for joint 2. The home offset of joint 0 cancels out in the difference.
  EXPECT_FLOAT_EQ(rx.joints[0].getFloat(18), -0.5f);
  EXPECT_FLOAT_EQ(rx.joints[2].getFloat(18), 0.5f);

  utility::LogCapture log;
  // From here the fake throws on each send. The sender must catch that, log it and still accept
  // the command, while the record of the last sent package stays as it was.
  comm.failSends = true;
  const auto before = s.getLastSent();
  s.release();
  RobotCommand idle = movingCommand(0.0);
  idle.commandMode = 1;
  EXPECT_TRUE(s.setRobotCommand(idle));
  EXPECT_TRUE(log.contains("ControlDataSender unable to send: broken pipe"));
  EXPECT_EQ(s.getLastSent().commandMode, before.commandMode);  // kept
}

namespace {

// Records what the sender feeds the impact detection.
class RecordingImpact : public dev::impactdetection::ImpactDetectionHandler {
 public:
  void update(const math::Q& p, const math::Vector6d& f, const math::Vector6d& s, const math::Vector6d& c,
              const math::Vector6d& a) override {
    ++updates;
    positions = p;
    followingErrors = f;
    speeds = s;
    commandedSpeeds = c;
    accelerationTorques = a;
  }
  // Only counts the call, since the test asks whether a reset is requested, not what it does to
  // the filters.
  void resetFilters() override { ++resets; }
  int updates = 0;
  int resets = 0;
  math::Q positions;
  math::Vector6d followingErrors, speeds, commandedSpeeds, accelerationTorques;
};

}  // namespace

// The impact detection is fed only while the joints follow a speed command
// (control mode 0x8B) that moves (the commanded speeds' norm at least 0.01
// rad/s, as the joints were sent it in single precision); otherwise its
// filters are reset. It gets the arm-side values: positions with the
// revolutions, direction and home offset, speeds and commanded speeds in the
// arm's direction, the frame's following errors and the commanded
// accelerations' torques.
TEST_F(SenderFixture, TheImpactDetectionIsFedOnlyWhileASpeedCommandMoves) {
  dh.directions[1] = -1.0;
  dh.homeOffsets[2] = 0.5;
  RecordingImpact impact;
  RobotControlDataTxGenerator turned{&model, nullptr, &dh, &joints};  // with the directions above
  ControlDataSender s{&comm, nullptr, &dh, &joints, nullptr, &turned, &impact};
  lowlevelinterface::RobotControlDataRx rx;
  for (size_t i = 0; i < 6; ++i) {
    // The revolutions run from -2 to 3, so the total angle is checked with negative, zero and
    // positive turns.
    rx.joints[i].setInt32(2, static_cast<int32_t>(i) - 2);
    rx.joints[i].setFloat(3, 0.25f);
    rx.joints[i].setFloat(4, 0.5f);
    rx.joints[i].setFloat(18, 0.001f * static_cast<float>(i + 1));
  }
  // Mode 0xAB contains all the bits of 0x8B and still must not feed the detection, so the mode has
  // to match as a whole.
  const struct {
    uint8_t mode;
    double speed;  // of joint 0; the others stand still
    bool fed;
  } cases[] = {
      {0x8B, 0.5, true},   {0x8B, 0.0101, true}, {0x8B, 0.01, false},  // 0.01f is below 0.01
      {0x8B, 0.0099, false}, {0x8B, 0.0, false}, {0x88, 0.5, false},
      {0xAB, 0.5, false},  {0x08, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " speed " << c.speed);
    RobotCommand command = movingCommand(0.0, 1.0);
    command.robotMode = 5;  // not running: stored and sent as it is
    command.jointControlMode = c.mode;
    command.targetSpeeds[0] = c.speed;
    s.setRobotCommand(command);
    // The counters are read after the command is set, so the differences cover the one update
    // call: it either feeds or resets, never both.
    const int updates = impact.updates, resets = impact.resets;
    s.updateImpactDetection(rx);
    EXPECT_EQ(impact.updates - updates, c.fed ? 1 : 0);
    EXPECT_EQ(impact.resets - resets, c.fed ? 0 : 1);
  }

  RobotCommand command = movingCommand(0.0, 1.0);
  command.robotMode = 5;
  command.jointControlMode = 0x8B;
  command.targetSpeeds[1] = 0.75;
  s.setRobotCommand(command);
  s.updateImpactDetection(rx);
  const auto sent = s.getLastJointCommands();
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const double direction = i == 1 ? -1.0 : 1.0;
    const double offset = i == 2 ? 0.5 : 0.0;
    const double revolutions = static_cast<double>(i) - 2.0;
    // Joint 1, reversed and at -1 turn, gives (-2 pi + 0.25) x -1, about 6.033. Joint 2, at 0
    // turns, gives 0.25 + 0.5 = 0.75.
    EXPECT_NEAR(impact.positions.getTotalAngle(i), (revolutions * 2.0 * M_PI + 0.25) * direction + offset, 1e-9);
    EXPECT_DOUBLE_EQ(impact.speeds[i], 0.5 * direction);
    EXPECT_FLOAT_EQ(static_cast<float>(impact.followingErrors[i]), 0.001f * static_cast<float>(i + 1));
    EXPECT_DOUBLE_EQ(impact.accelerationTorques[i], static_cast<double>(sent[i].getFloat(11)));
  }
  // The comparison with the sent values would also pass if both were zero; the acceleration of 1
  // makes the fake model give 10 + 100 = 110.
  EXPECT_NE(impact.accelerationTorques[0], 0.0);
  EXPECT_DOUBLE_EQ(impact.commandedSpeeds[1], 0.75);
  EXPECT_EQ(impact.commandedSpeeds[0], 0.0);
}
