/*
 * Runs the shared binding contract against measurement3d, then checks the defaults of the
 * measurement interface and the errors, selections and log output of that kind. A measurement gets
 * its robot by pointer, so a selection made on the arm later shows up in the measurement, and the
 * arm has to be declared first. The expected errors come from a chain simple enough to work out by
 * hand: the flange pose applied to the tool offset, minus the given point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/kinematic_models/Measurement3d.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/MeasurementContract.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"

namespace {

using calibtest::doubles;
using kinematicsCalib::measurement3d;

// Six joints that only turn about z, with zero offsets: the flange is Rz(sum q).
class zRobot : public kinematicsCalib::robot {
 public:
  zRobot() : robot("Z", "Z") {
    for (int i = 0; i < 6; ++i)
      setJoint(i, new kinematicsCalib::jointRevoluteRPY("J" + std::to_string(i), 0, 0, 0, 0, 0, 0));
  }
  // No test here rebuilds this arm from transforms, so it just reports that nothing was taken
  // over.
  bool initFromTransforms(const calibUtil::vector<math::Transform3d>&) override { return false; }
  robot* clone() const override { return new zRobot; }
};

// ---- binding contract --------------------------------------------------------

struct Measurement3dModel {
  // Must stay above m: members are initialized in declaration order, and m's initializer takes the
  // address of arm.
  kinematicsCalib::BIRCH_KIN_A2 arm{"Arm"};
  measurement3d m{&arm, doubles({0.3, -1.2, 1.5, -0.9, 1.1, 0.4}), math::Vector3d(0.4, 0.1, 0.3),
                  calibtest::translation(0.05, 0.02, 0.1), 7};

  Measurement3dModel() {
    // Selects seven values: parameter 0 of each joint, and below it parameter 2 of joint 2. The
    // first one belongs to joint 0 and is the value the contract shifts by 0.01 when it expects
    // error2() to change.
    for (int j = 0; j < 6; ++j) arm.getJoint(j)->setSelected(0, true);
    arm.getJoint(2)->setSelected(2, true);
  }
  calibGeneral::measurement<math::VectorNd>& measurement() { return m; }
  // The contract compares the value pointers of this list before and after a rejected bind, so
  // unselected parameters belong in it too.
  std::vector<calibGeneral::parameter*> coveredParameters() {
    std::vector<calibGeneral::parameter*> all;
    calibtest::appendParameters(all, arm);
    return all;
  }
  void selectNothing() { arm.selectAll(false); }
  // With this sink the contract requires that a size mismatch mentions setSelectedPtrs neither in
  // the log nor on standard output.
  static constexpr calibtest::messageSink sink = calibtest::messageSink::none;
  // The contract reads this before it switches on the sink, so the member has to exist although
  // the none case does not search for it.
  static constexpr const char* sizeMessage = "";
};

}  // namespace

namespace calibtest {
INSTANTIATE_TYPED_TEST_SUITE_P(ToolPosition, MeasurementBindingContract, ::testing::Types<Measurement3dModel>);
}  // namespace calibtest

namespace {

// ---- the interface's own diagnostics ---------------------------------------

// The smallest kind: only what the interface requires.
class bareMeasurement : public calibGeneral::measurement<math::VectorNd> {
 public:
  bareMeasurement() : measurement(3, 2, 1.0) {}
  unsigned getSelectedSize() const override { return 0; }
  math::VectorNd getSelectedValueList() const override { return {}; }
  // Zero values are selected, so the empty vector is the one that matches in size.
  bool setSelectedPtrs(const math::VectorNd& x) override { return x.empty(); }
  void unlinkValues() override {}
  double error2() const override { return 0.0; }
  calibUtil::vector<double> errorVector(const calibUtil::vector<double>&) const override { return {}; }
  calibUtil::vector<double> errorVector() const override { return {}; }
  calibUtil::vector<double>& getQ() override { return q; }
  void printToLog() const override {}
  calibUtil::vector<bool> getSelections() const override { return {}; }
  calibUtil::vector<std::string> getSelectedNames() const override { return {}; }
  calibUtil::vector<calibGeneral::parameter*> getSelected() const override { return {}; }
  bool setSelections(const calibUtil::vector<bool>& f) override { return f.size == 0; }
  void setPreFitSelections() override {}
  calibUtil::vector<double> q;
};

TEST(MeasurementInterface, BaseDiagnostics) {
  bareMeasurement m;
  // Follows from the 2 and the 1.0 that bareMeasurement passes to the base constructor.
  EXPECT_EQ(m.weights.size, 2u);
  EXPECT_EQ(m.weights[0], 1.0);
  EXPECT_EQ(m.errorMatrix.rows(), 0u);

  const std::string header = m.getDataHeader();
  EXPECT_EQ(header, "# |   Robot config   |\n# |j0 j1 j2 j3 j4 j5 |\n");
  // The first line has 3 + 3 + 12 + 3 + 1 = 22 characters, so its line break sits at index 22.
  EXPECT_EQ(header.find('\n'), 22u);

  EXPECT_EQ(m.errorToString(doubles({1, 2.5})), "[1,2.5]");
  EXPECT_EQ(m.errorToString(calibUtil::vector<double>()), "[]");
  // Six significant digits, the default precision of a stream.
  EXPECT_EQ(m.errorToString(doubles({1.0 / 3.0})), "[0.333333]");

  // The first call finds an empty list and adds a stream; the second appends to that same stream,
  // hence the text twice with no separator.
  std::vector<std::stringstream*> streams;
  m.writeReport(streams);
  m.writeReport(streams);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->str(), "not implementednot implemented");
  // With two streams present the list must not grow, and the second stream stays untouched.
  streams.push_back(new std::stringstream);
  m.writeReport(streams);
  EXPECT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1]->str(), "");
  // A null entry must not upset clearReports, which leaves the list empty.
  streams.push_back(nullptr);
  m.clearReports(streams);
  EXPECT_TRUE(streams.empty());
}

// ---- tool position -------------------------------------------------------------

TEST(ToolPositionMeasurement, ErrorVectorsOfAChainOfZRotations) {
  zRobot arm;
  struct Case {
    const char* what;
    std::vector<double> q;
    math::Vector3d offset, point, error;
  };
  // A quarter turn. The second case gives h / 2 to joints 0 and 3, which add up to h and turn the
  // offset (0.1, 0, 0) into (0, 0.1, 0).
  const double h = calibtest::kPi / 2;
  // Each error is the turned offset minus the point: (0.1, 0, 0) - (0.1, 0, 0.2) = (0, 0, -0.2) in
  // the first case, and 0.3 - 0.1 = 0.2 along z in the third, whatever the angles add up to.
  const Case cases[] = {
      {"straight", {0, 0, 0, 0, 0, 0}, {0.1, 0, 0}, {0.1, 0, 0.2}, {0, 0, -0.2}},
      {"quarter turn split over two joints", {h / 2, 0, 0, h / 2, 0, 0}, {0.1, 0, 0}, {0, 0, 0}, {0, 0.1, 0}},
      {"offset along z is not turned", {1, 2, 3, 4, 5, 6}, {0, 0, 0.3}, {0, 0, 0.1}, {0, 0, 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calibUtil::vector<double> q(6);
    for (uint32_t i = 0; i < 6; ++i) q[i] = c.q[i];
    measurement3d m(&arm, q, c.point, calibtest::translation(c.offset[0], c.offset[1], c.offset[2]), 0);
    const calibUtil::vector<double> e = m.errorVector();
    ASSERT_EQ(e.size, 3u);
    double sq = 0.0;
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(e[i], c.error[i], 1e-15);
      sq += c.error[i] * c.error[i];
    }
    EXPECT_NEAR(m.error2(), sq, 1e-15);
    // Robust weights do not reach this kind's squared error.
    m.weights = doubles({0.0, 0.0, 0.0});
    EXPECT_NEAR(m.error2(), sq, 1e-15);
  }

  measurement3d m(&arm, calibtest::doubles({0, 0, 0, 0, 0, 0}), math::Vector3d(0.1, 0, 0.2),
                  calibtest::translation(0.1, 0, 0), 5);
  EXPECT_EQ(m.weights.size, 0u);
  EXPECT_EQ(m.sigma, 1.0);
  EXPECT_EQ(m.tag, 5);
  EXPECT_EQ(m.errorToString(doubles({0.001, 0, -0.5})), "pos[m] ( 0.001, 0, -0.5 )");
  // Data shorter than the chain is never read past its end.
  const calibUtil::vector<double> shortData = m.errorVector(doubles({0, 0, 0}));
  // Three angles for six joints still give a three-component vector, but it is marked with NaN
  // instead of holding a plausible error.
  ASSERT_EQ(shortData.size, 3u);
  EXPECT_TRUE(std::isnan(shortData[0]));
}

TEST(ToolPositionMeasurement, SelectionsAreTheArmsAndThePreFitDeselectsAll) {
  kinematicsCalib::BIRCH_KIN_A2 arm("Arm");
  measurement3d m(&arm, doubles({0, 0, 0, 0, 0, 0}), math::Vector3d(), math::Transform3d(), 0);
  arm.getJoint(1)->setSelected(0, true);
  arm.getJoint(5)->setSelected(3, true);
  EXPECT_EQ(m.getSelectedSize(), 2u);
  const calibUtil::vector<std::string> names = m.getSelectedNames();
  ASSERT_EQ(names.size, 2u);
  EXPECT_EQ(names[0], "Arm - Joint 1 - Dtheta");
  EXPECT_EQ(names[1], "Arm - Joint 5 - x");
  // Index 1 counts selected parameters, not joints, and the entry is the arm's own parameter
  // object rather than a copy.
  EXPECT_EQ(m.getSelected()[1], arm.getJoint(5)->getParameter(3));

  // Taken before the pre-fit clears the selection, so that the same flags can restore it
  // afterwards.
  const calibUtil::vector<bool> saved = m.getSelections();
  m.setPreFitSelections();
  EXPECT_EQ(m.getSelectedSize(), 0u);
  EXPECT_TRUE(m.setSelections(saved));
  EXPECT_EQ(m.getSelectedSize(), 2u);
  // Three flags do not match the arm's parameter count: the call is refused and the two selections
  // stay.
  EXPECT_FALSE(m.setSelections(calibUtil::vector<bool>(3)));
  EXPECT_EQ(m.getSelectedSize(), 2u);
}

TEST(ToolPositionMeasurement, PrintToLogWritesSixLines) {
  zRobot arm;
  measurement3d m(&arm, doubles({0, 0, 0, 0, 0, 0}), math::Vector3d(0.1, 0, 0.2), calibtest::translation(0.1, 0, 0),
                  0);
  calibtest::CalibLogReader log;
  m.printToLog();
  const std::string text = log.text();
  EXPECT_EQ(log.entries(), 6);
  // The squared error is 0.2 * 0.2 = 0.04. The vectors are printed with many more digits, so their
  // labels stop at 0.2, before the rounding tail of that number.
  const char* labels[] = {"  measurement3d::error2: 0.04",
                          "  measurement3d::error:  [0.0000000000000000000, 0.0000000000000000000, -0.2",
                          "  _toolPose: [0.10000000000000000555, 0.0000000000000000000, 0.2",
                          "  _toolOffset: 1, 0, 0, 0.1",
                          "  getBaseToEnd: 1, 0, 0, 0",
                          "  Q: [0,0,0,0,0,0]\n"};
  // Each search starts where the previous label was found, so the order of the lines is checked as
  // well as their presence.
  std::size_t at = 0;
  for (const char* label : labels) {
    const std::size_t found = text.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << "\n" << text;
    at = found;
  }
}

}  // namespace
