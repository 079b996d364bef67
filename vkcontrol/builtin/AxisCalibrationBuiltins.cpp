/*
 * Fits the pose of a linear or a rotary axis to measured points and reports how far the points lie
 * off the fit. Both fits build a scatter matrix and take its eigenvectors: the line follows the
 * direction of largest spread, the plane normal that of least spread. Each builtin works in the
 * same order: popArguments unpacks the stack, init does the whole fit in one call and keeps it in
 * result_, and pushResult writes it out as a struct. Unusable points raise an argument error
 * naming the script function and parameter, before any result is stored.
 */
#include "vkcontrol/builtin/AxisCalibrationBuiltins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin::axis_group {

namespace rex = runtime_exception;

namespace {

using math::Vector3d;

constexpr const char* kLinear = "calibrate_linear_axis";
constexpr const char* kRotary = "calibrate_rotary_axis";

// The line is refused when the points spread less than this along it.
constexpr double kMinimumSpread = 1e-4;
// The circle is refused when the in-plane spread of its points is this
// close to one-dimensional (ratio of the smaller to the larger principal
// spread, a reciprocal condition number).
constexpr double kMinimumConditioning = 1e-6;

// Only the position of a measured pose enters the fits; its rotation part is dropped.
Vector3d positionOf(const math::Vector6d& pose) { return Vector3d(pose[0], pose[1], pose[2]); }

std::vector<Vector3d> positionsOf(const std::vector<math::Vector6d>& poses) {
  std::vector<Vector3d> points;
  points.reserve(poses.size());
  for (const math::Vector6d& pose : poses) points.push_back(positionOf(pose));
  return points;
}

Vector3d centroid(const std::vector<Vector3d>& points) {
  Vector3d sum;
  for (const Vector3d& p : points) sum += p;
  // The check for an empty list avoids a division by zero.
  return points.empty() ? sum : sum * (1.0 / static_cast<double>(points.size()));
}

// Adds the scatter of the points about c: the sum of (p - c)(p - c)^T.
void addScatter(const std::vector<Vector3d>& points, const Vector3d& c, std::array<std::array<double, 3>, 3>& s) {
  for (const Vector3d& p : points) {
    const Vector3d d = p - c;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) s[r][k] += d[r] * d[k];
  }
}

// Eigen-decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations:
// the eigenvalues ascending, the unit eigenvectors in the same order.
struct EigenSystem {
  std::array<double, 3> values{};
  std::array<Vector3d, 3> vectors{};
};

// Takes the matrix by value because the rotations destroy it. Each one zeroes a pair of
// off-diagonal elements, until the diagonal holds the eigenvalues and the columns of v the
// eigenvectors. The sign of an eigenvector is arbitrary, so callers must orient it themselves.
EigenSystem symmetricEigen(std::array<std::array<double, 3>, 3> a) {
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int sweep = 0; sweep < 64; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double scale = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2] + 2.0 * off;
    // The limit is relative to the size of the matrix, so it works for points in any unit of
    // length. The squares are compared, hence 1e-32 for a ratio of 1e-16.
    if (off <= 1e-32 * scale || off == 0.0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller of the two possible tangents, which keeps the rotation at 45 degrees or less
        // and the sweeps converging. Equal diagonal elements give theta = 0, t = 1 and thus
        // exactly 45 degrees.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        // Columns first, then rows: together they form the product of the transposed rotation, the
        // matrix and the rotation. Both old values are saved before either is overwritten, and the
        // matrix is symmetric again only after the second loop.
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p];
          const double akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k];
          const double aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p];
          const double vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  std::array<int, 3> order{0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] < a[y][y]; });
  EigenSystem e;
  for (int i = 0; i < 3; ++i) {
    const int j = order[static_cast<std::size_t>(i)];
    e.values[static_cast<std::size_t>(i)] = a[j][j];
    e.vectors[static_cast<std::size_t>(i)] = Vector3d(v[0][j], v[1][j], v[2][j]).normalized();
  }
  return e;
}

