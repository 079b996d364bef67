// NaN and exact-boundary inputs of the safety checks, one table per check
// with the result each input must give. A value without a number fails the
// limit it meets, with that limit's refusal (scale 0 and its error, the
// tightest torque limits, an inadmissible load, a touching clearance); it
// never passes. An input exactly at a limit is within it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "math/Constants.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using safety::ComplianceResult;

// Every comparison with a NaN is false, so it can slip through a plain "greater than limit" test.
// Nor does EXPECT_EQ ever hold for it, which is why the clearance table below asks isnan before it
// compares.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The index j counts from 0. The other five entries keep the default of Vector6d, which the tables
// rely on being 0: joint(2, kNaN) + qd has its NaN in entry 2 and the plain speeds of qd
// elsewhere.
Vector6d joint(int j, double v) {
  Vector6d x;
  x[j] = v;
  return x;
}

// ---- trajectory limiter: joint speeds -------------------------------------

TEST(NanAndBoundaryInputs, JointSpeedScale) {
  // An accepted input gives scale 1, error 0 and index -1. A refused one gives scale 0, error 1
  // and the index of the joint whose speed or limit has no number, so joint(4, kNaN) must report 4
  // although joint 1 moves as well.
  struct Case {
    const char* what;
    Vector6d qd, u;
    int limitRow;  // the row whose limit is replaced, -1 none
    double limit;
    double scale;
    int32_t error, index;
  } cases[] = {
      {"scalable speed exactly at the limit", joint(1, 1.0), Vector6d(), -1, 0.0, 1.0, 0, -1},
      {"scalable and unscalable speed together exactly at the limit", joint(2, 0.6), joint(2, 0.4), -1, 0.0, 1.0, 0,
       -1},
      {"unscalable speed alone exactly at the limit", Vector6d(), joint(3, 1.0), -1, 0.0, 1.0, 0, -1},
      {"NaN scalable speed", joint(2, kNaN), Vector6d(), -1, 0.0, 0.0, 1, 2},
      {"NaN unscalable speed", joint(1, 0.2), joint(4, kNaN), -1, 0.0, 0.0, 1, 4},
      {"NaN limit of a moving joint", joint(1, 0.5), Vector6d(), 1, kNaN, 0.0, 1, 1},
      {"NaN limit of a still joint", Vector6d(), Vector6d(), 5, kNaN, 0.0, 1, 5},
      {"infinite scalable speed", joint(0, kInf), Vector6d(), -1, 0.0, 0.0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    safety::SpeedTable table;
    // With each limit at 1.0 the speeds in the table read as fractions of the limit: 0.6 scalable
    // plus 0.4 unscalable is exactly 1.0 and still passes. The 10 is the reason that a refusal has
    // to hand back.
    for (int i = 0; i < 6; ++i) table[i] = safety::SpeedTableRow{i, 10, 1.0};
    // Only the two rows with a NaN limit replace an entry. One of them is for a joint at rest, so
    // a zero speed must not excuse a limit without a number.
    if (c.limitRow >= 0) table[c.limitRow].limit = c.limit;
    const ComplianceResult r = safety::jointSpeedScale(c.qd, c.u, table);
    // The comparison is exact on purpose: a scale one rounding step below 1 would already mean
    // that motion at the limit is slowed down.
    EXPECT_EQ(r.getScale(), c.scale);
    EXPECT_EQ(r.getErrorCode(), c.error);
    EXPECT_EQ(r.getIndex(), c.index);
    if (c.error != 0) {
      EXPECT_EQ(r.getReason(), 10);
    }
  }
}

// ---- trajectory limiter: tool-sphere and elbow speeds ---------------------

TEST(NanAndBoundaryInputs, CartesianSpeedScale) {
  // The scalable velocity is a, the unscalable one b, and r is the limit; {} stands for a zero
  // vector. In the second row 0.15 + 0.1 along the same axis reaches 0.25 exactly, so no reduction
  // is allowed.
  struct Case {
    const char* what;
    Vector3d a, b;
    double r;
    double scale;
    int32_t error;
  } cases[] = {
      {"speed exactly at the limit", {0.25, 0, 0}, {}, 0.25, 1.0, 0},
      {"scalable and unscalable velocity together exactly at the limit", {0.15, 0, 0}, {0.1, 0, 0}, 0.25, 1.0, 0},
      {"zero limit, no unscalable velocity: scale 0, not an error", {0.1, 0, 0}, {}, 0.0, 0.0, 0},
      {"NaN component of the scalable velocity", {0.1, kNaN, 0}, {}, 0.25, 0.0, 2},
      {"NaN component of the unscalable velocity", {0.1, 0, 0}, {kNaN, 0, 0}, 0.25, 0.0, 2},
      {"NaN limit", {0.1, 0, 0}, {}, kNaN, 0.0, 2},
      {"NaN limit with an unscalable velocity", {0.1, 0, 0}, {0.05, 0, 0}, kNaN, 0.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ComplianceResult res = safety::cartesianSpeedScale(c.a, c.b, c.r, 8);
    EXPECT_EQ(res.getScale(), c.scale);
    EXPECT_EQ(res.getErrorCode(), c.error);
    // The condition asks for the scale and not for the error as in the joint test, because the
    // zero-limit row has scale 0 with error 0 and must still carry the reason 8 that was passed
    // in.
    if (c.scale < 1.0) {
      EXPECT_EQ(res.getReason(), 8);
    }
  }
}

// ---- trajectory limiter: momentum, torque overload, external axes ---------

TEST(NanAndBoundaryInputs, MomentumScale) {
  kintest::TestArm arm;
  const configuration::PayloadData payload(2.0, Vector3d(0.0, 0.0, 0.05));
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  // No entry is zero, so this vector and its tenth, used as the unscalable speed, move all six
  // joints. Inside the initialisers qd means this vector; in the loop c.qd is the speed of the
  // case.
  const Vector6d qd(1.0, -0.8, 0.6, 0.5, 0.4, 0.3);
  // No expected values are listed because all rows share one result: scale 0, error 3, reason 5.
  // The finite limit of 1000 in the first three rows leaves the speed as the one input without a
  // number there.
  struct Case {
    const char* what;
    Vector6d qd, u;
    double limit;
  } cases[] = {
      {"NaN scalable speed, no unscalable speed", joint(3, kNaN), Vector6d(), 1000.0},
      {"NaN scalable speed beside an unscalable one", joint(3, kNaN), qd * 0.1, 1000.0},
      {"NaN unscalable speed", qd, joint(0, kNaN), 1000.0},
      {"NaN momentum limit", qd, Vector6d(), kNaN},
      {"NaN momentum limit with an unscalable speed", qd, qd * 0.1, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new limits object for each case keeps the limit of one row from reaching the next.
    safety::SafetyLimitsH5 limits("test", nullptr, false);
    limits.setMaxMomentum(c.limit);
    const ComplianceResult r = safety::momentumScale(arm.link, *arm.model, q, c.qd, c.u, 0.002, payload, limits);
    EXPECT_EQ(r.getScale(), 0.0);
    EXPECT_EQ(r.getErrorCode(), 3);
    EXPECT_EQ(r.getReason(), 5);
  }
}

TEST(NanAndBoundaryInputs, OverloadAndExternalAxisCandidates) {
  // overloadCandidate(o, code, a, stop reason, curve type).
  const ComplianceResult nan = safety::overloadCandidate(kNaN, 2, 0.8, 6, 2);
  // An overload without a number is refused like one too large to scale: the scale is 0, and the
  // stop reason 6 given by the caller comes back with it.
  EXPECT_EQ(nan.getScale(), 0.0);
  EXPECT_EQ(nan.getReason(), 6);
  EXPECT_EQ(nan.getIndex(), 2);
  // An overload exactly at the scale asked for (curve 2: t = a / o = 1) is
  // within the limit.
  EXPECT_EQ(safety::overloadCandidate(0.8, 2, 0.8, 6, 2).getReason(), 1);

  // Reason 1 goes with an unreduced scale of 1, reason 14 with a refusal. The still axis has to
  // pass although speed / limit is 0 / 0, which is itself NaN, so a check built on the bare
  // quotient would confuse it with the NaN rows.
  struct Case {
    const char* what;
    double speed, limit;
    double scale;
    int32_t reason;
  } axes[] = {
      {"speed exactly at the limit", 0.5, 0.5, 1.0, 1},
      {"still axis with a zero limit (0 / 0)", 0.0, 0.0, 1.0, 1},
      {"NaN speed", kNaN, 0.5, 0.0, 14},
      {"NaN limit", 0.2, kNaN, 0.0, 14},
  };
  for (const Case& c : axes) {
    SCOPED_TRACE(c.what);
    // The axis under test is entry 1. Entry 0 runs at a tenth of its limit and so cannot be the
    // one that decides; the 2 in the call matches these two filled entries.
    const std::array<double, 6> speeds{0.1, c.speed, 0, 0, 0, 0};
    const std::array<double, 6> limits{1.0, c.limit, 0, 0, 0, 0};
    const ComplianceResult r = safety::axisGroupSpeedScale(speeds, limits, 2);
    EXPECT_EQ(r.getScale(), c.scale);
    EXPECT_EQ(r.getReason(), c.reason);
  }
}

// ---- trajectory limiter: the stored time scale ----------------------------

TEST(NanAndBoundaryInputs, SetTimeScale) {
  // The two scales are not independent. In the first row the NaN of the first result also turns
  // the second from 0.5 to 0, and in the second row it works the other way round, while each keeps
  // its own reason. An exact 0 is a valid scale and leaves the second at 0.5.
  struct Case {
    const char* what;
    ComplianceResult first, second;
    double scale;
    int32_t reason;
    double secondScale;
    int32_t secondReason;
  } cases[] = {
      {"NaN scale: 0 with its tags, as a negative one", ComplianceResult(kNaN, 8, 2), ComplianceResult(0.5, 5), 0.0,
       8, 0.0, 5},
      {"NaN secondary scale", ComplianceResult(0.5, 8), ComplianceResult(kNaN, 5), 0.0, 8, 0.0, 5},
      {"exactly 0 is stored", ComplianceResult(0.0, 8), ComplianceResult(0.5, 5), 0.0, 8, 0.5, 5},
      {"exactly 1 stores the default", ComplianceResult(1.0, 8), ComplianceResult(1.0, 5), 1.0, 1, 1.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limiter keeps the stored pair as state, so each case starts with a new one and sees
    // nothing but the effect of its own call.
    safety::TrajectoryLimiterH5 limiter;
    limiter.setTimeScale(c.first, c.second);
    EXPECT_EQ(limiter.getTimeScale().getScale(), c.scale);
    // In the last row the reasons 8 and 5 are expected to be lost: a scale of exactly 1 is stored
    // as the default result, whose reason is 1.
    EXPECT_EQ(limiter.getTimeScale().getReason(), c.reason);
    EXPECT_EQ(limiter.getSecondaryTimeScale().getScale(), c.secondScale);
    EXPECT_EQ(limiter.getSecondaryTimeScale().getReason(), c.secondReason);
  }
}

// ---- force limitation -------------------------------------------------------

class ForceLimitationInputs : public ::testing::Test {
 protected:
  // The windows are written to the joint configuration in the constructor body because windowMin
  // and windowMax are declared after force and have their values only once all members are
  // initialised.
  ForceLimitationInputs() : force({0.2, 2.0, 0}, &arm.joints, arm.model.get(), &arm.geometry) {
    for (int j = 0; j < 6; ++j) {
      arm.joints.joints[j].torque_window_min = windowMin[j];
      arm.joints.joints[j].torque_window_max = windowMax[j];
    }
  }
  // Pose, torque windows and spheres stay fixed, so two calls can differ only by the force limits,
  // the power limit and the speeds given here.
  Vector6d limits(double f, double fe, double p, const Vector6d& speeds) const {
    return force.computeTorqueLimits(q, speeds, f, fe, p, windowMin, windowMax, spheres);
  }
  // Sums |torque * speed| over the joints, with the speeds of the fixture and not those of a case.
  // It therefore gives the power of a result only if that result was computed for qd.
  double powerOf(const Vector6d& l) const {
    double p = 0.0;
    for (int j = 0; j < 6; ++j) p += std::fabs(l[j] * qd[j]);
    return p;
  }

  // This member must stay above force: members are initialised in the order of their declaration,
  // and force is built from pointers into arm.
  kintest::TestArm arm;
  safety::ForceLimitationH5 force;
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  // All minima are above 0, so a joint held at its floor can be told from a joint set to 0.
  const Vector6d windowMin{10, 12, 8, 3, 3, 2};
  const Vector6d windowMax{150, 150, 150, 28, 28, 28};
  const Q q{Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)};
  // No speed is zero, so each joint adds to the power and a power limit of 0 leaves no joint free
  // to keep torque.
  const Vector6d qd{1.0, -0.8, 0.6, 1.2, -1.0, 0.9};
};

// A force or power limit that is NaN or not positive counts as 0 for every
// joint: the result equals the one for the limit 0.
TEST_F(ForceLimitationInputs, LimitsWithoutANumberCountAsZero) {
  // The power limit 1e9 takes power out of the comparison. Even at the window maxima the joints
  // need only 150 * (1.0 + 0.8 + 0.6) + 28 * (1.2 + 1.0 + 0.9) = 446.8.
  struct Case {
    const char* what;
    double f, fe, p;     // given
    double rf, rfe, rp;  // the same result as for these
  } cases[] = {
      {"NaN TCP force limit", kNaN, 150.0, 1e9, 0.0, 150.0, 1e9},
      {"negative TCP force limit", -5.0, 150.0, 1e9, 0.0, 150.0, 1e9},
      {"NaN elbow force limit", 150.0, kNaN, 1e9, 150.0, 0.0, 1e9},
      {"NaN power limit", 150.0, 150.0, kNaN, 150.0, 150.0, 0.0},
      {"negative power limit", 150.0, 150.0, -1.0, 150.0, 150.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vector6d got = limits(c.f, c.fe, c.p, qd);
    const Vector6d expected = limits(c.rf, c.rfe, c.rp, qd);
    // Exact equality also catches a NaN that gets through to the result, since a NaN would not
    // equal anything.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(got[j], expected[j]) << "joint " << j;
  }
  // What the limit 0 gives: every joint at its floor (the window minimum),
  // not at its loosest limit; no power allowed: every joint 0.
  const Vector6d noForce = limits(kNaN, kNaN, 1e9, qd);
  // The two limits act differently at 0. A missing force limit stops at the window minimum,
  // whereas a missing power limit goes below that floor down to 0.
  const Vector6d noPower = limits(150.0, 150.0, kNaN, qd);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(noForce[j], windowMin[j]) << "joint " << j;
    EXPECT_EQ(noPower[j], 0.0) << "joint " << j;
  }
}

TEST_F(ForceLimitationInputs, PowerExactlyAtTheMinimaAndSpeedsWithoutANumber) {
  double h = 0.0;
  // The power needed at the window minima: 10 + 9.6 + 4.8 + 3.6 + 3 + 1.8 = 32.8.
  for (int j = 0; j < 6; ++j) h += std::fabs(windowMin[j] * qd[j]);
  // Guards the cases below. Without a tight power limit the result takes more than three times h,
  // so a limit of h or less really has to cut the torques.
  ASSERT_GT(powerOf(limits(150.0, 150.0, 1e9, qd)), 3.0 * h);

  struct Case {
    const char* what;
    double p;
    Vector6d speeds;
    // Scaling keeps the ratio between the joints: at p = 0.5 * h the first joint gets 10 * 0.5 =
    // 5. With a NaN in the speed of one joint the sum is unknown, and all six joints drop to 0,
    // not just that one.
    bool minima;  // expected: the window minima scaled to p (else every joint 0)
  } cases[] = {
      {"the minima need exactly the power limit", h, qd, true},
      {"the minima need more than the power limit", 0.5 * h, qd, true},
      {"NaN joint speed", 1e9, joint(2, kNaN) + qd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vector6d l = limits(150.0, 150.0, c.p, c.speeds);
    for (int j = 0; j < 6; ++j) {
      if (c.minima) {
        EXPECT_DOUBLE_EQ(l[j], windowMin[j] * c.p / h) << "joint " << j;
      } else {
        EXPECT_EQ(l[j], 0.0) << "joint " << j;
      }
    }
    // Both rows with minima set use qd as their speeds, so powerOf gives the true power of the
    // result, which must use up the limit and not merely stay below it.
    if (c.minima) {
      EXPECT_NEAR(powerOf(l), c.p, 1e-9);
    }
  }
}

// ---- power search --------------------------------------------------------

// A speed or torque without a number makes the power unknown: the power limit
// counts as unmeetable (pinned), never as met.
TEST(NanAndBoundaryInputs, PowerSearch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const safety::PowerModelParameters model{0.0, 1000.0, 0.0, 1};
  const math::Vector6d zero;
  math::Vector6d moving;
  moving[1] = 0.5;
  math::Vector6d torque;
  torque[1] = 20.0;
  // The NaN speed sits at a joint without torque, and the NaN torque below at a joint without
  // speed. Zero times NaN is still NaN, so neither may be skipped as a joint that takes no power.
  // The numbered case has one working joint with 0.5 * 20 = 10.
  math::Vector6d nanSpeed = moving;
  nanSpeed[2] = nan;
  math::Vector6d nanTorque = torque;
  nanTorque[4] = nan;
  struct Case {
    const char* name;
    math::Vector6d qd, t0;
    bool met;
  };
  const Case cases[] = {
      {"well within the limit", moving, torque, true},
      {"NaN speed", nanSpeed, torque, false},
      {"NaN torque", moving, nanTorque, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    safety::CalculatePowerOverloadSearchableFunction f(model, c.qd, zero, c.t0, zero, zero);
    // Only the flag is checked here; the bounds of the interval returned with it are not part of
    // this test.
    EXPECT_EQ(safety::powerInterval(safety::Interval(0.0, 1.0, 3), f).limitMet, c.met);
  }
}

// ---- load parameter tables -------------------------------------------------

TEST(NanAndBoundaryInputs, LoadRatio) {
  safety::LoadParameterSet set;
  // Forces come first and moments last, in the same order as the entries of the wrench. The moment
  // 80 in the table is thus 80 / 40 = 2 times its load value.
  set.loadValues = {400.0, 300.0, 200.0, 40.0, 30.0, 20.0};
  set.divisor = 1.0;
  set.valid = true;
  safety::LoadParameterTables limited;
  safety::initLimits(limited, set);
  safety::LoadParameterTables defaults;  // force not limited
  safety::initDefaultLimits(defaults);
  // On the moment ellipsoid in the first table direction: exactly one slab
  // face.
  const Vector3d& u0 = safety::tangentDirections()[0];
  // Dividing each moment by its load value gives back u0, so the ratio measured along u0 is the
  // product of u0 with itself, which is 1 for a direction of unit length.
  const Vector6d onFace(0, 0, 0, 40.0 * u0[0], 30.0 * u0[1], 20.0 * u0[2]);

  struct Case {
    const char* what;
    const safety::LoadParameterTables* tables;
    Vector6d wrench;
    // In the second row the moment alone would give a finite ratio of 2. A maximum that passes
    // over NaN would return that 2 and hide the unknown force, so infinity is demanded. The same
    // holds for tables that do not limit the force at all.
    double ratio;
  } cases[] = {
      {"moment on a slab face: exactly the limit", &limited, onFace, 1.0},
      {"NaN force component, twice the moment limit", &limited, Vector6d(kNaN, 0, 0, 80.0, 0, 0), kInf},
      {"NaN moment component, nothing else", &limited, Vector6d(0, 0, 0, 0, kNaN, 0), kInf},
      {"NaN force component, force not limited", &defaults, Vector6d(0, kNaN, 0, 1.0, 0, 0), kInf},
      {"zero wrench", &limited, Vector6d(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double r = safety::loadRatio(*c.tables, c.wrench);
    // Infinity has to match exactly, while a finite ratio comes from rounded products and gets a
    // tolerance.
    if (std::isinf(c.ratio)) {
      EXPECT_EQ(r, c.ratio);
    } else {
      EXPECT_NEAR(r, c.ratio, 1e-12);
    }
  }
}

// ---- clamping between lower arm and wrist ------------------------------------

TEST(NanAndBoundaryInputs, ClampingClearance) {
  kintest::TestArm arm;
  checkstest::ClampingGeometryConf geometry;
  geometry.radiusWrist = 0.04;
  geometry.radiusLowerArm = 0.05;
  // The detector is given the address of geometry, and the end of the test depends on it reading
  // the radii at each call rather than once here.
  const safety::DetectClampingBetweenLowerArmAndWrist detector(arm.model.get(), &geometry);
  // A folded position whose wrist lies ahead of the lower arm: a finite gap.
  const Vector6d folded(0.4, -1.2, 0.5, 1.2, 2.6, 2.0);
  // Makes sure that the unchanged pose gives a finite gap; otherwise the cases would not show that
  // the one replaced angle causes their result.
  ASSERT_TRUE(std::isfinite(detector.getClearance(folded)));

  // Copies the folded pose and replaces one angle, so the cases never change the pose they all
  // start from.
  const auto with = [&folded](int j, double v) {
    Vector6d q = folded;
    q[j] = v;
    return q;
  };
  struct Case {
    const char* what;
    Vector6d q;
    // The two special values are opposites: 0 means touching and is the answer to an angle without
    // a number, infinity means that clamping is impossible. Mixing them up would let an unknown
    // angle pass.
    double clearance;  // NaN: finite, any value
  } cases[] = {
      {"NaN base angle", with(0, kNaN), 0.0},
      {"NaN elbow angle", with(2, kNaN), 0.0},
      {"NaN wrist 1 angle (would read as out of the clamping range)", with(3, kNaN), 0.0},
      {"NaN wrist 2 angle", with(4, kNaN), 0.0},
      {"infinite shoulder angle", with(1, kInf), 0.0},
      {"wrist 1 exactly at 0: clamping impossible", with(3, 0.0), kInf},
      {"wrist 1 exactly at pi: clamping impossible", with(3, math::PI), kInf},
      {"wrist 2 exactly at pi/2: folded, a finite gap", with(4, math::HALF_PI), kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = detector.getClearance(c.q);
    if (std::isnan(c.clearance)) {
      EXPECT_TRUE(std::isfinite(got)) << got;
    } else {
      EXPECT_EQ(got, c.clearance);
    }
  }
  // A geometry value without a number gives no gap either.
  geometry.radiusLowerArm = kNaN;
  // The same pose gave a finite gap at the start, so the drop to 0 comes from the changed radius
  // alone.
  EXPECT_EQ(detector.getClearance(folded), 0.0);
}

}  // namespace
