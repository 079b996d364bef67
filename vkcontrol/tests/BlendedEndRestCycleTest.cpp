// Tool moves (movep, movec, servoc) that end on their blend radius with no
// motion after them, run through the runtime machine's control cycle on the
// simulated arm of the sample configuration with the controller's own
// builtins: the program sleeps after the move, or ends with it, or is paused
// while the rest plays. The rest of the move's way is played to its target:
// the arm stands there at the end (not short of it, as where the runtime
// brakes instead), every cycle within the exact bounds of the real-time
// stream checker (see MotionStartCycleTest.cpp), no protective stop.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/tests/CheckedArmCycle.h"

namespace blended_end_rest {

namespace run_state = runtime::run_state;
using namespace motioncheck;
using math::Vector3d;

// Where each program starts (a joint move there from the sample pose).
// Six decimals: the program's text gives the same joint positions.
const math::Vector6d kStart{-1.568808, -1.714378, -2.210488, -0.821682, 1.565167, -0.068071};
constexpr double kAtTarget = 1e-9;

struct BlendedEndRests : machinetest::CheckedArmCycle {
  std::string cycle() { return checkedCycle(); }

  // Runs the program to its end and on until the arm rests; "" or the first
  // problem. With `pauseInRest` the user pauses a few cycles after a move's
  // rest has started to play, and resumes once the program is paused.
  std::string run(const std::string& text, bool pauseInRest, bool withRest = true) {
    if (!start(text)) return "does not compile";
    rig.machine->setTargetSpeedFraction(1.0);
    int restCycles = 0;
    bool paused = false;
    bool ended = false;
    for (int c = 0; c < 30000 && !ended; ++c) {
      const std::string problem = cycle();
      if (!problem.empty()) return "cycle " + std::to_string(c) + ": " + problem;
      if (rig.machine->getEnvironment().computedTarget().getMotionRest() != nullptr) ++restCycles;
      if (pauseInRest && !paused && restCycles == 5 && state() == run_state::RUNNING) {
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::PAUSE_FLAG0);
        paused = true;
      }
      if (paused && state() == run_state::PAUSED) {
        rig.machine->getProgramPlayer().raiseRequest(runtime::ProgramPlayerBase::RESUME);
      }
      ended = c > 1 && state() == run_state::STOPPED;
    }
    if (!ended) return "never ended";
    if (withRest && restCycles == 0) return "no rest was played";
    if (pauseInRest && !paused) return "never paused in the rest";
    for (int c = 0; c < 2000; ++c) {
      const std::string problem = cycle();
      if (!problem.empty()) return "after the end: " + problem;
      if (lastQd.norm() <= 1e-9) return "";
    }
    return "left the arm moving";
  }

  // Where the tool stands, as the device reports it.
  Vector3d toolPosition() {
    const math::Vector6d at = rig.simArm->getTargetTcpPose(0);
    return Vector3d(at[0], at[1], at[2]);
  }

};

TEST_F(BlendedEndRests, WithNothingAfterTheMoveItsRestIsPlayedToTheTarget) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  struct Case {
    const char* what;
    const char* moves;  // after "p0 = get_target_tcp_pose()" at the start
    Vector3d target;    // from the start's tool position
    bool pauseInRest;
  };
  const Case cases[] = {
      {"movep, then sleep", "  movep(pose_add(p0, p[0.04, 0, 0.03, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n  sleep(0.5)\n",
       {0.04, 0.0, 0.03}, false},
      {"movep at the program's end", "  movep(pose_add(p0, p[0.04, 0, 0.03, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n",
       {0.04, 0.0, 0.03}, false},
      {"movep, then sleep, paused while its rest plays",
       "  movep(pose_add(p0, p[0.04, 0, 0.03, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n  sleep(0.5)\n",
       {0.04, 0.0, 0.03}, true},
      {"a movep chain whose last one is blended, then sleep",
       "  movep(pose_add(p0, p[0.03, 0, 0, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n"
       "  movep(pose_add(p0, p[0.03, 0.03, 0, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n  sleep(0.3)\n",
       {0.03, 0.03, 0.0}, false},
      {"movec, then sleep",
       "  movec(pose_add(p0, p[0.02, 0.02, 0, 0, 0, 0]), pose_add(p0, p[0.04, 0, 0, 0, 0, 0]), a=1.2, v=0.25, "
       "r=0.01)\n  sleep(0.5)\n",
       {0.04, 0.0, 0.0}, false},
      {"movec at the program's end",
       "  movec(pose_add(p0, p[0.02, 0.02, 0, 0, 0, 0]), pose_add(p0, p[0.04, 0, 0, 0, 0, 0]), a=1.2, v=0.25, "
       "r=0.01)\n",
       {0.04, 0.0, 0.0}, false},
      {"movec, then sleep, paused while its rest plays",
       "  movec(pose_add(p0, p[0.02, 0.02, 0, 0, 0, 0]), pose_add(p0, p[0.04, 0, 0, 0, 0, 0]), a=1.2, v=0.25, "
       "r=0.01)\n  sleep(0.5)\n",
       {0.04, 0.0, 0.0}, true},
      {"servoc at the program's end", "  servoc(pose_add(p0, p[0, 0.04, 0, 0, 0, 0]), a=1.2, v=0.25, r=0.01)\n",
       {0.0, 0.04, 0.0}, false},
  };
  std::string startMove = "  movej([";
  for (int j = 0; j < 6; ++j) startMove += (j > 0 ? ", " : "") + std::to_string(kStart[j]);
  startMove += "], a=3, v=2)\n";
  int index = 0;
  for (const Case& c : cases) {
    // The start pose as the program reads it: the program's own joint move
    // there starts where it ends.
    ASSERT_EQ(run("def start():\n" + startMove + "end\n", false, false), "");
    const math::Vector6d p0 = rig.simArm->getTargetTcpPose(1);
    const std::string program =
        "def rest" + std::to_string(index++) + "():\n" + startMove + "  p0 = get_target_tcp_pose()\n" + c.moves + "end\n";
    EXPECT_EQ(run(program, c.pauseInRest), "") << c.what << ":\n" << program;
    EXPECT_LT((toolPosition() - (Vector3d(p0[0], p0[1], p0[2]) + c.target)).norm(), kAtTarget) << c.what;
  }
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
}

}  // namespace blended_end_rest
