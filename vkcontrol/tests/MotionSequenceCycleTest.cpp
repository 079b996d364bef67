// Random programs of every kind of move, run through the runtime machine's
// control cycle on the simulated arm of the sample configuration with the
// controller's own builtins, while the user pauses and resumes them, moves
// the speed slider, stops them and replaces them with the next program.
// After every cycle the commanded setpoint is checked against the one before
// with the exact bounds of the real-time stream checker
// (vkcontrol/tests/motion_stream.py):
//   - |qd| within the enforced joint speed limit (the smaller of the joint
//     file's v_max and the safety's maxJointSpeed) plus 0.5 %;
//   - |qd - qd_prev| <= a_max T + j T^2 / 2, j = a_max / 0.05 s the jerk of
//     an acceleration ramp at the full limit;
//   - |dq - qd_prev T| <= a_max T^2 / 2 + j T^3 / 6, or a step with the new
//     speed, |dq - qd T| <= 1e-6 rad;
// with a slack for rounding only. No protective stop, no path sanity failure;
// every program ends (a script error ends it too: a target the arm cannot
// reach is the program's fault, not the cycle's) and the arm comes to rest.
//
// The moves: movej, movel, movep, movec, servoj, servoc, servol, speedj,
// speedl, stopj, stopl and pathj, at speeds up to the limits, joint moves of
// 0.01 to 1 rad, tool moves of 1 mm to 0.3 m, blend radii up to the segment
// length. Each program starts with a joint move back near the start pose,
// so the arm stays in its work space. The seeds are fixed below; a failure
// prints the seed, the program and the cycle.
//
// A program that ends by itself (no stop, no replacement, no pause that
// drops it, no script error) leaves the arm at rest at its last move's
// target: the program writes that target into shared variables (vk_end_kind
// 0 joints, 1 a tool pose, 2 a blended movec's end point, -1 none: the last
// motion was a speed, a stop or a servo stream), and the test compares it
// with where the arm stands. A blended movec that ends moving with too little
// way left to rest on is braked by the runtime along its speeds: from its
// return on no joint turns back and the tool never steps back along its way,
// and it stands within the brake's reach of its end point.
//
// VK_MOTION_SEQUENCES sets the number of programs per seed (default 40, 6
// under the sanitizers); VK_MOTION_SEEDS (a comma list) the seeds instead of
// the fixed ones; VK_MOTION_SKIP the kinds left out; with VK_MOTION_SURVEY
// set every program runs and each fault is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include <vector>

#include "driverH5/safety/Setup.h"
#include "math/Quaternion.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/tests/CheckedArmCycle.h"
#include "vkcontrol/runtime/vm/NumberValue.h"

namespace {

namespace run_state = runtime::run_state;
using namespace motioncheck;

constexpr unsigned kSeeds[] = {20261228u, 108u, 4242u};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultPrograms = 6;
#else
constexpr int kDefaultPrograms = 40;
#endif

// The end-target tolerances: a joint move ends on its target but for
// rounding. A tool move's joint speeds are integrated over the cycles and
// pulled back onto the path's pose every step where the path knows it (its
// position always, its orientation once the turn to the target is aimed for
// the last time), so it ends on the target's position and orientation but
// for rounding.
constexpr double kJointTargetTolerance = 1e-9;
constexpr double kToolPositionTolerance = 1e-9;
constexpr double kToolRotationTolerance = 1e-9;

std::vector<unsigned> seeds() {
  std::vector<unsigned> out;
  if (const char* text = std::getenv("VK_MOTION_SEEDS")) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
      if (!item.empty()) out.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
    }
  }
  if (out.empty()) out.assign(std::begin(kSeeds), std::end(kSeeds));
  return out;
}

int programCount() {
  const char* text = std::getenv("VK_MOTION_SEQUENCES");
  if (text == nullptr) return kDefaultPrograms;
  const int n = std::atoi(text);
  return n > 0 ? n : kDefaultPrograms;
}


TEST(MotionStepCheck, TheExactBoundsOfTheStreamChecker) {
  // a_max 40: a speed step up to 0.0816 rad/s, a position step 8.107e-5 rad
  // from the speed before, or the new speed's step to 1e-6 rad.
  const double T = kPeriod;
  EXPECT_EQ(checkJointStep(0, 0, 0.5, 0.5 * T, 0.5, 40, 3.3), "");
  EXPECT_EQ(checkJointStep(0, 0, 0.5, 0.58 * T, 0.58, 40, 3.3), "") << "a step with the new speed";
  EXPECT_EQ(checkJointStep(0, 0, 0.5, 0.54 * T, 0.58, 40, 3.3), "") << "the mean of the two speeds";
  EXPECT_NE(checkJointStep(0, 0, 0.5, 0.5 * T, 0.5817, 40, 3.3), "") << "a speed step of 0.0817";
  EXPECT_NE(checkJointStep(0, 0, 0.5, 0.5 * T + 8.2e-5, 0.5, 40, 3.3), "") << "a double advance";
  EXPECT_NE(checkJointStep(0, 0, 0.5, 0.0, 0.5, 40, 3.3), "") << "a position held while moving";
  EXPECT_NE(checkJointStep(0, 0, 3.3, 3.32 * T, 3.32, 40, 3.3), "") << "0.6 % over the speed limit";
}

struct MotionSequences : machinetest::CheckedArmCycle {
  MotionSequences() { home = lastQ; }

  // A number the program left in a shared variable; NaN when there is none.
  double sharedNumber(const std::string& name) {
    runtime::SharedVariables& shared = rig.machine->getSharedVariables();
    const std::pair<std::int32_t, bool> found = shared.find(name);
    if (!found.second) return std::nan("");
    const std::int32_t position = shared.getPosition(found.first);
    if (position < 0) return std::nan("");
    const runtime::const_ref_val value = shared.getValueStack().at(static_cast<std::uint32_t>(position));
    if (value.kind != runtime::ValueKind::Number) return std::nan("");
    return runtime::numberAsDouble(value.data);
  }

  // Where the arm stands against the last move's target the program
  // recorded: "" when it is there (or the program recorded none), else the
  // distance. Kind 2 is a blended movec's end point: the arm rests there
  // where the way left lets its rest stop on it, else the runtime brakes it
  // along its speeds (BrakedEnd).
  std::string endTargetProblem() {
    const double kind = sharedNumber("vk_end_kind");
    if (!(kind >= 0.0)) return "";
    math::Vector6d target;
    for (int j = 0; j < 6; ++j) target[j] = sharedNumber("vk_end" + std::to_string(j));
    std::ostringstream problem;
    problem.precision(12);
    if (kind == 0.0) {
      const math::Vector6d q = rig.simArm->getTargetJointPositions(0).toVector();
      for (int j = 0; j < 6; ++j) {
        if (!(std::fabs(q[j] - target[j]) <= kJointTargetTolerance)) {
          problem << "joint " << j << " at " << q[j] << ", its target " << target[j] << " (off by "
                  << q[j] - target[j] << " rad)";
          break;
        }
      }
      return problem.str();
    }
    const math::Transform3d at(rig.simArm->getTargetTcpPose(0));
    const math::Transform3d goal(target);
    const double off = (at.translation - goal.translation).norm();
    const double turn = math::rotationMatrixToRotationVector(at.rotation.transpose() * goal.rotation).norm();
    if (!(off <= kToolPositionTolerance) || !(turn <= kToolRotationTolerance)) {
      // A blended movec at the end (kind 2) that the runtime braked stands
      // within the brake's reach instead.
      if (kind == 2.0 && braked.started) return brakedEndProblem();
      problem << "tool " << off << " m and " << turn << " rad from its target pose";
    }
    return problem.str();
  }

  // A blended last tool move that ends moving with too little way left to
  // rest on: the runtime brakes the arm along the speeds it has, from the
  // cycle after the call returned (the program sets vk_after to 1 right
  // after the call). From there on the joints only slow down: no joint's
  // speed changes sign (below 1e-4 rad/s excepted), the tool's progress
  // along the way it went when the brake began never goes back, and the arm
  // stands where the brake takes it (brakeDistance). Empty fault: all held.
  struct BrakedEnd {
    bool watch = false;
    bool started = false;
    math::Vector6d qd0;
    math::Vector3d p0, u;
    math::Rotation3d r0;
    double v0 = 0.0;
    double w0 = 0.0;
    double speed0 = 0.0;
    double progress = 0.0;
    int cycles = 0;
    std::string fault;
  };
  BrakedEnd braked;

