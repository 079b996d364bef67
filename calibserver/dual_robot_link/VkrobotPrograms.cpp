// The robot proxy's job starts and every text it sends to a controller: the
// text commands, the mode programs and the VkScript programs built for
// moves, synchronised moves, verification moves and log texts, and the
// "dh set" commands of an apply.
//
// Numbers use the stream's default format (six significant digits, no
// trailing zeros) unless said otherwise; a joint list is "[q1,q2,...]".

#include <iomanip>
#include <sstream>
#include <vector>

#include "calibserver/comm/CalibFlags.h"
#include "calibserver/dual_robot_link/RobotProxyTexts.h"
#include "calibserver/dual_robot_link/Vkrobot.h"
#include "vkcontrol/configuration/ConfigReader.h"

namespace dualRobot {
namespace {

bool simulating() { return comm::simulationMode.load(); }

const char* const kZeroTorqueLine =
    "\tjoint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n";

struct modbusSignal {
  std::string address;
  int registerNumber;
  int type;
  std::string name;
};

}  // namespace

// ---- Job starts ---------------------------------------------------------------------

void Vkrobot::beginJob(VkrobotJob newJob, std::string text) {
  job = newJob;
  program = std::move(text);
  jobProgramQueued = false;
  setCommand(calibUtil::START);
}

bool Vkrobot::start() {
  if (job != noJob) return false;
  job = freeDriveJob;
  jobProgramQueued = false;
  setCommand(calibUtil::START);
  return true;
}

bool Vkrobot::startTorqueMode() {
  if (job != noJob) return false;
  job = torqueModeJob;
  jobProgramQueued = false;
  setCommand(calibUtil::START);
  return true;
}

bool Vkrobot::startMoves(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                         const calibUtil::vector<std::string>& parameters) {
  if (targets.size > 0) target = targets.data[targets.size - 1];
  if (job != noJob) return false;
  if (targets.size == 0 || targets.size != parameters.size || targets.data[0].size != 6) return false;
  beginJob(movejJob, moveProgram(targets, torque, parameters));
  return true;
}

bool Vkrobot::startMove(const calibUtil::vector<double>& joints, bool torque, const std::string& parameter) {
  calibUtil::vector<calibUtil::vector<double>> targets(1);
  targets.data[0] = joints;
  calibUtil::vector<std::string> parameters(1);
  parameters.data[0] = parameter;
  return startMoves(targets, torque, parameters);
}

bool Vkrobot::startSyncMove(const std::string& peerHost, const calibUtil::vector<double>& joints, bool torque,
                            const std::string& parameter) {
  target = joints;
  if (job != noJob) return false;
  if (joints.size != 6) return false;
  if (peerHost.empty() || !isValidHost(peerHost)) {
    logLine(" refuses a synchronised move with an invalid peer host\n");
    return false;
  }
  beginJob(movejSyncJob, syncMoveProgram(peerHost, joints, torque, parameter));
  return true;
}

bool Vkrobot::startDisconnectMove(const std::string& movelTarget, const std::string& movelParameters,
                                  const calibUtil::vector<double>& joints, const std::string& movejParameters) {
  target = joints;
  if (job != noJob) return false;
  if (joints.size != 6) return false;
  beginJob(moveDisconnect, disconnectProgram(movelTarget, movelParameters, joints, movejParameters));
  return true;
}

bool Vkrobot::startVerificationMove(const math::Transform3d& pose, double firstToolOffset, double secondToolOffset,
                                    const std::string& movejParameters, const std::string& movelParameters) {
  if (job != noJob) return false;
  beginJob(moveVerCartJob,
           verificationProgram(pose, firstToolOffset, secondToolOffset, movejParameters, movelParameters));
  return true;
}

bool Vkrobot::startLog(const std::string& text) {
  if (job != noJob) return false;
  beginJob(logJob, logProgram(text));
  return true;
}

bool Vkrobot::doApplyCalibration(const kinematicsCalib::DHParameterList& parameters) {
  logLine(" doApplyCalibration\n");
  if (job != noJob) {
    logLine(" doApplyCalibration false as actualJob=" + jobName(job) + "\n");
    return false;
  }
  dhParameters = parameters;
  job = applyCalibJob;
  jobProgramQueued = false;
  setCommand(calibUtil::START);
  return true;
}

bool Vkrobot::doZeroJoints() {
  logLine(" doZeroJoints\n");
  if (job != noJob) {
    logLine(" doZeroJoints false as actualJob=" + jobName(job) + "\n");
    return false;
  }
  job = setZeroJob;
  jobProgramQueued = false;
  setCommand(calibUtil::START);
  return true;
}

bool Vkrobot::doSaveCalibrationToFile(bool send) {
  logLine(" doSaveCalibrationToFile\n");
  if (job != noJob) {
    logLine(" doSaveCalibrationToFile false as actualJob=" + jobName(job) + "\n");
    return false;
  }
  sendSaveCommands = send;
  job = saveCalibrationJob;
  jobProgramQueued = false;
  setCommand(calibUtil::START);
  return true;
}

// ---- Fixed and generation-dependent texts --------------------------------------------

std::string Vkrobot::gravityCommand() const {
  if (!linkUp()) return "";
  if (!comm::toolMode.load() || robotType() == 3) return "set_gravity([-7.7907, 0, 5.9780])\n";
  return "set_gravity([7.7907, 0, 5.9780])\n";
}

std::string Vkrobot::startFreeDriveCommand() const {
  return generation() > 2 ? startTeachModeProgram : freedriveCommand;
}

std::string Vkrobot::stopFreeDriveCommand() const {
  return generation() > 2 ? stopTeachModeProgram : runModeCommand;
}

const std::string& Vkrobot::startTorqueModeProgramText() const { return startTorqueModeProgram; }

const std::string& Vkrobot::resetTorqueModeProgramText() const { return resetTorqueModeProgram; }

std::string Vkrobot::runningModeText() const { return generation() > 2 ? "7" : "0"; }

std::string Vkrobot::zeroTorqueText() { return "\t" + torquePayloadZeroLine + kZeroTorqueLine; }

std::string Vkrobot::torqueModeParameters(bool torque) const {
  const bool third = generation() > 2;
  const std::string* payload = &torquePayloadZeroLine;
  const char* arguments = nullptr;
  switch (robotType()) {
    case 1:  // BIRCH
      if (third) {
        arguments = torque ? "[70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]"
                           : "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]";
      } else {
        arguments = torque
                        ? "[1000,1000,1000,1000,1000,1000],[80,80,80,12.5,12.5,12.5],[20,20,20,5,5,5],[2,2,2,2,2,2],20"
                        : "[2000,2000,2000,2000,2000,2000],[80,80,80,12.5,12.5,12.5],[130,130,130,30,30,30],"
                          "[2,2,2,2,2,2],40";
      }
      break;
    case 2:  // ELM
      if (third) {
        arguments = torque ? "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]"
                           : "[150,150,150,75,75,75],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]";
      } else if (torque) {
        arguments = "[1000,1000,1000,1000,1000,1000],[160,160,80,25,25,25],[80,80,20,10,10,10],[1,1,1,1,1,1],40";
      } else {
        arguments = "[2000,2000,2000,2000,2000,2000],[160,160,80,25,25,25],[320,320,200,60,60,60],[1,1,1,1,1,1],40";
        payload = &payloadOneLine;
      }
      break;
    case 4:  // HAZEL
      arguments = torque ? "[65,65,65,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],[2,2,2,2,2,2]"
                         : "[150,150,150,75,75,75],[9,9,9,3.5,3.5,3.5],[200,200,200,10,10,10],[2,2,2,2,2,2]";
      break;
    case 5:  // LARCH
      arguments = torque ? "[80,80,80,10,10,10],[9,9,3,3,3,3],[100,100,20,2,2,2],[1,1,1,1,1,1]"
                         : "[400,400,400,160,160,160],[90,90,90,35,35,35],[300,300,150,20,20,20],[1,1,1,1,1,1]";
      break;
    case 6:  // CEDARLONG
    case 9:  // FIR
      arguments = torque ? "[80,80,80,10,10,10],[9,9,9,3,3,3],[100,100,100,2,2,2],[1,1,1,1,1,1]"
                         : "[400,400,400,160,160,160],[90,90,90,35,35,35],[300,300,150,20,20,20],[1,1,1,1,1,1]";
      break;
    case 7:  // MAPLE
    case 8:  // OAK
      arguments = torque ? "3*[100,100,100,50,50,50],1.5*[9,9,9,3.5,3.5,3.5],3*[150,150,150,7,7,7],[1,1,1,1,1,1]"
                         : "3*[200,200,200,80,80,80],1.5*[9,9,9,3.5,3.5,3.5],3*[300,300,300,20,20,20],[1,1,1,1,1,1]";
      break;
    default:  // 0, ALDER and every other type
      arguments = torque ? "[70,70,70,25,25,25],[9,9,9,3.5,3.5,3.5],[100,100,100,5,5,5],[2,2,2,2,2,2]"
                         : "[100,100,100,50,50,50],[9,9,9,3.5,3.5,3.5],[150,150,150,7,7,7],[2,2,2,2,2,2]";
      break;
  }
  return "\t" + *payload + "\tjoint_torque_mode(" + arguments + ")\n";
}

std::string Vkrobot::replaceAll(std::string text, const std::string& placeholder, const std::string& value) {
  if (placeholder.empty()) return text;
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string Vkrobot::jointList(const calibUtil::vector<double>& joints) {
  std::ostringstream os;
  os << '[';
  for (uint32_t i = 0; i < joints.size; ++i) {
    if (i > 0) os << ',';
    os << joints.data[i];
  }
  os << ']';
  return os.str();
}

// ---- Programs ------------------------------------------------------------------------------

std::string Vkrobot::moveProgram(const calibUtil::vector<calibUtil::vector<double>>& targets, bool torque,
                                 const calibUtil::vector<std::string>& parameters) const {
  const bool withTorque = torque && !simulating();
  std::string p = "def move():\n";
  p += "\t" + gravityCommand() + "\t" + resetTcpLine + "\t" + payloadZeroLine;
  if (withTorque) p += "\t" + torqueModeParameters(true) + "\n";
  for (uint32_t i = 0; i < targets.size; ++i) {
    p += "\tmovej(" + jointList(targets.data[i]) + ", " + parameters.data[i] + ")\n";
  }
  if (withTorque) p += "\tend_joint_torque_mode()\n";
  p += "end\nrun program\n";
  return p;
}

std::string Vkrobot::disconnectProgram(const std::string& movelTarget, const std::string& movelParameters,
                                       const calibUtil::vector<double>& joints,
                                       const std::string& movejParameters) const {
  std::string p = "def disconnect_move():\n";
  p += "\t" + gravityCommand() + "\t" + resetTcpLine + "\t" + payloadZeroLine;
  p += "\tmovel(" + movelTarget + ", " + movelParameters + ")\n";
  p += "\tmovej(" + jointList(joints) + ", " + movejParameters + ")\n";
  p += "end\nrun program\n";
  return p;
}

std::string Vkrobot::qnearList() const {
  switch (robotType()) {
    case 3:
      return "[-0.74, -1.10, 2.00, -2.97, -1.17, -0.27]";
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return "[1.09427, -1.74481, -2.87988, 0.25257, 0.99986, 0.99295]";
    default:
      return "[0.82162535, -1.4866968, -2.615762, -0.123605564, 1.1088867, 0.7080765]";
  }
}

std::string Vkrobot::verificationProgram(const math::Transform3d& pose, double firstToolOffset,
                                         double secondToolOffset, const std::string& movejParameters,
                                         const std::string& movelParameters) const {
  const math::Vector6d values = pose.toPose();
  std::ostringstream poseText;
  poseText << std::showpoint;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0) poseText << ", ";
    poseText << values[i];
  }
  std::ostringstream p;
  p << "def VerifProgram():\n"
    << "\t" << gravityCommand();
  if (firstToolOffset > 0) {
    p << "\t" << "set_tcp(p[0,0," << firstToolOffset << ",0,0,0])\n"
      << "\tmovej(get_inverse_kin(p" << "[" << poseText.str() << "]" << ", qnear=" << qnearList() << "), "
      << movejParameters << ")\n";
  }
  p << "\t" << "set_tcp(p[0,0," << secondToolOffset << ",0,0,0])\n"
    << "\tmovel(p" << "[" << poseText.str() << "]" << ", " << movelParameters << ")\n";
  p << "\t" << resetTcpLine << "end\n"
    << "run program\n";
  return p.str();
}

