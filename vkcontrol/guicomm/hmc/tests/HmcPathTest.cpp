// The joint path and the blended path, and the two linear-move queries
// that run in the simulation sandbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/builtin/Movel.h"
#include "vkcontrol/guicomm/hmc/SimulationSandbox.h"
#include "vkcontrol/guicomm/hmc/tests/HmcTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using hmctest::i32;
using hmctest::point;
using hmctest::six;

const math::Vector6d kStart(0.0, -1.57, 1.2, -1.2, -1.57, 0.3);

std::string list(const math::Vector6d& v) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  for (unsigned i = 0; i < 6; ++i) out << (i ? ", " : "") << v[i];
  out << "]";
  return out.str();
}

class HmcPathTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> pathj(const math::Vector6d& s, const math::Vector6d& e, double step,
                             const std::string& r1 = "", const std::string& r2 = "") {
    std::ostringstream line;
    line.precision(17);
    line << "hmc 77 pathj(" << list(s) << r1 << ", " << list(e) << r2 << ", " << step << ")";
    return rig.run(line.str());
  }
  hmctest::HmcRig rig;
};

TEST_F(HmcPathTest, PathjPointsAreForwardKinematicsEvenlyInJointSpace) {
  struct Case {
    double step;
    int32_t points;
  };
  // The largest joint distance is 1.0.
  const math::Vector6d end = kStart + math::Vector6d(1.0, 0.5, -0.25, 0.0, 0.1, -1.0);
  const Case cases[] = {{0.1, 11}, {0.3, 4}, {0.0, 2}, {2.0, 2}, {-0.1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::vector<uint8_t> reply = pathj(kStart, end, c.step);
    ASSERT_EQ(reply.size(), 13u + 24u * static_cast<size_t>(c.points));
    EXPECT_EQ(hmctest::u32(reply, 0), reply.size());
    EXPECT_EQ(i32(reply, 5), 77);
    ASSERT_EQ(i32(reply, 9), c.points);
    for (int32_t i = 0; i < c.points; ++i) {
      const double f = static_cast<double>(i) / static_cast<double>(c.points - 1);
      const math::Vector3d expected = rig.tcpOf(kStart + (end - kStart) * f);
      const math::Vector3d got = point(reply, i);
      for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1e-12) << "point " << i;
    }
  }
}

TEST_F(HmcPathTest, PathjLimitsItsPointsAndSurvivesDegenerateMoves) {
  const std::vector<uint8_t> many = pathj(kStart, kStart + math::Vector6d(3.0, 0, 0, 0, 0, 0), 0.001);
  EXPECT_EQ(i32(many, 9), 256);
  EXPECT_EQ(many.size(), 6157u);
  // Start = end: two points, both the TCP at the start.
  const std::vector<uint8_t> still = pathj(kStart, kStart, 0.1);
  ASSERT_EQ(i32(still, 9), 2);
  const math::Vector3d p = rig.tcpOf(kStart);
  for (int32_t i = 0; i < 2; ++i) {
    for (unsigned k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(point(still, i)[k], p[k]);
  }
}

TEST_F(HmcPathTest, PathjRadiiCutTheEndsOfThePath) {
  const math::Vector6d end = kStart + math::Vector6d(1.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  const std::vector<uint8_t> reply = pathj(kStart, end, 0.1, ", r=0.05", ", r=0.08");
  const int32_t n = i32(reply, 9);
  ASSERT_GE(n, 2);
  EXPECT_NEAR((point(reply, 0) - rig.tcpOf(kStart)).norm(), 0.05, 1e-4);
  EXPECT_NEAR((point(reply, n - 1) - rig.tcpOf(end)).norm(), 0.08, 1e-4);
}

// ---- pathb ------------------------------------------------------------------

class HmcPathbTest : public HmcPathTest {
 protected:
  std::vector<uint8_t> pathb(const std::string& first, const std::string& second, const std::string& spacing) {
    return rig.run("hmc 88 pathb(" + list(kStart) + ", True, " + first + ", False, " + second + ", " + spacing +
                   ")");
  }
  const math::Vector6d q1 = kStart + math::Vector6d(0.6, 0.0, 0.0, 0.0, 0.0, 0.0);
  const math::Vector6d q2 = kStart + math::Vector6d(0.6, 0.4, -0.4, 0.0, 0.0, 0.0);
};

TEST_F(HmcPathbTest, RadiusLongerThanASegmentAnswersNoPoints) {
  const std::vector<uint8_t> reply = pathb("movej(" + list(q1) + ", r=5)", "movej(" + list(q2) + ")", "0.01");
  ASSERT_EQ(reply.size(), 13u);
  EXPECT_EQ(i32(reply, 9), 0);
  EXPECT_EQ(i32(reply, 5), 88);
}

TEST_F(HmcPathbTest, RefusedPathsAnswerTheTwoCornerPoints) {
  const math::Vector3d p1 = rig.tcpOf(q1);
  const math::Vector3d p2 = rig.tcpOf(q2);
  // A negative first radius, and spacings with which the first move could
  // not advance: all answer at once with the two corners.
  const char* const spacings[] = {"0.01", "0", "-0.5"};
  const char* const radii[] = {"-0.02", "0.02", "0.02"};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(spacings[c]);
    const std::vector<uint8_t> reply =
        pathb("movej(" + list(q1) + ", r=" + radii[c] + ")", "movej(" + list(q2) + ")", spacings[c]);
    ASSERT_EQ(i32(reply, 9), 2);
    ASSERT_EQ(reply.size(), 13u + 48u);
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(point(reply, 0)[k], p1[k]);
      EXPECT_DOUBLE_EQ(point(reply, 1)[k], p2[k]);
    }
  }
}

