#pragma once
// The text commands and VkScript program texts that the robot proxy sends to
// a controller, and the two Modbus signal templates of its synchronous-move
// program. The blanks are part of the texts.
//
// The texts are created before main runs and never destroyed: detached
// threads that still use them while the process exits never meet a freed
// text. The templates are only ever copied; their placeholders "$ipAdress$",
// "$register$", "$type$" and "$name$" are replaced in the copy.

#include <string>

namespace dualRobot {

namespace detail {
// A text that lives until the process ends.
inline const std::string& lasting(const char* text) { return *new const std::string(text); }
}  // namespace detail

// Freedrive on and off for controllers of generation 2 (or a link that is down).
inline const std::string& freedriveCommand = detail::lasting("set robotmode freedrive\n");
inline const std::string& runModeCommand = detail::lasting("set robotmode run\n");

// Freedrive on and off for generation 3.
inline const std::string& startTeachModeProgram =
    detail::lasting("def startTeachMode():\n  teach_mode()\n  sleep(3600)\nend\n");
inline const std::string& stopTeachModeProgram =
    detail::lasting("def stopTeachMode():\n  end_teach_mode()\n  \nend\n");

inline const std::string& startTorqueModeProgram = detail::lasting(
    "def startTorqueMode():\n"
    "  joint_torque_mode([0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0])\n"
    "  sleep(3600)\n"
    "end\n");
inline const std::string& resetTorqueModeProgram =
    detail::lasting("def resetTorqueMode():\n  end_joint_torque_mode()\nend\n");

inline const std::string& runModeResetCommand = detail::lasting("set robotmode run\n");
inline const std::string& pauseProgramCommand = detail::lasting("pause program\n");
inline const std::string& resumeProgramCommand = detail::lasting("resume program\n");
inline const std::string& stopProgramCommand = detail::lasting("stop program\n");

inline const std::string& resetTcpLine = detail::lasting("set_tcp(p[0,0,0,0,0,0])\n");
inline const std::string& payloadZeroLine = detail::lasting("set_payload(0.0)\n");
inline const std::string& torquePayloadZeroLine = detail::lasting("set_payload(0.0)\n");
inline const std::string& payloadOneLine = detail::lasting("set_payload(1.0)\n");

// Waits until each of the six joint speeds lies within +-0.1.
inline const std::string& stillMovingFunction = detail::lasting(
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
    "\tend\n");

inline const std::string& modbusAddSignalTemplate = detail::lasting(
    "\tmodbus_add_signal(\"$ipAdress$\", 255, $register$, $type$, \"$name$\")\n"
    "\tmodbus_set_signal_update_frequency(\"$name$\", 125)\n");
inline const std::string& modbusDeleteSignalTemplate = detail::lasting("\tmodbus_delete_signal(\"$name$\")\n");

}  // namespace dualRobot
