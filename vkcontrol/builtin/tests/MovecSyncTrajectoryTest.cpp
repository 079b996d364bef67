// movec's trajectory hook with the synchronised circular trajectory, as the
// circular move with an axis group uses it: mode 0 plans and steps the
// synchronised trajectory (its orientation window from rest is 5e-8 / v),
// mode 1 keeps movec's fixed trajectory and moves exactly as plain movec.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/MotionTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/trajectory/MovecTrajectoryUnconstrainedSync.h"

namespace {

using math::Vector3d;
using math::Vector6d;

// Both the arm's starting place and the origin of offset(); the two have to stay the same for the
// arc to begin where the arm stands.
const Vector6d kQ0 = zztest::kHome;

// Replaces the trajectory for the unconstrained mode alone and leaves any other mode to movec. The
// hook hands out the address of a member, so the trajectory lives as long as the move, and a test
// can tell by address which one was chosen.
class SyncMovec : public builtin::movec {
 public:
  using builtin::movec::movec;
  trajectory::MovecTrajectoryUnconstrainedSync sync;

 protected:
  trajectory::MovecTrajectory* selectTrajectory(std::int32_t mode) override {
    if (mode == UNCONSTRAINED) return &sync;
    return builtin::movec::selectTrajectory(mode);
  }
};

// One movec object with its own arm and cycle driver.
template <class Move>
struct Rig {
  Rig()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        move(&env.arm.conf, &blendtest::toolConf()),
        driver(move, env, env.target, thread, &compliance.scale) {
    move.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
  }
  // Shifts only the position of the tool pose at kQ0; elements 3 to 5, the rotation vector, stay
  // those of the start.
  Vector6d offset(double dx, double dy, double dz) const {
    Vector6d p = kinematics::forwardKinematics(kQ0, env.arm.tcp, env.arm.links).toPose();
    p[0] += dx;
    p[1] += dy;
    p[2] += dz;
    return p;
  }
  // movec(via, end, a = 0.5, v = 0.1, r = 0, mode) to its end.
  std::vector<runtime::Setpoint> run(int mode) {
    const Vector6d via = offset(0.1, 0.1, 0.0);
    Vector6d end = offset(0.2, 0.0, 0.05);
    // Turns the end orientation away from the start's, so that mode 0 has a rotation to carry out
    // along the arc.
    end[5] += 0.3;
    // Pushed in the order of the script call; movec pops them from the last, so the mode comes off
    // first. The 6 is the number of values pushed and has to change with them.
    driver.call(
        [&](runtime::ValueStack& s) {
          s.pushPose(via);
          s.pushPose(end);
          s.pushFloat(0.5);
          s.pushFloat(0.1);
          s.pushFloat(0.0);
          s.pushInt(mode);
        },
        6);
    // One setpoint per cycle; the list stays empty if the call itself already finished the move.
    std::vector<runtime::Setpoint> out;
    while (!driver.finished()) out.push_back(driver.cycle().setpoint);
    return out;
  }

  // Members are built in this order: move and driver take addresses and references into the ones
  // above them, so they have to stay last.
  movetest::MotionEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  Move move;
  movetest::CycleDriver driver;
};

TEST(MovecSyncTrajectory, ModeZeroStepsTheSynchronisedTrajectoryFromRest) {
  Rig<SyncMovec> rig;
  const std::vector<runtime::Setpoint> s = rig.run(0);
  ASSERT_EQ(rig.move.getTrajectory(), &rig.move.sync);
  // The 0.1 is the speed that run() passes, which makes the window 5e-7 s.
  EXPECT_DOUBLE_EQ(rig.move.sync.getBlendInTime(), 5e-8 / 0.1);
  EXPECT_EQ(rig.move.sync.getOrientationBlendTime(), rig.move.sync.getBlendInTime());
  // Guards s.back() below, which is undefined on an empty vector.
  ASSERT_FALSE(s.empty());
  // Repeats the end position used in run(); change both together.
  const Vector6d end = rig.offset(0.2, 0.0, 0.05);
  const Vector3d last = kinematics::forwardKinematics(s.back().positions, rig.env.arm.tcp, rig.env.arm.links).translation;
  EXPECT_LT((last - Vector3d(end[0], end[1], end[2])).norm(), 1e-5);
  EXPECT_EQ(rig.driver.invariants(3.0, 1e-4), "");
}

TEST(MovecSyncTrajectory, ModeOneKeepsMovecsFixedTrajectoryUnchanged) {
  Rig<SyncMovec> synced;
  Rig<builtin::movec> plain;
  const std::vector<runtime::Setpoint> a = synced.run(1);
  const std::vector<runtime::Setpoint> b = plain.run(1);
  ASSERT_NE(synced.move.getTrajectory(), &synced.move.sync);
  // Also catches a null trajectory, which the address comparison above would let pass.
  EXPECT_NE(dynamic_cast<const trajectory::MovecTrajectoryFixed*>(synced.move.getTrajectory()), nullptr);
  // The loop indexes b by the length of a, so unequal lengths have to stop the test here.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Exact equality is meant: both rigs start alike and should do the same arithmetic. The ASSERT
    // stops at the first cycle that differs.
    ASSERT_EQ(a[i].positions.toVector(), b[i].positions.toVector()) << i;
    ASSERT_EQ(a[i].speeds, b[i].speeds) << i;
  }
}

}  // namespace
