// Rotation interpolation, the straight-line pose path, the position paths
// and the biarc, the path-following records and the profile-based Cartesian
// trajectory; copies of composites and records under the sanitizers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "exceptions/RuntimeException.h"
#include "math/Geometry.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/trajectory/CartTrajectorySegment.h"
#include "vkcontrol/trajectory/CartesianTrajectoryVariant.h"
#include "vkcontrol/trajectory/LinePath.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TrapProfile.h"

namespace {

using math::Rotation3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::CircularPositionPath;
using trajectory::CompositePositionPath;
using trajectory::LinePath;
using trajectory::LinePositionPath;
using trajectory::RotationInterpolation;

// Checks path geometry and motion against values worked out by hand. A profile turns time into
// distance, a path or a rotation interpolation turns that distance or angle into a position or
// orientation, and the records and the Cartesian trajectory join the two. Most tests run a table
// of named cases through one set of checks, so a failure names its case. Composites and records
// point to parts kept by their creator, and the order of declaration and destruction in the tests
// follows from that. The comparison helpers work element by element, with this one for vectors.
void expectNear(const Vector3d& a, const Vector3d& b, double tol, const std::string& what = "") {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}
// Orientations are compared as matrices because a rotation vector is not unique: a half turn about
// an axis and one about its opposite are the same orientation.
void expectNear(const Rotation3d& a, const Rotation3d& b, double tol, const std::string& what = "") {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << what << " (" << r << "," << c << ")";
}
double angleBetweenRotations(const Rotation3d& a, const Rotation3d& b, double) {
  // The product is the rotation that leads from a to b, and the length of its rotation vector is
  // the angle in radians.
  return math::rotationMatrixToRotationVector(a.transpose() * b).norm();
}
Rotation3d rot(double x, double y, double z) { return math::rotationVectorToMatrix(Vector3d(x, y, z)); }

class FakeToolConf : public configuration::IToolConf {
 public:
  // The radius is the one value the tests vary. It weighs rotation against translation in the
  // paths built from this configuration.
  explicit FakeToolConf(double radius) : radius_(radius) {}
  double getDefaultToolSpeed() const override { return 0.25; }
  double getDefaultToolAcceleration() const override { return 1.2; }
  double getEquivalentRadius() const override { return radius_; }
  int32_t getIgnoreMissingTool() const override { return 0; }

 private:
  double radius_;
};

// ---- Rotation interpolation -------------------------------------------------

TEST(RotationInterpolation, RoundTripsBetweenOrientations) {
  struct Row {
    Vector3d r0, r1;
  };
  const Row rows[] = {
      {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}},
      {{0.3, -0.2, 1.1}, {-1.0, 0.4, 0.2}},
      {{1.2, 0.0, -0.7}, {1.2, 0.1, -0.7}},
      {{0.0, 0.0, 0.0}, {0.0, 3.1, 0.0}},  // close to a half turn
      {{0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5}},
  };
  for (const Row& r : rows) {
    RotationInterpolation ri;
    // Each row gives the two orientations as rotation vectors, which are converted to matrices
    // below for the comparison.
    ri.initFromRotationVectors(r.r0, r.r1);
    const Rotation3d R0 = math::rotationVectorToMatrix(r.r0);
    const Rotation3d R1 = math::rotationVectorToMatrix(r.r1);
    EXPECT_GE(ri.getAngle(), 0.0);
    // The interpolation takes the shorter way, so the angle stays within half a turn. The row with
    // 3.1 rad comes close to that bound, where the axis is hardest to recover.
    EXPECT_LE(ri.getAngle(), M_PI);
    // The axis has unit length because no row has equal ends. Equal ends give a zero axis, as the
    // next test shows.
    EXPECT_NEAR(ri.getAxis().norm(), 1.0, 1e-12);
    expectNear(ri.getRotationMatrix(0.0), R0, 1e-12, "start");
    expectNear(ri.getRotationMatrix(ri.getAngle()), R1, 1e-9, "end");
    // getRotation returns a rotation vector, so it is converted before it is compared with the end
    // matrix.
    expectNear(math::rotationVectorToMatrix(ri.getRotation(ri.getAngle())), R1, 1e-9, "end vector");
    // Half way is equally far from both ends.
    const Rotation3d half = ri.getRotationMatrix(ri.getAngle() / 2);
    EXPECT_NEAR(angleBetweenRotations(R0, half, 1.0), ri.getAngle() / 2, 1e-9);
    EXPECT_NEAR(angleBetweenRotations(half, R1, 1.0), ri.getAngle() / 2, 1e-9);
    // The angular velocity is the axis in base coordinates times the rate.
    expectNear(ri.getAngularVelocity(2.0), R0 * (ri.getAxis() * 2.0), 1e-15);
    // The sign carries through: a negative angular acceleration gives a vector against the axis.
    expectNear(ri.getAngularAcceleration(-1.0), R0 * (ri.getAxis() * -1.0), 1e-15);

    // The axis-angle form gives the same interpolation back.
    RotationInterpolation fromAxis;
    fromAxis.initFromAxisAngle(R0, ri.getAxis(), ri.getAngle());
    expectNear(fromAxis.getEnd(), R1, 1e-9, "axis-angle end");
  }
}

