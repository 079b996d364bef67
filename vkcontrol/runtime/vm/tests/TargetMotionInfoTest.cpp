/*
 * Checks the two-segment record of target motions, in which the first segment is the current one
 * and the second the one before it. Rolling over hands the first to the second and leaves the
 * first as a newly constructed segment. A segment filled with distinctive values is sent through
 * that step and compared field by field, so a field left behind shows up by its name.
 */
#include <gtest/gtest.h>

#include "vkcontrol/runtime/TargetMotionInfo.h"

namespace {

using runtime::TargetMotionInfo;
using runtime::TargetMotionSegment;

// The values differ from those of an empty segment, so a field that is not carried over cannot
// pass unnoticed. In the arrays single elements away from the start are set, which also catches a
// copy that stops early.
TargetMotionSegment filledSegment() {
  TargetMotionSegment s;
  s.setPoseTarget(math::Vector6d{0.1, 0.2, 0.3, 0.0, 3.14, 0.0});
  s.targetDetail = 4;
  s.frame = math::Transform3d(math::Vector6d{1.0, 2.0, 3.0, 0.1, 0.0, 0.0});
  s.motionTag = 76;
  s.motionType = 5;
  s.vectors[1][2] = 9.5;
  s.vectorCounts[2] = 6;
  s.block7[6] = 7.0;
  s.flag = true;
  s.moreVectors[2][5] = -1.5;
  s.text = "movep";
  s.block32[31] = 32.0;
  s.tailCounts[0] = 3;
  s.tailVectors[0][0] = 0.25;
  s.value = 0.125;
  trajectory::CruiseVelProfile a;
  a.init(0.0, 0.0, 1.0, 0.0, 2.0);
  trajectory::CruiseVelProfile b;
  b.init(1.0, 0.5, 3.0, 0.0, 4.0);
  // The two pairs hold the same profiles in opposite order, so mixing up the pairs, or the halves
  // of a pair, changes the sampled values.
  s.profiles = {{a, b}, {b, a}};
  return s;
}

// Every field of the two segments, the profiles by their values.
void expectSameSegment(const TargetMotionSegment& x, const TargetMotionSegment& y) {
  EXPECT_TRUE(x.target == y.target);
  EXPECT_EQ(x.poseTarget(), y.poseTarget());
  EXPECT_EQ(x.kind, y.kind);
  EXPECT_EQ(x.targetDetail, y.targetDetail);
  EXPECT_EQ(x.frame.toPose(), y.frame.toPose());
  EXPECT_EQ(x.motionTag, y.motionTag);
  EXPECT_EQ(x.motionType, y.motionType);
  EXPECT_EQ(x.vectors, y.vectors);
  EXPECT_EQ(x.vectorCounts, y.vectorCounts);
  EXPECT_EQ(x.block7, y.block7);
  EXPECT_EQ(x.flag, y.flag);
  EXPECT_EQ(x.moreVectors, y.moreVectors);
  EXPECT_EQ(x.moreVectorCounts, y.moreVectorCounts);
  EXPECT_EQ(x.text, y.text);
  EXPECT_EQ(x.block32, y.block32);
  EXPECT_EQ(x.tailCounts, y.tailCounts);
  EXPECT_EQ(x.tailVectors, y.tailVectors);
  EXPECT_EQ(x.value, y.value);
  // A difference in size ends the comparison here, before the loop could index past the end of the
  // shorter vector.
  ASSERT_EQ(x.profiles.size(), y.profiles.size());
  for (std::size_t i = 0; i < x.profiles.size(); ++i) {
    // Positions of the first profile and velocities of the second are sampled at several times.
    // They are compared without a tolerance, since a copy has to compute exactly the same numbers.
    for (double t : {0.0, 0.7, 1.9, 3.5}) {
      EXPECT_EQ(x.profiles[i].first.getPos(t), y.profiles[i].first.getPos(t));
      EXPECT_EQ(x.profiles[i].second.getVel(t), y.profiles[i].second.getVel(t));
    }
    EXPECT_EQ(x.profiles[i].first.getDuration(), y.profiles[i].first.getDuration());
  }
}

TEST(TargetMotionInfoTest, RollOverMovesTheCurrentSegmentToThePreviousOne) {
  TargetMotionInfo info;
  const TargetMotionSegment before = filledSegment();
  info.firstSegment() = before;
  // Five old entries have to give way to the two of the moved segment; any left over would fail
  // the size check.
  info.secondSegment().profiles.resize(5);  // storage large enough to be reused
  info.rollOver();
  expectSameSegment(info.secondSegment(), before);
  const TargetMotionSegment empty;
  expectSameSegment(info.firstSegment(), empty);
  EXPECT_EQ(info.firstSegment().motionTag, -1);
  EXPECT_FALSE(info.firstSegment().valid());
  EXPECT_TRUE(info.secondSegment().valid());
  // Clearing a vector keeps its capacity, so a reset that only cleared the profiles would fail
  // here.
  EXPECT_EQ(info.firstSegment().profiles.capacity(), 0u);  // its storage is freed
  // The empty segment: the identity frame, zero numbers.
  EXPECT_EQ(empty.frame.toPose(), math::Vector6d());
  EXPECT_EQ(empty.kind, 0);
  EXPECT_TRUE(empty.text.empty());

  // Only one earlier segment is remembered: a second roll-over replaces the filled one with the
  // empty one.
  info.rollOver();
  expectSameSegment(info.firstSegment(), empty);
  expectSameSegment(info.secondSegment(), empty);
}

TEST(TargetMotionInfoTest, SegmentIdOfTheCurrentSegment) {
  TargetMotionInfo info;
  info.secondSegment().motionTag = 3;
  // The id goes into the motion tag of the current segment only. advance then carries 77 over the
  // older 3 and resets the current tag to -1, so an id has to be set again after each advance.
  info.setSegmentId(77);
  EXPECT_EQ(info.firstSegment().motionTag, 77);
  EXPECT_EQ(info.secondSegment().motionTag, 3);
  info.advance();
  EXPECT_EQ(info.secondSegment().motionTag, 77);
  EXPECT_EQ(info.firstSegment().motionTag, -1);
}

}  // namespace
