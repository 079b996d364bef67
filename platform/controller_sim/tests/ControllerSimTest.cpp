#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>
#include <random>
#include <string>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "platform/controller_sim/ControllerSim.h"
#include "testsupport/TestEnvironment.h"

namespace {

const calibrationRig::joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const calibrationRig::joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};

// Waits across the stand-in's service thread and the client's reader are
// bounded generously: a loaded machine may be slow, never wrong.
template <class Pred>
bool waitLong(Pred pred) {
  return vktest::waitFor(pred, std::chrono::seconds(30));
}

// A program `name` with one joint move to q.
std::string movejProgram(const calibrationRig::joints& q, const std::string& parameters,
                         const std::string& name = "move") {
  std::string text = "def " + name + "():\n\tmovej([";
  for (size_t i = 0; i < 6; ++i) text += (i ? ", " : "") + std::to_string(q[i]);
  return text + "], " + parameters + ")\nend\nrun program\n";
}

// Two simulated arms on free loopback addresses of their own, and the
// calibration server's controller client on each.
struct Sims {
  explicit Sims(int generation = 3, double timeScale = 1.0) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int arm = 0; arm < 2; ++arm) {
      for (int attempt = 0; attempt < 200; ++attempt) {
        controllerSim::armSettings s;
        s.start = arm == 0 ? kMasterStart : kSlaveStart;
        s.generation = generation;
        s.address = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
                    std::to_string(2 + random() % 252);
        if (sim.addArm(s)) {
          address[arm] = s.address;
          break;
        }
      }
    }
    sim.start(100.0, timeScale);
  }
  ~Sims() {
    client[0].reset();
    client[1].reset();
    sim.stop();
  }
  void connect(int arm) { client[arm] = std::make_unique<client::controllerConnection>(address[arm]); }
  client::controllerState& state(int arm) { return client[arm]->getState(); }
  bool near(int arm, const calibrationRig::joints& q, double tol) {
    const calibUtil::vector<double> got = state(arm).actualJointPositions.get();
    for (uint32_t i = 0; i < 6; ++i) {
      if (!(std::fabs(got.data[i] - q[i]) < tol)) return false;
    }
    return true;
  }

  calibtest::CalibLogReader log;
  calibrationRig::rig rig;
  controllerSim::controllerSim sim{rig};
  std::string address[2];
  std::unique_ptr<client::controllerConnection> client[2];
};

TEST(ControllerSim, TheClientReadsTheStreamWithoutALengthComplaint) {
  Sims s;
  ASSERT_FALSE(s.address[0].empty());
  s.connect(0);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->getControllerGeneration() == 3; }));
  ASSERT_TRUE(waitLong([&] { return s.state(0).robotType.get() == 1; }));
  // Robot mode and board data are read once the generation is known. The
  // reader stores a package's values one by one: wait for the last of them.
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeByte1.get() == 7; }));
  ASSERT_TRUE(waitLong([&] { return s.state(0).boardByte10.get() == 1; }));
  EXPECT_TRUE(s.near(0, kMasterStart, 1e-12));
  const calibrationRig::armChain nominal = calibrationRig::birchNominal();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.state(0).nominalA[i].get(), nominal.links[i].a);
    EXPECT_EQ(s.state(0).nominalD[i].get(), nominal.links[i].d);
    EXPECT_EQ(s.state(0).calibratedAlpha[i].get(), nominal.links[i].alpha);
  }
  EXPECT_EQ(s.state(0).modeByte1.get(), 7);
  EXPECT_EQ(s.state(0).boardByte10.get(), 1);
  const std::string text = s.log.text();
  EXPECT_EQ(text.find("parse length"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ignore unknown"), std::string::npos) << text;
  s.sim.setSafetyStop(0, true);
  EXPECT_TRUE(waitLong([&] { return s.state(0).boardByte10.get() == 0; }));
}

TEST(ControllerSim, TextCommandsChangeTheArm) {
  Sims s;
  s.connect(0);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->isConnected(); }));
  s.client[0]->queueMessage("dh set checksum 0 77\n");
  s.client[0]->queueMessage("dh set value 1 -0.5\n");   // a of joint 0
  s.client[0]->queueMessage("dh set value 7 0.25\n");   // theta of joint 1
  s.client[0]->queueMessage("dh set status 3\n");
  s.client[0]->queueMessage("dh save\n");
  EXPECT_TRUE(waitLong([&] { return s.state(0).calibrationStatus.get() == 3; }));
  EXPECT_EQ(s.state(0).calibratedA[0].get(), -0.5);
  EXPECT_EQ(s.state(0).calibratedTheta[1].get(), 0.25);
  EXPECT_EQ(s.state(0).jointChecksums[0].get(), 77u);
  EXPECT_EQ(s.sim.dhSetLines(0), 4);
  EXPECT_EQ(s.sim.dhSaves(0), 1);
  struct Step {
    const char* text;
    uint8_t mode;
  };
  for (const Step& step : {Step{"set all joints to zero\n", 3}, Step{"power on\n", 5}, Step{"set robotmode run\n", 7}}) {
    s.client[0]->queueMessage(step.text);
    EXPECT_TRUE(waitLong([&] { return s.state(0).modeByte1.get() == step.mode; })) << step.text;
  }
  s.client[0]->queueMessage("no such command\n");
  EXPECT_TRUE(waitLong([&] { return s.sim.unknown(0).size() == 1; }));
  EXPECT_EQ(s.sim.unknown(0).front(), "no such command");
}

