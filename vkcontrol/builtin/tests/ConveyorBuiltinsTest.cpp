// Conveyor tracking and path offsets in the runtime's environment on the
// simulated arm: the checks before a provider is touched, activation, the
// stop from the measured state that resets every provider, the path
// offset limits and struct form, and the motion-frame rotation vector
// against the quaternion route.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/Quaternion.h"
#include "vkcontrol/builtin/ConveyorBuiltins.h"
#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/runtime/IControlMode.h"

namespace {

// Each test compiles short scripts, runs them on a simulated arm and then reads back two things:
// the error id the script ended with ("none" when it ran through) and the state of the bench's
// offsetter. The offsetter holds a linear, a circular and a path provider plus the index of the
// selected one. That state carries over from one script to the next inside a test, so the order of
// the scripts matters, while gtest builds a new fixture for each test. The last test needs no
// bench and checks one conversion function numerically.
class ConveyorTest : public ::testing::Test, public forcetest::SimulatedBench {
 protected:
  forcetest::Offsetter& offsetter() { return bench.offsetter; }
  // Ends in a newline, so a call appended to it starts a script line of its own and has to bring
  // its own two-space indent.
  static constexpr const char* kEnableEncoder = "  encoder_enable_set_tick_count(0, 0)\n";
};

TEST_F(ConveyorTest, TrackingChecksComeBeforeTheProviderAndActivateIt) {
  struct Case {
    std::string call;
    std::string id;
  };
  // The 0.0/0.0 row expects the same id as the zero and negative counts: a NaN makes a test such
  // as ticks <= 0 false, so it needs to be caught explicitly. The fourth row has valid ticks but a
  // zero translation, which leaves no direction to normalise.
  const Case cases[] = {
      {"track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 0)", "track_conveyor_linear_invalid_tpm"},
      {"track_conveyor_linear(p[1, 0, 0, 0, 0, 0], -1000)", "track_conveyor_linear_invalid_tpm"},
      {"track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 0.0/0.0)", "track_conveyor_linear_invalid_tpm"},
      {"track_conveyor_linear(p[0, 0, 0, 1, 0, 0], 1000)", "invalid_argument_value"},
      {"track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 1000, -1)", "index_out_of_range"},
      {"track_conveyor_circular(p[0, 0, 0, 0, 0, 0], 0)", "track_conveyor_circular_invalid_tpr"},
      {"track_conveyor_circular(p[0, 0, 0, 0, 0, 0], -5)", "track_conveyor_circular_invalid_tpr"},
  };
  for (const Case& c : cases) {
    // The std::string in the middle is needed because two C string pointers cannot be added.
    EXPECT_EQ(bench.error(kEnableEncoder + std::string("  ") + c.call).id, c.id) << c.call;
    EXPECT_FALSE(offsetter().linear.isEnabled()) << c.call << ": a refused call changes nothing";
    EXPECT_EQ(offsetter().selected, -1) << c.call;
  }
  // The control-mode check comes after the ticks check.
  bench.env.setControlMode(runtime::control_mode::FREEDRIVE);
  // Both faults are present here, freedrive mode and a negative count, and the id reported is that
  // of the count. This pins the order of the two checks.
  EXPECT_EQ(bench.error("  track_conveyor_circular(p[0, 0, 0, 0, 0, 0], -5)").id,
            "track_conveyor_circular_invalid_tpr");
  EXPECT_EQ(bench.error(kEnableEncoder + std::string("  track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 1000)")).id,
            "trajectory_instruction_in_freedrive_mode");
  bench.env.setControlMode(runtime::control_mode::FORCE);
  EXPECT_EQ(bench.error(kEnableEncoder + std::string("  track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 1000)")).id,
            "none")
      << "force mode without axis locking can track";
  // The call that just passed in force mode is now refused, and the lock flag is the one thing
  // changed between the two runs.
  bench.force.lockAxesActive = true;
  EXPECT_EQ(bench.error(kEnableEncoder + std::string("  track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 1000)")).id,
            "trajectory_instruction_in_freedrive_mode");
  // Flag and mode are put back before the remaining scripts, which would otherwise be refused for
  // the mode and not reach what they test.
  bench.force.lockAxesActive = false;
  bench.env.setControlMode(runtime::control_mode::POSITION);
  // Index 2 fails differently from the -1 in the table, so this is matched on the message text and
  // not on index_out_of_range.
  EXPECT_NE(bench.error(kEnableEncoder + std::string("  track_conveyor_circular(p[0, 0, 0, 0, 0, 0], 100, False, 2)"))
                .message.find("Addressing non-existing encoder"),
            std::string::npos);

  ASSERT_TRUE(bench.run(std::string(kEnableEncoder) + "  track_conveyor_linear(p[0, 2, 0, 0.3, 0, 0], 1000)"));
  // The selection index is 0 for the circular conveyor, 1 for the linear one, 2 for the path
  // offset and -1 for none.
  EXPECT_EQ(offsetter().selected, 1);
  EXPECT_TRUE(offsetter().linear.isEnabled());
  // Exact comparison works because the length of (0, 2, 0) is 2 and 2/2 is exactly 1.
  EXPECT_EQ(offsetter().linear.getDirection(), math::Vector3d(0, 1, 0)) << "normalised, the rotation ignored";
  ASSERT_TRUE(bench.run(std::string(kEnableEncoder) + "  track_conveyor_circular(p[0.5, 0, 0, 0, 0, 0], 4096, True)"));
  EXPECT_EQ(offsetter().selected, 0) << "the circular conveyor takes over";
  EXPECT_TRUE(offsetter().linear.isEnabled()) << "the linear one keeps its set-up";
  EXPECT_TRUE(offsetter().circular.getRotateTool());
}

TEST_F(ConveyorTest, StopFromTheMeasuredStateResetsEveryProvider) {
  ASSERT_TRUE(bench.run(std::string(kEnableEncoder) + "  track_conveyor_linear(p[1, 0, 0, 0, 0, 0], 1000)\n"
                        "  path_offset_enable()"));
  ASSERT_TRUE(offsetter().path.isEnabled());
  // Taken after the set-up script, so the difference below counts what the stop alone adds.
  const int clears = offsetter().clears;
  bench.load("  stop_conveyor_tracking()");
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_EQ(offsetter().clears, clears + 1) << "switched off once";
  EXPECT_FALSE(offsetter().linear.isEnabled());
  EXPECT_FALSE(offsetter().path.isEnabled());
  EXPECT_EQ(offsetter().selected, -1);
  // Compared without a tolerance: the final setpoint has to be the measured joint positions
  // themselves, not values near them.
  EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().positions, sim.device.getJointPositions(0))
      << "the arm stays where it measured itself";
  // Without any conveyor the stop still runs.
  bench.load("  stop_conveyor_tracking(5)");
  EXPECT_GT(bench.runToEnd(), 0);
}