  static math::Vector3d tcpPosition(const math::Vector6d& pose) { return math::Vector3d(pose[0], pose[1], pose[2]); }

  void watchBrakedEnd() {
    BrakedEnd& b = braked;
    if (!b.watch || !b.fault.empty()) return;
    const math::Vector3d p = tcpPosition(rig.simArm->getTargetTcpPose(0));
    const bool marked = sharedNumber("vk_after") == 1.0;
    // A motion after the marked call: the brake's watch ends with it.
    if (b.started && !marked) b.started = false;
    if (!b.started) {
      if (!marked) return;
      b.started = true;
      b.qd0 = lastQd;
      b.p0 = p;
      const math::Vector6d w = rig.simArm->getTargetTcpSpeed(0);
      const math::Vector3d l(w[0], w[1], w[2]);
      b.v0 = l.norm();
      b.w0 = math::Vector3d(w[3], w[4], w[5]).norm();
      b.r0 = math::Transform3d(rig.simArm->getTargetTcpPose(0)).rotation;
      b.speed0 = lastQd.norm();
      b.u = b.v0 > 0.0 ? l / b.v0 : math::Vector3d();
      b.progress = 0.0;
      return;
    }
    std::ostringstream out;
    out.precision(9);
    for (int j = 0; j < 6; ++j) {
      if (std::fabs(lastQd[j]) >= 1e-4 && lastQd[j] * b.qd0[j] < 0.0) {
        out << "joint " << j << " turned from " << b.qd0[j] << " to " << lastQd[j] << " rad/s while braking";
        b.fault = out.str();
        return;
      }
    }
    const double progress = math::dot(p - b.p0, b.u);
    if (progress < b.progress - 1e-9) {
      out << "the tool went back by " << b.progress - progress << " m along its way while braking";
      b.fault = out.str();
      return;
    }
    b.progress = progress;
    if (lastQd.norm() > 0.0) ++b.cycles;
  }

  // The farthest the brake may take the tool from where it began: the
  // joint speeds fall together, their norm by the largest joint
  // acceleration a_b per second (the runtime's brake along the speeds), so
  // the brake lasts t_s = |qd0| / a_b and the tool's speed falls from v0
  // about linearly to 0 with it: v0 t_s / 2, and one cycle's way v0 T for
  // the discrete start and the change of the arm's Jacobian over the
  // millimetres braked.
  double brakeDistance() const {
    const double ab = *std::max_element(aMax, aMax + 6);
    return braked.v0 * (braked.speed0 / ab) / 2.0 + braked.v0 * kPeriod;
  }

  // Where a braked end stands against the last move's target: "" when it
  // is within the brake's reach of where the brake began (brakeDistance,
  // and for the orientation w0 t_s / 2 + w0 T alike), else the distances.
  std::string brakedEndProblem() {
    if (!braked.started) return "the brake was never marked";
    math::Vector6d target;
    for (int j = 0; j < 6; ++j) target[j] = sharedNumber("vk_end" + std::to_string(j));
    const math::Transform3d goal(target);
    const math::Transform3d at(rig.simArm->getTargetTcpPose(0));
    const double ab = *std::max_element(aMax, aMax + 6);
    const double ts = braked.speed0 / ab;
    const double before = (braked.p0 - goal.translation).norm();
    const double off = (at.translation - goal.translation).norm();
    const double turnBefore = math::rotationMatrixToRotationVector(braked.r0.transpose() * goal.rotation).norm();
    const double turn = math::rotationMatrixToRotationVector(at.rotation.transpose() * goal.rotation).norm();
    const double reach = brakeDistance();
    const double turnReach = braked.w0 * ts / 2.0 + braked.w0 * kPeriod;
    std::ostringstream problem;
    problem.precision(6);
    // A brake along the joints' speeds bends the tool's path by second-order
    // amounts, so a tool that was not turning still turns a few nanoradians
    // (5e-9 rad seen over a 4 mm brake): that much is allowed beyond w0's reach.
    constexpr double kBrakeTurnAllowance = 1e-8;
    if (!(off <= before + reach + 1e-9) || !(turn <= turnBefore + turnReach + kBrakeTurnAllowance)) {
      problem << "tool " << off << " m and " << turn << " rad from its target pose, the brake began " << before
              << " m and " << turnBefore << " rad from it and reaches " << reach << " m and " << turnReach
              << " rad";
    }
    std::printf("braked end: began %.6g m from the target at %.6g m/s, went %.6g m on, stands %.6g m from it "
                "(reach %.6g m) in %d cycles (t_s %.4g s)\n",
                before, braked.v0, braked.progress, off, reach, braked.cycles, ts);
    return problem.str();
  }

  // One cycle, then the setpoint checks; the first problem found, or "".
  std::string cycle() {
    ++cycles;
    std::string problem = checkedCycle();
    watchBrakedEnd();
    const math::Vector6d& q = lastQ;
    const math::Vector6d& qd = lastQd;
    // Who commanded it: the motion id of the computed target's setpoint.
    if (!problem.empty()) {
      problem += " (setpoint code " +
                 std::to_string(rig.machine->getEnvironment().computedTarget().getSetpoint().targetCode) +
                 ", run state " + std::to_string(state()) + ")";
    }
    if (trace_) {
      std::printf("%ld state %d code %d scale %.6f q", cycles, state(),
                  rig.machine->getEnvironment().computedTarget().getSetpoint().targetCode,
                  rig.compliance.getComplianceResult().getScale());
      for (int j = 0; j < 6; ++j) std::printf(" %.9f", q[j]);
      std::printf(" qd");
      for (int j = 0; j < 6; ++j) std::printf(" %.6f", qd[j]);
      const math::Vector6d tcp = rig.simArm->getTargetTcpPose(0);
      std::printf(" tcp %.6f %.6f %.6f\n", tcp[0], tcp[1], tcp[2]);
    }
    return problem;
  }

  // What the user does during a run.
  enum Event { STOP = 0, PAUSE = 1, SLIDER = 2, REPLACE = 3 };
  struct Run {
    std::string fault;   // the first cycle's problem, or ""
    bool ended = false;  // reached Stopped and came to rest
    bool raised = false; // the event was raised (the program still ran)
    // A stop, a pause the program never ran on from, a replacement or a
    // script error: the program may end short of its last target.
    bool endedShort = false;
    std::string offTarget;  // the end check's problem, or ""
  };

  // Runs the program (already compiled and started by start()) cycle by
  // cycle; at cycle `at` the event `what` (a pause is resumed resumeAfter
  // cycles later, once Paused; the slider goes to `slider`). Any other
  // event number: none.
  Run run(int what, int at, int resumeAfter, double slider, utility::LogCapture& log) {
    Run r;
    int pausedAt = -1;
    bool pauseSeen = false, runAfterPause = false;
    rig.machine->setTargetSpeedFraction(1.0);
    for (int c = 0; c < 30000 && !r.ended; ++c) {
      r.fault = cycle();
      if (!r.fault.empty()) {
        r.fault = "cycle " + std::to_string(c) + ": " + r.fault;
        return r;
      }
      if (c == at && state() == run_state::RUNNING) {
        r.raised = what >= STOP && what <= REPLACE;
        if (what == STOP) rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::STOP);
        if (what == PAUSE) {
          rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::PAUSE_FLAG0);
          pausedAt = c;
        }
        if (what == SLIDER) rig.machine->setTargetSpeedFraction(slider);
        if (what == REPLACE) {
          r.endedShort = true;
          return r;
        }
      }
      if (state() == run_state::PAUSING || state() == run_state::PAUSED) pauseSeen = true;
      if (pauseSeen && state() == run_state::RUNNING) runAfterPause = true;
      if (pausedAt >= 0 && state() == run_state::PAUSED && c >= pausedAt + resumeAfter) {
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::RESUME);
        pausedAt = -1;
      }
      r.ended = c > 1 && state() == run_state::STOPPED;
    }
    if (!r.ended) {
      r.fault = "never ended";
      return r;
    }
    r.ended = false;
    for (int c = 0; c < 2000 && !r.ended; ++c) {
      r.fault = cycle();
      if (!r.fault.empty()) {
        r.fault = "after its end: " + r.fault;
        return r;
      }
      r.ended = lastQd.norm() <= 1e-9;
    }
    if (!r.ended) {
      r.fault = "left the arm moving";
      return r;
    }
    r.endedShort = (r.raised && what == STOP) || (pauseSeen && !runAfterPause) || log.contains("Runtime error");
    if (!r.endedShort) r.offTarget = endTargetProblem();
    return r;
  }

  math::Vector6d home;
  long cycles = 0;
  // VK_MOTION_TRACE: every cycle's setpoint printed.
  bool trace_ = std::getenv("VK_MOTION_TRACE") != nullptr;
};

