// The filters' per-cycle operations, the filter block's filter() and the
// address checks must not allocate. The test support counts the
// binary's allocations.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/AddressText.h"
#include "vkcontrol/motion_control/InputShaper.h"
#include "vkcontrol/motion_control/JointSpaceDifferentiator.h"
#include "vkcontrol/motion_control/MotionFilterBlock.h"
#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"
#include "vkcontrol/motion_control/TvistFilter.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/motion_control/tests/FrameTrackingTestDoubles.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"

namespace {

using common_filters::motion::MotionFilter;

constexpr double kDt = 0.002;

template <class T>
void cycle(MotionFilter<T>& f, const T& a, const T& b) {
  f.reset(a);
  for (int i = 0; i < 40; ++i) {
    f.addInput(i % 2 ? a : b, false);
    f.replaceLatestInput(b, false);
    (void)f.getOutput();
  }
  f.addInput(a, true);
}

TEST(MotionFilterNoAllocation, FilterCyclesAndChecks) {
  kintest::TestArm arm;
  const configuration::DynamicsMap map = configuration::getParametersConfigForRobotType(1).dynamicsMap;
  const math::Q qa = filtertest::joints(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  const math::Q qb = filtertest::joints(6.4, -0.2, 0.3, 0.4, 0.5, 0.6);
  const math::Transform3d pa = filtertest::pose(0.1, 0.2, 0.3, 0.0, 0.0, 3.1);
  const math::Transform3d pb = filtertest::pose(0.2, 0.2, 0.3, 0.0, 0.0, -3.1);
  const configuration::PayloadData payload(1.0, math::Vector3d(0.0, 0.0, 0.05));

  common_filters::motion::MovingAverageMotionFilter<math::Q> maq(kDt, 0.01, qa);
  common_filters::motion::MovingAverageMotionFilter<math::Transform3d> map_(kDt, 0.01, pa);
  motion_control::avd::InputShaper<math::Q> isq(kDt, qa, 36);
  motion_control::avd::InputShaper<math::Transform3d> isp(kDt, pa, 36);
  motion_control::avd::TwoModeTvistFilter<math::Q> tq(kDt, map, qa, *arm.dynamics, 0.5);
  motion_control::avd::TvistFilter<math::Transform3d> tp(kDt, map, pa, *arm.dynamics);
  common_filters::motion::JointSpaceDifferentiator diff(kDt, 1, qa);
  motion_control::avd::MotionFilterBlock block(kDt, *arm.dynamics, map, *arm.model);
  trajectory::JointSetpoint setpoint;
  setpoint.positions = qa;
  const char host[] = "cell-plc.line2:502";

  const long before = vktest::allocationCount();
  isq.setFrequencyAndDamping(8.0, 0.05);
  isp.setFrequencyAndDamping(8.0, 0.05);
  tq.updateModel(qa, payload, math::Vector6d(), math::Vector2d(1.0, 1.0));
  tp.updateModel(qa, payload, math::Vector6d(), math::Vector2d(1.0, 1.0));
  cycle<math::Q>(maq, qa, qb);
  cycle<math::Transform3d>(map_, pa, pb);
  cycle<math::Q>(isq, qa, qb);
  cycle<math::Transform3d>(isp, pa, pb);
  cycle<math::Q>(tq, qa, qb);
  cycle<math::Transform3d>(tp, pa, pb);
  for (int i = 0; i < 10; ++i) {
    diff.addSample(i % 2 ? qa : qb, false);
    diff.replaceLatestSample(qa, false);
    setpoint = block.filter(0.0, setpoint);
    block.requestReset();
  }
  EXPECT_TRUE(net::isValidHostAddress(sizeof host - 1, host));
  EXPECT_TRUE(net::parsePort(3, host + 15).has_value());
  EXPECT_EQ(vktest::allocationCount(), before);
  // The counter is live: building a filter allocates its history.
  common_filters::motion::MovingAverageMotionFilter<math::Q> another(kDt, 0.01, qa);
  EXPECT_GT(vktest::allocationCount(), before);
}

// The per-cycle operations of braking, the encoder, the offset providers and
// screw driving.
TEST(MotionControlCycleNoAllocation, BrakingEncoderOffsetsAndScrewDriving) {
  motiontest::LimitsJointConf joints(math::Vector6d(2.0), math::Vector6d(10.0));
  motiontest::RecordingStopSteps steps;
  steps.calls.reserve(64);
  motiontest::FixedScale compliance(0.5);
  motion_control::BrakingHandler braking(steps, compliance, joints);
  const runtime::SanityLimits limits(joints, kDt, 1.0, 0.04, 0.25);

  motion_control::Encoder encoder;
  motiontest::ScriptedInput input;
  motiontest::ScriptedOutput output;
  output.speed = 4.0;
  encoder.setProcessing(&input, &output);
  motion_control::LinearConveyor linear;
  linear.define(&encoder, 1000.0, math::Vector3d(1.0, 0.0, 0.0));
  motion_control::CircularConveyor circular;
  circular.define(&encoder, 1000.0, math::Vector6d(0.5, 0.0, 0.0, 0.0, 0.0, 0.0), true);

  motiontest::FrameTrackingEnvironment environment;
  motion_control::PathOffsetTracker pathOffset;
  motion_control::frame_tracking::FrameTracker tracker;
  environment.providers[2] = &pathOffset;
  environment.providers[3] = &tracker;
  pathOffset.setEnvironment(&environment);
  tracker.setEnvironment(&environment);
  environment.device.frames.poses["table"] = filtertest::pose(0.5, 0.0, 0.0, 0.0, 0.0, 0.2);
  pathOffset.enable();
  pathOffset.setAlphaFilter(0.3);
  pathOffset.setPathOffset(math::Vector6d(0.01, 0.0, 0.0, 0.0, 0.0, 0.05), 2, "base");
  tracker.trackFrame("table", kDt);

  motiontest::RecordingScrewEnvironment screwEnvironment;
  motion_control::ScrewDriverControl screw(0.0, 0.0, screwEnvironment);
  screwEnvironment.modes.reserve(64);
  screwEnvironment.holds.reserve(64);
  screw.start(10.0, 0.1);

  trajectory::JointSetpoint setpoint;
  setpoint.speeds = math::Vector6d(0.5);
  const math::Transform3d pose = filtertest::pose(0.3, 0.2, 0.4, 0.1, 0.2, 0.3);
  const math::Vector6d speed(0.1, 0.0, 0.0, 0.0, 0.0, 0.1);

  const long before = vktest::allocationCount();
  for (int i = 0; i < 20; ++i) {
    setpoint = braking.nextBrakingSetpoint(setpoint, i % 2 == 0);
    trajectory::JointSetpoint out;
    braking.brakeThenCorrect(out, setpoint.positions, math::Vector6d(0.05), false, setpoint, false);
    motion_control::limitStepUniformly(limits, out, setpoint.speeds);
    encoder.update(static_cast<uint64_t>(i));
    (void)encoder.wrapTickDelta(40000.0 * i);
    (void)linear.update(pose, speed, 1.0, i % 3 == 0);
    (void)circular.update(pose, speed, 0.5, i % 2 == 0);
    environment.device.time += kDt;
    (void)tracker.update(pose, speed, 1.0, i % 4 == 0);
    (void)pathOffset.getPathOffset(2);
    screw.step(math::Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, i % 5 == 0 ? 12.0 : 0.0));
  }
  EXPECT_EQ(vktest::allocationCount(), before);
}

}  // namespace