// The rotation vector of the rotation with columns x, y, z, through its unit
// quaternion: angle 2 atan2(|vector part|, scalar part).
Vector3d rotationVectorOf(const Vector3d& x, const Vector3d& y, const Vector3d& z) {
  const double m[3][3] = {{x[0], y[0], z[0]}, {x[1], y[1], z[1]}, {x[2], y[2], z[2]}};
  double qw = 0.0;
  double qx = 0.0;
  double qy = 0.0;
  double qz = 0.0;
  const double trace = m[0][0] + m[1][1] + m[2][2];
  // The branches pick a quaternion component that is large enough to divide by, so s stays well
  // away from zero even for half turns, where the scalar part vanishes. For a quarter turn about z
  // the trace is 1, s is 2.828, and qw and qz are both 0.7071.
  if (trace > 0.0) {
    const double s = 2.0 * std::sqrt(trace + 1.0);
    qw = 0.25 * s;
    qx = (m[2][1] - m[1][2]) / s;
    qy = (m[0][2] - m[2][0]) / s;
    qz = (m[1][0] - m[0][1]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]);
    qw = (m[2][1] - m[1][2]) / s;
    qx = 0.25 * s;
    qy = (m[0][1] + m[1][0]) / s;
    qz = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]);
    qw = (m[0][2] - m[2][0]) / s;
    qx = (m[0][1] + m[1][0]) / s;
    qy = 0.25 * s;
    qz = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]);
    qw = (m[1][0] - m[0][1]) / s;
    qx = (m[0][2] + m[2][0]) / s;
    qy = (m[1][2] + m[2][1]) / s;
    qz = 0.25 * s;
  }
  const double norm = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
  qw /= norm;
  qx /= norm;
  qy /= norm;
  qz /= norm;
  // A quaternion and its negative describe the same rotation. Choosing the one with qw >= 0 keeps
  // the angle between 0 and pi.
  if (qw < 0.0) {
    qw = -qw;
    qx = -qx;
    qy = -qy;
    qz = -qz;
  }
  const double vectorPart = std::sqrt(qx * qx + qy * qy + qz * qz);
  // No rotation has no axis, and the division below would be 0 / 0.
  if (vectorPart == 0.0) return Vector3d();
  const double angle = 2.0 * std::atan2(vectorPart, qw);
  return Vector3d(qx, qy, qz) * (angle / vectorPart);
}

math::Vector6d poseOf(const Vector3d& position, const Vector3d& x, const Vector3d& y, const Vector3d& z) {
  const Vector3d r = rotationVectorOf(x, y, z);
  return math::Vector6d(position[0], position[1], position[2], r[0], r[1], r[2]);
}

// A unit vector perpendicular to the unit vector n.
Vector3d perpendicularTo(const Vector3d& n) {
  // Seeds with the coordinate axis along which n is smallest, so the cross product cannot come
  // near zero. For n = (0, 0, 1) the seed is (1, 0, 0) and the result (0, 1, 0).
  const Vector3d seed = std::fabs(n[0]) <= std::fabs(n[1]) && std::fabs(n[0]) <= std::fabs(n[2]) ? Vector3d(1, 0, 0)
                        : std::fabs(n[1]) <= std::fabs(n[2])                                    ? Vector3d(0, 1, 0)
                                                                                                 : Vector3d(0, 0, 1);
  return math::cross(n, seed).normalized();
}

runtime::Program& programOf(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  runtime::Program* program = thread == nullptr ? nullptr : thread->program();
  if (program == nullptr) throw rex::unknownRuntimeErrorException(b.name + " called outside a program");
  return *program;
}

// An empty struct with the named members, described by the running
// program; the caller pushes the values and finalises it.
void pushStructHeader(runtime::ValueStack& stack, runtime::Program& program, std::initializer_list<const char*> names) {
  std::vector<std::int32_t> indices;
  for (const char* n : names) indices.push_back(static_cast<std::int32_t>(program.internString(n)));
  stack.pushStruct(static_cast<std::uint32_t>(indices.size()), &program.getIdentifiers());
  // The new struct must still be on top of the stack here, so the names are set before the caller
  // pushes any value. Those values have to follow in the same order as the names.
  runtime::struct_val header = runtime::struct_val::of(stack.refFromTop(0));
  for (std::uint32_t i = 0; i < indices.size(); ++i) header.getMember(i).setNameIndex(indices[i]);
}

}  // namespace

