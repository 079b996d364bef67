// The starts of movec and movep probe and look ahead over their moves with
// the direct joint solve (trajectory::LookAheadSolve); the cycles that move
// the arm keep the pseudo-inverse. A start planned so moves the arm as one
// probed with the pseudo-inverse: every cycle's setpoint of the whole move
// (and the rest a blended end hands over) within 1e-9, the same number of
// cycles, the same slow-down (to the resolution of its fit) and the same
// choice of stopping first.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "math/FixedVector.h"
#include "vkcontrol/builtin/Movec.h"
#include "vkcontrol/builtin/Movep.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"

namespace {

using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using movetest::CycleDriver;

class NoLimiting : public builtin::IMotionLimiting {
 public:
  bool isLimiting() override { return false; }
};

// What one start and the cycles to its end gave.
struct Run {
  std::vector<runtime::Setpoint> setpoints;
  double stretch = 1.0;
  bool finished = false;
};

using Arguments = std::function<void(runtime::ValueStack&)>;
// The target of a case, from the tool's pose at home.
using Target = std::function<Arguments(const Transform3d& home)>;

template <class Move>
Run runStart(const Vector6d& twist, const Target& target, int given, bool lookAheadSolve) {
  trajectory::LookAheadSolve::setEnabled(lookAheadSolve);
  movetest::ContinuationEnvironment env;
  // A start that first brings the arm to rest asks for the safety's stops.
  speedtest::FakeSafetyStops stops;
  ON_CALL(env.clock, getSafetyStopAccessor()).WillByDefault(::testing::ReturnRef(stops));
  movetest::FakeMoveCompliance compliance;
  NoLimiting limiting;
  runtime::Thread thread(nullptr, nullptr, 1, 0x1000, false);
  Move move(&env.arm.conf, &blendtest::toolConf());
  CycleDriver driver(move, env, env.target, thread, &compliance.scale);
  move.setMoveCompliance(&compliance);
  if constexpr (requires { move.setMotionLimiting(&limiting); }) move.setMotionLimiting(&limiting);
  const math::Q q(zztest::kHome);
  env.placeArm(zztest::kHome, kinematics::inverseVelocity(q, twist, env.arm.tcp, env.arm.links));
  env.target.getBlendBuilder().clearBlendPending();
  const Transform3d home = env.toolPose(env.target.getSetpoint());
  Run run;
  driver.call(target(home), given);
  run.finished = driver.runToEnd(20000);
  // A blended end's rest, as the runtime plays it when nothing takes over.
  runtime::IMotionRest* rest = env.target.getMotionRest();
  for (int i = 0; rest != nullptr && i < 20000 && rest->hasRest(); ++i) {
    runtime::Setpoint sp;
    if (!rest->stepRest(CycleDriver::kPeriod, sp)) break;
    run.setpoints.push_back(sp);
  }
  for (const movetest::CycleRecord& r : driver.records()) run.setpoints.push_back(r.setpoint);
  if constexpr (requires { move.getStretch(); }) run.stretch = move.getStretch();
  trajectory::LookAheadSolve::setEnabled(true);
  return run;
}

Arguments movecArgs(const Vector6d& via, const Vector6d& end, double a, double v, double r = 0.0) {
  return [=](runtime::ValueStack& s) {
    s.pushPose(via);
    s.pushPose(end);
    s.pushFloat(a);
    s.pushFloat(v);
    s.pushFloat(r);
    s.pushInt(0);
  };
}

Arguments movepArgs(const Vector6d& target, double a, double v, double r = 0.0) {
  return [=](runtime::ValueStack& s) {
    s.pushPose(target);
    s.pushFloat(a);
    s.pushFloat(v);
    s.pushFloat(r);
  };
}

Vector6d at(const Transform3d& home, const Vector3d& offset) { return movetest::translatedPose(home, offset); }

Target turned(double x, double rz, double a, double v, double r = 0.0) {
  return [=](const Transform3d& home) {
    Transform3d t = home * Transform3d(Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, rz));
    t.translation = home.translation + Vector3d(x, 0.0, 0.0);
    return movepArgs(t.toPose(), a, v, r);
  };
}

struct Case {
  const char* name;
  bool circular;
  Vector6d twist;
  Target target;
};

