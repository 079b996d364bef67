// The rest a tool move hands over at its blended end: what the hand-over
// resolves to and plays is, bit for bit, what the move registered when it
// planned the whole rest at its end (the tool rest, else the part of the cycle at the end speed, else none), and a rest
// that the next move takes over in the same cycle is never planned.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/ToolMoveRest.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/runtime/ConstantSpeedRest.h"

namespace {

using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

const Vector6d kQ0 = zztest::kHome;
constexpr double kPeriod = 0.002;

// Every setpoint a rest plays, as the runtime plays it: the part of the
// hand-over cycle the move left, then whole cycles until nothing is left.
std::vector<runtime::Setpoint> play(runtime::IMotionRest* rest) {
  std::vector<runtime::Setpoint> out;
  if (rest == nullptr) return out;
  runtime::Setpoint sp;
  const double left = rest->takeHandOverTimeLeft();
  if (left > 0.0 && rest->stepRest(left, sp)) out.push_back(sp);
  for (int i = 0; i < 20000 && rest->hasRest(); ++i) {
    if (!rest->stepRest(kPeriod, sp)) break;
    out.push_back(sp);
  }
  return out;
}

// Two played rests agree bit for bit (positions, speeds, accelerations,
// target code); "" or the first difference.
std::string difference(const std::vector<runtime::Setpoint>& got, const std::vector<runtime::Setpoint>& want) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " setpoints played, " + std::to_string(want.size()) + " expected";
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Vector6d q = got[i].positions.toVector();
    const Vector6d qw = want[i].positions.toVector();
    for (unsigned j = 0; j < 6; ++j) {
      if (!(q[j] == qw[j]) || !(got[i].speeds[j] == want[i].speeds[j]) ||
          !(got[i].accelerations[j] == want[i].accelerations[j])) {
        return "setpoint " + std::to_string(i) + " joint " + std::to_string(j) + " differs";
      }
    }
    if (got[i].targetCode != want[i].targetCode) return "setpoint " + std::to_string(i) + ": target code differs";
  }
  return "";
}

enum class Kind { TOOL, CYCLE, NONE };

// What a blended end registered when it planned its whole rest at once.
struct WholePlan {
  builtin::ToolMoveRest tool;
  runtime::ConstantSpeedRest cycle;
  runtime::IMotionRest* registered = nullptr;
  Kind kind = Kind::NONE;

  WholePlan(const runtime::Setpoint& last, const Transform3d& target, double a, double v, bool arc, double timeLeft,
            const Transform3d& tcp, const kinematics::CalibLinks& links, const Vector6d* aMax) {
    if (tool.plan(last, target, a, v, arc, timeLeft, tcp, links, aMax)) {
      registered = &tool;
      kind = Kind::TOOL;
    } else {
      cycle.handOver(last, timeLeft);
      if (cycle.hasRest()) {
        registered = &cycle;
        kind = Kind::CYCLE;
      }
    }
  }
};

class ToolRestHandOverTest : public ::testing::Test {
 protected:
  ToolRestHandOverTest()
      : tcp(env.getTcpOffset()),
        links(env.getKinematicModel()->getCalibratedLinks()),
        aMax(env.arm.conf.getJointAccelerationLimits()),
        vMax(env.arm.conf.getJointSpeedLimits()) {}

  // The arm at the start pose with the tool moving at `toolSpeed` (m/s).
  runtime::Setpoint moving(const Vector3d& toolSpeed) {
    runtime::Setpoint sp;
    sp.positions = math::Q(kQ0);
    sp.speeds = env.jointSpeedsFor(kQ0, toolSpeed);
    sp.targetCode = builtin::movep::MOTION_ID;
    return sp;
  }
  Transform3d toolAt(const runtime::Setpoint& sp, const Vector3d& offset) {
    Transform3d t = env.toolPose(sp);
    t.translation = t.translation + offset;
    return t;
  }

  movetest::ContinuationEnvironment env;
  Transform3d tcp;
  kinematics::CalibLinks links;
  Vector6d aMax;
  Vector6d vMax;
};

