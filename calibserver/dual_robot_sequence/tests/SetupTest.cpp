/*
 * Checks how the calibration state sets itself up for two robots: which type pairs it accepts,
 * which limits, frames, trajectories and priors a type brings, and what a repeated load or an
 * unknown type leaves behind. Each test builds a fresh Sequence, scripts its proxies where needed,
 * calls the state's methods directly without ticking the machine, and reads back models,
 * process-wide values and log text. Those process-wide values outlive a test, so the Sequence
 * constructor resets them; a test that needs another flag value must set it after building its
 * Sequence.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "calibserver/dual_robot_sequence/tests/SequenceFixture.h"

namespace {

using sequencetest::Sequence;
using sequencetest::six;

constexpr double kPi = 3.14159265358979323846;
// The second variance is four times the first, which means twice the standard deviation.
constexpr double kA = 1.4362164658216873e-10;
constexpr double kB = 5.744865863286749e-10;

// A part that spans several lines also pins that those lines follow each other directly in the
// log.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both proxies get the same sub-type; only the types can differ. Call it after the Sequence is
// built, because r1 and r2 are null until the factory has made the proxies.
void setTypes(Sequence& s, int type1, int type2, int subType) {
  s.r1->state.robotType.set(type1);
  s.r2->state.robotType.set(type2);
  s.r1->state.robotSubType.set(subType);
  s.r2->state.robotSubType.set(subType);
}

TEST(DualRobotSetup, ToolVersionAndTypeCombinations) {
  {
    Sequence s;
    // Cleared after the Sequence is built, since its guard sets the flag to true. The inner scopes
    // matter too: each block's guard and log reader end before the next block starts.
    comm::toolMode = false;
    setTypes(s, 1, 1, 1);
    EXPECT_TRUE(s.state->checkRobotCombination());
    // An accepted combination is not enough: with toolMode off, set-up still refuses sub-type 1
    // and leaves setupDone false.
    EXPECT_FALSE(s.state->setupRobots(1, 1));
    EXPECT_FALSE(s.state->setupDone);
    EXPECT_TRUE(contains(s.log.text(),
                         "Setup not valid\n"
                         "Setup loaded for two ROBOT_TYPE_BIRCHgeneration ROBOT_SUB_TYPE_QX1_AND_QX2 with tool version 0\n"));
  }
  {
    Sequence s;
    setTypes(s, 1, 2, 3);
    EXPECT_FALSE(s.state->checkRobotCombination());
    EXPECT_TRUE(contains(s.log.text(),
                         "The combination of a ROBOT_TYPE_BIRCH and a ROBOT_TYPE_ELM is not supported\n"
                         "This robot type is not supported with tool version 1\n"));
    // The arguments name a single type, so the refusal comes from the types the proxies report, 1
    // and 2.
    EXPECT_FALSE(s.state->setupRobots(1, 3));
    EXPECT_TRUE(contains(s.log.text(), "Need two robots of the same type\n"));
  }
  {
    Sequence s;
    comm::toolMode = false;
    setTypes(s, 2, 2, 3);
    EXPECT_FALSE(s.state->checkRobotCombination());
    EXPECT_TRUE(contains(s.log.text(), "Only BIRCH is supported with tool version 0\n"));
  }
}

TEST(DualRobotSetup, TheTypeTable) {
  struct Row {
    int type;
    int subType;
    int grove;
    double limits[6];
    int countA;  // joints with the variance a, the rest b
    const char* move;
    bool slaveFromMaster;
    const char* level0;
  };
  const Row rows[] = {
      {1, 1, 3, {40, 40, 40, 40, 40, 40}, 6, "t=2", false, "/calibration_trajectory_level0_BIRCHH5.ct"},
      {2, 3, 4, {80, 80, 80, 80, 80, 80}, 6, "t=2", false, "/calibration_trajectory_level0_ELMH5.ct"},
      {3, 3, 2, {15, 15, 15, 15, 15, 15}, 6, "t=2", false, "/calibration_trajectory_level0_ALDERH5.ct"},
      {4, 3, 6, {80, 80, 80, 80, 80, 80}, 6, "t=2", false, "/calibration_trajectory_level0_HAZELH5.ct"},
      {5, 3, 5, {20, 20, 16, 2, 2, 2}, 2, "v=0.1", true, "/calibration_trajectory_level0_LARCHH5.ct"},
      {6, 3, 5, {20, 20, 16, 2, 2, 2}, 2, "v=0.1", true, "/calibration_trajectory_level0_CEDARLONGH5.ct"},
      {7, 3, 7, {20, 20, 16, 2, 2, 2}, 3, "v=0.1", true, "/calibration_trajectory_level0_MAPLEH5.ct"},
      {8, 3, 7, {20, 20, 16, 2, 2, 2}, 3, "v=0.1", true, "/calibration_trajectory_level0_OAKH5.ct"},
      {9, 3, 5, {20, 20, 16, 2, 2, 2}, 2, "v=0.1", true, "/calibration_trajectory_level0_FIRH5.ct"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    Sequence s;
    setTypes(s, row.type, row.type, row.subType);
    EXPECT_TRUE(s.state->setupRobots(row.type, row.subType));
    EXPECT_EQ(s.state->groveType, row.grove);
    // The row's six limits fill the twelve elements twice over: for type 5, elements 2 and 8 are
    // both 16.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(dualRobot::measurementLimits.data[i], row.limits[i % 6]);
    for (kinematicsCalib::Vk* m : {s.state->robotModel1, s.state->robotModel2}) {
      // Type 7 has countA 3, so joints 0 to 2 carry kA and joints 3 to 5 carry kB, in both models
      // alike.
      for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(m->values.data[i], static_cast<int>(i) < row.countA ? kA : kB);
    }
    EXPECT_EQ(dualRobot::moveParameter, row.move);
    EXPECT_EQ(dualRobot::stillPositionLimit, 0.0001);
    EXPECT_EQ(dualRobot::selectedTrajectoryLevel0, row.level0);
    // Only flagged rows pin the slave's start: the master's start with 0.3 added to the second
    // joint. For the other rows this relation is left open.
    if (row.slaveFromMaster) {
      for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(s.state->slaveStart.data[i], s.state->masterStart.data[i] + (i == 1 ? 0.3 : 0.0));
      }
    }
    // Parameters 1 and 4 are the frame's two d offsets, equal in size and opposite in sign.
    const double d1 = s.state->tcpFrame->getParameter(1)->get();
    const double d2 = s.state->tcpFrame->getParameter(4)->get();
    if (row.type == 7 || row.type == 8) {
      EXPECT_EQ(d1, 0.05);
      EXPECT_EQ(d2, -0.05);
    } else {
      EXPECT_EQ(d1, 0.04);
      EXPECT_EQ(d2, -0.04);
    }
    EXPECT_EQ(s.state->jointReference.data[0], row.type == 3 ? kPi : 0.0);
    // Priors: every parameter of both models, then Base, then Tcp.
    EXPECT_EQ(s.state->measurements.priorList.size(),
              static_cast<size_t>(s.state->robotModel1->getParameterSize() * 2 + 12));
    // The last entry pins the order as well as the count; the 12 above is six parameters for each
    // of the two frames.
    EXPECT_EQ(s.state->measurements.priorList.back().parameter, s.state->tcpFrame->getParameter(5));
  }
}

// Sub-type 2 instead of 3 still gives a valid set-up with the grove and limits of type 2, but the
// start positions stay as they were and the trajectory name stays as the fixture cleared it.
TEST(DualRobotSetup, ElmOnAnOlderControllerKeepsStartPositionsAndTrajectories) {
  Sequence s;
  setTypes(s, 2, 2, 2);
  const calibUtil::vector<double> master = s.state->masterStart;
  EXPECT_TRUE(s.state->setupRobots(2, 2));
  EXPECT_EQ(s.state->groveType, 4);
  EXPECT_EQ(dualRobot::measurementLimits.data[0], 80.0);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.state->masterStart.data[i], master.data[i]);
  EXPECT_EQ(dualRobot::selectedTrajectoryLevel0, "");
  EXPECT_TRUE(contains(s.log.text(), "Setup loaded for two ELM with tool version 1\n"));
}

// The second d is the first one negated, so grove 5 has -0.089 and 0.089. Parameter 0 is compared
// by size only, which leaves its sign open.
TEST(DualRobotSetup, TheGroveTable) {
  Sequence s;
  struct Grove {
    int grove;
    double d1, a, alpha;
  };
  // 105 degrees in radians; only grove 1 uses it with a positive sign.
  const double alpha = 1.8325957145940461;
  for (const Grove g : {Grove{1, -0.075, 0.25, alpha}, Grove{2, -0.075, 0.23, -alpha}, Grove{3, -0.075, -0.25, -alpha},
                        Grove{4, -0.075, -0.4, -alpha}, Grove{5, -0.089, -0.4, -alpha}, Grove{6, -0.075, -0.4, -alpha},
                        Grove{7, -0.113, -0.46, -alpha}}) {
    kinematicsCalib::frameDualDH f("F");
    ASSERT_TRUE(s.state->setGroveBaseFrame(f, g.grove));
    EXPECT_EQ(f.getParameter(1)->get(), g.d1);
    EXPECT_EQ(f.getParameter(2)->get(), g.a);
    EXPECT_EQ(f.getParameter(3)->get(), g.alpha);
    EXPECT_EQ(f.getParameter(4)->get(), -g.d1);
    EXPECT_EQ(std::fabs(f.getParameter(0)->get()), kPi / 2);
  }
  // Starts from recognisable numbers to show that a refused grove leaves the frame alone:
  // parameter 2 must still be the 3 given here. The numbers 0 and 8 lie just outside the accepted
  // range of 1 to 7.
  kinematicsCalib::frameDualDH f("F", 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0);
  for (int bad : {0, 8, -1}) {
    EXPECT_FALSE(s.state->setGroveBaseFrame(f, bad));
    EXPECT_EQ(f.getParameter(2)->get(), 3.0);
  }
  // Groves 4 and 6 share their name just as they share d, a and alpha in the table above.
  EXPECT_EQ(dualRobot::groveName(4), dualRobot::groveName(6));
  EXPECT_EQ(dualRobot::groveName(8), "undefinedGroveCalibration");
  // The named type numbers have gaps: 167 has a name while 166 and 10 do not, so a plain range
  // test could not replace the lookup.
  EXPECT_EQ(dualRobot::robotTypeName(167), "ROBOT_TYPE_HW_TEST");
  EXPECT_EQ(dualRobot::robotTypeName(166), "Undefined_RobotType");
  EXPECT_EQ(dualRobot::robotTypeName(10), "Undefined_RobotType");
  EXPECT_EQ(dualRobot::robotSubTypeName(4), "NUMBER_OF_ROBOT_SUB_TYPE");
  EXPECT_EQ(dualRobot::robotSubTypeName(5), "Undefined_RobotSubType");
  EXPECT_EQ(dualRobot::verificationPositionName(4), "undefinedVerificationPosition");
}

// A load compares the robot's kinematicsId with the stamp kept from the load before. An equal
// stamp leaves the model alone, so a fitted value such as 0.0123 survives; a new id, here 77,
// replaces it and becomes the kept stamp.
TEST(DualRobotSetup, ASecondLoadWithAnUnchangedStampKeepsTheFittedModel) {
  Sequence s;
  s.state->loadDHFromRobots();
  calibGeneral::parameter* p = s.state->robotModel1->getJoint(1)->getParameter(0);
  *p->valuePointer = 0.0123;  // as a fit would leave it
  s.state->loadDHFromRobots();
  EXPECT_EQ(p->get(), 0.0123);
  s.r1->state.kinematicsId.set(77);
  s.state->loadDHFromRobots();
  // The parameter is looked up again instead of being read through p, because a load that replaces
  // the joints can leave p dangling.
  EXPECT_NE(s.state->robotModel1->getJoint(1)->getParameter(0)->get(), 0.0123);
  EXPECT_EQ(s.state->calibrationTimeStamp1, 77);
}

// A prior refers to its parameter by pointer. Entries kept after the joints were replaced would
// point at parameters outside the model, so the list is emptied with them.
TEST(DualRobotSetup, ALoadThatReplacesJointsDropsThePriors) {
  Sequence s;
  ASSERT_TRUE(s.state->setupRobots(1, 1));
  ASSERT_FALSE(s.state->measurements.priorList.empty());
  s.state->loadDHFromRobots();
  EXPECT_TRUE(s.state->measurements.priorList.empty());
}

TEST(DualRobotSetup, WithoutRobotOnesConnectionEveryTypeDependentOperationTakesItsUnknownPath) {
  Sequence s;
  // Asked while the link is still up, so this zero comes from the absent set-up and not from the
  // lost connection.
  EXPECT_EQ(s.state->getRefDistTolerance(), 0.0);  // before any set-up
  s.r1->linkUp = false;
  s.r2->setJoints(six(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(s.state->getScaleFrame(), nullptr);
  EXPECT_EQ(s.state->getRefFrame(), nullptr);
  EXPECT_EQ(s.state->getRefDistTolerance(), 0.0);
  EXPECT_EQ(s.state->referenceDistanceError(), 0.0);
  EXPECT_EQ(s.state->referenceReport(), "");
  EXPECT_EQ(s.state->getErrorLimit(), 0.0003);
  EXPECT_FALSE(s.state->getVerificationTargets(0).valid);
  s.state->setRepresentation(1);
  // Only the second robot's joints appear, so this record has six numbers instead of the twelve of
  // a full pair.
  EXPECT_EQ(s.state->trajectoryPointText(*s.r1, *s.r2), "p[1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000]\n");
  const std::string log = s.log.text();
  for (const char* line : {"getScaleFrame: Unknown robot type\n", "getRefFrame: Unknown robot type\n",
                           "getRefDistTolerance: Unknown robot type\n", "Wrong robot type selected\n"}) {
    EXPECT_TRUE(contains(log, line)) << line;
  }
}

TEST(DualRobotSetup, RepresentationSelections) {
  Sequence s;
  s.state->setRepresentation(0);
  EXPECT_EQ(s.state->robotModel1->getSelectedSize(), 6);
  EXPECT_EQ(s.state->baseFrame->getSelectedSize(), 0u);
  s.state->setRepresentation(1);
  // The base frame holds the scale (its a, the distance of the two base
  // axes, stays) and keeps alpha only; the tool frame, the reference, keeps
  // a and alpha.
  EXPECT_EQ(s.state->getScaleFrame(), s.state->baseFrame);
  EXPECT_EQ(s.state->getRefFrame(), s.state->tcpFrame);
  EXPECT_EQ(s.state->baseFrame->getSelections().data[2], false);
  EXPECT_EQ(s.state->baseFrame->getSelectedSize(), 1u);
  EXPECT_EQ(s.state->tcpFrame->getSelections().data[2], true);
  EXPECT_EQ(s.state->tcpFrame->getSelectedSize(), 2u);
  EXPECT_FALSE(s.state->robotModel1->getJoint(1)->getParameter(0)->selected);
  EXPECT_TRUE(s.state->robotModel1->getJoint(5)->getParameter(0)->selected);
  EXPECT_FALSE(s.state->robotModel1->getJoint(5)->getParameter(1)->selected);
  EXPECT_TRUE(s.state->robotModel1->getJoint(5)->getParameter(2)->selected);
  EXPECT_FALSE(s.state->robotModel1->getJoint(5)->getParameter(3)->selected);
  // An unknown number leaves the selection alone: the 2 is what representation 1 selected.
  s.state->setRepresentation(7);
  EXPECT_EQ(s.state->tcpFrame->getSelectedSize(), 2u);
}

// 7.0 lies above pi and the offset must come back to at most pi, while -7.0 lies below -pi and
// stays there. A caller can therefore rely on the upper bound only.
TEST(DualRobotSetup, AngleOffsetsWrapOnlyTheFirstElementDownwards) {
  Sequence s;
  s.state->jointReference = six(7.0 + 0.0, 0, 0, 0, 0, 0);
  s.state->computeAngleOffsets();
  const double first = s.state->angleOffsets1.data[0];
  EXPECT_LE(first, kPi);
  s.state->jointReference = six(-7.0, 0, 0, 0, 0, 0);
  s.state->computeAngleOffsets();
  EXPECT_LT(s.state->angleOffsets1.data[0], -kPi);  // no lower bound is wrapped
}

}  // namespace
