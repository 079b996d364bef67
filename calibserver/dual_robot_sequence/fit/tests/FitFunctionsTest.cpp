/*
 * Checks the cost, gradient, Jacobian, uncertainty, robust weight and distribution functions of a
 * measurement set against values known in closed form. The measurements are linear in their
 * parameters, so their coefficient rows are the expected Jacobian and the sum of squares is a
 * quadratic. The measurements of a set share one parameter group, and binding that group to a
 * vector changes what they read; several tests therefore also check where the parameters point
 * after a call. The last test counts destructions to tell the owning set from the copies that only
 * borrow its measurements.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/tests/LinearMeasurement.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace {

using calibGeneral::measurements;
using calibGeneral::measuremetsCopy;
using fittest::linearGroup;
using fittest::linearMeasurement;

// Three measurements of two components over three parameters: a stacked J
// of 6 x 3 that is neither square nor symmetric in any block.
struct LinearSet {
  // Declared before the set and so destroyed after it, because the measurements in the set keep a
  // plain pointer to this group. The tolerance 0.5 applies to each of the three parameters.
  linearGroup group{3, 0.5};
  measurements set;
  LinearSet() {
    set.addMeasurement(new linearMeasurement(&group, {{1.0, 2.0, 0.0}, {0.5, -1.0, 3.0}}, {0.1, -0.2}));
    set.addMeasurement(new linearMeasurement(&group, {{-2.0, 0.3, 1.0}, {0.0, 4.0, -1.5}}, {0.0, 0.3}));
    set.addMeasurement(new linearMeasurement(&group, {{0.7, 0.0, 2.5}, {1.2, -0.4, 0.6}}, {-0.5, 0.2}));
  }
  // The stacked rows of every measurement.
  Eigen::MatrixXd jacobian() const {
    Eigen::MatrixXd j(6, 3);
    // Component r of measurement i lands in row 2 i + r, so component 1 of measurement 2 is row 5.
    // The errors are linear, so the matrix holds at any parameter values.
    for (int i = 0; i < 3; ++i) {
      const auto* m = static_cast<const linearMeasurement*>(set.measurementList[i]);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) j(2 * i + r, c) = m->rows[r][c];
    }
    return j;
  }
  // Writes x into the parameters' own values instead of binding them to x, so the reference sum
  // comes about without the binding that the cost functions make.
  double plainSum(const math::VectorNd& x) {
    group.setValues({x[0], x[1], x[2]});
    double s = 0.0;
    for (auto* m : set.measurementList) s += m->error2();
    return s;
  }
};

TEST(MeasurementSetCost, PriorTermTable) {
  const math::VectorNd x{0.2, -0.1, 0.4};
  struct Case {
    const char* what;
    double lambda;
    double tolerance;  // of parameter 1, which carries the prior
    bool prior;
    double expectedPrior;  // n * P * lambda
  };
  // The distance of the prior's target 1.0 from x[1] = -0.1, which is 1.1.
  const double d = 1.0 - (-0.1);
  // In the last row the prior is 1.1^2 / 0.5 = 2.42, and 3 measurements times lambda 3 make it
  // 21.78. Dividing by the squared tolerance would give 43.56, so the row tells the two apart. A
  // lambda or a tolerance of 0 has to drop the term; the tolerance must not end up as a division
  // by zero.
  const Case cases[] = {
      {"no priors", 3.0, 0.5, false, 0.0},
      {"lambda 0", 0.0, 0.5, true, 0.0},
      {"tolerance 0", 3.0, 0.0, true, 0.0},
      {"divided by the tolerance itself", 3.0, 0.5, true, 3.0 * (d * d / 0.5) * 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinearSet s;
    const double plain = s.plainSum(x);
    s.group.getParameter(1)->tolerance = c.tolerance;
    s.set.lambda = c.lambda;
    if (c.prior) s.set.addPrior(s.group.getParameter(1), 1.0);
    const double cost = calibGeneral::costFunction(x, &s.set);
    EXPECT_NEAR(cost, plain + c.expectedPrior, 1e-12 * (1.0 + cost));
    // The cost reads x through the binding it made.
    EXPECT_EQ(s.group.getParameter(2)->valuePointer, x.data() + 2);
    // The prior is still in the set here, yet this sum must leave it out and match the plain
    // errors in each row of the table.
    EXPECT_NEAR(calibGeneral::measurementSumCost(x, &s.set), plain, 1e-15);
    s.group.unlinkValues();
  }

  // A set without measurements is an error for both costs, not a cost of 0.
  measurements empty;
  EXPECT_THROW(calibGeneral::costFunction(math::VectorNd(), &empty), std::out_of_range);
  EXPECT_THROW(calibGeneral::measurementSumCost(math::VectorNd(), &empty), std::out_of_range);
}

TEST(MeasurementSetCost, GradientsMatchTheClosedFormAndRebindTheCallersVector) {
  LinearSet s;
  // Parameter 2 reaches neither the errors nor a prior.
  for (auto* m : s.set.measurementList)
    for (auto& row : static_cast<linearMeasurement*>(m)->rows) row[2] = 0.0;
  s.set.lambda = 2.0;
  s.set.addPrior(s.group.getParameter(0), 0.3);
  const math::VectorNd x{0.2, -0.1, 0.4};

  // d/dp of sum (A p + b)^2 + n * lambda * (t - p0)^2 / tol.
  s.group.setValues({x[0], x[1], x[2]});
  std::vector<double> expected(3, 0.0);
  for (auto* m : s.set.measurementList) {
    const calibUtil::vector<double> e = m->errorVector();
    const auto& rows = static_cast<linearMeasurement*>(m)->rows;
    for (uint32_t r = 0; r < e.size; ++r)
      for (int c = 0; c < 3; ++c) expected[c] += 2.0 * e[r] * rows[r][c];
  }
  // Copied before the prior's share is added, since the plain sum's gradient must not contain it.
  const std::vector<double> plainExpected = expected;
  // 3 measurements * lambda 2 * the derivative 2 * (0.2 - 0.3) / 0.5 = -0.4 adds -2.4 to component
  // 0.
  expected[0] += 3.0 * 2.0 * 2.0 * (x[0] - 0.3) / 0.5;

  struct Gradient {
    const char* what;
    void (*gradient)(const math::VectorNd&, void*, math::VectorNd&);
    const std::vector<double>* expected;
  };
  const Gradient gradients[] = {{"cost with priors", calibGeneral::costGradient, &expected},
                                {"plain sum", calibGeneral::centralDifferenceGradient, &plainExpected}};
  for (const Gradient& gr : gradients) {
    SCOPED_TRACE(gr.what);
    math::VectorNd g;  // sized by the gradient
    gr.gradient(x, &s.set, g);
    ASSERT_EQ(g.size(), 3u);
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(g[c], (*gr.expected)[c], 1e-7);
    // Compared exactly: the coefficients of parameter 2 are 0 and it has no prior, so shifting it
    // does not change the cost even by a rounding error.
    EXPECT_EQ(g[2], 0.0);
    // Bound to the caller's vector again, not to a vector that is gone.
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(s.group.getParameter(i)->valuePointer, x.data() + i);
    s.group.unlinkValues();
  }
}

TEST(MeasurementSetJacobian, StackedRowsAndTheModelsLeftAsTheyWere) {
  LinearSet s;
  // These values differ by 0.05 from the ones bound below, so the last loop can tell which of the
  // two survived.
  s.group.setValues({0.2, -0.1, 0.4});
  // Bound to a caller's vector before: the values stay, the binding ends.
  math::VectorNd bound{0.25, -0.15, 0.45};
  // Binding through the first measurement is enough, because the three share one group.
  ASSERT_TRUE(s.set.first()->setSelectedPtrs(bound));
  const math::MatrixMN j = calibGeneral::calcJacobian_ErrorVector(s.set);
  const Eigen::MatrixXd expected = s.jacobian();
  ASSERT_EQ(j.rows(), 6u);
  ASSERT_EQ(j.cols(), 3u);
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(j(r, c), expected(r, c), 1e-9) << r << "," << c;
  for (unsigned i = 0; i < 3; ++i) {
    const calibGeneral::parameter* p = s.group.getParameter(i);
    EXPECT_EQ(p->valuePointer, &p->value);
    // The parameter's own value was the one set at the start; equality with the bound number shows
    // that it was taken over when the binding ended.
    EXPECT_EQ(p->value, bound[i]);
  }

  measurements empty;
  calibtest::CalibLogReader log;
  // The empty set is reported twice, by the exception and by one line in the log.
  EXPECT_THROW(calibGeneral::calcJacobian_ErrorVector(empty), std::out_of_range);
  EXPECT_EQ(log.text(), "error - calcJacobian_ErrorVector no measurements\n");
}

TEST(MeasurementSetUncertainties, SigmaTimesTheRootOfTheCovarianceDiagonal) {
  LinearSet s;
  const double sigma = 0.02;
  const math::VectorNd u = calibGeneral::calcUncertainties(s.set, sigma);
  const Eigen::MatrixXd j = s.jacobian();
  // (J^T J)^-1 through an independent decomposition: V diag(w)^-2 V^T.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(j, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd w = svd.singularValues();
  // With J = U diag(w) V^T the factor U cancels in J^T J, which leaves V diag(w)^2 V^T to invert.
  // This needs singular values above 0, which the three independent columns of this set give.
  const Eigen::MatrixXd covariance =
      svd.matrixV() * w.cwiseInverse().cwiseAbs2().asDiagonal() * svd.matrixV().transpose();
  ASSERT_EQ(u.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(u[i], sigma * std::sqrt(covariance(i, i)), 1e-9 * u[i]) << i;
  // The same as the normal equations give.
  const Eigen::MatrixXd normal = (j.transpose() * j).inverse();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(u[i], sigma * std::sqrt(normal(i, i)), 1e-9 * u[i]) << i;
}

TEST(MeasurementSetUncertainties, UnseenParameterIsInfiniteAndTheOthersKeepTheirValues) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::vector<double>>> rows;  // per measurement, over three parameters
  };
  // Column 2 is 0 throughout, so J^T J over three parameters has no inverse. The second case has
  // one measurement and thus a 2 x 3 Jacobian, with fewer rows than parameters.
  const Case cases[] = {
      {"more rows than columns", {{{1.0, 2.0, 0.0}, {0.5, -1.0, 0.0}}, {{-2.0, 0.3, 0.0}, {0.0, 4.0, 0.0}}}},
      {"fewer rows than columns", {{{1.0, 2.0, 0.0}, {0.5, -1.0, 0.0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    linearGroup group(3);
    measurements set;
    // The same problem without the unseen parameter; its covariance is what the other two must
    // still get. For the single measurement J^T J is {1.25, 1.5; 1.5, 5} with determinant 4, so
    // the expected values are sqrt(5 / 4) = 1.118 and sqrt(1.25 / 4) = 0.559.
    Eigen::MatrixXd reduced(2 * c.rows.size(), 2);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      set.addMeasurement(new linearMeasurement(&group, c.rows[i], {0.0, 0.0}));
      for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k) reduced(2 * i + r, k) = c.rows[i][r][k];
    }
    const math::VectorNd u = calibGeneral::calcUncertainties(set, 1.0);
    EXPECT_TRUE(std::isinf(u[2])) << u[2];
    const Eigen::MatrixXd normal = (reduced.transpose() * reduced).inverse();
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(u[i], std::sqrt(normal(i, i)), 1e-9 * std::sqrt(normal(i, i))) << i;
  }
}

TEST(MeasurementSetDistribute, RunsOfCalibrationAndVerification) {
  struct Case {
    unsigned count, calibrationBlock, verificationBlock;
    std::vector<int> verification;  // 1-based
  };
  // In these rows a calibration run is one longer than its number, while a verification run has
  // its number as length but at least 1. With (4, 1) measurements 1 to 5 calibrate, 6 verifies, 7
  // to 11 calibrate and 12 verifies; with (0, 2) the pattern is one, then two.
  const Case cases[] = {
      {7, 1, 0, {3, 6}},
      {12, 4, 1, {6, 12}},
      {7, 0, 2, {2, 3, 5, 6}},
      {0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " with (" + std::to_string(c.calibrationBlock) + ", " +
                 std::to_string(c.verificationBlock) + ")");
    linearGroup group(1);
    measurements all;
    all.addPrior(group.getParameter(0), 1.0);
    // Each measurement carries its 1-based number as its constant error, so the lists can be read
    // back by number afterwards.
    for (unsigned i = 0; i < c.count; ++i) all.addMeasurement(fittest::fixedError(&group, {double(i + 1)}));
    measuremetsCopy calibration, verification;
    // Leftovers of an earlier distribution, priors included.
    linearMeasurement* stale = fittest::fixedError(&group, {-1.0});
    calibration.addMeasurement(stale);
    verification.addMeasurement(stale);
    calibration.addPrior(group.getParameter(0), 2.0);
    verification.addPrior(group.getParameter(0), 2.0);

    all.distribute(c.calibrationBlock, calibration, c.verificationBlock, verification);
    std::vector<int> cal, ver;
    for (auto* m : calibration.measurementList) cal.push_back(static_cast<int>(m->errorVector()[0]));
    for (auto* m : verification.measurementList) ver.push_back(static_cast<int>(m->errorVector()[0]));
    EXPECT_EQ(ver, c.verification);
    // Together with the loop below this demands a partition: none lost and none in both lists. A
    // leftover would show up as -1 and push the sum above the count.
    EXPECT_EQ(cal.size() + ver.size(), c.count);
    for (int n : cal)
      for (int v : ver) EXPECT_NE(n, v);
    EXPECT_TRUE(calibration.priorList.empty());
    EXPECT_TRUE(verification.priorList.empty());
    EXPECT_EQ(all.priorList.size(), 1u);
    // Neither copy owns it and the distribution only dropped the pointer, so the test deletes it
    // itself.
    delete stale;
  }
}

TEST(MeasurementSetRobustWeights, MadFactorsAndWeights) {
  linearGroup group(1);
  measurements set;
  // Component 0: 1, 2, 3, 10 (even count: the upper middle); component 1
  // equal everywhere (MAD 0), except one; component 2 with a NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> errors = {
      {1.0, 0.5, nan}, {2.0, 0.5, 1.0}, {3.0, 0.5, 2.0}, {10.0, 0.0, 3.0}};
  for (const auto& e : errors) set.addMeasurement(fittest::fixedError(&group, e));
  set.measurementList[0]->weights = calibUtil::vector<double>(7);  // replaced whole

  const calibUtil::vector<double> factors = calibGeneral::calcMADFactors(set);
  ASSERT_EQ(factors.size, 3u);
  // The upper middle of 1, 2, 3, 10 is 3; the distances from it are 2, 1, 0, 7, whose upper middle
  // is 2, and 1.48 * 2 = 2.96.
  EXPECT_NEAR(factors[0], 2.96, 1e-15);
  EXPECT_EQ(factors[1], 0.0);
  const double threshold = 1.345 * 2.96;
  EXPECT_NEAR(threshold, 3.9812, 1e-15);
  // Huber weights: 1 up to the threshold 3.9812 and threshold / |e| beyond it, so only the error
  // 10 is reduced, to 0.39812.
  const double expected0[] = {1.0, 1.0, 1.0, threshold / 10.0};
  // With a factor of 0 the threshold is 0 too: the errors of 0.5 get weight 0 / 0.5 = 0, and only
  // the error of exactly 0 keeps weight 1.
  const double expected1[] = {0.0, 0.0, 0.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    const calibUtil::vector<double>& w = set.measurementList[i]->weights;
    ASSERT_EQ(w.size, 3u);
    EXPECT_NEAR(w[0], expected0[i], 1e-15) << i;
    EXPECT_EQ(w[1], expected1[i]) << i;
  }
  EXPECT_NEAR(set.measurementList[3]->weights[0], 0.39812, 1e-15);

  measurements empty;
  // Here an empty set yields an empty result and does not throw, unlike the costs and the
  // Jacobian.
  EXPECT_EQ(calibGeneral::calcMADFactors(empty).size, 0u);
}

TEST(MeasurementSetOwnership, OnlyTheOwningSetDeletes) {
  int deleted = 0;
  linearGroup group(1);
  {
    measurements owner;
    for (int i = 0; i < 3; ++i) owner.addMeasurement(fittest::fixedError(&group, {1.0}, &deleted));
    measuremetsCopy calibration, verification;
    owner.distribute(1, calibration, 0, verification);
    calibration.clear();
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(calibration.empty());
    { measuremetsCopy gone; owner.distribute(0, gone, 0, verification); }
    // The inner copy was destroyed while it still held measurements of the owner, so its
    // destructor must not delete them either.
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(owner.measurementList[2]->errorVector()[0], 1.0);  // still alive
    owner.clear();
    EXPECT_EQ(deleted, 3);
    EXPECT_TRUE(owner.empty());
    // A cleared set can be filled again; this fourth measurement is left for the owner's
    // destructor, which the count after the block checks.
    owner.addMeasurement(fittest::fixedError(&group, {1.0}, &deleted));
  }
  EXPECT_EQ(deleted, 4);
}

}  // namespace