TEST(RotationInterpolation, ZeroRotationAndTheLongWay) {
  RotationInterpolation same;
  same.init(rot(0.2, 0.3, 0.4), rot(0.2, 0.3, 0.4));
  EXPECT_EQ(same.getAngle(), 0.0);
  // With equal ends there is no direction to choose, and the axis is the zero vector and not an
  // arbitrary unit vector. Any angle, even 5 rad, then leaves the orientation as it was.
  EXPECT_EQ(same.getAxis(), Vector3d());
  for (double phi : {0.0, 1.0, 5.0}) expectNear(same.getRotation(phi), Vector3d(0.2, 0.3, 0.4), 1e-12);

  const Rotation3d R0 = rot(0.1, 0.0, 0.0);
  // The turn is multiplied on the right, so it is 1 rad about the start frame's own Z axis. The
  // short way is therefore 1 rad and the long way 2 pi - 1, about 5.28 rad, about the opposite
  // axis.
  const Rotation3d R1 = rot(0.1, 0.0, 0.0) * rot(0.0, 0.0, 1.0);
  RotationInterpolation shortWay;
  shortWay.init(R0, R1);
  RotationInterpolation longWay;
  // The preferred direction is opposite to the short axis, which makes the interpolation go round
  // the other way.
  longWay.initNear(R0, R1, -shortWay.getAxis());
  EXPECT_NEAR(longWay.getAngle(), 2 * M_PI - shortWay.getAngle(), 1e-12);
  expectNear(longWay.getAxis(), -shortWay.getAxis(), 1e-15);
  // Both ways end in the same orientation; only the angle and the axis tell them apart.
  expectNear(longWay.getRotationMatrix(longWay.getAngle()), R1, 1e-9, "long way end");
  // A preferred direction on the short side changes nothing.
  RotationInterpolation near;
  near.initWithPreferredAxis(R0, R1, shortWay.getAxis());
  EXPECT_EQ(near.getAngle(), shortWay.getAngle());

  // A copy keeps the long way.
  const RotationInterpolation copy = longWay;
  // The long way cannot be recovered from the two end orientations, which would give 1 rad again.
  // A copy therefore has to carry the angle and the axis themselves.
  EXPECT_EQ(copy.getAngle(), longWay.getAngle());
  EXPECT_EQ(copy.getAxis(), longWay.getAxis());
  EXPECT_GT(copy.getAngle(), M_PI);
}

// ---- Straight-line pose path ------------------------------------------------

TEST(LinePath, RatesForTranslationAndRotationDominantMoves) {
  // The start has zero orientation, so the rotation vector of each end pose is the whole rotation
  // of that row.
  const math::Transform3d start(Vector6d(0.1, 0.2, 0.3, 0.0, 0.0, 0.0));
  struct Row {
    const char* name;
    Vector6d end;
    double w;
    double length, kt, kr;
    bool translationDominant;
  };
  // The length is the larger of the translation and the weighted rotation, and the rates are
  // translation and angle per unit of length. The first row moves 0.5 and turns 0.1 rad, weighted
  // 0.01: length 0.5, rates 1 and 0.1 / 0.5 = 0.2. The second turns 1 rad with weight 0.2: length
  // 0.2, rotation rate 1 / 0.2 = 5. The third adds a translation of 0.01, hence a rate of 0.01 /
  // 0.2 = 0.05.
  const Row rows[] = {
      {"translation", {0.4, 0.6, 0.3, 0.0, 0.0, 0.1}, 0.1, 0.5, 1.0, 0.2, true},
      {"rotation", {0.1, 0.2, 0.3, 0.0, 1.0, 0.0}, 0.2, 0.2, 0.0, 5.0, false},
      {"rotation with some translation", {0.11, 0.2, 0.3, 1.0, 0.0, 0.0}, 0.2, 0.2, 0.05, 5.0, false},
      {"pure rotation without weight", {0.1, 0.2, 0.3, 0.0, 1.0, 0.0}, 0.0, 0.0, 0.0, 0.0, false},
      {"no motion", {0.1, 0.2, 0.3, 0.0, 0.0, 0.0}, 0.1, 0.0, 0.0, 0.0, false},
  };
  for (const Row& r : rows) {
    const LinePath p(start, math::Transform3d(r.end), r.w, 1e-6);
    EXPECT_NEAR(p.getLength(), r.length, 1e-12) << r.name;
    EXPECT_NEAR(p.getTranslationRate(), r.kt, 1e-12) << r.name;
    EXPECT_NEAR(p.getRotationRate(), r.kr, 1e-9) << r.name;
    EXPECT_EQ(p.isTranslationDominant(), r.translationDominant) << r.name;
    // A rotation with zero weight has no length and so does not count as motion, although its end
    // orientation differs from the start.
    EXPECT_EQ(p.isMoving(), r.length > 0.0) << r.name;
    const Vector6d s0 = p.getPose(0.0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(s0[i], start.toPose()[i], 1e-12) << r.name;
    if (r.length > 0.0) {
      const math::Transform3d end(p.getPose(p.getLength()));
      expectNear(end.translation, math::Transform3d(r.end).translation, 1e-12, r.name);
      expectNear(end.rotation, math::Transform3d(r.end).rotation, 1e-9, r.name);
      // In each moving row the dominant part has a rate of 1, for example 5 * 0.2 in the second
      // row, so 2.0 comes back as 2.0.
      EXPECT_NEAR(p.normalize(2.0), 2.0 / std::max(r.kt, r.kr * r.w), 1e-12) << r.name;
      EXPECT_EQ(p.getParameterRate(2.0), p.normalize(2.0));
    } else {
      // A path that does not move stays at the start, also in orientation.
      const Vector6d far = p.getPose(1.0);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(far[i], start.toPose()[i], 1e-12) << r.name;
      // Both rates are zero here, and the result is zero instead of a division by zero.
      EXPECT_EQ(p.normalize(2.0), 0.0) << r.name;
    }
  }
  // Velocity and acceleration: the rates times the path speed, no sd^2 term.
  const LinePath p(start, math::Transform3d(rows[0].end), 0.1, 1e-6);
  // The direction is (0.6, 0.8, 0), that is 0.3 and 0.4 over the length 0.5, so a path speed of 2
  // gives 1.2 and 1.6.
  const Vector6d v = p.getVelocity(0.2, 2.0);
  const Vector6d a = p.getAcceleration(0.2, 5.0, -1.0);
  EXPECT_NEAR(v[0], 0.6 * 2.0, 1e-12);
  EXPECT_NEAR(v[1], 0.8 * 2.0, 1e-12);
  EXPECT_NEAR(v[5], 0.2 * 2.0, 1e-12);
  // The path speed of 5 leaves no trace in the result; only the path acceleration of -1 counts,
  // because neither the direction nor the rotation axis changes along the line.
  EXPECT_NEAR(a[0], -0.6, 1e-12);
  EXPECT_NEAR(a[5], -0.2, 1e-12);
  EXPECT_EQ(p.poseAt(0.3), p.getPose(0.3));
}

TEST(LinePath, EqualWeightedRotationAndTranslationIsATie) {
  // Weight 1 makes the weighted rotation the angle itself; a translation of
  // exactly that length ties.
  const math::Transform3d start;
  const math::Transform3d turned(Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 0.5));
  // The angle is read back from a path and not written as 0.5. The translation then equals the
  // weighted rotation to the last bit, which a real tie needs.
  const double angle = LinePath(start, turned, 1.0, 1e-6).getRotationInterpolation().getAngle();
  const math::Transform3d end(turned.rotation, Vector3d(angle, 0.0, 0.0));
  const LinePath tie(start, end, 1.0, 1e-6);
  EXPECT_EQ(tie.getLength(), angle);
  EXPECT_EQ(tie.getTranslationRate(), 1.0);
  // On a tie the rotation counts as dominant; a translation has to be strictly longer to win.
  EXPECT_FALSE(tie.isTranslationDominant());
}