TEST_F(ConveyorTest, PathOffsetLimitsStructAndFrames) {
  // These two have to run before the table, whose scripts enable the path offset and would leave
  // it enabled for them.
  EXPECT_EQ(bench.error("  path_offset_set([0, 0, 0.01, 0, 0, 0], 1)").id, "path_offset_not_enabled");
  EXPECT_EQ(bench.error("  a = path_offset_get(1)").id, "path_offset_not_enabled");
  struct Case {
    std::string call;
    std::string id;
  };
  // The position limit is inclusive: 0.1 passes and 0.1001 is refused. Types 0 and 6 lie just
  // outside the accepted range, while type 5 gets as far as the frame lookup. The accepted filter
  // value stands last because the check after the loop reads it.
  const Case cases[] = {
      {"path_offset_set([0, 0, 0.1, 0, 0, 0], 1)", "none"},
      {"path_offset_set([0, 0, 0.1001, 0, 0, 0], 1)", "path_offset_max_position_offset"},
      {"path_offset_set([0, 0, 0.0/0.0, 0, 0, 0], 1)", "path_offset_max_position_offset"},
      {"path_offset_set([0, 0, 0, 0, 0.6, 0], 1)", "path_offset_max_orientation_offset"},
      {"path_offset_set([0, 0, 0, 0, 0, 0.0/0.0], 1)", "path_offset_max_orientation_offset"},
      {"path_offset_set([0, 0, 0, 0, 0, 0], 0)", "path_offset_invalid_offset_type"},
      {"path_offset_set([0, 0, 0, 0, 0, 0], 6)", "path_offset_invalid_offset_type"},
      {"path_offset_set(p[0, 0, 0, 0, 0, 0], 1)", "type_not_list"},
      {"path_offset_set(struct(offset=[0, 0, 0.01, 0, 0, 0], frame=\"base\"), 2)", "none"},
      {"path_offset_set(struct(offset=p[0, 0, 0.01, 0, 0, 0], frame=\"base\", x=1), 2)",
       "got_an_unexpected_keyword_argument"},
      {"path_offset_set(struct(offset=[0, 0, 0.01, 0, 0, 0], frame=\"nowhere\"), 5)",
       "world_model_object_does_not_exist"},
      {"path_offset_set_max_offset(-0.1, 0.5)", "argument_out_of_range"},
      {"path_offset_set_max_offset(0.1, 0.0/0.0)", "argument_out_of_range"},
      {"path_offset_set_alpha_filter(1.01)", "path_offset_invalid_filter_settings"},
      {"path_offset_set_alpha_filter(0.0/0.0)", "path_offset_invalid_filter_settings"},
      {"path_offset_set_alpha_filter(0.5)", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bench.error("  path_offset_enable()\n  " + c.call).id, c.id) << c.call;
  }
  EXPECT_EQ(offsetter().path.getAlphaFilter(), 0.5) << "the filter outlives enabling";
  // An offset of 0.15 would break the 0.1 limit seen in the table, so the script running through
  // shows that the raised limit of 0.2 is in force.
  ASSERT_TRUE(bench.run("  path_offset_set_max_offset(0.2, 0.1)\n  path_offset_enable()\n"
                        "  path_offset_set([0, 0, 0.15, 0, 0, 0], 1)\n  a = path_offset_get(1)"));
  EXPECT_EQ(offsetter().selected, 2);
  EXPECT_EQ(offsetter().path.getMaxPositionOffset(), 0.2);
  EXPECT_EQ(bench.global("a").type, "List");
  EXPECT_EQ(bench.global("a").numbers.size(), 6u);
  // Disabling without frame tracking stops the arm and resets the tracker.
  bench.load("  path_offset_disable()");
  EXPECT_GT(bench.runToEnd(), 0);
  EXPECT_FALSE(offsetter().path.isEnabled());
}

