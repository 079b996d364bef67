/*
 * Solves line, segment, sphere and direction problems with closed-form vector algebra; the
 * functions share no state. For lines given by two points they form a chain: vectorToLine measures
 * from a point and is also the parallel case of shortestVectorBetweenLines, closestPointParameter
 * turns that vector into a parameter on the first line, and closestPointOnLine and
 * closestPointOnSegment turn the parameter into a point. Lines given by point and direction have
 * their own solution in closestPointsOfLines. LineSegment's project and closestPointTo treat the
 * segment as an infinite line, so their results can lie beyond its ends.
 */
#include "math/Geometry.h"

#include <cmath>
#include <ostream>

#include "math/Constants.h"
#include "math/VectorFunctions.h"

namespace math {

Vector3d projectOnto(const Vector3d& a, const Vector3d& b) { return b * (a.dot(b) / b.dot(b)); }

Vector3d projectPointOnLine(const Vector3d& point, const Vector3d& linePoint, const Vector3d& direction) {
    // Dividing by the squared length means direction need not be a unit vector: point (3, 1, 0)
    // against direction (2, 0, 0) through the origin gives t = 6 / 4 = 1.5, hence the foot (3, 0,
    // 0).
    const double t = (point - linePoint).dot(direction) / direction.dot(direction);
    return linePoint + direction * t;
}

Vector3d projectPointOnLineThrough(const Vector3d& linePoint, const Vector3d& point, const Vector3d& direction) {
    const double t = (point.dot(direction) - linePoint.dot(direction)) / direction.dot(direction);
    return linePoint + direction * t;
}

// Subtracts pa from its own component along e, which leaves a vector perpendicular to the line.
// The points a and b must differ, because e.dot(e) is the divisor.
Vector3d vectorToLine(const Vector3d& point, const Vector3d& a, const Vector3d& b) {
    const Vector3d e = b - a;
    const Vector3d pa = point - a;
    const double g = e.dot(pa) / e.dot(e);
    return e * g - pa;
}

double distanceToLine(const Vector3d& point, const Vector3d& a, const Vector3d& b) {
    return vectorToLine(point, a, b).norm();
}

Vector3d shortestVectorBetweenLines(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2) {
    // n is perpendicular to both lines, so the gap is the component of q1 - p1 along n, pointing
    // from the first line to the second. Its length also grows with the distances between the
    // given points, so the parallel test below depends on them as well as on the angle.
    const Vector3d n = cross(p2 - p1, q2 - q1);
    const double nn = n.dot(n);
    if (std::sqrt(nn) <= SOLVER_EPS) return vectorToLine(p1, q1, q2);
    return n * ((q1 - p1).dot(n) / nn);
}

double distanceBetweenLines(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2) {
    return shortestVectorBetweenLines(p1, p2, q1, q2).norm();
}

double closestPointParameter(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2) {
    const Vector3d w = shortestVectorBetweenLines(p1, p2, q1, q2);
    const Vector3d d1 = p2 - p1;
    const Vector3d d2 = q2 - q1;
    std::size_t u = 0, v = 1;
    double det = d1[v] * d2[u] - d2[v] * d1[u];
    if (std::fabs(det) <= SOLVER_EPS) {
        if (std::fabs(d1[0]) <= SOLVER_EPS || std::fabs(d2[0]) <= SOLVER_EPS) {
            u = 2;
            v = 1;
        } else {
            u = 0;
            v = 2;
        }
        det = d1[v] * d2[u] - d2[v] * d1[u];
        if (std::fabs(det) <= SOLVER_EPS) return 0.0;
    }
    // With w bridging the gap, p1 + t * d1 + w = q1 + s * d2 holds in each coordinate; eliminating
    // s from the equations for coordinates u and v leaves this t.
    return ((q1[v] - w[v] - p1[v]) * d2[u] + d2[v] * (w[u] + p1[u] - q1[u])) / det;
}

Vector3d closestPointOnLine(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2) {
    return p1 + (p2 - p1) * closestPointParameter(p1, p2, q1, q2);
}

Vector3d closestPointOnSegment(const Vector3d& p1, const Vector3d& p2, const Vector3d& q1, const Vector3d& q2) {
    double t = closestPointParameter(p1, p2, q1, q2);
    // The distance to the infinite second line is convex along the first, so clamping t to 0 ... 1
    // gives the nearest point of the segment p1 to p2. The second line is not clamped.
    if (t < 0.0) {
        t = 0.0;
    } else if (t > 1.0) {
        t = 1.0;
    }
    return p1 + (p2 - p1) * t;
}

std::pair<Vector3d, Vector3d> closestPointsOfLines(const Vector3d& p, const Vector3d& d1, const Vector3d& q,
                                                   const Vector3d& d2) {
    const Vector3d n = cross(d1, d2);
    const double w = n.dot(n);
    if (std::sqrt(w) < PARALLEL_EPS) return {p, projectPointOnLine(p, q, d2)};
    const Vector3d pq = p - q;
    // Both parameters come from requiring the connecting vector to be parallel to n. They count in
    // lengths of d1 and d2, which need not be unit vectors.
    const double t1 = cross(d2, pq).dot(n) / w;
    const double t2 = cross(d1, pq).dot(n) / w;
    return {p + d1 * t1, q + d2 * t2};
}

int intersectLineSphere(const Vector3d& centre, const double& radius, const Vector3d& point,
                        const Vector3d& direction, double& t1, double& t2) {
    const double length = direction.norm();
    const Vector3d f = point - centre;
    // Solved for a unit direction first, then divided by length so that t fits the caller's
    // direction. Radius 1 at the origin, point (-3, 0, 0), direction (2, 0, 0): b = -3, g = 1, t1
    // = 2 and t2 = 1, the points x = 1 and x = -1.
    const double b = (direction / length).dot(f);
    const double g = b * b - f.dot(f) + radius * radius;
    if (g > 0.0) {
        const double root = std::sqrt(g);
        t1 = (root - b) / length;
        t2 = (-b - root) / length;
        return 2;
    }
    if (g == 0.0) {
        t1 = -b / length;
        return 1;
    }
    return 0;
}

Vector2d intersectLines2d(const Line2d& l1, const Line2d& l2, bool& found) {
    const double p1x = l1[0], p1y = l1[1], p2x = l1[2], p2y = l1[3];
    const double q1x = l2[0], q1y = l2[1], q2x = l2[2], q2y = l2[3];
    const double d = (q2y - q1y) * (p2x - p1x) - (p2y - p1y) * (q2x - q1x);
    const double na = (q2x - q1x) * (p1y - q1y) - (q2y - q1y) * (p1x - q1x);
    const double nb = (p2x - p1x) * (p1y - q1y) - (p1x - q1x) * (p2y - p1y);
    const bool numeratorsSmall = std::fabs(na) < 1e-12 && std::fabs(nb) < 1e-12;
    if (numeratorsSmall && std::fabs(d) < 1e-12) {
        found = true;
        return Vector2d((p1x + p2x) * 0.5, (p1y + p2y) * 0.5);
    }
    if (!numeratorsSmall && std::fabs(d) < 1e-12) {
        found = false;
        return Vector2d(0.0, 0.0);
    }
    // ua runs along l1: for (0, 0)-(2, 2) and (0, 2)-(2, 0), d = -8 and na = -4 give ua = 0.5 and
    // the point (1, 1).
    const double ua = na / d;
    found = true;
    return Vector2d(p1x + ua * (p2x - p1x), p1y + ua * (p2y - p1y));
}

DirectionAngles directionToAngles(const Vector3d& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double r = std::sqrt(x * x + y * y);
    const double n = std::sqrt(x * x + y * y + z * z);
    const double e = std::acos(r / n);
    DirectionAngles a;
    a.angleX = z > 0.0 ? e : -e;
    // Almost along z the heading in the xy plane is undefined, so a fixed angle is used and the
    // division by r is avoided.
    if (r < 1e-6) {
        a.angleZ = -HALF_PI;
    } else {
        const double t = std::acos(y / r);
        a.angleZ = x > 0.0 ? -t : t;
    }
    return a;
}

double LineSegment::angleTo(const Vector3d& v) const { return angleBetween(direction(), v); }

double LineSegment::angleTo(const LineSegment& other) const { return angleBetween(direction(), other.direction()); }

bool LineSegment::isParallel(const Vector3d& v) const { return angleTo(v) == 0.0; }

bool LineSegment::isParallel(const LineSegment& other) const { return angleTo(other) == 0.0; }

Vector3d LineSegment::project(const Vector3d& point) const {
    Vector3d d = end - start;
    const double length = d.norm();
    // A segment of zero length keeps d at zero, so the result is start.
    if (length != 0.0) d = d / length;
    const double t = (point - start).dot(d);
    return start + d * t;
}

Vector3d LineSegment::closestPointTo(const LineSegment& other) const {
    const Vector3d u = direction();
    const Vector3d v = other.direction();
    if (angleBetween(u, v) == 0.0) return start + u * 0.5;
    const Vector3d w0 = start - other.start;
    const double a = u.dot(u), b = u.dot(v), c = v.dot(v), d = u.dot(w0), e = v.dot(w0);
    const double s = (b * e - c * d) / (a * c - b * b);
    return start + u * s;
}

namespace {

void writePoint(std::ostream& os, const Vector3d& p) {
    // Restoring the flags keeps showpoint from leaking into the caller's later output.
    const std::ios_base::fmtflags saved = os.flags();
    os.setf(std::ios_base::showpoint);
    os << '[' << p[0] << ", " << p[1] << ", " << p[2] << ']';
    os.flags(saved);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LineSegment& s) {
    writePoint(os, s.start);
    os << " -> ";
    writePoint(os, s.end);
    os << '\n';
    return os;
}

}  // namespace math