void expectSameMotion(const Case& c) {
  SCOPED_TRACE(c.name);
  const int given = c.circular ? 6 : 4;
  const Run exact = c.circular ? runStart<builtin::movec>(c.twist, c.target, given, false)
                               : runStart<builtin::movep>(c.twist, c.target, given, false);
  const Run fast = c.circular ? runStart<builtin::movec>(c.twist, c.target, given, true)
                              : runStart<builtin::movep>(c.twist, c.target, given, true);
  ASSERT_EQ(exact.finished, fast.finished);
  ASSERT_EQ(exact.setpoints.size(), fast.setpoints.size());
  ASSERT_GT(exact.setpoints.size(), 5u);
  EXPECT_NEAR(exact.stretch, fast.stretch, 4e-9 * exact.stretch);
  double position = 0.0;
  double speed = 0.0;
  for (std::size_t i = 0; i < exact.setpoints.size(); ++i) {
    const runtime::Setpoint& e = exact.setpoints[i];
    const runtime::Setpoint& f = fast.setpoints[i];
    for (unsigned j = 0; j < 6; ++j) {
      position = std::fmax(position, std::fabs(e.positions.getTotalAngle(j) - f.positions.getTotalAngle(j)));
      speed = std::fmax(speed, std::fabs(e.speeds[j] - f.speeds[j]));
    }
  }
  std::printf("%-52s cycles %5zu stretch %.12f (%+.1e) position %.1e rad speed %.1e rad/s\n", c.name,
              exact.setpoints.size(), exact.stretch, fast.stretch - exact.stretch, position, speed);
  // The slow-down is fitted by bisection to 2^-30 of itself: probes that
  // agree to the rounding can end a bisection step apart (about 1e-9 of
  // the stretch), which moves the joints' speeds by a few 1e-9 rad/s.
  EXPECT_LE(position, 1e-9);
  EXPECT_LE(speed, 1e-8);
}

TEST(ToolMoveLookAheadSolve, StartsMoveTheArmAsWithThePseudoInverse) {
  const Target tight = [](const Transform3d& h) {
    return movecArgs(at(h, Vector3d(0.045417, 0.101250, 0.0)), at(h, Vector3d(0.090834, 0.0, 0.042177)), 3.2824,
                     1.3211);
  };
  const Target wide = [](const Transform3d& h) {
    return movecArgs(at(h, Vector3d(0.05, 0.1, 0.0)), at(h, Vector3d(0.1, 0.15, 0.0)), 1.2, 0.25);
  };
  const Target wideBlended = [](const Transform3d& h) {
    return movecArgs(at(h, Vector3d(0.05, 0.1, 0.0)), at(h, Vector3d(0.1, 0.15, 0.0)), 1.2, 0.25, 0.02);
  };
  const Target straight = [](const Transform3d& h) { return movepArgs(at(h, Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25); };
  const Target straightBlended = [](const Transform3d& h) {
    return movepArgs(at(h, Vector3d(0.08, 0.0, 0.0)), 1.2, 0.25, 0.01);
  };
  const Target side = [](const Transform3d& h) { return movepArgs(at(h, Vector3d(0.05, 0.05, 0.0)), 1.2, 0.25); };
  const std::vector<Case> cases = {
      {"movec tight arc from rest (slowed)", true, Vector6d(), tight},
      {"movec tight arc from motion (slowed)", true, Vector6d(0.0, 0.03, 0.0, 0.0, 0.0, 0.0), tight},
      {"movec tight arc too fast (stops first)", true, Vector6d(0.0, 0.3, 0.0, 0.0, 0.0, 0.0), tight},
      {"movec wide arc from motion", true, Vector6d(0.0, 0.1, 0.0, 0.0, 0.0, 0.0), wide},
      {"movec wide arc from a turning motion, blended end", true, Vector6d(0.0, 0.1, 0.0, 0.0, 0.0, 0.3),
       wideBlended},
      {"movep straight ahead from motion", false, Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0), straight},
      {"movep straight ahead from motion, blended end", false, Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0),
       straightBlended},
      {"movep large turn from motion (slowed)", false, Vector6d(0.02, 0.0, 0.0, 0.0, 0.0, 0.0),
       turned(0.03, 0.2, 1.2, 0.25)},
      {"movep large turn from a turning motion", false, Vector6d(0.05, 0.0, 0.0, 0.0, 0.0, 0.4),
       turned(0.05, 0.3, 1.2, 0.25)},
      {"movep large turn from rest (slowed)", false, Vector6d(), turned(0.03, 0.6, 1.2, 0.25)},
      {"movep to the side from motion", false, Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0), side},
  };
  for (const Case& c : cases) expectSameMotion(c);
}

}  // namespace