std::string Vkrobot::syncMoveProgram(const std::string& peerHost, const calibUtil::vector<double>& joints,
                                     bool torque, const std::string& parameter) const {
  const bool sim = simulating();
  const std::string mode = torque ? "strongMode" : "weakMode";
  const std::string protection = torque ? "strongProt" : "weakProt";
  // Both programs use the torque robot's own registers: it writes 129 and
  // reads 128, the other writes 128 and reads 129.
  std::vector<modbusSignal> signals;
  signals.push_back({torque ? std::string("127.0.0.1") : peerHost, torque ? 129 : 128, 3, "out"});
  signals.push_back({torque ? std::string("127.0.0.1") : peerHost, torque ? 128 : 129, 2, "in"});
  signals.push_back({peerHost, 258, 3, mode});
  signals.push_back({peerHost, 261, 1, protection});
  const std::string deleteNames[4] = {"out", "in", mode, protection};

  std::string p = "set speed 1\n";
  p += torque ? "def syncMovejTorqueMode():\n" : "def syncMovej():\n";
  p += stillMovingFunction + "\n";
  p += "\t" + gravityCommand();
  if (!sim) p += torqueModeParameters(torque) + "\n";

  p += "\tdef addModbusSignals():\n";
  for (const modbusSignal& s : signals) {
    std::string line = replaceAll(modbusAddSignalTemplate, "$ipAdress$", s.address);
    line = replaceAll(line, "$name$", s.name);
    line = replaceAll(line, "$register$", std::to_string(s.registerNumber));
    line = replaceAll(line, "$type$", std::to_string(s.type));
    p += "\t" + line;
  }
  p += "\tend\n";

  p += "\tdef deleteModbusSignals():\n";
  for (const std::string& signalName : deleteNames) {
    p += "\t" + replaceAll(modbusDeleteSignalTemplate, "$name$", signalName);
  }
  p += "\tend\n";

  if (sim) {
    p += "\tdef modSync(id):\n\tend\n";
  } else {
    const std::string r = runningModeText();
    const std::string waitFor =
        "\t\t\tif (modbus_get_signal_status(\"" + mode + "\", False) ==" + r + " and modbus_get_signal_status(\"" +
        protection + "\", False) ==False) :\n\t\t\t\tsync()\n\t\t\telse:\n\t\t\t\thalt\n\t\t\tend\n\t\tend\n";
    if (torque) {
      p += "\tdef modSync(id):\n\t\tmodbus_set_output_register(\"out\", id,False)\n"
           "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id)) :\n" +
           waitFor +
           "\t\tmodbus_set_output_register(\"out\", id+10,False)\n"
           "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id+10)) :\n" +
           waitFor + "\tend\n";
    } else {
      p += "\tdef modSync(id):\n\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id)) :\n" + waitFor +
           "\t\tmodbus_set_output_register(\"out\", id,False)\n"
           "\t\twhile (not(modbus_get_signal_status(\"in\", False) ==id+10)) :\n" +
           waitFor + "\t\tmodbus_set_output_register(\"out\", id+10,False)\n\tend\n";
    }
  }
  if (!sim) p += "\taddModbusSignals()\n";

  p += "\tmodSync(2)\n\tthread MoveThread():\n";
  p += "\t\tmovej(" + jointList(joints) + ", " + parameter + ")\n";
  p += "\tend\n\tmoveTrd = run MoveThread()\n";

  const std::string finalPosition = "\tmovej(get_actual_joint_positions(), 1, 1)\n";
  const std::string zeroTorque = "\t" + zeroTorqueText() + "\n" + "\tsleep(0.25)\n";
  if (torque) {
    p += "\tmodSync(4)\n\tkill moveTrd\n\tmodSync(5)\n";
    if (!sim) p += finalPosition;
    p += "\tmodSync(6)\n\tmodSync(7)\n";
    if (!sim) p += zeroTorque;
    p += "\tmodSync(8)\n";
    if (!sim) p += "\tend_joint_torque_mode()\n";
  } else {
    p += "\tjoin moveTrd\n\tstillmoving()\n\tmodSync(4)\n\tmodSync(5)\n";
    if (!sim) p += finalPosition + zeroTorque;
    p += "\tmodSync(6)\n";
    if (!sim) p += "\tend_joint_torque_mode()\n";
    p += "\tmodSync(7)\n\tmodSync(8)\n";
  }
  p += "\tmodSync(9)\n";
  if (!sim) p += "\tsleep(0.25)\n\tdeleteModbusSignals()\n";
  p += "end\nrun program\n";
  return p;
}