// The kinds left out unless VK_MOTION_SKIP says otherwise: none, every kind
// is drawn (a comma list of kind numbers here would leave them out).
constexpr const char* kDefaultSkip = "";

// The lines that record the last move's target before it is called: kind 0
// joint positions, 1 a tool pose (both in the variable named), -1 none.
std::string endTargetLines(int kind, const char* var) {
  std::ostringstream out;
  out << "  vk_end_kind = " << kind << "\n  vk_after = 0\n";
  if (kind >= 0) {
    for (int j = 0; j < 6; ++j) out << "  vk_end" << j << " = " << var << "[" << j << "]\n";
  }
  return out.str();
}

// The shared variables of the end target, declared at a program's start.
std::string endTargetDeclarations() {
  std::ostringstream out;
  out << "  global_shared vk_end_kind = -1\n";
  out << "  global_shared vk_after = 0\n";
  for (int j = 0; j < 6; ++j) out << "  global_shared vk_end" << j << " = 0\n";
  return out.str();
}

// The generator: one program of two to five moves of random kinds and sizes.
class ProgramDraw {
 public:
  // vTop: the highest joint speed drawn, well above the enforced limit: a
  // movej asking more must still run within it.
  ProgramDraw(std::mt19937& rng, const math::Vector6d& home, double vTop) : rng_(rng), home_(home), vTop_(vTop) {}

  std::string program(int index) {
    std::ostringstream p;
    p << "def m" << index << "():\n";
    p << endTargetDeclarations();
    // Back near the start pose, at a random joint speed.
    p << "  q = " << list(near(0.05)) << "\n" << endTarget(0, "q");
    p << "  movej(q, a=" << uniform(1.0, 20.0) << ", v=" << uniform(0.3, vTop_) << ")\n";
    const int n = std::uniform_int_distribution<int>(2, 5)(rng_);
    for (int i = 0; i < n; ++i) statement(p);
    p << "end\n";
    return p.str();
  }

