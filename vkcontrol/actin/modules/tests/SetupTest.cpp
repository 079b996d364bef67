// Building the robot model in the kit: the fixed manipulator plan, the arm's
// kinematics against the controller's forward kinematics, the joint state,
// the model check and the later TCP and link updates.

#include <gtest/gtest.h>

#include <random>

#include "vkcontrol/actin/modules/tests/WorldModelTestHelpers.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using wmtest::expectNear;
using wmtest::internalNumber;
using wmtest::pose;
namespace internal = actin::exception::internal;

class Setup : public wmtest::SetUpModel {};

TEST_F(Setup, TheKitSystemFollowsTheFixedPlanAndTheModelIsValid) {
  EXPECT_TRUE(model.getActinSetup().isSetUp());
  const EcStatedSystem& stated = impl().stated();
  // An ASSERT, because the lines below dereference the manipulators by index.
  ASSERT_EQ(stated.count(), 59u);
  EXPECT_EQ(stated.manipulator(0)->name(), "base");
  EXPECT_EQ(stated.manipulator(1)->name(), "flange");
  EXPECT_EQ(stated.manipulator(2)->name(), "tcp");
  // 3 named manipulators and 56 placeholders, 3 to 58, make up the 59.
  for (int i = 3; i <= 58; ++i) EXPECT_EQ(stated.manipulator(i)->name(), "pl@c3h0ld3r" + std::to_string(i));
  // Axis-group slots have position controllers, frame slots do not.
  const EcPositionControlSystem& control = impl().executive->executive().positionControlSystem();
  // Slots 8 and 9 are the two sides of the border between axis-group slots and frame slots.
  EXPECT_NE(control.controller(8), nullptr);
  EXPECT_EQ(control.controller(9), nullptr);
  ASSERT_NE(control.controller(0), nullptr);
  EXPECT_FALSE(control.controller(0)->active);  // the arm follows the controller's positions
  // Joint limits on the actuators, speed and acceleration limits on the
  // arm's controller.
  const actin::testing::TestJointConf joints;
  for (int i = 0; i < 6; ++i) {
    const EcManipulatorLink& link = *stated.manipulator(0)->link(i);
    EXPECT_EQ(link.identifier, actin::kArmLinkLabels[i]);
    EXPECT_EQ(link.actuator.lowerLimit, joints.getJoint(i)->min_limit);
    EXPECT_EQ(link.actuator.upperLimit, joints.getJoint(i)->max_limit);
    const EcControlParameters& p = control.controller(0)->controlDescriptions.at(0).parameters;
    EXPECT_EQ(p.velocityLimits.at(i), joints.getJoint(i)->v_max);
    EXPECT_EQ(p.accelerationLimits.at(i), joints.getJoint(i)->a_max);
    // The joint records have one acceleration value, which serves for braking too.
    EXPECT_EQ(p.decelerationLimits.at(i), joints.getJoint(i)->a_max);
  }
  EXPECT_EQ(stated.currentState().time, 0.002);
  EXPECT_EQ(impl().timeScale, 1.0);
  EXPECT_EQ(model.getAxisGroup().getControlTimeStep(), 0.002);
  // The unused placeholders must not appear as children of the world.
  EXPECT_EQ(frames().getChildren("world"), std::vector<std::string>{"base"});
}

