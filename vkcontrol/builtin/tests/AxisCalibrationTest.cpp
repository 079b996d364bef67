// The line and circle fits of the axis calibration builtins, against an
// independent decomposition (Eigen) for the noisy cases, and the builtins
// from compiled scripts: result structs, defaults, a single pose for the z
// points, and the refusals.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/builtin/AxisCalibrationBuiltins.h"
#include "vkcontrol/builtin/tests/AxisGroupTestBench.h"

namespace {

using builtin::axis_group::fitLinearAxis;
using builtin::axis_group::fitRotaryAxis;
using math::Vector3d;

// Each fit hands back one pose that packs the whole frame, so the tests take it apart again: the
// first three numbers are the frame's origin, and axisOf turns the rotation part into a matrix.
// The exact cases compare these parts with the geometry that generated the points. The noisy cases
// compare them with a decomposition computed here from the same points, and the refusals compare
// id and message as one string through errorId.
Vector3d translationOf(const math::Vector6d& pose) { return Vector3d(pose[0], pose[1], pose[2]); }
Vector3d axisOf(const math::Vector6d& pose, int column) {
  const math::Rotation3d r = math::rotationVectorToMatrix(pose);
  return Vector3d(r(0, column), r(1, column), r(2, column));
}

// Runs f twice, once for the id and once for the message, so f must fail the same way each time.
// The fits qualify because their inputs are fixed.
std::string errorId(const std::function<void()>& f) {
  return asttest::errorOf(f).id + ": " + asttest::errorOf(f).message;
}

TEST(LinearAxisFit, ExactNoisyAndReversedLines) {
  const Vector3d origin(0.1, 0.2, 0.3);
  // Unit length, since sqrt(1 + 4 + 4) = 3, so the factors below are distances along the line.
  const Vector3d direction = Vector3d(1, 2, 2) * (1.0 / 3.0);
  std::vector<Vector3d> along;
  for (double s : {0.1, 0.2, 0.3}) along.push_back(origin + direction * s);
  const Vector3d xDir(1, 0, 0);

  const auto exact = fitLinearAxis(origin, along, xDir, false);
  EXPECT_NEAR(exact.maxError, 0.0, 1e-12);
  EXPECT_NEAR(exact.meanError, 0.0, 1e-12);
  // The origin lies on the line already, so moving it onto the fitted line leaves it where it was.
  EXPECT_NEAR((translationOf(exact.pose) - origin).norm(), 0.0, 1e-12);
  EXPECT_NEAR((axisOf(exact.pose, 2) - direction).norm(), 0.0, 1e-9);
  // x points towards x_dir, off the axis; y completes a right-handed frame.
  const Vector3d x = axisOf(exact.pose, 0);
  EXPECT_NEAR(x.dot(direction), 0.0, 1e-9);
  // The reference is the vector from origin to xDir, (0.9, -0.2, -0.3): xDir counts as a point,
  // not as a free direction.
  EXPECT_GT(x.dot(xDir - origin), 0.0);

  // The z points on the other side reverse z.
  std::vector<Vector3d> behind;
  for (double s : {-0.1, -0.2}) behind.push_back(origin + direction * s);
  // Adding direction gives zero when z is exactly -direction. The sign of z therefore follows the
  // side of the origin on which the z points lie.
  EXPECT_NEAR((axisOf(fitLinearAxis(origin, behind, xDir, false).pose, 2) + direction).norm(), 0.0, 1e-9);

  // Mounted: the inverse of the same frame.
  const auto mounted = fitLinearAxis(origin, along, xDir, true);
  const math::Vector6d inverse = math::Transform3d(exact.pose).inverse().toPose();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(mounted.pose[i], inverse[i], 1e-9) << i;

  // Noisy points: the line through the centroid along the principal
  // direction of Eigen's decomposition, and the same residuals.
  std::mt19937 random(7);
  // The seed is fixed, but the standard leaves the algorithm of normal_distribution to the
  // library, so the points can differ between platforms. The checks below therefore compare two
  // computations on the same points, not stored numbers.
  std::normal_distribution<double> noise(0.0, 1e-3);
  // The origin takes part in the fit like a measured point: 13 points in all, and the mean error
  // further down is divided by 13, not 12.
  std::vector<Vector3d> all{origin};
  std::vector<Vector3d> noisy;
  for (int i = 1; i <= 12; ++i) {
    const Vector3d p = origin + direction * (0.05 * i) + Vector3d(noise(random), noise(random), noise(random));
    noisy.push_back(p);
    all.push_back(p);
  }
  const auto fit = fitLinearAxis(origin, noisy, xDir, false);
  Eigen::Matrix<double, 3, Eigen::Dynamic> m(3, all.size());
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (const Vector3d& p : all) c += Eigen::Vector3d(p[0], p[1], p[2]);
  c /= static_cast<double>(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) m.col(static_cast<Eigen::Index>(i)) = Eigen::Vector3d(all[i][0], all[i][1], all[i][2]) - c;
  // Eigen sorts singular values in decreasing order, so column 0 of U is the direction of greatest
  // spread, which is the line.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU);
  const Eigen::Vector3d d = svd.matrixU().col(0);
  // A singular vector's sign is arbitrary, hence fabs. Near 1 the cosine falls with the square of
  // the angle, so 1e-12 here still allows about 1.4e-6 rad.
  EXPECT_NEAR(std::fabs(d.dot(Eigen::Vector3d(axisOf(fit.pose, 2)[0], axisOf(fit.pose, 2)[1], axisOf(fit.pose, 2)[2]))),
              1.0, 1e-12);
  double maxError = 0.0;
  double sum = 0.0;
  for (const Vector3d& p : all) {
    const Eigen::Vector3d e(p[0], p[1], p[2]);
    // q is the foot of the perpendicular from the point to the line, so (q - e) is the point's
    // distance from the line.
    const Eigen::Vector3d q = c + d * (e - c).dot(d);
    maxError = std::max(maxError, (q - e).norm());
    sum += (q - e).norm();
  }
  EXPECT_NEAR(fit.maxError, maxError, 1e-12);
  EXPECT_NEAR(fit.meanError, sum / static_cast<double>(all.size()), 1e-12);
  // The frame sits at the given origin projected onto the fitted line, neither at the raw origin
  // nor at the centroid.
  const Eigen::Vector3d q0 = c + d * (Eigen::Vector3d(origin[0], origin[1], origin[2]) - c).dot(d);
  EXPECT_NEAR((translationOf(fit.pose) - Vector3d(q0[0], q0[1], q0[2])).norm(), 0.0, 1e-12);
}

TEST(LinearAxisFit, Refusals) {
  const Vector3d origin(0, 0, 0);
  EXPECT_EQ(errorId([&] { fitLinearAxis(origin, {}, Vector3d(1, 0, 0), false); }),
            "invalid_argument_value: Function 'calibrate_linear_axis' argument 'z_points' has invalid value "
            "('Number of poses must be >= 1.')");
  EXPECT_EQ(errorId([&] { fitLinearAxis(origin, {Vector3d(0, 0, 1e-5)}, Vector3d(1, 0, 0), false); }),
            "invalid_argument_value: Function 'calibrate_linear_axis' argument 'z_points' has invalid value "
            "('z_points and origin are too close.')");
  // x_dir is on the line through origin and z point, so it has no part perpendicular to z from
  // which x could be built.
  EXPECT_EQ(errorId([&] { fitLinearAxis(origin, {Vector3d(0, 0, 0.1)}, Vector3d(0, 0, 0.5), false); }),
            "invalid_argument_value: Function 'calibrate_linear_axis' argument 'x_dir' has invalid value "
            "('x_dir lies on the axis line.')");
}

// Points on a circle of radius r about c in the plane spanned by u and v.
std::vector<Vector3d> circle(const Vector3d& c, const Vector3d& u, const Vector3d& v, double r,
                             const std::vector<double>& degrees) {
  // u and v must be perpendicular unit vectors, or the points form an ellipse. With c at zero, u =
  // x, v = y and r = 0.1, 90 degrees gives (0, 0.1, 0).
  std::vector<Vector3d> points;
  for (double d : degrees) {
    const double a = d * M_PI / 180.0;
    points.push_back(c + u * (r * std::cos(a)) + v * (r * std::sin(a)));
  }
  return points;
}

TEST(RotaryAxisFit, CirclesFlatAndTilted) {
  const Vector3d c(0.3, -0.2, 0.5);
  const double tilt = 30.0 * M_PI / 180.0;
  struct Plane {
    Vector3d u;
    Vector3d v;
  };
  // The flat plane, then the same plane tilted by 30 degrees about x and about y. The normals u x
  // v are (0, 0, 1), (0, -0.5, 0.866) and (-0.5, 0, 0.866).
  const Plane planes[] = {{Vector3d(1, 0, 0), Vector3d(0, 1, 0)},
                          {Vector3d(1, 0, 0), Vector3d(0, std::cos(tilt), std::sin(tilt))},
                          {Vector3d(std::cos(tilt), 0, std::sin(tilt)), Vector3d(0, 1, 0)}};
  for (const Plane& plane : planes) {
    const Vector3d normal = math::cross(plane.u, plane.v);
    // Three points are the fewest the fit accepts. The first, at 0 degrees, is c + 0.1 u.
    const auto points = circle(c, plane.u, plane.v, 0.1, {0, 120, 240});
    const auto fit = fitRotaryAxis(points, {});
    EXPECT_NEAR(fit.radius, 0.1, 1e-12);
    EXPECT_NEAR(fit.maxError, 0.0, 1e-12);
    EXPECT_NEAR(fit.meanError, 0.0, 1e-12);
    EXPECT_NEAR((translationOf(fit.pose) - c).norm(), 0.0, 1e-12);
    // Counter-clockwise about z from the first point to the second.
    EXPECT_NEAR((axisOf(fit.pose, 2) - normal).norm(), 0.0, 1e-9);
    // x runs from the centre to the first point, which is u here.
    EXPECT_NEAR((axisOf(fit.pose, 0) - plane.u).norm(), 0.0, 1e-9);
    std::vector<Vector3d> swapped = points;
    // The order becomes 120, 0, 240 degrees, which runs clockwise about the old normal, so z must
    // flip.
    std::swap(swapped[0], swapped[1]);
    EXPECT_NEAR((axisOf(fitRotaryAxis(swapped, {}).pose, 2) + normal).norm(), 0.0, 1e-9);
  }

  // Noisy points with a tailstock circle further along the axis: the
  // plane's normal is Eigen's direction of least spread of both centred
  // sets, and the residuals are distances from the fitted circle.
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 2e-4);
  // Takes the points by value, so it can alter the temporaries that circle returns. Each call
  // draws on from the same generator.
  auto jitter = [&](std::vector<Vector3d> points) {
    for (Vector3d& p : points) p += Vector3d(noise(random), noise(random), noise(random));
    return points;
  };
  const Plane& p = planes[1];
  const Vector3d normal = math::cross(p.u, p.v);
  const auto head = jitter(circle(c, p.u, p.v, 0.1, {0, 50, 100, 170, 260, 300}));
  // Another radius and another centre than the headstock circle; the two sets share just the axis
  // direction.
  const auto tail = jitter(circle(c + normal * 0.2, p.u, p.v, 0.05, {10, 130, 250}));
  const auto fit = fitRotaryAxis(head, tail);
  Eigen::MatrixXd m(3, head.size() + tail.size());
  // Each set is centred on its own mean. With one common mean, the 0.2 between the circles would
  // count as spread along the normal, and the direction of least spread would no longer be the
  // axis.
  auto fill = [&](const std::vector<Vector3d>& set, Eigen::Index first) {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Vector3d& q : set) mean += Eigen::Vector3d(q[0], q[1], q[2]);
    mean /= static_cast<double>(set.size());
    for (std::size_t i = 0; i < set.size(); ++i)
      m.col(first + static_cast<Eigen::Index>(i)) = Eigen::Vector3d(set[i][0], set[i][1], set[i][2]) - mean;
  };
  fill(head, 0);
  fill(tail, static_cast<Eigen::Index>(head.size()));
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU);
  // Column 2 belongs to the smallest singular value: the direction in which the centred points
  // vary least.
  const Eigen::Vector3d n = svd.matrixU().col(2);
  const Vector3d z = axisOf(fit.pose, 2);
  EXPECT_NEAR(std::fabs(n.dot(Eigen::Vector3d(z[0], z[1], z[2]))), 1.0, 1e-12);
  // Compared with the radius before the noise, so the tolerance has to cover the noise; the 1e-12
  // checks compare two computations on equal input.
  EXPECT_NEAR(fit.radius, 0.1, 1e-3);
  EXPECT_GT(fit.maxError, 0.0);
  double maxError = 0.0;
  const Vector3d centre = translationOf(fit.pose);
  // Just the headstock points enter the residuals. The tailstock helps to set the normal but has
  // no part in radius or error.
  for (const Vector3d& q : head) {
    const Vector3d d = q - centre;
    const double h = d.dot(z);
    // h is the height above the circle's plane and rho the distance from the axis, by Pythagoras.
    // The hypot of (rho - radius) and h is then the distance to the nearest point of the circle.
    const double rho = std::sqrt(d.dot(d) - h * h);
    maxError = std::max(maxError, std::hypot(rho - fit.radius, h));
  }
  EXPECT_NEAR(fit.maxError, maxError, 1e-12);
}