TEST_F(HmcPathbTest, AMoveThatRefusesItsArgumentsAnswersTheCorners) {
  // optimovej takes fractions in (0, 1]: the joint defaults (rad/s^2, rad/s)
  // above 1 make it refuse to start, which the command catches.
  const std::vector<uint8_t> reply = pathb("movej(" + list(q1) + ", r=0.05)", "optimovej(" + list(q2) + ")", "0.005");
  ASSERT_EQ(i32(reply, 9), 2);
  for (unsigned k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(point(reply, 1)[k], rig.tcpOf(q2)[k]);
}

TEST_F(HmcPathbTest, BlendOfTwoJointMovesIsAListAroundTheCorner) {
  const double r = 0.05;
  const std::vector<uint8_t> reply =
      pathb("movej(" + list(q1) + ", r=" + std::to_string(r) + ")", "movej(" + list(q2) + ")", "0.005");
  const int32_t n = i32(reply, 9);
  ASSERT_GT(n, 2);
  ASSERT_EQ(reply.size(), 13u + 24u * static_cast<size_t>(n));
  const math::Vector3d corner = rig.tcpOf(q1);
  for (int32_t i = 0; i < n; ++i) {
    const math::Vector3d p = point(reply, i);
    for (unsigned k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(p[k]));
    EXPECT_LT((p - corner).norm(), r + 0.002) << "point " << i;
  }
  // It enters and leaves the blend sphere around the corner and cuts the
  // corner in between; the last row repeats the final setpoint.
  EXPECT_NEAR((point(reply, 0) - corner).norm(), r, 0.002);
  EXPECT_NEAR((point(reply, n - 1) - corner).norm(), r, 0.002);
  EXPECT_LT((point(reply, n / 2) - corner).norm(), r / 2);
}

TEST_F(HmcPathbTest, BlendsIntoOtherMoveKinds) {
  const double r = 0.05;
  const math::Vector3d corner = rig.tcpOf(q1);
  const math::Vector6d pose2 = kinematics::forwardKinematicsPose(math::Q(q2), rig.machine.tcp,
                                                                 rig.sample.model->getCalibratedLinks());
  const std::string seconds[] = {"movel(" + list(q2) + ")", "movep(p" + list(pose2) + ")",
                                 "movej(" + list(q2) + ")"};
  const std::string firsts[] = {"movel(" + list(q1) + ", r=0.05)", "movej(" + list(q1) + ", r=0.05)"};
  for (const std::string& first : firsts) {
    for (const std::string& second : seconds) {
      SCOPED_TRACE(first + " then " + second);
      const std::vector<uint8_t> reply = pathb(first, second, "0.005");
      const int32_t n = i32(reply, 9);
      ASSERT_GT(n, 2);
      ASSERT_EQ(reply.size(), 13u + 24u * static_cast<size_t>(n));
      // From where the first move leaves its blend sphere, round the corner,
      // back out (a movep second move samples until it leaves the sphere).
      EXPECT_NEAR((point(reply, 0) - corner).norm(), r, 0.002);
      double nearest = r;
      for (int32_t i = 0; i < n; ++i) {
        const double d = (point(reply, i) - corner).norm();
        EXPECT_LT(d, r + 0.012) << "point " << i;
        nearest = std::min(nearest, d);
      }
      EXPECT_LT(nearest, r / 2);
    }
  }
}

// ---- the linear-move queries ---------------------------------------------------

TEST_F(HmcPathTest, LinearMoveQueriesFollowTheSimulatedMovel) {
  const math::Vector6d qEnd = kStart + math::Vector6d(0.2, -0.1, 0.15, 0.0, 0.1, 0.0);
  const math::Vector6d target = kinematics::forwardKinematicsPose(math::Q(qEnd), rig.machine.tcp,
                                                                  rig.sample.model->getCalibratedLinks());
  const std::vector<uint8_t> ik = rig.run("hmc 31 get_inverse_kinematics_movel(" + list(target) + ", " +
                                          list(kStart) + ")");
  ASSERT_EQ(ik.size(), 57u);
  const math::Vector6d q = six(ik, 9);
  for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(q[i], qEnd[i], 1e-6);

  const std::vector<uint8_t> yes = rig.run("hmc 32 hmc_can_be_reached_by_movel(" + list(target) + ", " +
                                           list(kStart) + ", " + list(qEnd) + ")");
  ASSERT_EQ(yes.size(), 13u);
  EXPECT_EQ(i32(yes, 9), 1);
  const math::Vector6d other = qEnd + math::Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 0.5);
  const std::vector<uint8_t> no = rig.run("hmc 33 hmc_can_be_reached_by_movel(" + list(target) + ", " +
                                          list(kStart) + ", " + list(other) + ")");
  EXPECT_EQ(i32(no, 9), 0);

  // A target out of reach: the reachability check answers 0, the inverse
  // kinematics its header-only failure.
  const std::string far = "[5, 5, 5, 0, 0, 0]";
  const std::vector<uint8_t> unreachable =
      rig.run("hmc 34 hmc_can_be_reached_by_movel(" + far + ", " + list(kStart) + ", " + list(qEnd) + ")");
  ASSERT_EQ(unreachable.size(), 13u);
  EXPECT_EQ(i32(unreachable, 9), 0);
  hmc::HmcExecutor executor(rig.machine, rig.context);
  std::vector<uint8_t> reply;
  EXPECT_TRUE(executor.execute("hmc 35 get_inverse_kinematics_movel(" + far + ", " + list(kStart) + ")", reply));
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(i32(reply, 5), 35);
}