 private:
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }
  double sign() { return chance(0.5) ? 1.0 : -1.0; }
  // A size drawn evenly on a log scale between lo and hi.
  double size(double lo, double hi) { return lo * std::exp(uniform(0.0, std::log(hi / lo))); }

  static std::string list(const math::Vector6d& q) {
    std::ostringstream out;
    out.precision(9);
    out << "[";
    for (int j = 0; j < 6; ++j) out << (j ? ", " : "") << q[j];
    out << "]";
    return out.str();
  }
  math::Vector6d near(double spread) {
    math::Vector6d q = home_;
    for (int j = 0; j < 6; ++j) q[j] += uniform(-spread, spread);
    return q;
  }
  // A joint offset: the base and the wrists up to 1 rad, shoulder and elbow
  // up to 0.3 rad (the tool stays above the floor plane).
  std::string jointOffset(const char* var) {
    std::ostringstream out;
    const int joint = std::uniform_int_distribution<int>(0, 5)(rng_);
    const double most = (joint == 1 || joint == 2) ? 0.3 : 1.0;
    out << "  " << var << "[" << joint << "] = " << var << "[" << joint << "] + " << sign() * size(0.01, most) << "\n";
    if (chance(0.5)) {
      const int other = std::uniform_int_distribution<int>(3, 5)(rng_);
      out << "  " << var << "[" << other << "] = " << var << "[" << other << "] + " << sign() * size(0.01, 0.5)
          << "\n";
    }
    return out.str();
  }
  // A tool offset of 1 mm to 0.3 m (x and y up to 0.15 m each, z up to
  // 0.1 m), with a small turn at times.
  // `along`, when given, is the offset of the via point before it: an
  // offset pointing back against it is turned round (see the movec draw).
  std::string toolOffset(const char* var, double* drawn = nullptr, const double* along = nullptr) {
    std::ostringstream out;
    double offset[3] = {0.0, 0.0, 0.0};
    const int axis = std::uniform_int_distribution<int>(0, 2)(rng_);
    const double most = axis == 2 ? 0.1 : 0.15;
    offset[axis] = sign() * size(0.001, most);
    int other = -1;
    if (chance(0.3)) {
      other = (axis + 1) % 3;
      offset[other] = sign() * size(0.001, 0.1);
    }
    if (along != nullptr && offset[0] * along[0] + offset[1] * along[1] + offset[2] * along[2] < 0.0) {
      for (double& o : offset) o = -o;
    }
    out << "  " << var << "[" << axis << "] = " << var << "[" << axis << "] + " << offset[axis] << "\n";
    if (other >= 0) {
      out << "  " << var << "[" << other << "] = " << var << "[" << other << "] + " << offset[other] << "\n";
    }
    if (drawn != nullptr) std::copy(offset, offset + 3, drawn);
    return out.str();
  }
  static std::string endTarget(int kind, const char* var) { return endTargetLines(kind, var); }

  // The lowest the tool centre point may go: the floor plane (z = -0.2 m)
  // plus the tool sphere's reach below the flange (its centre 0.1 m out
  // along the tool, radius 0.05 m), and 0.02 m for the plane check's look
  // ahead.
  static constexpr double kLowestTool = -0.2 + 0.15 + 0.02;

  // A speedl(xd, a, t) drawn as it is, written so that its motion stays
  // above kLowestTool; the program decides when it runs, from where the
  // tool is and how it moves then (a blended move before it may hand it a
  // speed towards the floor). The way down is bounded by the largest
  // downward speed of the move (the tool's now, or xd's) over the move's
  // time and its ramp, and the stop from it with stopA (the stopl after it,
  // or the move's own a). Where that does not fit above kLowestTool, xd is
  // turned upwards, a raised (within the drawn range, up to 2 m/s^2) so the
  // ramp turns the tool's way down round within the room, and t made at
  // least the ramp, so that the move ends going up or level; where even
  // that cannot fit, the speed move and its stopl are left out (the motion
  // before it plays to its end). The speeds drawn stay as they are, up to
  // their direction.
  static std::string speedlClearOfTheFloor(const math::Vector6d& xd, double a, double t, double stopA, bool stop) {
    std::ostringstream out;
    out << "  xd = " << list(xd) << "\n  sa = " << a << "\n  st = " << t << "\n"
        << "  v = get_target_tcp_speed()\n  p = get_target_tcp_pose()\n"
        << "  room = p[2] - " << kLowestTool << "\n"
        << "  w = 0 - v[2]\n  if w < 0:\n    w = 0\n  end\n"
        << "  down = w\n  if 0 - xd[2] > down:\n    down = 0 - xd[2]\n  end\n"
        << "  dv = sqrt((xd[0] - v[0]) * (xd[0] - v[0]) + (xd[1] - v[1]) * (xd[1] - v[1]) + (xd[2] - v[2]) * "
           "(xd[2] - v[2]))\n"
        << "  clear = True\n"
        << "  if down * (st + dv / sa) + down * down / (2 * " << stopA << ") > room:\n"
        << "    if xd[2] < 0:\n      xd[2] = 0 - xd[2]\n    end\n"
        << "    dv = sqrt((xd[0] - v[0]) * (xd[0] - v[0]) + (xd[1] - v[1]) * (xd[1] - v[1]) + (xd[2] - v[2]) * "
           "(xd[2] - v[2]))\n"
        << "    if room <= 0:\n      clear = False\n    elif w * dv / (2 * room) > 2.0:\n      clear = False\n"
        << "    elif w * dv / (2 * room) > sa:\n      sa = w * dv / (2 * room)\n    end\n"
        << "    if dv / sa > st:\n      st = dv / sa\n    end\n"
        << "  end\n"
        << "  if clear:\n    speedl(xd, a=sa, t=st)\n";
    if (stop) out << "    stopl(" << stopA << ")\n";
    out << "  end\n";
    return out.str();
  }
  std::string radius(double most) { return chance(0.5) ? std::to_string(uniform(0.0, most)) : "0"; }

  void statement(std::ostringstream& p) {
    int kind = std::uniform_int_distribution<int>(0, 13)(rng_);
    if (excluded(kind)) kind = 11;
    switch (kind) {
      case 0:
      case 1:
        p << "  q = get_target_joint_positions()\n" << jointOffset("q") << endTarget(0, "q");
        p << "  movej(q, a=" << uniform(1.0, 30.0) << ", v=" << uniform(0.2, vTop_) << ", r=" << radius(0.05) << ")\n";
        break;
      case 2:
        p << "  p = get_target_tcp_pose()\n" << toolOffset("p") << endTarget(1, "p");
        p << "  movel(p, a=" << uniform(0.5, 4.0) << ", v=" << uniform(0.05, 1.0) << ", r=" << radius(0.03) << ")\n";
        break;
      case 3: {
        // A chain of process moves, blended.
        const int n = std::uniform_int_distribution<int>(1, 3)(rng_);
        const double a = uniform(0.5, 3.0), v = uniform(0.02, 0.5);
        p << "  p = get_target_tcp_pose()\n";
        for (int i = 0; i < n; ++i) {
          p << toolOffset("p") << endTarget(1, "p");
          p << "  movep(p, a=" << a << ", v=" << v << ", r=" << (i + 1 < n ? radius(0.01) : "0") << ")\n";
        }
        break;
      }
      case 4: {
        // The arc from where the tool is through the via point to the end
        // point sweeps 360 degrees less twice the angle at the via point: an
        // end offset that points back against the via's offset (an angle
        // under 90 degrees) would swing the tool around most of a circle of
        // up to a few decimetres, down through the floor plane. The end
        // offset is turned round then, so the arc sweeps at most half a
        // circle about the chord from start to end.
        // A movec whose blend radius is larger than the way from where it
        // starts to its end point has nothing left to move and ends at once:
        // its end is checked only where the way is clearly longer.
        double via[3];
        const std::string viaLines = toolOffset("via", via);
        const std::string endLines = toolOffset("p", nullptr, via);
        const double a = uniform(0.5, 3.0), v = uniform(0.02, 0.5);
        const std::string r = radius(0.005);
        p << "  p = get_target_tcp_pose()\n  via = p\n" << viaLines << "  p = via\n" << endLines;
        if (r == "0") {
          p << endTarget(1, "p");
        } else {
          p << "  if point_dist(get_target_tcp_pose(), p) > " << r << " + 0.001:\n"
            << endTarget(2, "p") << "  else:\n  vk_end_kind = -1\n  end\n";
        }
        p << "  movec(via, p, a=" << a << ", v=" << v << ", r=" << r << ")\n";
        // Where it ends moving, the runtime's brake is watched from here.
        if (r != "0") p << "  vk_after = 1\n";
        break;
      }
      case 5: {
        // A servoj stream: one joint at up to 2 rad/s for up to 0.4 s, its
        // calls one cycle long or a time that splits cycles.
        const int joint = std::uniform_int_distribution<int>(0, 5)(rng_);
        const double speed = sign() * uniform(0.05, joint == 1 || joint == 2 ? 0.5 : 2.0);
        static constexpr double kCallTimes[] = {0.002, 0.002, 0.003, 0.005, 0.0075, 0.011};
        const double t = kCallTimes[std::uniform_int_distribution<int>(0, 5)(rng_)];
        const int calls = std::min(std::uniform_int_distribution<int>(5, 200)(rng_), static_cast<int>(0.4 / t));
        p << endTarget(-1, "") << "  q = get_target_joint_positions()\n  i = 0\n  while i < " << calls << ":\n    q[" << joint << "] = q["
          << joint << "] + " << speed * t << "\n    servoj(q, t=" << t << ")\n    i = i + 1\n  end\n";
        break;
      }
      case 6: {
        const int n = std::uniform_int_distribution<int>(1, 3)(rng_);
        p << "  p = get_target_tcp_pose()\n";
        for (int i = 0; i < n; ++i) {
          // Drawn in the order they are written.
          const std::string offset = toolOffset("p");
          const double a = uniform(0.5, 3.0), v = uniform(0.02, 0.5);
          const std::string r = radius(0.005);
          // A target closer than r to where the call starts is skipped (with
          // a warning): its end is checked only where it is clearly
          // farther, by more than a cycle's way of the tool. A call with
          // r = 0 ends on its target at the profile's speed, as a stream's
          // call does, and the arm brakes beyond it when no call follows:
          // its end is not a place of rest.
          if (r == "0") {
            p << offset << endTarget(-1, "");
          } else {
            p << offset << "  if point_dist(get_target_tcp_pose(), p) > " << r << " + 0.001:\n"
              << endTarget(1, "p") << "  else:\n  vk_end_kind = -1\n  end\n";
          }
          p << "  servoc(p, a=" << a << ", v=" << v << ", r=" << r << ")\n";
        }
        break;
      }
      case 7: {
        // A servol stream along one tool axis.
        const int axis = std::uniform_int_distribution<int>(0, 2)(rng_);
        const double step = sign() * uniform(0.00005, 0.0005);
        const int calls = std::uniform_int_distribution<int>(5, 150)(rng_);
        p << endTarget(-1, "") << "  p = get_target_tcp_pose()\n  i = 0\n  while i < " << calls << ":\n    p[" << axis << "] = p[" << axis
          << "] + " << step << "\n    servol(p, 0.002)\n    i = i + 1\n  end\n";
        break;
      }
      case 8: {
        const int joint = std::uniform_int_distribution<int>(0, 5)(rng_);
        math::Vector6d qd;
        qd[joint] = sign() * uniform(0.05, joint == 1 || joint == 2 ? 0.4 : 1.5);
        p << endTarget(-1, "") << "  speedj(" << list(qd) << ", a=" << uniform(0.5, 10.0) << ", t=" << uniform(0.01, 0.6) << ")\n";
        if (chance(0.5)) p << "  stopj(" << uniform(0.5, 20.0) << ")\n";
        break;
      }
      case 9: {
        math::Vector6d xd;
        xd[std::uniform_int_distribution<int>(0, 2)(rng_)] = sign() * uniform(0.01, 0.2);
        const double a = uniform(0.2, 2.0), t = uniform(0.01, 0.5);
        const bool stop = chance(0.5);
        const double stopA = stop ? uniform(0.2, 3.0) : a;
        p << endTarget(-1, "") << speedlClearOfTheFloor(xd, a, t, stopA, stop);
        break;
      }
      case 10: {
        // pathj through two or three points near the start pose, from the
        // commanded position.
        const int n = std::uniform_int_distribution<int>(2, 3)(rng_);
        p << "  q = get_target_joint_positions()\n  path = [q[0], q[1], q[2], q[3], q[4], q[5]";
        std::ostringstream last;
        for (int i = 1; i < n; ++i) {
          const math::Vector6d q = near(0.2);
          last.str("");
          for (int j = 0; j < 6; ++j) last << (j ? ", " : "") << q[j];
          p << ", " << last.str();
        }
        // Its end: the last point, as the path holds it.
        p << "]\n  q = [" << last.str() << "]\n" << endTarget(0, "q") << "  pathj(path, " << uniform(0.0, 1.0) << ", " << uniform(0.2, 1.0) << ", " << uniform(0.2, 1.0)
          << ")\n";
        break;
      }
      case 11:
        p << "  sleep(" << uniform(0.0, 0.3) << ")\n";
        break;
      case 12:
        p << endTarget(-1, "") << "  stopj(" << uniform(0.5, 20.0) << ")\n";
        break;
      default:
        p << "  sync()\n";
        break;
    }
  }

  // VK_MOTION_SKIP: a comma-separated list of the kinds not drawn (their
  // numbers in statement()); each becomes a sleep. Without it the kinds of
  // kDefaultSkip are left out; VK_MOTION_SKIP= (empty) draws every kind.
  static bool excluded(int kind) {
    const char* given = std::getenv("VK_MOTION_SKIP");
    const char* text = given != nullptr ? given : kDefaultSkip;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
      if (!item.empty() && std::atoi(item.c_str()) == kind) return true;
    }
    return false;
  }

  std::mt19937& rng_;
  math::Vector6d home_;
  double vTop_;
};