TEST(ControllerSim, MovesRunAndACompliantArmFollowsThroughTheTool) {
  Sims s;
  s.connect(0);
  s.connect(1);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->isConnected() && s.client[1]->isConnected(); }));
  // Put robot 2 where the loop closes for robot 1's start.
  calibrationRig::joints q2{};
  ASSERT_TRUE(s.rig.closeLoop(s.sim.joints(0), kSlaveStart, q2));
  s.client[1]->queueMessage(movejProgram(q2, "a=1, t=0.2"));
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeFlag6.get() == 1; }));
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeFlag6.get() == 0; }));
  // Free drive on robot 2 with the tool mounted: robot 1's move drags it.
  s.sim.mount(true);
  s.client[1]->queueMessage("def startTeachMode():\n  teach_mode()\n  sleep(3600)\nend\n");
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeByte2.get() == 1; }));
  calibrationRig::joints target = kMasterStart;
  for (double& v : target) v += 0.05;
  s.client[0]->queueMessage(movejProgram(target, "t=0.3"));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 1; }));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 0; }));
  ASSERT_TRUE(waitLong([&] { return s.near(0, target, 1e-5); }));
  EXPECT_LT(s.rig.closureResidual(s.sim.joints(0), s.sim.joints(1)), 1e-9);
  s.client[1]->queueMessage("stop program\n");
  EXPECT_TRUE(waitLong([&] { return s.state(1).modeFlag6.get() == 0 && s.state(1).modeByte2.get() == 0; }));
  EXPECT_TRUE(s.sim.unknown(0).empty());
  EXPECT_TRUE(s.sim.unknown(1).empty());
}

}  // namespace

namespace {

// The controller clock (the packages' time stamp) keeps the wall clock's
// pace at any time scale; only the motion runs faster. A client that gives
// a program some controller time to show up as running (the robot proxy's
// done delay of 0.4 s) gets that much wall time, as from a real controller.
// Each step of the clock is capped at two periods, so under load it may fall
// behind the wall clock, never run ahead of it.
TEST(ControllerSim, TheClockKeepsTheWallClocksPaceAtAnyTimeScale) {
  Sims s(3, 0.1);
  using clock = std::chrono::steady_clock;
  const auto wall0 = clock::now();
  const uint64_t clock0 = s.sim.clockUs(0);
  ASSERT_TRUE(waitLong([&] { return s.sim.clockUs(0) >= clock0 + 300000; }));
  const uint64_t clock1 = s.sim.clockUs(0);
  const auto wallUs = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - wall0).count();
  EXPECT_LE(clock1 - clock0, static_cast<uint64_t>(wallUs) + 20000 + 1000);
}

// The two synchronised programs meet at their first sync point: the plain
// one does not move before a torque one runs on the other arm, however late
// that one comes, and both end when the move is done.
TEST(ControllerSim, ThePlainSynchronisedMoveWaitsForTheTorqueOne) {
  Sims s;
  s.connect(0);
  s.connect(1);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->isConnected() && s.client[1]->isConnected(); }));
  calibrationRig::joints target = kMasterStart;
  for (double& v : target) v += 0.05;
  s.client[0]->queueMessage(movejProgram(target, "t=0.2", "syncMovej"));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 1; }));
  // Well past the move's 0.2 s of controller time, it still waits.
  const uint64_t waitFrom = s.sim.clockUs(0);
  ASSERT_TRUE(waitLong([&] { return s.sim.clockUs(0) > waitFrom + 600000; }));
  EXPECT_EQ(s.state(0).modeFlag6.get(), 1);
  EXPECT_EQ(s.sim.joints(0), kMasterStart);
  s.client[1]->queueMessage("def syncMovejTorqueMode():\n\tmodSync(2)\nend\nrun program\n");
  EXPECT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 0 && s.state(1).modeFlag6.get() == 0; }));
  EXPECT_TRUE(s.near(0, target, 1e-5));
  EXPECT_EQ(s.sim.joints(1), kSlaveStart);
  EXPECT_TRUE(s.sim.unknown(0).empty());
  EXPECT_TRUE(s.sim.unknown(1).empty());
}

