// The per-cycle update from the bus and the commit, the group lock and stop
// ramp, the motion queries, the commanded setpoints, position offsets and
// the drive supervision.

#include <gtest/gtest.h>

#include <cmath>

#include "vkcontrol/actin/modules/tests/AxisGroupTestSupport.h"

namespace {

using axistest::AxisGroups;
using axistest::ScriptThread;
namespace rex = runtime_exception;
namespace ex = actin::exception;

// Scripts an external-axes bus, runs the update and commit steps of a cycle against it, and reads
// back what the model, the target block and the bus hold. An update takes liveness, status words
// and actual positions from the bus into the axis statuses, joint positions and target; a commit
// turns the target into setpoint velocities and target positions for the bus, and also advances
// stop ramps and releases locks. Both steps share the target block, which holds six positions,
// then six velocities, then six further values, indexed by axis. Later steps of a test build on
// what earlier ones left, so their order matters.
constexpr std::uint32_t kEnabled = 0x27;
constexpr std::uint32_t kSwitchedOff = 0x40;
constexpr std::uint32_t kHoming = 0x10000;

// Fixture with the bus enabled and one group g, whose axes a and b sit at indices 0 and 1. Both
// start without a defined position, so a defined status seen later comes from the test's own
// steps.
class Cycle : public AxisGroups {
 protected:
  void SetUp() override {
    AxisGroups::SetUp();
    addGroup("g");
    addAxis("g", "a", {.index = 0, .defined = false});
    addAxis("g", "b", {.index = 1, .defined = false});
    enableBus();
  }
  std::int32_t status(const std::string& axis) { return impl().axes[groups().getAxisIndex(axis)].positionStatus; }
};

// Axis a passes from pending to defined to undefined as its drive changes, while b shows that the
// other axis of the group is judged separately.
TEST_F(Cycle, PositionStatusFollowsTheDrivesAndSwitchedOffDrivesAreFollowed) {
  bus->live[0] = true;
  bus->motionStatusWords[0] = kEnabled;
  groups().updateFromBus(target);
  EXPECT_EQ(status("a"), actin::kAxisPositionPending);
  EXPECT_EQ(status("b"), actin::kAxisPositionUndefined);
  // A second update with unchanged inputs must leave the axis pending: time alone does not make
  // the position of an enabled drive defined.
  groups().updateFromBus(target);
  EXPECT_EQ(status("a"), actin::kAxisPositionPending);

  // Switched off: the model, the scratch placement and the target follow.
  bus->motionStatusWords[0] = kSwitchedOff;
  bus->actualPositions[0] = 0.75;
  // A leftover commanded speed on axis 0. Following the drive has to clear it as well as copy the
  // position, or the target would hold a standstill position together with a speed.
  target.block[6] = 0.3;
  groups().updateFromBus(target);
  EXPECT_EQ(status("a"), actin::kAxisPositionDefined);
  EXPECT_EQ(groups().getGroupJointPositions("g"), (std::vector<double>{0.75, 0.0}));
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{0.75, 0.0}));
  EXPECT_EQ(target.block[0], 0.75);
  EXPECT_EQ(target.block[6], 0.0);

  // Homing follows even with the enabled pattern.
  bus->live[1] = true;
  // The homing bit lies outside the enabled pattern, so both can be set in one word; homing then
  // takes precedence and the actual position is followed.
  bus->motionStatusWords[1] = kEnabled | kHoming;
  bus->actualPositions[1] = -0.25;
  groups().updateFromBus(target);
  EXPECT_EQ(status("b"), actin::kAxisPositionDefined);
  EXPECT_EQ(groups().getGroupJointPositions("g"), (std::vector<double>{0.75, -0.25}));

  // A channel that drops: undefined; a disabled bus reads as no live axes.
  bus->live[0] = false;
  groups().updateFromBus(target);
  // Only the dropped channel loses its position; b keeps the one it got while homing.
  EXPECT_EQ(status("a"), actin::kAxisPositionUndefined);
  EXPECT_EQ(status("b"), actin::kAxisPositionDefined);
  model.getExternalAxesBus().disable();
  groups().updateFromBus(target);
  EXPECT_EQ(status("b"), actin::kAxisPositionUndefined);
  // The memory of live axes is cleared along with the statuses, so re-enabling the bus later
  // starts from no live axes.
  EXPECT_EQ(module().axisWasLive, (std::array<bool, 6>{}));
}