// Programs that went wrong before, each with what the user did: every cycle
// within the exact bounds, and the program that ends by itself ends at its
// last move's target.
TEST_F(MotionSequences, ProgramsThatWentWrongBeforeStayWithinTheBoundsAndEndAtTheirTargets) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  struct Case {
    const char* name;
    // Where the arm stands when the program starts (a joint list).
    const char* from;
    const char* body;
    int what, at, resumeAfter;
    double slider;
    // The last move ends moving with too little way left to rest on, and
    // the runtime brakes it ("@b" marks where its call returned): the arm
    // stands within the brake's reach (brakedEndProblem), not at the
    // target.
    bool braked = false;
  };
  const char* only = std::getenv("VK_MOTION_CASE");
  const Case cases[] = {
      // A blended movej at the program's end: its rest is played to the
      // target.
      {"blended_movej_at_the_end",
       "[-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]",
       "  q = [-1.58742982, -1.71307807, -2.15996299, -0.802444414, 1.56812242, -0.0231316138]\n"
       "  movej(q, a=15.8099, v=2.22314)\n"
       "  sleep(0.109947)\n"
       "  q = get_target_joint_positions()\n"
       "  q[4] = q[4] + 0.519462\n"
       "  movej(q, a=28.7903, v=5.13362, r=0)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + 0.0707291\n"
       "@q"
       "  movej(q, a=5.88851, v=6.15376, r=0.004890)\n",
       -1, 0, 0, 1.0},
      // A stop requested during a slow stopl: the stop brakes it with the
      // stop's time scale, the program reaches Stopped with the arm at rest.
      {"stop_during_a_slow_stopl",
       "[-1.7019274314375785, -1.7476502261316185, -2.2101697014484127, -0.80557305508283061, 1.5669799103793951, -0.086360107182254175]",
       "  q = [-1.55831964, -1.72863854, -2.18366572, -0.846376352, 1.57156061, -0.0131117094]\n"
       "  movej(q, a=19.0933, v=5.13801)\n"
       "  stopj(15.6065)\n"
       "  speedl([0.161565383, 0, 0, 0, 0, 0], a=0.632936, t=0.29424)\n"
       "  stopl(0.298463)\n"
       "  sleep(0.0400606)\n",
       STOP, 255, 0, 1.0},
      // speedj and speedl started while a blended movej's rest is played
      // (the movej, a sleep, the speed move).
      {"speedj_while_a_blend_rest_plays",
       "[-1.6261225578054201, -1.5647741567005253, -2.371724082779906, -0.83993081377122536, 1.5940939228070132, -0.023178276957988686]",
       "  q = [-1.5798294, -1.72180996, -2.19741194, -0.852591908, 1.56892576, 0.00657576907]\n"
       "  movej(q, a=2.70052, v=3.94373)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + -0.1078\n"
       "  movej(q, a=5.7809, v=1.73737, r=0.021580)\n"
       "  sleep(0.121322)\n"
       "  speedj([0, 0, 0, 0.723143653, 0, 0], a=5.28295, t=0.436295)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.0840052\n@p"
       "  movel(p, a=1.85168, v=0.983513, r=0)\n",
       -1, 0, 0, 1.0},
      {"speedl_while_a_blend_rest_plays",
       "[-1.5531457766193713, -1.6932376996965166, -2.2713368065468078, -0.83791469764709881, 1.636154502519878, 0.042596001098253414]",
       "  q = [-1.63779365, -1.68545923, -2.22952025, -0.796401323, 1.64025878, -0.055486918]\n"
       "  movej(q, a=9.55485, v=6.03785)\n"
       "  sleep(0.0596044)\n"
       "  q = get_target_joint_positions()\n"
       "  q[4] = q[4] + -0.0806552\n"
       "  q[5] = q[5] + 0.0997655\n"
       "  movej(q, a=13.2073, v=2.52359, r=0.020547)\n"
       "  sleep(0.0278178)\n"
       "  speedl([0, -0.187877721, 0, 0, 0, 0], a=1.10636, t=0.0720373)\n"
       "  sleep(0.0299899)\n",
       -1, 0, 0, 1.0},
      {"speedl_and_stopl_while_a_blend_rest_plays",
       "[-1.5808022815078306, -1.8721994566749238, -2.0112172450565522, -0.89701442137735299, 1.5510333056368708, 0.022355022963377148]",
       "  q = [-1.57311596, -1.71410665, -2.2315519, -0.815147084, 1.63696019, -0.0118245842]\n"
       "  movej(q, a=13.8592, v=4.60049)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + 0.364481\n"
       "  movej(q, a=8.21126, v=4.32535, r=0.042487)\n"
       "  sleep(0.120387)\n"
       "  speedl([0, -0.014674902, 0, 0, 0, 0], a=1.42944, t=0.0571435)\n"
       "  stopl(0.561644)\n"
       "  speedj([0, -0.179496237, 0, 0, 0, 0], a=2.66802, t=0.51736)\n"
       "  stopj(13.7233)\n",
       -1, 0, 0, 1.0},
      // speedj after a sleep that another speedj's rest plays through.
      {"speedj_after_a_speedj_and_a_sleep",
       "[-1.6070252700000003, -1.6994440800000001, -2.1994395799999999, -0.76262577800000031, 1.59952082, -0.072790507899999746]",
       "  q = [-1.57095951, -1.75016112, -2.19473151, -0.855444905, 1.6113202, -0.0422476573]\n"
       "  movej(q, a=10.4444, v=2.74794)\n"
       "  sleep(0.165293)\n"
       "  speedj([0, 0, 0, 0, 0, 0.504224858], a=0.897078, t=0.445656)\n"
       "  sleep(0.0688158)\n"
       "  sleep(0.193153)\n"
       "  speedj([0, 0, 0, 1.32839573, 0, 0], a=7.89108, t=0.089033)\n",
       -1, 0, 0, 1.0},
      // A joint move, a sleep shorter than a cycle, a speedj: the speedj
      // starts inside the cycle in which the sleep ends.
      {"movej_a_short_sleep_then_speedj",
       "[-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]",
       "  movej([-1.5007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310], a=4, v=1.05)\n"
       "  sleep(0.0016)\n"
       "  speedj([0.5, 0, 0, 0, 0, 0], a=6.0, t=0.2)\n"
       "  q = get_target_joint_positions()\n"
       "  q[0] = q[0] - 0.1\n@q"
       "  movej(q, a=4, v=1.05)\n",
       -1, 0, 0, 1.0},
      {"blended_movej_a_short_sleep_then_speedj",
       "[-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]",
       "  movej([-1.3007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310], a=4, v=1.05, r=0.02)\n"
       "  sleep(0.0016)\n"
       "  speedj([0.5, 0, 0, 0, 0, 0], a=6.0, t=0.2)\n"
       "  stopj(5)\n",
       -1, 0, 0, 1.0},
      // A stop while a blended movel's rest plays at the program's end: the
      // stop brakes the rest to standstill.
      {"stop_during_the_rest_of_a_blended_movel_at_the_end",
       "[-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]",
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.1\n"
       "  movel(p, a=1.2, v=0.25, r=0.03)\n",
       STOP, 230, 0, 1.0},
      {"stop_near_the_end_of_a_blended_movel_at_the_end",
       "[-1.6007, -1.7271, -2.2030, -0.8080, 1.5951, -0.0310]",
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.1\n"
       "  movel(p, a=1.2, v=0.25, r=0.03)\n",
       STOP, 190, 0, 1.0},
      // A pause while a speedj ends and a stopj follows.
      {"pause_while_a_speedj_ends_and_a_stopj_follows",
       "[-1.7449227954511137, -1.7011368201263952, -2.2141036097948676, -0.77989552505698612, 1.5787753005392684, "
       "-0.078020318913820219]",
       "  q = [-1.6463769, -1.69722057, -2.23900971, -0.842872157, 1.58567844, -0.0100991933]\n"
       "  movej(q, a=6.89629, v=2.81971)\n"
       "  speedj([0.349725963, 0, 0, 0, 0, 0], a=5.55019, t=0.313546)\n"
       "  stopj(10.2856)\n"
       "  speedj([0, 0.356125726, 0, 0, 0, 0], a=4.2623, t=0.0844373)\n",
       PAUSE, 265, 100, 1.0},
      // A pause during a speedl at the program's end.
      {"pause_during_a_speedl_at_the_end",
       "[-1.5515019700000003, -1.7621152000000002, -2.2202675000000003, -0.76986568299999991, 1.5613186999999999, -0.011756911800000047]",
       "  q = [-1.61544357, -1.74820973, -2.23879016, -0.803692088, 1.580723, -0.0104700759]\n"
       "  movej(q, a=15.5954, v=3.24822)\n"
       "  sleep(0.10447)\n"
       "  speedl([0, 0.195968813, 0, 0, 0, 0], a=1.27655, t=0.287622)\n",
       PAUSE, 232, 100, 1.0},
      // speedl and stopl after a blended movej, paused and resumed.
      {"paused_stopl_after_a_blended_movej",
       "[-1.6114383300000004, -1.7432639700000001, -2.2300775499999999, -0.78437651299999978, 1.5927335, -0.068418923600000348]",
       "  q = [-1.63960585, -1.71457607, -2.23555017, -0.828921176, 1.55782905, -0.0308234396]\n"
       "  movej(q, a=6.73111, v=3.47077)\n"
       "  sleep(0.205206)\n"
       "  q = get_target_joint_positions()\n"
       "  q[1] = q[1] + -0.0226173\n"
       "  q[3] = q[3] + 0.406547\n"
       "  movej(q, a=24.968, v=2.93824, r=0.049346)\n"
       "  speedl([0, 0.170414701, 0, 0, 0, 0], a=0.429998, t=0.496305)\n"
       "  stopl(0.494127)\n",
       PAUSE, 684, 100, 1.0},
      // A stopl after a speedl that followed a fast servoj stream: the
      // tool-space stop's path runs the wrist towards a singular pose, its
      // joint speeds rising as the tool slows; every joint stays within its
      // speed limit.
      {"stopl_whose_tool_path_speeds_up_a_wrist",
       "[-1.5200305944856574, -1.7479985373247082, -2.1658915882520891, -0.77209168053046895, 1.6023223067310024, -0.0067693734933920169]",
       "  q = [-1.62361489, -1.75288447, -2.22284723, -0.826819516, 1.56689783, 0.014788925]\n"
       "  movej(q, a=17.0055, v=0.675927)\n"
       "  q = get_target_joint_positions()\n"
       "  i = 0\n"
       "  while i < 36:\n"
       "    q[4] = q[4] + -0.0201638\n"
       "    servoj(q, t=0.011)\n"
       "    i = i + 1\n"
       "  end\n"
       "  speedl([0, 0, 0.170971332, 0, 0, 0], a=1.86208, t=0.402259)\n"
       "  stopl(0.265951)\n",
       -1, 0, 0, 1.0},
      // A blended servoc as the program's last move: with nothing to blend
      // into, the rest of its way is played to the target.
      {"blended_servoc_at_the_end",
       "[-1.6037691849070921, -1.8813120542890402, -2.2563223243752333, -0.63466308852590103, 1.7757335828243535, -0.004236257651332842]",
       "  q = [-1.64665771, -1.6859818, -2.20664709, -0.820178829, 1.5556657, -0.000202372302]\n"
       "  movej(q, a=18.2326, v=3.74618)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[1] = p[1] + -0.00126587\n"
       "  servoc(p, a=2.65657, v=0.336116, r=0)\n"
       "  speedj([0, 0, 0.385399893, 0, 0, 0], a=8.31156, t=0.407411)\n"
       "  q = get_target_joint_positions()\n"
       "  q[2] = q[2] + 0.05809\n"
       "  q[3] = q[3] + -0.0751674\n"
       "  movej(q, a=27.8013, v=0.361691, r=0.030305)\n"
       "  speedl([0, 0.0394212906, 0, 0, 0, 0], a=0.940455, t=0.0501948)\n"
       "  stopl(1.36192)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.00146458\n"
       "  p[1] = p[1] + -0.0100556\n@p"
       "  servoc(p, a=1.55488, v=0.0381503, r=0.002052)\n",
       -1, 0, 0, 1.0},
      // A movep (r=0) after a movec, at the program's end: the joint speeds
      // integrated open loop drifted 2.4e-7 m off the path over the
      // profile's changes of acceleration.
      {"movep_after_a_movec_at_the_end",
       "[-1.6661369503920795, -1.7557911075498343, -2.1543116730813212, -0.8426686918785542, 1.5593487038464904, -0.10953016977335039]",
       "  q = [-1.60589981, -1.73039732, -2.22512582, -0.820263205, 1.55490922, 0.00284781273]\n"
       "  movej(q, a=13.3385, v=1.53146)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[0] = via[0] + -0.00217135\n"
       "  p = via\n"
       "  p[2] = p[2] + -0.022763\n"
       "  p[0] = p[0] + -0.0167406\n"
       "  movec(via, p, a=2.33428, v=0.282032, r=0)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[2] = p[2] + 0.0896363\n@p"
       "  movep(p, a=1.37978, v=0.16597, r=0)\n",
       -1, 0, 0, 1.0},
      // A blended movec as the program's last move, short and fast: it
      // returns at r before its end point at speed; with nothing to blend
      // into and too little way left to rest on, the runtime brakes the arm
      // along its speeds, and it stands past the end point.
      {"blended_movec_at_the_end",
       "[-1.6017234148098911, -1.6647569953191272, -2.20096947479162, -0.84088509598273209, 1.5562110308233139, 0.087356619641417332]",
       "  q = [-1.6083652, -1.72260384, -2.24514178, -0.829917175, 1.54882786, -0.00559286244]\n"
       "  movej(q, a=10.9931, v=4.87117)\n"
       "  q = get_target_joint_positions()\n"
       "  q[4] = q[4] + 0.048398\n"
       "  movej(q, a=23.1593, v=4.01796, r=0.011141)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + -0.021508\n"
       "  movej(q, a=17.0223, v=0.486914, r=0)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[1] = via[1] + -0.00571685\n"
       "  p = via\n"
       "  p[2] = p[2] + 0.0219635\n@p"
       "  movec(via, p, a=1.31285, v=0.459481, r=0.000395)\n@b",
       -1, 0, 0, 1.0, true},
      // A servoc (r = 0) after a blended movel and a sleep, slowed by the
      // slider, then a blended movej.
      {"servoc_slowed_by_the_slider_then_a_movej",
       "[-1.6135923099999996, -1.6722342985288963, -2.2151653299999996, -0.84633887599999991, 1.64411102, -0.030728830400000184]",
       "  q = [-1.57044059, -1.71955035, -2.17365876, -0.810003888, 1.64261624, -0.0279334562]\n"
       "  movej(q, a=15.4381, v=2.45162)\n"
       "  sleep(0.22614)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + -0.00140669\n"
       "  p[1] = p[1] + 0.0650303\n"
       "  movel(p, a=2.66753, v=0.855698, r=0.027095)\n"
       "  sleep(0.236704)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.0526923\n"
       "  p[1] = p[1] + 0.0327827\n"
       "  servoc(p, a=0.881056, v=0.195578, r=0)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + 0.863\n"
       "  q[3] = q[3] + -0.0577862\n@q"
       "  movej(q, a=18.6673, v=2.30633, r=0.010716)\n",
       SLIDER, 219, 0, 0.23020022890235098},
      // A servol stream, then two blended servoc calls, the last one at the
      // program's end, braked along its speeds.
      {"servol_stream_then_two_blended_servoc",
       "[-1.5865940725874896, -1.642881910601723, -2.1922752739122799, -1.0059386435058428, 1.7670876646216136, 0.099373945048091772]",
       "  q = [-1.64353913, -1.71554474, -2.16107358, -0.799938516, 1.60876459, -0.0509151963]\n"
       "  movej(q, a=5.34876, v=3.90612)\n"
       "  p = get_target_tcp_pose()\n"
       "  i = 0\n"
       "  while i < 128:\n"
       "    p[1] = p[1] + 0.00040271\n"
       "    servol(p, 0.002)\n"
       "    i = i + 1\n"
       "  end\n"
       "  p = get_target_tcp_pose()\n"
       "  p[1] = p[1] + 0.0420702\n"
       "  servoc(p, a=2.54462, v=0.237201, r=0.002357)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[2] = p[2] + 0.0335999\n@p"
       "  servoc(p, a=1.4742, v=0.454347, r=0.000741)\n@b",
       -1, 0, 0, 1.0, true},
      // A blended servoc called while a blended movej still turns the
      // wrist, at the program's end: the rest's turn to the target
      // orientation, aimed during the blend, was turned on after it by the
      // part the blend's last cycle had made (0.3 mrad off the target).
      {"blended_servoc_while_a_blended_movej_turns_the_wrist",
       "[-1.6322114660004496, -1.7041147989495133, -2.2142811116119683, -0.79611625981223888, 1.6092121279868872, "
       "-0.058469672774427828]",
       "  q = [-1.5988475, -1.68874783, -2.23666607, -0.785193706, 1.56689073, 0.00249658541]\n"
       "  movej(q, a=2.91284, v=2.45632)\n"
       "  speedj([0, 0, 0, 0, 0, -1.24791868], a=7.09445, t=0.442865)\n"
       "  q = get_target_joint_positions()\n"
       "  q[5] = q[5] + -0.191372\n"
       "  q[3] = q[3] + 0.0123276\n"
       "  movej(q, a=13.5319, v=1.92472, r=0.036351)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[1] = p[1] + 0.00751929\n@p"
       "  servoc(p, a=0.53764, v=0.448595, r=0.001864)\n",
       -1, 0, 0, 1.0},
      // A servoc after a fast servoj stream of one wrist joint.
      {"servoc_after_a_fast_servoj_stream",
       "[-1.6347686671632866, -1.757257878646481, -2.2147488090324501, -0.86190624306400832, 1.5574250022286948, "
       "0.021084419640700958]",
       "  q = [-1.6450989, -1.71363009, -2.18802696, -0.822921142, 1.61530395, 0.0160800318]\n"
       "  movej(q, a=6.04255, v=5.10528)\n"
       "  speedj([0, 0, 0, -0.287479292, 0, 0], a=4.68925, t=0.0894838)\n"
       "  stopj(2.17772)\n"
       "  stopj(16.9336)\n"
       "  sleep(0.210215)\n"
       "  q = get_target_joint_positions()\n"
       "  i = 0\n"
       "  while i < 133:\n"
       "    q[5] = q[5] + -0.00583936\n"
       "    servoj(q, t=0.003)\n"
       "    i = i + 1\n"
       "  end\n"
       "  p = get_target_tcp_pose()\n"
       "  p[2] = p[2] + -0.00119076\n"
       "  servoc(p, a=2.0138, v=0.477412, r=0)\n",
       -1, 0, 0, 1.0},
      // A blended servoc into a servoc at a right angle to it.
      {"blended_servoc_into_a_servoc_at_a_right_angle",
       "[-1.5922584799999999, -1.6709991929329169, -2.1407018399801405, -0.98371124708694158, 1.6003098900000001, "
       "-0.075924290099999681]",
       "  q = [-1.57159763, -1.70680227, -2.23170412, -0.838453894, 1.57757299, -0.00909107305]\n"
       "  movej(q, a=12.6676, v=3.39574)\n"
       "  q = get_target_joint_positions()\n"
       "  q[0] = q[0] + -0.100682\n"
       "  q[3] = q[3] + 0.0183922\n"
       "  movej(q, a=5.63849, v=1.47822, r=0)\n"
       "  sync()\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.0157926\n"
       "  servoc(p, a=1.22501, v=0.241418, r=0.004796)\n"
       "  p[2] = p[2] + -0.0246294\n"
       "  servoc(p, a=2.65899, v=0.463673, r=0)\n",
       -1, 0, 0, 1.0},
      // A short movep from rest whose target orientation was read while a
      // blended movej still turned the wrist: a large turn on a 1.7 mm path.
      {"short_movep_with_a_large_turn_from_rest",
       "[-1.5848234553801852, -1.7150194299999999, -2.21825866, -0.83708692100000004, 1.60306499, "
       "-0.046843678800000177]",
       "  q = [-1.64661314, -1.76020649, -2.22514097, -0.840298951, 1.55397025, -0.0689364133]\n"
       "  movej(q, a=9.7548, v=1.51737)\n"
       "  q = get_target_joint_positions()\n"
       "  i = 0\n"
       "  while i < 23:\n"
       "    q[0] = q[0] + 0.00135417\n"
       "    servoj(q, t=0.002)\n"
       "    i = i + 1\n"
       "  end\n"
       "  sleep(0.18837)\n"
       "  speedl([0, 0, -0.0398257589, 0, 0, 0], a=0.30994, t=0.14567)\n"
       "  q = get_target_joint_positions()\n"
       "  q[4] = q[4] + 0.026224\n"
       "  q[5] = q[5] + 0.195498\n"
       "  movej(q, a=16.4067, v=4.5231, r=0.007387)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[1] = p[1] + -0.00171087\n@p"
       "  movep(p, a=2.21791, v=0.425332, r=0)\n",
       -1, 0, 0, 1.0},
      // A movec called inside a cycle after a sleep while a blended movej's
      // rest plays: it plans from where the arm is at the call, so the
      // cycle's step agrees with its speed.
      {"movec_after_a_sleep_while_a_blend_rest_plays",
       "[-1.5474033354656216, -1.7660644287424407, -2.1850169996519835, -1.157490475176286, 1.5855748709705744, "
       "0.0058838022467214328]",
       "  q = [-1.56328161, -1.75440815, -2.18436748, -0.847614541, 1.6099677, -0.0134389513]\n"
       "  movej(q, a=10.9403, v=2.94583)\n"
       "  q = get_target_joint_positions()\n"
       "  q[3] = q[3] + 0.0210838\n"
       "  movej(q, a=1.103, v=2.32934, r=0.015722)\n"
       "  sleep(0.0294046)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[0] = via[0] + -0.00593438\n"
       "  p = via\n"
       "  p[0] = p[0] + -0.00457063\n"
       "  movec(via, p, a=1.35282, v=0.314977, r=0.004603)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[2] = via[2] + -0.0249472\n"
       "  via[0] = via[0] + -0.0647933\n"
       "  p = via\n"
       "  p[0] = p[0] + -0.00453306\n"
       "  movec(via, p, a=1.77194, v=0.0431199, r=0.003548)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[2] = via[2] + 0.0100592\n"
       "  p = via\n"
       "  p[1] = p[1] + -0.0998778\n"
       "  p[2] = p[2] + 0.00811506\n"
       "  movec(via, p, a=1.15529, v=0.0900403, r=0.000868)\n",
       -1, 0, 0, 1.0},
      // A short blended movec whose rest cannot start, so the arm brakes
      // along its speeds after it; sync, then a blended movej, speedj and
      // stopj.
      {"blended_movec_braked_then_a_blended_movej",
       "[-1.608937619999999, -1.6738159383541982, -2.1745872324773918, -0.83548958033277998, 1.5930482799999997, "
       "-0.050712861499999207]",
       "  q = [-1.58657232, -1.67801786, -2.22806422, -0.854318335, 1.64153607, -0.032387313]\n"
       "  movej(q, a=18.0172, v=4.45193)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[0] = via[0] + 0.0133389\n"
       "  p = via\n"
       "  p[2] = p[2] + -0.00864398\n"
       "  movec(via, p, a=1.48703, v=0.316105, r=0.003506)\n"
       "  sync()\n"
       "  q = get_target_joint_positions()\n"
       "  q[0] = q[0] + -0.0395574\n"
       "  movej(q, a=2.32809, v=0.265095, r=0.040488)\n"
       "  speedj([0, 0, 0.128692232, 0, 0, 0], a=1.81511, t=0.0854953)\n"
       "  stopj(5.33775)\n",
       -1, 0, 0, 1.0},
  };
  for (const Case& k : cases) {
    if (only != nullptr && std::string(only) != k.name) continue;
    // "@q" and "@p" in a case: its end target is q (joints) or p (a pose).
    std::string body = k.body;
    for (std::size_t at = body.find("@b"); at != std::string::npos; at = body.find("@b")) {
      body.replace(at, 2, "  vk_after = 1\n");
    }
    for (const char* var : {"q", "p"}) {
      const std::string mark = std::string("@") + var;
      for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark)) {
        body.replace(at, mark.size(), endTargetLines(var[0] == 'q' ? 0 : 1, var));
      }
    }
    const std::string program = std::string("def ") + k.name + "():\n" + endTargetDeclarations() + body + "end\n";
    ASSERT_TRUE(start(std::string("def to_start():\n  movej(") + k.from + ", a=3, v=1)\nend\n"));
    ASSERT_EQ(run(-1, 0, 0, 1.0, log).fault, "") << k.name << ": the move to its start";
    log.clear();
    ASSERT_TRUE(start(program)) << k.name << " does not compile:\n" << program;
    braked = BrakedEnd();
    braked.watch = k.braked;
    const Run r = run(k.what, k.at, k.resumeAfter, k.slider, log);
    EXPECT_EQ(r.fault, "") << k.name;
    if (k.what != STOP && k.what != PAUSE) {
      EXPECT_FALSE(r.endedShort) << k.name << ": " << testing::PrintToString(log.lines());
    }
    if (k.braked) {
      EXPECT_EQ(braked.fault, "") << k.name;
      EXPECT_EQ(brakedEndProblem(), "") << k.name;
    } else {
      EXPECT_EQ(r.offTarget, "") << k.name;
    }
    braked.watch = false;
    EXPECT_FALSE(log.contains("Protective stop")) << k.name;
  }
}

