// The variant container: indices, copies and resets, the access order
// (valueless, empty, held object) and the exact texts of the failures.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/JointTrajectoryVariant.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"
#include "vkcontrol/trajectory/VariantContainer.h"
#include "vkcontrol/trajectory/tests/TestSupport.h"

namespace {

// A small family with an alternative whose construction can throw.
struct Shape {
  virtual ~Shape() = default;
  virtual int corners() const = 0;
};
struct Square : Shape {
  int corners() const override { return 4; }
};
struct Fragile : Shape {
  // When it throws, no object comes into being, which is how a test makes an emplace fail halfway.
  explicit Fragile(bool fail) {
    if (fail) throw std::runtime_error("construction failed");
  }
  int corners() const override { return 0; }
};
// Counts the objects alive (constructed, copied or moved, not yet destroyed).
struct Counted : Shape {
  // One counter for all instances. A moved-from object still counts until its destructor runs, so
  // every constructor adds one and the destructor takes one away.
  static inline int alive = 0;
  Counted() { ++alive; }
  Counted(const Counted&) : Shape() { ++alive; }
  Counted(Counted&&) noexcept : Shape() { ++alive; }
  // Assignment creates and destroys nothing, so it leaves the counter alone.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() override { --alive; }
  int corners() const override { return 3; }
};

}  // namespace

// The unnamed namespace is closed and reopened around these lines so that they stand at global
// scope. The message for an empty container lists the types under these plain names.
VK_CONTAINER_TYPE_NAME(Shape);
VK_CONTAINER_TYPE_NAME(Square);
VK_CONTAINER_TYPE_NAME(Fragile);
VK_CONTAINER_TYPE_NAME(Counted);

