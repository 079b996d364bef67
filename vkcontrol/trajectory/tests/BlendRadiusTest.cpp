// Blend-radius rules and the TCP distance searches on a joint trajectory.

#include <gtest/gtest.h>

#include <cmath>

#include "math/Q.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/BlendRadius.h"

namespace {

using trajectory::limitBlendRadii;
using trajectory::optionalPositive;

// A six-joint arm of industrial proportions.
kinematics::Links armLinks() {
  // The two long links add up to about 0.82 m, which gives the tool enough radius for the
  // displacement of over 0.3 m that the search test demands.
  const double a[6] = {0.0, -0.425, -0.3922, 0.0, 0.0, 0.0};
  const double d[6] = {0.1625, 0.0, 0.0, 0.1333, 0.0997, 0.0996};
  const double alpha[6] = {M_PI / 2, 0.0, 0.0, M_PI / 2, -M_PI / 2, 0.0};
  kinematics::LinkArray links;
  for (int i = 0; i < 6; ++i) links[i] = kinematics::Link(i, 0.0, a[i], d[i], alpha[i]);
  return kinematics::Links(links, nullptr, nullptr);
}

// Joints move linearly from q0 to q1 in T seconds; the base joint turns the
// TCP on a circle, so its distance from either end point is monotonic.
class LinearJointTrajectory : public trajectory::JointTrajectory {
 public:
  // T must not be zero, because position and velocity divide by it. Times are not clamped: beyond
  // T the joints carry on along the same straight line.
  LinearJointTrajectory(const math::Vector6d& q0, const math::Vector6d& q1, double T) : q0_(q0), q1_(q1), T_(T) {}
  double getDuration() const override { return T_; }
  int getProfileOrder() const override { return 1; }
  // Example: with T = 2 and a base joint going from 0.1 to 0.9, t = 1 gives 0.1 + 0.8 * 0.5 = 0.5.
  math::Vector6d getPos(double t) const override { return q0_ + (q1_ - q0_) * (t / T_); }
  math::Vector6d getVel(double) const override { return (q1_ - q0_) / T_; }
  math::Vector6d getAcc(double) const override { return math::Vector6d(); }
  int getPhase(double) const override { return 1; }

 private:
  math::Vector6d q0_, q1_;
  double T_;
};

struct Fixture {
  kinematics::Links links = armLinks();
  math::Transform3d tcp{math::Vector6d(0.0, 0.0, 0.1, 0.0, 0.0, 0.0)};
  math::Vector6d q0{0.1, -1.2, 1.4, -1.7, -1.57, 0.3};
  // Differs from q0 only in the base joint, by 0.8 rad. That is less than half a turn, so the
  // distance from either end keeps growing and each distance belongs to a single time.
  math::Vector6d q1{0.9, -1.2, 1.4, -1.7, -1.57, 0.3};
  // Must stay declared after q0 and q1, which it copies while the fixture is being built. Its 2.0
  // s is repeated as the end time in fromEnd and in the tests.
  LinearJointTrajectory traj{q0, q1, 2.0};

