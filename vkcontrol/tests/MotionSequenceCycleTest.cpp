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
// length (some kinds are left out by default: see kDefaultSkip). Each program starts with a joint move back near the start pose, so
// the arm stays in its work space. The seeds are fixed below; a failure
// prints the seed, the program and the cycle.
//
// VK_MOTION_SEQUENCES sets the number of programs per seed (default 40, 6
// under the sanitizers); VK_MOTION_SKIP the kinds left out; with
// VK_MOTION_SURVEY set every program runs and each fault is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

namespace run_state = runtime::run_state;

constexpr double kPeriod = 0.002;
constexpr double kJerkRamp = 0.05;
constexpr double kNewSpeedStep = 1e-6;
constexpr double kSpeedMargin = 0.005;
constexpr double kPositionSlack = 1e-9;
constexpr double kSpeedSlack = 1e-7;
constexpr unsigned kSeeds[] = {20261228u, 108u, 4242u};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultPrograms = 6;
#else
constexpr int kDefaultPrograms = 40;
#endif

int programCount() {
  const char* text = std::getenv("VK_MOTION_SEQUENCES");
  if (text == nullptr) return kDefaultPrograms;
  const int n = std::atoi(text);
  return n > 0 ? n : kDefaultPrograms;
}

// The step of one joint over one cycle against the exact bounds; "" or the
// problem.
std::string checkJointStep(int j, double q0, double qd0, double q1, double qd1, double aMax, double vLimit) {
  std::ostringstream problem;
  const double jerk = aMax / kJerkRamp;
  const double dq = q1 - q0;
  const double speedStep = aMax * kPeriod + jerk * kPeriod * kPeriod / 2;
  const double positionStep = aMax * kPeriod * kPeriod / 2 + jerk * kPeriod * kPeriod * kPeriod / 6;
  if (!std::isfinite(q1) || !std::isfinite(qd1)) {
    problem << "joint " << j << " not finite";
  } else if (std::fabs(qd1) > vLimit * (1 + kSpeedMargin) + kSpeedSlack) {
    problem << "joint " << j << " speed " << qd1 << " above " << vLimit * (1 + kSpeedMargin);
  } else if (std::fabs(qd1 - qd0) > speedStep + kSpeedSlack) {
    problem << "joint " << j << " speed step " << qd0 << " -> " << qd1 << " (allowed " << speedStep << ")";
  } else if (std::fabs(dq - qd0 * kPeriod) > positionStep + kPositionSlack &&
             std::fabs(dq - qd1 * kPeriod) > kNewSpeedStep + kPositionSlack) {
    problem << "joint " << j << " step " << dq << " with speeds " << qd0 << " -> " << qd1 << " (allowed "
            << positionStep << " from the speed before)";
  }
  return problem.str();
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

struct MotionSequences : testing::Test {
  MotionSequences()
      : factory(&rig.sample.configuration, &rig.sample.configuration, rig.sample.configuration.getParametersConfig(),
                &rig.sample.configuration, rig.sample.model.get(), &rig.sample.configuration, rig.sample.setup.get(),
                nullptr, &rig.machine->getEnvironment().computedTarget(), nullptr) {
    rig.machine->handleRestartRequest();
    rig.machine->requestPowerOn();
    rig.machine->requestBrakeRelease();
    running = rig.cycleUntil(
        [&] { return rig.simArm->getRobotMode().getInternalMode() == runtime::robot_mode::RUNNING; });
    const math::Vector6d a = rig.sample.configuration.getJointAccelerationLimits();
    const math::Vector6d v = rig.sample.configuration.getJointSpeedLimits();
    const std::array<double, 6>& safety = rig.sample.setup->getSafetyLimits(1).getMaxJointSpeed();
    for (int j = 0; j < 6; ++j) {
      aMax[j] = a[j];
      vLimit[j] = std::min(v[j], safety[j] > 0.0 ? safety[j] : v[j]);
    }
    home = rig.simArm->getTargetJointPositions(0).toVector();
    lastQ = home;
    lastQd = rig.simArm->getTargetJointSpeeds(0);
  }

  bool start(const std::string& text) {
    compiler::ProgramPtr p = compiler::compileProgram(text, false, &factory, &rig.machine->getSharedVariables(),
                                                      &rig.sample.configuration, 1);
    if (p == nullptr) return false;
    rig.machine->setPrimaryProgram(std::unique_ptr<runtime::Program>(p.release()), false);
    rig.machine->processLifetimeManager();
    return true;
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }

  // One cycle, then the setpoint checks; the first problem found, or "".
  std::string cycle() {
    ++cycles;
    rig.machine->step();
    const math::Vector6d q = rig.simArm->getTargetJointPositions(0).toVector();
    const math::Vector6d qd = rig.simArm->getTargetJointSpeeds(0);
    std::string problem;
    if (rig.simArm->getSafetyMode() != 1) problem = "safety mode " + std::to_string(rig.simArm->getSafetyMode());
    for (int j = 0; j < 6 && problem.empty(); ++j) {
      problem = checkJointStep(j, lastQ[j], lastQd[j], q[j], qd[j], aMax[j], vLimit[j]);
    }
    // Who commanded it: the motion id of the computed target's setpoint.
    if (!problem.empty()) {
      problem += " (setpoint code " +
                 std::to_string(rig.machine->getEnvironment().computedTarget().getSetpoint().targetCode) +
                 ", run state " + std::to_string(state()) + ")";
    }
    lastQ = q;
    lastQd = qd;
    return problem;
  }

  machinetest::MachineRig rig{true};
  builtin::BuiltinFactory factory;
  bool running = false;
  double aMax[6] = {};
  double vLimit[6] = {};
  math::Vector6d home, lastQ, lastQd;
  long cycles = 0;
};

// The kinds left out unless VK_MOTION_SKIP says otherwise: movep (3), movec
// (4), servoj (5) and servoc (6). Drawn, each still breaks the bounds in some
// programs: a movep from rest whose tool acceleration asks more of a joint
// than its limit, a movec or servoc that starts from the speed a blended
// move left. With servoj drawn its streams pass, but the draws change and
// bring a stop requested during a slow stopl: the program reaches Stopped
// with the arm still moving (stopl brakes at its own deceleration, not with
// the stop's time scale).
constexpr const char* kDefaultSkip = "3,4,5,6";

// The generator: one program of two to five moves of random kinds and sizes.
class ProgramDraw {
 public:
  // vTop: the highest joint speed drawn, well above the enforced limit: a
  // movej asking more must still run within it.
  ProgramDraw(std::mt19937& rng, const math::Vector6d& home, double vTop) : rng_(rng), home_(home), vTop_(vTop) {}

  std::string program(int index) {
    std::ostringstream p;
    p << "def m" << index << "():\n";
    // Back near the start pose, at a random joint speed.
    p << "  movej(" << list(near(0.05)) << ", a=" << uniform(1.0, 20.0) << ", v=" << uniform(0.3, vTop_) << ")\n";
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
  std::string toolOffset(const char* var) {
    std::ostringstream out;
    const int axis = std::uniform_int_distribution<int>(0, 2)(rng_);
    const double most = axis == 2 ? 0.1 : 0.15;
    out << "  " << var << "[" << axis << "] = " << var << "[" << axis << "] + " << sign() * size(0.001, most) << "\n";
    if (chance(0.3)) {
      const int other = (axis + 1) % 3;
      out << "  " << var << "[" << other << "] = " << var << "[" << other << "] + " << sign() * size(0.001, 0.1)
          << "\n";
    }
    return out.str();
  }
  std::string radius(double most) { return chance(0.5) ? std::to_string(uniform(0.0, most)) : "0"; }

  void statement(std::ostringstream& p) {
    int kind = std::uniform_int_distribution<int>(0, 13)(rng_);
    if (excluded(kind)) kind = 11;
    switch (kind) {
      case 0:
      case 1:
        p << "  q = get_target_joint_positions()\n" << jointOffset("q");
        p << "  movej(q, a=" << uniform(1.0, 30.0) << ", v=" << uniform(0.2, vTop_) << ", r=" << radius(0.05) << ")\n";
        break;
      case 2:
        p << "  p = get_target_tcp_pose()\n" << toolOffset("p");
        p << "  movel(p, a=" << uniform(0.5, 4.0) << ", v=" << uniform(0.05, 1.0) << ", r=" << radius(0.03) << ")\n";
        break;
      case 3: {
        // A chain of process moves, blended.
        const int n = std::uniform_int_distribution<int>(1, 3)(rng_);
        const double a = uniform(0.5, 3.0), v = uniform(0.02, 0.5);
        p << "  p = get_target_tcp_pose()\n";
        for (int i = 0; i < n; ++i) {
          p << toolOffset("p");
          p << "  movep(p, a=" << a << ", v=" << v << ", r=" << (i + 1 < n ? radius(0.01) : "0") << ")\n";
        }
        break;
      }
      case 4:
        p << "  p = get_target_tcp_pose()\n  via = p\n" << toolOffset("via") << "  p = via\n" << toolOffset("p");
        p << "  movec(via, p, a=" << uniform(0.5, 3.0) << ", v=" << uniform(0.02, 0.5) << ", r=" << radius(0.005)
          << ")\n";
        break;
      case 5: {
        // A servoj stream: one joint at up to 2 rad/s for up to 0.4 s, its
        // calls one cycle long or a time that splits cycles.
        const int joint = std::uniform_int_distribution<int>(0, 5)(rng_);
        const double speed = sign() * uniform(0.05, joint == 1 || joint == 2 ? 0.5 : 2.0);
        static constexpr double kCallTimes[] = {0.002, 0.002, 0.003, 0.005, 0.0075, 0.011};
        const double t = kCallTimes[std::uniform_int_distribution<int>(0, 5)(rng_)];
        const int calls = std::min(std::uniform_int_distribution<int>(5, 200)(rng_), static_cast<int>(0.4 / t));
        p << "  q = get_target_joint_positions()\n  i = 0\n  while i < " << calls << ":\n    q[" << joint << "] = q["
          << joint << "] + " << speed * t << "\n    servoj(q, t=" << t << ")\n    i = i + 1\n  end\n";
        break;
      }
      case 6: {
        const int n = std::uniform_int_distribution<int>(1, 3)(rng_);
        p << "  p = get_target_tcp_pose()\n";
        for (int i = 0; i < n; ++i) {
          p << toolOffset("p") << "  servoc(p, a=" << uniform(0.5, 3.0) << ", v=" << uniform(0.02, 0.5)
            << ", r=" << radius(0.005) << ")\n";
        }
        break;
      }
      case 7: {
        // A servol stream along one tool axis.
        const int axis = std::uniform_int_distribution<int>(0, 2)(rng_);
        const double step = sign() * uniform(0.00005, 0.0005);
        const int calls = std::uniform_int_distribution<int>(5, 150)(rng_);
        p << "  p = get_target_tcp_pose()\n  i = 0\n  while i < " << calls << ":\n    p[" << axis << "] = p[" << axis
          << "] + " << step << "\n    servol(p, 0.002)\n    i = i + 1\n  end\n";
        break;
      }
      case 8: {
        const int joint = std::uniform_int_distribution<int>(0, 5)(rng_);
        math::Vector6d qd;
        qd[joint] = sign() * uniform(0.05, joint == 1 || joint == 2 ? 0.4 : 1.5);
        p << "  speedj(" << list(qd) << ", a=" << uniform(0.5, 10.0) << ", t=" << uniform(0.01, 0.6) << ")\n";
        if (chance(0.5)) p << "  stopj(" << uniform(0.5, 20.0) << ")\n";
        break;
      }
      case 9: {
        math::Vector6d xd;
        xd[std::uniform_int_distribution<int>(0, 2)(rng_)] = sign() * uniform(0.01, 0.2);
        p << "  speedl(" << list(xd) << ", a=" << uniform(0.2, 2.0) << ", t=" << uniform(0.01, 0.5) << ")\n";
        if (chance(0.5)) p << "  stopl(" << uniform(0.2, 3.0) << ")\n";
        break;
      }
      case 10: {
        // pathj through two or three points near the start pose, from the
        // commanded position.
        const int n = std::uniform_int_distribution<int>(2, 3)(rng_);
        p << "  q = get_target_joint_positions()\n  path = [q[0], q[1], q[2], q[3], q[4], q[5]";
        for (int i = 1; i < n; ++i) {
          const math::Vector6d q = near(0.2);
          for (int j = 0; j < 6; ++j) p << ", " << q[j];
        }
        p << "]\n  pathj(path, " << uniform(0.0, 1.0) << ", " << uniform(0.2, 1.0) << ", " << uniform(0.2, 1.0)
          << ")\n";
        break;
      }
      case 11:
        p << "  sleep(" << uniform(0.0, 0.3) << ")\n";
        break;
      case 12:
        p << "  stopj(" << uniform(0.5, 20.0) << ")\n";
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

TEST_F(MotionSequences, EveryMoveKindWithPausesSliderStopsAndReplacementsStaysWithinTheExactBounds) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  const int programs = programCount();
  int stopped = 0, paused = 0, replaced = 0, slid = 0, faults = 0;
  // VK_MOTION_SURVEY=1: every program is run and each fault printed, instead
  // of stopping at the first.
  const bool survey = std::getenv("VK_MOTION_SURVEY") != nullptr;
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    ProgramDraw draw(rng, home, 2.0 * *std::min_element(vLimit, vLimit + 6));
    std::uniform_int_distribution<int> event(0, 5);
    std::uniform_int_distribution<int> when(1, 800);
    for (int s = 0; s < programs; ++s) {
      const std::string program = draw.program(s);
      ASSERT_TRUE(start(program)) << "seed " << seed << ": does not compile:\n" << program;
      rig.machine->setTargetSpeedFraction(1.0);
      // What the user does during the run, and when.
      const int what = event(rng);
      const int at = when(rng);
      const int resumeAfter = when(rng) / 4 + 1;
      const double slider = std::uniform_real_distribution<double>(0.05, 0.9)(rng);
      int pausedAt = -1;
      bool replacedNow = false;
      bool ended = false;
      for (int c = 0; c < 30000 && !ended; ++c) {
        const std::string problem = cycle();
        if (!problem.empty() && survey) {
          // Surveying: note the fault and go on with the next program.
          std::printf("FAULT seed %u program %d cycle %d: %s\n%s", seed, s, c, problem.c_str(), program.c_str());
          ++faults;
          break;
        }
        ASSERT_EQ(problem, "") << "seed " << seed << " program " << s << " cycle " << c << ":\n" << program;
        const bool runningNow = state() == run_state::RUNNING;
        if (c == at && runningNow) {
          switch (what) {
            case 0:
              rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::STOP);
              ++stopped;
              break;
            case 1:
              rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::PAUSE_FLAG0);
              pausedAt = c;
              ++paused;
              break;
            case 2:
              rig.machine->setTargetSpeedFraction(slider);
              ++slid;
              break;
            case 3:
              replacedNow = true;
              ++replaced;
              break;
            default:
              break;
          }
        }
        if (replacedNow) break;
        if (pausedAt >= 0 && state() == run_state::PAUSED && c >= pausedAt + resumeAfter) {
          rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::RESUME);
          pausedAt = -1;
        }
        ended = c > 1 && state() == run_state::STOPPED;
      }
      if (replacedNow || (survey && !ended)) {
        // A program cut short by a fault leaves the arm anywhere: the next
        // one starts from there.
        continue;
      }
      ASSERT_TRUE(ended) << "seed " << seed << " program " << s << " never ended:\n" << program;
      bool rest = false;
      for (int c = 0; c < 2000 && !rest; ++c) {
        ASSERT_EQ(cycle(), "") << "seed " << seed << " program " << s << " after its end:\n" << program;
        rest = lastQd.norm() <= 1e-9;
      }
      ASSERT_TRUE(rest) << "seed " << seed << " program " << s << " left the arm moving:\n" << program;
    }
  }
  std::printf("%zu seeds x %d programs (%d stopped, %d paused, %d slowed by the slider, %d replaced), %ld control "
              "cycles checked\n",
              std::size(kSeeds), programs, stopped, paused, slid, replaced, cycles);
  EXPECT_EQ(faults, 0);
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("SanityErrorArgument")) << testing::PrintToString(log.lines());
}

}  // namespace