LinearAxisFit fitLinearAxis(const Vector3d& origin, const std::vector<Vector3d>& zPoints, const Vector3d& xDirection,
                            bool isMounted) {
  if (zPoints.empty()) throw rex::invalidArgumentValueException(kLinear, "z_points", "Number of poses must be >= 1.");
  std::vector<Vector3d> points;
  points.reserve(zPoints.size() + 1);
  // The origin goes first and is fitted like the other points, so index 0 is the origin and index
  // 1 the first z point from here on.
  points.push_back(origin);
  points.insert(points.end(), zPoints.begin(), zPoints.end());

  const Vector3d c = centroid(points);
  std::array<std::array<double, 3>, 3> scatter{};
  addScatter(points, c, scatter);
  const EigenSystem e = symmetricEigen(scatter);
  // The root of the summed squared distances from the centroid along the line, not their mean. Two
  // points 2 apart give sqrt(1 + 1) = 1.414.
  const double spread = std::sqrt(std::max(0.0, e.values[2]));
  // Written as a negated comparison so that NaN coordinates are refused as well. The same form is
  // used for the other limits.
  if (!(spread >= kMinimumSpread)) {
    throw rex::invalidArgumentValueException(kLinear, "z_points", "z_points and origin are too close.");
  }
  const Vector3d d = e.vectors[2];

  std::vector<Vector3d> projected;
  projected.reserve(points.size());
  for (const Vector3d& p : points) projected.push_back(c + d * (p - c).dot(d));

  // The eigenvector may point either way, so z is turned to run from the origin towards the first
  // z point.
  const Vector3d z = (projected[1] - projected[0]).dot(d) > 0.0 ? d : -d;
  // xDirection is a point, not a vector: x is the part of the way from the origin to it that is
  // perpendicular to z. With the origin at 0, z = (0, 0, 1) and the point (3, 0, 5), x becomes (1,
  // 0, 0) and y (0, 1, 0).
  const Vector3d w = xDirection - projected[0];
  Vector3d x = w - z * w.dot(z);
  if (!(x.norm() >= 1e-9)) throw rex::invalidArgumentValueException(kLinear, "x_dir", "x_dir lies on the axis line.");
  x = x.normalized();
  const Vector3d y = math::cross(z, x);

  LinearAxisFit fit;
  fit.pose = poseOf(projected[0], x, y, z);
  // For a mounted axis the result is the inverse, that is the reference frame seen from the axis
  // frame.
  if (isMounted) fit.pose = math::Transform3d(fit.pose).inverse().toPose();
  double sum = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double error = (projected[i] - points[i]).norm();
    fit.maxError = std::max(fit.maxError, error);
    sum += error;
  }
  fit.meanError = sum / static_cast<double>(points.size());
  return fit;
}

RotaryAxisFit fitRotaryAxis(const std::vector<Vector3d>& headstock, const std::vector<Vector3d>& tailstock) {
  if (headstock.size() < 3) {
    throw rex::invalidArgumentValueException(kRotary, "headstock", "Number of poses must be >= 3.");
  }
  if (tailstock.size() == 1 || tailstock.size() == 2) {
    throw rex::invalidArgumentValueException(kRotary, "tailstock", "Number of poses must be 0 or >= 3.");
  }
  const auto colinear = [] {
    return rex::invalidArgumentValueException(kRotary, "headstock", "Points are colinear.");
  };

  // The plane's normal: the direction of least spread of both sets, each
  // about its own centroid; the plane passes through the headstock centroid.
  const Vector3d ca = centroid(headstock);
  std::array<std::array<double, 3>, 3> scatter{};
  addScatter(headstock, ca, scatter);
  // Taking each set about its own centroid removes the distance between the two planes, which
  // would otherwise count as spread and tilt the normal. The tailstock affects the normal only;
  // centre, radius and errors come from the headstock.
  if (!tailstock.empty()) addScatter(tailstock, centroid(tailstock), scatter);
  Vector3d n = symmetricEigen(scatter).vectors[0];

  // In-plane coordinates of the projected headstock points (centred, as
  // the projection keeps the centroid), and the algebraic circle fit
  // 2 a u + 2 b v + k = u^2 + v^2 in them.
  const Vector3d e1 = perpendicularTo(n);
  const Vector3d e2 = math::cross(n, e1);
  double suu = 0.0, suv = 0.0, svv = 0.0, sur = 0.0, svr = 0.0, srr = 0.0;
  for (const Vector3d& p : headstock) {
    const Vector3d d = p - ca;
    const double u = d.dot(e1);
    const double v = d.dot(e2);
    const double rr = u * u + v * v;
    suu += u * u;
    suv += u * v;
    svv += v * v;
    sur += u * rr;
    svr += v * rr;
    srr += rr;
  }
  const double half = 0.5 * (suu + svv);
  const double root = std::sqrt(0.25 * (suu - svv) * (suu - svv) + suv * suv);
  const double largest = half + root;
  const double smallest = std::max(0.0, half - root);
  // The two values are the principal spreads squared, and det below is their product. Points on a
  // line make the smaller one zero, so this check must come before the division.
  if (!(largest > 0.0) || !(std::sqrt(smallest / largest) >= kMinimumConditioning)) throw colinear();
  const double det = suu * svv - suv * suv;
  // As u and v sum to zero, k drops out of two of the three equations and is simply the mean of
  // u^2 + v^2. Example: (1, 0), (0, 1), (-1, 0) have their centroid at v = 1/3, giving a = 0, b =
  // -1/3, k = 8/9 and radius 1 about the true centre.
  const double a = 0.5 * (sur * svv - svr * suv) / det;
  const double b = 0.5 * (svr * suu - sur * suv) / det;
  const double k = srr / static_cast<double>(headstock.size());
  const double radius = std::sqrt(k + a * a + b * b);
  const Vector3d centre = ca + e1 * a + e2 * b;

  const auto project = [&](const Vector3d& p) { return p - n * (p - ca).dot(n); };
  const Vector3d q1 = project(headstock[0]);
  const Vector3d q2 = project(headstock[1]);
  const Vector3d toFirst = q1 - centre;
  if (!(toFirst.norm() > 0.0)) throw colinear();
  const Vector3d x = toFirst.normalized();
  // Orients the normal so that the shorter way from the first to the second point is a positive
  // turn. It must be settled before y is formed, or the frame would not be right-handed.
  if (n.dot(math::cross(x, q2 - centre)) < 0.0) n = -n;
  const Vector3d y = math::cross(n, x);

  RotaryAxisFit fit;
  fit.pose = poseOf(centre, x, y, n);
  fit.radius = radius;
  double sum = 0.0;
  for (const Vector3d& p : headstock) {
    const Vector3d d = p - centre;
    const double h = d.dot(n);
    const double rho = std::sqrt(std::max(0.0, d.dot(d) - h * h));
    // Distance to the circle in space, made of the radial miss and the height off the plane: a
    // radial miss of 3 and a height of 4 give 5.
    const double error = std::sqrt((rho - radius) * (rho - radius) + h * h);
    fit.maxError = std::max(fit.maxError, error);
    sum += error;
  }
  fit.meanError = sum / static_cast<double>(headstock.size());
  return fit;
}