TEST_F(ToolRestHandOverTest, ResolvesToAndPlaysWhatTheWholePlanAtTheEndRegistered) {
  const Vector6d tiny = Vector6d(1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3);
  struct Case {
    const char* what;
    Vector3d speed;   // the tool's speed at the end
    Vector3d offset;  // the target from the tool
    bool arc;
    double timeLeft;
    const Vector6d* aMax;
    bool speedLimits;  // joint speed limits given
    bool pending;  // part of the plan is left for the first use
    Kind kind;     // what the whole plan registers
  };
  const Case cases[] = {
      {"a line to the target", {0.25, 0.0, 0.0}, {0.05, 0.0, 0.0}, false, 0.0007, &aMax, false, true, Kind::TOOL},
      {"an arc out of the motion", {0.2, 0.05, 0.0}, {0.04, 0.03, 0.0}, true, 0.0011, &aMax, true, true, Kind::TOOL},
      {"first cycles beyond the limits: the cycle at the end speed", {0.25, 0.0, 0.0}, {0.05, 0.0, 0.0}, false,
       0.0007, &tiny, false, true, Kind::CYCLE},
      {"first cycles beyond the limits, no time left in the cycle: none", {0.25, 0.0, 0.0}, {0.05, 0.0, 0.0},
       false, 0.0, &tiny, false, true, Kind::NONE},
      // Joint speed limits given (movec, servoc) change nothing: where the
      // tool rest cannot start, the runtime brakes the arm along its speeds.
      {"first cycles beyond the limits, joint speed limits given: the cycle at the end speed", {0.2, 0.05, 0.0},
       {0.04, 0.03, 0.0}, true, 0.0011, &tiny, true, true, Kind::CYCLE},
      {"at the target already: the cycle at the end speed, at once", {0.25, 0.0, 0.0}, {2e-5, 0.0, 0.0}, false,
       0.0013, &aMax, false, false, Kind::CYCLE},
      {"at the target already, joint speed limits given: the cycle at the end speed, at once", {0.25, 0.0, 0.0},
       {2e-5, 0.0, 0.0}, true, 0.0013, &aMax, true, false, Kind::CYCLE},
      {"no joint limits: the tool rest at once", {0.25, 0.0, 0.0}, {0.05, 0.0, 0.0}, false, 0.0009, nullptr, false,
       false, Kind::TOOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const runtime::Setpoint last = moving(c.speed);
    const Transform3d target = toolAt(last, c.offset);
    const Vector6d* speeds = c.speedLimits ? &vMax : nullptr;
    WholePlan whole(last, target, 1.2, 0.25, c.arc, c.timeLeft, tcp, links, c.aMax);
    ASSERT_EQ(whole.kind, c.kind) << "the case is not the one it says";

    builtin::ToolRestHandOver handOver;
    runtime::IMotionRest* registered =
        handOver.handOver(last, target, 1.2, 0.25, c.arc, c.timeLeft, tcp, links, c.aMax, speeds);
    EXPECT_EQ(registered == &handOver, c.pending);
    EXPECT_EQ(handOver.isPending(), c.pending);
    runtime::IMotionRest* rest = registered == nullptr ? nullptr : registered->resolve();
    EXPECT_FALSE(handOver.isPending());
    // No rest where the whole plan registered none: the runtime treats that
    // differently from a rest with nothing left.
    ASSERT_EQ(rest == nullptr, whole.registered == nullptr);
    EXPECT_EQ(registered == nullptr ? nullptr : registered->resolve(), rest) << "the same answer every time";
    EXPECT_EQ(difference(play(rest), play(whole.registered)), "");
  }
}

TEST_F(ToolRestHandOverTest, AHandOverPlayedDirectlyResolvesFirst) {
  const runtime::Setpoint last = moving(Vector3d(0.25, 0.0, 0.0));
  const Transform3d target = toolAt(last, Vector3d(0.05, 0.0, 0.0));
  WholePlan whole(last, target, 1.2, 0.25, false, 0.0007, tcp, links, &aMax);
  builtin::ToolRestHandOver handOver;
  ASSERT_EQ(handOver.handOver(last, target, 1.2, 0.25, false, 0.0007, tcp, links, &aMax), &handOver);
  EXPECT_TRUE(handOver.hasRest());
  EXPECT_EQ(difference(play(&handOver), play(whole.registered)), "");
}

// movep and movec driven to their blended ends against the real computed
// target, with nothing after them (the program sleeps or ends) or with a
// move that takes over in the same cycle.
class BlendedEndTest : public ToolRestHandOverTest {
 protected:
  BlendedEndTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        movep(&env.arm.conf, &blendtest::toolConf()),
        movec(&env.arm.conf, &blendtest::toolConf()),
        movepDriver(movep, env, env.target, thread, &compliance.scale),
        movecDriver(movec, env, env.target, thread, &compliance.scale) {
    movep.setMoveCompliance(&compliance);
    movec.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    start = env.toolPose(env.target.getSetpoint());
  }

  Vector6d poseAt(const Vector3d& offset) const { return movetest::translatedPose(start, offset); }
  static std::function<void(runtime::ValueStack&)> poses(std::vector<Vector6d> targets, std::vector<double> numbers) {
    return [targets, numbers](runtime::ValueStack& s) {
      for (const Vector6d& p : targets) s.pushPose(p);
      for (double x : numbers) s.pushFloat(x);
    };
  }
  // Cycles until the driver's move ends; the part of the last cycle it left.
  double runToEnd(CycleDriver& driver) {
    for (int i = 0; i < 100000 && !driver.finished(); ++i) {
      env.clock.time += CycleDriver::kPeriod;
      driver.cycle();
    }
    EXPECT_TRUE(driver.finished());
    const movetest::CycleRecord& last = driver.records().back();
    return last.remaining - last.used;
  }

  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  builtin::movep movep;
  builtin::movec movec;
  CycleDriver movepDriver;
  CycleDriver movecDriver;
  Transform3d start;
};

TEST_F(BlendedEndTest, WithNothingAfterItTheRestOfTheWayIsPlayedAsTheWholePlanAtTheEndGaveIt) {
  const Vector6d pa = poseAt(Vector3d(0.04, 0.0, 0.03));
  movepDriver.call(poses({pa}, {1.2, 0.25, 0.01}), 4);
  const double left = runToEnd(movepDriver);
  const runtime::Setpoint end = env.target.getSetpoint();
  EXPECT_TRUE(movep.getRestHandOver().isPending()) << "the start check waits for the runtime";
  WholePlan whole(end, Transform3d(pa), 1.2, 0.25, false, left, tcp, links, &aMax);
  ASSERT_NE(whole.registered, nullptr);
  runtime::IMotionRest* rest = env.target.resolveMotionRest();
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(env.target.getMotionRest(), rest) << "the resolved rest takes the hand-over's place";
  const std::vector<runtime::Setpoint> played = play(rest);
  EXPECT_EQ(difference(played, play(whole.registered)), "");
  ASSERT_FALSE(played.empty());
  EXPECT_LT((env.toolPose(played.back()).translation - Transform3d(pa).translation).norm(), 1e-9);

  // The same for the arc of a movec, from rest.
  env.clock.time += 1.0;
  env.placeArm(kQ0);
  const Vector6d via = poseAt(Vector3d(0.02, 0.02, 0.0));
  const Vector6d pc = poseAt(Vector3d(0.04, 0.0, 0.0));
  movecDriver.call(poses({via, pc}, {1.2, 0.25, 0.01}), 5);
  const double arcLeft = runToEnd(movecDriver);
  const runtime::Setpoint arcEnd = env.target.getSetpoint();
  WholePlan arc(arcEnd, Transform3d(pc), 1.2, 0.25, true, arcLeft, tcp, links, &aMax);
  ASSERT_NE(arc.registered, nullptr);
  runtime::IMotionRest* arcRest = env.target.resolveMotionRest();
  ASSERT_NE(arcRest, nullptr);
  EXPECT_EQ(difference(play(arcRest), play(arc.registered)), "");
}

TEST_F(BlendedEndTest, AMoveThatTakesOverInTheSameCycleLeavesTheRestUnplanned) {
  const Vector6d pa = poseAt(Vector3d(0.04, 0.0, 0.03));
  movepDriver.call(poses({pa}, {1.2, 0.25, 0.01}), 4);
  const double left = runToEnd(movepDriver);
  ASSERT_NE(env.target.getMotionRest(), nullptr);
  ASSERT_TRUE(movep.getRestHandOver().isPending());
  // movec starts in the cycle movep ended in, with the part it left.
  const movetest::CycleRecord first = movecDriver.callMidCycle(
      poses({poseAt(Vector3d(0.02, 0.02, 0.0)), poseAt(Vector3d(0.04, 0.0, 0.0))}, {1.2, 0.25, 0.0}), 5, left);
  EXPECT_TRUE(first.updated);
  EXPECT_EQ(env.target.getMotionRest(), nullptr) << "the take-over's write forgets the rest";
  EXPECT_EQ(env.target.resolveMotionRest(), nullptr);
  EXPECT_TRUE(movep.getRestHandOver().isPending()) << "nothing of the rest was planned";
}

}  // namespace