TEST_F(Setup, TcpPosesEqualForwardKinematicsAlsoAfterTcpAndLinkUpdates) {
  // The fixed seed repeats the same joint positions in every run. The generator carries on between
  // the stages, so each stage draws new ones.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  kinematics::Links links = actin::testing::testLinks();
  math::Transform3d tcp;  // identity at set-up
  // tcp and links are captured by reference, so the later stages compare against their new values.
  // Whoever changes the model must change the local variable in step.
  const auto checkTable = [&](const std::string& stage) {
    for (int n = 0; n < 20; ++n) {
      const math::Vector6d q(angle(random), angle(random), angle(random), angle(random), angle(random), angle(random));
      expectNear(frames().getPose(q, "tcp", "base"), kinematics::forwardKinematics(q, tcp, links), 1e-12, stage);
      // The joints given stay in the model.
      EXPECT_EQ(model.getActinState().getJointPositions(), q);
      // This call passes no joints and relies on those the call above left in the model. The
      // flange is compared with an identity TCP, so a TCP update must not move it.
      expectNear(frames().getPose("flange", "base"), kinematics::forwardKinematics(q, math::Transform3d(), links),
                 1e-12, stage + " flange");
    }
  };
  checkTable("set-up");

  tcp = pose(0.01, -0.02, 0.15, 0.1, -0.2, 0.3);
  model.getActinSetup().updateTcp(tcp);
  checkTable("tcp");

  // New DH values change only the arm: frames and attachments stay.
  frames().addFrame(model.getActinState().getJointPositions(), "fixture", pose(0.5, 0.1, 0.0, 0, 0, 0.3), "world");
  frames().attachFrame(model.getActinState().getJointPositions(), "fixture", "tcp");
  // Taken before the links change, as the reference for the attached frame afterwards.
  const math::Transform3d onTcp = frames().getPose("fixture", "tcp");
  // The factor scales lengths and joint offsets but not the twist angles: the second link goes
  // from -0.6127 to -0.618827, for example.
  links = actin::testing::testLinks(1.01);
  model.getActinSetup().updateLinkKinematics(links);
  checkTable("links");
  EXPECT_EQ(frames().getParent("fixture"), "tcp");
  expectNear(frames().getPose("fixture", "tcp"), onTcp, 1e-12, "attached frame");
  // The four special frames and "fixture".
  EXPECT_EQ(frames().getFrameNames().size(), 5u);
}

TEST_F(Setup, JointPositionsGoInAndOutAndOnlyARealChangeRefreshes) {
  const math::Vector6d q(0.1, -0.2, 0.3, -0.4, 0.5, -0.6);
  model.getActinState().setJointPositions(q);
  EXPECT_EQ(model.getActinState().getJointPositions(), q);
  const math::Vector6d r(0.2, 0.2, 0.2, 0.2, 0.2, 0.2);
  // The return value tells whether a refresh was done: true for new positions, false when the same
  // ones come again.
  EXPECT_TRUE(impl().updateRobotJointPositionsAndRefresh(r));
  EXPECT_FALSE(impl().updateRobotJointPositionsAndRefresh(r));
  math::Vector6d tiny = r;
  tiny[3] += 1e-17;
  EXPECT_FALSE(impl().updateRobotJointPositionsAndRefresh(tiny));
  math::Vector6d moved = r;
  // A change of 1e-9 in a single joint must already count as a move.
  moved[5] += 1e-9;
  EXPECT_TRUE(impl().updateRobotJointPositionsAndRefresh(moved));
  // Index 0 is the arm's slot; the core's own copy of the state has to follow the refresh.
  EXPECT_EQ(impl().systemState.positionStates[0].jointPositions[5], moved[5]);
}

