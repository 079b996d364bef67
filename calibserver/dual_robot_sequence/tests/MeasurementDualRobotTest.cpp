/*
 * Checks the measurement that ties two robot arms into one closed kinematic loop, from its error
 * vector up to a full fit of joint offsets. A shared rig builds both arms, the base and tcp frames
 * and a pose pair at which the loop closes exactly, so a test gets a nonzero error just by
 * disturbing one part. Measurements keep pointers into that rig, which means later changes to its
 * models show up in their errors, and the rig has to outlive them. The tests compare against
 * values derived separately here: a table of known disturbances, a numerical Jacobian with a
 * pseudo-inverse, and injected offsets that a fit must find again.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/MeasurementDualRobot.h"
#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/MeasurementContract.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using calibtest::doubles;
using dualRobot::measurementDualRobot;
using DualMeasurement = measurementDualRobot<math::VectorNd>;

constexpr double kTwoPi = 2.0 * calibtest::kPi;
// One step of 2^19 per turn is about 1.198e-5 rad, squared about 1.44e-10 rad². The outer joints
// have steps twice as large, so their variance is four times this one, about 5.75e-10.
const double kVarianceInner = std::pow(kTwoPi / std::pow(2.0, 19), 2);  // joints 0-2
const double kVarianceOuter = std::pow(kTwoPi / std::pow(2.0, 18), 2);  // joints 3-5

// Builds an arm from the BIRCH dimensions and fills its six `values` with joint variances. The
// measurement's constructor takes the noise of this arm from there, so they must be in place
// before a measurement is made.
std::unique_ptr<kinematicsCalib::Vk> birch(const std::string& name) {
  using D = kinematicsCalib::BirchDimensions;
  auto r = std::make_unique<kinematicsCalib::Vk>(name, "BIRCH", D::d1, D::a2, D::a3, D::d4, D::d5, D::d6);
  for (uint32_t i = 0; i < 6; ++i) r->values[i] = i < 3 ? kVarianceInner : kVarianceOuter;
  return r;
}

// Multiplies the six joint transforms from left to right, so the result maps the flange into the
// arm's own base. It relies on a default Transform3d being the identity and on q holding at least
// six entries, as there is no length check.
math::Transform3d chain(const kinematicsCalib::robot& r, const calibUtil::vector<double>& q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q[i]);
  return t;
}

// Two arms facing each other one metre apart, joined by a fixture that turns
// the second flange against the first, 0.1 m away, its axis off and tilted
// (a coaxial fixture would leave the two last joint offsets indistinct).
struct DualRig {
  // The measurement receives the raw addresses of these two arms and of the two frames below, so a
  // rig must stay alive and in place as long as a measurement made from it is used.
  std::unique_ptr<kinematicsCalib::Vk> robot1 = birch("Robot1");
  std::unique_ptr<kinematicsCalib::Vk> robot2 = birch("Robot2");
  kinematicsCalib::frameDualDH base{"Base"};
  kinematicsCalib::frameDualDH tcp{"Tcp"};
  calibUtil::vector<double> q1 = doubles({0.3, -1.2, 1.5, -0.9, 1.1, 0.4});
  calibUtil::vector<double> q2 = doubles({-0.2, -1.4, 1.2, -1.3, -1.0, 0.8});
  // The twelve controller values run from 1 to 12 across both arms, so a swapped arm or a shifted
  // index shows up directly in a comparison.
  calibUtil::vector<double> f1 = doubles({1, 2, 3, 4, 5, 6});
  calibUtil::vector<double> f2 = doubles({7, 8, 9, 10, 11, 12});

  // The tcp is set first because closeLoop() reads it. With C1 and C2 the two joint chains,
  // closeLoop() sets base = C1 * tcp * C2^-1, hence base * C2 = C1 * tcp. Any later change to q1,
  // q2, tcp or a joint parameter opens the loop until closeLoop() runs again. All selections are
  // cleared so that each test starts from none.
  DualRig() {
    tcp.setFromTransform(calibtest::translation(0.08, 0.05, 0.1) * calibtest::rpy(calibtest::kPi, 0.5, 0));
    closeLoop();
    robot1->selectAll(false);
    robot2->selectAll(false);
    base.selectAll(false);
    tcp.selectAll(false);
  }
  // The base that closes the loop exactly at q1, q2.
  void closeLoop() { base.setFromTransform(chain(*robot1, q1) * tcp.transform() * chain(*robot2, q2).inverse()); }
  std::unique_ptr<DualMeasurement> measurement(int tag = 0) {
    return std::make_unique<DualMeasurement>(robot1.get(), robot2.get(), q1, q2, &base, &tcp, f1, f2, tag);
  }
};

// ---- binding contract --------------------------------------------------------------

struct DualRobotModel {
  // Declared before `m` so that it is destroyed after it; the measurement points into this rig.
  DualRig rig;
  std::unique_ptr<DualMeasurement> m;
  DualRobotModel() {
    // Five parameters are selected, with at least one in each of the four models, so a binding
    // that skips a model or mixes up their order cannot pass unnoticed.
    rig.robot1->getJoint(0)->setSelected(0, true);
    rig.robot2->getJoint(3)->setSelected(0, true);
    rig.robot2->getJoint(1)->setSelected(2, true);
    rig.base.setSelected(2, true);
    rig.tcp.setSelected(1, true);
    m = rig.measurement();
  }
  calibGeneral::measurement<math::VectorNd>& measurement() { return *m; }
  // The order is robot 1, robot 2, base, tcp, which is also how the measurement splits its
  // selections over the models.
  std::vector<calibGeneral::parameter*> coveredParameters() {
    std::vector<calibGeneral::parameter*> all;
    calibtest::appendParameters(all, *rig.robot1);
    calibtest::appendParameters(all, *rig.robot2);
    calibtest::appendParameters(all, rig.base);
    calibtest::appendParameters(all, rig.tcp);
    return all;
  }
  void selectNothing() {
    rig.robot1->selectAll(false);
    rig.robot2->selectAll(false);
    rig.base.selectAll(false);
    rig.tcp.selectAll(false);
  }
  static constexpr calibtest::messageSink sink = calibtest::messageSink::calibrationLog;
  static constexpr const char* sizeMessage = " measurementDualRobot<V>::setSelectedPtrs returned false\n";
};

}  // namespace

namespace calibtest {
// Instantiated inside calibtest because the macro looks up the suite's generated names in the
// namespace where the suite was defined.
INSTANTIATE_TYPED_TEST_SUITE_P(DualRobot, MeasurementBindingContract, ::testing::Types<DualRobotModel>);
}  // namespace calibtest

namespace {

// ---- closure error ------------------------------------------------------------------

TEST(DualRobotMeasurement, ClosureErrorTable) {
  DualRig rig;
  const math::Transform3d tf = chain(*rig.robot1, rig.q1) * rig.tcp.transform();
  const math::Transform3d closing = rig.base.transform();
  // Large enough to tell the sine from the angle: sin(0.01) is about 1.7e-7 below 0.01, far more
  // than the 1e-12 tolerance. The third case therefore pins the rotation error to the sine.
  const double a = 0.01;
  // Rotates by -a about the origin of TF instead of the world origin. The position of U then still
  // equals that of TF, and the third case has an error in rotation alone.
  const math::Transform3d aboutTf =
      calibtest::translation(tf.translation[0], tf.translation[1], tf.translation[2]) * calibtest::rz(-a) *
      calibtest::translation(-tf.translation[0], -tf.translation[1], -tf.translation[2]);
  struct Case {
    const char* what;
    math::Transform3d base;
    std::vector<double> expected;
  };
  // With TF = C1 * tcp and U = base * C2, the second case moves U by +0.001 in x and expects
  // +0.001, which fixes the sign of the position error as U minus TF.
  const Case cases[] = {
      {"loop closes", closing, {0, 0, 0, 0, 0, 0}},
      {"U 1 mm further along x", calibtest::translation(0.001, 0, 0) * closing, {0.001, 0, 0, 0, 0, 0}},
      {"TF = Rz(a) U in rotation", aboutTf * closing, {0, 0, 0, 0, 0, std::sin(a)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.base.setFromTransform(c.base);
    const calibUtil::vector<double> e =
        dualRobot::closureError(*rig.robot1, *rig.robot2, rig.base, rig.tcp, rig.q1, rig.q2);
    ASSERT_EQ(e.size, 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(e[i], c.expected[i], 1e-12) << i;
    // The measurement's own error vectors are the same.
    rig.closeLoop();
    const auto m = rig.measurement();
    // The base is changed after the measurement was built with a closed loop. Both error vectors
    // must follow it, since the measurement refers to the frame by address.
    rig.base.setFromTransform(c.base);
    const calibUtil::vector<double> stored = m->errorVector();
    const calibUtil::vector<double> given = m->errorVector(m->getQ());
    for (uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(stored[i], e[i]);
      EXPECT_EQ(given[i], e[i]);
    }
  }
  rig.closeLoop();
  EXPECT_NEAR(rig.measurement()->error2(), 0.0, 1e-18);
}

TEST(DualRobotMeasurement, ShortDataIsNeverReadPastItsEnd) {
  DualRig rig;
  const auto m = rig.measurement();
  // Twelve joint values are needed. 5 cannot fill the first arm, 6 fills it and leaves nothing for
  // the second, and 11 is one short at the very end. Each length must print the message exactly
  // once and give six NaNs.
  for (uint32_t n : {0u, 5u, 6u, 11u}) {
    SCOPED_TRACE(n);
    ::testing::internal::CaptureStdout();
    const calibUtil::vector<double> e = m->errorVector(calibUtil::vector<double>(n));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error - vector<T> split, sink size too large ");
    ASSERT_EQ(e.size, 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(e[i]));
  }
  EXPECT_TRUE(std::isnan(dualRobot::closureError(*rig.robot1, *rig.robot2, rig.base, rig.tcp, rig.q1,
                                                 calibtest::doubles({1, 2}))[0]));
}

// ---- error matrix and error2 --------------------------------------------------------

// The closure error's Jacobian with respect to the twelve joint values.
Eigen::MatrixXd jointJacobian(const DualRig& rig) {
  // Central differences with a step of 1e-6 rad, one column per joint: columns 0-5 belong to robot
  // 1 and 6-11 to robot 2, so k = 8 moves joint 2 of robot 2. Dividing by 2e-6 gives the slope,
  // with an error that shrinks with the square of the step.
  Eigen::MatrixXd j(6, 12);
  for (int k = 0; k < 12; ++k) {
    calibUtil::vector<double> up1 = rig.q1, up2 = rig.q2, down1 = rig.q1, down2 = rig.q2;
    (k < 6 ? up1 : up2)[k % 6] += 1e-6;
    (k < 6 ? down1 : down2)[k % 6] -= 1e-6;
    const auto eu = dualRobot::closureError(*rig.robot1, *rig.robot2, rig.base, rig.tcp, up1, up2);
    const auto ed = dualRobot::closureError(*rig.robot1, *rig.robot2, rig.base, rig.tcp, down1, down2);
    for (int r = 0; r < 6; ++r) j(r, k) = (eu[r] - ed[r]) / 2e-6;
  }
  return j;
}

Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& a) {
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::VectorXd inv = svd.singularValues();
  // The cut is absolute, not relative to the largest singular value. It suits the matrix passed in
  // here, whose variances are divided by 1e-10 and so are about 1.4 and 5.7. Directions without
  // noise get 0 instead of a huge reciprocal.
  for (int i = 0; i < inv.size(); ++i) inv[i] = inv[i] < 1e-8 ? 0.0 : 1.0 / inv[i];
  return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

TEST(DualRobotMeasurement, ErrorMatrixIsThePseudoInverseOfTheJointNoiseCovariance) {
  DualRig rig;
  const auto m = rig.measurement();
  EXPECT_EQ(m->sigma, 1e-5);
  EXPECT_EQ(m->weights.size, 6u);
  const Eigen::MatrixXd j = jointJacobian(rig);
  Eigen::VectorXd variances(12);
  for (int i = 0; i < 12; ++i) variances[i] = (i % 6) < 3 ? kVarianceInner : kVarianceOuter;
  // First-order propagation of the joint noise into the six error components, J * diag(variances)
  // * J^T, expressed in units of sigma squared.
  const Eigen::MatrixXd c = j * variances.asDiagonal() * j.transpose() / (1e-5 * 1e-5);
  const Eigen::MatrixXd expected = pseudoInverse(c);
  ASSERT_EQ(m->errorMatrix.rows(), 6u);
  ASSERT_EQ(m->errorMatrix.cols(), 6u);
  // Tolerances scale with the largest entry, because the reference comes from finite differences
  // and the entries can differ widely in size.
  const double scale = expected.cwiseAbs().maxCoeff();
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t k = 0; k < 6; ++k) EXPECT_NEAR(m->errorMatrix(r, k), expected(r, k), 1e-9 * scale) << r << "," << k;

  // error2 applies the matrix, then the weights to the squares; the matrix
  // stays as built when the models change.
  const math::MatrixMN built = m->errorMatrix;
  // Opens the loop, which would otherwise leave an error near zero and make the comparison below
  // meaningless.
  rig.robot2->getJoint(2)->getParameter(0)->value += 2e-4;
  rig.tcp.getParameter(1)->value += 1e-4;
  // Unequal weights reveal a wrong order of weighting and multiplication. The 0.0 removes the
  // third transformed component from the sum entirely.
  m->weights = doubles({1.0, 2.0, 0.0, 0.5, 1.0, 3.0});
  const calibUtil::vector<double> e = m->errorVector();
  Eigen::VectorXd ev(6);
  for (int i = 0; i < 6; ++i) ev[i] = e[i];
  const Eigen::VectorXd mv = expected * ev;
  double sum = 0.0;
  for (int i = 0; i < 6; ++i) sum += m->weights[i] * mv[i] * mv[i];
  // Must hold for the next check to mean something, as its tolerance is a fraction of this sum.
  EXPECT_GT(sum, 0.0);
  EXPECT_NEAR(m->error2(), sum, 1e-8 * sum);
  EXPECT_EQ(m->errorMatrix, built);
}

TEST(DualRobotMeasurement, VariancesOfTheWrongLengthCreateNoMeasurement) {
  DualRig rig;
  rig.robot2->values = doubles({1e-10, 1e-10, 1e-10, 1e-10, 1e-10});
  // EXPECT_THROW also accepts classes derived from the named one, so a std::invalid_argument would
  // pass here too.
  EXPECT_THROW(rig.measurement(), std::logic_error);
}

// A value from a controller's stream that is not finite, in either robot's
// joint positions or values: no measurement.
TEST(DualRobotMeasurement, NonFiniteStreamValuesCreateNoMeasurement) {
  const double bad[] = {std::nan(""), INFINITY, -INFINITY};
  for (double value : bad) {
    for (int field = 0; field < 4; ++field) {
      // A fresh rig for each of the twelve combinations, so exactly one entry is bad each time. It
      // is spoiled after the rig has closed its loop, which leaves the frames finite and the
      // stream value as the sole reason for the throw.
      DualRig rig;
      calibUtil::vector<double>& v = field == 0 ? rig.q1 : field == 1 ? rig.q2 : field == 2 ? rig.f1 : rig.f2;
      v.data[3] = value;
      EXPECT_THROW(rig.measurement(), std::invalid_argument) << "field " << field << " value " << value;
    }
  }
}

// ---- selections, texts, reports --------------------------------------------------------

TEST(DualRobotMeasurement, SelectionsSplitOverTheFourModels) {
  DualRig rig;
  const auto m = rig.measurement();
  // Selects one angular offset per joint, six for each arm, and nothing in the frames.
  m->setPreFitSelections();
  EXPECT_EQ(m->getSelectedSize(), 12u);
  const calibUtil::vector<std::string> names = m->getSelectedNames();
  ASSERT_EQ(names.size, 12u);
  EXPECT_EQ(names[0], "Robot1 - Base - theta");
  EXPECT_EQ(names[1], "Robot1 - Shoulder - Dtheta");
  EXPECT_EQ(names[6], "Robot2 - Base - theta");
  EXPECT_EQ(names[11], "Robot2 - Wrist 3 - theta");

  // The 12 stands for the parameters of the two frames together.
  const uint32_t total =
      static_cast<uint32_t>(rig.robot1->getParameterSize() + rig.robot2->getParameterSize()) + 12;
  calibUtil::vector<bool> flags(total);
  // Setting every third flag makes a pattern in which an index shifted by one or two at a model
  // boundary is noticed.
  for (uint32_t i = 0; i < total; i += 3) flags[i] = true;
  EXPECT_TRUE(m->setSelections(flags));
  const calibUtil::vector<bool> back = m->getSelections();
  ASSERT_EQ(back.size, total);
  for (uint32_t i = 0; i < total; ++i) EXPECT_EQ(back[i], flags[i]) << i;
  EXPECT_EQ(m->getSelected().size, m->getSelectedSize());

  // Too few: the parts that cannot be filled are refused, nothing past the
  // flags is read.
  calibtest::CalibLogReader log;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(m->setSelections(calibUtil::vector<bool>(30)));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The split reports on standard output and the parameter group in the calibration log, so both
  // are captured.
  EXPECT_NE(out.find("Error - vector<T> split, sink size too large "), std::string::npos);
  EXPECT_NE(log.text().find("Error - parametergroup::setSelections, wrong size\n"), std::string::npos);
  // Too many: the Tcp frame refuses the rest.
  EXPECT_FALSE(m->setSelections(calibUtil::vector<bool>(total + 1)));
}

TEST(DualRobotMeasurement, TextsReportAndLog) {
  DualRig rig;
  const auto m = rig.measurement(4);
  EXPECT_EQ(m->tag, 4);
  EXPECT_EQ(m->errorToString(doubles({0.001, 0, -0.5, 0.25, 7, 8})), "pos[m] ( 0.001, 0, -0.5 ) rot[rad] ( 0.25)");
  EXPECT_EQ(m->getDataHeader(), "# |   Robot config   |\n# |j0 j1 j2 j3 j4 j5 |\n");
  const calibUtil::vector<double>& values = m->getControllerValues();
  ASSERT_EQ(values.size, 12u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(values[i], i + 1.0);
  ASSERT_EQ(m->getQ().size, 12u);
  EXPECT_EQ(m->getQ()[6], rig.q2[0]);

  std::vector<std::stringstream*> streams;
  m->writeReport(streams);
  ASSERT_EQ(streams.size(), 1u);
  std::ostringstream row;
  // The row is built with default stream precision and a trailing space after each value, without
  // a line end, and must match the report character for character.
  for (uint32_t i = 0; i < 12; ++i) row << m->getQ()[i] << " ";
  EXPECT_EQ(streams[0]->str(), row.str());
  m->clearReports(streams);
  EXPECT_TRUE(streams.empty());

  calibtest::CalibLogReader log;
  m->printToLog();
  const std::string text = log.text();
  EXPECT_EQ(log.entries(), 3);
  EXPECT_EQ(text.find("  measurementDualRobot::errorVector:  ["), 0u) << text;
  EXPECT_NE(text.find("\n  measurementDualRobot::error2: "), std::string::npos);
  // This is the double nearest to 0.3 written with 19 significant digits, so the log has to keep
  // the full precision of the joint values.
  EXPECT_NE(text.find("\n  Q: [0.2999999999999999889,"), std::string::npos) << text;

  // A size mismatch: the message and the four model addresses.
  calibtest::CalibLogReader mismatch;
  // The rig has nothing selected, so a vector of even one entry is the wrong size.
  EXPECT_FALSE(m->setSelectedPtrs(math::VectorNd(1, 0.0)));
  EXPECT_EQ(mismatch.entries(), 5);
  std::ostringstream address;
  address << static_cast<const void*>(rig.robot2.get());
  EXPECT_NE(mismatch.text().find(address.str() + "\n"), std::string::npos);
}

// ---- the fit -----------------------------------------------------------------------

const double kInjected[12] = {0.003, -0.002, 0.004, -0.003, 0.002, 0.005,
                              -0.004, 0.003, -0.002, 0.004, -0.005, 0.002};

// Result of one fit: the minimizer's own outcome and the worst offset error in rad, so one badly
// recovered joint cannot hide behind an average.
struct OffsetFit {
  calibGeneral::minimizeResult r;
  double largestError = 0.0;  // of the twelve offsets against the injected ones
};

// Sixty closed poses within `spread` rad per joint of the closing one
// (robot 1 moves, robot 2 follows by inverse kinematics of the true models),
// and the fit of the twelve joint offsets on them.
OffsetFit fitOffsets(double spread, const calibGeneral::bfgsForm& form) {
  // The offsets go into the true arms first and the loop is closed afterwards, so the true base
  // already accounts for them.
  DualRig truth;
  for (int k = 0; k < 12; ++k)
    (k < 6 ? *truth.robot1 : *truth.robot2).getJoint(k % 6)->getParameter(0)->value = kInjected[k];
  truth.closeLoop();

  // The arm models start without the injected offsets. Their frames are overwritten with the true
  // ones, because the rig closed its own loop with unshifted joints; only the joint offsets are
  // then left to explain the error.
  DualRig model;
  model.tcp.setFromTransform(truth.tcp.transform());
  model.base.setFromTransform(truth.base.transform());
  model.base.selectAll(false);
  model.tcp.selectAll(false);

  calibGeneral::measurements set;
  // The fixed seed gives the same moves on every call with the same spread, which lets two fits be
  // compared on identical poses.
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> move(-spread, spread);
  calibUtil::vector<double> q2 = truth.q2;
  int created = 0;
  // The limit on attempts ends the loop if the inverse kinematics keeps failing.
  for (int attempt = 0; created < 60 && attempt < 2000; ++attempt) {
    calibUtil::vector<double> q1 = truth.q1;
    for (uint32_t i = 0; i < 6; ++i) q1[i] += move(engine);
    // From base * C2 = C1 * tcp, the flange pose that robot 2 must reach is C2 = base^-1 * C1 *
    // tcp.
    const math::Transform3d target =
        truth.base.transform().inverse() * chain(*truth.robot1, q1) * truth.tcp.transform();
    bool found = false;
    double positionError = 0, orientationError = 0;
    const calibUtil::vector<double> solution =
        truth.robot2->inverseKinematics(target, q2, math::Transform3d(), 1e-13, 1e-13, found, positionError,
                                        orientationError, 200);
    if (!found) continue;
    // All measurements point to the same four models, so the fit adjusts one common set of
    // parameters. `created` rises only for solved poses, which makes the tags run from 0 without
    // gaps.
    set.addMeasurement(new DualMeasurement(model.robot1.get(), model.robot2.get(), q1, solution, &model.base,
                                           &model.tcp, model.f1, model.f2, created++));
  }
  // A non-fatal check, since googletest's ASSERT macros cannot be used in a function that returns
  // a value. The fit still runs if poses are lacking.
  EXPECT_EQ(created, 60);

  // Selecting through one measurement is enough, because the others share its models; the same
  // holds for writing the result back below.
  calibGeneral::measurement<math::VectorNd>* first = set.first();
  first->setPreFitSelections();
  EXPECT_EQ(first->getSelectedSize(), 12u);
  OffsetFit fit;
  // The set is handed over as the context argument for the cost and gradient callbacks, so it must
  // stay alive until the call returns.
  fit.r = calibGeneral::bfgsMinimize(first->getSelectedValueList(), 1e-12, 1.0, 1e-4, calibGeneral::costFunction,
                                     calibGeneral::costGradient, &set, 1000, 1.0, form);
  math::VectorNd result = fit.r.x;
  EXPECT_TRUE(first->setSelectedPtrs(result));
  first->unlinkValues();
  for (int k = 0; k < 12; ++k) {
    const double got = (k < 6 ? *model.robot1 : *model.robot2).getJoint(k % 6)->getParameter(0)->get();
    fit.largestError = std::max(fit.largestError, std::fabs(got - kInjected[k]));
  }
  return fit;
}

TEST(DualRobotFit, RecoversTheTwelveJointOffsets) {
  for (double spread : {0.6, 1.5}) {
    const OffsetFit fit = fitOffsets(spread, calibGeneral::bfgsForm{});
    // The poses are free of noise, so the cost at the true offsets is zero up to rounding and the
    // solver's tolerance.
    EXPECT_LT(fit.r.cost, 1e-12) << spread;
    EXPECT_LT(fit.largestError, 1e-6) << spread;
  }
}

// The curvature bound that follows a tiny cost, against the absolute bound
// alone, on the same noise-free poses: the absolute bound ends the fit while
// the cost is still far above its minimum of 0 (the offsets some 1e-7 rad
// off), the relative one goes on to the noise-free solution.
TEST(DualRobotFit, AnAbsoluteCurvatureBoundStopsShortOfTheNoiseFreeSolution) {
  for (double spread : {0.6, 1.5}) {
    // Both fits see the same poses, so a difference between them comes from the form alone.
    const OffsetFit guarded = fitOffsets(spread, calibGeneral::bfgsForm{});
    const OffsetFit absolute = fitOffsets(spread, calibGeneral::bfgsForm{false, true, true});
    EXPECT_LT(guarded.largestError, 1e-9) << spread;
    EXPECT_GT(absolute.largestError, 1e-9) << spread;
    EXPECT_EQ(absolute.r.status, 1) << spread;
    // A ratio is used because both costs are tiny. If the guarded cost reaches exactly 0, this
    // asks only for a positive cost from the absolute form.
    EXPECT_GT(absolute.r.cost, 1000 * guarded.r.cost) << spread;
  }
}

}  // namespace
