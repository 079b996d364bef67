// Random sequences of moves, blends, sleeps, stops and program replacements
// run through the runtime machine's control cycle on the simulated arm of the
// sample configuration, with the controller's own builtins. After every
// cycle the commanded setpoint is checked against the one before: no jump,
// no speed or acceleration above the joint limits (with a margin of 1.5),
// positions that agree with the speeds, no protective stop and no path
// sanity failure in the log. Each program ends with the arm at rest.
//
// The statements include the joint stop builtin (stopj), also right after a
// blended move; the program stop requests stop the arm too.
//
// VK_MOTION_SEQUENCES sets the number of sequences (default 2000, about 165 000
// cycles, 100 under the sanitizers; a long run takes more). The
// sequences are short (at most 0.015 rad or 5 mm per move) so that the
// default count runs in well under a minute.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

namespace run_state = runtime::run_state;

constexpr double kPeriod = 0.002;
constexpr double kMargin = 1.5;

// Fewer under the sanitizers, whose cycles run several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 100;
#else
constexpr int kDefaultSequences = 2000;
#endif

int sequenceCount() {
  const char* text = std::getenv("VK_MOTION_SEQUENCES");
  if (text == nullptr) return kDefaultSequences;
  const int n = std::atoi(text);
  return n > 0 ? n : kDefaultSequences;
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
    for (int j = 0; j < 6; ++j) aMax[j] = a[j];
    const math::Vector6d v = rig.sample.configuration.getJointSpeedLimits();
    for (int j = 0; j < 6; ++j) vMax[j] = v[j];
    lastQ = rig.simArm->getTargetJointPositions(0).toVector();
    lastQd = rig.simArm->getTargetJointSpeeds(0);
  }

  void start(const std::string& text) {
    compiler::ProgramPtr p = compiler::compileProgram(text, false, &factory, &rig.machine->getSharedVariables(),
                                                      &rig.sample.configuration, 1);
    ASSERT_TRUE(p != nullptr) << text;
    rig.machine->setPrimaryProgram(std::unique_ptr<runtime::Program>(p.release()), false);
    rig.machine->processLifetimeManager();
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }

  // One cycle, then the setpoint checks; the first problem found, or "".
  std::string cycle() {
    ++cycles;
    rig.machine->step();
    const math::Vector6d q = rig.simArm->getTargetJointPositions(0).toVector();
    const math::Vector6d qd = rig.simArm->getTargetJointSpeeds(0);
    std::ostringstream problem;
    if (rig.simArm->getSafetyMode() != 1) problem << "safety mode " << rig.simArm->getSafetyMode();
    for (int j = 0; j < 6 && problem.str().empty(); ++j) {
      const double a = kMargin * aMax[j];
      const double dq = q[j] - lastQ[j];
      const double mean = dq / kPeriod;
      const double low = std::min(lastQd[j], qd[j]), high = std::max(lastQd[j], qd[j]);
      if (!std::isfinite(q[j]) || !std::isfinite(qd[j])) {
        problem << "joint " << j << " not finite";
      } else if (std::fabs(qd[j]) > kMargin * vMax[j] + 1e-7) {
        problem << "joint " << j << " speed " << qd[j];
      } else if (std::fabs(qd[j] - lastQd[j]) > a * kPeriod + 1e-7) {
        problem << "joint " << j << " speed step " << lastQd[j] << " -> " << qd[j];
      } else if (std::fabs(dq - lastQd[j] * kPeriod) > a * kPeriod * kPeriod + 1e-9) {
        problem << "joint " << j << " jumped " << dq << " with speed " << lastQd[j];
      } else if (mean < low - a * kPeriod / 4 - 1e-7 || mean > high + a * kPeriod / 4 + 1e-7) {
        problem << "joint " << j << " step " << dq << " disagrees with speeds " << lastQd[j] << " -> " << qd[j];
      }
    }
    lastQ = q;
    lastQd = qd;
    return problem.str();
  }

  machinetest::MachineRig rig{true};
  builtin::BuiltinFactory factory;
  bool running = false;
  double aMax[6] = {};
  double vMax[6] = {};
  math::Vector6d lastQ, lastQd;
  long cycles = 0;
};

// One random program: two to four statements over small base turns (up to 0.015 rad) and
// tool lifts, some blended, with sleeps and joint stops between them.
std::string randomProgram(std::mt19937& rng, int index) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> count(2, 4);
  std::uniform_real_distribution<double> turn(-0.015, 0.015);
  std::uniform_real_distribution<double> lift(-0.005, 0.005);
  std::uniform_real_distribution<double> radius(0.0, 0.004);
  std::uniform_real_distribution<double> pause(0.0, 0.02);
  std::ostringstream p;
  p << "def s" << index << "():\n";
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    switch (kind(rng)) {
      case 0:
      case 1:
        p << "  q = get_target_joint_positions()\n  q[0] = q[0] + " << turn(rng) << "\n";
        p << "  movej(q, a=3.0, v=1.05, r=" << (kind(rng) < 3 ? radius(rng) : 0.0) << ")\n";
        break;
      case 2:
      {
        // Up and back down, so that the tool stays near its start.
        const double d = lift(rng);
        p << "  p = get_target_tcp_pose()\n  p[2] = p[2] + " << d << "\n";
        p << "  movel(p, a=2.0, v=0.25, r=" << (kind(rng) < 3 ? radius(rng) : 0.0) << ")\n";
        p << "  p[2] = p[2] - " << d << "\n  movel(p, a=2.0, v=0.25)\n";
        break;
      }
      case 3:
        p << "  sleep(" << pause(rng) << ")\n";
        break;
      case 4:
        p << "  stopj(2.0)\n";
        break;
      default:
        p << "  sync()\n";
        break;
    }
  }
  p << "end\n";
  return p.str();
}

TEST_F(MotionSequences, NoJumpNoLimitExceededNoSanityStop) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  std::mt19937 rng(20261228);
  std::uniform_int_distribution<int> ending(0, 5);
  std::uniform_int_distribution<int> after(1, 120);
  const int sequences = sequenceCount();
  std::string program;
  for (int s = 0; s < sequences; ++s) {
    program = randomProgram(rng, s);
    start(program);
    const int how = ending(rng);
    const int cut = after(rng);
    bool replaced = false;
    for (int c = 0; c < 20000; ++c) {
      const std::string problem = cycle();
      ASSERT_EQ(problem, "") << "sequence " << s << " cycle " << c << ":\n" << program;
      if (how == 0 && c == cut && state() == run_state::RUNNING) {
        // A stop request part way through.
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::STOP);
      } else if (how == 1 && c == cut && state() == run_state::RUNNING && !replaced) {
        // Replaced while it runs: the next sequence takes over.
        replaced = true;
        break;
      }
      if (c > 1 && state() == run_state::STOPPED) break;
    }
    if (replaced) continue;
    ASSERT_EQ(state(), run_state::STOPPED) << "sequence " << s << " never ended:\n" << program;
    // The arm comes to rest.
    bool rest = false;
    for (int c = 0; c < 1000 && !rest; ++c) {
      ASSERT_EQ(cycle(), "") << "sequence " << s << " after its end:\n" << program;
      rest = lastQd.norm() <= 1e-9;
    }
    ASSERT_TRUE(rest) << "sequence " << s << " left the arm moving:\n" << program;
  }
  std::printf("%d sequences, %ld control cycles checked\n", sequences, cycles);
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("SanityErrorArgument")) << testing::PrintToString(log.lines());
}

}  // namespace