namespace {

using math::Vector6d;
using trajectory::JointTrajectoryVariant;

// The angle brackets with BaseT and StoredTs are literal text. The real type names follow after
// this prefix, and each row below supplies its own.
const std::string kPrefix =
    "Trying to get the contents of a VariantContainer that is in an invalid state.\n"
    "Did you forget to store an object in the container or did a move operation raise an exception?\n"
    "Container being accessed is of type: VariantContainer<BaseT, StoredTs> with ";

// Works for any container type and reads through a const reference, so it exercises the const
// overload of getBase. If nothing is thrown, the returned text cannot match an expected message,
// and an exception of another type escapes to the test.
template <class Container>
std::string emptyAccessText(const Container& c) {
  try {
    (void)c.getBase();
  } catch (const container::InvalidVariantContainerContents& e) {
    return e.what();
  }
  return "no exception";
}

TEST(VariantContainer, EmptyAccessNamesTheContainerTypeExactly) {
  struct Row {
    std::string actual;
    std::string typeText;
  };
  const Row rows[] = {
      {emptyAccessText(JointTrajectoryVariant()),
       "BaseT = trajectory::JointTrajectory; StoredTs = {trajectory::RectTrajectory, trajectory::TrapBlendTrajectory, "
       "trajectory::TrapHalfTrajectory, trajectory::TrapTrajectory, "
       "trajectory::ProfileBasedJointTrajectory<trajectory::JerkLimitedProfile>, "
       "trajectory::ProfileBasedJointTrajectory<trajectory::SnapLimitedProfile>}"},
      {emptyAccessText(trajectory::ThreePhaseJointTrajectoryVariant()),
       "BaseT = trajectory::ThreePhaseJointTrajectory; StoredTs = {trajectory::TrapTrajectory, "
       "trajectory::ProfileBasedJointTrajectory<trajectory::JerkLimitedProfile>, "
       "trajectory::ProfileBasedJointTrajectory<trajectory::SnapLimitedProfile>}"},
      {emptyAccessText(trajectory::TrajectorySegmentVariant()),
       "BaseT = trajectory::Trajectory; StoredTs = {trajectory::JointTrajectorySegment, "
       "trajectory::CartTrajectorySegment}"},
      {emptyAccessText(trajectory::CartesianTrajectoryVariant()),
       "BaseT = trajectory::CartesianTrajectory; StoredTs = {trajectory::ProfileBasedCartesianTrajectory}"},
      {emptyAccessText(trajectory::CartesianProfileVariant()),
       "BaseT = trajectory::ThreePhaseVelocityProfile; StoredTs = {trajectory::TrapProfile, "
       "trajectory::JerkLimitedProfile}"},
      {emptyAccessText(container::VariantContainer<Shape, Square, Fragile>()),
       "BaseT = Shape; StoredTs = {Square, Fragile}"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, kPrefix + row.typeText);
}

TEST(VariantContainer, ConstAndNonConstAccessOfAnEmptyContainerThrowTheSameAndChangeNothing) {
  JointTrajectoryVariant c;
  std::string nonConstText;
  // The container is not const here, so this call picks the other overload than emptyAccessText
  // does. Both have to give the same text.
  try {
    (void)c.getBase();
  } catch (const container::InvalidVariantContainerContents& e) {
    nonConstText = e.what();
  }
  EXPECT_EQ(nonConstText, emptyAccessText(static_cast<const JointTrajectoryVariant&>(c)));
  EXPECT_EQ(c.index(), 0u);
  // An empty container reports its own exception for typed access as well, not the
  // bad_variant_access that a wrong type gives in the next test.
  EXPECT_THROW(c.getAs<trajectory::TrapTrajectory>(), container::InvalidVariantContainerContents);
  // The exception is a std::runtime_error.
  EXPECT_THROW(c.get(), std::runtime_error);
}

TEST(VariantContainer, IndicesFollowTheListOrder) {
  JointTrajectoryVariant c;
  // Index 0 means empty, so the first listed type has index 1. Each assignment replaces the held
  // type directly, with no reset in between.
  EXPECT_EQ(c.index(), 0u);
  c = trajectory::RectTrajectory();
  EXPECT_EQ(c.index(), 1u);
  c = trajectory::TrapBlendTrajectory();
  EXPECT_EQ(c.index(), 2u);
  c.emplace<trajectory::TrapHalfTrajectory>();
  EXPECT_EQ(c.index(), 3u);
  c = trajectory::TrapTrajectory();
  EXPECT_EQ(c.index(), 4u);
  EXPECT_TRUE(c.holds<trajectory::TrapTrajectory>());
  // A TrapHalfTrajectory is also a TrapTrajectory, but the container holds it
  // by its own type.
  c = trajectory::TrapHalfTrajectory();
  EXPECT_FALSE(c.holds<trajectory::TrapTrajectory>());
  try {
    (void)c.getAs<trajectory::TrapTrajectory>();
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_variant_access& e) {
    // The text is the wording libstdc++ uses for this error, so another standard library may word
    // it differently.
    EXPECT_STREQ(e.what(), "std::get: wrong index for variant");
  }
}

TEST(VariantContainer, CopyIsIndependentOfTheOriginal) {
  trajectory::TrapHalfTrajectory half;
  half.init(Vector6d(0.0), Vector6d(1.0, 0.5, 0, 0, 0, -1), 1.0, 0.5, false);
  JointTrajectoryVariant original(half);
  JointTrajectoryVariant copy(original);
  // The position is taken by value before the reset. The copy must give it again after the
  // original has dropped its object, which shows that the two share nothing.
  const Vector6d expected = original.getBase()->getPos(0.7);
  original.reset();
  EXPECT_EQ(original.index(), 0u);
  EXPECT_EQ(copy.index(), 3u);
  EXPECT_EQ(copy.getBase()->getPos(0.7), expected);
  EXPECT_EQ(copy.getBase()->getDuration(), half.getDuration());

  JointTrajectoryVariant assigned;
  assigned = copy;
  // The move comes last because the copy is not read again afterwards. The assigned container got
  // its own object before that and must not notice.
  JointTrajectoryVariant moved(std::move(copy));
  EXPECT_EQ(assigned.getBase()->getPos(0.7), expected);
  EXPECT_EQ(moved.getBase()->getPos(0.7), expected);

  // An empty source gives an empty copy.
  JointTrajectoryVariant fromEmpty(original);
  EXPECT_EQ(fromEmpty.index(), 0u);
  assigned = fromEmpty;
  EXPECT_EQ(assigned.index(), 0u);
}

TEST(VariantContainer, ResetOnAnEmptyContainerIsHarmless) {
  JointTrajectoryVariant c;
  c.reset();
  // The second call finds the container already empty and must leave it so.
  c.reset();
  EXPECT_EQ(c.index(), 0u);
  EXPECT_TRUE(c.isEmpty());
}

// What a container holds is destroyed when it is reset, when another object
// replaces it, and with the container (a blend's parts held by value live no
// longer than the blend).
TEST(VariantContainer, ResetReplacementAndDestructionDestroyTheHeldObject) {
  using Container = container::VariantContainer<Shape, Square, Counted>;
  {
    Container c;
    c = Counted();
    // The temporary and the stored object exist side by side for a moment. The temporary is gone
    // at the end of the statement, so one remains.
    EXPECT_EQ(Counted::alive, 1);
    c.reset();
    EXPECT_EQ(Counted::alive, 0);
    c = Counted();
    Container copy = c;
    EXPECT_EQ(Counted::alive, 2);
    // Storing a Square destroys the Counted in this container only. The copy keeps its own, so the
    // count falls from 2 to 1.
    c = Square();
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(copy.getBase()->corners(), 3);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(VariantContainer, AFailedConstructionLeavesItValuelessUntilSomethingIsStored) {
  using Shapes = container::VariantContainer<Shape, Square, Fragile>;
  // Braces are needed: with round parentheses the line would declare a function instead of a
  // container.
  Shapes c{Square()};
  EXPECT_EQ(c.getBase()->corners(), 4);
  // The old Square is given up before the new object is built. When that construction throws there
  // is nothing to go back to, and the container is left valueless, which is a different state from
  // empty.
  EXPECT_THROW(c.emplace<Fragile>(true), std::runtime_error);
  EXPECT_TRUE(c.isValueless());
  // Valueless has its own index, variant_npos, while an empty container has 0. Code that tests for
  // 0 alone misses this state.
  EXPECT_EQ(c.index(), std::variant_npos);
  // Valueless is checked before empty, for const and non-const access.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      if (pass == 0)
        (void)c.getBase();
      else
        (void)static_cast<const Shapes&>(c).getBase();
      ADD_FAILURE() << "no exception";
    } catch (const std::bad_variant_access& e) {
      EXPECT_STREQ(e.what(), "std::visit: variant is valueless");
    }
  }
  // A copy of a valueless container is valueless.
  Shapes copy(c);
  EXPECT_TRUE(copy.isValueless());
  // Storing an object successfully ends the valueless state, and so does a reset, which leads to
  // empty as the copy shows below.
  c.emplace<Fragile>(false);
  EXPECT_EQ(c.index(), 2u);
  EXPECT_EQ(c.getBase()->corners(), 0);
  copy.reset();
  EXPECT_EQ(copy.index(), 0u);
}

// The setpoint record of the motion code is the runtime's record.
static_assert(std::is_same_v<trajectory::JointSetpoint, runtime::Setpoint>);
static_assert(std::is_same_v<trajectory::SetpointRecord, runtime::Setpoint>);

TEST(VariantContainer, ThreePhaseContainerReachesThePhaseTimes) {
  trajectory::TrapTrajectory t;
  t.plan(Vector6d(0.0), Vector6d(1.0, 0.5, 0, 0, 0, -1), 1.0, 1.0, 0.5);
  const trajectory::ThreePhaseJointTrajectoryVariant c(t);
  // The same trajectory type has index 4 in the joint container but 1 here, so an index has a
  // meaning only together with its container type.
  EXPECT_EQ(c.index(), 1u);
  EXPECT_EQ(c.getBase()->getAccelerationEndTime(), 0.5);
  EXPECT_EQ(c.getBase()->getAccelerationEnd(), 0.5);
  EXPECT_EQ(c.getBase()->getDecelerationStart(), 2.0);
  EXPECT_EQ(c.getBase()->getCruiseVel(), t.qdCruise);
}

TEST(SharedJointDistance, IsZeroForATrajectoryThatEndsWhereItStarts) {
  const trajtest::OutAndBackTrajectory t;
  // At 1 s it is more than 0.5 away from the origin, yet the distance is 0. What is measured is
  // the displacement between start and end, not the path travelled.
  EXPECT_GT(t.getPos(1.0).norm(), 0.5);
  EXPECT_NEAR(t.getJointDistance(), 0.0, 1e-15);
}

TEST(TrajectoryInterfaces, PrintOnWithoutADescriptionThrowsTheScriptError) {
  // This trajectory has no description of its own, so the call ends in the shared printOn, which
  // raises the runtime's exception instead of printing nothing. The payload check fixes only its
  // leading tag.
  const trajtest::OutAndBackTrajectory t;
  std::ostringstream os;
  try {
    t.printOn(os);
    ADD_FAILURE() << "no exception";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_STREQ(e.what(), "Unknown error: Trajectory does not support printOn()");
    EXPECT_EQ(e.getPayload().rfind("unknown_runtime_error:", 0), 0u);
  }
}

}  // namespace