// ---- calibrate_linear_axis --------------------------------------------------------------------

calibrate_linear_axis::calibrate_linear_axis() {
  name = builtinName(ID);
  requiredArgumentCount = 3;
  optionalArgumentCount = 1;
  argumentNames = {"origin", "z_points", "x_dir", "is_mounted"};
}

// Stands in for an omitted is_mounted.
void calibrate_linear_axis::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushBool(false); }

void calibrate_linear_axis::popArguments(runtime::ValueStack& stack) {
  // Arguments come off the stack last one first, so the order here is the reverse of
  // argumentNames.
  isMounted_ = stack.popBool();
  xDirection_ = stack.popPose();
  // z_points may be a list or a single pose, which becomes a list of one. The type is read without
  // popping, so the matching pop can follow.
  if (stack.typeFromTop(0) == runtime::RUNTIME_VARIABLE_TYPE_LIST) {
    zPoints_ = stack.popPoseList();
  } else {
    zPoints_.assign(1, stack.popPose());
  }
  origin_ = stack.popPose();
}

void calibrate_linear_axis::init(bool& finished) {
  result_ = fitLinearAxis(positionOf(origin_), positionsOf(zPoints_), positionOf(xDirection_), isMounted_);
  finished = true;
}

void calibrate_linear_axis::pushResult(runtime::ValueStack& stack) {
  pushStructHeader(stack, programOf(*this), {"pose", "max_error", "mean_error"});
  stack.pushPose(result_.pose);
  stack.pushFloat(result_.maxError);
  stack.pushFloat(result_.meanError);
  stack.finalizeStruct();
}

// ---- calibrate_rotary_axis --------------------------------------------------------------------

calibrate_rotary_axis::calibrate_rotary_axis() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 1;
  argumentNames = {"headstock", "tailstock"};
}

void calibrate_rotary_axis::pushDefaultArguments(runtime::ValueStack& heap) {
  // An omitted tailstock becomes an empty list, which fitRotaryAxis accepts as no tailstock at
  // all.
  heap.pushNumberList(std::vector<double>{});
}

void calibrate_rotary_axis::popArguments(runtime::ValueStack& stack) {
  tailstock_ = stack.popPoseList();
  headstock_ = stack.popPoseList();
}

void calibrate_rotary_axis::init(bool& finished) {
  // Completes in this one call. If the fit raises, finished is not set and result_ keeps its old
  // content.
  result_ = fitRotaryAxis(positionsOf(headstock_), positionsOf(tailstock_));
  finished = true;
}

void calibrate_rotary_axis::pushResult(runtime::ValueStack& stack) {
  // The four pushes below must match these names in number and order, and finalizeStruct closes
  // the struct after the last value.
  pushStructHeader(stack, programOf(*this), {"pose", "radius", "max_error", "mean_error"});
  stack.pushPose(result_.pose);
  stack.pushFloat(result_.radius);
  stack.pushFloat(result_.maxError);
  stack.pushFloat(result_.meanError);
  stack.finalizeStruct();
}

}  // namespace builtin::axis_group
