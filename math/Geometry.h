#pragma once
// Points, lines and segments in space and in the plane: distances,
// projections, closest points, line-sphere and planar line intersections,
// and the rotation angles of a direction.

#include <array>
#include <iosfwd>
#include <utility>

#include "math/FixedVector.h"

namespace math {

// A line in the plane: x and y of its first point, then of its second.
using Line2d = std::array<double, 4>;

// ((a . b) / (b . b)) * b; b must not be zero.
Vector3d projectOnto(const Vector3d& a, const Vector3d& b);
// Foot of point on the line through linePoint along direction:
// linePoint + t * direction, t = ((point - linePoint) . d) / (d . d).
Vector3d projectPointOnLine(const Vector3d& point, const Vector3d& linePoint, const Vector3d& direction);
// The same foot, computed as t = ((point . d) - (linePoint . d)) / (d . d).
Vector3d projectPointOnLineThrough(const Vector3d& linePoint, const Vector3d& point, const Vector3d& direction);
// From point to its foot on the line through a and b.
Vector3d vectorToLine(const Vector3d& point, const Vector3d& a, const Vector3d& b);
double distanceToLine(const Vector3d& point, const Vector3d& a, const Vector3d& b);

// Lines through (p1, p2) and (q1, q2).
Vector3d shortestVectorBetweenLines(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2);
double distanceBetweenLines(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2);
double closestPointParameter(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2);
Vector3d closestPointOnLine(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2);
Vector3d closestPointOnSegment(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2);

// Lines given by a point and a direction: the points of each line nearest
// the other (for parallel lines: p and its foot on the second line).
std::pair<Vector3d, Vector3d> closestPointsOfLines(const Vector3d& p, const Vector3d& d1, const Vector3d& q,
                                                   const Vector3d& d2);

// Intersections point + t * direction of a line with a sphere: returns 2
// (t1 > t2), 1 (only t1 written) or 0 (nothing written).
int intersectLineSphere(const Vector3d& centre, const double& radius, const Vector3d& point,
                        const Vector3d& direction, double& t1, double& t2);
inline int intersectionLineSphere(const Vector3d& centre, const double& radius, const Vector3d& point,
                                  const Vector3d& direction, double& t1, double& t2) {
    return intersectLineSphere(centre, radius, point, direction, t1, t2);
}

// Intersection of two infinite lines in the plane; coinciding lines give the
// midpoint of l1's points, parallel distinct lines (0, 0) with found false.
Vector2d intersectLines2d(const Line2d& l1, const Line2d& l2, bool& found);

// Rotations such that Rz(angleZ) * Rx(angleX) turns the y axis into v.
struct DirectionAngles {
    double angleX;
    double angleZ;
};
DirectionAngles directionToAngles(const Vector3d& v);

struct LineSegment {
    LineSegment() = default;
    LineSegment(const Vector3d& s, const Vector3d& e) : start(s), end(e) {}

    Vector3d direction() const { return end - start; }
    double angleTo(const Vector3d& v) const;
    double angleTo(const LineSegment& other) const;
    // True when the angle is exactly 0 (reversed segments are not parallel).
    bool isParallel(const Vector3d& v) const;
    bool isParallel(const LineSegment& other) const;
    // Foot of point on the segment's line.
    Vector3d project(const Vector3d& point) const;
    // Point of this segment's line nearest the other's line (the midpoint
    // for parallel segments).
    Vector3d closestPointTo(const LineSegment& other) const;

    Vector3d start;
    Vector3d end;
};

// "[x, y, z] -> [x, y, z]\n" with showpoint.
std::ostream& operator<<(std::ostream& os, const LineSegment& s);

}  // namespace math