TEST_F(Setup, TheModelCheckRefusesAWrongArmAndMassiveFlangeOrTcp) {
  // An arm with five links.
  EcIndividualManipulator arm = *impl().stated().manipulator(0);
  EcIndividualManipulator five;
  five.setName("base");
  // Builds the chain link by link: the first hangs on the base, and each further one on the link
  // added before it.
  std::string parent = five.baseLinkIdentifier();
  for (int i = 0; i < 5; ++i) {
    EcManipulatorLink link = *arm.link(i);
    five.addChildLink(parent, link);
    parent = link.identifier;
  }
  // The replacement state has five joint values, to match the five links.
  impl().stated().replaceManipulator(0, five, EcPositionState{{0, 0, 0, 0, 0}, {}}, EcVelocityState{});
  impl().syncModifierState();
  try {
    // The expected count of 5 in the message comes from the arm in the model, the actual 6 from
    // the joint records.
    model.getActinSetup().setupRobotModel(actin::testing::TestJointConf());
    ADD_FAILURE() << "five links accepted";
  } catch (const internal::JointConfigSizeMismatchException& e) {
    EXPECT_EQ(e.detail(), "Joint configuration data has the wrong size (expected=5, actual=6).");
  }
  EXPECT_FALSE(model.getActinSetup().isSetUp());

  // Flange and tcp must stay below 2e-9 kg.
  struct Case {
    const char* frame;
    double mass;
    int number;  // 0: passes
  };
  for (const Case& c : {Case{"flange", 1.9e-9, 0}, Case{"flange", 2e-9, 1044}, Case{"tcp", 1.9e-9, 0},
                        Case{"tcp", 2e-9, 1045}}) {
    // Each case starts from a new set-up, because a failed check leaves the model invalid and the
    // mass set before would still count. The first one also replaces the five-link arm.
    actin::testing::setUpModel(model, vktest::confDir());
    // Both masses are above the smallest one setMassProperties accepts, so a refusal can come from
    // the model check alone. The limit itself, 2e-9, is refused.
    model.getWorldModelMassProperties().setMassProperties(c.frame, c.mass, {}, {});
    EXPECT_EQ(internalNumber([&] { impl().checkRobotModel(); }), c.number) << c.frame << " " << c.mass;
    EXPECT_EQ(model.getActinSetup().isSetUp(), c.number == 0);
  }
}

TEST_F(Setup, UpdatesOfAModelThatIsNotSetUpRaiseAndChangeNothing) {
  actin::ActinWrapper empty;
  EXPECT_EQ(internalNumber([&] { empty.getActinSetup().setSystemTime(1.0); }), 1006);
  EXPECT_EQ(internalNumber([&] { empty.getActinSetup().updateTcp(pose(0, 0, 0.1, 0, 0, 0)); }), 1006);
  EXPECT_EQ(internalNumber([&] { empty.getActinSetup().updateLinkKinematics(actin::testing::testLinks()); }), 1006);
  EXPECT_FALSE(empty.getActinSetup().isSetUp());
  // A failed update must not create an executive on the side.
  EXPECT_EQ(empty.impl().executive, nullptr);
}

TEST_F(Setup, ASecondSetUpStartsWithoutTheOldFrames) {
  const math::Vector6d q = model.getActinState().getJointPositions();
  frames().addFrame(q, "part", pose(0.1, 0, 0, 0, 0, 0), "world");
  ASSERT_TRUE(frames().isFrame("part"));
  actin::testing::setUpModel(model, vktest::confDir());
  // The frame lived in the replaced kit system: its name is gone too, so it
  // can be added again and nothing names a missing manipulator.
  EXPECT_FALSE(frames().isFrame("part"));
  // Frame slots run from 9 to 58, which makes 50, so the old frame no longer occupies one.
  EXPECT_EQ(frames().getFreeFrameCount(), 50u);
  // Would be refused as a name already taken if the core had kept the old entry.
  frames().addFrame(q, "part", pose(0.1, 0, 0, 0, 0, 0), "world");
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

TEST_F(Setup, AMissingConfigurationFolderFailsTheBuildAndKeepsTheOldModel) {
  const math::Vector6d q = model.getActinState().getJointPositions();
  frames().addFrame(q, "kept", pose(0.1, 0, 0, 0, 0, 0), "world");
  // The address identifies the executive: finding the same one afterwards shows that the failed
  // build did not replace it.
  auto* before = impl().executive.get();
  try {
    actin::testing::setUpModel(model, vktest::testDir() + "/no/such/folder");
    ADD_FAILURE() << "a missing folder accepted";
  } catch (const internal::SceReadException& e) {
    EXPECT_EQ(e.detail(), "Failed to read system control executive from '" + vktest::testDir() + "/no/such/folder'.");
  }
  EXPECT_EQ(impl().executive.get(), before);
  // This internal error leaves the model set up, unlike the failed model check above.
  EXPECT_TRUE(model.getActinSetup().isSetUp());
  EXPECT_TRUE(frames().isFrame("kept"));
}

}  // namespace
