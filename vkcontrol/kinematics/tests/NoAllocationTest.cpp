// Kinematics, inverse kinematics, dynamics and momentum run in the control
// cycle and must not allocate. The test support counts the binary's
// allocations.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/Momentum.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

// The arm and the other inputs are built before the first count, since setup may allocate. The
// calls then run between two readings of the counter, which must be equal.
TEST(NoAllocation, EveryCallOfTheCycle) {
  kintest::TestArm arm;
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const configuration::PayloadData payload(1.5, Vector3d(0.01, 0.02, 0.05), Vector6d(0.01, 0.02, 0.03, 0, 0, 0));
  const Transform3d tcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  const Vector6d qdd(1.0, -2.0, 0.5, 0.7, -0.3, 0.2);
  // Each result is added to a volatile, so the compiler cannot drop a call as unused and leave the
  // test with nothing to count.
  volatile double sink = 0;

  // No EXPECT may stand between this reading and the second one: a failing check builds its
  // message in strings, and those allocations would be charged to the kinematics.
  const long before = vktest::allocationCount();
  {
    const kinematics::CalibLinks links = arm.model->getCalibratedLinks();
    // The target is taken at joints other than q, so the later inverse kinematics from q has a
    // real distance to cover.
    const Transform3d target = kinematics::forwardKinematics(q + Vector6d(0.05), tcp, links);
    sink = sink + target.translation[0] + kinematics::forwardKinematicsToJoint(q, 3, links).translation[1];
    sink = sink + kinematics::forwardKinematicsPose(q, tcp, links)[4] + kinematics::forwardKinematicsPosition(q, tcp, links)[2];
    sink = sink + kinematics::forwardKinematicsElbow(q, links).translation[0] + kinematics::linkFrames(q, tcp, links)[3].translation[2];
    // Results are indexed straight from the returned temporary. Return types must keep their
    // entries inline; one backed by a std::vector would show up in the count.
    sink = sink + kinematics::jacobian(q, tcp, links)(2, 3) + kinematics::jacobianDerivative(q, qd, tcp, links)(1, 1);
    sink = sink + kinematics::jacobianGramDeterminant(q, tcp, links) + kinematics::forwardVelocity(q, qd, tcp, links)[0];
    sink = sink + kinematics::inverseVelocity(q, qd, tcp, links)[1] + kinematics::forwardAcceleration(q, qd, qdd, tcp, links)[2];
    sink = sink + kinematics::inverseAcceleration(q, qd, qdd, tcp, links)[3] +
           kinematics::wrenchFromJointTorques(q, qdd, tcp, links)[4];
    sink = sink + kinematics::elbowJacobian(q, links)(0, 1) + kinematics::elbowJacobianDerivative(q, qd, links)(1, 0);
    sink = sink + kinematics::elbowVelocity(q, qd, links)[0] + kinematics::elbowAcceleration(q, qd, qdd, links)[1];
    double smallest = 0;
    bool towards = false;
    sink = sink + kinematics::dampedInverseJacobian(0.01, 0.01, 0.2, 0.02, 0.3, q, tcp, qd, links, smallest, towards)(0, 0);

    int32_t status = 0;
    // These are passed by address so that the code filling the optional outputs runs too; other
    // tests pass null there.
    double p = 0, r = 0;
    // The closed form is given the flange pose, without the tool offset, and the DH values instead
    // of the calibrated links.
    const kinematics::AnalyticSolutions rows =
        kinematics::analyticInverseKinematics(kinematics::forwardKinematicsFlange(q, links), links.getDhConf(), status);
    sink = sink + rows[3][2] + kinematics::closestSolution(Vector6d(q.angles), rows, status);
    sink = sink + kinematics::configurationIndex(q, links, status) + kinematics::isOtherConfiguration(q, q + qd, links);
    // Near start, and from the closed form.
    sink = sink + kinematics::inverseKinematics(kinematics::forwardKinematics(q, tcp, links), q, tcp, links, status, true,
                                                &p, &r, 1e-10, 1e-10, 15).angles[0];
    sink = sink + kinematics::inverseKinematics(target, q, tcp, links, status, true, &p, &r, 1e-10, 1e-10, 15).angles[1];
    // This call takes the tool pose and the tool offset together, unlike
    // analyticInverseKinematics() above.
    sink = sink + kinematics::closestAnalyticSolution(target, q, tcp, links.getDhConf(), status).angles[2];

    const Vector6d zero;
    sink = sink + dynamics.getTorques(q, qd, qdd, payload, zero, true, true)[1];
    // qd goes a second time into the slot that receives zero in the line above. Its meaning does
    // not matter here, just that a vector with nonzero entries passes through.
    sink = sink + dynamics.computeDynamics(q, qd, qdd, payload, qd, true, true)[2][3];
    sink = sink + dynamics.getJointWrenches(q, qd, qdd, payload, qd, true, false)[40];
    sink = sink + dynamics.getJointLoadRows(q, qd, qdd, payload, qd, true, true)[7];
    // splitTorques() returns its two parts through these references, so both are folded into the
    // sum afterwards.
    Vector6d inertial, remaining;
    dynamics.splitTorques(q, qd, qdd, payload, zero, true, inertial, remaining);
    sink = sink + inertial[0] + remaining[0];
    sink = sink + dynamics.getInertialForces(q, qd, qdd, payload)[4][2] +
           dynamics.getJointMoments(q, qd, qdd, payload, zero, true)[2][0];
    sink = sink + dynamics.getEquationsOfMotion(q, qd, payload, true)[20] +
           dynamics.getGravityAndVelocityTorques(q, qd, payload)[7];
    sink = sink + dynamics.gravityTorques(q, payload)[1] + dynamics.getMassMatrix(q, payload, true)(1, 2);
    sink = sink + dynamics.getJointInertias(q, payload, true)[3] +
           dynamics.getJointInertiasWithWristFloor(q, qd, payload)[4] + dynamics.getJointInertia(2);
    sink = sink + dynamics.getMaxAccelerationRatio(qdd) + dynamics.getMaxAccelerationRatioBetween(qd, qdd, 0.002);
    sink = sink + dynamics.getFlangeAcceleration(q, qd, qdd)[2] + dynamics.getPayloadWrench(q, qd, qdd, payload)[5];
    // The two speeds and the 0.002 s step describe one control cycle; the speeds differ here, so
    // the path with a changing speed is taken.
    sink = sink + dynamics.getTorquePolynomial(q, qd, qd, qdd, 0.002, payload, zero, true)[130];

    // Momentum is computed from the joints of two neighbouring cycles and the time between them.
    // Joint 0 moves from 0.3 to 0.3 + 0.2 * 0.002 = 0.3004.
    const Q after = q + qd * 0.002;
    sink = sink + kinematics::computeMomentum(arm.link, *arm.model, after, q, Transform3d(), payload.getCenterOfGravity(),
                                              1.5, 0.002);
    sink = sink + kinematics::computeTotalMomentum(arm.link, *arm.model, after, q, Transform3d(),
                                                   payload.getCenterOfGravity(), 1.5, 0.002)[0];
  }
  // The comparison is exact: a single allocation anywhere in the block fails the test.
  EXPECT_EQ(vktest::allocationCount(), before);
  // A NaN or infinity stays non-finite through further additions, so this one check covers each
  // entry added above.
  EXPECT_TRUE(std::isfinite(sink));
}

