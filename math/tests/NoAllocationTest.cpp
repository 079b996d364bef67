// The fixed-size operations run in the control cycle and must not allocate.
// The test support counts the binary's allocations.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "math/Math.h"

// The counter is read before and after one block of calls and must not have moved. Setup comes
// before the first reading, and the checks come after the block, so neither has to be free of
// allocations.
TEST(NoAllocation, FixedSizeOperations) {
    using namespace math;
    Matrix6d a;
    // Gives varied entries from -5 to 5 and adds 10 on the diagonal, where i % 6 equals i / 6. For
    // i = 7 that is 49 % 11 - 5 + 10 = 10.
    for (int i = 0; i < 36; ++i) a.data()[i] = (i * 7 % 11) - 5.0 + (i % 6 == i / 6 ? 10.0 : 0.0);
    // Results are added to a volatile so that the compiler cannot drop the calculations as unused.
    volatile double sink = 0;
    const long before = vktest::allocationCount();
    {
        // The locals live in an inner scope, so their destruction also falls before the second
        // reading.
        Matrix6d u, v;
        Vector6d s;
        singularValueDecomposition(a, u, s, v);
        double cond = 0;
        const Matrix6d p = pseudoInverse(a, 1e-8, &cond);
        const Matrix6d p2 = pseudoInverse(a, u, s, v);
        sink = sink + p(0, 0) + p2(1, 1) + smallestSingularValue(a) + determinant(a);
        Matrix6x2 j;
        j(0, 0) = 1;
        j(1, 1) = 2;
        sink = sink + pseudoInverse(j, 1e-8, &cond)(0, 0);

        const Transform3d t(Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
        const Transform3d c = t * t.inverse();
        sink = sink + c.toPose()[0] + (t * Vector3d(1, 2, 3))[0] + transformWrench(t, Vector6d(1.0))[4];
        const Quaternion q = Quaternion().fromRotationVector(Vector3d(0.1, 0.2, 0.3));
        sink = sink + Quaternion::slerp(q, Quaternion(), 0.3).w + q.toRotationMatrix()(0, 0) + q.pow(0.5).w;
        sink = sink + rotationVectorToRpy(Vector3d(0.1, 0.2, 0.3))[0] + rpyToRotationVector(Vector3d(0.1, 0.2, 0.3))[0];
        sink = sink + angleBetween(Vector3d(1, 0, 0), Vector3d(1, 1, 0)) + rotationDistance(t, c, 1.0);

        Q jq(Vector6d(0.5, -1, 7, 0, 0, 1));
        const Q r = (jq + Vector6d(0.1)) - jq * 0.5;
        sink = sink + r.toVector()[2] + jq.unwrapNear(Vector6d(3.0)).angles[0] + (jq / 3.0).norm();
        Vector6d w(4.0);
        w.wrapAngles(-PI, PI);
        sink = sink + w.applyDeadband(Vector6d(0.1))[0] + wrapToInterval(9.0, 0.0, TWO_PI);

        double t1 = 0, t2 = 0;
        sink = sink + intersectLineSphere(Vector3d(), 1.0, Vector3d(-2, 0, 0), Vector3d(1, 0, 0), t1, t2);
        sink = sink + closestPointsOfLines(Vector3d(), Vector3d(1, 0, 0), Vector3d(0, 1, 1), Vector3d(0, 1, 0)).second[2];
        bool found = false;
        sink = sink + intersectLines2d({0, 0, 1, 1}, {0, 1, 1, 0}, found)[0];
        Sphere sphere(Vector3d(0.1, 0, 0), 0.1);
        sink = sink + sphere.maxSurfaceVelocity(Vector6d(1.0))[0];
    }
    EXPECT_EQ(vktest::allocationCount(), before);
    // Once the running sum is infinite or NaN, no later addition makes it finite again, so this
    // one check covers the results added along the way.
    EXPECT_TRUE(std::isfinite(sink));
}
