// A joint setpoint planned in a frame, carried along with the frame's motion:
// positions and speeds follow the frame, every other field stays as planned,
// and a target the inverse kinematics cannot reach is a script error.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/BlendSetpoint.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

// A single bound on the result bounds all six components at once. Joint values and tool twists
// both go through it, so for a twist one tolerance covers m/s and rad/s alike.
double maxDiff(const Vector6d& a, const Vector6d& b) {
  double m = 0.0;
  for (int i = 0; i < 6; ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// The six speeds differ from one another, as do the six accelerations, so an exchanged axis or a
// lost sign shows up in the comparisons.
trajectory::JointSetpoint plannedSetpoint() {
  trajectory::JointSetpoint s = blendtest::setpointAt(blendtest::kHome);
  s.speeds = Vector6d(0.2, -0.3, 0.4, 0.1, -0.5, 0.6);
  s.accelerations = Vector6d(1.0, -2.0, 3.0, -4.0, 5.0, -6.0);
  s.index = 7;
  s.marked = true;
  s.targetCode = 12;
  s.originDetail = {3, -4, 5};
  s.modified = true;
  return s;
}

// These fields must be handed through untouched, hence exact equality. Positions and speeds are
// left to the callers, which need a tolerance because those two are computed anew.
void expectSameExceptMotion(const trajectory::JointSetpoint& got, const trajectory::JointSetpoint& planned) {
  EXPECT_EQ(got.accelerations, planned.accelerations);
  EXPECT_EQ(got.index, planned.index);
  EXPECT_EQ(got.marked, planned.marked);
  EXPECT_EQ(got.targetCode, planned.targetCode);
  EXPECT_EQ(got.originDetail, planned.originDetail);
  EXPECT_EQ(got.modified, planned.modified);
}

const Transform3d kTcp(Vector6d(0.0, 0.01, 0.15, 0.0, 0.2, 0.0));

TEST(BlendSetpointFromPose, FrameWhereThePlanStartedGivesThePlannedSetpoint) {
  const kinematics::Links links = blendtest::armLinks();
  const trajectory::JointSetpoint planned = plannedSetpoint();
  const Transform3d frame(Vector6d(0.4, -0.3, 0.2, 0.1, -0.2, 0.5));
  // Passing the inverse of the same frame makes the motion since the start frame *
  // frame.inverse(), the identity, and the twist is zero. The planned joints still pass through
  // the inverse kinematics, so the match is to 1e-9 and not exact.
  const trajectory::JointSetpoint got =
      trajectory::blendSetpointFromPose(planned, kTcp, links, frame, Vector6d(), frame.inverse());
  EXPECT_LT(maxDiff(got.positions.toVector(), planned.positions.toVector()), 1e-9);
  EXPECT_LT(maxDiff(got.speeds, planned.speeds), 1e-9);
  expectSameExceptMotion(got, planned);
}

// The results are checked in tool space through the forward kinematics, so the test needs no
// second inverse solution to compare with.
TEST(BlendSetpointFromPose, MovingFrameCarriesPoseAndTwist) {
  const kinematics::Links links = blendtest::armLinks();
  const trajectory::JointSetpoint planned = plannedSetpoint();
  const Transform3d start(Vector6d(0.5, 0.2, 0.0, 0.0, 0.0, 0.3));
  struct Case {
    // Multiplied on the right of start, so it is measured along the start frame's own axes. That
    // frame is turned 0.3 rad about z, so 0.02 m along its x is about (0.0191, 0.0059) m in base
    // axes.
    Vector6d moved;  // the frame now, relative to where it started
    // Given in base axes, with the linear part taken at the frame's origin. It is chosen
    // independently of the displacement.
    Vector6d twist;  // its linear and angular speed
  };
  // The first case only translates, so A has no rotation and the lever term is zero. The other two
  // bring in both, the last one about all three axes.
  const Case cases[] = {
      {Vector6d(0.02, 0.0, 0.0, 0.0, 0.0, 0.0), Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0)},
      {Vector6d(0.01, -0.02, 0.0, 0.0, 0.0, 0.05), Vector6d(0.05, -0.1, 0.0, 0.0, 0.0, 0.3)},
      {Vector6d(-0.01, 0.01, 0.02, 0.03, -0.02, 0.04), Vector6d(-0.2, 0.05, 0.1, 0.2, -0.4, 0.1)},
  };
  for (const Case& c : cases) {
    const Transform3d frame = start * Transform3d(c.moved);
    const Transform3d startInverse = start.inverse();
    const trajectory::JointSetpoint got =
        trajectory::blendSetpointFromPose(planned, kTcp, links, frame, c.twist, startInverse);

    // The tool pose moved by A = frame * startInverse.
    const Transform3d A = frame * startInverse;
    // A goes on the left because the forward kinematics gives the tool pose in base coordinates.
    const Transform3d target = A * kinematics::forwardKinematics(planned.positions, kTcp, links);
    const Transform3d reached = kinematics::forwardKinematics(got.positions, kTcp, links);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(reached.translation[i], target.translation[i], 1e-9);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(reached.rotation(i, j), target.rotation(i, j), 1e-9);
    }
    // The frame's twist at the tool plus the planned tool twist turned by A.
    const Vector3d w = c.twist.getRotation();
    // A point carried by a turning frame gains w x r, with r from the frame's origin to the tool.
    // With w = 0.3 rad/s about z, a tool 1 m away along x gains 0.3 m/s along y.
    const Vector3d v = c.twist.getTranslation() + math::cross(w, reached.translation - frame.translation);
    const Vector6d expected =
        Vector6d(v[0], v[1], v[2], w[0], w[1], w[2]) +
        math::rotateVector6(A.rotation, kinematics::forwardVelocity(planned.positions, planned.speeds, kTcp, links));
    // The speeds are evaluated at the new joints, not the planned ones: the same tool twist needs
    // other joint speeds once the arm has moved.
    EXPECT_LT(maxDiff(kinematics::forwardVelocity(got.positions, got.speeds, kTcp, links), expected), 1e-9);
    expectSameExceptMotion(got, planned);
  }
}

