// The per-joint trapezoid blend trajectory: the planned phases of each joint,
// continuity at every phase edge, the common-duration refit and its failures,
// and the root helper it uses.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "exceptions/RuntimeException.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/tests/TestSupport.h"

namespace {

using math::Vector6d;
using trajectory::TrapBlendTrajectory;

TEST(SmallestNonNegativeRoot, TriesThePlusRootFirst) {
  struct Row {
    double a, b, c, expected;
  };
  const Row rows[] = {
      {1.0, 0.0, -4.0, 2.0},   // roots -2, 2
      {1.0, -3.0, 2.0, 2.0},   // roots 1, 2: the plus root comes first
      {-1.0, 3.0, -2.0, 1.0},  // a < 0: (-b + sqrt D) / 2a = 1
      {1.0, 3.0, 2.0, -1.0},   // roots -1, -2
      {1.0, 0.0, 1.0, -1.0},   // negative discriminant
      {0.5, 0.0, -0.5, 1.0},
  };
  for (const Row& r : rows)
    EXPECT_DOUBLE_EQ(trajectory::smallestNonNegativeRoot(r.a, r.b, r.c), r.expected) << r.a << " " << r.b << " " << r.c;
}

// One joint's plan, the other five at rest.
struct JointCase {
  const char* name;
  double xs, vs, xe, ve, vmax, amax;
  double t1, t2, t3;
};

const JointCase kCases[] = {
    {"triangle from rest", 0.0, 0.0, 1.0, 0.0, 10.0, 1.0, 1.0, 1.0, 2.0},
    {"cruise at the speed limit", 0.0, 0.0, 1.0, 0.0, 0.5, 1.0, 0.5, 2.0, 2.5},
    {"single ramp", 0.0, 0.2, 0.06, 0.4, 1.0, 1.0, 0.0, 0.0, 0.2},
    {"backwards triangle", 0.5, 0.0, -0.5, 0.0, 10.0, 1.0, 1.0, 1.0, 2.0},
    {"excursion first", 0.0, 0.4, 1.0, 0.1, 10.0, 2.0, -1, -1, -1},
    {"ramp first", 0.0, 0.1, 1.0, 0.4, 10.0, 2.0, -1, -1, -1},
    {"moving start, cruise", 0.2, 0.3, 2.0, -0.1, 0.6, 1.5, -1, -1, -1},
    {"against the start speed", 0.0, 0.5, -0.4, 0.0, 1.0, 1.0, -1, -1, -1},
};

Vector6d withJoint(double value, unsigned j = 2) {
  Vector6d v(0.0);
  v[j] = value;
  return v;
}

TrapBlendTrajectory planCase(const JointCase& c, Vector6d* t3 = nullptr) {
  TrapBlendTrajectory t;
  const Vector6d r = t.planPerJoint(withJoint(c.xs), withJoint(c.vs), withJoint(c.xe), withJoint(c.ve), Vector6d(c.vmax),
                                    Vector6d(c.amax));
  if (t3) *t3 = r;
  return t;
}

TEST(TrapBlendPlan, MeetsBothEndsWithinTheLimits) {
  for (const JointCase& c : kCases) {
    Vector6d t3;
    const TrapBlendTrajectory t = planCase(c, &t3);
    const unsigned j = 2;
    EXPECT_EQ(t3, t.t3) << c.name;
    if (c.t3 >= 0.0) {
      EXPECT_NEAR(t.t1[j], c.t1, 1e-12) << c.name;
      EXPECT_NEAR(t.t2[j], c.t2, 1e-12) << c.name;
      EXPECT_NEAR(t.t3[j], c.t3, 1e-12) << c.name;
    }
    const double end = t.t3[j];
    EXPECT_NEAR(t.getPos(0.0)[j], c.xs, 1e-12) << c.name;
    EXPECT_NEAR(t.getVel(0.0)[j], c.vs, 1e-12) << c.name;
    EXPECT_NEAR(t.getPos(end)[j], c.xe, 1e-3) << c.name;  // a single ramp may leave up to 1e-3
    EXPECT_NEAR(t.getVel(end)[j], c.ve, 1e-12) << c.name;
    // Continuous at every phase edge; speed and acceleration within limits.
    const double h = 1e-8;
    for (double edge : {t.t1[j], t.t2[j], end}) {
      if (edge <= h) continue;
      EXPECT_NEAR(t.getPos(edge - h)[j], t.getPos(edge)[j], 1e-7) << c.name;
      EXPECT_NEAR(t.getVel(edge - h)[j], t.getVel(edge)[j], 1e-7) << c.name;
    }
    for (double time = 0.0; time <= end; time += end / 200.0) {
      EXPECT_LE(std::fabs(t.getVel(time)[j]), std::max({c.vmax, std::fabs(c.vs), std::fabs(c.ve)}) + 1e-12) << c.name;
      EXPECT_LE(std::fabs(t.getAcc(time)[j]), c.amax + 1e-12) << c.name;
    }
    // The joints at rest stay at rest and end at once.
    EXPECT_EQ(t.t3[0], 0.0) << c.name;
    EXPECT_EQ(t.getPos(0.5)[0], 0.0) << c.name;
  }
}

TEST(TrapBlendPlan, CoefficientsOfTheTriangleAndTheRamp) {
  const TrapBlendTrajectory tri = planCase(kCases[0]);
  EXPECT_DOUBLE_EQ(tri.a3[2], 0.5);
  EXPECT_DOUBLE_EQ(tri.c3[2], -0.5);
  EXPECT_DOUBLE_EQ(tri.c2[2], 2.0);
  EXPECT_DOUBLE_EQ(tri.c1[2], -1.0);
  EXPECT_DOUBLE_EQ(tri.getPos(2.0)[2], 1.0);
  const TrapBlendTrajectory ramp = planCase(kCases[2]);
  EXPECT_DOUBLE_EQ(ramp.c3[2], 0.5);
  EXPECT_EQ(ramp.a3[2], 0.0);
  EXPECT_EQ(ramp.b3, Vector6d(0.0));
}

TEST(TrapBlendSampling, DurationPhaseAndOutsideTheMove) {
  const TrapBlendTrajectory t = planCase(kCases[4]);
  EXPECT_EQ(t.getDuration(), 0.0);
  EXPECT_EQ(t.getJointDistance(), 0.0);
  EXPECT_EQ(t.getProfileOrder(), 1);
  for (double time : {-1.0, 0.0, 0.3, 100.0}) EXPECT_EQ(t.getPhase(time), -1);
  EXPECT_EQ(t.getAcc(0.0), Vector6d(0.0));
  EXPECT_EQ(t.getPos(-1.0), t.a1);
  EXPECT_EQ(t.getVel(-1.0), Vector6d(0.0));
  // Beyond t3 a straight line at the end velocity, continuous at t3.
  const double end = t.t3[2];
  EXPECT_NEAR(t.getPos(end + 2.0)[2], t.getPos(end)[2] + 2.0 * 0.1, 1e-12);
  EXPECT_NEAR(t.getVel(end + 2.0)[2], 0.1, 1e-12);
  EXPECT_EQ(t.getVel(end + 2.0), t.getVel(end));
  EXPECT_EQ(t.getAcc(end)[2], 0.0);
}

TEST(TrapBlendRefit, AllJointsEndTogether) {
  // Joint 0 as the triangle case, joint 1 as the cruise case, joint 3 moving
  // against its start speed, the others at rest.
  const Vector6d xs(0.0, 0.0, 0.0, 0.0, 0.0, 0.0), vs(0.0, 0.0, 0.0, 0.5, 0.0, 0.0);
  const Vector6d xe(1.0, 1.0, 0.0, -0.4, 0.0, 0.3), ve(0.0, 0.0, 0.0, 0.0, 0.0, 0.1);
  const Vector6d vmax(10.0, 0.5, 1.0, 1.0, 1.0, 1.0), amax(1.0);
  TrapBlendTrajectory t;
  const Vector6d planned = t.planPerJoint(xs, vs, xe, ve, vmax, amax);
  const double T = planned.max() + 0.5;
  t.init(xs, vs, xe, ve, amax, T);
  for (unsigned j = 0; j < 6; ++j) {
    EXPECT_DOUBLE_EQ(t.t3[j], T) << j;
    EXPECT_NEAR(t.getPos(0.0)[j], xs[j], 1e-12) << j;
    EXPECT_NEAR(t.getVel(0.0)[j], vs[j], 1e-12) << j;
    EXPECT_NEAR(t.getPos(T)[j], xe[j], 1e-9) << j;
    EXPECT_NEAR(t.getVel(T)[j], ve[j], 1e-9) << j;
    EXPECT_LE(t.t1[j], t.t2[j]) << j;
    EXPECT_FALSE(std::isnan(t.t1[j])) << j;
    const double h = 1e-8;
    for (double edge : {t.t1[j], t.t2[j]}) {
      if (edge <= h) continue;
      EXPECT_NEAR(t.getPos(edge - h)[j], t.getPos(edge)[j], 1e-7) << j;
      EXPECT_NEAR(t.getVel(edge - h)[j], t.getVel(edge)[j], 1e-7) << j;
    }
  }
  // A joint whose planned time already equals the common duration keeps its
  // plan.
  TrapBlendTrajectory again;
  again.planPerJoint(xs, vs, xe, ve, vmax, amax);
  const TrapBlendTrajectory before = again;
  again.init(xs, vs, xe, ve, amax, planned.max());
  const int longest = planned.maxAbsIndex();
  EXPECT_EQ(again.t1[longest], before.t1[longest]);
  EXPECT_EQ(again.c1[longest], before.c1[longest]);
}

TEST(TrapBlendRefit, FailuresAreLoggedAndThrownWithoutChangingTheTrajectory) {
  struct Row {
    const char* name;
    Vector6d xs, vs, xe, ve, amax;
    double duration;
    const char* text;
  };
  const Vector6d zero(0.0);
  const Row rows[] = {
      // Joint 2 cannot end before 2 s but the others already allow T' = 0.
      {"too short", zero, zero, withJoint(1.0), zero, Vector6d(1.0), 1.0,
       "TrapBlendTrajectory::init() has received an incorrect duration parameter"},
  };
  for (const Row& r : rows) {
    TrapBlendTrajectory t;
    t.planPerJoint(r.xs, r.vs, r.xe, r.ve, Vector6d(10.0), r.amax);
    // The smallest planned t3 is 0 (joints at rest), so T' = duration.
    const TrapBlendTrajectory before = t;
    utility::LogCapture log;
    try {
      t.init(r.xs, r.vs, r.xe, r.ve, r.amax, r.duration);
      ADD_FAILURE() << r.name << ": no exception";
    } catch (const runtime::RuntimeException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Runtime error: Unknown / unexpected error in the program: <p>") + r.text)
          << r.name;
    }
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u) << r.name;
    EXPECT_EQ(entries[0].level, utility::LOG_ERROR);
    EXPECT_EQ(entries[0].text, r.text);
    EXPECT_EQ(t.t3, before.t3) << r.name;
    EXPECT_EQ(t.c1, before.c1) << r.name;
  }
}

