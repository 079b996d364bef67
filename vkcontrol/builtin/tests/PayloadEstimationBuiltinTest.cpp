// estimate_payload: the argument checks at the call, and the worker's job
// on a synthetic payload (recovered from readings at four orientations)
// and on readings whose orientations are too alike.

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/builtin/PayloadEstimationBuiltin.h"
#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/StructValue.h"

namespace {

// Checks the payload estimate at three depths: argument errors from a script call, the job run
// directly on a hand-filled stack, and the full init and step sequence with a worker doing the
// job. The readings are computed from a chosen mass and centre of gravity, so the right answer is
// known beforehand. Both estimating tests push their pose and wrench lists through the same
// helper, poses first, and read the result as a struct from the top of the stack.
class PayloadEstimationTest : public ::testing::Test, public forcetest::SimulatedBench {
 protected:
  static std::string poses(int n) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) t += std::string(i ? ", " : "") + "p[0, 0, 0, " + std::to_string(0.5 * i) + ", 0, 0]";
    return t + "]";
  }
};

// The cases fix the order of the size checks. With 3 and 3 the poses are named first; with 4 and 3
// the short wrench list is reported rather than the mismatch; only 4 and 5, both long enough,
// reach the comparison of sizes.
TEST_F(PayloadEstimationTest, TheArgumentsAreCheckedAtTheCall) {
  const std::pair<std::string, std::string> cases[] = {
      {poses(3) + ", " + poses(3), "'size(poses) < 4'"},
      {poses(4) + ", " + poses(3), "'size(wrenches) < 4'"},
      {poses(4) + ", " + poses(5), "'size(wrenches) != size(poses)'"},
      {poses(4) + ", [1, 2, 3, 4]", "'wrench'"},
      // Lists of six-number lists are matrices here, not lists.
      {poses(4) + ", [[1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6]]", "'Matrix'"},
      {"[1, 2, 3, 4], " + poses(4), "'pose'"},
      {"5, " + poses(4), "Must be a list"},
  };
  for (const auto& [args, text] : cases) {
    const auto e = bench.error("  r = estimate_payload(" + args + ")");
    EXPECT_NE(e.message.find(text), std::string::npos) << args << ": " << e.message;
  }
}

// The readings of payload m at centre of gravity c, at flange poses of the
// given rotations (TCP at the flange), in base coordinates.
struct Readings {
  // Entry i here belongs to entry i of wrenches, which holds force first and then torque.
  std::vector<math::Vector6d> poses;
  std::vector<math::Vector6d> wrenches;
};

// The force is the one that holds the payload up, turned into the flange frame, where c is fixed
// and the torque is c x force. Both are then turned back to base. For 2 kg, c = (0.01, -0.02,
// 0.05) and no rotation, the force is (0, 0, 19.64) and the torque (-0.3928, -0.1964, 0). The z of
// c leaves no trace there, so tilted poses are needed to find it.
Readings readings(double m, const math::Vector3d& c, const std::vector<math::Vector3d>& rotations,
                  const math::Vector3d& g) {
  Readings r;
  for (const math::Vector3d& rv : rotations) {
    // The position is arbitrary, since only the rotation enters the wrench.
    const math::Vector6d pose(0.3, 0.1, 0.4, rv[0], rv[1], rv[2]);
    const math::Transform3d frame(pose);
    const math::Vector3d force = frame.rotation.transpose() * (g * -1.0) * m;
    const math::Vector3d torque = math::cross(c, force);
    const math::Vector3d fb = frame.rotation * force;
    const math::Vector3d tb = frame.rotation * torque;
    r.poses.push_back(pose);
    r.wrenches.push_back(math::Vector6d(fb[0], fb[1], fb[2], tb[0], tb[1], tb[2]));
  }
  return r;
}

// The list must not be empty, because size() - 1 would wrap around. After the pushes the last
// entry is on top, so for four entries fromTop(3) is the first one, where the list begins.
void pushPoseList(runtime::ValueStack& stack, const std::vector<math::Vector6d>& poses) {
  for (const math::Vector6d& p : poses) stack.pushPose(p);
  stack.checkMakeListSize(static_cast<std::uint32_t>(poses.size()));
  stack.makeList(static_cast<std::uint32_t>(poses.size()), static_cast<std::uint32_t>(poses.size()),
                 stack.fromTop(static_cast<std::uint32_t>(poses.size() - 1)));
}

