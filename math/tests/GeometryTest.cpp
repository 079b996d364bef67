/*
 * Checks line, segment, sphere and angle functions against small layouts whose answers can be
 * worked out by hand. Much of it covers degenerate input: parallel or coincident lines, a tangent
 * line, a segment of zero length, zero vectors and NaN. Some functions take two points per line
 * and others a point and a direction, so the argument forms differ from call to call. Results
 * subject to rounding go through expectNear or EXPECT_NEAR; the rest must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "math/Geometry.h"
#include "math/VectorFunctions.h"
#include "math/tests/MathTestSupport.h"

using math::Vector2d;
using math::Vector3d;
using namespace mathtest;

namespace {
void expectNear(const Vector3d& a, const Vector3d& b, double tol = 1e-12) {
    // A failure is reported at this line and not at the caller's, so both vectors are printed to
    // identify the case.
    EXPECT_TRUE(a.isClose(b, tol)) << a.toString() << " vs " << b.toString();
}
}  // namespace

TEST(Geometry, SkewLinesClosestPoints) {
    // The first line runs along x, the second along y at x = 0.5 and z = 1. They are closest at
    // (0.5, 0, 0) and (0.5, 0, 1), half-way along p1 to p2.
    const Vector3d p1(0, 0, 0), p2(1, 0, 0), q1(0.5, -1, 1), q2(0.5, 0, 1);
    expectNear(math::shortestVectorBetweenLines(p1, p2, q1, q2), Vector3d(0, 0, 1));
    EXPECT_NEAR(math::closestPointParameter(p1, p2, q1, q2), 0.5, 1e-15);
    expectNear(math::closestPointOnSegment(p1, p2, q1, q2), Vector3d(0.5, 0, 0));
    expectNear(math::closestPointOnLine(p1, p2, q1, q2), Vector3d(0.5, 0, 0));
    EXPECT_NEAR(math::distanceBetweenLines(p1, p2, q1, q2), 1.0, 1e-15);
    // The segment limits the parameter to [0, 1].
    expectNear(math::closestPointOnSegment(p1, p2, Vector3d(3, -1, 1), Vector3d(3, 0, 1)), Vector3d(1, 0, 0));
    // The unlimited parameter would be -3; held at 0 it gives the start point p1.
    expectNear(math::closestPointOnSegment(p1, p2, Vector3d(-3, -1, 1), Vector3d(-3, 0, 1)), Vector3d(0, 0, 0));
    // This function takes a point and a direction for each line, hence the differences p2 - p1 and
    // q2 - q1.
    const auto pts = math::closestPointsOfLines(p1, p2 - p1, q1, q2 - q1);
    expectNear(pts.first, Vector3d(0.5, 0, 0));
    expectNear(pts.second, Vector3d(0.5, 0, 1));
}

TEST(Geometry, ParallelLines) {
    const Vector3d p1(0, 0, 0), p2(1, 0, 0), q1(0, 2, 0), q2(5, 2, 0);
    expectNear(math::shortestVectorBetweenLines(p1, p2, q1, q2), Vector3d(0, 2, 0));
    // Parallel lines have no unique closest pair, so the parameter is fixed at 0, the start of the
    // first line.
    EXPECT_EQ(math::closestPointParameter(p1, p2, q1, q2), 0.0);
    const auto pts = math::closestPointsOfLines(Vector3d(1, 0, 0), Vector3d(1, 0, 0), q1, Vector3d(2, 0, 0));
    // The first line's base point is returned unchanged, and the second point is its foot on the
    // other line.
    EXPECT_EQ(pts.first, Vector3d(1, 0, 0));
    expectNear(pts.second, Vector3d(1, 2, 0));
    // Lines in a plane other than xy, with the x components vanishing.
    EXPECT_NEAR(math::closestPointParameter(Vector3d(0, 0, 0), Vector3d(0, 0, 1), Vector3d(0, 1, 2),
                                            Vector3d(0, 2, 2)),
                2.0, 1e-15);
}

TEST(Geometry, ProjectionsAndDistanceToLine) {
    expectNear(math::projectOnto(Vector3d(1, 1, 0), Vector3d(2, 0, 0)), Vector3d(1, 0, 0));
    expectNear(math::projectPointOnLine(Vector3d(1, 1, 0), Vector3d(0, 0, 0), Vector3d(2, 0, 0)), Vector3d(1, 0, 0));
    // The point to project is the second argument here, but the first in the call above.
    expectNear(math::projectPointOnLineThrough(Vector3d(0, 0, 0), Vector3d(1, 1, 0), Vector3d(2, 0, 0)),
               Vector3d(1, 0, 0));
    // The vector leads from the point to the line: (1, 1, 0) has its foot at (1, 0, 0), which
    // gives (0, -1, 0).
    expectNear(math::vectorToLine(Vector3d(1, 1, 0), Vector3d(0, 0, 0), Vector3d(3, 0, 0)), Vector3d(0, -1, 0));
    EXPECT_NEAR(math::distanceToLine(Vector3d(1, 1, 0), Vector3d(0, 0, 0), Vector3d(3, 0, 0)), 1.0, 1e-15);
}

TEST(Geometry, LineSphereTable) {
    struct Case {
        Vector3d point;
        int hits;
        double t1, t2;
    } cases[] = {{Vector3d(-2, 0, 0), 2, 1.5, 0.5}, {Vector3d(-2, 1, 0), 1, 1.0, 77}, {Vector3d(-2, 2, 0), 0, 77, 77}};
    for (const auto& c : cases) {
        // 77 marks an output that was not written: a tangent line sets t1 alone, and a miss sets
        // neither.
        double t1 = 77, t2 = 77;
        const double radius = 1.0;
        EXPECT_EQ(math::intersectLineSphere(Vector3d(), radius, c.point, Vector3d(2, 0, 0), t1, t2), c.hits);
        EXPECT_EQ(t1, c.t1);
        EXPECT_EQ(t2, c.t2);
    }
    double t1 = 0, t2 = 0;
    EXPECT_EQ(math::intersectionLineSphere(Vector3d(), 1.0, Vector3d(0, 0, -5), Vector3d(0, 0, 1), t1, t2), 2);
    // The sphere is met at z = 1 and z = -1, so t1 is 6 and t2 is 4.
    EXPECT_GT(t1, t2);
}

TEST(Geometry, PlanarLineIntersection) {
    bool found = false;
    // Each line is given as x1, y1, x2, y2 of two points on it.
    Vector2d p = math::intersectLines2d({0, 0, 1, 1}, {0, 1, 1, 0}, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(p, Vector2d(0.5, 0.5));
    // Preset to true so that the check below shows the call clearing it for parallel lines.
    found = true;
    p = math::intersectLines2d({0, 0, 1, 0}, {0, 1, 1, 1}, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(p, Vector2d(0, 0));
    // Coincident lines count as found, and the point returned here is the middle of the given
    // points, (1, 1).
    p = math::intersectLines2d({0, 0, 2, 2}, {0, 0, 2, 2}, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(p, Vector2d(1, 1));
    // The lines are infinite: the point may lie outside both segments.
    p = math::intersectLines2d({0, 0, 1, 0}, {5, -1, 5, 1}, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(p, Vector2d(5, 0));
}

TEST(Geometry, DirectionToAngles) {
    struct Case {
        Vector3d v;
        double ax, az;
    } cases[] = {{Vector3d(0, 1, 0), 0, 0}, {Vector3d(1, 0, 0), 0, -PI / 2}, {Vector3d(0, 0, 1), PI / 2, -PI / 2}};
    for (const auto& c : cases) {
        const auto a = math::directionToAngles(c.v);
        EXPECT_NEAR(a.angleX, c.ax, 1e-15);
        EXPECT_NEAR(a.angleZ, c.az, 1e-15);
    }
    const auto z = math::directionToAngles(Vector3d());
    // A zero vector has no direction and gives NaN, so a caller has to exclude it beforehand.
    EXPECT_TRUE(std::isnan(z.angleX));
}

TEST(Geometry, LineSegment) {
    const math::LineSegment s(Vector3d(0, 0, 0), Vector3d(2, 0, 0));
    const math::LineSegment r(Vector3d(2, 0, 0), Vector3d(0, 0, 0));
    EXPECT_TRUE(s.isParallel(Vector3d(5, 0, 0)));
    // Opposite directions do not count as parallel; the angle between them is PI.
    EXPECT_FALSE(s.isParallel(r));
    EXPECT_EQ(s.angleTo(r), PI);
    expectNear(s.project(Vector3d(1.5, 3, 4)), Vector3d(1.5, 0, 0));
    const math::LineSegment point(Vector3d(1, 2, 3), Vector3d(1, 2, 3));
    // A segment of zero length projects any point onto its single point, with no division by the
    // zero length showing up as NaN.
    EXPECT_EQ(point.project(Vector3d(9, 9, 9)), Vector3d(1, 2, 3));
    expectNear(s.closestPointTo(math::LineSegment(Vector3d(1, -1, 1), Vector3d(1, 1, 1))), Vector3d(1, 0, 0));
    // Parallel segments have no unique closest point; the result here is the middle of s.
    EXPECT_EQ(s.closestPointTo(math::LineSegment(Vector3d(0, 1, 0), Vector3d(4, 1, 0))), Vector3d(1, 0, 0));
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "[0.00000, 0.00000, 0.00000] -> [2.00000, 0.00000, 0.00000]\n");
}

TEST(VectorFunctions, AnglesAndSafeAcos) {
    EXPECT_EQ(math::angleBetween(Vector3d(1, 0, 0), Vector3d(1, 0, 0)), 0.0);
    // A dot product rounded above 1 is clamped.
    EXPECT_EQ(math::angleBetween(Vector3d(1, 1, 1), Vector3d(1, 1, 1)), 0.0);
    // Scaling by 3 may round the cosine one step below 1, about 1.1e-16, and acos then returns
    // about 1.5e-8; hence the limit 2e-8 instead of an exact 0.
    EXPECT_LT(math::angleBetween(Vector3d(0.1, 0.2, 0.3), Vector3d(0.1, 0.2, 0.3) * 3.0), 2e-8);
    EXPECT_EQ(math::angleBetween(Vector3d(1, 0, 0), Vector3d(-2, 0, 0)), PI);
    // A zero vector gives PI / 2, as if it were perpendicular, and not NaN.
    EXPECT_EQ(math::angleBetween(Vector3d(), Vector3d(0, 1, 0)), PI / 2);
    EXPECT_FALSE(math::isAngleBelow(Vector3d(1, 2, 3), Vector3d(1, 2, 3), 0.0));
    EXPECT_TRUE(math::isAngleBelow(Vector3d(1, 0, 0), Vector3d(1, 1e-3, 0), 2e-3));
    EXPECT_NEAR(math::signedAngleBetween(Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)), PI / 2, 1e-15);
    // The third vector decides the sign: turning it round turns PI / 2 into -PI / 2.
    EXPECT_NEAR(math::signedAngleBetween(Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, -1)), -PI / 2, 1e-15);
    EXPECT_EQ(math::angleBetween(Vector2d(1, 0), Vector2d(0, 3)), PI / 2);
    EXPECT_TRUE(math::isSameDirection(Vector2d(1, 1), Vector2d(2, 2)));
    EXPECT_FALSE(math::isSameDirection(Vector2d(1, 0), Vector2d(1, 1e-6)));
    try {
        // The clamp that absorbs rounding must not hide NaN, which has to end in an exception.
        math::angleBetween(Vector3d(NaN, 0, 0), Vector3d(1, 0, 0));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        // The sign of a NaN can vary with how it was computed, and it shows in the printed text,
        // so both spellings are accepted.
        EXPECT_TRUE(text == "safeAcos: Invalid argument, arg = nan" || text == "safeAcos: Invalid argument, arg = -nan")
            << text;
    }
    EXPECT_EQ(math::cross(Vector3d(1, 0, 0), Vector3d(0, 1, 0)), Vector3d(0, 0, 1));
    // 1.5 lies half-way between the last two arguments, 2 and 1, and gives 0.5; far above them the
    // value approaches 1.
    EXPECT_EQ(math::sigmoid(1.5, 4.0, 2.0, 1.0), 0.5);
    EXPECT_GT(math::sigmoid(100.0, 4.0, 2.0, 1.0), 0.999);
}