TEST_F(HmcPathTest, SandboxMovesRunAtFullSpeed) {
  // Whatever the live speed fraction, a move in the sandbox advances by the
  // whole time it is given.
  const math::Vector6d armBefore = rig.sample.arm->getTargetQ(0).toVector();
  hmc::SimulationSandbox sandbox(rig.machine, &rig.sample.configuration, &rig.sample.configuration,
                                 &rig.sample.configuration, rig.context.parameters, nullptr);
  sandbox.placeAt(math::Q(kStart), false, 32, {201, 0, 201});
  builtin::movej move(&rig.sample.configuration, &rig.sample.configuration);
  move.setArguments(math::Q(kStart + math::Vector6d(0.5, 0, 0, 0, 0, 0)), 1.4, 1.05, 0.0, 0.0);
  bool finished = false;
  sandbox.start(move, finished);
  ASSERT_FALSE(finished);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_DOUBLE_EQ(sandbox.step(move, 0.008, finished), 0.008);
    EXPECT_DOUBLE_EQ(move.getElapsedTime(), 0.008 * i);
  }
  EXPECT_GT(sandbox.target().getSetpoint().positions.toVector()[0], kStart[0]);
  // The live arm is not moved by it.
  EXPECT_EQ(rig.sample.arm->getTargetQ(0).toVector(), armBefore);
}