TEST(LinePath, PrintsStartAndEndAndRestoresTheStream) {
  const LinePath p(math::Transform3d(Vector6d(0.0, 0.5, 1.0, 0.0, 0.0, 0.0)),
                   math::Transform3d(Vector6d(0.25, -1.0, 2.0, 0.0, 0.0, 0.0)), 0.1, 1e-6);
  std::ostringstream os;
  p.printOn(os);
  // The text shows the two positions only, without the orientations.
  EXPECT_EQ(os.str(), "[0, 0.5, 1] -> [0.25, -1, 2]");
  std::ostringstream hex;
  hex << std::hex;
  p.printOn(hex);
  // The stream was set to hexadecimal before printing. If printOn left it decimal, 255 would
  // appear as 255 and not as ff.
  hex << 255;
  // The path's own text comes first in the stream, so only the last two characters are compared.
  EXPECT_EQ(hex.str().substr(hex.str().size() - 2), "ff");
}

// ---- Position paths ---------------------------------------------------------

TEST(LinePositionPath, LengthDirectionAndText) {
  LinePositionPath line(Vector3d(0.0, 0.0, 0.0), Vector3d(0.3, 0.4, 0.0));
  EXPECT_DOUBLE_EQ(line.getLength(), 0.5);
  expectNear(line.getPosition(0.25), Vector3d(0.15, 0.2, 0.0), 1e-15);
  // Speed 2 along the unit direction (0.6, 0.8, 0) gives 1.2 and 1.6, wherever on the line it is
  // asked for.
  expectNear(line.getVelocity(0.1, 2.0), Vector3d(1.2, 1.6, 0.0), 1e-15);
  std::ostringstream os;
  line.printOn(os);
  EXPECT_EQ(os.str(), "LinePositionPath: [0, 0, 0] -> [0.3, 0.4, 0]\n");
  // 0.05 mm: no length, the direction kept.
  line.init(Vector3d(1.0, 0.0, 0.0), Vector3d(1.0, 0.00005, 0.0));
  EXPECT_EQ(line.getLength(), 0.0);
  expectNear(line.getDirection(), Vector3d(0.0, 1.0, 0.0), 1e-9);
}

// Points on the circle at the right radius, start and end reached, the
// velocity tangent to the circle and of the path speed.
void expectCircle(const CircularPositionPath& c, const Vector3d& start, const Vector3d& end, const std::string& name) {
  expectNear(c.getPosition(0.0), start, 1e-12, name + " start");
  expectNear(c.getPosition(c.getLength()), end, 1e-9, name + " end");
  EXPECT_NEAR(c.getLength(), c.getRadius() * c.getAngle(), 1e-15) << name;
  // The arc's centre is the origin of its frame, and the arc turns about that frame's Z axis.
  const Vector3d centre = c.getFrame().translation;
  // Twenty-one evenly spaced points, including both ends.
  for (int i = 0; i <= 20; ++i) {
    const double s = c.getLength() * i / 20.0;
    const Vector3d p = c.getPosition(s);
    EXPECT_NEAR((p - centre).norm(), c.getRadius(), 1e-12) << name << " s=" << s;
    const Vector3d v = c.getVelocity(s, 2.0);
    EXPECT_NEAR(v.norm(), 2.0, 1e-12) << name << " s=" << s;
    // A velocity at right angles to the radius is tangent to the circle. This does not tell which
    // way round it runs, which the last check settles.
    EXPECT_NEAR(v.dot(p - centre), 0.0, 1e-12) << name << " s=" << s;
    // Counter-clockwise about the frame's Z axis.
    EXPECT_GT(math::cross(p - centre, v).dot(c.getFrame().rotation.getZAxis()), 0.0) << name;
  }
}

