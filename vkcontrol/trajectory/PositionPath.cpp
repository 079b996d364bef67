#include "vkcontrol/trajectory/PositionPath.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "exceptions/ScriptExceptions.h"
#include "math/Geometry.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/PrintPoint.h"

namespace trajectory {

namespace {

constexpr double kMinRadius = 1e-8;

math::Vector3d unit(const math::Vector3d& v) { return v.normalized(); }

// Rotation whose columns are the given axes.
math::Rotation3d fromAxes(const math::Vector3d& x, const math::Vector3d& y, const math::Vector3d& z) {
  return math::Rotation3d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
}

math::Vector3d pointOnCircle(const math::Transform3d& frame, double r, double angle) {
  return frame * math::Vector3d(r * std::cos(angle), r * std::sin(angle), 0.0);
}

// The arc angle from start to end on a circle whose frame and radius are
// known: of the angle between them and its complement to a full turn, the
// one whose point lies strictly closer to the end.
double arcAngleOnCircle(const math::Transform3d& frame, double r, const math::Vector3d& start,
                        const math::Vector3d& end) {
  const math::Vector3d a = unit(start - frame.translation);
  const math::Vector3d b = unit(end - frame.translation);
  const double alpha = math::safeAcos(a.dot(b));
  const double other = 2.0 * M_PI - alpha;
  const double dAlpha = math::distance(pointOnCircle(frame, r, alpha), end);
  const double dOther = math::distance(pointOnCircle(frame, r, other), end);
  return dAlpha < dOther ? alpha : other;
}

[[noreturn]] void zeroRadius(const char* where, double r) {
  utility::log(utility::LOG_INFO, "Zero radius in %s radius: %f", where, r);
  throw runtime_exception::zeroRadiusInCircularPathException();
}

}  // namespace

// ---- LinePositionPath -------------------------------------------------------

void LinePositionPath::init(const math::Vector3d& start, const math::Vector3d& end) {
  start_ = start;
  end_ = end;
  const math::Vector3d delta = end - start;
  const double e = std::max(delta.norm(), 1e-8);
  direction_ = delta / e;
  length_ = e > 1e-4 ? e : 0.0;
}

math::Vector3d LinePositionPath::getPosition(double s) const { return start_ + direction_ * s; }

math::Vector3d LinePositionPath::getVelocity(double, double sd) const { return direction_ * sd; }

std::ostream& LinePositionPath::printOn(std::ostream& os) const {
  os << "LinePositionPath: ";
  detail::printPoint(os, start_);
  os << " -> ";
  detail::printPoint(os, end_);
  return os << '\n';
}

// ---- CircularPositionPath ---------------------------------------------------

void CircularPositionPath::fromTangent(const math::Vector3d& start, const math::Vector3d& end,
                                       const math::Vector3d& tangent) {
  const char* where = "findCenterAndRadius21";
  const math::Vector3d c = unit(end - start);
  const math::Vector3d t = unit(tangent);
  const math::Vector3d cross = math::cross(c, t);
  const math::Vector3d w = unit(cross);
  const math::Vector3d n = math::cross(t, w);
  const double cosBeta = std::cos(math::angleBetween(n, c));
  // A tangent along the chord leaves no plane for the circle (n is the zero
  // vector, whose angle with anything is pi/2 and whose cosine is not quite
  // 0): that is the straight line, an infinite radius.
  if (cosBeta == 0.0 || cross.norm() == 0.0) {
    utility::log(utility::LOG_INFO, "Infinite radius in %s cos_theta: %f", where, cosBeta);
    throw runtime_exception::infiniteRadiusInCircularPathException();
  }
  const double r = (end - start).norm() * 0.5 / cosBeta;
  if (r < kMinRadius) zeroRadius(where, r);
  const math::Vector3d centre = start + n * r;
  const math::Transform3d frame(fromAxes(-n, math::cross(w, n), -w), centre);
  const double angle = arcAngleOnCircle(frame, r, start, end);
  setArc(frame, r, angle);
}

void CircularPositionPath::fromThreePoints(const math::Vector3d& start, const math::Vector3d& via,
                                           const math::Vector3d& end) {
  const char* where = "findCenterAndRadius3";
  const double turn = math::angleBetween(via - start, end - via);
  if (turn == 0.0) {
    utility::log(utility::LOG_INFO, "Infinite radius in %s angle: %f", where, turn);
    throw runtime_exception::infiniteRadiusInCircularPathException();
  }
  const math::Vector3d x = unit(via - start);
  const math::Vector3d z = unit(math::cross(end - via, via - start));
  const math::Vector3d y = math::cross(x, z);
  auto local = [&](const math::Vector3d& p) {
    const math::Vector3d d = p - start;
    return math::Vector2d(d.dot(x), d.dot(y));
  };
  const math::Vector2d b = local(via);
  const math::Vector2d c = local(end);
  // Perpendicular bisectors of the chords start-via and via-end.
  const math::Vector2d m1 = b * 0.5;
  const math::Vector2d m2 = (b + c) * 0.5;
  const math::Vector2d d1(-b[1], b[0]);
  const math::Vector2d d2(-(c[1] - b[1]), c[0] - b[0]);
  bool ok = false;
  const math::Vector2d centre2 =
      math::intersectLines2d({m1[0], m1[1], m1[0] + d1[0], m1[1] + d1[1]},
                             {m2[0], m2[1], m2[0] + d2[0], m2[1] + d2[1]}, ok);
  if (!ok) {
    utility::log(utility::LOG_INFO, "Infinite radius in %s ok: %d", where, 0);
    throw runtime_exception::infiniteRadiusInCircularPathException();
  }
  const double r = centre2.norm();
  if (r < kMinRadius) zeroRadius(where, r);
  const math::Vector3d centre = start + x * centre2[0] + y * centre2[1];
  const math::Vector3d X = unit(start - centre);
  const math::Vector3d Z = -z;
  const math::Vector3d Y = math::cross(Z, X);
  const math::Transform3d frame(fromAxes(X, Y, Z), centre);
  setArc(frame, r, arcAngleOnCircle(frame, r, start, end));
}

math::Vector3d CircularPositionPath::fromTangentToLine(const math::Vector3d& start, const math::Vector3d& tangent,
                                                       const math::Vector3d& q1, const math::Vector3d& q2) {
  const char* where = "findCenterAndRadius111";
  const math::Vector3d lineDirection = q2 - q1;
  const double beta = math::angleBetween(tangent, lineDirection);
  if (beta == 0.0) {
    utility::log(utility::LOG_INFO, "Infinite radius in %s angle: %f", where, beta);
    throw runtime_exception::infiniteRadiusInCircularPathException();
  }
  const math::Vector3d foot = math::projectPointOnLine(start, q1, lineDirection);
  const double h = (start - foot).norm();
  const double rho = h / (std::cos(M_PI - beta) + 1.0);
  if (rho < kMinRadius) zeroRadius(where, rho);
  const math::Vector3d touch = foot + unit(lineDirection) * (rho * std::sin(M_PI - beta));
  fromTangent(start, touch, tangent);
  return touch;
}

void CircularPositionPath::setArc(const math::Transform3d& frame, double radius, double angle) {
  frame_ = frame;
  radius_ = radius;
  angle_ = angle;
  length_ = radius * angle;
}

math::Vector3d CircularPositionPath::getPosition(double s) const {
  const double theta = s * angle_ / length_;
  return pointOnCircle(frame_, radius_, theta);
}

math::Vector3d CircularPositionPath::getVelocity(double s, double sd) const {
  const double theta = s * angle_ / length_;
  return frame_.rotation * math::Vector3d(-radius_ * std::sin(theta), radius_ * std::cos(theta), 0.0) *
         (angle_ * sd / length_);
}

std::ostream& CircularPositionPath::printOn(std::ostream& os) const {
  os << "CircularPositionPath: " << '\n';
  os << "  from      = ";
  detail::printPoint(os, getPosition(0.0)) << '\n';
  os << "  to        = ";
  detail::printPoint(os, getPosition(length_)) << '\n';
  os << "  radius    = " << radius_ << '\n';
  os << "  center.p  = ";
  detail::printPoint(os, frame_.translation) << '\n';
  os << "  angle     = " << angle_ << " (" << angle_ * 180.0 / M_PI << "\u00b0)" << '\n';
  os << "  length    = " << length_ << '\n';
  return os;
}

double arcAngleAboutAxis(const math::Vector3d& start, const math::Vector3d& end, const math::Transform3d& frame) {
  const math::Vector3d a = unit(start - frame.translation);
  const math::Vector3d b = unit(end - frame.translation);
  const double alpha = math::safeAcos(a.dot(b));
  if (math::cross(a, b).dot(frame.rotation.getZAxis()) < 0.0) return 2.0 * M_PI - alpha;
  return alpha;
}

// ---- CompositePositionPath --------------------------------------------------

void CompositePositionPath::setParts(const PositionPath* first, const PositionPath* second) {
  first_ = first;
  second_ = second;
  firstLength_ = first->getLength();
  totalLength_ = firstLength_ + second->getLength();
}

math::Vector3d CompositePositionPath::getPosition(double s) const {
  if (s < firstLength_) return first_->getPosition(s);
  return second_->getPosition(s - firstLength_);
}

math::Vector3d CompositePositionPath::getVelocity(double s, double sd) const {
  if (s < firstLength_) return first_->getVelocity(s, sd);
  return second_->getVelocity(s - firstLength_, sd);
}

std::ostream& CompositePositionPath::printOn(std::ostream& os) const {
  os << "CompositePositionPath:" << '\n' << "path1: ";
  first_->printOn(os) << '\n' << "path2: ";
  second_->printOn(os) << '\n';
  return os;
}

// ---- Biarc ------------------------------------------------------------------

void buildBlendedCompositePath(const math::Vector3d& p0, const math::Vector3d& d0, const math::Vector3d& p1,
                               const math::Vector3d& d1, CircularPositionPath& arcA, CircularPositionPath& arcB,
                               LinePositionPath& line, CompositePositionPath& composite) {
  // The common length h of the two tangent legs: |A - B| = 2h with
  // A = p0 + h d0, B = p1 - h d1. With D = p1 - p0 and s = d0 + d1 that is
  // k h^2 + 2 (D.s) h - |D|^2 = 0, k = 4 - |s|^2 >= 0, whose one positive
  // root is |D|^2 / (D.s + sqrt((D.s)^2 + k |D|^2)). It can lie beyond
  // |D| (a start direction far from the chord): the legs are then longer
  // than the chord, and a root clipped to it would give arcs that do not
  // meet along one tangent (the path would turn back where they join).
  const math::Vector3d D = p1 - p0;
  const math::Vector3d s = d0 + d1;
  const double dd = math::dot(D, D);
  const double ds = math::dot(D, s);
  const double k = std::max(0.0, 4.0 - math::dot(s, s));
  const double denominator = ds + std::sqrt(ds * ds + k * dd);
  double h = denominator > 0.0 ? dd / denominator : 0.0;
  if (!(denominator > 0.0) || !std::isfinite(h)) {
    // No finite legs (a start and an end direction both across the chord
    // the same way): the nearest the bisection of the chord finds.
    double lo = 0.0;
    double hi = std::sqrt(dd);
    h = 0.5 * (lo + hi);
    for (int i = 0; i < 51; ++i) {
      h = 0.5 * (lo + hi);
      const double g = ((p0 + d0 * h) - (p1 - d1 * h)).norm() - 2.0 * h;
      if (std::fabs(g) <= 1e-6) break;
      if (g > 0.0)
        lo = h;
      else
        hi = h;
    }
  }
  const math::Vector3d a = p0 + d0 * h;
  const math::Vector3d b = p1 - d1 * h;
  const math::Vector3d dj = unit(b - a);
  const math::Vector3d joint = a + dj * h;
  const bool firstTurns = math::angleBetween(d0, dj) != 0.0;
  const bool secondTurns = math::angleBetween(dj, d1) != 0.0;
  if (firstTurns && secondTurns) {
    arcA.fromTangent(p0, joint, d0);
    arcB.fromTangent(joint, p1, dj);
    composite.setParts(&arcA, &arcB);
  } else if (firstTurns) {
    arcA.fromTangent(p0, joint, d0);
    line.init(joint, p1);
    composite.setParts(&arcA, &line);
  } else {
    line.init(p0, joint);
    arcB.fromTangent(joint, p1, dj);
    composite.setParts(&line, &arcB);
  }
}

}  // namespace trajectory
