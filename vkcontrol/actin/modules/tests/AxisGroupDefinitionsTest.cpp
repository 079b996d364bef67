// Defining axis groups and axes, and the lookups and conversions over them.

#include <gtest/gtest.h>

#include "vkcontrol/actin/modules/tests/AxisGroupTestSupport.h"

namespace {

using axistest::AxisGroups;
using wmtest::internalNumber;
using wmtest::pose;
namespace rex = runtime_exception;
namespace ex = actin::exception;

// Builds and changes axis groups and checks the order of the refusals, the exact messages and the
// state left afterwards. Names, limits and indices are checked when a group or axis is added or
// updated; the lookups then read the same six-slot axis table by name, index or place in the
// group. Three orders have to be kept apart: slots by index, group values by ascending index, and
// kit links by order of adding. User errors leave the model usable, whereas an internal error
// invalidates it for the calls that follow.
TEST_F(AxisGroups, GroupNamesAreCheckedAfterTheGroupLimitAndKeptInNameOrder) {
  addGroup("b");
  addGroup("a");
  // The names come back sorted, not in the order of adding.
  EXPECT_EQ(groups().getAxisGroupNames(), (std::vector<std::string>{"a", "b"}));
  addAxis("a", "ax");
  impl().framesModule.addFrameAt(nullptr, "f", pose(0, 0, 0, 0, 0, 0), "world");

  struct Case {
    std::string name;
    bool accepted;
  };
  // The list covers reserved words and names already taken by a frame, an axis or a group. One
  // reserved word is refused with more text behind it, yet accepted after a leading x.
  const Case cases[] = {{"tcp", false},          {"t3mp0r@ry", false}, {"pl@c3h0ld3r7x", false},
                        {"xpl@c3h0ld3r", true}, {"f", false},          {"ax", false},
                        {"b", false},            {"", false}};
  for (const Case& c : cases) {
    bool accepted = true;
    try {
      addGroup(c.name);
    } catch (const runtime::RuntimeException&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_TRUE(impl().isSceValid()) << c.name;
  }
  addGroup("c");
  addGroup("d");
  addGroup("e");
  // The six are a, b, the one accepted name from the table, and c, d and e.
  ASSERT_EQ(groups().getAxisGroupCount(), 6u);
  EXPECT_EQ(groups().getFreeAxisGroupCount(), 0u);
  // A seventh group: the limit comes before the (reserved) name.
  try {
    addGroup("tcp");
    ADD_FAILURE() << "seventh group accepted";
  } catch (const rex::axisGroupMaxNumReachedException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot add axis group 'tcp' because the maximum number of groups (6) already exist.");
  }
}

TEST_F(AxisGroups, AxisIndicesAndLimitsAreCheckedBeforeTheAxisIsAdded) {
  addGroup("g");
  addAxis("g", "a0");
  addAxis("g", "a1");
  addAxis("g", "a2");
  // Without an index given, the axes take the lowest free slots in turn.
  EXPECT_EQ(groups().getAxisIndices("g"), (std::vector<std::uint32_t>{0, 1, 2}));
  groups().deleteAxisGroup("g");
  EXPECT_EQ(groups().getAxisCount(), 0u);
  addGroup("g");
  addAxis("g", "n");
  // Deleting the group freed its slots, so numbering starts at 0 again.
  EXPECT_EQ(groups().getAxisIndex("n"), 0u);

  actin::AxisDefinition d;
  d.name = "x";
  d.minPosition = -1.0;
  d.maxPosition = 1.0;
  d.maxVelocity = 1.0;
  d.maxAcceleration = 1.0;
  // Turns the exception type into a word so that each case fits on one line. An exception not
  // listed here escapes and fails the test instead of passing as a refusal.
  auto refusal = [&](actin::AxisDefinition def) -> std::string {
    try {
      groups().addAxis("g", def);
    } catch (const rex::axisGroupNewAxesExceedsLimitException&) {
      return "exceeds";
    } catch (const rex::axisGroupAxisIndexExistsException&) {
      return "exists";
    } catch (const rex::axisGroupPositionLimitException&) {
      return "position";
    } catch (const rex::axisGroupVelocityLimitException&) {
      return "velocity";
    } catch (const rex::axisGroupAccelerationLimitException&) {
      return "acceleration";
    }
    return "accepted";
  };
  // Works on a copy of the valid definition, so one broken field does not carry over into the next
  // case.
  auto with = [&](auto change) {
    actin::AxisDefinition def = d;
    change(def);
    return def;
  };
  EXPECT_EQ(refusal(with([](auto& x) { x.index = 6; })), "exceeds");
  // A negative index gives the same refusal as one past the end; the slots are 0 to 5.
  EXPECT_EQ(refusal(with([](auto& x) { x.index = -1; })), "exceeds");
  EXPECT_EQ(refusal(with([](auto& x) { x.index = 0; })), "exists");
  // The maximum equals the minimum of -1.0 here: an empty range is refused too, not just a
  // reversed one.
  EXPECT_EQ(refusal(with([](auto& x) { x.maxPosition = -1.0; })), "position");
  EXPECT_EQ(refusal(with([](auto& x) { x.maxVelocity = 0.0; })), "velocity");
  EXPECT_EQ(refusal(with([](auto& x) { x.maxAcceleration = -1.0; })), "acceleration");
  // Six refusals later n is still the only axis, so none of them left a half-added entry behind.
  EXPECT_EQ(groups().getAxisCount(), 1u);
  EXPECT_TRUE(impl().isSceValid());

  // Any type other than 0 is linear.
  EXPECT_EQ(refusal(with([](auto& x) {
              x.type = 2;
              x.index = 4;
            })),
            "accepted");
  EXPECT_EQ(groups().getAxisType("x"), 1);
  EXPECT_EQ(groups().getAxisType("n"), 0);
  EXPECT_EQ(groups().getAxisParentName("x"), "g");
  // The definition of x gives it no position, and the status query reports that by throwing
  // instead of returning a code.
  EXPECT_THROW(groups().getAxisPositionStatus("x"), rex::axisPositionUndefinedException);
}

// An update changes just the fields that are set. What may change depends on the drive: a live one
// keeps its index and type, an enabled one refuses everything.
TEST_F(AxisGroups, UpdateAxisMovesEntriesAndChangesLimitsAtOnce) {
  addGroup("g");
  addAxis("g", "a", {.index = 0});
  addAxis("g", "b", {.index = 2});
  enableBus();
  bus->live[0] = true;  // a drive, not enabled
  // Its own index changes nothing and passes the live check.
  actin::AxisUpdate own;
  own.index = 0;
  groups().updateAxis("a", own);
  EXPECT_EQ(groups().getAxisIndex("a"), 0u);
  // A live axis cannot change index or type.
  actin::AxisUpdate move;
  move.index = 4;
  EXPECT_THROW(groups().updateAxis("a", move), rex::liveAxisUpdateException);
  bus->live[0] = false;
  groups().updateAxis("a", move);
  // The move empties slot 0 and carries the entry to slot 4. The position does not survive, since
  // it belonged to the drive on the old channel.
  EXPECT_FALSE(groups().getAxisLimitsAt(0).has_value());
  EXPECT_EQ(impl().axes[4].name, "a");
  EXPECT_EQ(impl().axes[4].positionStatus, actin::kAxisPositionUndefined);
  // Moving a from index 0 to 4 puts it behind b at index 2, so the meaning of every group value
  // list changes with it.
  EXPECT_EQ(groups().getAxisNames("g"), (std::vector<std::string>{"b", "a"}));

  actin::AxisUpdate limits;
  limits.positionLimits = std::pair{-0.5, 0.5};
  limits.maxVelocity = 3.0;
  groups().updateAxis("b", limits);
  // The acceleration limit was not part of the update and keeps its 2.0.
  EXPECT_EQ(groups().getAxisLimits("b"), (actin::AxisLimits{-0.5, 0.5, 3.0, 2.0}));
  limits.positionLimits = std::pair{0.5, 0.5};
  EXPECT_THROW(groups().updateAxis("b", limits), rex::axisGroupPositionLimitException);

  actin::AxisUpdate type;
  type.type = 1;
  groups().updateAxis("b", type);
  EXPECT_EQ(groups().getAxisType("b"), 1);
  // An enabled drive refuses any update.
  bus->live[2] = true;
  bus->motionStatusWords[2] = 0x27;
  // Even an update without contents is refused, so the enabled check does not depend on what would
  // change.
  EXPECT_THROW(groups().updateAxis("b", std::nullopt), rex::axisIsEnabledInExternalAxesBusException);
}

// Group g holds slots 1 and 3 around h in slot 2, so a deletion that worked on a range of slots
// would hit the wrong drive.
TEST_F(AxisGroups, DeletingAGroupZeroesItsCommandWordsUnlessItIsLocked) {
  addGroup("g");
  addGroup("h");
  addAxis("g", "a", {.index = 1});
  addAxis("h", "b", {.index = 2});
  addAxis("g", "c", {.index = 3});
  enableBus();
  // The same non-zero word on all six channels shows exactly which ones the deletion writes.
  std::fill(bus->commandWords, bus->commandWords + 6, 15);
  // A frame on an axis of the group stays where it is, hanging from the world.
  impl().framesModule.addFrameAt(nullptr, "f", pose(0.1, 0.2, 0.3, 0, 0, 0), "world");
  impl().framesModule.attachFrameAt(nullptr, "f", "c");
  ASSERT_EQ(frames().getParent("f"), "c");
  // Kept to show that the frame stays put when its parent axis disappears.
  const math::Transform3d before = frames().getPose("f", "world");

  axistest::ScriptThread thread;
  groups().lockAxisGroup("g", thread);
  // The write count proves that the refusal comes before anything reaches the bus, so a locked
  // group keeps its drives commanded.
  const int writes = bus->commandWrites;
  EXPECT_THROW(groups().deleteAxisGroup("g"), rex::axisGroupLockedException);
  EXPECT_EQ(bus->commandWrites, writes);
  // One locked group is enough to stop the deletion of all groups.
  EXPECT_THROW(groups().deleteAllAxisGroups(), rex::axisGroupLockedException);
  groups().unlockAxisGroup("g", 0.0);

  groups().deleteAxisGroup("g");
  // Slots 1 and 3 are zeroed. Slot 2 of the other group and the unused slots keep their 15.
  EXPECT_EQ(std::vector<std::int32_t>(bus->commandWords, bus->commandWords + 6),
            (std::vector<std::int32_t>{15, 0, 15, 0, 15, 15}));
  EXPECT_EQ(groups().getAxisGroupNames(), std::vector<std::string>{"h"});
  EXPECT_FALSE(groups().isAxis("a"));
  EXPECT_EQ(frames().getParent("f"), "world");
  wmtest::expectNear(frames().getPose("f", "world"), before, 1e-12);
  // The slot is free again, without the old links.
  addGroup("g");
  addAxis("g", "a2");
  // A single joint: the links of a and c did not stay behind in the reused group.
  EXPECT_EQ(kitJoints("g").size(), 1u);
  groups().deleteAllAxisGroups();
  EXPECT_EQ(groups().getAxisGroupCount(), 0u);
  EXPECT_EQ(groups().getAxisCount(), 0u);
}

// The axes are added as 5, 1, 3 so that link order and group order differ in every place, and a
// missing conversion cannot go unnoticed.
TEST_F(AxisGroups, GroupOrderIsAscendingAxisIndexAndTheKitGetsItsLinkOrder) {
  addGroup("g");
  addAxis("g", "five", {.index = 5});
  addAxis("g", "one", {.index = 1});
  addAxis("g", "three", {.index = 3});
  EXPECT_EQ(groups().getAxisIndexInGroup("one"), 0u);
  EXPECT_EQ(groups().getAxisIndexInGroup("three"), 1u);
  EXPECT_EQ(groups().getAxisIndexInGroup("five"), 2u);
  EXPECT_EQ(groups().getAxisNames("g"), (std::vector<std::string>{"one", "three", "five"}));
  EXPECT_EQ(groups().getAxisIndices("g"), (std::vector<std::uint32_t>{1, 3, 5}));

  // Links 0, 1, 2 are five, one, three: group values (1, 3, 5) go to the kit
  // as (5, 1, 3).
  const std::vector<double> q{1.0, 3.0, 5.0};
  groups().setGroupDesiredPositions("g", q, false);
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{5.0, 1.0, 3.0}));
  // The last argument selects the kind of motion: false gives 1, true gives 2.
  EXPECT_EQ(groups().getActiveMotionKind(), 1);
  groups().setGroupDesiredPositions("g", q, true);
  EXPECT_EQ(groups().getActiveMotionKind(), 2);

