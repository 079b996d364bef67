// Tool moves (movep, movec, servoc) and joint streams (servoj) started from
// the state other motions leave, run through the runtime machine's control
// cycle on the simulated arm of the sample configuration with the
// controller's own builtins. Every start from a moving state must go on from
// the speed the arm has, within each joint's acceleration limit a_max:
// after every cycle the commanded setpoint is checked against the one before
// with the exact bounds of the real-time stream checker
// (vkcontrol/tests/motion_stream.py):
//   - |qd| within the enforced joint speed limit plus 0.5 %;
//   - |qd - qd_prev| <= a_max T + j T^2 / 2, j = a_max / 0.05 s;
//   - |dq - qd_prev T| <= a_max T^2 / 2 + j T^3 / 6, or a step with the new
//     speed, |dq - qd T| <= 1e-6 rad;
// with a slack for rounding only. Each program ends (a script error, such
// as a movep that would have to reverse, ends it too), the arm comes to
// rest, and there is no protective stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/tests/CheckedArmCycle.h"

namespace motion_starts {

namespace run_state = runtime::run_state;
using namespace motioncheck;

struct MotionStarts : machinetest::CheckedArmCycle {
  std::string cycle() {
    std::string problem = checkedCycle();
    if (!problem.empty()) {
      problem += " (setpoint code " +
                 std::to_string(rig.machine->getEnvironment().computedTarget().getSetpoint().targetCode) +
                 ", run state " + std::to_string(state()) + ")";
    }
    return problem;
  }

  // Runs the program to its end and on until the arm rests; "" or the
  // first problem with the cycle it happened in. `pauseAt` >= 0: the user
  // pauses at that cycle and resumes once the program is paused.
  std::string run(const std::string& program, int pauseAt = -1) {
    if (!start(program)) return "does not compile";
    rig.machine->setTargetSpeedFraction(1.0);
    bool ended = false;
    bool pausedOnce = false;
    for (int c = 0; c < 30000 && !ended; ++c) {
      const std::string problem = cycle();
      if (!problem.empty()) {
        settle();
        return "cycle " + std::to_string(c) + ": " + problem;
      }
      if (c == pauseAt && state() == run_state::RUNNING) {
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::PAUSE_FLAG0);
        pausedOnce = true;
      }
      if (pausedOnce && state() == run_state::PAUSED) {
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::RESUME);
        pausedOnce = false;
      }
      ended = c > 1 && state() == run_state::STOPPED;
    }
    if (!ended) return "never ended";
    for (int c = 0; c < 2000; ++c) {
      const std::string problem = cycle();
      if (!problem.empty()) return "after the end: " + problem;
      if (lastQd.norm() <= 1e-9) return "";
    }
    return "left the arm moving";
  }

  // After a fault: the program runs on unchecked until it has ended and the
  // arm rests, so that the next case starts from rest.
  void settle() {
    for (int c = 0; c < 20000; ++c) {
      cycle();
      if (state() == run_state::STOPPED && lastQd.norm() <= 1e-9) return;
    }
  }

};

// Programs from the start pose of the sample arm. Each starts one of the
// moves from the state another motion leaves.
struct StartCase {
  const char* what;
  const char* body;
  int pauseAt = -1;
};