TEST(RotaryAxisFit, Refusals) {
  const auto points = circle(Vector3d(), Vector3d(1, 0, 0), Vector3d(0, 1, 0), 0.1, {0, 120, 240});
  const std::vector<Vector3d> line{Vector3d(0, 0, 0), Vector3d(0.1, 0.1, 0), Vector3d(0.2, 0.2, 0)};
  EXPECT_EQ(errorId([&] { fitRotaryAxis({points[0], points[1]}, {}); }),
            "invalid_argument_value: Function 'calibrate_rotary_axis' argument 'headstock' has invalid value "
            "('Number of poses must be >= 3.')");
  EXPECT_EQ(errorId([&] { fitRotaryAxis(line, {points[0], points[1]}); }),
            "invalid_argument_value: Function 'calibrate_rotary_axis' argument 'tailstock' has invalid value "
            "('Number of poses must be 0 or >= 3.')")
      << "the tailstock count comes before any fit";
  // The points (0, 0), (0.1, 0.1) and (0.2, 0.2) lie on one line, so no circle passes through
  // them.
  EXPECT_EQ(errorId([&] { fitRotaryAxis(line, {}); }),
            "invalid_argument_value: Function 'calibrate_rotary_axis' argument 'headstock' has invalid value "
            "('Points are colinear.')");
}