TEST(CircularPositionPath, FromTangentFollowsTheTangent) {
  struct Row {
    const char* name;
    Vector3d start, end, tangent;
    double angle;
  };
  // The arc's angle is twice the angle between tangent and chord. In the quarter row these are 45
  // degrees apart, giving 90. In the long-way row the tangent points 135 degrees away from the
  // chord, giving 270.
  const Row rows[] = {
      {"quarter", {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}, M_PI / 2},
      {"half", {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, M_PI},
      {"long way", {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {-1.0, 1.0, 0.0}, 3 * M_PI / 2},
      {"tilted", {0.1, 0.2, 0.3}, {0.5, -0.1, 0.6}, {0.0, 0.3, 1.0}, -1.0},
  };
  for (const Row& r : rows) {
    CircularPositionPath c;
    c.fromTangent(r.start, r.end, r.tangent);
    expectCircle(c, r.start, r.end, r.name);
    // A negative angle in the table marks a case without an expected value; its other properties
    // are still checked.
    if (r.angle > 0.0) {
      EXPECT_NEAR(c.getAngle(), r.angle, 1e-12) << r.name;
    }
    const Vector3d v0 = c.getVelocity(0.0, 1.0);
    // Both vectors have unit length, so a product of 1 means the same direction and not merely the
    // same line.
    EXPECT_NEAR(v0.dot(r.tangent.normalized()), 1.0, 1e-12) << r.name;
    CircularPositionPath same;
    // The same data with the tangent ahead of the end point. The arguments are all vectors, so the
    // compiler would not notice a swap.
    same.fromPointTangentAndEnd(r.start, r.tangent, r.end);
    EXPECT_EQ(same.getRadius(), c.getRadius());
  }
}

TEST(CircularPositionPath, FromThreePointsPassesTheViaPoint) {
  struct Row {
    const char* name;
    Vector3d start, via, end;
    double angle;
  };
  // The via point decides which way round the arc goes. In the row beyond a half turn the start
  // lies at 0, the via point at 180 and the end at 270 degrees, so the arc covers 270 degrees and
  // not the 90 of the direct way.
  const Row rows[] = {
      {"semicircle", {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {-1.0, 0.0, 0.0}, M_PI},
      {"short arc", {1.0, 0.0, 0.0}, {std::cos(0.3), std::sin(0.3), 0.0}, {0.0, 1.0, 0.0}, M_PI / 2},
      {"beyond a half turn", {1.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, 3 * M_PI / 2},
      {"in space", {0.3, 0.1, 0.2}, {0.5, 0.4, 0.1}, {0.2, 0.6, 0.5}, -1.0},
  };
  for (const Row& r : rows) {
    CircularPositionPath c;
    c.fromThreePoints(r.start, r.via, r.end);
    expectCircle(c, r.start, r.end, r.name);
    if (r.angle > 0.0) {
      EXPECT_NEAR(c.getAngle(), r.angle, 1e-12) << r.name;
    }
    // The via point lies on the arc between start and end.
    EXPECT_NEAR((r.via - c.getFrame().translation).norm(), c.getRadius(), 1e-12) << r.name;
    // The angle is measured from the start in the arc's own sense of rotation. In the semicircle
    // row the via point is at 90 degrees of 180.
    EXPECT_LT(trajectory::arcAngleAboutAxis(r.start, r.via, c.getFrame()), c.getAngle()) << r.name;
  }
}

TEST(CircularPositionPath, RadiusErrors) {
  struct Row {
    const char* name;
    std::function<void(CircularPositionPath&)> build;
    const char* payload;
  };
  // Points or tangents that leave no bend give an infinite radius. A tiny chord gives a vanishing
  // one: with the tangent at right angles to a chord of 1e-9 the arc is a half circle of radius
  // 5e-10.
  const Row rows[] = {
      {"collinear forward", [](CircularPositionPath& c) { c.fromThreePoints({0, 0, 0}, {1, 0, 0}, {2, 0, 0}); },
       "infinite_radius_in_circular_path"},
      {"collinear turning back", [](CircularPositionPath& c) { c.fromThreePoints({0, 0, 0}, {1, 0, 0}, {0.5, 0, 0}); },
       "infinite_radius_in_circular_path"},
      {"tangent along the chord", [](CircularPositionPath& c) { c.fromTangent({0, 0, 0}, {1, 0, 0}, {2, 0, 0}); },
       "infinite_radius_in_circular_path"},
      {"tiny chord", [](CircularPositionPath& c) { c.fromTangent({0, 0, 0}, {0, 1e-9, 0}, {1, 0, 0}); },
       "zero_radius_in_circular_path"},
      {"tangent parallel to the line",
       [](CircularPositionPath& c) { c.fromTangentToLine({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}); },
       "infinite_radius_in_circular_path"},
      {"straight biarc: the second arc would lie along its chord",
       [](CircularPositionPath&) {
         // This case needs two arcs, a line and a composite, so it builds into locals and leaves
         // the arc it is handed alone.
         CircularPositionPath a, b;
         LinePositionPath line;
         CompositePositionPath path;
         trajectory::buildBlendedCompositePath({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, a, b, line, path);
       },
       "infinite_radius_in_circular_path"},
      {"start on the line",
       [](CircularPositionPath& c) { c.fromTangentToLine({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}); },
       "zero_radius_in_circular_path"},
  };
  for (const Row& r : rows) {
    CircularPositionPath c;
    // A known arc with radius 0.5 and angle 1, hence length 0.5, is stored first, so that a build
    // which fails halfway would be noticed by the checks at the end.
    c.setArc(math::Transform3d(), 0.5, 1.0);
    try {
      r.build(c);
      // Reaching this line means the build did not throw. The failure is recorded without ending
      // the test, so the remaining rows still run.
      ADD_FAILURE() << r.name << ": no exception";
    } catch (const runtime::RuntimeException& e) {
      // The payload is the error's name followed by a colon.
      EXPECT_EQ(e.getPayload(), std::string(r.payload) + ":") << r.name;
    }
    // Nothing is stored on failure.
    EXPECT_EQ(c.getRadius(), 0.5) << r.name;
    EXPECT_EQ(c.getLength(), 0.5) << r.name;
  }
}

TEST(CircularPositionPath, TangentToLineTouchesTheLine) {
  struct Row {
    Vector3d start, tangent, q1, q2;
  };
  // The order of the two line points matters. In the first row the line runs against the tangent
  // at distance 1, which gives a half circle of radius 0.5 touching at (0, 1, 0). The same line
  // given in the tangent's direction is one of the infinite-radius errors above.
  const Row rows[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}},
      {{0.1, 0.2, 0.0}, {1, 1, 0}, {1, 0, 0}, {1, 3, 0}},
  };
  for (const Row& r : rows) {
    CircularPositionPath c;
    // The touching point is not an input: the arc finds it and returns it, and it is then used as
    // the expected end.
    const Vector3d touch = c.fromTangentToLine(r.start, r.tangent, r.q1, r.q2);
    expectCircle(c, r.start, touch, "tangent to line");
    EXPECT_NEAR(math::distanceToLine(touch, r.q1, r.q2), 0.0, 1e-12);
    // At the touching point the arc runs along the line.
    const Vector3d v = c.getVelocity(c.getLength(), 1.0);
    // The cross product of two unit vectors vanishes when they are parallel, whichever way each of
    // them points.
    EXPECT_NEAR(math::cross(v, (r.q2 - r.q1).normalized()).norm(), 0.0, 1e-9);
    CircularPositionPath alias;
    EXPECT_EQ(alias.tangentToLine(r.start, r.tangent, r.q1, r.q2), touch);
  }
}

TEST(CircularPositionPath, ArcAngleAboutTheFrameAxisAndText) {
  const math::Transform3d frame;
  EXPECT_NEAR(trajectory::arcAngleAboutAxis({1, 0, 0}, {0, 1, 0}, frame), M_PI / 2, 1e-15);
  // The angle runs from 0 up to a full turn in one sense, so a point a quarter turn behind gives 3
  // pi / 2 and not -pi / 2.
  EXPECT_NEAR(trajectory::arcAngleAboutAxis({1, 0, 0}, {0, -1, 0}, frame), 3 * M_PI / 2, 1e-15);
  // The points lie at distances 2 and 1 from the axis. Only their directions count, which are
  // opposite.
  EXPECT_NEAR(trajectory::arcAngleAbout({2, 0, 0}, {-1, 0, 0}, frame), M_PI, 1e-15);
  CircularPositionPath c;
  // Centre (1, 0, 0), radius 2 and a quarter turn: the arc leads from (3, 0, 0) to (1, 2, 0), with
  // length 2 * pi / 2 = pi.
  c.setArc(math::Transform3d(Rotation3d::identity(), Vector3d(1, 0, 0)), 2.0, M_PI / 2);
  EXPECT_EQ(c.getLength(), M_PI);
  std::ostringstream os;
  c.printOn(os);
  std::ostringstream expected;
  // The end's X is written as a formula because the cosine of the rounded pi / 2 is not exactly
  // zero. The expected text is formed by the same stream rules as the printed one.
  expected << "CircularPositionPath: \n"
           << "  from      = [3, 0, 0]\n"
           << "  to        = [" << 1 + 2 * std::cos(M_PI / 2) << ", 2, 0]\n"
           << "  radius    = 2\n"
           << "  center.p  = [1, 0, 0]\n"
           << "  angle     = " << M_PI / 2 << " (90\u00b0)\n"
           << "  length    = " << M_PI << "\n";
  EXPECT_EQ(os.str(), expected.str());
}

TEST(CompositePositionPath, SecondPartContinuesAfterTheFirst) {
  const LinePositionPath line(Vector3d(0, 0, 0), Vector3d(1, 0, 0));
  CircularPositionPath arc;
  // The chord from (1, 0, 0) to (2, 1, 0) lies at 45 degrees to the tangent, so this is a quarter
  // circle of radius 1 and length pi / 2.
  arc.fromTangent(Vector3d(1, 0, 0), Vector3d(2, 1, 0), Vector3d(1, 0, 0));
  CompositePositionPath composite;
  // The composite refers to the parts by address, so line and arc have to live as long as it is
  // used.
  composite.setParts(&line, &arc);
  EXPECT_DOUBLE_EQ(composite.getLength(), 1.0 + M_PI / 2);
  expectNear(composite.getPosition(0.5), Vector3d(0.5, 0, 0), 1e-15);
  // Distance 1.0 is the hand-over from line to arc, where both parts give the same point.
  expectNear(composite.getPosition(1.0), Vector3d(1, 0, 0), 1e-12);
  expectNear(composite.getPosition(composite.getLength()), Vector3d(2, 1, 0), 1e-12);
  expectNear(composite.getVelocity(1.0 + M_PI / 2, 1.0), Vector3d(0, 1, 0), 1e-12);
  // Nested composites.
  CompositePositionPath outer;
  outer.setParts(&composite, &line);
  // The distance handed to the second part is counted from that part's own start. The line begins
  // at the origin although the composite ended at (2, 1, 0), so the result jumps: setParts joins
  // the parts without moving them or checking that they meet.
  expectNear(outer.getPosition(composite.getLength() + 0.25), Vector3d(0.25, 0, 0), 1e-15);
  std::ostringstream os;
  composite.printOn(os);
  // Searching backwards from position 0 can match only at the very beginning, so this tests the
  // start of the text and leaves the arc's details open.
  EXPECT_EQ(os.str().rfind("CompositePositionPath:\npath1: LinePositionPath: [0, 0, 0] -> [1, 0, 0]\n\npath2: "
                           "CircularPositionPath: \n",
                           0),
            0u);
}

TEST(BlendedCompositePath, BiarcIsTangentContinuous) {
  struct Row {
    const char* name;
    Vector3d p0, d0, p1, d1;
  };
  const Row rows[] = {
      {"S-shape", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 0, 0}},
      {"C-shape", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
      {"in space", {0.1, 0.0, 0.3}, Vector3d(1, 1, 0).normalized(), {0.5, 0.2, 0.6}, Vector3d(0, 0.6, 0.8)},
      // Both directions nearly across the chord: legs 2.5 times the chord.
      {"long legs", {0, 0, 0}, Vector3d(0.1, 1, 0).normalized(), {1, 0, 0}, Vector3d(0.1, 1, 0).normalized()},
      // A hand-over that leaves sideways and back before it turns in.
      {"turning back", {0, 0, 0}, Vector3d(-0.3, 1, 0.2).normalized(), {0.004, 0.001, 0}, {1, 0, 0}},
      // A joint move's blend handed to a process move: both directions
      // against the chord, the middle leg almost against the exit.
      {"joint move hand-over", {-0.070503657, -0.452923017, 0.300349805},
       Vector3d(0.542742566, -0.009066497, 0.839850168), {-0.071834, -0.432534, 0.307981},
       Vector3d(0.569936289, -0.515864825, 0.639574944)},
  };
  for (const Row& r : rows) {
    CircularPositionPath a, b;
    LinePositionPath line;
    CompositePositionPath path;
    // The caller supplies the storage for the arcs and the line, and the composite is set to point
    // into it.
    trajectory::buildBlendedCompositePath(r.p0, r.d0, r.p1, r.d1, a, b, line, path);
    EXPECT_EQ(path.getFirst(), &a) << r.name;
    EXPECT_EQ(path.getSecond(), &b) << r.name;
    expectNear(path.getPosition(0.0), r.p0, 1e-12, r.name);
    expectNear(path.getPosition(path.getLength()), r.p1, 1e-9, r.name);
    // With path speed 1 the velocity is the direction itself. It can be compared directly with d0
    // and d1 because the table gives these as unit vectors.
    expectNear(path.getVelocity(0.0, 1.0), r.d0, 1e-9, r.name);
    expectNear(path.getVelocity(path.getLength(), 1.0), r.d1, 1e-5, r.name);
    // At the joint both arcs share the point and the direction.
    const double joint = path.getFirstLength();
    // The end of the first arc and the start of the second are evaluated separately, so a gap or a
    // kink between them would show here.
    expectNear(a.getPosition(a.getLength()), b.getPosition(0.0), 1e-9, r.name);
    expectNear(a.getVelocity(a.getLength(), 1.0), b.getVelocity(0.0, 1.0), 1e-5, r.name);
    // nextafter gives the largest number below the joint, so the two distances lie side by side
    // across the hand-over and their positions must agree.
    expectNear(path.getPosition(std::nextafter(joint, 0.0)), path.getPosition(joint), 1e-9, r.name);
  }
}

// ---- Records ----------------------------------------------------------------

TEST(PathMotionRecord, SamplesAndFindsDistances) {
  // The line covers 0.6 and 0.8 at right angles, so its length is 1 and its direction (0, 0.6,
  // 0.8).
  const LinePositionPath line(Vector3d(0.1, 0.0, 0.0), Vector3d(0.1, 0.6, 0.8));
  const trajectory::TrapProfile profile(line.getLength(), 0.5, 1.0, 1.0, 0.0, false);
  trajectory::PathMotionRecord record;
  record.init(&line, &profile);
  const double T = profile.getDuration();
  EXPECT_EQ(record.profileDuration(), T);
  EXPECT_EQ(record.pathLength(), 1.0);
  // The record keeps the address of the profile it was given, not a copy, so the profile has to
  // outlive it.
  EXPECT_EQ(record.motionProfile(), &profile);
  expectNear(record.position(T), Vector3d(0.1, 0.6, 0.8), 1e-12);
  expectNear(record.velocity(1.0), Vector3d(0, 0.6, 0.8) * profile.getVel(1.0), 1e-15);
  // The distance between two times comes from the profile alone; the shape of the path plays no
  // part.
  EXPECT_DOUBLE_EQ(record.pathDistanceBetween(0.5, 1.5), profile.getPos(1.5) - profile.getPos(0.5));
  for (double x : {0.0, 0.1, 0.5, 0.9}) {
    // On a straight line the distance along the path equals the straight distance between the
    // points, so the time found can be checked by position.
    EXPECT_NEAR((record.position(record.timeAtDistanceFromStart(x)) - record.position(0.0)).norm(), x, 1e-7) << x;
    EXPECT_NEAR((record.position(record.timeAtDistanceFromEnd(x)) - record.position(T)).norm(), x, 1e-7) << x;
  }
  std::ostringstream os;
  record.printOn(os);
  // The record's text lacks the path's type name that the line prints by itself.
  EXPECT_EQ(os.str(), "[0.1, 0, 0] -> [0.1, 0.6, 0.8]\n");

  // Over a pose path the position is the pose's first three values.
  const LinePath pose(math::Transform3d(), math::Transform3d(Vector6d(0.3, 0.4, 0.0, 0.0, 0.0, 0.2)), 0.1, 1e-6);
  trajectory::PositionMotion onPose;
  onPose.init(&pose, &profile);
  EXPECT_EQ(onPose.pathLength(), pose.getLength());
  // The pose path has length 0.5, so its direction is (0.6, 0.8, 0), scaled by the distance the
  // profile has reached.
  expectNear(onPose.position(0.7), Vector3d(0.6, 0.8, 0.0) * profile.getPos(0.7), 1e-15);
}

TEST(RotationMotionRecord, TurnsWithTheProfile) {
  RotationInterpolation ri;
  ri.init(rot(0.0, 0.0, 0.0), rot(0.0, 0.0, 1.2));
  // For a rotation the profile's distance is an angle, here 1.2 rad, and its speed is an angular
  // speed.
  const trajectory::TrapProfile profile(ri.getAngle(), 1.0, 2.0, 2.0, 0.0, false);
  trajectory::OrientationMotion record;
  record.init(&ri, &profile);
  EXPECT_EQ(record.duration(), profile.getDuration());
  EXPECT_EQ(record.angle(), ri.getAngle());
  EXPECT_EQ(record.axis(), ri.getAxis());
  expectNear(record.rotation(record.duration()), Vector3d(0, 0, 1.2), 1e-12);
  // The turn starts at zero orientation and runs about Z, so the rotation vector's third value is
  // the angle turned so far and can be compared with the profile directly.
  expectNear(record.rotation(0.4), Vector3d(0, 0, profile.getPos(0.4)), 1e-12);
  expectNear(record.angularVelocity(0.4), Vector3d(0, 0, profile.getVel(0.4)), 1e-15);
}

// Copies of composites and records point to the parts their creator keeps;
// destroying the original copy leaves the copy usable (checked under the
// address sanitizer).
TEST(PathCopies, CopiesOutliveTheirOriginals) {
  // The arcs, the line, the interpolation and the profile live to the end of the test. The
  // composite and the records go on the heap, so that each can be destroyed at a chosen moment.
  CircularPositionPath a, b;
  LinePositionPath line;
  RotationInterpolation ri;
  ri.init(rot(0, 0, 0), rot(0.4, 0, 0));
  const trajectory::TrapProfile profile(1.0, 0.5, 1.0, 1.0, 0.0, false);
  auto composite = std::make_unique<CompositePositionPath>();
  trajectory::buildBlendedCompositePath({0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 0, 0}, a, b, line, *composite);
  auto positionRecord = std::make_unique<trajectory::PathMotionRecord>();
  // The record receives the composite's address. Copies of the record will point to this same
  // composite, not to a copy of it.
  positionRecord->init(composite.get(), &profile);
  auto rotationRecord = std::make_unique<trajectory::RotationMotionRecord>();
  rotationRecord->init(&ri, &profile);
  // The expected position is taken while the original composite still exists, for use after it is
  // gone.
  const Vector3d expected = composite->getPosition(profile.getPos(1.3));

  const CompositePositionPath compositeCopy = *composite;
  const trajectory::PathMotionRecord recordCopy = *positionRecord;
  const trajectory::RotationMotionRecord rotationCopy = *rotationRecord;
  // The copy points to the arc itself and not into the composite it was copied from, which is why
  // it can outlive that composite.
  EXPECT_EQ(compositeCopy.getFirst(), &a);
  positionRecord.reset();
  rotationRecord.reset();
  // The copied record still uses the composite it was given (kept alive
  // here); the copied composite reads the arcs directly.
  for (double t = 0.0; t <= profile.getDuration(); t += 0.1) {
    // The copied record still follows the original composite here, so that composite must not be
    // released before this loop has ended.
    EXPECT_EQ(recordCopy.position(t), composite->getPosition(profile.getPos(t)));
    EXPECT_TRUE(std::isfinite(rotationCopy.rotation(t)[0]));
  }
  // From here on the copied record must not be used, since its composite is gone. The copied
  // composite still works because the arcs remain.
  composite.reset();
  // Exact equality is fair because the same arcs are evaluated at the same distance.
  EXPECT_EQ(compositeCopy.getPosition(profile.getPos(1.3)), expected);
}

// ---- Profile-based Cartesian trajectory ------------------------------------

TEST(ProfileBasedCartesianTrajectory, SamplesThePathAndFindsPathLengths) {
  const FakeToolConf tool(0.1);
  const math::Transform3d start(Vector6d(0.2, 0.0, 0.4, 0.0, 0.0, 0.0));
  const math::Transform3d end(Vector6d(0.5, 0.4, 0.4, 0.0, 0.0, 0.3));
  // The move covers 0.3 and 0.4, so its length is 0.5. The turn of 0.3 rad at radius 0.1 counts as
  // 0.03 and does not dominate.
  const LinePath path(start, end, tool.getEquivalentRadius(), 1e-6);
  const trajectory::TrapProfile trap(path.getLength(), 0.25, 1.0, 1.0, 0.0, false);
  const trajectory::JerkLimitedProfile jerk(path.getLength(), 0.25, 1.0, 1.0, 5.0, 5.0);
  // The same checks run over a trapezoidal and a jerk-limited profile, so none of them may depend
  // on the shape of the speed curve.
  for (const trajectory::CartesianProfileVariant& profile :
       {trajectory::CartesianProfileVariant(trap), trajectory::CartesianProfileVariant(jerk)}) {
    const trajectory::ProfileBasedCartesianTrajectory traj(path, profile, &tool);
    const double T = traj.getDuration();
    EXPECT_EQ(T, profile.get().getDuration());
    EXPECT_EQ(traj.getProfileOrder(), profile.index() == 1 ? 1 : 2);
    EXPECT_EQ(traj.getLength(), 0.5);
    EXPECT_TRUE(traj.isTranslationDominant());
    EXPECT_EQ(traj.getToolEquivalentRadius(), 0.1);
    const math::Transform3d last(traj.getPose(T));
    expectNear(last.translation, end.translation, 1e-12);
    expectNear(last.rotation, end.rotation, 1e-9);
    // A time well inside the move, away from the ends where speed is zero and a wrong factor would
    // go unnoticed.
    const double t = 0.3 * T;
    const Vector6d vel = traj.getVel(t);
    // The X share of the direction is 0.3 / 0.5 = 0.6; the Y share used for the acceleration is
    // 0.4 / 0.5 = 0.8.
    EXPECT_NEAR(vel[0], 0.6 * profile.get().getVel(t), 1e-15);
    EXPECT_NEAR(traj.getAcc(t)[1], 0.8 * profile.get().getAcc(t), 1e-15);
    EXPECT_EQ(traj.getPhase(t), profile.get().getPhase(t));
    EXPECT_EQ(&traj.getVelocityProfile() == nullptr, false);

    // Zero distance gives exactly the start time and, from the other side, exactly the duration.
    EXPECT_EQ(traj.getTimeFromPathLength(0.0), 0.0);
    EXPECT_EQ(traj.getTimeFromPathLengthToEnd(0.0), T);
    for (double x : {0.05, 0.25, 0.45}) {
      // Only the position is taken from the pose, since in a translation-dominant move distances
      // are measured by translation.
      auto position = [&](double time) {
        const Vector6d p = traj.getPose(time);
        return Vector3d(p[0], p[1], p[2]);
      };
      const double ts = traj.getTimeFromPathLength(x);
      const double te = trajectory::timeFromPathLengthToEnd(traj, x);
      EXPECT_NEAR((position(ts) - position(0.0)).norm(), x, 5e-5) << x;
      // This time is the one at which x is still left to travel, so the distance is measured from
      // the end position.
      EXPECT_NEAR((position(te) - position(T)).norm(), x, 5e-5) << x;
      // The free function has to give the same time as the member, without any difference in
      // rounding.
      EXPECT_EQ(trajectory::timeFromPathLength(traj, x), ts);
    }
  }
}

TEST(ProfileBasedCartesianTrajectory, RotationDominantSearchUsesTheEquivalentRadius) {
  const FakeToolConf tool(0.2);
  const math::Transform3d start(Vector6d(0.2, 0.0, 0.4, 0.0, 0.0, 0.0));
  const math::Transform3d end(Vector6d(0.2, 0.0, 0.4, 0.0, 1.0, 0.0));
  const LinePath path(start, end, tool.getEquivalentRadius(), 1e-6);
  // The pose only turns, by 1 rad, so the length is 0.2 * 1 = 0.2. The checks below rest on the
  // rotation being dominant.
  ASSERT_FALSE(path.isTranslationDominant());
  // Symmetric trapezoid: half the rotation is done at half the duration.
  const trajectory::TrapProfile trap(path.getLength(), 0.1, 0.5, 0.5, 0.0, false);
  const trajectory::ProfileBasedCartesianTrajectory traj(path, trap, &tool);
  const double alpha = path.getRotationInterpolation().getAngle();
  // Distances are angles times the equivalent radius. With an angle of 1 rad, 0.2 * 1 / 2 = 0.1
  // stands for half the turn, which a symmetric profile reaches at half the duration.
  EXPECT_NEAR(traj.getTimeFromPathLength(0.2 * alpha / 2), traj.getDuration() / 2, 1e-3);
  EXPECT_NEAR(traj.getTimeFromPathLengthToEnd(0.2 * alpha / 2), traj.getDuration() / 2, 1e-3);
  // A distance of 0.2 * 0.25 = 0.05 stands for a turn of 0.25 rad, which is then measured on the
  // pose itself.
  const double t = traj.getTimeFromPathLength(0.2 * 0.25);
  const Rotation3d at = math::rotationVectorToMatrix(traj.getPose(t));
  EXPECT_NEAR(angleBetweenRotations(start.rotation, at, 1.0), 0.25, 5e-5);
}

TEST(ProfileBasedCartesianTrajectory, ContainersAndAnEmptyProfile) {
  const FakeToolConf tool(0.1);
  const LinePath path(math::Transform3d(), math::Transform3d(Vector6d(0.1, 0, 0, 0, 0, 0)), 0.1, 1e-6);
  const trajectory::CartesianProfileVariant none;
  const trajectory::ProfileBasedCartesianTrajectory empty(path, none, &tool);
  // Building a trajectory around an empty profile container succeeds; the exception comes with the
  // first query that needs the profile.
  EXPECT_THROW(empty.getDuration(), container::InvalidVariantContainerContents);
  EXPECT_THROW(empty.getPose(0.0), container::InvalidVariantContainerContents);

  const trajectory::ProfileBasedCartesianTrajectory traj(
      path, trajectory::TrapProfile(0.1, 0.1, 1.0, 1.0, 0.0, false), &tool);
  const trajectory::CartesianTrajectoryVariant held = traj;
  // The container reports by its index which kind of trajectory it holds.
  EXPECT_EQ(held.index(), 1u);

  {
    trajectory::CartTrajectorySegment segment(held, 0.5, 1.0);
    // The segment's time zero is the trajectory's time 0.5, the segment's start, so both queries
    // must give the same pose.
    EXPECT_EQ(segment.getPose(0.0), traj.getPose(0.5));
  }
}

}  // namespace
