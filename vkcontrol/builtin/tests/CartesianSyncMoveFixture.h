#pragma once
// The fixture of the tool-path moves that carry an axis group along
// (movel_with_axis_group, movep_with_axis_group, movec_with_axis_group):
// the move driven cycle by cycle against the real computed target and blend
// builder on the test arm, with the move hand-over of the process and
// circular moves, a device clock the test advances, and a two-axis group
// "g" in the world model of a simulated device that the environment reports
// as the real one. Header-only; each test file instantiates it once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/AllocationCount.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"
#include "vkcontrol/builtin/tests/SyncMoveTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"

namespace cartsynctest {

using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;
using trajectory::AxisValues;

// The hand-over environment of the process and circular moves, with the
// real device, its simulated shadow and the protective stop.
class Environment : public movetest::ContinuationEnvironment {
 public:
  dev::IRobotDevice* getRealDevice() override { return real; }
  dev::IRobotDevice* getShadowDevice() override { return shadow; }
  bool isSimulated() override { return simulated; }
  runtime::IProtectiveStop* getProtectiveStop() override { return stop; }

  dev::IRobotDevice* real = nullptr;
  dev::IRobotDevice* shadow = nullptr;
  bool simulated = false;
  runtime::IProtectiveStop* stop = nullptr;
};

// Runs a function and returns the text of what it threw ("<none>").
inline std::string whatOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

template <class Move>
class Fixture : public ::testing::Test {
 protected:
  Fixture()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        groupDevice(vktest::confDir()),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.real = &groupDevice.device;
    env.stop = &stop;
    groupDevice.addGroup("g", {"a", "b"});
    env.placeArm(zztest::kHome);
    start = toolPose();
  }

  actin::interfaces::IAxisGroup& groups() { return groupDevice.device.getAxisGroup(); }
  AxisValues groupPositions(const std::string& group = "g") {
    return groups().getGroupCommandedPositions(env.target, group);
  }
  void setSpeedLimit(const std::string& axis, double limit) {
    actin::AxisUpdate u;
    u.maxVelocity = limit;
    groups().updateAxis(axis, u);
  }
  math::Transform3d toolPose() { return env.toolPose(env.target.getSetpoint()); }
  Vector3d toolPosition() { return toolPose().translation; }
  // The start pose moved by the offset.
  Vector6d poseAt(const Vector3d& offset) const {
    math::Transform3d t = start;
    t.translation = t.translation + offset;
    return t.toPose();
  }
  // One control cycle; the device clock moves on with it.
  movetest::CycleRecord cycle() {
    env.clock.time += CycleDriver::kPeriod;
    return driver.cycle();
  }
  bool runToEnd(int bound = 100000) {
    for (int i = 0; i < bound && !driver.finished(); ++i) cycle();
    return driver.finished();
  }

  // Runs the started move to its end and checks in every cycle that the
  // axes are at from + s·(to − from), with s the arm's path fraction as
  // `fraction` measures it, and that they reach `to` in the cycle in which
  // the arm finishes, not before. Returns the number of cycles.
  int expectAxesFollow(const std::function<double()>& fraction, const AxisValues& from, const AxisValues& to,
                       double tolerance) {
    int cycles = 0;
    while (!driver.finished()) {
      cycle();
      ++cycles;
      if (cycles > 100000) {
        ADD_FAILURE() << "the move does not end";
        return cycles;
      }
      const double s = fraction();
      const AxisValues q = groupPositions();
      if (q.size() != to.size()) {
        ADD_FAILURE() << "axis count " << q.size();
        return cycles;
      }
      bool arrived = true;
      for (std::size_t i = 0; i < q.size(); ++i) {
        EXPECT_NEAR(q[i], from[i] + s * (to[i] - from[i]), tolerance) << "cycle " << cycles << " axis " << i;
        arrived = arrived && std::fabs(q[i] - to[i]) < 1e-9;
      }
      EXPECT_EQ(arrived, driver.finished()) << "cycle " << cycles;
    }
    return cycles;
  }

  // The allocations of `cycles` steady cycles after `warmUp` cycles of the
  // started move (which must still be running after them). The cycles are
  // stepped as the runtime machine brackets them, without the driver's
  // records.
  long allocationsInSteadyCycles(int warmUp, int cycles) {
    for (int i = 0; i < warmUp; ++i) cycle();
    env.setCurrentThread(&thread);
    bool finished = false;
    const long before = vktest::allocationCount();
    for (int i = 0; i < cycles && !finished; ++i) {
      env.clock.time += CycleDriver::kPeriod;
      thread.beginCycle(CycleDriver::kPeriod);
      env.target.startCycle();
      move.step(thread.getRemainingTime(), finished);
    }
    const long made = vktest::allocationCount() - before;
    EXPECT_FALSE(finished) << "the move ended inside the measured cycles";
    return made;
  }

  Environment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  syncmovetest::GroupDevice groupDevice;
  syncmovetest::RecordingStop stop;
  Move move;
  CycleDriver driver;
  math::Transform3d start;
};

}  // namespace cartsynctest