  enableBus();
  groups().setGroupPositions("g", q);
  EXPECT_EQ(kitJoints("g"), (std::vector<double>{5.0, 1.0, 3.0}));
  EXPECT_EQ(groups().getGroupJointPositions("g"), q);
  double p[6];
  groups().getAxisPositions(p);
  // Here the values go by table index, with 0 in the slots that have no axis.
  EXPECT_EQ(std::vector<double>(p, p + 6), (std::vector<double>{0, 1, 0, 3, 0, 5}));
}

// Follows two kit motions from start to end with the links in reverse of the group order, so
// values passed on without reordering would reach the wrong axis.
TEST_F(AxisGroups, KitMotionsGetTheirValuesInLinkOrderAndTheMoveDirectDoublesReversed) {
  addGroup("g");
  addAxis("g", "hi", {.index = 3});
  addAxis("g", "lo", {.index = 1});
  EXPECT_TRUE(groups().prepareGroupForJointControl("g"));
  // Group order (lo, hi) is link order (hi, lo); the first double is the
  // kit's speed, the second its acceleration.
  groups().startGroupMoveDirect("g", std::vector<double>{1.0, 2.0}, 0.5, 10.0);
  EXPECT_EQ(groups().stepGroupMoveDirect("g", 0.1), 0u);
  EXPECT_EQ(groups().getActiveMotionKind(), 2);
  // At acceleration 10 a step of 0.1 s would allow a speed of 1.0, so the limit of 0.5 applies
  // from the first step: 0.5 * 0.1 = 0.05 on both axes.
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{0.05, 0.05}));
  // The word stays 0 until the goal is reached. The longer way of 2.0 needs about 40 steps of
  // 0.05, and the bound of 100 keeps a stuck motion from hanging the test.
  for (int i = 0; i < 100 && groups().getGroupMoveDirectWord("g") == 0; ++i) groups().stepGroupMoveDirect("g", 0.1);
  EXPECT_EQ(groups().getGroupMoveDirectWord("g"), 1);
  // In link order hi comes first: its group value was the second one, 2.0.
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{2.0, 1.0}));

  try {
    groups().startGroupSpeedMotion("g", std::vector<double>{1.0, 2.0, 3.0}, 1.0);
    ADD_FAILURE() << "size accepted";
  } catch (const rex::axisGroupListSizeException& e) {
    EXPECT_EQ(std::string(e.what()), "The argument list size (3) does not match the number of axes in the group (2).");
  }
  groups().startGroupSpeedMotion("g", std::vector<double>{0.0, 0.5}, 0.0);
  groups().stepGroupSpeedMotion("g", 0.1);
  // The 0.5 belongs to hi, which is link 0: 2.0 + 0.5 * 0.1 = 2.05. The axis lo has speed 0 and
  // stays at 1.0.
  EXPECT_EQ(desiredJoints("g"), (std::vector<double>{2.05, 1.0}));
  EXPECT_EQ(groups().getGroupSpeedMotionWord("g"), 0);
  // The group was not locked here, yet the release still ends the active motion.
  groups().unlockAxisGroup("g", 0.0);
  EXPECT_EQ(groups().getActiveMotionKind(), 0);
}