// A move that fails in its start where a blended move hands over to it (a
// movec whose corner, via and end points lie on one line; a movep that would
// have to reverse out of a blended movel): the script error stops the
// program, and the blended move's rest is played on from the part of the
// hand-over cycle it left, as for a move that nothing follows.
TEST_F(MotionSequences, AMoveThatFailsWhereABlendHandsOverLeavesTheRestToBePlayed) {
  ASSERT_TRUE(running);
  struct Case {
    const char* name;
    const char* from;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"movec_on_a_line_after_a_blended_movej",
       "[-1.5746846611996688, -1.7912469718605841, -2.0507957528872547, -0.80770278879174029, 1.6271106989185549, "
       "-0.010045232013673022]",
       "  q = [-1.5590022, -1.75527431, -2.21206875, -0.793693815, 1.61574144, -0.0209929185]\n"
       "  movej(q, a=18.6205, v=4.41024)\n"
       "  q = get_target_joint_positions()\n"
       "  q[2] = q[2] + 0.0636437\n"
       "  movej(q, a=23.2388, v=5.8031, r=0.009789)\n"
       "  p = get_target_tcp_pose()\n"
       "  via = p\n"
       "  via[2] = via[2] + 0.00300589\n"
       "  p = via\n"
       "  p[2] = p[2] + 0.00225779\n"
       "  movec(via, p, a=1.82342, v=0.467039, r=0)\n",
       "Circular arc path has zero radius"},
      {"movep_back_out_of_a_blended_movel",
       "[-1.6259031915137792, -1.7360690506725778, -2.1682374828278306, -0.80930123839337753, 1.5778065575651794, "
       "-0.021915713779103285]",
       "  q = [-1.63927082, -1.69110925, -2.23275609, -0.841028079, 1.57822998, -0.00813056071]\n"
       "  movej(q, a=15.5809, v=0.931143)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + -0.0207202\n"
       "  movel(p, a=2.35348, v=0.287961, r=0.012676)\n"
       "  p = get_target_tcp_pose()\n"
       "  p[0] = p[0] + 0.0015442\n"
       "  movep(p, a=0.642341, v=0.492097, r=0)\n",
       "MoveP cannot maintain speed when reversing direction"},
  };
  for (const Case& k : cases) {
    utility::LogCapture log;
    ASSERT_TRUE(start(std::string("def to_start():\n  movej(") + k.from + ", a=3, v=1)\nend\n"));
    ASSERT_EQ(run(-1, 0, 0, 1.0, log).fault, "") << k.name << ": the move to its start";
    log.clear();
    ASSERT_TRUE(start(std::string("def ") + k.name + "():\n" + k.body + "end\n")) << k.name;
    const Run r = run(-1, 0, 0, 1.0, log);
    EXPECT_EQ(r.fault, "") << k.name;
    EXPECT_TRUE(r.ended) << k.name;
    EXPECT_TRUE(log.contains(k.error)) << k.name;
    EXPECT_FALSE(log.contains("Protective stop")) << k.name;
  }
}