TEST(BlendSetpointFromPose, UnreachableTargetIsConvergenceError) {
  const kinematics::Links links = blendtest::armLinks();
  const trajectory::JointSetpoint planned = plannedSetpoint();
  // Kept to show that a failed call leaves its input as it was.
  const trajectory::JointSetpoint copy = planned;
  // The frame has moved 5 m away since the plan began.
  const Transform3d frame(Vector6d(5.0, 0.0, 0.0, 0.0, 0.0, 0.0));
  // The start inverse is the identity, so the whole 5 m shift reaches the target. The link lengths
  // and offsets with the tool add up to less than 1.5 m, which leaves the target over 3.5 m from
  // the base.
  try {
    (void)trajectory::blendSetpointFromPose(planned, kTcp, links, frame, Vector6d(), Transform3d());
    FAIL() << "no exception";
  } catch (const runtime_exception::invKinConvergenceException& e) {
    // The payload is the identifier and the one argument, colon-terminated.
    EXPECT_EQ(e.getPayload(), "inv_kin_convergence:blend trajectory cannot find inverse kinematics solution:");
  }
  EXPECT_EQ(planned.positions.toVector(), copy.positions.toVector());
  EXPECT_EQ(planned.speeds, copy.speeds);
}

// What the solver reports decides the error: a singularity (status 2) is
// the singularity error, every other failure the convergence error. The
// solver is handed the moved target and the setpoint's joints as the seed.
struct ReportingSolver {
  // The solver is passed as a plain function and can hold no state of its own, so the status to
  // report and the recorded arguments are static. The status must be set before each call.
  static inline int32_t status = 0;
  static inline math::Transform3d target;
  static inline math::Q qnear;
  static math::Q solve(const math::Transform3d& t, const math::Q& near, const math::Transform3d&,
                       const kinematics::Links&, int32_t& s) {
    target = t;
    qnear = near;
    s = status;
    // The seed is returned whatever the target, so the joints are no real solution. Only the
    // status and the recorded arguments mean anything to the test.
    return near;
  }
};

TEST(BlendSetpointFromPose, TheSolversStatusChoosesTheError) {
  const kinematics::Links links = blendtest::armLinks();
  const trajectory::JointSetpoint planned = plannedSetpoint();
  const Transform3d start(Vector6d(0.5, 0.2, 0.0, 0.0, 0.0, 0.3));
  const Transform3d frame = start * Transform3d(Vector6d(0.01, 0.0, 0.0, 0.0, 0.0, 0.02));
  struct Row {
    int32_t status;
    // Success can be written as "" because the payload string starts empty in each row and only a
    // catch block fills it.
    const char* expected;  // the payload, or "" for success
  };
  const Row rows[] = {
      {kinematics::IK_SUCCESS, ""},
      {kinematics::IK_SINGULARITY, "inv_kin_singularity:"},
      {kinematics::IK_NO_SOLUTION, "inv_kin_convergence:blend trajectory cannot find inverse kinematics solution:"},
      {kinematics::IK_SPECIAL_CASE, "inv_kin_convergence:blend trajectory cannot find inverse kinematics solution:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    ReportingSolver::status = r.status;
    std::string payload;
    try {
      (void)trajectory::blendSetpointFromPose(planned, kTcp, links, frame, Vector6d(), start.inverse(),
                                              &ReportingSolver::solve);
    } catch (const runtime_exception::invKinSingularityException& e) {
      payload = e.getPayload();
      // Checks the exception's type against the status, which the payload text alone would not do.
      EXPECT_EQ(r.status, kinematics::IK_SINGULARITY);
    } catch (const runtime_exception::invKinConvergenceException& e) {
      payload = e.getPayload();
      EXPECT_NE(r.status, kinematics::IK_SINGULARITY);
    }
    EXPECT_EQ(payload, r.expected);
    // Exact, since the planned joints must arrive as the seed without any arithmetic on them.
    EXPECT_EQ(ReportingSolver::qnear, planned.positions);
    const Transform3d expected =
        frame * start.inverse() * kinematics::forwardKinematics(planned.positions, kTcp, links);
    // No iterative solution lies between the two poses, only matrix products, so the tolerance
    // needs to cover no more than rounding.
    EXPECT_TRUE(ReportingSolver::target.isClose(expected, 1e-12));
  }
}

}  // namespace
