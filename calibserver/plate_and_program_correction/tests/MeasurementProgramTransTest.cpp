/*
 * Checks a measurement that compares the sink arm's tool pose with the source arm's tool pose
 * mapped through a base frame, where one robot may play both parts. A rig owns the arms, the frame
 * and the joint values, and the measurement it builds works on the rig's arms and frame through
 * pointers, so selections changed afterwards still count. The typed suite runs the shared binding
 * contract with one and with two robots, and the tests after it cover errors, selection order and
 * texts. The last test generates joint pairs from a known base frame and expects the minimizer to
 * recover that frame from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_sequence/fit/FitFunctions.h"
#include "calibserver/dual_robot_sequence/fit/Measurements.h"
#include "calibserver/dual_robot_sequence/fit/Minimizer.h"
#include "calibserver/kinematic_models/RobotModels.h"
#include "calibserver/kinematic_models/tests/MeasurementContract.h"
#include "calibserver/kinematic_models/tests/ModelTestSupport.h"
#include "calibserver/plate_and_program_correction/MeasurementProgramTrans.h"
#include "calibserver/plate_and_program_correction/MeasurementRelativePosFrames.h"

namespace {

using calibtest::doubles;
using ProgramMeasurement = programCorrection::measurementProgramTrans<math::VectorNd>;

// Multiplies the joint transforms from joint 0 outwards, starting at the identity, which gives the
// flange pose without any tool. The count of six is fixed, so q must hold at least six values.
math::Transform3d chain(const kinematicsCalib::robot& r, const calibUtil::vector<double>& q) {
  math::Transform3d t;
  for (int i = 0; i < 6; ++i) t = t * r.getJoint(i)->transform(q[i]);
  return t;
}

kinematicsCalib::frameRPY baseFrameAt(const std::string& name) {
  return kinematicsCalib::frameRPY(name, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1);
}

// The rig must outlive its measurements and should not be copied: they keep pointers into it, and
// a copied sink pointer would still refer to the arm of the first rig.
struct ProgramRig {
  kinematicsCalib::BIRCH_KIN_A2 source{"Source"};
  kinematicsCalib::BIRCH_KIN_A2 sinkArm{"Sink"};
  kinematicsCalib::robot* sink = &sinkArm;
  kinematicsCalib::frameRPY base = baseFrameAt("Base frame");
  math::Transform3d tool = calibtest::rpy(0.1, -0.2, 0.3, math::Vector3d(0.02, -0.01, 0.12));
  calibUtil::vector<double> qSource = doubles({0.3, -1.2, 1.5, -0.9, 1.1, 0.4});
  calibUtil::vector<double> qSink = doubles({-0.2, -1.4, 1.2, -1.3, -1.0, 0.8});

  // With sameRobot the sink pointer moves to the source arm, and sinkArm stays alive but outside
  // the measurement. Everything is deselected, so a test counts just what it selects itself.
  explicit ProgramRig(bool sameRobot = false) {
    if (sameRobot) sink = &source;
    source.selectAll(false);
    sinkArm.selectAll(false);
    base.selectAll(false);
  }
  std::unique_ptr<ProgramMeasurement> measurement(int tag = 0) {
    return std::make_unique<ProgramMeasurement>(&source, sink, qSource, qSink, &base, tool, tag);
  }
  // The base frame for which the sink's tool pose is the mapped source tool
  // pose followed by `relative`.
  void placeBase(const math::Transform3d& relative) {
    // Solves base * source * tool * relative = sink * tool for the base, which is why the inverses
    // appear in reverse order. The joint values are read now, so changing qSource or qSink
    // afterwards breaks the relation.
    const math::Transform3d b = chain(*sink, qSink) * tool;
    base.setFromTransform(b * relative.inverse() * tool.inverse() * chain(source, qSource).inverse());
  }
};

// ---- binding contract --------------------------------------------------------------

template <bool SameRobot>
struct ProgramModel {
  // Declared before m so that the measurement is destroyed first, while the arms and the frame it
  // points to still exist.
  ProgramRig rig{SameRobot};
  std::unique_ptr<ProgramMeasurement> m;
  ProgramModel() {
    rig.source.getJoint(0)->setSelected(0, true);
    rig.source.getJoint(4)->setSelected(2, true);
    // In the one-robot model this selects a parameter of an arm that the measurement does not
    // refer to. It must not be counted, and coveredParameters() leaves that arm out as well.
    rig.sinkArm.getJoint(2)->setSelected(0, true);
    rig.base.setSelected(1, true);
    rig.base.setSelected(5, true);
    m = rig.measurement();
  }
  calibGeneral::measurement<math::VectorNd>& measurement() { return *m; }
  // Lists source, sink and base in the order in which the measurement lays out its values. One
  // robot in both roles is listed once.
  std::vector<calibGeneral::parameter*> coveredParameters() {
    std::vector<calibGeneral::parameter*> all;
    calibtest::appendParameters(all, rig.source);
    if (!SameRobot) calibtest::appendParameters(all, rig.sinkArm);
    calibtest::appendParameters(all, rig.base);
    return all;
  }
  void selectNothing() {
    rig.source.selectAll(false);
    rig.sinkArm.selectAll(false);
    rig.base.selectAll(false);
  }
  static constexpr calibtest::messageSink sink = calibtest::messageSink::standardOutput;
  static constexpr const char* sizeMessage = " measurementProgramTrans<V>::setSelectedPtrs returned false\n";
};

using TwoRobots = ProgramModel<false>;
using OneRobot = ProgramModel<true>;
using ProgramModels = ::testing::Types<TwoRobots, OneRobot>;

}  // namespace

namespace calibtest {
// The macro pastes the suite name into identifiers, so the name cannot be qualified. That is why
// the unnamed namespace is closed and calibtest reopened here.
INSTANTIATE_TYPED_TEST_SUITE_P(ProgramTransformation, MeasurementBindingContract, ProgramModels);
}  // namespace calibtest

namespace {

// ---- errors -------------------------------------------------------------------------

TEST(ProgramMeasurement, ErrorVectorTable) {
  struct Case {
    const char* what;
    bool sameRobot;
    math::Transform3d relative;
    bool maskOn;
    std::vector<double> expected;
  };
  // Entries 0 to 2 are position in metres, 3 to 5 rotation in radians, and entry 6 stays 0. A turn
  // about the tool z reaches entry 5 only while parameter 0 of the source's joint 5 is selected;
  // otherwise it is reported as 0, as the second and third cases show with the same 0.1 rad.
  const Case cases[] = {
      {"poses equal", false, math::Transform3d(), true, {0, 0, 0, 0, 0, 0, 0}},
      {"0.1 rad about the tool z, offset fitted", false, calibtest::rz(0.1), true, {0, 0, 0, 0, 0, 0.1, 0}},
      {"0.1 rad about the tool z, offset not fitted", false, calibtest::rz(0.1), false, {0, 0, 0, 0, 0, 0, 0}},
      {"1 mm along the tool x", false, calibtest::translation(0.001, 0, 0), false, {0.001, 0, 0, 0, 0, 0, 0}},
      {"one robot, 1 mm along the tool x", true, calibtest::translation(0.001, 0, 0), true,
       {0.001, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRig rig(c.sameRobot);
    rig.placeBase(c.relative);
    rig.source.getJoint(5)->setSelected(0, c.maskOn);
    const auto m = rig.measurement();
    const calibUtil::vector<double> e = m->errorVector();
    ASSERT_EQ(e.size, 7u);
    // With unit weights and sigma 1 the cost is the plain sum of squares, for example 0.1 * 0.1 =
    // 0.01 for the turn and 1e-6 for the 1 mm shift.
    double sq = 0.0;
    for (uint32_t i = 0; i < 7; ++i) {
      EXPECT_NEAR(e[i], c.expected[i], 1e-12) << i;
      sq += c.expected[i] * c.expected[i];
    }
    EXPECT_EQ(e[6], 0.0);
    EXPECT_NEAR(m->error2(), sq, 1e-15);
    // Feeding the stored joint values back in must take the same path as the call without
    // arguments, so the results are compared exactly.
    const calibUtil::vector<double> given = m->errorVector(m->getQ());
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(given[i], e[i]);
  }

  {
    SCOPED_TRACE("identity base, one robot, equal joint values");
    ProgramRig rig(true);
    rig.qSink = rig.qSource;
    const auto m = rig.measurement();
    for (uint32_t i = 0; i < 7; ++i) EXPECT_NEAR(m->errorVector()[i], 0.0, 1e-15);
  }
  {
    SCOPED_TRACE("the mask is read at every evaluation");
    ProgramRig rig;
    rig.placeBase(calibtest::rz(0.1));
    // The measurement is built while the offset is deselected and is not rebuilt, so the later
    // change from 0 to 0.1 can come only from the selection being read again.
    const auto m = rig.measurement();
    EXPECT_EQ(m->errorVector()[5], 0.0);
    rig.source.getJoint(5)->setSelected(0, true);
    EXPECT_NEAR(m->errorVector()[5], 0.1, 1e-12);
  }
  {
    SCOPED_TRACE("data too short");
    ProgramRig rig;
    const auto m = rig.measurement();
    // Twelve values are needed, six for each role. Three run out within the source part, nine
    // within the sink part; both must print the message once and still return seven entries, with
    // NaN in the first.
    for (uint32_t n : {3u, 9u}) {
      ::testing::internal::CaptureStdout();
      const calibUtil::vector<double> e = m->errorVector(calibUtil::vector<double>(n));
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error - vector<T> split, sink size too large ");
      ASSERT_EQ(e.size, 7u);
      EXPECT_TRUE(std::isnan(e[0]));
    }
  }
}

// ---- one robot or two ----------------------------------------------------------------

TEST(ProgramMeasurement, OneRobotAsSourceAndSinkCountsOnce) {
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "one robot" : "two robots");
    ProgramRig rig(same);
    // The same parameter is selected on both arms. With one robot the second selection lies on the
    // unused arm, so the total is source plus base, 2, instead of 3.
    rig.source.getJoint(1)->setSelected(0, true);
    rig.sinkArm.getJoint(1)->setSelected(0, true);
    rig.base.setSelected(3, true);
    const auto m = rig.measurement();
    const unsigned expected = same ? 2u : 3u;
    EXPECT_EQ(m->getSelectedSize(), expected);
    math::VectorNd x = m->getSelectedValueList();
    ASSERT_EQ(x.size(), expected);
    ASSERT_TRUE(m->setSelectedPtrs(x));
    // The base comes last in the value vector: with two robots its selected parameter is bound to
    // x[2], with one robot to x[1].
    EXPECT_EQ(rig.base.getParameter(3)->valuePointer, x.data() + expected - 1);
    // Until this call the selected parameters point into x, so they have to be unlinked before x
    // goes out of scope.
    m->unlinkValues();
    const uint32_t robotFlags = static_cast<uint32_t>(rig.source.getParameterSize());
    // There is one flag per parameter, selected or not: the robot flags once or twice, then six
    // for the base.
    const uint32_t flagCount = (same ? 1 : 2) * robotFlags + 6;
    EXPECT_EQ(m->getSelections().size, flagCount);
    EXPECT_EQ(m->getSelectedNames().size, expected);
    calibUtil::vector<bool> flags(flagCount);
    // The last flag belongs to the last base parameter. Setting it alone must also clear the three
    // selections made above, and a list one flag short is refused.
    flags[flagCount - 1] = true;
    EXPECT_TRUE(m->setSelections(flags));
    EXPECT_EQ(m->getSelectedSize(), 1u);
    EXPECT_FALSE(m->setSelections(calibUtil::vector<bool>(flagCount - 1)));

    // The pre-fit frees all six base parameters and fixes the robots, whatever was selected
    // before.
    m->setPreFitSelections();
    EXPECT_EQ(m->getSelectedSize(), 6u);
    EXPECT_EQ(rig.source.getSelectedSize(), 0);
    EXPECT_EQ(rig.sink->getSelectedSize(), 0);
  }
}

// ---- texts ---------------------------------------------------------------------------

TEST(ProgramMeasurement, TextsAndReports) {
  ProgramRig rig;
  const auto m = rig.measurement(3);
  EXPECT_EQ(m->weights.size, 7u);
  EXPECT_EQ(m->sigma, 1.0);
  EXPECT_EQ(m->tag, 3);
  // The rotation is printed as the length of its three entries, sqrt(0.3^2 + 0.4^2) = 0.5. If they
  // are missing, as in the next call, it is printed as 0.
  EXPECT_EQ(m->errorToString(doubles({0.001, 0, -0.5, 0.3, 0, 0.4, 0})), "pos[m] ( 0.001, 0, -0.5 ) rot[rad] ( 0.5 )");
  EXPECT_EQ(m->errorToString(doubles({0.001, 0, -0.5})), "pos[m] ( 0.001, 0, -0.5 ) rot[rad] ( 0 )");
  EXPECT_EQ(m->getDataHeader(), plateCalib::measurementTableHeader);
  ASSERT_EQ(m->getQ().size, 12u);
  // The source's six joint values come first, so index 6 is the sink's first joint.
  EXPECT_EQ(m->getQ()[6], rig.qSink[0]);

  std::vector<std::stringstream*> streams;
  m->writeReport(streams);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->str(), "");
  // A second report must reuse the stream that the first call added, not append another one.
  m->writeReport(streams);
  EXPECT_EQ(streams.size(), 1u);
  m->clearReports(streams);

  ::testing::internal::CaptureStdout();
  m->printToLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("  measurementProgramTrans::error2:       "), 0u) << out;
  // The log shows joint values in degrees although they are stored in radians: 0.3 rad is 17.1887
  // and -1.2 rad is -68.7549.
  EXPECT_NE(out.find("\n  measurementProgramTrans::getQ:         [ 17.1887, -68.7549, "), std::string::npos) << out;
  EXPECT_NE(out.find(" ] size: 12\n  Weights: [1,1,1,1,1,1,1]\n"), std::string::npos) << out;
}

// ---- the fit -------------------------------------------------------------------------

TEST(ProgramFit, RecoversTheBaseFrame) {
  // One robot moved to a new place: its poses there are the old tool poses
  // seen through the true base frame.
  ProgramRig truth(true);
  const math::Transform3d trueBase = calibtest::rpy(0.02, -0.03, 0.4, math::Vector3d(0.05, -0.03, 0.01));
  ProgramRig model(true);  // base frame at zero
  calibGeneral::measurements set;
  std::mt19937 engine(9);
  std::uniform_real_distribution<double> move(-0.5, 0.5);
  int created = 0;
  // Inverse kinematics may fail for a drawn pose, so up to 200 draws are allowed to collect 20
  // pairs. The assertion after the loop catches a shortfall.
  for (int attempt = 0; created < 20 && attempt < 200; ++attempt) {
    calibUtil::vector<double> qs = truth.qSource;
    for (uint32_t i = 0; i < 6; ++i) qs[i] += move(engine);
    // The same tool pose from the new place: F T_source P = T_sink P.
    const math::Transform3d target = trueBase * chain(truth.source, qs);
    bool found = false;
    double pe = 0, oe = 0;
    // The tool is left at identity because it cancels: F T_source P = T_sink P holds exactly when
    // F T_source = T_sink. The source joints serve as the start values.
    const calibUtil::vector<double> qk = truth.source.inverseKinematics(target, qs, math::Transform3d(), 1e-13, 1e-13,
                                                                        found, pe, oe, 300);
    if (!found) continue;
    set.addMeasurement(new ProgramMeasurement(&model.source, &model.source, qs, qk, &model.base, model.tool,
                                              created++));
  }
  ASSERT_EQ(created, 20);

  // All measurements share model.source and model.base, so selecting and writing values through
  // the first one acts on the whole set.
  calibGeneral::measurement<math::VectorNd>* first = set.first();
  first->setPreFitSelections();
  ASSERT_EQ(first->getSelectedSize(), 6u);
  // The second pass starts from the values the first one wrote back, with other minimizer
  // settings.
  for (int pass = 0; pass < 2; ++pass) {
    const calibGeneral::minimizeResult r =
        calibGeneral::bfgsMinimize(first->getSelectedValueList(), 1e-16, pass == 0 ? 0.5 : 1.0,
                                   pass == 0 ? 1e-8 : 1e-4, calibGeneral::costFunction, calibGeneral::costGradient,
                                   &set, 1000, pass == 0 ? 0.5 : 1.0);
    math::VectorNd result = r.x;
    // The parameters now point into result, which lives for this pass only; unlinking must follow
    // before the next pass reads them.
    ASSERT_TRUE(first->setSelectedPtrs(result));
    first->unlinkValues();
  }
  EXPECT_TRUE(calibtest::near(model.base.transform(), trueBase, 1e-6));
}

}  // namespace