  math::Vector3d tcpAt(double t) const {
    return kinematics::forwardKinematicsPosition(math::Q(traj.getPos(t)), tcp, links);
  }
  // This is the straight distance between two tool positions, not the length of the arc travelled.
  double fromStart(double t) const { return math::distance(tcpAt(0.0), tcpAt(t)); }
  double fromEnd(double t) const { return math::distance(tcpAt(2.0), tcpAt(t)); }
};

TEST(TcpDistanceSearch, TimesLieAtTheRequestedDistanceFromEitherEnd) {
  const Fixture f;
  const double full = f.fromStart(2.0);
  // Stops the test if the move is too short, since the distances below, up to 0.2 and full - 0.01,
  // must lie within it.
  ASSERT_GT(full, 0.3);
  for (double d : {0.05, 0.1, 0.2, full - 0.01}) {
    const double ts = trajectory::timeAtTcpDistanceFromStart(f.traj, d, f.tcp, f.links);
    const double te = trajectory::timeAtTcpDistanceFromEnd(f.traj, d, f.tcp, f.links);
    // The search is judged by the distance it reaches, so the tolerance is 5e-5 m and not a time.
    EXPECT_NEAR(f.fromStart(ts), d, 5e-5) << d;
    EXPECT_NEAR(f.fromEnd(te), d, 5e-5) << d;
    EXPECT_GT(ts, 0.0);
    EXPECT_LT(te, 2.0);
  }
  // Symmetric motion: the two searches mirror each other.
  const double ts = trajectory::timeAtTcpDistanceFromStart(f.traj, 0.05, f.tcp, f.links);
  const double te = trajectory::timeAtTcpDistanceFromEnd(f.traj, 0.05, f.tcp, f.links);
  // The base turns at a constant rate, so equal distances from the two ends take equal times and
  // ts + te is 2.0. With over 0.3 m covered, the tool moves faster than 0.15 m/s, so a miss of
  // 5e-5 m costs less than 0.34 ms per search, and two stay below 1e-3 s.
  EXPECT_NEAR(ts, 2.0 - te, 1e-3);
}

TEST(TcpDistanceSearch, ZeroFullAndBeyondTheDisplacement) {
  const Fixture f;
  const double T = 2.0;
  const double full = f.fromStart(T);
  struct Row {
    double distance;
    double fromStart;
    double fromEnd;
    double tolerance;
  };
  // A tolerance of 0.0 demands the exact end time. The last row can never reach its distance; its
  // tolerance is 2 s halved 50 times, about 1.8e-15 s.
  const Row rows[] = {
      {0.0, 0.0, T, 0.0},                            // no bisection
      {4e-5, 0.0, T, 0.0},                           // within the tolerance of 0
      {full, T, 0.0, 0.0},                           // the whole displacement
      {full + 1.0, T, 0.0, T * std::ldexp(1.0, -50)},  // converges towards the far end
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(trajectory::timeAtTcpDistanceFromStart(f.traj, r.distance, f.tcp, f.links), r.fromStart, r.tolerance)
        << r.distance;
    EXPECT_NEAR(trajectory::timeAtTcpDistanceFromEnd(f.traj, r.distance, f.tcp, f.links), r.fromEnd, r.tolerance)
        << r.distance;
  }
}

TEST(TcpDistanceSearch, WholeTurnsGiveTheSameTimes) {
  const Fixture f;
  // Whole turns leave every tool position unchanged. Both ends get the same turns, so the joint
  // rates stay the same too and only rounding can shift the times found.
  const math::Vector6d turns = math::Vector6d(3, -2, 1, 4, -5, 2) * (2.0 * M_PI);
  const LinearJointTrajectory wound(f.q0 + turns, f.q1 + turns, 2.0);
  for (double d : {0.03, 0.17}) {
    EXPECT_NEAR(trajectory::timeAtTcpDistanceFromStart(wound, d, f.tcp, f.links),
                trajectory::timeAtTcpDistanceFromStart(f.traj, d, f.tcp, f.links), 1e-9);
    EXPECT_NEAR(trajectory::timeAtTcpDistanceFromEnd(wound, d, f.tcp, f.links),
                trajectory::timeAtTcpDistanceFromEnd(f.traj, d, f.tcp, f.links), 1e-9);
  }
}

TEST(BlendRadiusRules, LimitKeepsTheSmallerRadiusAndCutsTheOther) {
  struct Row {
    double previous, own, length;
    double ownOut, previousOut;
  };
  const Row rows[] = {
      {0.1, 0.3, 0.3, 0.2, 0.1},   // own cut to the rest
      {0.0, 0.05, 1.0, 0.05, 0.0},  // the kept part is at least 0.01
      {0.4, 0.5, 0.6, 0.3, 0.3},   // both cut to half the move
      {0.1, 0.2, 1.0, 0.2, 0.1},   // radii that fit are unchanged
      {0.3, 0.1, 0.3, 0.1, 0.2},   // previous cut to the rest
  };
  for (const Row& r : rows) {
    // The order changes here: the arguments are previous, own, length, but the result is own
    // first, then previous. Example: 0.1, 0.3 and length 0.3 keep the previous 0.1 and cut own to
    // 0.3 - 0.1 = 0.2.
    const auto [own, previous] = limitBlendRadii(r.previous, r.own, r.length);
    EXPECT_NEAR(own, r.ownOut, 1e-15) << r.previous << " " << r.own << " " << r.length;
    EXPECT_NEAR(previous, r.previousOut, 1e-15) << r.previous << " " << r.own << " " << r.length;
    // Compared exactly, so both functions must give the very same doubles, not merely close ones.
    EXPECT_EQ(trajectory::fitBlendRadii(r.previous, r.own, r.length), std::make_pair(own, previous));
  }
}

TEST(BlendRadiusRules, OptionalPositiveChoosesTheRadius) {
  struct Row {
    double incoming, own;
    bool flag;
    double value;
  };
  const Row rows[] = {
      {0.02, 0.0, true, 0.02},
      {0.02, -1.0, true, 0.02},
      {0.02, 0.05, false, 0.05},
      {0.0, 0.05, false, 0.0},
      {-0.1, 0.05, false, -0.1},
  };
  // The flag is true only when a positive incoming radius is used because own is not positive.
  // False does not mean there is no radius: 0.02 with own 0.05 gives false and 0.05. An incoming
  // radius of zero or less is returned as it is, whatever own says.
  for (const Row& r : rows) EXPECT_EQ(optionalPositive(r.incoming, r.own), std::make_pair(r.flag, r.value));
}

}  // namespace
