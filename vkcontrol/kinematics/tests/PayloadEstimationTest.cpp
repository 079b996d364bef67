/*
 * Checks that a payload's mass and centre of gravity can be fitted to force and torque readings
 * taken at several orientations. readings() makes exact wrenches for a known payload plus a
 * constant sensor offset, and estimate() sends them with the sample poses through
 * estimatePayload(), so the result can be compared with what went in. Other tests cover the limits
 * of the search, unusable samples, the change into sensor frames, the residual sums and the text
 * forms. A LogCapture has to exist before the call whose log line it counts.
 */
#include "vkcontrol/kinematics/PayloadEstimation.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"

namespace {

using kinematics::PayloadEstimation;
using kinematics::PayloadEstimationData;
using kinematics::PayloadEstimationResult;

// Both error fields hold this value when the input data is rejected. A valid but unfittable single
// sample reports 0 instead.
constexpr double kWorst = std::numeric_limits<double>::max();
// Despite the name it carries the magnitude as well, so multiplying by a mass gives the weight:
// 2.5 kg gives 24.55 N along -z.
const math::Vector3d kGravityDirection(0.0, 0.0, -9.82);

// Four clearly different sensor orientations.
std::vector<math::Transform3d> samplePoses() {
  // Other tests pick these by index and count on there being four. The first has no rotation, so
  // there the sensor axes equal the base axes.
  return {math::Transform3d(math::Vector6d(0.4, 0.1, 0.5, 0.0, 0.0, 0.0)),
          math::Transform3d(math::Vector6d(0.3, -0.2, 0.4, 1.2, 0.0, 0.0)),
          math::Transform3d(math::Vector6d(0.1, 0.2, 0.6, 0.0, -1.3, 0.4)),
          math::Transform3d(math::Vector6d(-0.2, 0.3, 0.5, 0.7, 0.9, -1.1))};
}

// What a sensor with a constant offset reads for a payload of this mass and
// centre of gravity at the given orientations.
std::vector<math::Vector6d> readings(const std::vector<math::Transform3d>& poses, double mass,
                                     const math::Vector3d& cog) {
  // The offset is the same in each sample, so it cancels when two samples are subtracted. The
  // residual sums compare such differences.
  const math::Vector6d offset(1.5, -2.0, 0.7, 0.05, 0.11, -0.03);
  std::vector<math::Vector6d> w;
  for (const math::Transform3d& pose : poses) {
    // The transposed rotation turns the weight from base into sensor axes. The torque is cog x f:
    // 2 kg at (0.1, 0, 0) in the unrotated pose gives f = (0, 0, -19.64) and t = (0, 1.964, 0). A
    // centre of gravity on z gives no torque in that pose, which is why tilted poses are needed.
    const math::Vector3d f = pose.rotation.transpose() * kGravityDirection * mass;
    const math::Vector3d t = math::cross(cog, f);
    w.push_back(math::Vector6d(f[0], f[1], f[2], t[0], t[1], t[2]) + offset);
  }
  return w;
}

PayloadEstimationResult estimate(double mass, const math::Vector3d& cog) {
  const std::vector<math::Transform3d> poses = samplePoses();
  return PayloadEstimation::estimatePayload(PayloadEstimationData(poses, readings(poses, mass, cog), kGravityDirection));
}

// The readings have no noise, so the reported errors must be almost zero, while mass and position
// get the wider tolerances of 10 g and 1 mm.
TEST(PayloadEstimation, FitsMassAndCentreOfGravityDespiteSensorOffset) {
  const math::Vector3d cog(0.012, -0.034, 0.056);
  const PayloadEstimationResult r = estimate(2.5, cog);
  EXPECT_TRUE(r.isSuccces());
  EXPECT_NEAR(r.mass, 2.5, 0.01);
  EXPECT_NEAR(r.massError, 0.0, 1e-6);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(r.centerOfGravity[i], cog[i], 0.001) << i;
  EXPECT_LT(r.centerOfGravityError, 1e-6);
}

// The search reaches 21.1 kg and 1.11 m per coordinate: a result there keeps
// its numbers but is no success. Values whose first pass is at its edge
// (0 kg, 20.3 kg) are refined and succeed.
TEST(PayloadEstimation, ResultAtTheSearchEdgeIsNoSuccess) {
  struct Case {
    double mass;
    math::Vector3d cog;
    double expectedMass;
    double expectedX;
    bool success;
  };
  const Case cases[] = {
      {25.0, {0.0, 0.0, 0.05}, 21.1, 0.0, false},
      {2.0, {1.5, 0.0, 0.05}, 2.0, 1.11, false},
      {2.0, {-1.3, 0.0, 0.05}, 2.0, -1.11, false},
      {20.3, {0.0, 0.0, 0.05}, 20.3, 0.0, true},
      {2.0, {1.05, 0.0, 0.05}, 2.0, 1.05, true},
  };
  for (const Case& c : cases) {
    const PayloadEstimationResult r = estimate(c.mass, c.cog);
    // Flag and numbers are checked apart, because a limited result still looks plausible: 25 kg
    // comes back as 21.1 kg, and just the flag shows that it is not the payload.
    EXPECT_EQ(r.isSuccces(), c.success) << c.mass << " " << c.cog[0];
    EXPECT_NEAR(r.mass, c.expectedMass, 1e-9) << c.mass;
    EXPECT_NEAR(r.centerOfGravity[0], c.expectedX, 1e-9) << c.cog[0];
  }
}

// At 0.05 kg the weight is about 0.49 N, too little for a useful lever arm. The centre of gravity
// is then reported as the origin with zero error, while the fitted mass of 0.05 is kept.
TEST(PayloadEstimation, EmptyFlangeGivesZeroMassAndOrigin) {
  const PayloadEstimationResult r = estimate(0.05, math::Vector3d(0.1, 0.1, 0.1));
  EXPECT_TRUE(r.isSuccces());
  EXPECT_NEAR(r.mass, 0.05, 1e-9);
  EXPECT_EQ(r.centerOfGravity, math::Vector3d());
  EXPECT_EQ(r.centerOfGravityError, 0.0);
}

// One sample has no difference to another, so payload and sensor offset cannot be separated. The
// data counts as valid, yet the result is unsuccessful with mass and mass error 0.
TEST(PayloadEstimation, SingleSampleIsValidButNoSuccess) {
  const std::vector<math::Transform3d> poses{samplePoses()[1]};
  const PayloadEstimationData data(poses, readings(poses, 3.0, math::Vector3d(0.0, 0.0, 0.1)), kGravityDirection);
  EXPECT_TRUE(data.isValid());
  const PayloadEstimationResult r = PayloadEstimation::estimatePayload(data);
  EXPECT_FALSE(r.isSuccces());
  EXPECT_EQ(r.mass, 0.0);
  EXPECT_EQ(r.massError, 0.0);
  EXPECT_EQ(r.centerOfGravity, math::Vector3d());
}

TEST(PayloadEstimation, InvalidDataFailsWithItsLogLine) {
  const std::vector<math::Transform3d> poses = samplePoses();
  const std::vector<math::Vector6d> w = readings(poses, 2.0, math::Vector3d());
  // The third pose repeats the first, so two of the three samples carry the same information. The
  // variant below fails by a small margin: 0.5 rad against pi/6, about 0.524.
  std::vector<math::Transform3d> sameTwice{poses[0], poses[1], poses[0]};
  // Three samples need rotation vectors more than pi/6 apart.
  std::vector<math::Transform3d> tooClose{poses[0], math::Transform3d(math::Vector6d(0, 0, 0, 0.5, 0, 0)), poses[2]};
  // The other three poses stay as they were, so the NaN entry is the one reason for rejection.
  math::Transform3d broken = poses[3];
  broken.rotation(1, 1) = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    PayloadEstimationData data;
  };
  const Case cases[] = {
      {"no samples", PayloadEstimationData({}, {}, kGravityDirection)},
      {"no wrenches", PayloadEstimationData(poses, {}, kGravityDirection)},
      {"fewer wrenches", PayloadEstimationData(poses, {w[0], w[1]}, kGravityDirection)},
      {"zero gravity", PayloadEstimationData(poses, w, math::Vector3d())},
      {"repeated orientation", PayloadEstimationData(sameTwice, {w[0], w[1], w[2]}, kGravityDirection)},
      {"orientations too close", PayloadEstimationData(tooClose, {w[0], w[1], w[2]}, kGravityDirection)},
      {"NaN rotation", PayloadEstimationData({poses[0], poses[1], poses[2], broken}, w, kGravityDirection)},
  };
  for (const Case& c : cases) {
    // Each case gets a new capture, so lines do not add up over the loop. It also spans the direct
    // isValid() call, so a count of one shows that the line comes from the estimate and not from
    // the check itself.
    utility::LogCapture capture;
    EXPECT_FALSE(c.data.isValid()) << c.name;
    const PayloadEstimationResult r = PayloadEstimation::estimatePayload(c.data);
    EXPECT_FALSE(r.isSuccces()) << c.name;
    EXPECT_EQ(r.mass, 0.0) << c.name;
    EXPECT_EQ(r.massError, kWorst) << c.name;
    EXPECT_EQ(r.centerOfGravity, math::Vector3d()) << c.name;
    EXPECT_EQ(r.centerOfGravityError, kWorst) << c.name;
    EXPECT_EQ(capture.count("estimatePayload() - input data was not valid"), 1u) << c.name;
  }
  // A NaN reading leaves every residual NaN: nothing was fitted.
  std::vector<math::Vector6d> nanReading = w;
  nanReading[2][1] = std::numeric_limits<double>::quiet_NaN();
  const PayloadEstimationResult r = PayloadEstimation::estimatePayload(PayloadEstimationData(poses, nanReading, kGravityDirection));
  EXPECT_FALSE(r.isSuccces());