TEST(TrapBlendRefit, NegativeSquareRootAndNegativeTimeAreScriptErrors) {
  // Planned t3 values are taken as given: a forged plan reaches the other
  // two failures.
  struct Row {
    const char* name;
    double xe, ve, plannedT3, duration;
    const char* text;
  };
  const Row rows[] = {
      // E far below the speeds with a large positive F*w - r: B < 0.
      {"negative root", -10.0, 0.0, 0.1, 1.0, "TrapBlendTrajectory::init() negative sqroot"},
      // The speed ramp alone is longer than the duration (w < 0).
      {"negative time", 30.0, 5.0, 0.1, 1.0, "TrapBlendTrajectory::init() negative time"},
  };
  for (const Row& r : rows) {
    TrapBlendTrajectory t;
    t.t3 = Vector6d(r.plannedT3);
    utility::LogCapture log;
    bool thrown = false;
    try {
      t.init(Vector6d(0.0), Vector6d(0.0), Vector6d(r.xe), Vector6d(r.ve), Vector6d(1.0), r.duration);
    } catch (const runtime::RuntimeException& e) {
      thrown = true;
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << r.name << ": " << e.what();
    }
    EXPECT_TRUE(thrown) << r.name;
    EXPECT_TRUE(log.contains(r.text)) << r.name;
    EXPECT_EQ(t.t3, Vector6d(r.plannedT3)) << r.name;
  }
}

TEST(TrapBlendPrint, TwelveVectorLines) {
  const TrapBlendTrajectory t = planCase(kCases[0]);
  std::ostringstream os;
  t.printOn(os);
  const auto lines = trajtest::splitLines(os.str());
  const char* names[] = {"a1", "a2", "a3", "b1", "b2", "b3", "c1", "c2", "c3", "t1", "t2", "t3"};
  ASSERT_EQ(lines.size(), 12u);
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(lines[i].rfind(std::string(names[i]) + " = [", 0), 0u) << lines[i];
  EXPECT_EQ(lines[11], "t3 = [0.00000, 0.00000, 2.00000, 0.00000, 0.00000, 0.00000]");
}

}  // namespace
