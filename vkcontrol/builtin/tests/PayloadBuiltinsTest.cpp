// The payload, TCP and gravity builtins in the runtime's environment on the
// simulated arm: the mass and centre-of-gravity limits with their log
// lines, the inertia and transition-time checks, the blended transition
// moving every sixth cycle, the centre of gravity following set_tcp, and
// the gravity ranges.

#include <gtest/gtest.h>

#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/PayloadBuiltins.h"
#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"

namespace {

// Runs short scripts on a bench tied to a simulated arm, then reads mass, centre of gravity,
// inertia and TCP back from the arm's device. A refused call is judged by its error id, where
// "none" means accepted, and mostly also by the device still holding its earlier values. The
// device keeps its state from one script to the next within a test, so the tests seed it with
// values that differ from the expected ones. Gravity is checked the same way, but read back from
// the environment's handler.
class PayloadTest : public ::testing::Test, public forcetest::SimulatedBench {
 protected:
  // The switch is set through a free function and is not held by the fixture, so a set_payload
  // without a list could leave it on for the next test. It is therefore cleared both before and
  // after each one.
  void SetUp() override { builtin::setCogFollowingTcp(false); }
  void TearDown() override { builtin::setCogFollowingTcp(false); }
  configuration::PayloadData payload() { return sim.device.getPayloadData(); }
};

TEST_F(PayloadTest, MassAndCentreOfGravityLimitsWithTheirLogLines) {
  struct Case {
    std::string call;
    std::string id;    // "none": accepted
    std::string log;   // expected error line, "" for none
  };
  // The limits are inclusive: mass 10 passes and 10.001 does not. A NaN mass gets the range id and
  // no log line. When one list holds both NaN and infinity, the infinity decides which line is
  // logged, even though the NaN stands first.
  const Case cases[] = {
      {"set_payload_mass(10)", "none", ""},
      {"set_payload_mass(10.001)", "set_payload_mass_out_of_range", ""},
      {"set_payload_mass(-0.001)", "set_payload_mass_out_of_range", ""},
      {"set_payload_mass(0.0/0.0)", "set_payload_mass_out_of_range", ""},
      {"set_target_payload(0.0/0.0, [0, 0, 0])", "set_payload_mass_out_of_range", ""},
      {"set_payload_cog([0, 0, 10])", "none", ""},
      {"set_payload_cog([0, 0, 10.0001])", "set_payload_invalid_center_of_gravity", ""},
      {"set_payload_cog([0, -10.0001, 0])", "set_payload_invalid_center_of_gravity", ""},
      {"set_payload_cog([0, 0, 1.0/0.0])", "set_payload_invalid_center_of_gravity", "Payload has infinite values"},
      {"set_payload_cog([0.0/0.0, 0, 0])", "set_payload_invalid_center_of_gravity", "Payload has NaN values"},
      {"set_payload(1, [0, 0.0/0.0, 1.0/0.0])", "set_payload_invalid_center_of_gravity", "Payload has infinite values"},
      {"set_target_payload(1, [0, 0, 0.0/0.0])", "set_payload_invalid_center_of_gravity", "Payload has NaN values"},
  };
  for (const Case& c : cases) {
    // Seeded again for each case, because an accepted call such as mass 10 would otherwise leave
    // its value behind and break the 1.5 check of the next refusal.
    sim.device.setPayload(configuration::PayloadData(1.5, {0.01, 0.02, 0.03}));
    // A new capture per case keeps the counts below from including lines logged by earlier calls.
    utility::LogCapture capture;
    EXPECT_EQ(bench.error("  " + c.call).id, c.id) << c.call;
    if (c.id != "none") {
      EXPECT_EQ(payload().getMass(), 1.5) << c.call << ": a refused call changes nothing";
      EXPECT_EQ(payload().getCenterOfGravity()[2], 0.03) << c.call;
    }
    if (c.log.empty()) {
      EXPECT_EQ(capture.count("Payload has"), 0u) << c.call;
    } else {
      EXPECT_EQ(capture.count(c.log), 1u) << c.call;
    }
  }
  EXPECT_NE(bench.error("  set_payload_mass(10.001)").message.find("[0:10"), std::string::npos)
      << "the limit named is 2 * M";
}

TEST_F(PayloadTest, TheImmediateSettersReplaceTheirPartAndZeroTheInertia) {
  // The inertia starts non-zero so that its reset by set_payload_mass is visible.
  sim.device.setPayload(configuration::PayloadData(1.5, {0.01, 0.02, 0.03}, math::Vector6d(1, 1, 1, 0, 0, 0)));
  ASSERT_TRUE(bench.run("  set_payload_mass(2)"));
  EXPECT_EQ(payload().getMass(), 2.0);
  EXPECT_EQ(payload().getCenterOfGravity(), math::Vector3d(0.01, 0.02, 0.03)) << "the centre of gravity is kept";
  EXPECT_EQ(payload().getInertia(), math::Vector6d());
  ASSERT_TRUE(bench.run("  set_payload_cog([0.1, 0, 0])"));
  EXPECT_EQ(payload().getMass(), 2.0);
  EXPECT_EQ(payload().getCenterOfGravity(), math::Vector3d(0.1, 0, 0));
  // Both flags are first put to the opposite of what set_payload should leave, so the two checks
  // below cannot pass on old values.
  bench.env.setPayloadFromAttachedFrames(true);
  bench.env.setFreedriveFlagB(false);
  ASSERT_TRUE(bench.run("  set_payload(3, [0, 0, 0.05])"));
  EXPECT_EQ(payload().getMass(), 3.0);
  EXPECT_EQ(payload().getCenterOfGravity(), math::Vector3d(0, 0, 0.05));
  EXPECT_FALSE(bench.env.isPayloadFromAttachedFrames()) << "the payload is now set explicitly";
  EXPECT_TRUE(bench.env.getFreedriveFlagB()) << "the freedrive logic learns of the change";
  // The second argument may be a list, or False as in the next test, but a plain number is
  // refused.
  EXPECT_EQ(bench.error("  set_payload(3, 5)").id, "set_payload_param");
}

// A set_payload without a list puts the centre of gravity at the TCP (z 0.2) and turns following
// on, so the later set_tcp moves it to 0.1. Giving a centre of gravity explicitly, in the same
// call or a later one, ends the following, and the given value survives set_tcp.
TEST_F(PayloadTest, TheCentreOfGravityFollowsTheTcpOnlyAfterSetPayloadWithoutAList) {
  sim.device.setTcp(math::Transform3d(math::Vector6d(0, 0, 0.2, 0, 0, 0)));
  // (script, followed centre of gravity z after set_tcp to 0.1)
  const std::pair<std::string, double> cases[] = {
      {"set_payload(2.0)", 0.1},
      {"set_payload(2.0, False)", 0.1},
      {"set_payload(2.0, [0, 0, 0.05])", 0.05},
      {"set_payload(2.0)\n  set_payload_cog([0, 0, 0.07])", 0.07},
      {"set_payload(2.0)\n  set_target_payload(2.0, [0, 0, 0.06])", 0.06},
  };
  for (const auto& [script, z] : cases) {
    // The previous script left the TCP at 0.1. Starting there, a centre of gravity that was merely
    // copied once would also read 0.1 and look as if it had followed.
    sim.device.setTcp(math::Transform3d(math::Vector6d(0, 0, 0.2, 0, 0, 0)));
    ASSERT_TRUE(bench.run("  " + script + "\n  set_tcp(p[0, 0, 0.1, 0, 0, 0])")) << script;
    EXPECT_DOUBLE_EQ(payload().getCenterOfGravity()[2], z) << script;
    EXPECT_EQ(payload().getMass(), 2.0) << script;
    EXPECT_EQ(payload().getInertia(), math::Vector6d()) << script;
    EXPECT_DOUBLE_EQ(sim.device.getTcp().translation[2], 0.1) << script;
  }
  // The TCP is still at 0.1 while the last case left the centre of gravity at 0.06, so 0.1 can
  // only come from this call.
  ASSERT_TRUE(bench.run("  set_payload(1.0)"));
  EXPECT_DOUBLE_EQ(payload().getCenterOfGravity()[2], 0.1) << "set_payload without a list takes the TCP position";
}

TEST_F(PayloadTest, SetTcpRefusesANonStringNameAndANotANumberPose) {
  sim.device.setTcp(math::Transform3d(math::Vector6d(0, 0, 0.2, 0, 0, 0)));
  // Turns following on with the centre of gravity at z 0.2, so a refused set_tcp that still moved
  // either value would show up at the end.
  ASSERT_TRUE(bench.run("  set_payload(2.0)"));
  const auto mismatch = bench.error("  set_tcp(p[0, 0, 0.1, 0, 0, 0], 5)");
  EXPECT_EQ(mismatch.id, "type_mismatch");
  EXPECT_NE(mismatch.message.find("'String'"), std::string::npos) << mismatch.message;
  // Six numbers in a plain list are not taken as a pose; the p prefix is needed.
  EXPECT_EQ(bench.error("  set_tcp([0, 0, 0.1, 0, 0, 0])").id, "type_not_pose");
  const auto nan = bench.error("  set_tcp(p[0, 0, 0.0/0.0, 0, 0, 0])");
  EXPECT_EQ(nan.id, "invalid_argument_value");
  EXPECT_NE(nan.message.find("'pose'"), std::string::npos) << nan.message;
  EXPECT_DOUBLE_EQ(sim.device.getTcp().translation[2], 0.2) << "the TCP is unchanged";
  EXPECT_DOUBLE_EQ(payload().getCenterOfGravity()[2], 0.2) << "so is the centre of gravity";
}

// The first three inertia values must not be negative, while the fourth may be, as -0.2 shows. A
// size of 133 is still accepted and 133.5 is not. NaN is reported as out of range for the inertia,
// and as an invalid time for the transition.
TEST_F(PayloadTest, TargetPayloadChecksInertiaAndTime) {
  const std::pair<std::string, std::string> cases[] = {
      {"set_target_payload(1, [0, 0, 0.1], [0.1, 0.1, 0.1, -0.2, 0, 0])", "none"},
      {"set_target_payload(1, [0, 0, 0.1], [-0.1, 0, 0, 0, 0, 0])", "negative_moment_of_inertia"},
      {"set_target_payload(1, [0, 0, 0.1], [0, 0, 0, 133.5, 0, 0])", "moment_of_inertia_out_of_range"},
      {"set_target_payload(1, [0, 0, 0.1], [0, 0, 0, 0, 0, 133])", "none"},
      {"set_target_payload(1, [0, 0, 0.1], [0, 0.0/0.0, 0, 0, 0, 0])", "moment_of_inertia_out_of_range"},
      {"set_target_payload(1, [0, 0, 0.1], transition_time=-1)", "set_target_payload_invalid_transition_time"},
      {"set_target_payload(1, [0, 0, 0.1], transition_time=0.0/0.0)", "set_target_payload_invalid_transition_time"},
      {"set_target_payload(1, [0, 0, 0.1], transition_time=1.0/0.0)", "set_target_payload_invalid_transition_time"},
  };
  for (const auto& [call, id] : cases) {
    // Mass 4 before the call and 1 in the call tell the outcomes apart: 1 means applied, 4 means
    // refused before anything was written.
    sim.device.setPayload(configuration::PayloadData(4.0, {0, 0, 0}));
    EXPECT_EQ(bench.error("  " + call).id, id) << call;
    EXPECT_EQ(payload().getMass(), id == "none" ? 1.0 : 4.0) << call;
  }
  EXPECT_NE(bench.error("  set_target_payload(1, [0, 0, 0], [0, 0, 0, 133.5, 0, 0])").message.find("133"),
            std::string::npos);
}

TEST_F(PayloadTest, TheTransitionMovesEverySixthCycleAndReachesTheTargetWhenTheTimeRunsOut) {
  for (const double seconds : {0.0, 0.001}) {
    // Back to zero mass for each duration, otherwise the second pass would find the 1 kg left by
    // the first.
    sim.device.setPayload(configuration::PayloadData(0.0, {0, 0, 0}));
    ASSERT_TRUE(bench.run("  set_target_payload(1, [0, 0, 0.1], transition_time=" + std::to_string(seconds) + ")"));
    EXPECT_EQ(payload().getMass(), 1.0) << seconds << " s: set at once";
  }
  sim.device.setPayload(configuration::PayloadData(0.0, {0, 0, 0}));
  // 0.1 s is 50 cycles, counted down from the call's cycle.
  bench.load("  set_target_payload(3, [0, 0, 0.3], [0.6, 0.6, 0.6, 0, 0, 0], 0.1)");
  // This cycle runs the call and ends the script. The transition goes on without it, which is why
  // the loop below only steps cycles.
  bench.cycle();
  ASSERT_TRUE(bench.finished());
  std::vector<int> changes;
  double last = payload().getMass();
  // Ten cycles more than the transition needs, so a change after cycle 50 would be recorded and
  // fail the checks.
  for (int cycle = 1; cycle <= 60; ++cycle) {
    bench.cycle();
    const double mass = payload().getMass();
    if (mass != last) changes.push_back(cycle);
    last = mass;
  }
  // The changes fall on cycles 2, 8, 14 and so on up to 50, which are the cycles where 48, 42, 36
  // down to 0 remain. This must be an ASSERT, since back() below needs a non-empty vector.
  ASSERT_EQ(changes.size(), 9u) << "every sixth cycle of 50, and the last";
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], 6) << i;
  EXPECT_EQ(changes.back(), 50) << "the target is reached when the 50 cycles run out";
  // Exact comparison is intended: the last change has to land on the target itself, without a
  // rounding remainder from the blending.
  EXPECT_EQ(payload().getMass(), 3.0);
  EXPECT_EQ(payload().getCenterOfGravity()[2], 0.3);
  EXPECT_EQ(payload().getInertia()[0], 0.6);
}

