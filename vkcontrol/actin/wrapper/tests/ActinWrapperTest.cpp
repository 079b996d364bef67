// The wrapper's copy, move and comparison semantics, the not-set-up model,
// the world-model exception texts and the axis-group fake.

#include <gtest/gtest.h>

#include <functional>

#include "vkcontrol/actin/modules/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"

namespace {

using actin::ActinWrapper;
using actin::exception::InternalActinException;

// Gives the wrapper a kit system of two manipulators and marks it valid, as
// a built model would be.
void makeValid(ActinWrapper& w, const std::string& frameName = "f1") {
  auto exec = std::make_unique<EcSystemControlExecutive>();
  EcIndividualManipulator base;
  base.setName("base");
  exec->addManipulator(base, {}, true);
  EcIndividualManipulator frame;
  frame.setName(frameName);
  exec->addManipulator(frame, {}, false);
  w.impl().executiveModifier = std::make_unique<EcSystemControlExecutiveModifier>(std::move(exec));
  w.impl().valid = true;
  w.impl().frameNames = {frameName};
  w.impl().timeScale = 0.5;
  w.impl().axisGroups.push_back({"g1", reinterpret_cast<const runtime::Thread*>(0x10), 0.25});
  w.impl().axes[2] = {true, "ax", "g1", 2, -1.0, 2.0, 0.5, 0.7};
}

std::string detailOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const InternalActinException& e) {
    EXPECT_EQ(e.number(), 1006);
    EXPECT_EQ(std::string(e.what()).find("code: 1006"), std::string(e.what()).find("code: "));
    return e.detail();
  }
  ADD_FAILURE() << "no InternalActinException";
  return {};
}