// Groups g and h use table indices 0, 1 and 2, 3. Drive 3 is therefore the second value of h,
// which catches a mix-up between table index and place in the group.
TEST_F(Cycle, TwoGroupsEachGetTheirOwnPlacementAndAreJudgedAgainstTheLastCycle) {
  addGroup("h");
  addAxis("h", "c", {.index = 2, .defined = false});
  addAxis("h", "d", {.index = 3, .defined = false});
  bus->live[1] = bus->live[3] = true;
  // Only the second drive of each group is live and switched off; the first one stays at 0.0 in
  // the expected placements.
  bus->motionStatusWords[1] = bus->motionStatusWords[3] = kSwitchedOff;
  bus->actualPositions[1] = 0.5;
  bus->actualPositions[3] = -0.5;
  groups().updateFromBus(target);
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(desiredJoints("h"), (std::vector<double>{0.0, -0.5}));
  EXPECT_EQ(groups().getGroupJointPositions("h"), (std::vector<double>{0.0, -0.5}));
  // A liveness change in the second group: pending, as in the first.
  bus->live[0] = bus->live[2] = true;
  bus->motionStatusWords[0] = bus->motionStatusWords[2] = kEnabled;
  groups().updateFromBus(target);
  EXPECT_EQ(status("a"), actin::kAxisPositionPending);
  EXPECT_EQ(status("c"), actin::kAxisPositionPending);
  // Without groups nothing is remembered.
  groups().deleteAllAxisGroups();
  bus->live[0] = false;
  groups().updateFromBus(target);
  // The drive is down, yet the memory still says live, because the update leaves it alone when
  // there are no groups.
  EXPECT_TRUE(module().axisWasLive[0]);
}

// The first argument of the commit selects the state: 1 is stopped and 2 is running. Stopping
// drops the lock, the active motion and the speeds, but the positions are still written to the
// bus.
TEST_F(Cycle, CommitInTheStoppedStateReleasesEverythingAndStillSendsPositions) {
  ScriptThread thread;
  groups().lockAxisGroup("g", thread);
  groups().setGroupDesiredPositions("g", std::vector<double>{0.1, 0.2}, true);
  // A non-zero fill makes an entry that was not cleared visible: indices 6 to 17 must become 0.0
  // while the positions stay at 0.5.
  target.block.fill(0.5);
  groups().commitCycle(1, target, 1.0);
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  EXPECT_EQ(groups().getActiveMotionKind(), 0);
  for (std::size_t i = 6; i < 18; ++i) EXPECT_EQ(target.block[i], 0.0) << i;
  EXPECT_EQ(target.block[0], 0.5);
  EXPECT_EQ(module().setpointVelocities, (std::array<double, 6>{}));
  EXPECT_EQ(bus->targetWrites, 1);

  // Running: the setpoint velocities are the commanded ones times the scale;
  // with no kit motion active the time scale goes back to 1.0.
  target.block[6] = 0.4;
  groups().setTimeScale(0.5);
  groups().commitCycle(2, target, 0.5);
  // 0.4 commanded at a scale of 0.5 gives 0.2. The setpoint uses the scale passed to the commit,
  // before the stored one returns to 1.0.
  EXPECT_EQ(module().setpointVelocities[0], 0.2);
  EXPECT_EQ(impl().timeScale, 1.0);
  EXPECT_EQ(groups().getExecutiveTimeScale(), 1.0);
  EXPECT_EQ(groups().getGroupSetpointVelocities("g"), (std::vector<double>{0.2, 0.0}));
  EXPECT_EQ(std::vector<double>(bus->targetPositions, bus->targetPositions + 2),
            groups().getGroupJointPositions("g"));
  // A kit motion that follows the time scale hands it to the executive.
  target.block[6] = 0.0;
  groups().setGroupDesiredPositions("g", std::vector<double>{0.1, 0.2}, true);
  // Passing true to the desired positions above makes the motion one that follows the time scale,
  // so this 0.5 survives the commit, unlike the one before it.
  groups().setTimeScale(0.5);
  groups().commitCycle(2, target, 0.5);
  EXPECT_EQ(groups().getExecutiveTimeScale(), 0.5);
  EXPECT_EQ(impl().timeScale, 0.5);
}