const StartCase kStartCases[] = {
    {"servoc after a linear move that ended on its blend radius",
     "  movej([-1.56880824, -1.71437758, -2.21048828, -0.821681885, 1.56516748, -0.0680713235], a=10.324, "
     "v=1.81509)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[0] = p[0] + -0.00343847\n"
     "  movel(p, a=1.99633, v=0.082945, r=0.027665)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[2] = p[2] + -0.0725146\n"
     "  servoc(p, a=2.99418, v=0.21348, r=0)\n"
     "  p[2] = p[2] + 0.00147881\n"
     "  servoc(p, a=1.52764, v=0.0576962, r=0.000669)\n"
     "  p[2] = p[2] + 0.0528798\n"
     "  p[0] = p[0] + 0.0151034\n"
     "  servoc(p, a=2.36463, v=0.410041, r=0)\n"},
    {"servoc after a servoc that ended on its blend radius, turning",
     "  movej([-1.62253197, -1.77205004, -2.18919393, -0.7986739, 1.54683696, -0.054925168], a=3.89483, "
     "v=3.94995)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[0] = p[0] + 0.0326002\n"
     "  servoc(p, a=1.26084, v=0.324587, r=0)\n"
     "  p[2] = p[2] + 0.0239541\n"
     "  p[0] = p[0] + -0.0160773\n"
     "  servoc(p, a=2.53627, v=0.330498, r=0.004642)\n"
     "  p[2] = p[2] + -0.0832697\n"
     "  servoc(p, a=1.61656, v=0.176262, r=0)\n"},
    {"servoc after a joint move that ended on its blend radius",
     "  movej([-1.55343541, -1.70662111, -2.2077009, -0.78142001, 1.58030351, -0.0575561274], a=5.0994, "
     "v=4.52314)\n"
     "  q = get_target_joint_positions()\n"
     "  q[3] = q[3] + -0.381708\n"
     "  movej(q, a=19.0582, v=1.81447, r=0.019312)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[1] = p[1] + 0.0289789\n"
     "  p[2] = p[2] + 0.00217246\n"
     "  servoc(p, a=2.9604, v=0.35558, r=0.002734)\n"
     "  p[1] = p[1] + 0.00712305\n"
     "  p[2] = p[2] + 0.00111728\n"
     "  servoc(p, a=0.597518, v=0.0726285, r=0)\n"},
    {"movec after a servol stream and after movep",
     "  movej([-1.61462529, -1.75932643, -2.16585603, -0.789678372, 1.63992981, -0.0384477165], a=8.31828, "
     "v=6.1298)\n"
     "  p = get_target_tcp_pose()\n"
     "  i = 0\n"
     "  while i < 85:\n"
     "    p[1] = p[1] + -0.000222757\n"
     "    servol(p, 0.002)\n"
     "    i = i + 1\n"
     "  end\n"
     "  p = get_target_tcp_pose()\n"
     "  via = p\n"
     "  via[0] = via[0] + 0.00132623\n"
     "  p = via\n"
     "  p[0] = p[0] + -0.00142658\n"
     "  movec(via, p, a=1.98748, v=0.421958, r=0)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[0] = p[0] + -0.0146623\n"
     "  movep(p, a=0.729092, v=0.469281, r=0.008537)\n"
     "  p[1] = p[1] + 0.0520731\n"
     "  movep(p, a=0.729092, v=0.469281, r=0)\n"},
    {"movep taking over a blended movep at a corner its joints cannot turn at speed: the arm rests first",
     "  movej([-1.55922135, -1.687758, -2.2152759, -0.83838848, 1.57165586, -0.0424102163], a=12.3393, "
     "v=1.62593)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[1] = p[1] + -0.121167\n"
     "  p[2] = p[2] + -0.0030215\n"
     "  movep(p, a=2.68998, v=0.485341, r=0.009084)\n"
     "  p[1] = p[1] + 0.0940984\n"
     "  p[2] = p[2] + -0.00653651\n"
     "  movep(p, a=2.68998, v=0.485341, r=0)\n"},
    {"a servoj stream whose calls split cycles, after a blended movec",
     "  movej([-1.56787747, -1.68567382, -2.250572, -0.798733998, 1.63044211, -0.0279965693], a=6.7108, "
     "v=2.71645)\n"
     "  p = get_target_tcp_pose()\n"
     "  via = p\n"
     "  via[0] = via[0] + 0.00189023\n"
     "  p = via\n"
     "  p[1] = p[1] + -0.117924\n"
     "  p[2] = p[2] + -0.0281392\n"
     "  movec(via, p, a=2.72862, v=0.474546, r=0.002736)\n"
     "  q = get_target_joint_positions()\n"
     "  i = 0\n"
     "  while i < 15:\n"
     "    q[1] = q[1] + -0.000709544\n"
     "    servoj(q, t=0.003)\n"
     "    i = i + 1\n"
     "  end\n"},
    {"movep chain after a joint stop, to the program's end",
     "  movej([-1.59362044, -1.67919082, -2.19351526, -0.791164513, 1.56450455, -0.072255298], a=18.3156, "
     "v=1.82921)\n"
     "  sync()\n"
     "  stopj(17.5698)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[1] = p[1] + -0.00260302\n"
     "  movep(p, a=2.69806, v=0.405812, r=0.000970)\n"
     "  p[1] = p[1] + 0.0606837\n"
     "  movep(p, a=2.69806, v=0.405812, r=0)\n"
     "  p[1] = p[1] + -0.00273407\n"
     "  p[2] = p[2] + 0.0974913\n"
     "  movep(p, a=2.69806, v=0.405812, r=0)\n"},
    {"servoc after a speedl",
     "  movej([-1.58269368, -1.74721341, -2.2447526, -0.773809784, 1.60183464, -0.00819164458], a=4.1676, "
     "v=4.41612)\n"
     "  speedl([0, 0.0797566591, 0, 0, 0, 0], a=0.346787, t=0.0972766)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[1] = p[1] + -0.00918398\n"
     "  servoc(p, a=1.18632, v=0.346329, r=0.003208)\n"},
    {"movep taking over the blend of a joint move",
     "  movej([-1.60815421, -1.73728075, -2.20326414, -0.813457319, 1.63768614, -0.0703741541], a=16.1342, "
     "v=4.734)\n"
     "  q = get_target_joint_positions()\n"
     "  q[4] = q[4] + 0.434657\n"
     "  movej(q, a=22.0344, v=1.99561, r=0.027255)\n"
     "  p = get_target_tcp_pose()\n"
     "  p[1] = p[1] + -0.00461424\n"
     "  p[2] = p[2] + -0.00135126\n"
     "  movep(p, a=1.13287, v=0.345848, r=0.006587)\n"
     "  p[0] = p[0] + 0.00137433\n"
     "  p[1] = p[1] + 0.0108288\n"
     "  movep(p, a=1.13287, v=0.345848, r=0)\n"},
};

TEST_F(MotionStarts, EveryStartFromAMovingStateGoesOnFromTheArmsSpeedWithinTheJointLimits) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  int index = 0;
  for (const StartCase& c : kStartCases) {
    const std::string program = "def s" + std::to_string(index++) + "():\n" + c.body + "end\n";
    EXPECT_EQ(run(program, c.pauseAt), "") << c.what << ":\n" << program;
  }
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("SanityErrorArgument")) << testing::PrintToString(log.lines());
}

}  // namespace motion_starts