TEST(ActinWrapper, AFreshModelIsEmptyAndEveryModelOperationRaisesInvalidSce) {
  ActinWrapper w;
  const auto& impl = w.impl();
  EXPECT_FALSE(w.getActinSetup().isSetUp());
  EXPECT_TRUE(impl.frameNames.empty());
  EXPECT_TRUE(impl.axisGroups.empty());
  EXPECT_EQ(impl.timeScale, 1.0);
  ASSERT_EQ(impl.axes.size(), 6u);
  for (const actin::AxisEntry& a : impl.axes) {
    EXPECT_FALSE(a.inUse);
    EXPECT_EQ(a.minPosition, -1e300);
    EXPECT_EQ(a.maxPosition, 1e300);
    EXPECT_EQ(a.maxVelocity, 0.0);
    EXPECT_EQ(a.maxAcceleration, 0.0);
  }
  EXPECT_FALSE(w.getExternalAxesBus().isConfigured());
  EXPECT_FALSE(w.getExternalAxesBus().isEnabled());

  const std::string plain = "System control executive is not set up or has been invalidated.";
  const std::vector<std::function<void()>> operations = {
      [&] { w.getActinSetup().updateTcp(math::Transform3d()); },
      [&] { w.getActinSetup().setSystemTime(0.002); },
      [&] { w.getActinState().getJointPositions(); },
      [&] { w.getActinState().isBelowFlange("tcp"); },
      [&] { w.getWorldModelFrames().getPose("tcp", "base"); },
      [&] { w.getWorldModelFrames().isFrame("world"); },
      [&] { w.getWorldModelMassProperties().getMassProperties("tcp"); },
      [&] { w.getAxisGroup().getAxisGroupCount(); },
      [&] { w.getAxisGroup().isAnyAxisGroupMoving(); },
      [&] { w.getAxisGroup().getAxisLimits("ax"); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(detailOf(operations[i]), plain) << "operation " << i;
}

TEST(ActinWrapper, AssigningFromAModelThatIsNotSetUpRaisesRhsAndLeavesTheTarget) {
  ActinWrapper target;
  makeValid(target);
  const ActinWrapper before(target);
  const ActinWrapper empty;
  EXPECT_EQ(detailOf([&] { target = empty; }),
            "System control executive 'rhs' is not set up or has been invalidated.");
  EXPECT_TRUE(target.getActinSetup().isSetUp());
  EXPECT_TRUE(target == before);
  EXPECT_EQ(detailOf([&] { ActinWrapper copy(empty); }),
            "System control executive 'rhs' is not set up or has been invalidated.");

  // Self-assignment does nothing, set up or not.
  ActinWrapper other;
  other = static_cast<const ActinWrapper&>(other);
  target = static_cast<const ActinWrapper&>(target);
  EXPECT_TRUE(target == before);
}

TEST(ActinWrapper, ACopyIsDeepAndEqualUntilOneSideChanges) {
  ActinWrapper source;
  makeValid(source);
  ActinWrapper target;
  auto* setupBefore = &target.getActinSetup();
  target = source;
  EXPECT_EQ(&target.getActinSetup(), setupBefore);  // the core is kept
  EXPECT_TRUE(target == source);
  const auto& t = target.impl();
  EXPECT_EQ(t.timeScale, 0.5);
  EXPECT_EQ(t.frameNames, std::vector<std::string>{"f1"});
  ASSERT_EQ(t.axisGroups.size(), 1u);
  EXPECT_EQ(t.axisGroups[0].name, "g1");
  EXPECT_EQ(t.axisGroups[0].owner, source.impl().axisGroups[0].owner);
  EXPECT_EQ(t.axisGroups[0].stopRampTime, 0.25);
  EXPECT_EQ(t.axes[2].name, "ax");
  EXPECT_NE(t.executiveModifier.get(), source.impl().executiveModifier.get());
  EXPECT_TRUE(target.getActinSetup().isSetUp());

  // Each difference is seen, whether in the bookkeeping or in the kit system.
  const std::vector<std::function<void(ActinWrapper&)>> edits = {
      [](ActinWrapper& w) { w.impl().frameNames.push_back("f2"); },
      [](ActinWrapper& w) { w.impl().timeScale = 0.75; },
      [](ActinWrapper& w) { w.impl().axisGroups[0].owner = nullptr; },
      [](ActinWrapper& w) { w.impl().axes[2].maxVelocity = 0.6; },
      [](ActinWrapper& w) { w.impl().executiveModifier->executive().statedSystem().rename(1, "f9"); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    ActinWrapper copy(source);
    ASSERT_TRUE(copy == source);
    edits[i](copy);
    EXPECT_FALSE(copy == source) << "edit " << i;
    EXPECT_FALSE(source == copy) << "edit " << i;
  }
  // The position status alone is not compared.
  ActinWrapper copy(source);
  copy.impl().axes[2].positionStatus = 0;
  EXPECT_TRUE(copy == source);

  // A target that already had a kit system takes the source's over in place.
  ActinWrapper other;
  makeValid(other, "elsewhere");
  auto* modifier = other.impl().executiveModifier.get();
  other = source;
  EXPECT_EQ(other.impl().executiveModifier.get(), modifier);
  EXPECT_TRUE(other == source);
}

TEST(ActinWrapper, ComparingWithAModelThatIsNotSetUpRaises) {
  ActinWrapper valid;
  makeValid(valid);
  const ActinWrapper empty;
  EXPECT_EQ(detailOf([&] { (void)(empty == valid); }),
            "System control executive is not set up or has been invalidated.");
  EXPECT_EQ(detailOf([&] { (void)(valid == empty); }),
            "System control executive 'rhs' is not set up or has been invalidated.");
}

TEST(ActinWrapper, MovingHandsTheCoreOverAndLeavesAnUsableEmptySource) {
  ActinWrapper source;
  makeValid(source);
  auto* frames = &source.getWorldModelFrames();
  ActinWrapper target(std::move(source));
  EXPECT_EQ(&target.getWorldModelFrames(), frames);
  EXPECT_TRUE(target.getActinSetup().isSetUp());
  EXPECT_FALSE(source.getActinSetup().isSetUp());  // NOLINT: the source is usable after a move
  EXPECT_NE(&source.getWorldModelFrames(), frames);
  EXPECT_EQ(source.impl().axes.size(), 6u);

  ActinWrapper assigned;
  assigned = std::move(target);
  EXPECT_EQ(&assigned.getWorldModelFrames(), frames);
  assigned = std::move(assigned);
  EXPECT_EQ(&assigned.getWorldModelFrames(), frames);
}

TEST(ActinWrapper, ConstAndNonConstAccessorsReturnTheSameObjects) {
  ActinWrapper w;
  const ActinWrapper& c = w;
  EXPECT_EQ(&w.getActinSetup(), &c.getActinSetup());
  EXPECT_EQ(&w.getActinState(), &c.getActinState());
  EXPECT_EQ(&w.getWorldModelFrames(), &c.getWorldModelFrames());
  EXPECT_EQ(&w.getWorldModelMassProperties(), &c.getWorldModelMassProperties());
  EXPECT_EQ(&w.getAxisGroup(), &c.getAxisGroup());
  EXPECT_EQ(&w.getExternalAxesBus(), &c.getExternalAxesBus());
}

TEST(ActinWrapper, ArmJointsAndSystemTimeGoThroughTheKitSystem) {
  ActinWrapper w;
  makeValid(w);
  // The test model's arm has no joints: six values are refused, and the
  // refusal invalidates the model.
  EXPECT_THROW(w.getActinState().setJointPositions(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)),
               actin::exception::internal::PositionStateSetException);
  EXPECT_FALSE(w.getActinSetup().isSetUp());

  ActinWrapper arm;
  makeValid(arm);
  auto& exec = arm.impl().executiveModifier->executive();
  std::string parent = "";
  for (int i = 0; i < 6; ++i) {
    EcManipulatorLink link;
    link.identifier = "l" + std::to_string(i);
    link.kinematics = EcDenavitHartenberg{};
    ASSERT_TRUE(exec.addLink(0, parent, link, 1.0, 1.0));
    parent = link.identifier;
  }
  arm.impl().executiveModifier->setSystemState(exec.currentState());
  const math::Vector6d q(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  arm.getActinState().setJointPositions(q);
  EXPECT_EQ(arm.getActinState().getJointPositions(), q);
  arm.getActinSetup().setSystemTime(12.5);
  EXPECT_EQ(arm.getAxisGroup().getSystemStateTime(), 12.5);
  EXPECT_EQ(arm.getAxisGroup().getControlTimeStep(), 0.002);
}

// ---- exception texts ---------------------------------------------------------

TEST(ActinExceptions, ObjectKindsAndIdentifiersPrintAsTheMessagesNeed) {
  struct Kind {
    int bits;
    const char* text;
  };
  for (const Kind& k : {Kind{0, "none"}, Kind{15, "any"}, Kind{1, "frame"}, Kind{5, "frame/axis_group"},
                        Kind{12, "axis_group/axis"}, Kind{13, "frame/axis_group/axis"}, Kind{2, "waypoint"}})
    EXPECT_EQ(actin::objectTypeText(static_cast<actin::ObjectType>(k.bits)), k.text) << k.bits;

  EXPECT_EQ(actin::Identifier(3).text(), "3");
  EXPECT_EQ(actin::Identifier(-2).text(), "BASE");
  EXPECT_EQ(actin::Identifier("flange").text(), "'flange'");
  EXPECT_EQ(actin::Identifier().text(), "(undefined)");
  EXPECT_EQ(actin::identifierListText({"world", "base", 7}), "'world', 'base', 7");

  const actin::exception::ObjectNotFoundException e(static_cast<actin::ObjectType>(13), "{x}");
  EXPECT_STREQ(e.what(), "No object with type 'frame/axis_group/axis' and name '{x}' exists.");
  const runtime_exception::worldModelObjectDoesNotExistException& base = e;
  EXPECT_STREQ(base.what(), e.what());

  EXPECT_EQ(actin::exception::internal::PositionStateSetException("base").detail(),
            "Failed to set position state of manipulator 'base'.");
  const actin::exception::internal::InvalidSceException sce("rhs");
  const runtime_exception::internalActinException& script = sce;
  EXPECT_EQ(std::string(script.what()).find("{code"), std::string::npos);
  EXPECT_NE(std::string(script.what()).find("1006"), std::string::npos);
}

// ---- the axis-group fake -------------------------------------------------------

TEST(FakeAxisGroup, HasNoGroupsByDefaultAndAnswersWhatATestConfigures) {
  actin::testing::FakeAxisGroup fake;
  actin::interfaces::IAxisGroup& groups = fake;
  EXPECT_EQ(groups.getAxisGroupCount(), 0u);
  EXPECT_FALSE(groups.isAnyAxisGroupMoving());
  EXPECT_TRUE(groups.getGroupNames().empty());
  double v[6], vmax[6];
  EXPECT_EQ(groups.getAxisVelocitiesAndLimits(v, vmax), 0u);

  fake.addGroup("track");
  fake.addAxis("track", "x", {-1.0, 3.0, 0.5, 2.0}, 4u).velocity = 0.25;
  fake.addAxis("track", "y", {}, 1u).position = 0.75;
  EXPECT_EQ(groups.getAxisIndices("track"), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(groups.getAxisLimits("x").maxPosition, 3.0);
  EXPECT_EQ(groups.getAxisVelocitiesAndLimits(v, vmax), 2u);
  EXPECT_EQ(v[4], 0.25);
  EXPECT_EQ(vmax[4], 0.5);
  EXPECT_EQ(vmax[0], 0.0);
  EXPECT_EQ(groups.getGroupPositions("track"), (std::vector<double>{0.75, 0.0}));
  EXPECT_FALSE(groups.getGroupPositions("nope").has_value());
  EXPECT_THROW(groups.getAxisLimits(""), actin::exception::ObjectNotFoundException);
  groups.unlockAxisGroup("track", 0.0);
  ASSERT_EQ(fake.unlockCalls.size(), 1u);
  EXPECT_EQ(fake.unlockCalls[0].first, "track");
}

}  // namespace