// The moving frame helpers are counted in a test of their own, so a failure points at the right
// group of functions.
TEST(NoAllocation, MovingFrameHelpers) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Transform3d tcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  const kinematics::FrameMotion frame{Transform3d(Vector6d(0.5, 0.3, -0.1, 0.1, 0.2, 0.3)),
                                      Vector6d(0.1, 0.0, 0.2, 0.0, 0.0, 0.3)};
  volatile double sink = 0;

  const long before = vktest::allocationCount();
  const Vector6d base = kinematics::speedFromMovingFrame(Vector3d(0.1, 0.2, 0.3), qd, frame.pose, frame.twist);
  // The point is the frame's own pose, which is enough to run the code; the values are checked in
  // the moving frame tests.
  sink = sink + base[0] + kinematics::speedInMovingFrame(frame.pose, frame.twist, frame.pose, base)[4];
  sink = sink + kinematics::integratePoseWithSpeed(frame.pose, frame.twist, 0.002).translation[1];
  // The same q stands for moved and planned joints although the displacement is not the identity.
  // The inputs need not fit together physically, because just the allocations are checked.
  sink = sink + kinematics::movedSetpointJointSpeeds(tcp, links, q, q, qd, frame.pose, frame)[2];
  EXPECT_EQ(vktest::allocationCount(), before);
  (void)sink;
}

}  // namespace