// The inputs are chosen so that a valid model would react to them: a live, switched-off drive
// would define axis a and clear the 0.7, and a commit would write targets. That makes the
// unchanged values below meaningful.
TEST_F(Cycle, AnInvalidModelMakesBothCycleOperationsDoNothing) {
  bus->live[0] = true;
  bus->motionStatusWords[0] = kSwitchedOff;
  bus->actualPositions[0] = 1.0;
  impl().valid = false;
  target.block[6] = 0.7;
  groups().updateFromBus(target);
  groups().commitCycle(1, target, 1.0);
  EXPECT_EQ(impl().axes[0].positionStatus, actin::kAxisPositionUndefined);
  EXPECT_EQ(target.block[6], 0.7);
  EXPECT_EQ(bus->targetWrites, 0);
  EXPECT_EQ(module().axisWasLive[0], false);
}

// Locking is repeatable for the owning thread. Another thread is refused without taking ownership,
// but its attempt still resets the ramp fields of the entry.
TEST_F(Cycle, LocksBelongToOneThreadAndAFailedAttemptClearsTheRamp) {
  ScriptThread t, u;
  groups().lockAxisGroup("g", t);
  actin::AxisGroupEntry& entry = groups().lockAxisGroup("g", t);
  EXPECT_EQ(entry.owner, &t);
  // Ramp state is planted by hand so that the reset done by the refused attempt can be told from
  // fields that were empty already.
  entry.stopRampCount = 2;
  entry.stopRampTime = 0.5;
  entry.stopping = true;
  EXPECT_THROW(groups().lockAxisGroup("g", u), rex::axisGroupLockedException);
  EXPECT_EQ(entry.owner, &t);
  EXPECT_EQ(entry.stopRampCount, 0);
  EXPECT_EQ(entry.stopRampTime, 0.0);
  EXPECT_FALSE(entry.stopping);
  // Release: the servo flag goes, the stored target stays.
  groups().setServoTarget("g", actin::AxisValues{1.0, 2.0});
  groups().setServoTargetSet("g", true);
  // A positive second argument leaves the released group marked as stopping; 0.0 further down
  // clears the mark. The second release also shows that unlocking a group without an owner is
  // accepted.
  groups().unlockAxisGroup("g", 0.5);
  EXPECT_TRUE(entry.stopping);
  EXPECT_FALSE(groups().isServoTargetSet("g"));
  EXPECT_EQ(groups().getServoTarget("g"), (actin::AxisValues{1.0, 2.0}));
  groups().unlockAxisGroup("g", 0.0);
  EXPECT_FALSE(entry.stopping);

  model.getExternalAxesBus().disable();
  EXPECT_THROW(groups().lockAxisGroup("g", t), rex::externalAxesBusNotEnabledException);
  addGroup("empty");
  // A group without axes needs no drives, so it can be locked on the disabled bus that has just
  // refused g.
  EXPECT_NO_THROW(groups().lockAxisGroup("empty", t));
}

