// The executive modifier: its time scale, the kinematic control step, the
// fallback to the kit's own step, clones and refreshes.

#include <gtest/gtest.h>

#include "vkcontrol/actin/modules/ActinExecutiveModifier.h"

namespace {

using actin::ActinExecutiveModifier;

// Manipulator 0 with two joints and a position controller, manipulator 1
// attached to its second link, manipulator 2 free.
std::unique_ptr<ActinExecutiveModifier> smallModel() {
  auto exec = std::make_unique<EcSystemControlExecutive>();
  EcIndividualManipulator arm;
  arm.setName("arm");
  std::string parent = arm.baseLinkIdentifier();
  for (const char* label : {"l0", "l1"}) {
    EcManipulatorLink link;
    link.identifier = label;
    EcDenavitHartenberg dh;
    dh.a = 0.5;
    link.kinematics = dh;
    arm.addChildLink(parent, link);
    parent = label;
  }
  EcPositionState ps;
  ps.jointPositions = {0.1, 0.2};
  exec->addManipulator(arm, ps, true);
  EcIndividualManipulator carried;
  carried.setName("carried");
  exec->addManipulator(carried, {}, false);
  EcIndividualManipulator free;
  free.setName("free");
  exec->addManipulator(free, {}, false);
  EcManipulatorAttachmentMap map;
  map.attach(1, 0, 1, EcCoordinateSystemTransformation(EcVector{0.0, 0.1, 0.0}), "l1");
  exec->statedSystem().setAttachmentMap(map);
  auto modifier = std::make_unique<ActinExecutiveModifier>(std::move(exec));
  modifier->setSystemState(modifier->executive().currentState());
  return modifier;
}

TEST(ExecutiveModifier, TheTimeScaleIsClampedAndRemembersThePreviousValue) {
  auto m = smallModel();
  struct Case {
    double set, stored, previous;
  };
  for (const Case& c : {Case{0.5, 0.5, 1.0}, Case{1.5, 1.0, 0.5}, Case{-0.2, 0.0, 1.0}, Case{0.3, 0.3, 0.0},
                        Case{std::nan(""), 0.0, 0.3}}) {
    m->setTimeScale(c.set);
    EXPECT_EQ(m->getTimeScale(), c.stored) << c.set;
    EXPECT_EQ(m->getPreviousTimeScale(), c.previous) << c.set;
  }
  // A clone starts afresh.
  m->setTimeScale(0.3);
  const auto copy = m->clone();
  EXPECT_EQ(dynamic_cast<ActinExecutiveModifier&>(*copy).getTimeScale(), 1.0);
  EXPECT_TRUE(copy->executive() == m->executive());
}

TEST(ExecutiveModifier, AStepTakesTheControllersPositionsAtTheScaledPeriod) {
  auto m = smallModel();
  EcManipulatorSystemState out;
  // Time scale 0: the world stands still, the caller's state is the current
  // one.
  m->setTimeScale(0.0);
  m->positionController(0)->positionState.jointPositions = {0.3, 0.4};
  ASSERT_TRUE(m->calculateState(out));
  EXPECT_EQ(m->systemState().positionStates[0].jointPositions, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(out, m->executive().currentState());

  // Time scale 0.5: a joint 0.001 rad away arrives in one step at 1 rad/s.
  m->setTimeScale(0.5);
  m->positionController(0)->positionState.jointPositions = {0.101, 0.2};
  const double t0 = m->executive().currentState().time;
  ASSERT_TRUE(m->calculateState(out));
  const EcManipulatorSystemState& s = m->executive().currentState();
  EXPECT_EQ(s.positionStates[0].jointPositions, (std::vector<double>{0.101, 0.2}));
  EXPECT_NEAR(s.velocityStates[0].jointVelocities[0], 1.0, 1e-12);
  EXPECT_EQ(s.velocityStates[0].jointVelocities[1], 0.0);
  EXPECT_DOUBLE_EQ(s.time, t0 + 0.001);
  EXPECT_EQ(m->executive().positionControlSystem().timeStep, 0.001);
  EXPECT_EQ(m->savedState().positionStates[0].jointPositions, (std::vector<double>{0.1, 0.2}));
  // The attached manipulator is carried to the second link's frame.
  EcCoordinateSystemTransformation link;
  ASSERT_TRUE(m->primaryFrame(0, 1, link));
  const EcCoordinateSystemTransformation expected = link * EcCoordinateSystemTransformation(EcVector{0.0, 0.1, 0.0});
  const EcVector carried = s.positionStates[1].coordSysXForm.translation();
  EXPECT_NEAR(carried.x, expected.translation().x, 1e-15);
  EXPECT_NEAR(carried.y, expected.translation().y, 1e-15);
  // Its base moves with the link's twist.
  EXPECT_GT(std::fabs(s.velocityStates[1].baseVelocity.linear.y), 0.1);

  // A controller holding fewer values than its joints leaves them at rest.
  m->positionController(0)->positionState.jointPositions = {0.5};
  ASSERT_TRUE(m->calculateState(out));
  EXPECT_EQ(m->executive().currentState().positionStates[0].jointPositions, (std::vector<double>{0.101, 0.2}));
  EXPECT_EQ(m->executive().currentState().velocityStates[0].jointVelocities, (std::vector<double>{0.0, 0.0}));
}

TEST(ExecutiveModifier, AControllerOutsideJointModeFallsBackToTheKitsStep) {
  auto m = smallModel();
  m->positionController(0)->velocityController.activeEndEffectorSet = 0;
  m->positionController(0)->positionState.jointPositions = {0.2, 0.3};
  EcManipulatorSystemState out;
  ASSERT_TRUE(m->calculateState(out));
  EXPECT_TRUE(m->executive().positionControlSystem().fallbackFlag);
  EXPECT_EQ(out, m->systemState());
  EXPECT_EQ(out.positionStates[0].jointPositions, (std::vector<double>{0.2, 0.3}));
}

TEST(ExecutiveModifier, ARefreshPlacesAttachedManipulatorsAndChangeRatesUseTheSavedState) {
  auto m = smallModel();
  EcManipulatorSystemState moved = m->executive().currentState();
  moved.positionStates[0].jointPositions = {1.0, -0.5};
  m->executive().setCurrentState(moved);
  m->refreshState();
  EcCoordinateSystemTransformation link;
  ASSERT_TRUE(m->primaryFrame(0, 1, link));
  EXPECT_NEAR(m->systemState().positionStates[1].coordSysXForm.translation().x,
              (link * EcCoordinateSystemTransformation(EcVector{0.0, 0.1, 0.0})).translation().x, 1e-15);
  EXPECT_EQ(m->savedState(), m->executive().currentState());
  // At rest in the saved state, the change rate is the twist over the step.
  const EcGeneralVelocity rate = m->velocityChangeRate(0, 1, {{0.002, 0.0, 0.0}, {0.0, 0.0, 0.004}});
  EXPECT_NEAR(rate.linear.x, 1.0, 1e-12);
  EXPECT_NEAR(rate.angular.z, 2.0, 1e-12);
}

}  // namespace
