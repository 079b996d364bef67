// Every text the robot proxy sends to a controller, byte for byte, and every
// program checked by the controller's own VkScript compiler.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "calibserver/dual_robot_link/tests/ProxyFixture.h"
#include "vkcontrol/compiler/Environment.h"

namespace {

using dualRobot::Vkrobot;
using dualrobottest::joints;

// The program part of a text (the "def ... end" lines): without a command
// line in front of it and without the closing "run program".
std::string programPart(const std::string& text) {
  // The tail goes only where it closes the text; the same words elsewhere stay in. The teach-mode
  // texts have no such tail and pass through unchanged.
  std::string p = text;
  const std::string run = "run program\n";
  if (p.size() >= run.size() && p.compare(p.size() - run.size(), run.size(), run) == 0) p.resize(p.size() - run.size());
  // The first "def " is the outer program's, as nested definitions come later, so "set speed
  // 1\ndef syncMovej():..." is cut to "def syncMovej():...". A text without a definition comes
  // back whole and the compiler judges it as it stands.
  const size_t def = p.find("def ");
  return def == std::string::npos ? p : p.substr(def);
}

// The controller's compiler accepts the program.
::testing::AssertionResult compiles(const std::string& text) {
  // The compiler writes its errors here, and on failure they are shown together with the exact
  // program it was given, since its positions refer to the cut text and not to the queued one.
  std::ostringstream errors;
  if (compiler::checkProgramSyntax(programPart(text), errors, nullptr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << errors.str() << "\nin:\n" << programPart(text);
}

// Both synchronised programs define this function, though only the other robot's program calls it.
// It loops until six joint speeds lie within -0.1 to 0.1, calling sync() on each pass. The uneven
// spaces around True, False and "or" belong to the expected bytes, so tidying them breaks the
// comparisons.
const char* const kStillMoving =
    "\tdef stillmoving():\n"
    "\t\tmoving =   True  \n"
    "\t\tglobal limit = 0.1\n"
    "\t\tglobal mlimit = -limit\n"
    "\t\tvarmsg(\"mlimit\", mlimit)\n"
    "\t\twhile (moving ==  True  ):\n"
    "\t\t\tglobal jointSpeed = get_joint_speeds()\n"
    "\t\t\tvarmsg(\"jointSpeed\", jointSpeed)\n"
    "\t\t\tmoving =   False  \n"
    "\t\t\tLoop_1 = 0\n"
    "\t\t\twhile Loop_1 < 6:\n"
    "\t\t\t\tmoving = moving  or  (jointSpeed[Loop_1]>limit)  or  (jointSpeed[Loop_1]<mlimit)\n"
    "\t\t\t\tLoop_1 = Loop_1 + 1\n"
    "\t\t\tend\n"
    "\t\t\tsync()\n"
    "\t\tend\n"
    "\tend\n";

// Each test starts a job and compares getProgram() with a full literal, then hands the same text
// to the compiler. The first check pins the bytes, the second shows that the pinned bytes are a
// valid program.
class VkrobotPrograms : public dualrobottest::ProxyFixture {
 protected:
  // A connected controller of the type and generation, idle.
  void controller(int robotType, int generation) {
    // The link does not exist before this call, and the call scripts generation 3 with mode 7. The
    // wanted generation can therefore only be set afterwards.
    bringToIdle(robotType);
    link().generation = generation;
    // Mode 7 was scripted for generation 3. For generation 2 the running value is 0, the same one
    // the wait loops of the synchronised move compare with.
    if (generation == 2) link().setRobotMode(0);
  }
};

// Targets and parameters are paired by index, one movej for each pair. Joint values are written
// with six significant digits, so -1.5707963 becomes -1.5708 and 3.14159265 becomes 3.14159.
TEST_F(VkrobotPrograms, MoveProgramWithAndWithoutTorque) {
  controller(1, 3);
  calibUtil::vector<calibUtil::vector<double>> targets(2);
  targets.data[0] = joints({0, -1.5707963, 0.5, -1.5707963, 0, 0.25});
  targets.data[1] = joints({0.1, -1, 1, -2, 0.5, 3.14159265});
  calibUtil::vector<std::string> parameters(2);
  parameters.data[0] = "t=2";
  parameters.data[1] = "a=1.2, v=0.25";

  ASSERT_TRUE(proxy->startMoves(targets, true, parameters));
  const std::string withTorque = proxy->getProgram();
  // The payload is set twice: once by the head of the program and once by the torque-mode text.
  // That text brings its own tab and is inserted behind another, hence the two tabs, and its own
  // line end plus one more gives the empty line. The torque values are those of type 1, generation
  // 3 in the parameter table below.
  EXPECT_EQ(withTorque,
            "def move():\n"
            "\tset_gravity([7.7907, 0, 5.9780])\n"
            "\tset_tcp(p[0,0,0,0,0,0])\n"
            "\tset_payload(0.0)\n"
            "\t\tset_payload(0.0)\n"
            "\tjoint_torque_mode([70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2])\n"
            "\n"
            "\tmovej([0,-1.5708,0.5,-1.5708,0,0.25], t=2)\n"
            "\tmovej([0.1,-1,1,-2,0.5,3.14159], a=1.2, v=0.25)\n"
            "\tend_joint_torque_mode()\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(withTorque));
  // Rounding touches the program text only; the stored target keeps the full value.
  EXPECT_EQ(proxy->getTarget()[5], 3.14159265);  // the last target

  // Nothing ticks the proxy between the two starts, so the first job is cleared by hand. The
  // simulation flag is a process-wide global, which the fixture puts back in its constructor and
  // destructor, so it does not leak into the next test.
  proxy->job = dualRobot::noJob;
  comm::simulationMode = true;
  ASSERT_TRUE(proxy->startMoves(targets, true, parameters));
  const std::string simulated = proxy->getProgram();
  // Torque is still asked for, but simulation leaves out both ends of torque mode and the payload
  // line that belongs to it. The moves themselves are the same.
  EXPECT_EQ(simulated,
            "def move():\n"
            "\tset_gravity([7.7907, 0, 5.9780])\n"
            "\tset_tcp(p[0,0,0,0,0,0])\n"
            "\tset_payload(0.0)\n"
            "\tmovej([0,-1.5708,0.5,-1.5708,0,0.25], t=2)\n"
            "\tmovej([0.1,-1,1,-2,0.5,3.14159], a=1.2, v=0.25)\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(simulated));
}

// The first move's pose is script text evaluated on the controller, so it is copied in unchanged.
// The second is a joint target and gets the six-digit rounding. A line linear in the tool pose
// therefore comes before the joint move.
TEST_F(VkrobotPrograms, DisconnectProgram) {
  controller(3, 3);  // ALDER: the negative gravity
  ASSERT_TRUE(proxy->startDisconnectMove("pose_trans(get_forward_kin(), p[0,0.1,0,0,0,0])", "t=3, r=0.02",
                                         joints({0, -1.570796327, 0, -1.570796327, 0, 0}), "t=3"));
  EXPECT_EQ(proxy->getProgram(),
            "def disconnect_move():\n"
            "\tset_gravity([-7.7907, 0, 5.9780])\n"
            "\tset_tcp(p[0,0,0,0,0,0])\n"
            "\tset_payload(0.0)\n"
            "\tmovel(pose_trans(get_forward_kin(), p[0,0.1,0,0,0,0]), t=3, r=0.02)\n"
            "\tmovej([0,-1.5708,0,-1.5708,0,0], t=3)\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(proxy->getProgram()));
}

// The template has one tab on each of its two lines and is inserted behind one more, which lands
// on the first line only. That is why the first line has two tabs and the second has one.
std::string modbusAdd(const std::string& address, int reg, int type, const std::string& name) {
  return "\t\tmodbus_add_signal(\"" + address + "\", 255, " + std::to_string(reg) + ", " + std::to_string(type) +
         ", \"" + name + "\")\n\tmodbus_set_signal_update_frequency(\"" + name + "\", 125)\n";
}

// The body of a wait loop, without its "while" line but with the "end" that closes it. While the
// peer reports running mode r and its second signal is False, the loop waits another cycle;
// otherwise the program halts, so a robot does not wait forever for a stopped partner.
std::string waitBlock(const std::string& mode, const std::string& prot, const std::string& r) {
  return "\t\t\tif (modbus_get_signal_status(\"" + mode + "\", False) ==" + r + " and modbus_get_signal_status(\"" +
         prot + "\", False) ==False) :\n\t\t\t\tsync()\n\t\t\telse:\n\t\t\t\thalt\n\t\t\tend\n\t\tend\n";
}

TEST_F(VkrobotPrograms, SynchronisedMoveOfTheTorqueRobot) {
  controller(1, 3);
  ASSERT_TRUE(proxy->startSyncMove("10.0.0.2", joints({0, -1.5707963, 0, -1.5707963, 0, 0}), true, "t=2"));
  const std::string program = proxy->getProgram();
  // In modSync(2) this robot writes 2, waits to read 2, writes 12 and waits to read 12. The other
  // robot answers each value, so both leave the step together. Both programs must call modSync
  // with the same ids in the same order: 2, 4, 5, 6, 7, 8, 9. Here step 4 passes once the other
  // robot has arrived and stands still, and then the move thread is killed.
  const std::string expected =
      std::string("set speed 1\n") + "def syncMovejTorqueMode():\n" + kStillMoving + "\n" +
      "\tset_gravity([7.7907, 0, 5.9780])\n" + "\tset_payload(0.0)\n" +
      "\tjoint_torque_mode([70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2])\n" + "\n" +
      "\tdef addModbusSignals():\n" + modbusAdd("127.0.0.1", 129, 3, "out") + modbusAdd("127.0.0.1", 128, 2, "in") +
      modbusAdd("10.0.0.2", 258, 3, "strongMode") + modbusAdd("10.0.0.2", 261, 1, "strongProt") + "\tend\n" +
      "\tdef deleteModbusSignals():\n" + "\t\tmodbus_delete_signal(\"out\")\n" + "\t\tmodbus_delete_signal(\"in\")\n" +
      "\t\tmodbus_delete_signal(\"strongMode\")\n" + "\t\tmodbus_delete_signal(\"strongProt\")\n" + "\tend\n" +
      "\tdef modSync(id):\n" + "\t\tmodbus_set_output_register(\"out\", id,False)\n" +
      "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id)) :\n" + waitBlock("strongMode", "strongProt", "7") +
      "\t\tmodbus_set_output_register(\"out\", id+10,False)\n" +
      "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id+10)) :\n" +
      waitBlock("strongMode", "strongProt", "7") + "\tend\n" + "\taddModbusSignals()\n" + "\tmodSync(2)\n" +
      "\tthread MoveThread():\n" + "\t\tmovej([0,-1.5708,0,-1.5708,0,0], t=2)\n" + "\tend\n" +
      "\tmoveTrd = run MoveThread()\n" + "\tmodSync(4)\n" + "\tkill moveTrd\n" + "\tmodSync(5)\n" +
      "\tmovej(get_actual_joint_positions(), 1, 1)\n" + "\tmodSync(6)\n" + "\tmodSync(7)\n" +
      "\t\tset_payload(0.0)\n" + "\tjoint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n" +
      "\n" + "\tsleep(0.25)\n" + "\tmodSync(8)\n" + "\tend_joint_torque_mode()\n" + "\tmodSync(9)\n" +
      "\tsleep(0.25)\n" + "\tdeleteModbusSignals()\n" + "end\n" + "run program\n";
  EXPECT_EQ(program, expected);
  EXPECT_TRUE(compiles(program));

  // The same start in simulation, with the earlier job cleared first.
  proxy->job = dualRobot::noJob;
  comm::simulationMode = true;
  ASSERT_TRUE(proxy->startSyncMove("10.0.0.2", joints({0, -1.5707963, 0, -1.5707963, 0, 0}), true, "t=2"));
  const std::string simulated = proxy->getProgram();
  // The signal functions are still defined but not called, and modSync has an empty body, so no
  // step waits for a partner. Payload, torque mode, the sleeps and the move to the actual position
  // are gone; gravity, the move thread and the step calls remain.
  const std::string expectedSimulated =
      std::string("set speed 1\n") + "def syncMovejTorqueMode():\n" + kStillMoving + "\n" +
      "\tset_gravity([7.7907, 0, 5.9780])\n" + "\tdef addModbusSignals():\n" +
      modbusAdd("127.0.0.1", 129, 3, "out") + modbusAdd("127.0.0.1", 128, 2, "in") +
      modbusAdd("10.0.0.2", 258, 3, "strongMode") + modbusAdd("10.0.0.2", 261, 1, "strongProt") + "\tend\n" +
      "\tdef deleteModbusSignals():\n" + "\t\tmodbus_delete_signal(\"out\")\n" + "\t\tmodbus_delete_signal(\"in\")\n" +
      "\t\tmodbus_delete_signal(\"strongMode\")\n" + "\t\tmodbus_delete_signal(\"strongProt\")\n" + "\tend\n" +
      "\tdef modSync(id):\n\tend\n" + "\tmodSync(2)\n" + "\tthread MoveThread():\n" +
      "\t\tmovej([0,-1.5708,0,-1.5708,0,0], t=2)\n" + "\tend\n" + "\tmoveTrd = run MoveThread()\n" +
      "\tmodSync(4)\n" + "\tkill moveTrd\n" + "\tmodSync(5)\n" + "\tmodSync(6)\n" + "\tmodSync(7)\n" +
      "\tmodSync(8)\n" + "\tmodSync(9)\n" + "end\n" + "run program\n";
  EXPECT_EQ(simulated, expectedSimulated);
  EXPECT_TRUE(compiles(simulated));
}

// The counterpart of the test above. It runs its move to the end with join, waits in
// stillmoving(), and only then enters step 4, which releases the torque robot. It also leaves
// torque mode first, between steps 6 and 7, while the torque robot does so between 8 and 9.
TEST_F(VkrobotPrograms, SynchronisedMoveOfTheOtherRobot) {
  controller(1, 2);  // generation 2: the robot-mode value 0
  ASSERT_TRUE(proxy->startSyncMove("robot-a.cell", joints({0.5, -1, 0, -1, 0, 0}), false, "t=4"));
  const std::string program = proxy->getProgram();
  // The order inside modSync is mirrored: this side waits for id before writing it, then waits for
  // id+10 before writing that. If both sides wrote first or both waited first, the exchange would
  // no longer be a question and an answer. The fifth torque argument, 40, appears for generation 2
  // of types 1 and 2.
  const std::string expected =
      std::string("set speed 1\n") + "def syncMovej():\n" + kStillMoving + "\n" +
      "\tset_gravity([7.7907, 0, 5.9780])\n" + "\tset_payload(0.0)\n" +
      "\tjoint_torque_mode([2000,2000,2000,2000,2000,2000],[80,80,80,12.5,12.5,12.5],[130,130,130,30,30,30],"
      "[2,2,2,2,2,2],40)\n" +
      "\n" + "\tdef addModbusSignals():\n" + modbusAdd("robot-a.cell", 128, 3, "out") +
      modbusAdd("robot-a.cell", 129, 2, "in") + modbusAdd("robot-a.cell", 258, 3, "weakMode") +
      modbusAdd("robot-a.cell", 261, 1, "weakProt") + "\tend\n" + "\tdef deleteModbusSignals():\n" +
      "\t\tmodbus_delete_signal(\"out\")\n" + "\t\tmodbus_delete_signal(\"in\")\n" +
      "\t\tmodbus_delete_signal(\"weakMode\")\n" + "\t\tmodbus_delete_signal(\"weakProt\")\n" + "\tend\n" +
      "\tdef modSync(id):\n" + "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id)) :\n" +
      waitBlock("weakMode", "weakProt", "0") + "\t\tmodbus_set_output_register(\"out\", id,False)\n" +
      "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id+10)) :\n" + waitBlock("weakMode", "weakProt", "0") +
      "\t\tmodbus_set_output_register(\"out\", id+10,False)\n" + "\tend\n" + "\taddModbusSignals()\n" +
      "\tmodSync(2)\n" + "\tthread MoveThread():\n" + "\t\tmovej([0.5,-1,0,-1,0,0], t=4)\n" + "\tend\n" +
      "\tmoveTrd = run MoveThread()\n" + "\tjoin moveTrd\n" + "\tstillmoving()\n" + "\tmodSync(4)\n" +
      "\tmodSync(5)\n" + "\tmovej(get_actual_joint_positions(), 1, 1)\n" + "\t\tset_payload(0.0)\n" +
      "\tjoint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n" + "\n" + "\tsleep(0.25)\n" +
      "\tmodSync(6)\n" + "\tend_joint_torque_mode()\n" + "\tmodSync(7)\n" + "\tmodSync(8)\n" + "\tmodSync(9)\n" +
      "\tsleep(0.25)\n" + "\tdeleteModbusSignals()\n" + "end\n" + "run program\n";
  EXPECT_EQ(program, expected);
  EXPECT_TRUE(compiles(program));

  proxy->job = dualRobot::noJob;
  comm::simulationMode = true;
  ASSERT_TRUE(proxy->startSyncMove("robot-a.cell", joints({0.5, -1, 0, -1, 0, 0}), false, "t=4"));
  const std::string simulated = proxy->getProgram();
  EXPECT_NE(simulated.find("\tdef addModbusSignals():\n" + modbusAdd("robot-a.cell", 128, 3, "out")), std::string::npos);
  const std::string tail = "\tdef modSync(id):\n\tend\n\tmodSync(2)\n\tthread MoveThread():\n"
                           "\t\tmovej([0.5,-1,0,-1,0,0], t=4)\n\tend\n\tmoveTrd = run MoveThread()\n"
                           "\tjoin moveTrd\n\tstillmoving()\n\tmodSync(4)\n\tmodSync(5)\n\tmodSync(6)\n"
                           "\tmodSync(7)\n\tmodSync(8)\n\tmodSync(9)\nend\nrun program\n";
  // Without this guard a short program would make the subtraction wrap around and substr throw,
  // instead of giving a readable failure.
  ASSERT_GE(simulated.size(), tail.size());
  EXPECT_EQ(simulated.substr(simulated.size() - tail.size()), tail);
  EXPECT_EQ(simulated.find("joint_torque_mode"), std::string::npos);
  EXPECT_EQ(simulated.find("set_payload"), std::string::npos);
  // The definition reads "addModbusSignals():" with a colon before the line end, so this search
  // matches a call only.
  EXPECT_EQ(simulated.find("addModbusSignals()\n"), std::string::npos);
  EXPECT_TRUE(compiles(simulated));
}

// Translations are written with six decimals and rotations with five, unlike the joint values. The
// tool offset is set back to zero at the end, so it does not carry over into later programs.
TEST_F(VkrobotPrograms, VerificationProgram) {
  controller(1, 3);
  math::Vector6d pose;
  pose[0] = 0.1;
  pose[1] = -0.25;
  pose[2] = 0.5;
  const math::Transform3d flange(pose);

  // An approach distance of 0.0 leaves out the joint move, and the program goes straight to the
  // linear one.
  ASSERT_TRUE(proxy->startVerificationMove(flange, 0.0, 0.00125, "a=1.2, v=0.25", "a=0.1, v=0.05"));
  const std::string direct = proxy->getProgram();
  EXPECT_EQ(direct,
            "def VerifProgram():\n"
            "\tset_gravity([7.7907, 0, 5.9780])\n"
            "\tset_tcp(p[0,0,0.00125,0,0,0])\n"
            "\tmovel(p[0.100000, -0.250000, 0.500000, 0.00000, 0.00000, 0.00000], a=0.1, v=0.05)\n"
            "\tset_tcp(p[0,0,0,0,0,0])\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(direct));

  // The qnear seed picks which arm configuration the inverse kinematics returns, so it depends on
  // the robot type: one seed for types 0, 1, 2 and 4, one for 3 and one for 5 to 9.
  const struct {
    int robotType;
    const char* qnear;
  } groups[] = {
      {1, "[0.82162535, -1.4866968, -2.615762, -0.123605564, 1.1088867, 0.7080765]"},
      {2, "[0.82162535, -1.4866968, -2.615762, -0.123605564, 1.1088867, 0.7080765]"},
      {4, "[0.82162535, -1.4866968, -2.615762, -0.123605564, 1.1088867, 0.7080765]"},
      {0, "[0.82162535, -1.4866968, -2.615762, -0.123605564, 1.1088867, 0.7080765]"},
      {3, "[-0.74, -1.10, 2.00, -2.97, -1.17, -0.27]"},
      {5, "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]"},
      {6, "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]"},
      {7, "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]"},
      {8, "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]"},
      {9, "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]"},
  };
  for (const auto& g : groups) {
    // The type is read from the record at each start, so changing it here is enough and no new
    // connection is needed.
    link().state.robotType.set(g.robotType);
    proxy->job = dualRobot::noJob;
    ASSERT_TRUE(proxy->startVerificationMove(flange, 0.05, 0.00125, "a=1.2, v=0.25", "a=0.1, v=0.05"));
    const std::string gravity =
        g.robotType == 3 ? "set_gravity([-7.7907, 0, 5.9780])\n" : "set_gravity([7.7907, 0, 5.9780])\n";
    // With the tool offset at 0.05 the joint move stops the flange 0.05 short of the pose along
    // the tool axis. The offset then drops to 0.00125, and the slow linear move to the same pose
    // covers the remaining 0.04875.
    const std::string expected =
        "def VerifProgram():\n"
        "\t" + gravity +
        "\tset_tcp(p[0,0,0.05,0,0,0])\n"
        "\tmovej(get_inverse_kin(p[0.100000, -0.250000, 0.500000, 0.00000, 0.00000, 0.00000], qnear=" +
        std::string(g.qnear) +
        "), a=1.2, v=0.25)\n"
        "\tset_tcp(p[0,0,0.00125,0,0,0])\n"
        "\tmovel(p[0.100000, -0.250000, 0.500000, 0.00000, 0.00000, 0.00000], a=0.1, v=0.05)\n"
        "\tset_tcp(p[0,0,0,0,0,0])\n"
        "end\n"
        "run program\n";
    EXPECT_EQ(proxy->getProgram(), expected) << g.robotType;
    EXPECT_TRUE(compiles(proxy->getProgram()));
  }
}

TEST_F(VkrobotPrograms, LogProgramOneTextmsgPerLineAndNoWayOutOfItsString) {
  EXPECT_EQ(Vkrobot::logProgram("first line\n\nsecond line\n"),
            "def strToLog():\n"
            "\ttextmsg(\"first line\")\n"
            "\ttextmsg(\"second line\")\n"
            "\tsleep(0.5)\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(Vkrobot::logProgram("first line\n\nsecond line\n")));
  // A quote would end the string; other control bytes have no place in it.
  const std::string hostile = Vkrobot::logProgram("a\")\nend\npower off\r\x01\x7f\tb\"");
  // The input is split at line ends first, so "end" and "power off" become message texts and not
  // script lines. Each double quote turns into a single one. The four control bytes after "power
  // off" (carriage return, 0x01, 0x7f, tab) give four question marks.
  EXPECT_EQ(hostile,
            "def strToLog():\n"
            "\ttextmsg(\"a')\")\n"
            "\ttextmsg(\"end\")\n"
            "\ttextmsg(\"power off???\?b'\")\n"
            "\tsleep(0.5)\n"
            "end\n"
            "run program\n");
  EXPECT_TRUE(compiles(hostile));
  // The same line inserted as it is would not even compile.
  EXPECT_FALSE(compiles("def strToLog():\n\ttextmsg(\"a\")\")\n\tsleep(0.5)\nend\n"));
  // The job start queues it as it is.
  bringToIdle();
  ASSERT_TRUE(proxy->startLog("Zeroing of the joints failed\n"));
  EXPECT_EQ(proxy->getProgram(), Vkrobot::logProgram("Zeroing of the joints failed\n"));
}

// Six sets and a record are both needed; with either missing the result is empty, so a partial
// calibration is not sent.
TEST_F(VkrobotPrograms, DhCommands) {
  client::controllerState record;
  kinematicsCalib::DHParameterList list;
  for (int i = 0; i < 5; ++i) list.add(i + 0.5, 0.25 * i, -0.125 * (i + 1), 1.5);
  EXPECT_EQ(Vkrobot::dhCommands(list, &record), "");  // five sets: nothing
  list.add(-1.5707963267948966, 0.0996, 0.0996, -1.5707963267948966);
  EXPECT_EQ(Vkrobot::dhCommands(list, nullptr), "");

  for (size_t i = 0; i < 6; ++i) record.jointChecksums[i].set(100u + static_cast<uint32_t>(i));
  // As a signed number this is 4294967294 - 4294967296 = -2, the value expected in the text below.
  record.jointChecksums[5].set(0xFFFFFFFEu);  // read as a signed 32-bit value by the controller
  const std::string text = Vkrobot::dhCommands(list, &record);
  // Joint i owns the values 4i to 4i+3, written from the highest down: the first argument of add,
  // then the fourth, the second and the third. Joint 0 was added as (0.5, 0, -0.125, 1.5), which
  // gives 0.5, 1.5, 0, -0.125 for values 3 to 0.
  EXPECT_EQ(text.substr(0, text.find("dh set checksum 1")),
            "dh set checksum 0 100\n"
            "dh set value 3 0.5\n"
            "dh set value 2 1.5\n"
            "dh set value 1 0\n"
            "dh set value 0 -0.125\n");
  const size_t joint5 = text.find("dh set checksum 5");
  ASSERT_NE(joint5, std::string::npos);
  // Joint 5 starts at value 20. The long decimals carry more than the 17 significant digits a
  // double needs to survive being written and read back. The status line comes once, after the
  // last joint.
  EXPECT_EQ(text.substr(joint5),
            "dh set checksum 5 -2\n"
            "dh set value 23 -1.570796326794896558\n"
            "dh set value 22 -1.570796326794896558\n"
            "dh set value 21 0.099599999999999994094\n"
            "dh set value 20 0.099599999999999994094\n"
            "dh set status 3\n");
  size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  // Six joints with one checksum and four values each make 30 lines, and the status line is the
  // 31st.
  EXPECT_EQ(lines, 31u);
}

TEST_F(VkrobotPrograms, TorqueModeParametersByTypeAndGeneration) {
  struct Row {
    int type, generation;
    bool torque;
    const char* payload;
    const char* arguments;
  };
  const char* zero = "set_payload(0.0)\n";
  // Types 1 and 2 have rows for both generations. Type 2, generation 2, without torque is the one
  // row with a payload of 1.0. Types 7 and 8 leave the scaling as a product for the controller to
  // work out. Type 167 stands for an unlisted type and gets the same values as type 3.
  const Row rows[] = {
      {1, 3, true, zero, "[70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]"},
      {1, 3, false, zero, "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]"},
      {1, 2, true, zero,
       "[1000,1000,1000,1000,1000,1000],[80,80,80,12.5,12.5,12.5],[20,20,20,5,5,5],[2,2,2,2,2,2],20"},
      {1, 2, false, zero,
       "[2000,2000,2000,2000,2000,2000],[80,80,80,12.5,12.5,12.5],[130,130,130,30,30,30],[2,2,2,2,2,2],40"},
      {2, 3, true, zero, "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]"},
      {2, 3, false, zero, "[150,150,150,75,75,75],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]"},
      {2, 2, true, zero,
       "[1000,1000,1000,1000,1000,1000],[160,160,80,25,25,25],[80,80,20,10,10,10],[1,1,1,1,1,1],40"},
      {2, 2, false, "set_payload(1.0)\n",
       "[2000,2000,2000,2000,2000,2000],[160,160,80,25,25,25],[320,320,200,60,60,60],[1,1,1,1,1,1],40"},
      {4, 2, true, zero, "[65,65,65,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],[2,2,2,2,2,2]"},
      {4, 3, false, zero, "[150,150,150,75,75,75],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]"},
      {5, 3, true, zero, "[80,80,80,10,10,10],[9,9,3,3,3,3],[100,100,20,2,2,2],[1,1,1,1,1,1]"},
      {5, 2, false, zero, "[400,400,400,160,160,160],[90,90,90,35,35,35],[300,300,150,20,20,20],[1,1,1,1,1,1]"},
      {6, 3, true, zero, "[80,80,80,10,10,10],[9,9,9,3,3,3],[100,100,100,2,2,2],[1,1,1,1,1,1]"},
      {9, 3, false, zero, "[400,400,400,160,160,160],[90,90,90,35,35,35],[300,300,150,20,20,20],[1,1,1,1,1,1]"},
      {7, 3, true, zero,
       "3*[100,100,100,50,50,50],1.5*[9,9,9,3.5,3.5,3.5],3*[150,150,150,7,7,7],[1,1,1,1,1,1]"},
      {8, 2, false, zero,
       "3*[200,200,200,80,80,80],1.5*[9,9,9,3.5,3.5,3.5],3*[300,300,300,20,20,20],[1,1,1,1,1,1]"},
      {3, 3, true, zero, "[70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],[2,2,2,2,2,2]"},
      {0, 2, false, zero, "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]"},
      {167, 3, true, zero, "[70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],[2,2,2,2,2,2]"},
  };
  // Building the text needs a link but no idle proxy, so connecting is enough and no tick is made.
  ASSERT_TRUE(proxy->connect("10.0.0.1"));
  link().connected = true;
  for (const Row& r : rows) {
    link().state.robotType.set(r.type);
    link().generation = r.generation;
    EXPECT_EQ(proxy->torqueModeParameters(r.torque),
              "\t" + std::string(r.payload) + "\tjoint_torque_mode(" + r.arguments + ")\n")
        << r.type << "/" << r.generation << "/" << r.torque;
  }
}

TEST_F(VkrobotPrograms, GenerationDependentTexts) {
  // No connection: the generation-2 forms and no gravity line.
  EXPECT_EQ(proxy->gravityCommand(), "");
  EXPECT_EQ(proxy->startFreeDriveCommand(), "set robotmode freedrive\n");
  EXPECT_EQ(proxy->stopFreeDriveCommand(), "set robotmode run\n");
  EXPECT_EQ(proxy->runningModeText(), "0");
  // With no link there is no type to look up, and the values are those of the unlisted type in the
  // table above.
  EXPECT_EQ(proxy->torqueModeParameters(true),
            "\tset_payload(0.0)\n\tjoint_torque_mode([70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],"
            "[2,2,2,2,2,2])\n");

  controller(1, 3);
  // In generation 3 free drive is a program of its own instead of a one-line command, and the long
  // sleep keeps that program running while the arm is guided.
  EXPECT_EQ(proxy->startFreeDriveCommand(), "def startTeachMode():\n  teach_mode()\n  sleep(3600)\nend\n");
  EXPECT_EQ(proxy->stopFreeDriveCommand(), "def stopTeachMode():\n  end_teach_mode()\n  \nend\n");
  EXPECT_EQ(proxy->runningModeText(), "7");
  EXPECT_EQ(Vkrobot::zeroTorqueText(),
            "\tset_payload(0.0)\n\tjoint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n");
  for (const std::string* mode : {&dualRobot::startTeachModeProgram, &dualRobot::stopTeachModeProgram,
                                  &dualRobot::startTorqueModeProgram, &dualRobot::resetTorqueModeProgram}) {
    EXPECT_TRUE(compiles(*mode));
  }

  for (const int type : {1, 2, 4, 5, 9}) {
    link().state.robotType.set(type);
    EXPECT_EQ(proxy->gravityCommand(), "set_gravity([7.7907, 0, 5.9780])\n") << type;
  }
  link().state.robotType.set(3);
  EXPECT_EQ(proxy->gravityCommand(), "set_gravity([-7.7907, 0, 5.9780])\n");
  // Type 3 is in the list below to show that the flag does not flip its sign back to positive.
  comm::toolMode = false;  // "tool=0": negative on every type
  for (const int type : {1, 2, 3, 7}) {
    link().state.robotType.set(type);
    EXPECT_EQ(proxy->gravityCommand(), "set_gravity([-7.7907, 0, 5.9780])\n") << type;
  }
}

TEST(VkrobotTexts, ReplaceAllFillsEveryOccurrence) {
  // Both places of the one key are filled and the other keys stay, so a template can be filled one
  // key at a time.
  EXPECT_EQ(Vkrobot::replaceAll(dualRobot::modbusAddSignalTemplate, "$name$", "out"),
            "\tmodbus_add_signal(\"$ipAdress$\", 255, $register$, $type$, \"out\")\n"
            "\tmodbus_set_signal_update_frequency(\"out\", 125)\n");
  // The search goes on behind the inserted text. Scanning it again would find the key in its own
  // replacement and never finish.
  EXPECT_EQ(Vkrobot::replaceAll("$a$$a$", "$a$", "$a$x"), "$a$x$a$x");
  // An empty key would match at every position, so the text is returned unchanged.
  EXPECT_EQ(Vkrobot::replaceAll("abc", "", "x"), "abc");
}

}  // namespace