// Stopping a group without an owner takes two commits: the first sets the mark, the second builds
// the ramp and runs its first step. After that the steps are called directly to reach time scales
// and times that commits would make awkward to set up.
TEST_F(Cycle, AnUnownedMovingGroupIsMarkedThenRampedToRest) {
  actin::AxisGroupEntry& entry = impl().axisGroups[0];
  setKitVelocities("g", {0.5, 0.0});
  setCommandedVelocity(0, 0.5);
  groups().commitCycle(2, target, 1.0);
  EXPECT_TRUE(entry.stopping);
  EXPECT_EQ(entry.stopRampCount, 0);

  // The ramp starts in the second cycle from the current speed, at the
  // axis's acceleration limit (2), advancing 0.002 s per step.
  setKitVelocities("g", {0.5, 0.0});
  // Both speeds are set anew before the second commit, so the ramp starts from 0.5 whatever the
  // first commit left behind.
  setCommandedVelocity(0, 0.5);
  groups().commitCycle(2, target, 1.0);
  // The count equals the two axes of g, although b is at rest.
  EXPECT_EQ(entry.stopRampCount, 2);
  EXPECT_DOUBLE_EQ(entry.stopRampTime, 0.002);
  // One step lowers the speed by 2.0 * 0.002, from 0.5 to 0.496.
  EXPECT_DOUBLE_EQ(target.block[6], 0.5 - 2.0 * 0.002);
  EXPECT_EQ(target.block[12], 0.0);
  EXPECT_TRUE(groups().isStopRampRunning("g"));
  EXPECT_TRUE(groups().isAxisGroupMoving("g"));

  // With time scale 0.5 the commanded velocities are twice the profile's;
  // with 0 they are the profile's.
  const struct {
    double scale, factor;
  } scales[] = {{0.5, 2.0}, {0.0, 1.0}};
  for (const auto& s : scales) {
    groups().setTimeScale(s.scale);
    module().applyStopRampStep(target, "g");
    // A commit multiplies commanded velocities by the time scale, so dividing by it here cancels
    // out: at 0.5 the doubled command comes back to the profile speed. A scale of 0 cannot be
    // divided by and uses the factor 1.
    EXPECT_DOUBLE_EQ(target.block[6], s.factor * entry.stopRamp[0].getVel(entry.stopRampTime)) << s.scale;
  }
  groups().setTimeScale(1.0);
  // After the ramp the final positions are commanded at zero speed, and the
  // group no longer counts as moving whatever the setpoints hold.
  for (int i = 0; i < 200; ++i) module().applyStopRampStep(target, "g");
  // Braking from 0.5 at 2.0 takes 0.25 s, which is 125 steps of 0.002 s, so the 200 steps above
  // run well past the end.
  EXPECT_FALSE(groups().isStopRampRunning("g"));
  EXPECT_EQ(target.block[6], 0.0);
  // Distance covered while braking from position 0: speed squared over twice the deceleration,
  // 0.25 / 4 = 0.0625.
  EXPECT_DOUBLE_EQ(target.block[0], 0.5 * 0.5 / (2.0 * 2.0));
  module().setpointVelocities[0] = 0.3;
  // A setpoint of 0.3 is far above the motion threshold; the finished ramp overrides it.
  EXPECT_FALSE(groups().isAxisGroupMoving("g"));
}

