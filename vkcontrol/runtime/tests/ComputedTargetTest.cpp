// The computed target: the refusal of an unmodified record, what a store
// keeps, the cycle roll-over, the reset to the device and the records built
// from the device.

#include <gtest/gtest.h>
#include <cmath>

#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"

namespace {

using runtime::ComputedTarget;
using runtime::Setpoint;
using runtime::TargetMotionSegment;

// Puts one distinct value in each of positions, speeds and accelerations, so a test can tell which
// array a stored value came from. The modified flag has to be set here, because the stores throw
// on a record without it.
Setpoint filled(double q0, std::int32_t code) {
  Setpoint s;
  s.positions.angles[0] = q0;
  s.speeds[1] = 0.25;
  s.accelerations[2] = -0.5;
  s.targetCode = code;
  s.modified = true;
  return s;
}

// Pairs the computed target with a fake arm and an in-memory skip store. The actual positions and
// speeds are the target ones negated, so a record built from the wrong source shows up by its
// sign.
class ComputedTargetTest : public ::testing::Test {
 protected:
  // The target receives the arm's address before this body fills the arm in. The values the tests
  // expect therefore have to be read from the device at the time of each call, not at
  // construction.
  ComputedTargetTest() : target(&arm, nullptr, nullptr, nullptr, &skip) {
    arm.targetQ = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
    arm.actualQ = math::Q(math::Vector6d(-0.1, -0.2, -0.3, -0.4, -0.5, -0.6));
    arm.targetQd = math::Vector6d(1, 2, 3, 4, 5, 6);
    arm.actualQd = math::Vector6d(-1, -2, -3, -4, -5, -6);
    arm.targetQdd = math::Vector6d(7, 8, 9, 10, 11, 12);
    arm.targetPose = math::Vector6d(0.4, -0.1, 0.3, 0.0, 3.1, 0.1);
  }

  class SkipStore : public runtime::ISkipBlendNextWaypointData {
   public:
    void setSkipBlendSegment(const TargetMotionSegment& s) override { segment = s; }
    TargetMotionSegment getSkipBlendSegment() const override { return segment; }
    TargetMotionSegment segment;
  };

  runtimetest::ArmDevice arm;
  SkipStore skip;
  // Declared after arm and skip because it is given pointers to both: members are destroyed in
  // reverse order, so the target goes first.
  ComputedTarget target;
};

TEST_F(ComputedTargetTest, AnUnmodifiedRecordIsRefusedAndNothingChanges) {
  target.update(filled(0.5, 7));
  // The stored record has its flag cleared: handing it back is refused.
  try {
    // getSetpoint() hands back the stored record, whose flag the first store cleared, so storing
    // it again must throw.
    target.update(target.getSetpoint());
    FAIL() << "an unmodified setpoint was stored";
  } catch (const runtime_exception::unknownRuntimeErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("Attempting to update computed target with unmodified setpoint"),
              std::string::npos);
  }
  Setpoint stale = filled(0.9, 8);
  stale.modified = false;
  TargetMotionSegment segment;
  segment.kind = TargetMotionSegment::JOINT_TARGET;
  // The store with a segment and the marked store apply the same check as the plain one.
  EXPECT_THROW(target.update(stale, segment), runtime_exception::unknownRuntimeErrorException);
  EXPECT_THROW(target.updateMarked(stale), runtime_exception::unknownRuntimeErrorException);
  // The first record, 0.5 with code 7, survives the refusals; 0.9 with code 8 never gets in.
  EXPECT_EQ(target.getSetpoint().positions.angles[0], 0.5);
  EXPECT_EQ(target.getSetpoint().targetCode, 7);
  // The plain store left an empty segment, and the JOINT_TARGET segment passed with the stale
  // record did not replace it. The check must therefore come before any part is written.
  EXPECT_EQ(target.getMotionInfo().firstSegment().kind, TargetMotionSegment::NO_MOTION);
}

