// The protocol base: which types a protocol accepts, the sub-type it gets,
// when it becomes active and is polled; nearlyEqual.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "calibserver/comm/CalibProtocol.h"

namespace {

// Concrete protocol that notes what the base class calls. The answer field is what handlePacket
// returns, so a test can play a protocol that refuses a packet; polls keeps the flags of each
// poll, and its fixed false tells a real poll from the true of an inactive protocol.
class Recording : public comm::calibProtocol {
 public:
  Recording(int& s, unsigned char group) : comm::calibProtocol(s, group) {}
  void start() override { ++starts; }
  bool sendPendingMessages(int flags) override {
    polls.push_back(flags);
    return false;
  }
  bool handlePacket(char subType) override {
    // Going through uint8_t keeps sub-type 200 as 200 where char is signed; a direct widening
    // would record -56.
    handled.push_back(static_cast<uint8_t>(subType));
    return answer;
  }
  int starts = 0;
  std::vector<int> polls;
  std::vector<int> handled;
  bool answer = true;
};

TEST(CalibProtocol, AcceptsItsGroupByBitsEightToFifteen) {
  struct Case {
    int type;
    bool accepted;
    int subType;
  };
  const Case cases[] = {
      {515, true, 3},        // group 2, sub-type 3
      {66051, true, 3},      // bits above 15 are not looked at
      {512 + 200, true, 200},  // a sub-type above 127 stays positive
      {1027, false, -1},     // group 4
      {3, false, -1},
      {-1, false, -1},       // bits 8 to 15 all set: group 255
  };
  for (const Case& c : cases) {
    // A new object per case, because a protocol stays active once it has accepted a type.
    int s = 5;
    Recording p(s, 2);
    EXPECT_EQ(p.acceptPacket(c.type), c.accepted) << c.type;
    EXPECT_EQ(p.isActive(), c.accepted) << c.type;
    EXPECT_EQ(p.starts, c.accepted ? 1 : 0) << c.type;
    if (c.accepted) {
      ASSERT_EQ(p.handled.size(), 1u);
      EXPECT_EQ(p.handled[0], c.subType) << c.type;
    } else {
      EXPECT_TRUE(p.handled.empty()) << c.type;
    }
  }
}

TEST(CalibProtocol, PolledOnlyOnceActiveAndSendsUnderItsGroup) {
  int s = 9;
  Recording p(s, 5);
  EXPECT_EQ(&p.getSocket(), &s);
  EXPECT_EQ(p.packetType(7), 0x507);
  EXPECT_TRUE(p.sendPendingIfActive(64));
  EXPECT_TRUE(p.polls.empty());
  p.answer = false;
  EXPECT_FALSE(p.acceptPacket(0x501));  // refused, yet active from now on
  EXPECT_FALSE(p.sendPendingIfActive(64));
  EXPECT_EQ(p.polls, std::vector<int>{64});
}

TEST(CalibProtocol, NearlyEqualIsStrictAndFalseForNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b, tolerance;
    bool equal;
  };
  // The pair with tolerance 0.0 shows the strict comparison: a difference of 0 is not below 0. In
  // binary, 1.1 - 1.0 comes out slightly above 0.1, so that row would fail a non-strict test too.
  // The difference of two infinities is NaN.
  const Case cases[] = {
      {1.0, 1.05, 0.1, true}, {1.0, 1.1, 0.1, false}, {1.0, 1.0, 0.0, false}, {nan, 1.0, 1.0, false},
      {1.0, nan, 1.0, false}, {1.0, 1.0, nan, false}, {inf, inf, 1.0, false}, {-2.0, -2.0, 1e-9, true},
  };
  for (const Case& c : cases) EXPECT_EQ(comm::nearlyEqual(c.a, c.b, c.tolerance), c.equal) << c.a << " " << c.b;
}

}  // namespace