// The loop closes both ways: robot 1's joints from robot 2's are the ones
// robot 2's were solved from.
TEST(ControllerSim, TheRigClosesTheLoopForEitherArm) {
  calibrationRig::rig rig;
  rig.injectJointOffsets(1, {0.001, -0.002, 0.0015, 0.0, 0.001, -0.001});
  calibrationRig::joints q2{};
  ASSERT_TRUE(rig.closeLoop(kMasterStart, kSlaveStart, q2));
  calibrationRig::joints q1start = kMasterStart;
  for (double& v : q1start) v += 0.02;
  calibrationRig::joints q1{};
  ASSERT_TRUE(rig.closeLoopForRobot1(q2, q1start, q1));
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(q1[i], kMasterStart[i], 1e-9) << i;
  EXPECT_LT(rig.closureResidual(q1, q2), 1e-11);
}

}  // namespace

namespace {

TEST(ControllerSim, FaultInjectionDelaysOrSpoilsTheDhAnswer) {
  Sims s;
  s.connect(0);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->isConnected(); }));
  s.sim.setValueOffByOne(0, true);
  s.sim.setStatusDelay(0, 20);
  s.client[0]->queueMessage("dh set value 1 -0.5\ndh set status 3\n");
  // The answer still comes, twenty packages late.
  ASSERT_TRUE(waitLong([&] { return s.state(0).calibrationStatus.get() == 3; }));
  EXPECT_EQ(s.state(0).calibratedA[0].get(), -0.5);
  EXPECT_EQ(s.state(0).calibratedA[1].get(), calibrationRig::birchNominal().links[1].a + 1e-9);
  s.client[0]->queueMessage("dh load\n");
  EXPECT_TRUE(waitLong([&] { return s.state(0).calibratedA[0].get() == 0.0; }));
}

}  // namespace

namespace {

std::string poseText(const math::Transform3d& t) {
  const math::Vector6d p = t.toPose();
  std::ostringstream out;
  out << std::setprecision(17) << "[";
  for (size_t i = 0; i < 6; ++i) out << (i ? ", " : "") << p[i];
  out << "]";
  return out.str();
}

math::Transform3d toolAt(double z) {
  math::Transform3d t;
  t.translation[2] = z;
  return t;
}

// The verification program goes to the inverse kinematics of its pose on
// the arm's true kinematics (not the nominal chain the controller reports):
// the approach with the first tool offset, then the pose with the second.
TEST(ControllerSim, TheVerificationProgramMovesToThePoseOnTheTrueKinematics) {
  Sims s;
  s.rig.injectJointOffsets(1, {0.002, -0.001, 0.0015, 0.001, -0.002, 0.001});
  s.connect(0);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->isConnected(); }));
  calibrationRig::joints goal = kMasterStart;
  for (size_t i = 0; i < 6; ++i) goal[i] += 0.04 * static_cast<double>(i % 3) - 0.03;
  const math::Transform3d pose = s.rig.arm1.forward(goal) * toolAt(0.00125);
  const std::string program = "def VerifProgram():\n\tset_gravity([0.0, 0.0, 9.82])\n"
                              "\tset_tcp(p[0,0,0.1,0,0,0])\n\tmovej(get_inverse_kin(p" +
                              poseText(pose) +
                              ", qnear=[-3.4, -1.66, 2.2, -2.0, -1.6, -0.26]),  t=0.2)\n"
                              "\tset_tcp(p[0,0,0.00125,0,0,0])\n\tmovel(p" +
                              poseText(pose) + ",  t=0.3)\n\tset_tcp(p[0,0,0,0,0,0])\nend\nrun program\n";
  s.client[0]->queueMessage(program);
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 1; }));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 0; }));
  const calibrationRig::joints q = s.sim.joints(0);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(q[i], goal[i], 1e-7) << i;
  EXPECT_TRUE((s.rig.arm1.forward(q) * toolAt(0.00125)).isClose(pose, 1e-9));
  EXPECT_TRUE(s.sim.unknown(0).empty());

  // A pose out of the arm's reach starts nothing and is recorded.
  math::Transform3d far = pose;
  far.translation[0] += 5.0;
  s.client[0]->queueMessage("def VerifProgram():\n\tset_tcp(p[0,0,0.00125,0,0,0])\n\tmovel(p" + poseText(far) +
                            ",  t=0.3)\nend\nrun program\n");
  ASSERT_TRUE(waitLong([&] { return s.sim.unknown(0).size() == 1; }));
  EXPECT_EQ(s.sim.unknown(0).front().rfind("unreachable pose: ", 0), 0u);
  EXPECT_EQ(s.state(0).modeFlag6.get(), 0);
  EXPECT_EQ(s.sim.joints(0), q);
}