TEST_F(ComputedTargetTest, AStoreKeepsTheRecordTheSegmentAndTheMotionTag) {
  EXPECT_FALSE(target.isUpdated());
  EXPECT_EQ(target.getSetpoint().index, -1);
  target.setMotionTag(76);
  TargetMotionSegment segment;
  segment.kind = TargetMotionSegment::JOINT_TARGET;
  segment.motionType = 3;
  // Differs from the target's own tag, 76, so the stored segment shows which of the two was used.
  segment.motionTag = 5;
  segment.text = "movep";
  const Setpoint s = filled(0.5, 7);
  target.update(s, segment);
  EXPECT_TRUE(target.isUpdated());
  EXPECT_FALSE(target.getSetpoint().modified);
  EXPECT_FALSE(target.getSetpoint().marked);
  EXPECT_EQ(target.getSetpoint().speeds[1], 0.25);
  const TargetMotionSegment& stored = target.getMotionInfo().firstSegment();
  EXPECT_EQ(stored.motionType, 3);
  EXPECT_EQ(stored.text, "movep");
  EXPECT_EQ(stored.motionTag, 76) << "the computed target's tag wins over the segment's";

  // The plain store carries an empty segment; the marked store sets marked.
  target.updateMarked(filled(0.6, 9));
  EXPECT_TRUE(target.getSetpoint().marked);
  EXPECT_EQ(target.getMotionInfo().firstSegment().kind, TargetMotionSegment::NO_MOTION);
  // The tag belongs to the target and outlasts a store: even the empty segment is stamped with 76.
  EXPECT_EQ(target.getMotionInfo().firstSegment().motionTag, 76);
  // Each store writes the marked flag anew, so a plain store after a marked one turns it off.
  target.update(filled(0.7, 9));
  EXPECT_FALSE(target.getSetpoint().marked);
}

TEST_F(ComputedTargetTest, StartCycleRollsTheCycleOver) {
  target.setMotionTag(77);
  TargetMotionSegment segment;
  segment.kind = TargetMotionSegment::CARTESIAN_TARGET;
  target.update(filled(0.5, 7), segment);
  // Moves the first segment to second place, copies the setpoint to the previous one, and clears
  // the updated flag and the motion tag.
  target.startCycle();
  EXPECT_FALSE(target.isUpdated());
  EXPECT_EQ(target.getMotionTag(), -1);
  EXPECT_EQ(target.getMotionInfo().firstSegment().kind, TargetMotionSegment::NO_MOTION);
  EXPECT_EQ(target.getMotionInfo().secondSegment().kind, TargetMotionSegment::CARTESIAN_TARGET);
  // The segment was stamped when it was stored, so it keeps 77 although the target's own tag is
  // already back at -1.
  EXPECT_EQ(target.getMotionInfo().secondSegment().motionTag, 77);
  EXPECT_EQ(target.getPreviousSetpoint().positions.angles[0], 0.5);
  EXPECT_EQ(target.getPreviousSetpoint().targetCode, 7);
  // The record itself stays the cycle's setpoint until a new store.
  EXPECT_EQ(target.getSetpoint().positions.angles[0], 0.5);
}

TEST_F(ComputedTargetTest, ResetToDeviceStoresTheDeviceTargetWithoutCountingAsAnUpdate) {
  target.getBlendBuilder().setBlendPending(true);
  // At scale 1.0 the division changes nothing, so the record can be compared directly with the
  // device's speeds and accelerations.
  target.resetToDevice(1.0);
  EXPECT_FALSE(target.isUpdated());
  const Setpoint& s = target.getSetpoint();
  EXPECT_EQ(s.targetCode, ComputedTarget::RESET_TARGET_CODE);
  EXPECT_EQ(s.positions, arm.targetQ);
  EXPECT_EQ(s.speeds, arm.targetQd);
  EXPECT_EQ(s.accelerations, arm.targetQdd);
  EXPECT_EQ(s.index, -1);
  EXPECT_FALSE(s.marked);
  const TargetMotionSegment& seg = target.getMotionInfo().firstSegment();
  // The reset also leaves a segment: a Cartesian target at the device's target pose, not the empty
  // one of a plain store.
  EXPECT_EQ(seg.kind, TargetMotionSegment::CARTESIAN_TARGET);
  EXPECT_EQ(seg.poseTarget(), arm.targetPose);
}