TEST(AxisCalibrationScripts, ResultsDefaultsAndSinglePose) {
  axisgrouptest::Bench bench;
  bench.env.simulated = true;  // they only compute, also in simulation mode
  // r passes a bare pose and leaves out the last argument, l passes a list and False. The z point
  // lies on +z and x_dir on +x, so both frames are the identity. The rotary points are 90 degrees
  // apart on a circle of 0.1 about zero.
  ASSERT_TRUE(bench.run(
      "  r = calibrate_linear_axis(p[0, 0, 0, 0, 0, 0], p[0, 0, 0.2, 0, 0, 0], p[1, 0, 0, 0, 0, 0])\n"
      "  l = calibrate_linear_axis(p[0, 0, 0, 0, 0, 0], [p[0, 0, 0.2, 0, 0, 0]], p[1, 0, 0, 0, 0, 0], False)\n"
      "  a = r.pose\n  b = l.pose\n  e = r.max_error\n  m = r.mean_error\n"
      "  c = calibrate_rotary_axis([p[0.1, 0, 0, 0, 0, 0], p[0, 0.1, 0, 0, 0, 0], p[-0.1, 0, 0, 0, 0, 0]])\n"
      "  radius = c.radius\n  cp = c.pose\n  ce = c.mean_error"));
  EXPECT_EQ(bench.global("r").type, "Struct");
  EXPECT_EQ(bench.global("a").text, bench.global("b").text) << "a single pose is a list of one";
  EXPECT_EQ(bench.global("a").text, "p[0,0,0,0,0,0]");
  EXPECT_EQ(bench.global("e").number, 0.0);
  EXPECT_EQ(bench.global("m").number, 0.0);
  EXPECT_NEAR(bench.global("radius").number, 0.1, 1e-12);
  EXPECT_EQ(bench.global("c").type, "Struct");
  EXPECT_NEAR(bench.global("ce").number, 0.0, 1e-12);

  // The shorthand of a bare pose holds for the linear z points, not for the tailstock. The
  // headstock has too few poses as well, so the id shows that the type is checked before the
  // count.
  EXPECT_EQ(bench.error("  c = calibrate_rotary_axis([p[0, 0, 0, 0, 0, 0]], p[0, 0, 0, 0, 0, 0])").id, "type_not_list");
}

}  // namespace
