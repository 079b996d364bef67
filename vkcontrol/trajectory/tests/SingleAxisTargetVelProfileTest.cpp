// The single-axis target-velocity profile: ramps, the no-ramp cases and the
// refusal of negative times.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vkcontrol/trajectory/SingleAxisTargetVelProfile.h"

namespace {

using trajectory::SingleAxisTargetVelProfile;

TEST(SingleAxisTargetVelProfile, RampsThenKeepsTheTargetSpeed) {
  SingleAxisTargetVelProfile p;
  // A profile that was never reset stands still at position 0.
  EXPECT_EQ(p.getPos(3.0), 0.0);
  EXPECT_EQ(p.getVel(3.0), 0.0);

  // The ramp lasts (1 - 0) / 2 = 0.5 s and ends at 5 + 0.5 * 2 * 0.25 = 5.25. One more second at
  // speed 1 gives 6.25.
  p.reset(2.0, 0.0, 1.0, 5.0);
  EXPECT_DOUBLE_EQ(p.getRampDuration(), 0.5);
  EXPECT_DOUBLE_EQ(p.getAcc(0.1), 2.0);
  EXPECT_DOUBLE_EQ(p.getPos(0.5), 5.25);
  EXPECT_DOUBLE_EQ(p.getPos(1.5), 6.25);
  EXPECT_DOUBLE_EQ(p.getVel(0.25), 0.5);
  EXPECT_EQ(p.getAcc(0.5), 0.0);
  // At exactly the ramp's end: the target speed and no acceleration.
  EXPECT_EQ(p.getVel(0.5), 1.0);

  // Slowing down: the sign of the acceleration follows the speed change.
  p.reset(-2.0, 1.0, 0.0, 0.0);
  // (0 - 1) / -2 = 0.5 s, over which 0.5 - 0.25 = 0.25 is covered. The target speed is 0, so the
  // position then stays there.
  EXPECT_DOUBLE_EQ(p.getRampDuration(), 0.5);
  EXPECT_DOUBLE_EQ(p.getAcc(0.2), -2.0);
  EXPECT_DOUBLE_EQ(p.getPos(0.5), 0.25);
  EXPECT_DOUBLE_EQ(p.getPos(10.0), 0.25);
  EXPECT_EQ(p.getVel(10.0), 0.0);
}

TEST(SingleAxisTargetVelProfile, WithoutAUsableAccelerationOrSpeedChangeTheStartSpeedIsKept) {
  struct Case {
    double a, s, g;
  };
  // An acceleration of 2.2e-16 counts as none, so the guard is wider than a test for exactly 0;
  // dividing by it would give a ramp of about 3e15 s. Without a ramp the profile keeps 0.3 and
  // ignores the target of 1.
  for (const Case c : {Case{0.0, 0.3, 1.0}, Case{2.220446049250313e-16, 0.3, 1.0}, Case{5.0, 0.3, 0.3}}) {
    SingleAxisTargetVelProfile p;
    p.reset(c.a, c.s, c.g, 0.0);
    EXPECT_EQ(p.getRampDuration(), 0.0);
    EXPECT_DOUBLE_EQ(p.getVel(100.0), 0.3);
    EXPECT_DOUBLE_EQ(p.getPos(2.0), 0.6);
    EXPECT_EQ(p.getAcc(0.0), 0.0);
  }
}

TEST(SingleAxisTargetVelProfile, NegativeTimesAreRefused) {
  SingleAxisTargetVelProfile p;
  p.reset(1.0, 0.0, 1.0, 0.0);
  const SingleAxisTargetVelProfile before = p;
  // Returns a marker when nothing is thrown, so a missing exception shows up as a text mismatch.
  // An exception of another type is not caught here and fails the test.
  auto text = [](auto f) {
    try {
      f();
    } catch (const std::out_of_range& e) {
      return std::string(e.what());
    }
    return std::string("<none>");
  };
  // Even -1e-9 is refused: there is no tolerance around 0.
  EXPECT_EQ(text([&] { p.getPos(-1e-9); }), "SingleAxisTargetVelProfile::getPos - t < 0");
  EXPECT_EQ(text([&] { p.getVel(-1.0); }), "SingleAxisTargetVelProfile::getVel - t < 0");
  EXPECT_EQ(text([&] { p.getAcc(-1.0); }), "SingleAxisTargetVelProfile::getAcc - t < 0");
  // A refused call must leave the profile as it was.
  EXPECT_EQ(p, before);
}

}  // namespace