TEST_F(PayloadEstimationTest, TheJobRecoversASyntheticPayloadAndRefusesAlikeRotations) {
  // The script itself does not matter; it is loaded to get a program whose strings the stack uses
  // and which the job takes as an argument.
  runtime::Program& program = bench.load("  x = 1");
  const math::Vector3d g(0, 0, -9.82);
  const std::vector<math::Vector3d> distinct = {{0, 0, 0}, {1.2, 0, 0}, {0, 1.2, 0}, {0, 0, 1.2}, {1.2, 1.2, 0}};
  // The set payload (0.5 kg) is compensated in the readings and added back.
  const Readings truth = readings(2.0, {0.01, -0.02, 0.05}, distinct, g);
  const Readings setPart = readings(0.5, {0.0, 0.0, 0.02}, distinct, g);
  Readings compensated = truth;
  for (std::size_t i = 0; i < truth.wrenches.size(); ++i) {
    // What remains is a 1.5 kg load with a z moment of 2 * 0.05 - 0.5 * 0.02 = 0.09. Adding the
    // set payload back gives 2 kg and (0.09 + 0.01) / 2 = 0.05, the values expected below.
    compensated.wrenches[i] = truth.wrenches[i] - setPart.wrenches[i];
  }
  runtime::ValueStack stack("task", program.strings(), 65536, false);
  // The job relies on this push order: gravity, six zeros, set mass, set centre of gravity, poses,
  // wrenches. It consumes all six and leaves one struct.
  stack.pushNumberList(g);
  stack.pushNumberList(math::Vector6d());
  stack.pushFloat(0.5);
  stack.pushNumberList(math::Vector3d(0.0, 0.0, 0.02));
  pushPoseList(stack, compensated.poses);
  // Wrenches are also six numbers and go onto the stack as poses.
  pushPoseList(stack, compensated.wrenches);
  ASSERT_TRUE(builtin::estimate_payload::job(stack, program));
  ASSERT_EQ(stack.size(), 1u);
  const runtime::struct_val result = runtime::struct_val::of(stack.fromTop(0));
  ASSERT_EQ(result.memberCount(), 2u);
  EXPECT_EQ(result.memberName(0), "mass");
  EXPECT_EQ(result.memberName(1), "cog");
  EXPECT_NEAR(runtime::numberAsDouble(result.findMember("mass").data), 2.0, 0.01);
  double c[3] = {9, 9, 9};
  const std::string cogText = runtime::streamForm(result.findMember("cog"));
  ASSERT_EQ(std::sscanf(cogText.c_str(), "[%lf, %lf, %lf]", &c[0], &c[1], &c[2]), 3) << cogText;
  EXPECT_NEAR(c[0], 0.01, 2e-3);
  EXPECT_NEAR(c[1], -0.02, 2e-3);
  EXPECT_NEAR(c[2], 0.05, 2e-3);
  // Leaves the stack empty, so the second run starts with just its own six arguments.
  stack.pop();

  // These rotations differ by about 0.01 rad, against 1.2 rad above. The readings are exact, so
  // the refusal comes from the orientations and not from a poor fit.
  const std::vector<math::Vector3d> alike = {{0, 0, 0}, {0.01, 0, 0}, {0, 0.01, 0}, {0, 0, 0.01}};
  const Readings close = readings(2.0, {0, 0, 0.05}, alike, g);
  stack.pushNumberList(g);
  stack.pushNumberList(math::Vector6d());
  stack.pushFloat(0.0);
  stack.pushNumberList(math::Vector3d());
  pushPoseList(stack, close.poses);
  pushPoseList(stack, close.wrenches);
  const auto e = asttest::errorOf([&] { builtin::estimate_payload::job(stack, program); });
  EXPECT_EQ(e.id, "argument_out_of_range");
  EXPECT_NE(e.message.find("Rotations are not different enough"), std::string::npos) << e.message;
}

}  // namespace

namespace {

// The whole route on a program with real workers: the call prepares the
// task, a worker estimates, and a later step leaves the struct on the
// thread's stack.
TEST(PayloadEstimationPoolTest, TheWorkerEstimatesWhileTheScriptThreadWaits) {
  // Supplies the gravity that the readings below are also made with; the two must agree or the
  // mass would come out wrong.
  struct Link : configuration::ILinkConf {
    math::Vector6d getMasses() const override { return {}; }
    math::Vector3d getGravity() const override { return {0, 0, -9.82}; }
    std::array<math::Vector3d, 6> getCentersOfMass() const override { return {}; }
    std::array<math::Matrix3d, 6> getInertiaMatrices() const override { return {}; }
    void setGravity(const math::Vector3d&) override {}
  } link;
  iotest::SimulatedArm sim;
  // With no payload set, nothing is added back and the estimate must equal the 1.5 kg of the
  // readings.
  sim.device.setPayload(configuration::PayloadData(0.0, {0, 0, 0}));
  forcetest::Bench bench(sim.device);
  pooltest::PoolProgram pool(false);
  runtime::Thread& thread = pool.thread(0);
  // init() and step() are given no thread, so the environment has to name the one whose stack is
  // used.
  bench.env.setCurrentThread(&thread);

  const std::vector<math::Vector3d> distinct = {{0, 0, 0}, {1.2, 0, 0}, {0, 1.2, 0}, {0, 0, 1.2}};
  const Readings r = readings(1.5, {0.0, 0.03, 0.04}, distinct, link.getGravity());
  runtime::ValueStack& stack = thread.getValueStack();
  const std::uint32_t depth = stack.size();
  pushPoseList(stack, r.poses);
  pushPoseList(stack, r.wrenches);

  builtin::estimate_payload estimate(&link);
  estimate.setEnvironment(&bench.env);
  estimate.popArguments(stack);
  // Starts as true so that the check after init() proves that init() cleared it.
  bool finished = true;
  estimate.init(finished);
  EXPECT_FALSE(finished) << "the estimate arrives in a later cycle";
  // Bounds the wait, so a worker that never delivers fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    estimate.step(0.002, finished);
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(finished);
  // The depth was taken before the two lists were pushed, so one entry above it means both are
  // gone and only the struct was added.
  ASSERT_EQ(stack.size(), depth + 1) << "the two lists were replaced by the result";
  const runtime::struct_val result = runtime::struct_val::of(stack.fromTop(0));
  EXPECT_EQ(result.memberName(0), "mass");
  EXPECT_NEAR(runtime::numberAsDouble(result.findMember("mass").data), 1.5, 0.01);
  stack.pop();
}

}  // namespace
