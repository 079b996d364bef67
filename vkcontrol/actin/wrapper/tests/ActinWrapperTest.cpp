// The wrapper's copy, move and comparison over set-up models, the model that
// is not set up, invalidation by internal errors, and the axis-group fake.

#include <gtest/gtest.h>

#include <functional>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestSupport.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"

namespace {

using actin::ActinWrapper;
using actin::exception::InternalActinException;

// An invented non-null address. The tests only store and compare it, so any code they reach must
// treat an entry's owner as an identity and must not dereference it.
const runtime::Thread* const kOwner = reinterpret_cast<const runtime::Thread*>(0x10);

// A set-up model with a frame, a group entry and an axis entry, as the
// axis-group operations would leave them.
void makeValid(ActinWrapper& w, const std::string& frameName = "f1") {
  actin::testing::setUpModel(w, vktest::confDir());
  // Passing the model's own joint positions keeps the arm where it is: a frame operation applies
  // the positions it is given when they differ from the current ones.
  w.getWorldModelFrames().addFrame(w.getActinState().getJointPositions(), frameName,
                                   math::Transform3d(math::Vector6d(0.1, 0.2, 0.3, 0.0, 0.0, 0.4)), "world");
  // This and the entries below are written straight into the tables, bypassing the modules'
  // checks. The scale differs from the 1.0 of a fresh model, so a copy that dropped it would show.
  w.impl().timeScale = 0.5;
  w.impl().axisGroups.push_back({"g1", kOwner, 0.25});
  w.impl().axes[2] = {true, "ax", "g1", 2, -1.0, 2.0, 0.5, 0.7};
}

// Runs `f` and returns the detail of the InternalActinException it must raise. With no exception
// the failure is recorded and an empty string returned, so the caller's comparison fails as well.
// An exception of another type is not caught here and fails the whole test.
std::string detailOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const InternalActinException& e) {
    EXPECT_EQ(e.number(), 1006);
    // The payload ends at the second colon: the detail is not part of it, so only detail() can
    // tell kPlain from kRhs.
    EXPECT_EQ(e.getPayload(), "internal_actin:1006:");
    EXPECT_STREQ(e.what(), runtime_exception::internalActinException(1006).what());
    return e.detail();
  }
  ADD_FAILURE() << "no InternalActinException";
  return {};
}

// Expected when the object an operation is called on has no valid model. kRhs is expected when the
// operand being copied from, or standing on the right of ==, has none.
const std::string kPlain = "System control executive is not set up or has been invalidated.";
const std::string kRhs = "System control executive 'rhs' is not set up or has been invalidated.";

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

  const math::Vector6d q;
  // The entries reach into the setup, state, frame, mass property and axis-group modules. Index 0
  // is a valid axis index, so getAxisLimitsAt has to fail for want of a model and not for its
  // argument.
  const std::vector<std::function<void()>> operations = {
      [&] { w.getActinSetup().updateTcp(math::Transform3d()); },
      [&] { w.getActinSetup().setSystemTime(0.002); },
      [&] { w.getActinState().getJointPositions(); },
      [&] { w.getActinState().isBelowFlange("tcp"); },
      [&] { w.getWorldModelFrames().getPose("tcp", "base"); },
      [&] { w.getWorldModelFrames().addFrame(q, "f", math::Transform3d(), "world"); },
      [&] { w.getWorldModelFrames().getChildren("world"); },
      [&] { w.getWorldModelMassProperties().getMassProperties("tcp"); },
      [&] { w.getAxisGroup().getAxisLimitsAt(0); },
      [&] { w.getAxisGroup().getCarryingAxis("tcp"); },
  };
  // The lambdas carry no name, so the position in the list is what identifies a failing one.
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(detailOf(operations[i]), kPlain) << "operation " << i;
  // The table lookups answer without a model.
  EXPECT_TRUE(w.getWorldModelFrames().isFrame("world"));
  EXPECT_EQ(w.getWorldModelFrames().getFreeFrameCount(), 50u);
  EXPECT_EQ(w.getAxisGroup().getAxisGroupCount(), 0u);
  EXPECT_FALSE(w.getAxisGroup().isAnyAxisGroupMoving());
  EXPECT_EQ(w.getAxisGroup().getExecutiveTimeScale(), 1.0);
}