// ---- the executor ------------------------------------------------------------------

TEST_F(HmcPathTest, ExecutorAnswersFailuresWithoutThrowing) {
  hmc::HmcExecutor executor(rig.machine, rig.context);
  std::vector<uint8_t> reply;
  EXPECT_FALSE(executor.execute("hmc x get_flags()", reply));
  EXPECT_TRUE(reply.empty());
  rig.machine.modelThrows = true;
  // A command with a header-only failure package answers it ...
  EXPECT_TRUE(executor.execute("hmc 5 get_flags()", reply));
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(i32(reply, 5), 5);
  // ... the others answer nothing.
  EXPECT_TRUE(executor.execute("hmc 6 get_tcp_pose([0,0,0,0,0,0])", reply));
  EXPECT_TRUE(reply.empty());
  rig.machine.modelThrows = false;
  EXPECT_TRUE(executor.execute("hmc 7 get_tcp_pose([0,0,0,0,0,0])", reply));
  EXPECT_EQ(reply.size(), 57u);
}

}  // namespace

// ---- a linear move through a wrist singularity -------------------------------------

// A straight line with fixed tool orientation that passes close by the wrist
// singularity (wrist 2 near zero) makes the simulated movel turn the wrists
// far beyond any joint speed. The reachability query answers 0 as soon as a
// joint speed passes 100 pi rad/s, even when asked with the very joint
// positions the move ends at.
TEST(HmcSingularMove, ReachabilityAnswersZeroOnceAJointSpeedRunsAway) {
  hmctest::HmcRig rig;
  const kinematics::CalibLinks links = rig.sample.model->getCalibratedLinks();
  // How close the line passes the singularity, and so how fast the wrists
  // turn, changes with the last bits of the kinematics: the premise takes
  // the first of a few starts whose move passes 100 pi rad/s.
  math::Vector6d start, target, ended;
  double fastest = 0.0;
  for (const double wrist2 : {0.03, 0.001, 0.01, 0.003, 0.0003, 0.02, 0.005, 0.002, 0.0001}) {
    start = math::Vector6d(0.0, -1.57, 1.2, -1.2, wrist2, 0.3);
    target = kinematics::forwardKinematicsPose(math::Q(start), rig.machine.tcp, links);
    target[0] -= 0.15;
    target[1] += 0.075;
    target[2] += 0.15;
    // The same move run to its end in the sandbox; where it ends is the
    // expected position.
    fastest = 0.0;
    hmc::SimulationSandbox sandbox(rig.machine, &rig.sample.configuration, &rig.sample.configuration,
                                   &rig.sample.configuration, rig.context.parameters, rig.sample.setup.get());
    sandbox.placeAt(math::Q(start), true, 30, {0, 0, 0});
    builtin::movel move(&rig.sample.configuration, &rig.sample.configuration);
    move.setArguments(target, 5.0, 10.0, 0.0, 0.0, false, "base");
    bool finished = false;
    sandbox.start(move, finished);
    for (int i = 0; i < 1000 && !finished; ++i) {
      sandbox.advance(move, hmc::SimulationSandbox::kCycleTime, finished);
      const math::Vector6d qd = sandbox.target().getSetpoint().speeds;
      for (unsigned j = 0; j < 6; ++j) fastest = std::max(fastest, std::fabs(qd[j]));
    }
    ended = sandbox.target().getSetpoint().positions.toVector();
    if (fastest > 100.0 * M_PI) break;
  }
  ASSERT_GT(fastest, 100.0 * M_PI);

  utility::LogCapture log;
  const std::vector<uint8_t> reply = rig.run("hmc 36 hmc_can_be_reached_by_movel(" + list(target) + ", " +
                                             list(start) + ", " + list(ended) + ")");
  ASSERT_EQ(reply.size(), 13u);
  EXPECT_EQ(i32(reply, 5), 36);
  EXPECT_EQ(i32(reply, 9), 0);
  // Answered by the speed check, not by a failed plan.
  EXPECT_FALSE(log.contains("hmc_can_be_reached_by_movel::execute"));
}
