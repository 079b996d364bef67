/*
 * Checks a measurement in which the arm touches a known point on a calibration board with the
 * flange held against the board, giving three position and three rotation errors. The rig owns the
 * arm, the tool frame and a list of boards, which constructing a measurement extends up to the
 * requested index. Construction also resets the selections of the tool frame and the board, so
 * tests place boards and choose parameters afterwards. Besides the binding contract, the tests
 * cover board creation, selection spans, cost scaling and reports, and a fit recovers two boards
 * and the tool's x and y from generated touches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "calibserver/kinematic_models/tests/MeasurementContract.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"

namespace {

using calibtest::doubles;
using PlateMeasurement = plateCalib::measurementRelativePosFrames<math::VectorNd>;

// Gives the flange pose for joint values in radians; the tool frame is not included and has to be
// applied by the caller.
math::Transform3d chain(const kinematicsCalib::robot& r, const calibUtil::vector<double>& q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q[i]);
  return t;
}

// The arm, its tool frame and the boards the measurements create; the boards
// belong to the rig.
struct PlateRig {
  kinematicsCalib::BIRCH_KIN_A arm{"Arm"};
  kinematicsCalib::frameXYZ tool{"TCP frame"};
  // Passed to the measurements by address, so building one can lengthen this list, and
  // measurements built earlier see the new boards too.
  std::vector<kinematicsCalib::frame*> boards;
  calibUtil::vector<double> q = doubles({0.2, -1.3, 1.4, -1.6, -1.5, 0.3});
  PlateRig() {
    // Parameters 3 to 5 of a frame are its x, y and z translation; 0 to 2 are the rotations.
    tool.getParameter(3)->value = 0.01;
    tool.getParameter(4)->value = -0.02;
    tool.getParameter(5)->value = 0.15;
  }
  // The boards are deleted here, not by the measurements. Tests therefore declare the rig first,
  // so that the measurements are gone before their boards.
  ~PlateRig() {
    for (kinematicsCalib::frame* b : boards) delete b;
  }
  // Not a neutral call: it may add boards, and it clears the tool frame's selections and rotations
  // and sets start values on the requested board.
  std::unique_ptr<PlateMeasurement> measurement(int board, double x = 0.03, double y = -0.02, double z = 0.0) {
    return std::make_unique<PlateMeasurement>(&arm, q, &boards, board, &tool, x, y, z, 9);
  }
  // Puts the board so that the measurement's point is met exactly, with the
  // flange z axis against the board normal (the third row of the board's
  // rotation).
  void placeExactly(const PlateMeasurement& m, kinematicsCalib::frame& board, const math::Vector3d& rel) {
    const math::Transform3d t = chain(arm, q);
    // The half turn about x reverses the flange z axis, and the transpose turns that reversed
    // column into the third row of r. The board normal therefore points against the flange z axis.
    const math::Rotation3d r = (t.rotation * calibtest::rpy(calibtest::kPi, 0, 0).rotation).transpose();
    const math::Vector3d tip = t * tool.getTranslation();
    // Choosing the origin as tip - r * rel makes the board map rel to r * rel + origin = tip, so
    // the position error vanishes.
    board.setFromTransform(math::Transform3d(r, tip - r * rel));
    (void)m;
  }
};

// ---- binding contract --------------------------------------------------------------

struct PlateModel {
  PlateRig rig;
  std::unique_ptr<PlateMeasurement> m;
  PlateModel() {
    // The selections below have to follow this line, because the constructor deselects the tool
    // frame and would undo setSelected(3, true).
    m = rig.measurement(1);  // two boards: 0 is another measurement's
    rig.arm.getJoint(1)->setSelected(0, true);
    rig.arm.getJoint(2)->setSelected(1, true);
    rig.tool.setSelected(3, true);
  }
  calibGeneral::measurement<math::VectorNd>& measurement() { return *m; }
  // All boards are listed, not just the measurement's own, because its value vector spans the
  // whole board list.
  std::vector<calibGeneral::parameter*> coveredParameters() {
    std::vector<calibGeneral::parameter*> all;
    calibtest::appendParameters(all, rig.arm);
    calibtest::appendParameters(all, rig.tool);
    for (kinematicsCalib::frame* b : rig.boards) calibtest::appendParameters(all, *b);
    return all;
  }
  void selectNothing() {
    rig.arm.selectAll(false);
    rig.tool.selectAll(false);
    for (kinematicsCalib::frame* b : rig.boards) b->selectAll(false);
  }
  static constexpr calibtest::messageSink sink = calibtest::messageSink::calibrationLog;
  static constexpr const char* sizeMessage = " measurementRelativePosFrames<V>::setSelectedPtrs returned false\n";
};

}  // namespace

namespace calibtest {
INSTANTIATE_TYPED_TEST_SUITE_P(RelativePosition, MeasurementBindingContract, ::testing::Types<PlateModel>);
}  // namespace calibtest

namespace {

// ---- boards and defaults -------------------------------------------------------------

TEST(PlateMeasurement, BoardIndexCreatesMissingBoardsWithinItsBound) {
  PlateRig rig;
  const auto m = rig.measurement(2);
  // Index 2 on an empty list creates boards 0, 1 and 2, so the list has no gaps and an index can
  // be used directly.
  ASSERT_EQ(rig.boards.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.boards[i]->getName(), "Calibration frame " + std::to_string(i));
  EXPECT_EQ(m->getFrame(), rig.boards[2]);
  EXPECT_EQ(m->getFrameIndex(), 2u);
  EXPECT_EQ(m->weights.size, 6u);
  EXPECT_EQ(m->sigma, 0.001);
  EXPECT_EQ(m->tag, 9);

  // An index from the wire is bounded before anything is created.
  for (int index : {-1, PlateMeasurement::maxBoards, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(rig.measurement(index), std::out_of_range);
    EXPECT_EQ(rig.boards.size(), 3u);
  }
  const auto last = rig.measurement(PlateMeasurement::maxBoards - 1);
  EXPECT_EQ(rig.boards.size(), static_cast<std::size_t>(PlateMeasurement::maxBoards));
}

TEST(PlateMeasurement, DefaultSelectionsAndTheSpansOfTheOperations) {
  PlateRig rig;
  // Starts from everything selected and a nonzero tool rotation, so that the resets made by the
  // constructor become visible.
  rig.arm.selectAll(true);
  rig.tool.selectAll(true);
  rig.tool.getParameter(1)->value = 0.3;
  const auto first = rig.measurement(0);
  // Tool frame: nothing selected, rotations 0, translation kept.
  EXPECT_EQ(rig.tool.getSelectedSize(), 0u);
  EXPECT_EQ(rig.tool.getParameter(1)->get(), 0.0);
  EXPECT_EQ(rig.tool.getParameter(5)->get(), 0.15);
  // Own board: everything selected, z = -0.45; robot: two offsets off.
  EXPECT_EQ(rig.boards[0]->getSelectedSize(), 6u);
  EXPECT_EQ(rig.boards[0]->getParameter(5)->get(), -0.45);
  EXPECT_FALSE(rig.arm.getJoint(0)->getParameter(0)->selected);
  EXPECT_FALSE(rig.arm.getJoint(5)->getParameter(0)->selected);
  EXPECT_TRUE(rig.arm.getJoint(1)->getParameter(0)->selected);
  // Taken after the constructor has switched off two robot offsets; the expected sizes below build
  // on this count.
  const unsigned robotSelected = static_cast<unsigned>(rig.arm.getSelectedSize());

  const auto second = rig.measurement(1);
  // Values span both boards, selections only the own board.
  EXPECT_EQ(first->getSelectedSize(), robotSelected + 12u);
  EXPECT_EQ(first->getSelectedValueList().size(), robotSelected + 12u);
  // This 12 is made up differently from the one above: six flags for the tool frame and six for
  // the own board. The other board has no flags here.
  const uint32_t flagCount = static_cast<uint32_t>(rig.arm.getParameterSize()) + 12u;
  EXPECT_EQ(first->getSelections().size, flagCount);
  EXPECT_EQ(first->getSelected().size, robotSelected + 6u);
  const calibUtil::vector<std::string> names = first->getSelectedNames();
  // Names follow the selection span, so the last one belongs to the measurement's own board even
  // though its values cover both.
  EXPECT_EQ(names[names.size - 1], "Calibration frame 0 - z");
  EXPECT_EQ(second->getSelectedNames()[names.size - 1], "Calibration frame 1 - z");

  // The pre-fit deselects the robot only.
  first->setPreFitSelections();
  EXPECT_EQ(rig.arm.getSelectedSize(), 0);
  EXPECT_EQ(first->getSelectedSize(), 12u);

  // setSelections: robot, tool frame, own board.
  calibUtil::vector<bool> flags(flagCount);
  flags[flagCount - 1] = true;
  // The own board takes the last six flags, so flagCount - 7 is the final flag of the tool frame.
  // Board 1 is outside the span and must keep its six selections.
  flags[flagCount - 7] = true;
  EXPECT_TRUE(first->setSelections(flags));
  EXPECT_EQ(rig.tool.getSelectedSize(), 1u);
  EXPECT_EQ(rig.boards[0]->getSelectedSize(), 1u);
  EXPECT_EQ(rig.boards[1]->getSelectedSize(), 6u);
  ::testing::internal::CaptureStdout();
  // Dropping eight flags leaves the robot's flags plus four, so the list ends inside the tool
  // frame's six and the split fails.
  EXPECT_FALSE(first->setSelections(calibUtil::vector<bool>(flagCount - 8)));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error - vector<T> split, sink size too large "),
            std::string::npos);
}

// ---- errors ------------------------------------------------------------------------

TEST(PlateMeasurement, ExactPointAndTheBoardsTurnAboutItsNormal) {
  PlateRig rig;
  const math::Vector3d rel(0.03, -0.02, 0.0);
  const auto m = rig.measurement(0, rel[0], rel[1], rel[2]);
  // Placing the board has to wait until the measurement exists, since its constructor creates
  // boards[0].
  rig.placeExactly(*m, *rig.boards[0], rel);
  const calibUtil::vector<double> e = m->errorVector();
  ASSERT_EQ(e.size, 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(e[i], 0.0, 1e-15) << i;

  // The rotation error uses the board normal, the third row of its rotation, which does not depend
  // on rZ; those entries must stay identical. The touched point lies off the board's origin, so
  // the position error grows.
  rig.boards[0]->getParameter(2)->value += 0.2;  // rZ
  const calibUtil::vector<double> turned = m->errorVector();
  EXPECT_GT(std::hypot(turned[0], turned[1], turned[2]), 1e-3);
  for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(turned[i], e[i]) << i;

  // Data too short: NaN after the split message.
  ::testing::internal::CaptureStdout();
  const calibUtil::vector<double> shortData = m->errorVector(doubles({1, 2, 3}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error - vector<T> split, sink size too large ");
  ASSERT_EQ(shortData.size, 6u);
  EXPECT_TRUE(std::isnan(shortData[5]));
}

// The plate error with a given error vector, for its scaling.
class givenError : public PlateMeasurement {
 public:
  using PlateMeasurement::PlateMeasurement;
  // error2() is inherited and reaches these values through the virtual call, so its scaling is
  // tested without any geometry. Declaring this overload hides the one taking joint values when
  // called on givenError itself.
  calibUtil::vector<double> errorVector() const override { return given; }
  calibUtil::vector<double> given;
};

TEST(PlateMeasurement, SquaredErrorScalesPositionAndRotation) {
  PlateRig rig;
  givenError m(&rig.arm, rig.q, &rig.boards, 0, &rig.tool, 0, 0, 0, 0);
  struct Case {
    std::vector<double> e, w;
    double expected;
  };
  // An error of 0.001 in entry 0 counts 25 times its square, 25 * 1e-6 = 2.5e-5, while a rotation
  // of 0.002 counts a quarter, 4e-6 / 4 = 1e-6. Weights act linearly: 0.5 gives 1.25e-5, not
  // 6.25e-6, and a weight of 0 drops its entry. An empty weight list yields 0.
  const Case cases[] = {
      {{0.001, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, 2.5e-5},
      {{0, 0, 0, 0, 0, 0.002}, {1, 1, 1, 1, 1, 1}, 1e-6},
      {{0, 0.001, 0.001, 0.002, 0, 0}, {1, 1, 1, 1, 1, 1}, 2.5e-5 + 1e-6 + 1e-6},
      {{0.001, 0, 0, 0, 0, 0.002}, {0.5, 1, 1, 1, 1, 0}, 1.25e-5},
      {{0.001, 0, 0, 0, 0, 0.002}, {}, 0.0},
  };
  for (const Case& c : cases) {
    m.given = calibUtil::vector<double>(6);
    for (uint32_t i = 0; i < 6; ++i) m.given[i] = c.e[i];
    m.weights = calibUtil::vector<double>(static_cast<uint32_t>(c.w.size()));
    for (uint32_t i = 0; i < m.weights.size; ++i) m.weights[i] = c.w[i];
    // Near 2.5e-5 neighbouring doubles are about 3.4e-21 apart, so this tolerance allows roughly
    // three rounding steps.
    EXPECT_NEAR(m.error2(), c.expected, 1e-20);
  }
}

// ---- texts, report, log --------------------------------------------------------------

TEST(PlateMeasurement, TextsReportAndLog) {
  PlateRig rig;
  // Built first so that board 0 exists with a measurement of its own; m then reports to the second
  // stream.
  const auto other = rig.measurement(0);
  const auto m = rig.measurement(1);
  EXPECT_EQ(m->errorToString(doubles({0.001, 0, -0.5, 0.3, 0, 0.4})), "pos[m] ( 0.001, 0, -0.5 ) rot[rad] ( 0.5 )");
  const std::string header = m->getDataHeader();
  ASSERT_EQ(header.size(), 202u);
  EXPECT_EQ(header.find('\n'), 100u);
  EXPECT_EQ(header.substr(0, 3), "# |");

  std::vector<std::stringstream*> streams;
  m->writeReport(streams);
  ASSERT_EQ(streams.size(), 2u);  // one per board
  EXPECT_EQ(streams[0]->str(), "");
  const std::string row = streams[1]->str();
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.back(), '\n');
  std::istringstream values(row);
  std::vector<double> read;
  for (double v; values >> v;) read.push_back(v);
  // The row holds six joint values, the board point from index 6, the error from index 9, the
  // weights from 16 to 21 and seven further values from 22.
  ASSERT_EQ(read.size(), 29u);
  EXPECT_EQ(read[0], rig.q[0]);
  EXPECT_EQ(read[6], 0.03);
  const calibUtil::vector<double> e = m->errorVector();
  EXPECT_EQ(read[9], e[0]);
  EXPECT_EQ(read[16], 1.0);  // the first weight
  // The arm is nominal: the last seven repeat the error.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read[22 + i], e[i]) << i;
  // Writing for board 0 must fill the stream that already exists for it. Clearing through m then
  // removes the streams of both boards.
  other->writeReport(streams);
  EXPECT_FALSE(streams[0]->str().empty());
  m->clearReports(streams);
  EXPECT_TRUE(streams.empty());

  calibtest::CalibLogReader log;
  m->printToLog();
  // Four lines of one entry, the joint line of 1 + 6 values + 5 separators
  // + 1, the weights.
  EXPECT_EQ(log.entries(), 18);
  const std::string text = log.text();
  EXPECT_EQ(text.find("  measurementRelativePosFrames::error2:       "), 0u) << text;
  // Joint values are logged in degrees: 0.2 rad is 11.4591559026164.
  EXPECT_NE(text.find("  measurementRelativePosFrames::getQ:         [ 11.4591559026164"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" ] size: 6\n  Weights: [1,1,1,1,1,1]\n"), std::string::npos) << text;
}

// ---- the fit -------------------------------------------------------------------------

TEST(PlateFit, RecoversBoardsAndToolOffset) {
  // The true boards and tool offset; the touches reach the true points with
  // the flange against each board's normal, turned about it by varying
  // angles so that the tool offset across the flange is seen.
  PlateRig truth;
  const math::Transform3d boardPose[2] = {
      calibtest::rpy(0.02, -0.015, 0.3, math::Vector3d(0.35, 0.15, -0.05)),
      calibtest::rpy(-0.03, 0.01, -0.4, math::Vector3d(0.30, -0.20, 0.02)),
  };
  const double toolX = 0.012, toolY = -0.018;
  truth.tool.getParameter(3)->value = toolX;
  truth.tool.getParameter(4)->value = toolY;

  PlateRig model;  // tool x, y start at (0.01, -0.02)
  calibGeneral::measurements set;
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> onBoard(-0.08, 0.08), turn(-1.2, 1.2);
  calibUtil::vector<double> start = doubles({0.0, -1.2, 1.4, -1.8, -1.57, 0.0});
  int created = 0;
  for (int b = 0; b < 2; ++b) {
    const math::Rotation3d rb = boardPose[b].rotation;
    // The normal is a row of the rotation, not a column, matching the convention in
    // placeExactly().
    const math::Vector3d n = rb.getRow(2);
    for (int attempt = 0, done = 0; done < 10 && attempt < 100; ++attempt) {
      const math::Vector3d rel(onBoard(engine), onBoard(engine), 0.0);
      const math::Vector3d point = boardPose[b] * rel;
      // A flange rotation whose z axis is -n, turned about it.
      const math::Rotation3d down = (rb.transpose() * calibtest::rpy(calibtest::kPi, 0, 0).rotation);
      // Multiplying on the right turns the flange about its own z axis, so the axis stays at -n
      // while the tool offset swings round the point.
      math::Rotation3d flange = down * calibtest::rz(turn(engine)).rotation;
      const math::Vector3d z = flange.getColumn(2);
      ASSERT_NEAR(z[0] + n[0], 0.0, 1e-12);
      // Steps back from the touched point by the rotated true tool offset, so that flange * tool +
      // position lands on the point again.
      const math::Vector3d position = point - flange * truth.tool.getTranslation();
      bool found = false;
      double pe = 0, oe = 0;
      const calibUtil::vector<double> q = truth.arm.inverseKinematics(math::Transform3d(flange, position), start,
                                                                      math::Transform3d(), 1e-13, 1e-13, found, pe,
                                                                      oe, 300);
      if (!found) continue;
      // The joint values come from the true tool, but the measurement refers to the model's tool
      // and boards. The first touch on a board also creates it in the model.
      set.addMeasurement(new PlateMeasurement(&model.arm, q, &model.boards, b, &model.tool, rel[0], rel[1], rel[2],
                                              created++));
      ++done;
    }
  }
  ASSERT_EQ(created, 20);
  ASSERT_EQ(model.boards.size(), 2u);
  // Selected after the last measurement is built, since each constructor clears the tool frame.
  // The tool z stays fixed: with the flange always against the normal, a longer tool looks the
  // same as a board shifted along its normal.
  model.tool.setSelected(3, true);
  model.tool.setSelected(4, true);

  calibGeneral::measurement<math::VectorNd>* first = set.first();
  // Two boards with six parameters each plus the tool's x and y make 14; the robot contributes
  // nothing, so its geometry stays fixed.
  ASSERT_EQ(first->getSelectedSize(), 14u);
  for (int pass = 0; pass < 2; ++pass) {
    const calibGeneral::minimizeResult r =
        calibGeneral::bfgsMinimize(first->getSelectedValueList(), 1e-8, pass == 0 ? 0.5 : 1.0,
                                   pass == 0 ? 1e-8 : 1e-4, calibGeneral::measurementSumCost,
                                   calibGeneral::centralDifferenceGradient, &set, 1000, pass == 0 ? 0.5 : 1.0);
    math::VectorNd result = r.x;
    ASSERT_TRUE(first->setSelectedPtrs(result));
    first->unlinkValues();
  }
  // The model starts 2 mm off in both directions, at 0.01 and -0.02, and has to come within a
  // micrometre of the true offset.
  EXPECT_NEAR(model.tool.getParameter(3)->get(), toolX, 1e-6);
  EXPECT_NEAR(model.tool.getParameter(4)->get(), toolY, 1e-6);
  for (int b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(calibtest::near(model.boards[b]->transform(), boardPose[b], 1e-6));
  }
}

}  // namespace