// A program replaced while its movej drives a wrist at the speed limit
// (the limiter's scale below 1): the new program's movej starts from that
// motion, and its stop-before-start brakes within the joints' a_max from the
// speed the arm really has.
TEST_F(MotionSequences, AMoveOfAProgramThatReplacesAMovingOneBrakesFromTheRealSpeed) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  const std::string from =
      "[-1.5729367394649927, -1.6891204721287609, -2.2769465329639971, -1.2, 1.5784104347625041, "
      "0.004766075556681848]";
  ASSERT_TRUE(start("def to_start():\n  movej(" + from + ", a=3, v=1)\nend\n"));
  ASSERT_EQ(run(-1, 0, 0, 1.0, log).fault, "");
  ASSERT_TRUE(start("def fast():\n  q = get_target_joint_positions()\n  q[3] = q[3] + 2.5\n"
                    "  movej(q, a=15.1748, v=5.29102)\nend\n"));
  // Cycle 200: the wrist has run at its limit for a while.
  const Run first = run(REPLACE, 200, 0, 1.0, log);
  ASSERT_EQ(first.fault, "");
  ASSERT_TRUE(first.raised);
  EXPECT_GT(std::fabs(lastQd[3]), 3.0) << "the wrist runs near its limit when the program is replaced";
  ASSERT_TRUE(start("def replacing():\n" + endTargetDeclarations() +
                    "  q = [-1.62785627, -1.76376262, -2.17877219, -0.804110302, 1.60595712, -0.0198281021]\n" +
                    endTargetLines(0, "q") + "  movej(q, a=1.89108, v=2.29558)\nend\n"));
  const Run second = run(-1, 0, 0, 1.0, log);
  EXPECT_EQ(second.fault, "");
  EXPECT_EQ(second.offTarget, "");
  EXPECT_FALSE(log.contains("Protective stop"));
}

