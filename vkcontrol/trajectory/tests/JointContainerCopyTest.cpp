/*
 * Fills a joint trajectory variant with a profile-based move, records its duration and two
 * positions, assigns it to a second variant, destroys the first and asks the second the same
 * questions. Another test copy-constructs from an empty variant, so both ways of copying are
 * exercised.
 */
#include <gtest/gtest.h>

#include <memory>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/JointTrajectoryVariant.h"

using math::Vector6d;
using trajectory::JerkLimitedProfile;
using trajectory::JointTrajectoryVariant;
using trajectory::ProfileBasedJointTrajectory;
using trajectory::SnapLimitedProfile;

// A copy of a profile-based alternative carries its own velocity profile:
// the copy answers as the source did after the source is gone.
TEST(JointTrajectoryContainerCopy, ProfileBasedAlternativesCopyTheirProfile) {
  const Vector6d start(0.1, -0.2, 0.3, 0.0, 0.5, -0.6);
  const Vector6d direction(1.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  struct Row {
    const char* name;
    std::size_t index;
  };
  // The index picks the alternative to emplace and is also the position in the variant that
  // index() must report.
  for (const Row& row : {Row{"jerk-limited", 5}, Row{"snap-limited", 6}}) {
    SCOPED_TRACE(row.name);
    // Held on the heap so that reset() below can end its life before the copy is queried.
    auto source = std::make_unique<JointTrajectoryVariant>();
    if (row.index == 5)
      source->emplace<ProfileBasedJointTrajectory<JerkLimitedProfile>>(
          start, direction, JerkLimitedProfile(0.8, 1.0, 2.0, 2.0, 10.0, 10.0));
    else
      source->emplace<ProfileBasedJointTrajectory<SnapLimitedProfile>>(
          start, direction, SnapLimitedProfile(0.8, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0));
    ASSERT_EQ(source->index(), row.index);
    const double T = source->getBase()->getDuration();
    ASSERT_GT(T, 0.0);
    const Vector6d mid = source->getBase()->getPos(0.4 * T);
    const Vector6d end = source->getBase()->getPos(T);

    JointTrajectoryVariant copy;
    copy = *source;
    source.reset();
    ASSERT_EQ(copy.index(), row.index);
    // Exact comparison is meant: the same arithmetic on copied numbers leaves no rounding
    // difference.
    EXPECT_EQ(copy.getBase()->getDuration(), T);
    EXPECT_EQ(copy.getBase()->getPos(0.4 * T), mid);
    EXPECT_EQ(copy.getBase()->getPos(T), end);
  }
}

TEST(JointTrajectoryContainerCopy, AnEmptySourceCopiesNothing) {
  JointTrajectoryVariant empty;
  JointTrajectoryVariant copy(empty);
  EXPECT_TRUE(copy.isEmpty());
  EXPECT_FALSE(copy.isValueless());
}