TEST(ActinWrapper, CopyMoveAndCompareAsATable) {
  ActinWrapper source;
  makeValid(source);
  const ActinWrapper empty;

  // Assigning from a model never set up raises "rhs" and leaves the target.
  {
    // The target has a frame of its own, so an assignment that cleared or overwrote anything
    // before checking its source would be noticed below.
    ActinWrapper target;
    makeValid(target, "mine");
    EXPECT_EQ(detailOf([&] { target = empty; }), kRhs);
    EXPECT_TRUE(target.getActinSetup().isSetUp());
    EXPECT_TRUE(target.getWorldModelFrames().isFrame("mine"));
    EXPECT_EQ(detailOf([&] { ActinWrapper copy(empty); }), kRhs);
  }
  // Self-assignment changes nothing, set up or not.
  {
    ActinWrapper other;
    // `other` was never set up, so without a check for self-assignment this would raise the kRhs
    // error just as assigning from `empty` does.
    other = static_cast<const ActinWrapper&>(other);
    EXPECT_FALSE(other.getActinSetup().isSetUp());
    ActinWrapper copy(source);
    copy = static_cast<const ActinWrapper&>(copy);
    EXPECT_TRUE(copy == source);
  }
  // A copy is deep and equal; the target keeps its core and modules.
  {
    ActinWrapper target;
    // Callers may hold references to a module across a copy assignment, so its address must stay
    // the same.
    auto* setupBefore = &target.getActinSetup();
    target = source;
    EXPECT_EQ(&target.getActinSetup(), setupBefore);
    EXPECT_TRUE(target == source);
    EXPECT_TRUE(source == target);
    const auto& t = target.impl();
    EXPECT_EQ(t.timeScale, 0.5);
    EXPECT_EQ(t.frameNames, std::vector<std::string>{"f1"});
    ASSERT_EQ(t.axisGroups.size(), 1u);
    EXPECT_EQ(t.axisGroups[0].name, "g1");
    EXPECT_EQ(t.axisGroups[0].owner, kOwner);
    EXPECT_EQ(t.axisGroups[0].stopRampTime, 0.25);
    EXPECT_EQ(t.axes[2].name, "ax");
    EXPECT_NE(t.executive.get(), source.impl().executive.get());
    EXPECT_EQ(t.stated().count(), 59u);
    // The copied frame is a frame of the copy's own kit system.
    EXPECT_EQ(target.getWorldModelFrames().getPose("f1", "world").translation[2], 0.3);
  }
  // Each difference is seen, in the bookkeeping or in the kit system; the
  // position status alone is not compared.
  {
    const math::Vector6d q;
    // Each entry pairs an edit with the expected result of ==: false for a difference that must be
    // seen, true for one that is ignored. Ignored are the stop ramp time, the position status and
    // the system state's time. The NaN entry catches a tolerance test such as abs(a - b) > eps,
    // which is false for NaN and would report equality.
    const std::vector<std::pair<std::function<void(ActinWrapper&)>, bool>> edits = {
        {[&](ActinWrapper& w) { w.getWorldModelFrames().addFrame(q, "f2", math::Transform3d(), "world"); }, false},
        {[](ActinWrapper& w) { w.impl().timeScale = 0.75; }, false},
        {[](ActinWrapper& w) { w.impl().timeScale = std::nan(""); }, false},
        {[](ActinWrapper& w) { w.impl().axisGroups[0].owner = nullptr; }, false},
        {[](ActinWrapper& w) { w.impl().axisGroups[0].stopRampTime = 9.0; }, true},
        {[](ActinWrapper& w) { w.impl().axes[2].maxVelocity = 0.6; }, false},
        {[](ActinWrapper& w) { w.impl().axes[2].positionStatus = 0; }, true},
        {[](ActinWrapper& w) { w.getWorldModelFrames().moveFrame({}, "f1", math::Transform3d(), "world"); }, false},
        {[](ActinWrapper& w) { w.impl().systemState.time = 42.0; }, true},
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
      // A new copy for each edit keeps the edits from adding up. The check before the edit matters
      // too: had the copy been unequal already, a false result afterwards would prove nothing.
      ActinWrapper copy(source);
      ASSERT_TRUE(copy == source);
      edits[i].first(copy);
      EXPECT_EQ(copy == source, edits[i].second) << "edit " << i;
    }
  }
  // A target that already had a kit system takes the source's over in place.
  {
    ActinWrapper other;
    makeValid(other, "elsewhere");
    other.getWorldModelFrames().addFrame({}, "second", math::Transform3d(), "world");
    // Its arm has other links and its tcp another offset.
    other.getActinSetup().updateLinkKinematics(actin::testing::testLinks(1.02));
    // If this offset survived the assignment, the tcp poses compared at the end of this block
    // would lie 0.2 apart.
    other.getActinSetup().updateTcp(math::Transform3d(math::Vector6d(0.0, 0.0, 0.2, 0.0, 0.0, 0.0)));
    auto* modifier = other.impl().executive.get();
    other = source;
    EXPECT_EQ(other.impl().executive.get(), modifier);
    EXPECT_TRUE(other == source);
    // `other` had two user frames and `source` has one, so the assignment has to drop frames as
    // well as overwrite them.
    EXPECT_FALSE(other.getWorldModelFrames().isFrame("elsewhere"));
    EXPECT_EQ(other.impl().stated().manipulator(10)->name(), "pl@c3h0ld3r10");
    // Six different non-zero angles let every joint influence the pose, so a link left over from
    // the old arm is likely to show.
    const math::Vector6d q(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
    const math::Transform3d a = other.getWorldModelFrames().getPose(q, "tcp", "world");
    const math::Transform3d b = source.getWorldModelFrames().getPose(q, "tcp", "world");
    // The tolerance is zero: both models must arrive at the same numbers, not merely close ones.
    EXPECT_TRUE(a.isClose(b, 0.0));
  }
  // Comparing with a model not set up raises, naming the right-hand side.
  EXPECT_EQ(detailOf([&] { (void)(empty == source); }), kPlain);
  // The same two models as above with the sides swapped; only the side decides which text is
  // raised.
  EXPECT_EQ(detailOf([&] { (void)(source == empty); }), kRhs);
  // Moving hands the core over; the source answers "not set up" with new
  // modules.
  {
    ActinWrapper moving(source);
    // A move carries the module objects along, so a reference taken before it now belongs to the
    // target. Copy assignment does the opposite and keeps the target's own modules.
    auto* frames = &moving.getWorldModelFrames();
    ActinWrapper target(std::move(moving));
    EXPECT_EQ(&target.getWorldModelFrames(), frames);
    EXPECT_TRUE(target.getActinSetup().isSetUp());
    EXPECT_FALSE(moving.getActinSetup().isSetUp());  // NOLINT: the source is usable after a move
    EXPECT_NE(&moving.getWorldModelFrames(), frames);
    EXPECT_EQ(moving.impl().axes.size(), 6u);
    ActinWrapper assigned;
    assigned = std::move(target);
    EXPECT_EQ(&assigned.getWorldModelFrames(), frames);
    // Moving onto itself must do nothing. A plain handover would leave the wrapper with new
    // modules, as it does for a moved-from source, and the address below would change.
    assigned = std::move(assigned);
    EXPECT_EQ(&assigned.getWorldModelFrames(), frames);
  }
}

TEST(ActinWrapper, TheAxisGroupModulesOwnStateTravelsWithACopy) {
  ActinWrapper source;
  makeValid(source);
  // These values live in the axis-group module and not in the wrapper's tables, so copying the
  // tables alone would lose them.
  source.impl().axisGroupsModule.setpointVelocities[3] = 0.5;
  source.impl().axisGroupsModule.axisWasLive[1] = true;
  source.impl().axisGroupsModule.activeMotionKind = 2;
  ActinWrapper target;
  target = source;
  EXPECT_EQ(target.impl().axisGroupsModule.setpointVelocities[3], 0.5);
  EXPECT_TRUE(target.impl().axisGroupsModule.axisWasLive[1]);
  EXPECT_EQ(target.impl().axisGroupsModule.activeMotionKind, 2);
}

TEST(ActinWrapper, AfterAnInternalErrorEveryModelOperationRaisesInvalidSceUntilSetUpAgain) {
  ActinWrapper w;
  makeValid(w);
  // An internal error: an axis index outside the table.
  try {
    // The table has six entries, 0 to 5, so 6 is the first index outside. The call has two
    // effects: it raises its own exception type here, and it invalidates the model for the calls
    // that follow.
    w.getAxisGroup().getAxisLimitsAt(6);
    ADD_FAILURE() << "index 6 accepted";
  } catch (const actin::exception::internal::InvalidIndexException& e) {
    EXPECT_EQ(e.detail(), "Tried to access index 6 in container with size 6.");
  }
  EXPECT_FALSE(w.getActinSetup().isSetUp());
  // "f1" was added by makeValid, so the refusal comes from the invalidated model and not from a
  // failed lookup.
  EXPECT_EQ(detailOf([&] { w.getWorldModelFrames().getPose("f1", "world"); }), kPlain);
  EXPECT_EQ(detailOf([&] { w.getActinState().getJointPositions(); }), kPlain);
  // A copy from it is refused too.
  ActinWrapper target;
  EXPECT_EQ(detailOf([&] { target = w; }), kRhs);
  // A user error does not invalidate.
  actin::testing::setUpModel(w, vktest::confDir());
  // An unknown name is the caller's mistake: it raises a different exception and the model stays
  // usable.
  EXPECT_THROW(w.getWorldModelFrames().getPose("nope", "world"), actin::exception::ObjectNotFoundException);
  EXPECT_TRUE(w.getActinSetup().isSetUp());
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

// ---- the axis-group fake -------------------------------------------------------

TEST(FakeAxisGroup, HasNoGroupsByDefaultAndAnswersWhatATestConfigures) {
  actin::testing::FakeAxisGroup fake;
  // The test configures through `fake` and queries through the interface, which also exercises the
  // interface's non-virtual helpers such as getGroupNames and getGroupPositions.
  actin::interfaces::IAxisGroup& groups = fake;
  EXPECT_EQ(groups.getAxisGroupCount(), 0u);
  EXPECT_FALSE(groups.isAnyAxisGroupMoving());
  EXPECT_TRUE(groups.getGroupNames().empty());
  double v[6], vmax[6];
  EXPECT_EQ(groups.getAxisVelocitiesAndLimits(v, vmax), 0u);

  fake.addGroup("track");
  fake.addAxis("track", "x", {-1.0, 3.0, 0.5, 2.0}, 4u).velocity = 0.25;
  // Added second but with the lower index, so "y" comes before "x" in group order.
  fake.addAxis("track", "y", {}, 1u).position = 0.75;
  EXPECT_EQ(groups.getAxisIndices("track"), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(groups.getAxisLimits("x").maxPosition, 3.0);
  EXPECT_EQ(groups.getAxisVelocitiesAndLimits(v, vmax), 2u);
  // These arrays are addressed by axis index, not by group order: "x" has index 4, so its speed
  // stands at v[4]. Entries without an axis, such as 0, must be written as well.
  EXPECT_EQ(v[4], 0.25);
  EXPECT_EQ(vmax[4], 0.5);
  EXPECT_EQ(vmax[0], 0.0);
  // Group order again: "y" at index 1 gives 0.75, then "x" at index 4 gives its default 0.0.
  EXPECT_EQ(groups.getGroupPositions("track"), (std::vector<double>{0.75, 0.0}));
  // The underlying query throws for an unknown group, and the helper turns that into an empty
  // optional.
  EXPECT_FALSE(groups.getGroupPositions("nope").has_value());
  EXPECT_THROW(groups.getAxisLimits(""), actin::exception::ObjectNotFoundException);
  groups.unlockAxisGroup("track", 0.0);
  ASSERT_EQ(fake.unlockCalls.size(), 1u);
  EXPECT_EQ(fake.unlockCalls[0].first, "track");
}

}  // namespace