// The order of the calls matters: the user errors come first because the internal error further
// down invalidates the model for the rest.
TEST_F(AxisGroups, LookupRefusalsAndTheirEffectOnTheModel) {
  addGroup("g");
  addAxis("g", "a");
  // Frame names are case-sensitive, and an unknown one gives an empty list, not an error.
  EXPECT_TRUE(groups().getAxisGroupsOfFrame("World").empty());
  EXPECT_EQ(groups().getAxisGroupsOfFrame("world"), std::vector<std::string>{"g"});
  EXPECT_EQ(groups().getChildAxes("g"), std::vector<std::string>{"a"});
  EXPECT_TRUE(groups().areGroupPositionsDefined("g"));
  // User errors leave the model usable.
  try {
    groups().getAxisName(6);
    ADD_FAILURE() << "index 6";
  } catch (const rex::axisGroupAxisIndexDoesNotExistException& e) {
    EXPECT_EQ(std::string(e.what()), "No axis with index '6' exists.");
  }
  // A free slot inside the table gives the same user error as an index beyond it.
  EXPECT_THROW(groups().getAxisName(3), rex::axisGroupAxisIndexDoesNotExistException);
  EXPECT_THROW(groups().getGroupAxisCount("x"), ex::ObjectNotFoundException);
  EXPECT_TRUE(impl().isSceValid());
  // An index outside the table is an internal error.
  EXPECT_EQ(internalNumber([&] { groups().getAxisLimitsAt(6); }), 1004);
  // Index 0 holds axis a and would be valid, but the previous line has invalidated the model, so
  // this call and the next one refuse.
  EXPECT_EQ(internalNumber([&] { groups().getAxisLimitsAt(0); }), 1006);
  EXPECT_EQ(internalNumber([&] { addGroup("h"); }), 1006);
  // A model that was never set up: the limits refuse, the velocities are
  // zero (no groups can exist).
  actin::ActinWrapper fresh;
  EXPECT_EQ(internalNumber([&] { fresh.getAxisGroup().getAxisLimitsAt(0); }), 1006);
  // The velocities start at 1 so that the zero below shows they were written, not left alone.
  double v[6] = {1, 1, 1, 1, 1, 1}, vmax[6];
  EXPECT_EQ(fresh.getAxisGroup().getAxisVelocitiesAndLimits(v, vmax), 0u);
  EXPECT_EQ(v[0], 0.0);
}

}  // namespace
