// Object names and slots of the core, and the axis-group interface of a
// model without axis groups.

#include <gtest/gtest.h>

#include "vkcontrol/actin/external_axes/SimulatedExternalAxesBusImpl.h"
#include "vkcontrol/actin/modules/tests/WorldModelTestHelpers.h"

namespace {

using wmtest::internalNumber;
using wmtest::pose;
namespace rex = runtime_exception;
using actin::ObjectType;

class Names : public wmtest::SetUpModel {
 protected:
  // Turns the outcome into a string, so a refusal and a pass can stand in one table. Exceptions
  // that are not a RuntimeException pass through and fail the test.
  std::string payloadOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const runtime::RuntimeException& e) {
      return e.getPayload();
    }
    return "<none>";
  }
};

TEST_F(Names, NewNamesAreCheckedEmptyReservedPrefixThenTaken) {
  // Axis and group are written straight into the core's tables, so that names of all three kinds
  // exist. Entry 1 is used rather than 0, so the index found below cannot be confused with a
  // default of zero.
  impl().axes[1] = {true, "ax", "g", 2, -1.0, 1.0, 1.0, 1.0};
  impl().axisGroups.push_back({"g", nullptr, 0.0});
  frames().addFrame({}, "fr", math::Transform3d(), "world");
  struct Case {
    ObjectType kind;
    std::string name;
    std::string payload;
  };
  // The rows show the order of the checks. "tcp" is also an existing frame, yet it is reported as
  // reserved, so that check runs before the one for taken names. The last row holds the
  // placeholder text after an "x" and passes, since the text counts only at the start of a name.
  const Case cases[] = {
      {ObjectType::AxisGroup, "", "world_model_object_name_empty:axis_group:"},
      {ObjectType::Axis, "tcp", "world_model_special_frames:axis:'world', 'base', 'flange', 'tcp':"},
      {ObjectType::Frame, "pl@c3h0ld3r1x", "world_model_special_frames:frame:'pl@c3h0ld3r', 't3mp0r@ry':"},
      // An existing name is reported with its own kind, whatever the caller's.
      {ObjectType::AxisGroup, "fr", "world_model_object_already_exists:frame:fr:"},
      {ObjectType::Frame, "g", "world_model_object_already_exists:axis_group:g:"},
      {ObjectType::Frame, "ax", "world_model_object_already_exists:axis:ax:"},
      {ObjectType::Frame, "xpl@c3h0ld3r", "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(payloadOf([&] { impl().checkNewObjectName(c.kind, c.name, __FILE__, __LINE__); }), c.payload) << c.name;
  EXPECT_FALSE(impl().hasAxis(""));
  EXPECT_TRUE(impl().hasAxis("ax"));
  // The empty name is not an axis, although unused entries carry it.
  EXPECT_EQ(payloadOf([&] { impl().getAxisIndex(""); }), "world_model_object_does_not_exist:axis::");
  EXPECT_EQ(impl().getAxisIndex("ax"), 1u);
  EXPECT_EQ(impl().getAxisGroupNameOfAxis("ax"), "g");
  EXPECT_TRUE(impl().isFrame("world"));
  // The placeholder prefix is refused by checkNewObjectName but is not a reserved name for this
  // query, so the two must not be swapped for one another.
  EXPECT_FALSE(impl().isReservedName("pl@c3h0ld3r"));
  // Axis positions that are not known are refused.
  impl().axes[1].positionStatus = 0;
  // Status 0 is reported as undefined and status 1 as pending. The second call shows that
  // requireKnownObject looks at the status of an axis as well as at its name.
  EXPECT_EQ(payloadOf([&] { impl().getAxisPositionStatus("ax"); }), "axis_position_undefined:ax:");
  impl().axes[1].positionStatus = 1;
  EXPECT_EQ(payloadOf([&] { impl().requireKnownObject("ax", __FILE__, __LINE__); }), "axis_position_pending:ax:");
  // "g" exists as an axis group, but the check is for the kind asked for.
  EXPECT_EQ(payloadOf([&] { impl().checkObjectExists(ObjectType::Frame, "g", __FILE__, __LINE__); }),
            "world_model_object_does_not_exist:frame:g:");
  // The refusals above do not invalidate the model, unlike the internal error in the next test.
  EXPECT_TRUE(model.getActinSetup().isSetUp());
}

TEST_F(Names, AReleasedSlotIsAPlaceholderAgainAndCanBeClaimed) {
  impl().claimFrameSlot("x", pose(0.1, 0, 0, 0, 0, 0));
  impl().claimFrameSlot("y", pose(0.2, 0, 0, 0, 0, 0));
  EXPECT_EQ(impl().stated().manipulator(9)->name(), "x");
  // Hangs y (slot 10) on x (slot 9), so that the release has a child to detach.
  impl().executive->attach(10, 9, -2, EcCoordinateSystemTransformation());
  const EcIndividualManipulator released = impl().releaseManipulatorSlot("x");
  // The placeholder name is rebuilt from the slot's own number, as the fixed plan has it.
  EXPECT_EQ(released.name(), "pl@c3h0ld3r9");
  EXPECT_EQ(impl().stated().manipulator(9)->name(), "pl@c3h0ld3r9");
  EXPECT_FALSE(impl().stated().attachmentMap().isAttached(10));  // its child was detached
  // The new claim gets slot 9 again, although the slots after y are free too.
  impl().claimFrameSlot("z", math::Transform3d());
  EXPECT_EQ(impl().stated().manipulator(9)->name(), "z");
  // An unknown name is an internal error.
  EXPECT_EQ(internalNumber([&] { impl().releaseManipulatorSlot("nope"); }), 1019);
  EXPECT_FALSE(model.getActinSetup().isSetUp());
}

TEST_F(Names, TheAxisGroupInterfaceAnswersAsAModelWithoutGroups) {
  actin::interfaces::IAxisGroup& groups = model.getAxisGroup();
  EXPECT_EQ(groups.getAxisGroupCount(), 0u);
  EXPECT_EQ(groups.getFreeAxisGroupCount(), 6u);
  EXPECT_EQ(groups.getMaxAxisGroupCount(), 6u);
  EXPECT_EQ(groups.getAxisCount(), 0u);
  EXPECT_TRUE(groups.getAxisGroupNames().empty());
  // Unused entries of the table answer with an empty value; an exception is kept for indices
  // outside it.
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_FALSE(groups.getAxisLimitsAt(i).has_value());
  EXPECT_FALSE(groups.isAnyAxisGroupMoving());
  EXPECT_EQ(groups.getControlTimeStep(), 0.002);
  // An existing frame that no axis carries gives an empty value, while an unknown name throws.
  EXPECT_FALSE(groups.getCarryingAxis("tcp").has_value());
  EXPECT_FALSE(groups.getCarryingAxis("world").has_value());
  EXPECT_THROW(groups.getCarryingAxis("nope"), actin::exception::ObjectNotFoundException);
  EXPECT_TRUE(groups.getChildAxes("base").empty());
  EXPECT_EQ(groups.getAxisGroupsOfFrame("world"), std::vector<std::string>{});
  // Filled with ones so that the call is seen to clear the arrays even though it reports 0 axes;
  // untouched, the two values would add up to 2.
  double v[6] = {1, 1, 1, 1, 1, 1}, vmax[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(groups.getAxisVelocitiesAndLimits(v, vmax), 0u);
  EXPECT_EQ(v[0] + vmax[5], 0.0);
  EXPECT_THROW(groups.getAxisGroupNameOfAxis("x"), actin::exception::ObjectNotFoundException);
  EXPECT_THROW(groups.getAxisIndices("g"), actin::exception::ObjectNotFoundException);
  // With tolerance 0.0 both interfaces must give exactly the same pose.
  wmtest::expectNear(groups.getPose("tcp", "base"), frames().getPose("tcp", "base"), 0.0);

  // The time scale: the Impl's is written unchecked, the executive's read.
  groups.setTimeScale(1.7);
  EXPECT_EQ(impl().timeScale, 1.7);
  // A different value from the 1.7 above shows that the two scales are stored apart. A wrapper
  // without an executive reads 1.0.
  impl().executive->setTimeScale(0.25);
  EXPECT_EQ(groups.getExecutiveTimeScale(), 0.25);
  EXPECT_EQ(actin::ActinWrapper().getAxisGroup().getExecutiveTimeScale(), 1.0);

  // Live axes need an enabled bus.
  EXPECT_THROW(groups.isAnyAxisLive(), rex::externalAxesBusNotEnabledException);
  model.getExternalAxesBus().useSimulation();
  model.getExternalAxesBus().enable(true);
  EXPECT_TRUE(groups.isAnyAxisLive());

  // An axis index outside the table invalidates the model.
  try {
    // Valid indices are 0 to 5, so 6 is the first one outside. This part has to stay last, because
    // the model is unusable afterwards.
    groups.getAxisLimitsAt(6);
    ADD_FAILURE() << "index 6";
  } catch (const actin::exception::internal::InvalidIndexException& e) {
    EXPECT_EQ(e.detail(), "Tried to access index 6 in container with size 6.");
  }
  // Index 0 was answered earlier in this test. The frames interface now fails with the same
  // number, because validity belongs to the core that the modules share.
  EXPECT_EQ(internalNumber([&] { groups.getAxisLimitsAt(0); }), 1006);
  EXPECT_EQ(internalNumber([&] { frames().getPose("tcp", "base"); }), 1006);
}

}  // namespace