// The limit of 20 is inclusive and holds in both directions. Non-finite values are looked for
// before the range, so [30, 0, infinity] gives invalid_argument_value although 30 alone is already
// too large.
TEST_F(PayloadTest, GravityAndBaseAccelerationRanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"set_gravity([0, 0, 20])", "none"},
      {"set_gravity([0, -20, 0])", "none"},
      {"set_gravity([0, 0, 20.01])", "argument_out_of_range"},
      {"set_gravity([0, 0, 0.0/0.0])", "invalid_argument_value"},
      {"set_gravity([30, 0, 1.0/0.0])", "invalid_argument_value"},
  };
  for (const auto& [call, id] : cases) EXPECT_EQ(bench.error("  " + call).id, id) << call;
  runtime::CombinedGravityHandler* handler = bench.env.getGravityHandler();
  ASSERT_NE(handler, nullptr);
  // Sets a known gravity first, because the accepted calls in the loop have already changed the
  // handler's value.
  ASSERT_TRUE(bench.run("  set_gravity([0, 0.5, 9.8])"));
  EXPECT_EQ(handler->getGravity(), math::Vector3d(0, 0.5, 9.8));
  EXPECT_EQ(bench.error("  set_gravity([0, 0, 21])").id, "argument_out_of_range");
  EXPECT_EQ(handler->getGravity(), math::Vector3d(0, 0.5, 9.8)) << "a refused call changes nothing";
  // The attachment is asked first; a world model that is not set up says
  // so, before any value is looked at.
  EXPECT_EQ(bench.error("  set_base_acceleration([0, 0, 0.0/0.0])").id, "internal_actin");
  EXPECT_EQ(handler->getBaseAcceleration(), math::Vector3d());
}

}  // namespace