std::string Vkrobot::logProgram(const std::string& text) {
  std::vector<std::string> lines;
  ConfigReader::split(text, lines, "\n");
  std::string p = "def strToLog():\n";
  for (const std::string& line : lines) {
    std::string safe;
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      safe += c == '"' ? '\'' : (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    p += "\ttextmsg(\"" + safe + "\")\n";
  }
  p += "\tsleep(0.5)\nend\nrun program\n";
  return p;
}

std::string Vkrobot::dhCommands(const kinematicsCalib::DHParameterList& parameters,
                                const client::controllerState* record) {
  if (record == nullptr || parameters.size() != 6) return "";
  const std::vector<double> theta = parameters.getTheta();
  const std::vector<double> a = parameters.getA();
  const std::vector<double> d = parameters.getD();
  const std::vector<double> alpha = parameters.getAlpha();
  std::ostringstream os;
  os << std::setprecision(20);
  for (int i = 0; i < 6; ++i) {
    // The controller reads a signed 32-bit checksum.
    const auto checksum = static_cast<int32_t>(record->jointChecksums[static_cast<size_t>(i)].get());
    os << "dh set checksum " << i << " " << checksum << "\n";
    os << "dh set value " << 4 * i + 3 << " " << theta[static_cast<size_t>(i)] << "\n";
    os << "dh set value " << 4 * i + 2 << " " << alpha[static_cast<size_t>(i)] << "\n";
    os << "dh set value " << 4 * i + 1 << " " << a[static_cast<size_t>(i)] << "\n";
    os << "dh set value " << 4 * i << " " << d[static_cast<size_t>(i)] << "\n";
  }
  os << "dh set status " << 3 << "\n";
  return os.str();
}

}  // namespace dualRobot