// A generation-2 controller: its own robot-mode numbers (running 0, free
// drive 1, powered on and idle 2, stopped by safety 4, powered off 7), no
// control mode, and free drive as a mode in which the arm follows the other
// through the tool.
TEST(ControllerSim, AGenerationTwoControllerUsesItsOwnRobotModes) {
  Sims s(2);
  s.connect(0);
  s.connect(1);
  ASSERT_TRUE(waitLong([&] { return s.client[0]->getControllerGeneration() == 2; }));
  ASSERT_TRUE(waitLong([&] { return s.client[1]->getControllerGeneration() == 2; }));
  ASSERT_TRUE(waitLong([&] { return s.near(0, kMasterStart, 1e-12); }));
  EXPECT_EQ(s.state(0).modeByte1.get(), 0);
  struct Step {
    const char* text;
    uint8_t mode;
  };
  const Step steps[] = {{"set all joints to zero\n", 7}, {"power on\n", 2}, {"set robotmode run\n", 0}};
  for (const Step& step : steps) {
    s.client[0]->queueMessage(step.text);
    EXPECT_TRUE(waitLong([&] { return s.state(0).modeByte1.get() == step.mode; })) << step.text;
  }
  s.sim.setSafetyStop(0, true);
  EXPECT_TRUE(waitLong([&] { return s.state(0).modeByte1.get() == 4; }));
  s.client[0]->queueMessage("set robotmode run\n");
  EXPECT_TRUE(waitLong([&] { return s.state(0).modeByte1.get() == 0; }));

  // Robot 2 in free drive where the loop closes; robot 1's move drags it.
  calibrationRig::joints q2{};
  ASSERT_TRUE(s.rig.closeLoop(s.sim.joints(0), kSlaveStart, q2));
  s.client[1]->queueMessage(movejProgram(q2, "t=0.2"));
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeFlag6.get() == 1; }));
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeFlag6.get() == 0; }));
  s.sim.mount(true);
  s.client[1]->queueMessage("set robotmode freedrive\n");
  ASSERT_TRUE(waitLong([&] { return s.state(1).modeByte1.get() == 1; }));
  calibrationRig::joints target = kMasterStart;
  for (double& v : target) v += 0.05;
  s.client[0]->queueMessage(movejProgram(target, "t=0.3"));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 1; }));
  ASSERT_TRUE(waitLong([&] { return s.state(0).modeFlag6.get() == 0; }));
  ASSERT_TRUE(waitLong([&] { return s.near(0, target, 1e-5); }));
  EXPECT_LT(s.rig.closureResidual(s.sim.joints(0), s.sim.joints(1)), 1e-9);
  s.client[1]->queueMessage("set robotmode run\n");
  EXPECT_TRUE(waitLong([&] { return s.state(1).modeByte1.get() == 0; }));
  const std::string text = s.log.text();
  EXPECT_EQ(text.find("parse length"), std::string::npos) << text;
  EXPECT_TRUE(s.sim.unknown(0).empty());
  EXPECT_TRUE(s.sim.unknown(1).empty());
}

}  // namespace

#ifdef CONTROLLER_SIM_PROGRAM
// The program's options: help on standard output with status 0; an unknown
// option, or a known one without its values or with a value out of its
// range, is never taken for an address to listen on, but gives the usage
// text and status 2.
TEST(ControllerSimProgram, HelpAndUnknownOptionsGiveTheUsage) {
  struct Case {
    const char* arguments;
    int status;
  };
  const Case cases[] = {{"--help", 0}, {"-h", 0}, {"--bogus 127.0.0.1", 2}, {"127.0.0.1 --rate", 2},
                        {"--perturb 0.001 127.0.0.1", 2}, {"", 2}, {"--port 1e30 127.0.0.1", 2},
                        {"--rate inf 127.0.0.1", 2}};
  for (const Case& c : cases) {
    const std::string command = std::string(CONTROLLER_SIM_PROGRAM) + " " + c.arguments + " 2>&1 </dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << c.arguments;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
    EXPECT_NE(output.find("usage: controller-sim"), std::string::npos) << c.arguments << ": " << output;
    EXPECT_EQ(output.find("cannot listen"), std::string::npos) << c.arguments << ": " << output;
  }
}
#endif