  // Just above the threshold is distinct.
  const double pi = 3.14159265358979323846;
  // Two samples have to be more than pi/4 apart, a wider gap than the pi/6 for three. The pairs
  // lie 1e-9 rad above and below that limit.
  const PayloadEstimationData apart({math::Transform3d(), math::Transform3d(math::Vector6d(0, 0, 0, pi / 4 + 1e-9, 0, 0))},
                                    {w[0], w[1]}, kGravityDirection);
  EXPECT_TRUE(apart.hasDistinctRotations());
  const PayloadEstimationData atThreshold(
      {math::Transform3d(), math::Transform3d(math::Vector6d(0, 0, 0, pi / 4 - 1e-9, 0, 0))}, {w[0], w[1]},
      kGravityDirection);
  EXPECT_FALSE(atThreshold.hasDistinctOrientations());
}

TEST(PayloadEstimation, SensorFramesAndWrenches) {
  const math::Transform3d tcp(math::Vector6d(0.0, 0.0, 0.1, 0.0, 0.0, 0.3));
  const std::vector<math::Transform3d> poses = samplePoses();
  const std::vector<math::Transform3d> frames = PayloadEstimation::toSensorFrames(poses, tcp);
  ASSERT_EQ(frames.size(), poses.size());
  // The sensor frame is the pose with the tool offset taken off its right side, so multiplying the
  // offset back must restore the pose.
  for (std::size_t i = 0; i < poses.size(); ++i) EXPECT_TRUE((frames[i] * tcp).isClose(poses[i], 1e-12));

  // A base-frame wrench rotated into each sensor frame; the result has one
  // entry per frame that has a wrench (more wrenches than frames match).
  const math::Vector6d base(0.0, 0.0, -10.0, 1.0, 0.0, 0.0);
  const std::vector<math::Vector6d> w(5, base);
  // Force and torque are both rotated into sensor axes, and the torque keeps its reference point.
  // Rotating back therefore gives the base wrench again.
  const std::vector<math::Vector6d> sensor = PayloadEstimation::toSensorPoses(frames, w);
  ASSERT_EQ(sensor.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(math::rotateVector6(frames[i].rotation, sensor[i]).isClose(base, 1e-12));
  // Here the wrenches are the shorter list: four frames and two wrenches give two results.
  EXPECT_EQ(PayloadEstimation::toSensorWrenches(frames, {base, base}).size(), 2u);
}

TEST(PayloadEstimation, SquaredSumOfSampleDifferences) {
  // Three wrenches go with four poses, which isValid() is not asked about: the sum depends on the
  // wrenches and the model values. Each pair counts, not just neighbours: forces 1, 2, 4 give 2-1,
  // 4-1 and 4-2.
  const std::vector<math::Vector6d> w{math::Vector6d(1, 0, 0, 0, 0, 3), math::Vector6d(2, 0, 0, 0, 0, 5),
                                      math::Vector6d(4, 0, 0, 0, 0, 9)};
  const PayloadEstimationData data(samplePoses(), w, kGravityDirection);
  // Force differences (1, 3, 2) against zero model differences; the torque
  // model (0, 0, z) with z = 3, 5, 9 matches exactly.
  EXPECT_DOUBLE_EQ(PayloadEstimation::calcSquaredSum(PayloadEstimation::Forces{{{}, {}, {}}}, data), 1.0 + 9.0 + 4.0);
  EXPECT_DOUBLE_EQ(
      PayloadEstimation::calcSquaredSum(PayloadEstimation::Torques{{{0, 0, 3}, {0, 0, 5}, {0, 0, 9}}}, data), 0.0);

  utility::LogCapture capture;
  // Two model values against three wrenches do not match. The sum is then 0.0, the same as for a
  // perfect fit, so the log line is what tells them apart.
  EXPECT_EQ(PayloadEstimation::calcSquaredSum(PayloadEstimation::Forces{{{}, {}}}, data), 0.0);
  EXPECT_EQ(PayloadEstimation::calcSquaredSum(PayloadEstimation::Torques{{{}}},
                                              PayloadEstimationData({}, {}, kGravityDirection)),
            0.0);
  // Both lists are empty and so equal in length: the sum is 0.0 without a log line, which is why
  // two lines are expected from three calls.
  EXPECT_EQ(PayloadEstimation::calcSquaredSum(PayloadEstimation::Torques{}, PayloadEstimationData({}, {}, kGravityDirection)),
            0.0);
  EXPECT_EQ(capture.count("PayloadEstimation::calcSquaredSum() - vector sizes do not match"), 2u);
}

TEST(PayloadEstimation, TextForms) {
  std::ostringstream r;
  // Vector entries are printed with six significant digits and trailing zeros, as in -1.00000,
  // while the scalars use the stream's plain format, as in 2.5.
  r << PayloadEstimationResult(true, 2.5, 0.25, math::Vector3d(0.5, -1.0, 2.0), 0.125);
  EXPECT_EQ(r.str(), "PayloadEstimationResult{isSuccces()=1, mass=2.5 (err=0.25), cog=[0.500000, -1.00000, 2.00000] (err=0.125)}");

  std::ostringstream d;
  // Rotations are printed as roll, pitch and yaw, so the poses are built from such angles. The
  // translation (1, 2, 3) does not appear in the text.
  const math::Transform3d a(math::rpyToRotationMatrix(0.5, 0.25, 0.125), math::Vector3d(1, 2, 3));
  const math::Transform3d b(math::rpyToRotationMatrix(-0.5, 1.0, 2.0), math::Vector3d());
  // One wrench for two poses is enough here, since printing does not require valid data.
  d << PayloadEstimationData({a, b}, {math::Vector6d(1, 2, 3, 4, 5, 6)},
                             math::Vector3d(0, 0, -9.82));
  EXPECT_EQ(d.str(),
            "PayloadEstimationData{RPY(poses.R)={\n[0.500000, 0.250000, 0.125000], \n[-0.500000, 1.00000, 2.00000]\n}\n"
            "forces={\nW[1.00000, 2.00000, 3.00000, 4.00000, 5.00000, 6.00000]\n}\n"
            "gravity={[0.00000, 0.00000, -9.82000]}\n}");
  // The stream's flags are as before.
  EXPECT_FALSE(d.flags() & std::ios_base::showpoint);
}

}  // namespace