// The motion frame's rotation vector agrees with the quaternion route for
// small, tiny, quarter and half turns about several axes.
TEST(MotionFrameRotationVectorTest, AgreesWithTheQuaternionRoute) {
  // The axes need not have unit length, since the loop normalises them; the mixed signs exercise
  // the sign of each component.
  const math::Vector3d axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, -2, 3}, {-0.2, 0.1, -1}};
  // The values crowd around the two difficult places: near zero, where the axis is hard to recover
  // from the matrix, and near a half turn, where its sign becomes ambiguous.
  const double angles[] = {0.0, 1e-9, 1e-7, 0.3, 3.14159265358979323846 / 2, 3.14159265358979323846 - 1e-3,
                           3.14159265358979323846};
  for (const math::Vector3d& a : axes) {
    const math::Vector3d axis = a * (1.0 / a.norm());
    for (double angle : angles) {
      const math::Vector3d v = axis * angle;
      math::Quaternion q;
      q.fromRotationVector(v);
      const math::Rotation3d r = q.toRotationMatrix();
      const math::Vector3d got = builtin::motionFrameRotationVector(r);
      // Selects the exact half turn alone: the angle 1e-3 below it misses the 1e-6 window and must
      // still come back with the right sign.
      if (std::fabs(angle - 3.14159265358979323846) < 1e-6) {
        // A half turn has two rotation vectors of the same rotation.
        const double same = (got - v).norm();
        const double opposite = (got + v).norm();
        EXPECT_LT(std::fmin(same, opposite), 1e-7) << angle << " about " << axis[0] << "," << axis[1] << "," << axis[2];
      } else {
        EXPECT_LT((got - v).norm(), 1e-8) << angle << " about " << axis[0] << "," << axis[1] << "," << axis[2];
      }
      // And it is the same rotation.
      math::Quaternion back;
      back.fromRotationVector(got);
      const math::Rotation3d r2 = back.toRotationMatrix();
      // Comparing matrices does not depend on the sign of the vector, so this holds the half turn
      // to the same standard as the other angles.
      for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(r2(i, j), r(i, j), 1e-9) << angle;
      }
    }
  }
  // One NaN element in an otherwise valid rotation has to raise an exception, not return a vector
  // of NaNs.
  math::Rotation3d nan = math::Rotation3d::identity();
  nan(0, 0) = std::nan("");
  EXPECT_THROW(builtin::motionFrameRotationVector(nan), std::invalid_argument);
}

}  // namespace