// The device's target went out at the time scale; the record holds the
// speeds of the motion time the program steps in, so that a move scaling
// them again starts at the arm's real speed.
TEST_F(ComputedTargetTest, ResetToDeviceHoldsTheSpeedsInMotionTime) {
  for (const double scale : {0.5, 0.25}) {
    target.resetToDevice(scale);
    const Setpoint& s = target.getSetpoint();
    EXPECT_EQ(s.positions, arm.targetQ);
    for (unsigned j = 0; j < 6; ++j) {
      // Speeds are divided by the scale once: at 0.5 joint 0's speed of 1 is held as 2, at 0.25 as
      // 4.
      EXPECT_DOUBLE_EQ(s.speeds[j] * scale, arm.targetQd[j]);
      // Accelerations are divided by the scale twice: at 0.5 joint 0's 7 is held as 28, at 0.25 as
      // 112.
      EXPECT_DOUBLE_EQ(s.accelerations[j] * scale * scale, arm.targetQdd[j]);
    }
  }
  // A halted or undefined scale cannot be divided by: the speeds stay real.
  for (const double scale : {0.0, -1.0, std::nan("")}) {
    // NaN compares false with every number, so a test for scale <= 0 alone would let it through to
    // the division.
    target.resetToDevice(scale);
    EXPECT_EQ(target.getSetpoint().speeds, arm.targetQd);
  }
}

TEST_F(ComputedTargetTest, RecordsBuiltFromTheDevice) {
  struct Case {
    // A pointer to member lets one loop drive the three builders, which share a signature.
    void (ComputedTarget::*build)(std::int32_t);
    math::Q positions;
    math::Vector6d speeds;
  };
  const Case cases[] = {
      {&ComputedTarget::setFromDeviceTarget, arm.targetQ, math::Vector6d()},
      {&ComputedTarget::setFromDeviceActual, arm.actualQ, math::Vector6d()},
      {&ComputedTarget::setFromDeviceActualMotion, arm.actualQ, arm.actualQd},
  };
  std::int32_t code = 40;
  for (const Case& c : cases) {
    // Clears the updated flag left by the previous row, so the isUpdated() check below proves that
    // this row's builder made a store.
    target.startCycle();
    (target.*c.build)(++code);
    const Setpoint& s = target.getSetpoint();
    EXPECT_EQ(s.positions, c.positions) << code;
    // Only setFromDeviceActualMotion takes speeds over; the other two leave them zero although the
    // arm's speeds are not.
    EXPECT_EQ(s.speeds, c.speeds) << code;
    EXPECT_EQ(s.accelerations, math::Vector6d()) << code;
    EXPECT_EQ(s.targetCode, code);
    EXPECT_TRUE(s.marked) << "device records go through the marked store";
    EXPECT_EQ(s.index, -1);
    EXPECT_TRUE(target.isUpdated());
  }
}

TEST_F(ComputedTargetTest, UpdateAndEndBlendClearsTheMotionActiveFlagAndTheBlockKeepsItsValues) {
  target.getBlendBuilder().setBlendPending(true);
  target.update(filled(0.1, 1));
  EXPECT_TRUE(target.getBlendBuilder().isBlendPending());
  // Stores like update() and also clears the pending blend, which the plain update above left set.
  target.updateAndEndBlend(filled(0.2, 1));
  EXPECT_FALSE(target.getBlendBuilder().isBlendPending());
  EXPECT_EQ(target.getSetpoint().positions.angles[0], 0.2);
  target.getCycleBlock()[17] = 3.5;
  // The cycle block is not part of the roll-over: the 3.5 written before it is still there
  // afterwards.
  target.startCycle();
  const ComputedTarget& constTarget = target;
  EXPECT_EQ(constTarget.getCycleBlock()[17], 3.5);
}

// With no device the builders fall back to zero positions instead of failing, and the caller's
// target code is still stored.
TEST(ComputedTargetWithoutDeviceTest, DeviceRecordsAreZero) {
  ComputedTarget target(nullptr, nullptr, nullptr, nullptr, nullptr);
  target.resetToDevice(1.0);
  EXPECT_EQ(target.getSetpoint().positions, math::Q());
  target.setFromDeviceActualMotion(3);
  EXPECT_EQ(target.getSetpoint().targetCode, 3);
}

}  // namespace