// While the owner runs, its commanded speed is its own business and no ramp may interfere. Once it
// has stopped, a single commit is enough, without the extra marking cycle that a group without an
// owner goes through.
TEST_F(Cycle, AGroupIsRampedOnlyWhenItsOwnerStopped) {
  ScriptThread owner;
  actin::AxisGroupEntry& entry = groups().lockAxisGroup("g", owner);
  setKitVelocities("g", {0.5, 0.0});
  for (int i = 0; i < 3; ++i) {
    // The command is renewed before each commit, so that the group is still seen moving in all
    // three cycles.
    setCommandedVelocity(0, 0.5);
    groups().commitCycle(2, target, 1.0);
  }
  EXPECT_EQ(entry.stopRampCount, 0);
  EXPECT_FALSE(entry.stopping);
  EXPECT_TRUE(groups().isAxisGroupLocked("g"));
  // Run state 0: ramped and released in the same cycle.
  owner.state = runtime::THREAD_FREE;
  setCommandedVelocity(0, 0.5);
  groups().commitCycle(2, target, 1.0);
  EXPECT_EQ(entry.stopRampCount, 2);
  EXPECT_FALSE(groups().isAxisGroupLocked("g"));
  // The group is already unlocked here but stays marked as stopping, so the ramp goes on without
  // an owner.
  EXPECT_TRUE(entry.stopping);
}

// The limit is 1e-6 on the magnitude in both directions. A command of exactly 1e-6 is no motion,
// whereas a setpoint of exactly 1e-6 is.
TEST_F(Cycle, MotionThresholdsAreStrictForCommandsAndInclusiveForMotion) {
  setCommandedVelocity(1, 1e-6);
  EXPECT_FALSE(groups().hasCommandedAxisMotion(target));
  setCommandedVelocity(1, -1.5e-6);
  EXPECT_TRUE(groups().hasCommandedAxisMotion(target));
  module().setpointVelocities[1] = -1e-6;
  EXPECT_TRUE(groups().isAxisGroupMoving("g"));
  EXPECT_TRUE(groups().isAnyAxisGroupMoving());
  module().setpointVelocities[1] = 0.9e-6;
  EXPECT_FALSE(groups().isAxisGroupMoving("g"));
  EXPECT_THROW(groups().isAxisGroupMoving("x"), ex::ObjectNotFoundException);
  // An unknown group yields an empty list here, while the moving query just above throws for the
  // same name.
  EXPECT_TRUE(groups().getGroupSetpointVelocities("x").empty());
}

// Axis e with index 4 is added before c with index 2, but group values run by ascending index, so
// the first value belongs to c. Its velocity lands in 6 + 2 = 8, and the last value of e in 12 + 4
// = 16.
TEST_F(Cycle, CommandsAreWrittenByAxisIndexAndCheckedForLength) {
  addGroup("h");
  addAxis("h", "e", {.index = 4});
  addAxis("h", "c", {.index = 2});
  groups().setGroupCommand(target, "h", {1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0});
  EXPECT_EQ(target.block[2], 1.0);
  EXPECT_EQ(target.block[4], 2.0);
  EXPECT_EQ(target.block[8], 3.0);
  EXPECT_EQ(target.block[16], 6.0);
  EXPECT_EQ(groups().getGroupCommandedPositions(target, "h"), (actin::AxisValues{1.0, 2.0}));
  EXPECT_EQ(groups().getGroupCommandedVelocities(target, "h"), (actin::AxisValues{3.0, 4.0}));
  // The positions in the refused call have the right length and only the velocities are short. The
  // copy proves that the lengths are checked before anything is written.
  const auto before = target.block;
  try {
    groups().setGroupCommand(target, "h", {1.0, 2.0}, {3.0}, {5.0, 6.0});
    ADD_FAILURE() << "length accepted";
  } catch (const ex::internal::GroupLengthMismatchException& e) {
    EXPECT_EQ(e.detail(), "Attempted to update group h with setpoint of length 1. Should be 2");
  }
  EXPECT_EQ(target.block, before);
  EXPECT_TRUE(impl().isSceValid());
  // Setting a single axis returns its table index and writes position and velocity at 4 and 10;
  // the entry at 16 keeps the 6.0 from the group command.
  EXPECT_EQ(groups().setAxisCommand(target, "e", 7.0, 8.0), 4u);
  EXPECT_EQ(target.block[4], 7.0);
  EXPECT_EQ(target.block[10], 8.0);
  EXPECT_EQ(target.block[16], 6.0);
}

