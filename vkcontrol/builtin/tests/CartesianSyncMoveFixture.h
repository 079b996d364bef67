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
#include <limits>
#include <vector>

#include "testsupport/AllocationCount.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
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
using Environment = syncmovetest::SyncDevices<movetest::ContinuationEnvironment>;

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
  Vector6d poseAt(const Vector3d& offset) const { return movetest::translatedPose(start, offset); }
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

  // The move back at the start: the arm at rest at home, group "g" at 0
  // and no block in the motion record.
  void resetToStart() {
    env.placeArm(zztest::kHome);
    groups().setGroupCommand(env.target, "g", AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0}, AxisValues{0.0, 0.0});
    env.target.getMotionInfo().firstSegment().axisGroupControl.reset();
    env.target.getMotionInfo().secondSegment().axisGroupControl.reset();
  }

  // Without a protective-stop interface an axis over its speed limit fails
  // the move with internal error 1048, which names the speed error by its
  // code and sub-code (C743A0) whichever axis it is: the axis-table index
  // is the error's argument, not part of the text. `startMove` starts the
  // move of group "g" to the given targets from the start. A move from rest
  // is slowed for a low limit, so the axis over it is given a target that
  // is not a number: no slower plan keeps its speed within the limit.
  void expectNoProtectiveStopFailsWith1048(const std::function<bool(const std::vector<double>&)>& startMove) {
    const std::vector<std::uint32_t> indices = groups().getAxisIndices("g");
    ASSERT_EQ(indices.size(), 2u);
    // The second axis's index differs from the sub-code: the case tells the
    // two readings apart.
    ASSERT_NE(indices[1], 0u);
    struct Case {
      const char* name;
      std::vector<double> targets;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"axis a over its limit", {nan, -0.3}},
        {"axis b over its limit", {0.4, nan}},
    };
    env.stop = nullptr;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      // A failed move leaves its claim in place; the limits change only on
      // an unclaimed group.
      groups().unlockAxisGroup("g", 0.0);
      resetToStart();
      try {
        ASSERT_FALSE(startMove(k.targets));
        runToEnd();
        ADD_FAILURE() << "no exception";
      } catch (const actin::exception::internal::NullProtectiveStopException& e) {
        EXPECT_EQ(e.number(), 1048);
        EXPECT_EQ(e.detail(), "Failed to initiate protective stop for error C743A0");
        EXPECT_TRUE(groups().isAxisGroupLocked("g"));
      }
    }
    groups().unlockAxisGroup("g", 0.0);
    env.stop = &stop;
    setSpeedLimit("a", 10.0);
    setSpeedLimit("b", 10.0);
    EXPECT_TRUE(stop.stops.empty());
  }

  // A move of group "h" after a blended move of group "g": h's block starts
  // from h's own commanded positions, and g's block is dropped (g stays
  // where the first move left it, nobody steps it any more).
  // `blendedMoveOfG` starts a move of "g" with a blend radius above 0,
  // `moveOfH` a move of "h" to 1.0 (h has the one axis "c").
  void expectAnotherGroupStartsFromItsOwnPositions(const std::function<bool()>& blendedMoveOfG,
                                                   const std::function<bool()>& moveOfH) {
    groupDevice.addGroup("h", {"c"});
    const AxisValues hBefore{0.25};
    groups().setGroupCommand(env.target, "h", hBefore, AxisValues{0.0}, AxisValues{0.0});
    ASSERT_FALSE(blendedMoveOfG());
    ASSERT_TRUE(runToEnd());
    ASSERT_TRUE(env.target.getMotionInfo().firstSegment().axisGroupControl.isMoving());
    const AxisValues gLeft = groupPositions("g");
    ASSERT_NE(gLeft, (AxisValues{0.0, 0.0}));

    driver.clearRecords();
    ASSERT_FALSE(moveOfH());
    EXPECT_TRUE(move.isGroupChanged());
    EXPECT_EQ(move.getControl().groupName(), "h");
    EXPECT_TRUE(move.getControl().isMoving());
    EXPECT_EQ(move.getControl().commandedSetpoint(), hBefore);
    EXPECT_EQ(env.target.getMotionInfo().firstSegment().axisGroupControl.groupName(), "h");
    // The first cycle moves h on from where it was, by less than a step.
    cycle();
    EXPECT_LT(std::fabs(groupPositions("h")[0] - hBefore[0]), 0.01);
    ASSERT_TRUE(runToEnd());
    EXPECT_NEAR(groupPositions("h")[0], 1.0, 1e-9);
    EXPECT_EQ(groupPositions("g"), gLeft);
    EXPECT_TRUE(move.getControl().isReady());
  }

  // Starts a move (`startMove`) and runs it to its end with the frame of
  // axis b tracked from its start (`fromStart`) or from its first cycle on:
  // the frame is handed back once, in the last cycle, which writes one
  // setpoint more than the cycle before it (the final tracked setpoint, and
  // no second one), with finite speeds; the group reaches `to`.
  void expectOneFinalTrackedSetpoint(const std::function<bool()>& startMove, bool fromStart, const AxisValues& to) {
    // The world model's time step of the frame speeds comes from the
    // commanded device.
    ON_CALL(env.clock, getAxisGroup()).WillByDefault(::testing::ReturnRef(groups()));
    env.postedFrames.clear();
    if (fromStart) env.trackedFrame = "b";
    ASSERT_FALSE(startMove());
    env.trackedFrame = "b";
    std::vector<int> writes;
    while (!driver.finished()) {
      const movetest::CycleRecord r = cycle();
      ASSERT_LT(driver.records().size(), 100000u);
      writes.push_back(r.writes);
      if (!r.finished) {
        EXPECT_TRUE(env.postedFrames.empty()) << "handed back before the end, cycle " << writes.size();
      }
    }
    EXPECT_EQ(env.postedFrames, (std::vector<std::string>{""}));
    EXPECT_TRUE(env.trackedFrame.empty());
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.back(), writes[writes.size() - 2] + 1);
    const runtime::Setpoint& last = env.target.getSetpoint();
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_TRUE(std::isfinite(last.speeds[j]));
      EXPECT_TRUE(std::isfinite(last.accelerations[j]));
    }
    const AxisValues q = groupPositions();
    ASSERT_EQ(q.size(), to.size());
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], to[i], 1e-9) << "axis " << i;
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
