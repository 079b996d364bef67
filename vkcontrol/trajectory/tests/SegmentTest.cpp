// Joint and Cartesian trajectory segments: window corrections and their
// warning lines, sampling through the window, distances, printing and the
// container checks.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "vkcontrol/trajectory/CartTrajectorySegment.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"
#include "vkcontrol/trajectory/tests/TestSupport.h"

namespace {

using math::Vector6d;
using trajectory::JointTrajectorySegment;
using trajectory::JointTrajectoryVariant;
using trajectory::TrapTrajectory;

// A 2 s trapezoid: a = b = 1, v = 2, D = 1 (triangle t1 = 1, t3 = 2).
TrapTrajectory twoSecondMove() {
  TrapTrajectory t;
  // The largest joint change is 1, on the first and last joint. With acceleration 1 the peak speed
  // is sqrt(1 * 1) = 1, below the limit of 2, so there is no cruise: 0.5 is covered in each of two
  // 1 s ramps.
  t.plan(Vector6d(0.0), Vector6d(1.0, 0.5, 0.0, 0.0, 0.0, -1.0), 1.0, 1.0, 2.0);
  return t;
}

using TestCartesianVariant = container::VariantContainer<trajectory::CartesianTrajectory, trajtest::LineCartesianTrajectory>;
using TestCartSegment = trajectory::BasicCartTrajectorySegment<TestCartesianVariant>;

// Runs each window through both segment types. The two write different texts, so a row keeps one
// list of expected lines per type, and the order within a list counts.
TEST(SegmentWindow, CorrectionsAndTheirWarnings) {
  struct Row {
    const char* name;
    double from, to;
    double expectedFrom, expectedTo;
    std::vector<std::string> jointLines;
    std::vector<std::string> cartLines;
  };
  // The corrections run in a fixed order: a negative start is raised to 0, the end is lowered to
  // the duration of 2, then the end is raised to the start. Later warnings print values that are
  // already corrected: for -1 and -2 the second line reads -2 < 0, not -2 < -1.
  const Row rows[] = {
      {"inside", 0.5, 1.5, 0.5, 1.5, {}, {}},
      {"negative start", -0.1, 1.0, 0.0, 1.0,
       {"Warning: JointTrajectorySegment::init() t_from out of trajectory: -0.1"},
       {"Warning: CartTrajectorySegment::CartTrajectorySegment() t_from out of trajectory: -0.1"}},
      {"end beyond the duration", 0.0, 3.0, 0.0, 2.0,
       {"Warning: JointTrajectorySegment::init() t_to out of trajectory: 3"},
       {"Warning: CartTrajectorySegment::CartTrajectorySegment() t_to out of trajectory: 3"}},
      {"end before start", 1.5, 0.5, 1.5, 1.5,
       {"Warning: JointTrajectorySegment::init() t_to < t_from: 0.5 < 1.5"},
       {"Warning: CartTrajectorySegment::CartTrajectorySegment() t_to < t_trom: 0.5 < 1.5"}},
      // A start beyond the duration is not reported by itself: the end is
      // lowered to the duration and then raised back to the start.
      {"start beyond the duration", 2.5, 3.0, 2.5, 2.5,
       {"Warning: JointTrajectorySegment::init() t_to out of trajectory: 3",
        "Warning: JointTrajectorySegment::init() t_to < t_from: 2 < 2.5"},
       {"Warning: CartTrajectorySegment::CartTrajectorySegment() t_to out of trajectory: 3",
        "Warning: CartTrajectorySegment::CartTrajectorySegment() t_to < t_trom: 2 < 2.5"}},
      {"everything wrong", -1.0, -2.0, 0.0, 0.0,
       {"Warning: JointTrajectorySegment::init() t_from out of trajectory: -1",
        "Warning: JointTrajectorySegment::init() t_to < t_from: -2 < 0"},
       {"Warning: CartTrajectorySegment::CartTrajectorySegment() t_from out of trajectory: -1",
        "Warning: CartTrajectorySegment::CartTrajectorySegment() t_to < t_trom: -2 < 0"}},
  };
  for (const Row& r : rows) {
    {
      // The capture has to exist before the segment, because the constructor writes the warnings.
      // The inner braces end this capture before the Cartesian one begins, so the two sets of
      // lines cannot mix.
      trajtest::CerrCapture cerr;
      const JointTrajectorySegment s(twoSecondMove(), r.from, r.to);
      EXPECT_EQ(cerr.lines(), r.jointLines) << r.name;
      EXPECT_EQ(s.getTFrom(), r.expectedFrom) << r.name;
      EXPECT_EQ(s.getTTo(), r.expectedTo) << r.name;
      EXPECT_EQ(s.getDuration(), r.expectedTo - r.expectedFrom) << r.name;
    }
    {
      trajtest::CerrCapture cerr;
      // The rows are shared, so this trajectory must also last 2 s: an end of 3 is expected to
      // come down to 2 here too.
      const TestCartSegment s(trajtest::LineCartesianTrajectory(), r.from, r.to);
      EXPECT_EQ(cerr.lines(), r.cartLines) << r.name;
      EXPECT_EQ(s.getTFrom(), r.expectedFrom) << r.name;
      // Start and duration together fix the corrected end, which is not read directly here.
      EXPECT_EQ(s.getDuration(), r.expectedTo - r.expectedFrom) << r.name;
    }
  }
}

// Times given to a segment count from the start of its window, so t reads the wrapped trajectory
// at t + 0.5.
TEST(JointTrajectorySegment, SamplesTheWindowWithoutClamping) {
  const TrapTrajectory inner = twoSecondMove();
  const JointTrajectorySegment s(inner, 0.5, 1.5);
  EXPECT_DOUBLE_EQ(s.getDuration(), 1.0);
  // -0.7 reads the inner time -0.2, before the trajectory starts, and 1.4 reads 1.9, past the
  // window's end at 1.5. Both must give what the wrapped trajectory gives, not the state at the
  // window's edge.
  for (double t : {-0.7, 0.0, 0.25, 1.0, 1.4}) {
    EXPECT_EQ(s.getPos(t), inner.getPos(t + 0.5)) << t;
    EXPECT_EQ(s.getVel(t), inner.getVel(t + 0.5)) << t;
    EXPECT_EQ(s.getPhase(t), inner.getPhase(t + 0.5)) << t;
  }
  EXPECT_EQ(s.getAcc(0.3), inner.getAcc(0.8));
  EXPECT_EQ(s.getProfileOrder(), 1);
  // A segment is a plain value: a copy samples the same.
  const JointTrajectorySegment copy(s);
  EXPECT_EQ(copy.getPos(0.3), s.getPos(0.3));
  // Fixes the place of the trapezoid among the container's alternatives; reordering them changes
  // this number.
  EXPECT_EQ(copy.getTrajectory().index(), 4u);
}

// The distance is taken between the positions at the duration and at the duration minus the
// window's length. It equals the distance over the window itself when the window ends with the
// trajectory.
TEST(JointTrajectorySegment, JointDistanceMeasuresTheLastPartOfTheWrappedTrajectory) {
  const TrapTrajectory inner = twoSecondMove();
  const JointTrajectorySegment tail(inner, 0.5, 2.0);
  // The window lasts 1.5 s, so it starts at 2 - 1.5 = 0.5. The leading joint has covered 0.125 by
  // then and 0.875 is left.
  EXPECT_DOUBLE_EQ(tail.getJointDistance(), (inner.getPos(2.0) - inner.getPos(0.5)).norm());
  // The window [0, 1] lasts 1 s: it measures the distance of [1, 2].
  const JointTrajectorySegment head(inner, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(head.getJointDistance(), (inner.getPos(2.0) - inner.getPos(1.0)).norm());
}

TEST(JointTrajectorySegment, PrintsTheWrappedTrajectoryThenTheWindow) {
  const JointTrajectorySegment s(twoSecondMove(), 0.5, 1.5);
  std::ostringstream os;
  s.printOn(os);
  const auto lines = trajtest::splitLines(os.str());
  // Twelve lines come from the wrapped trajectory and one from the window. The check is an ASSERT
  // because lines[12] below would otherwise be read out of range.
  ASSERT_EQ(lines.size(), 13u);
  // rfind with position 0 can match only at the start of the line, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("qStart = [", 0), 0u);
  EXPECT_EQ(lines[12], "t_from = 0.5 t_to = 1.5");
}

// Correcting the end needs the duration of the held trajectory, so a container holding nothing has
// to throw during construction.
TEST(Segments, AnEmptyOrValuelessTrajectoryIsRefused) {
  const std::string prefix =
      "Trying to get the contents of a VariantContainer that is in an invalid state.\n"
      "Did you forget to store an object in the container or did a move operation raise an exception?\n"
      "Container being accessed is of type: VariantContainer<BaseT, StoredTs> with ";
  {
    // Declared outside the try block so that the captured lines can still be read after the
    // constructor has thrown.
    trajtest::CerrCapture cerr;
    try {
      JointTrajectorySegment s(JointTrajectoryVariant(), -1.0, 1.0);
      ADD_FAILURE() << "no exception";
    } catch (const container::InvalidVariantContainerContents& e) {
      // The type text is appended through data(), as a C string, so it has to end with a null
      // character.
      EXPECT_EQ(std::string(e.what()), prefix + JointTrajectoryVariant::kTypeText.view().data());
    }
    // The t_from warning comes first.
    EXPECT_EQ(cerr.lines(),
              std::vector<std::string>{"Warning: JointTrajectorySegment::init() t_from out of trajectory: -1"});
  }
  // A start of 0 needs no correction, so no warning is expected before the exception.
  try {
    trajectory::CartTrajectorySegment s(trajectory::CartesianTrajectoryVariant(), 0.0, 1.0);
    ADD_FAILURE() << "no exception";
  } catch (const container::InvalidVariantContainerContents& e) {
    EXPECT_EQ(std::string(e.what()), prefix +
                                          "BaseT = trajectory::CartesianTrajectory; StoredTs = "
                                          "{trajectory::ProfileBasedCartesianTrajectory}");
  }
  EXPECT_THROW(TestCartSegment(TestCartesianVariant(), 0.0, 1.0), container::InvalidVariantContainerContents);
}

TEST(CartTrajectorySegment, SamplesTheWindowAndMeasuresTheWholeTrajectory) {
  const trajtest::LineCartesianTrajectory inner;
  const TestCartSegment s(inner, 0.5, 1.5);
  for (double t : {-0.2, 0.0, 0.4, 1.0}) {
    EXPECT_EQ(s.getPose(t), inner.getPose(t + 0.5)) << t;
    EXPECT_EQ(s.getVel(t), inner.getVel(t + 0.5)) << t;
    EXPECT_EQ(s.getAcc(t), inner.getAcc(t + 0.5)) << t;
    EXPECT_EQ(s.getPhase(t), inner.getPhase(t + 0.5)) << t;
  }
  EXPECT_EQ(s.getProfileOrder(), 2);
  // Compares addresses, not values: the segment hands out the profile of the trajectory it holds,
  // not a copy of it.
  EXPECT_EQ(&s.getVelocityProfile(), &s.getTrajectory().getBase()->getVelocityProfile());
  // The length does not depend on the window.
  const double whole = math::distance(inner.getPose(2.0), inner.getPose(0.0));
  // Even the empty window at 1.9 reports the full length, unlike the joint segment, whose distance
  // depends on how long the window is.
  for (auto window : {std::pair{0.0, 2.0}, std::pair{0.5, 1.5}, std::pair{1.9, 1.9}})
    EXPECT_DOUBLE_EQ(TestCartSegment(inner, window.first, window.second).getLength(), whole);
}

TEST(TrajectorySegmentVariant, HoldsEitherSegmentByIndex) {
  trajectory::TrajectorySegmentVariant v(JointTrajectorySegment(twoSecondMove(), 0.5, 1.5));
  EXPECT_EQ(v.index(), 1u);
  EXPECT_DOUBLE_EQ(v.getBase()->getDuration(), 1.0);
  trajectory::TrajectorySegmentVariant copy(v);
  // Emptying the source must leave the copy intact, which shows that the copy holds its own
  // segment.
  v.reset();
  EXPECT_DOUBLE_EQ(copy.getBase()->getDuration(), 1.0);
  // Time 0 of the copied segment is still 0.5 s into the move, so the window was copied together
  // with the trajectory.
  EXPECT_EQ(copy.getAs<JointTrajectorySegment>().getPos(0.0), twoSecondMove().getPos(0.5));
}

}  // namespace