// The offsets are applied one by one along the caller's list, not the group's axes. A shorter list
// is fine, a longer one fails part way.
TEST_F(Cycle, PositionOffsetsChangeWhatTheyCoverAndFailPastTheirEnd) {
  std::vector<double> offsets{1.0, 2.0};
  groups().setPositionOffsets("g", std::move(offsets));
  // The setter takes over the contents of the vector, so the caller is left with an empty one.
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(groups().getPositionOffsets("g"), (std::vector<double>{1.0, 2.0}));
  std::vector<double> v{10.0, 20.0, 30.0};
  EXPECT_EQ(axistest::whatOf([&] { groups().addPositionOffsets("g", v); }),
            "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)");
  // The first two values were already shifted when the third one threw, so a caller that catches
  // the error holds a partly changed list.
  EXPECT_EQ(v, (std::vector<double>{11.0, 22.0, 30.0}));
  std::vector<double> w{5.0};
  groups().subtractPositionOffsets("g", w);
  EXPECT_EQ(w, std::vector<double>{4.0});
  addGroup("h");
  EXPECT_FALSE(groups().getPositionOffsets("h").has_value());
  groups().addPositionOffsets("h", w);
  // Without offsets the call does nothing, whatever the length of the list.
  EXPECT_EQ(w, std::vector<double>{4.0});
  // A group with offsets refuses a position setting.
  EXPECT_THROW(groups().setGroupPositions("g", std::vector<double>{0.0, 0.0}),
               rex::axisGroupHasPositionOffsetsDefinedException);
}

// One walk through the drive checks, changing one bus word at a time. The find calls return an
// axis index or nothing, and the privilege queries distinguish a plain no from a question that
// cannot be answered.
TEST_F(Cycle, SupervisionQueriesAndPrivileges) {
  // Disabled bus: the supervision answers nothing, the queries refuse.
  model.getExternalAxesBus().disable();
  setCommandedVelocity(0, 1.0);
  EXPECT_FALSE(groups().findFaultedMovingAxis(target).has_value());
  EXPECT_EQ(groups().countHomingAxes(), 0u);
  EXPECT_THROW(groups().isAxisLive("a"), rex::externalAxesBusNotEnabledException);
  enableBus();

  // A fault is reported only while commanded above 1e-6.
  bus->live[0] = true;
  bus->statusWords[0] = 0x8;
  // Exactly the threshold does not count as moving, so the fault stays unreported until the
  // command rises to 2e-6.
  setCommandedVelocity(0, 1e-6);
  EXPECT_FALSE(groups().findFaultedMovingAxis(target).has_value());
  setCommandedVelocity(0, 2e-6);
  EXPECT_EQ(groups().findFaultedMovingAxis(target), 0);
  // The same faulted drive also counts as not enabled, so both queries name axis 0.
  EXPECT_EQ(groups().findNotEnabledMovingAxis(target), 0);
  // 0x37 is operation enabled, 0x23 is not.
  bus->commandWords[0] = 15;
  bus->statusWords[0] = 0x37;
  EXPECT_FALSE(groups().findUnexpectedlyDisabledAxis(target).has_value());
  // The command word keeps its 15, so the changed status alone makes the drive unexpectedly
  // disabled.
  bus->statusWords[0] = 0x23;
  EXPECT_EQ(groups().findUnexpectedlyDisabledAxis(target), 0);
  bus->live[0] = false;
  EXPECT_EQ(groups().findEnabledAxisNotLive(target), 0);
  // Homing: counted on every channel, found only on a live one.
  bus->commandWords[2] = bus->commandWords[4] = static_cast<std::int32_t>(kHoming);
  bus->motionStatusWords[2] = bus->motionStatusWords[4] = kHoming;
  EXPECT_EQ(groups().countHomingAxes(), 2u);
  // Channels 2 and 4 belong to no axis of the model and are not live: they are counted, but not
  // found. Once 4 goes live it is the one reported, with 2 skipped although it comes first.
  EXPECT_FALSE(groups().findHomingAxis().has_value());
  bus->live[4] = true;
  EXPECT_EQ(groups().findHomingAxis(), 4);

  // Privileges.
  bus->live[0] = true;
  bus->privilegeSets[0] = 0x3;
  // A mask of 0 asks for nothing, so a live axis passes it.
  EXPECT_TRUE(groups().axisHasPrivileges("a", 0));
  EXPECT_TRUE(groups().axisHasPrivileges("a", 0x2));
  EXPECT_FALSE(groups().axisHasPrivileges("a", 0x4));
  EXPECT_EQ(axistest::whatOf([&] { groups().axisHasPrivileges("b", 0); }),
            "Unknown error: Cannot read privileges for axis 'b' because it is not live.");
  // Axis b is not live and is left out; a alone supplies the bit.
  EXPECT_TRUE(groups().axisGroupHasPrivileges("g", 0x1));
  bus->live[1] = true;
  bus->privilegeSets[1] = 0x4;
  // Bit 0x4 is held by b and not by a, so it need not be present on every axis of the group.
  EXPECT_TRUE(groups().axisGroupHasPrivileges("g", 0x4));
  EXPECT_FALSE(groups().axisGroupHasPrivileges("g", 0x8));
  bus->live[0] = bus->live[1] = false;
  EXPECT_EQ(axistest::whatOf([&] { groups().axisGroupHasPrivileges("g", 0); }),
            "Unknown error: Cannot read privileges for group 'g' because it has no live axes.");
  addGroup("empty");
  // A group without axes answers false, whereas g with no live axes throws.
  EXPECT_FALSE(groups().axisGroupHasPrivileges("empty", 0));
}