TEST_F(MotionSequences, EveryMoveKindWithPausesSliderStopsAndReplacementsStaysWithinTheExactBounds) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  const int programs = programCount();
  int stopped = 0, paused = 0, replaced = 0, slid = 0, faults = 0;
  // VK_MOTION_SURVEY=1: every program is run and each fault printed, instead
  // of stopping at the first.
  const bool survey = std::getenv("VK_MOTION_SURVEY") != nullptr;
  const std::vector<unsigned> seedList = seeds();
  int targetsChecked = 0;
  bool protectiveStop = false, sanityStop = false;
  // The log is kept per program (the end check reads its script errors).
  const auto noteLog = [&] {
    protectiveStop = protectiveStop || log.contains("Protective stop");
    sanityStop = sanityStop || log.contains("SanityErrorArgument");
    log.clear();
  };
  for (unsigned seed : seedList) {
    std::mt19937 rng(seed);
    ProgramDraw draw(rng, home, 2.0 * *std::min_element(vLimit, vLimit + 6));
    std::uniform_int_distribution<int> event(0, 5);
    std::uniform_int_distribution<int> when(1, 800);
    for (int s = 0; s < programs; ++s) {
      const std::string program = draw.program(s);
      const math::Vector6d from = lastQ;
      noteLog();
      ASSERT_TRUE(start(program)) << "seed " << seed << ": does not compile:\n" << program;
      // What the user does during the run, and when.
      const int what = event(rng);
      const int at = when(rng);
      const int resumeAfter = when(rng) / 4 + 1;
      const double slider = std::uniform_real_distribution<double>(0.05, 0.9)(rng);
      braked = BrakedEnd();
      braked.watch = true;
      Run r = run(what, at, resumeAfter, slider, log);
      if (!braked.fault.empty() && r.fault.empty()) r.fault = "braking: " + braked.fault;
      if (r.raised) {
        stopped += what == STOP;
        paused += what == PAUSE;
        slid += what == SLIDER;
        replaced += what == REPLACE;
      }
      if (!r.endedShort) ++targetsChecked;
      const std::string problem = !r.fault.empty() ? r.fault : r.offTarget.empty() ? "" : "at its end: " + r.offTarget;
      if (!problem.empty() && survey) {
        // Surveying: note the fault and go on with the next program (a
        // program cut short leaves the arm anywhere: the next one starts
        // from there).
        std::printf("FAULT seed %u program %d (event %d at cycle %d, resume after %d, slider %.17g): %s\nfrom [%.17g, "
                    "%.17g, %.17g, %.17g, %.17g, %.17g]\n%s",
                    seed, s, what, at, resumeAfter, slider, problem.c_str(), from[0], from[1], from[2], from[3],
                    from[4], from[5],
                    program.c_str());
        ++faults;
        // A protective stop holds the arm: nothing after it says more.
        if (rig.simArm->getSafetyMode() != 1) break;
        continue;
      }
      ASSERT_EQ(problem, "") << "seed " << seed << " program " << s << " (event " << what << " at cycle " << at
                             << "):\n" << program;
    }
  }
  noteLog();
  std::printf("%zu seeds x %d programs (%d stopped, %d paused, %d slowed by the slider, %d replaced), %ld control "
              "cycles checked, %d end targets checked\n",
              seedList.size(), programs, stopped, paused, slid, replaced, cycles, targetsChecked);
  EXPECT_EQ(faults, 0);
  EXPECT_FALSE(protectiveStop);
  EXPECT_FALSE(sanityStop);
  // Most programs end by themselves: the end check is no empty test.
  EXPECT_GT(targetsChecked, programs * static_cast<int>(seedList.size()) / 4);
}

}  // namespace