// The flag in the last argument permits setting a live drive but does not override an enabled one.
TEST_F(Cycle, PositionSettingRefusesLiveAndEnabledDrives) {
  bus->live[0] = true;
  EXPECT_THROW(groups().setAxisPosition("a", 1.0, false), rex::axisPositionUnsettableException);
  groups().setAxisPosition("a", 10.0, true);
  EXPECT_EQ(status("a"), actin::kAxisPositionDefined);
  // Setting the position also records the drive as live, in the memory that the next bus update
  // compares against.
  EXPECT_TRUE(module().axisWasLive[0]);
  EXPECT_THROW(groups().setAxisPosition("b", 10.5, false), rex::axisPositionOutOfRangeException);
  bus->motionStatusWords[0] = kEnabled;
  EXPECT_THROW(groups().setAxisPosition("a", 1.0, true), rex::axisIsEnabledInExternalAxesBusException);
  EXPECT_THROW(groups().setAllAxisPositions({1, 2, 3, 4, 5}), rex::typeNotListSizeException);
  // The preceding five-value list fails on its size although a is enabled, so the size is checked
  // first; with six values the enabled drive is what stops the call.
  EXPECT_THROW(groups().setAllAxisPositions({1, 2, 3, 4, 5, 6}), rex::axisIsEnabledInExternalAxesBusException);
  try {
    groups().setGroupPositions("g", std::vector<double>{1.0});
    ADD_FAILURE() << "size accepted";
  } catch (const rex::axisGroupListSizeException& e) {
    EXPECT_EQ(std::string(e.what()), "The argument list size (1) does not match the number of axes in the group (2).");
  }
  bus->live[0] = false;
  EXPECT_THROW(groups().getAxisActualPosition("a"), rex::axisPositionNotLiveException);
  // The status word of a still holds the enabled pattern, but it no longer blocks once the drive
  // is not live. The six values go by table index, so g takes the first two.
  groups().setAllAxisPositions({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(groups().getGroupJointPositions("g"), (std::vector<double>{1.0, 2.0}));
}

}  // namespace
