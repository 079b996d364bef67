/*
 * Turns one parsed control command into a runtime::ControlCommand, whose kind and few generic
 * fields carry the arguments. parseControlCommand runs lexer and parser, then hands the root's
 * first child to build_control_command, which picks the kind by rule id. Arguments are fetched by
 * position through arg and converted by helpers that do not report bad input. Two outcomes must be
 * kept apart: an unknown word in some commands gives a NO_EFFECT command, while a command that
 * cannot be built gives a null pointer and a log line.
 */
#include "vkcontrol/compiler/ControlCommandBuilder.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "utility/Log.h"
#include "vkcontrol/compiler/VkCommandParser.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace compiler {

namespace {

using runtime::ControlCommand;
using namespace runtime::control_command;

// Lives at namespace scope because arg returns a reference, which must still be good after the
// call when the argument is missing.
const std::string kNoText;

// Argument i (from 0) of the command node; a missing one reads as "".
const std::string& arg(const VkTreeNode& command, std::size_t i) {
  if (i >= command.children.size() || !command.children[i]) return kNoText;
  return command.children[i]->text();
}

std::unique_ptr<ControlCommand> make(std::int32_t kind) { return std::make_unique<ControlCommand>(kind); }

// Arguments first to first + 5 as six reals.
std::array<double, 6> sixReals(const VkTreeNode& command, std::size_t first) {
  std::array<double, 6> v{};
  // With first = 7 this reads arguments 7 to 12. A missing or non-numeric argument gives 0.0, so a
  // short list is not rejected here.
  for (std::size_t i = 0; i < 6; ++i) v[i] = argReal(arg(command, first + i));
  return v;
}

// Chooses by word and argument count: "off" alone is a plain power-off, "off brake failure" has
// three arguments and its own kind, and "off brake" with two falls through to NO_EFFECT. Arguments
// after "on" are not looked at.
std::int32_t power(const VkTreeNode& command) {
  const std::string& word = arg(command, 0);
  if (word == "on") return POWER_ON;
  if (word == "off") {
    const std::size_t count = command.children.size();
    if (count == 1) return POWER_OFF;
    if (count == 3 && arg(command, 1) == "brake" && arg(command, 2) == "failure") return POWER_OFF_BRAKE_FAILURE;
  }
  return NO_EFFECT;
}

std::int32_t operationalMode(const std::string& word) {
  if (word == "running") return OPERATIONAL_MODE_RUNNING;
  if (word == "programming") return OPERATIONAL_MODE_PROGRAMMING;
  if (word == "disabled") return OPERATIONAL_MODE_DISABLED;
  return NO_EFFECT;
}

std::int32_t teachMode(const std::string& word) {
  if (word == "True") return TEACH_ENABLE;
  if (word == "False") return TEACH_DISABLE;
  return NO_EFFECT;
}

// "laf": one argument (disable, or tcp alone), eight (enable, six flags,
// tcp) or thirteen (enable, six flags, six frame numbers).
std::unique_ptr<ControlCommand> lockAxes(const VkTreeNode& command) {
  const std::size_t count = command.children.size();
  if (count != 1 && count != 8 && count != 13) {
    utility::log(utility::LOG_ERROR, "set_lock_axes_freedrive, unknown argument count: %zu", count);
    return nullptr;
  }
  auto laf = std::make_unique<runtime::ControlCommandLaf>();
  // The single-argument form leaves every field as the constructor set it. The argument's text is
  // not examined, so both of its forms give the same command.
  if (count == 1) return laf;
  laf->boolArg = true;
  // Argument 0 is the enable word, so the flags are arguments 1 to 6. A lone tcp at 7 makes 8 in
  // all; six frame numbers at 7 to 12 make 13.
  laf->values = sixReals(command, 1);
  if (count == 8) {
    laf->text = "tcp";
  } else {
    laf->framePose = sixReals(command, 7);
  }
  return laf;
}

}  // namespace

std::int32_t argInt(const std::string& text) {
  std::istringstream in(text);
  std::int32_t value = 0;
  in >> value;
  return value;
}

std::int32_t argIntOrHex(const std::string& text) {
  // The prefix must stand at the very start: "0x1F" gives 31 here, while "0X1F" goes to argInt,
  // which stops at the X and gives 0.
  if (text.size() > 1 && text.compare(0, 2, "0x") == 0) {
    std::istringstream in(text);
    std::int32_t value = 0;
    in >> std::hex >> value;
    return value;
  }
  return argInt(text);
}

// "1e400" fails the stream and leaves the largest double, so the result is infinity; "-1e400"
// gives minus infinity. Both conditions are needed, since a text without a number also fails the
// stream but leaves 0, which is returned as it is.
double argReal(const std::string& text) {
  std::istringstream in(text);
  double value = 0.0;
  in >> value;
  // A number beyond the range of a double reads as the largest double, with
  // the stream failed: it stands for an infinite value, which the commands
  // that take a real refuse.
  if (in.fail() && std::fabs(value) == std::numeric_limits<double>::max())
    return std::copysign(std::numeric_limits<double>::infinity(), value);
  return value;
}

std::string argPlainText(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (const char c : text) {
    if (c != '\n' && c != '\r') plain.push_back(c);
  }
  return plain;
}

// Takes the command node itself, not the root above it. Null comes back for a rule id outside the
// switch, a Dovetail number other than 2, and a Laf whose argument count lockAxes refuses, so
// callers must test the result. In the other cases a missing argument does not give null; it reads
// as empty and is converted like any other text.
std::unique_ptr<ControlCommand> build_control_command(const VkTreeNode& command) {
  using namespace command_rule;
  const std::uint32_t ruleId = command.ruleId();
  auto a = [&](std::size_t i) -> const std::string& { return arg(command, i); };
  std::unique_ptr<ControlCommand> c;
  switch (ruleId) {
    case SetReal: return make(SET_REAL);
    case SetSim: return make(SET_SIM);
    case SetSpeed:
      c = make(SET_SPEED);
      c->doubleArg = argReal(a(0));
      return c;
    case SetSpeedLimit:
      c = make(SET_SPEED_LIMIT);
      c->doubleArg = argReal(a(0));
      return c;
    case SetRobotmode: return make(a(0) == "run" ? SET_ROBOTMODE_RUN : NO_EFFECT);
    case Run: return make(RUN);
    case Stop: return make(STOP);
    case Pause: return make(PAUSE);
    case Resume: return make(RESUME);
    case Power: return make(power(command));
    case DhLoad: return make(DH_LOAD);
    case DhSave: return make(DH_SAVE);
    case DhSetStatus:
      c = make(DH_SET_STATUS);
      c->intArg1 = argInt(a(0));
      return c;
    case DhSetChecksum:
      c = make(DH_SET_CHECKSUM);
      c->intArg1 = argInt(a(0));
      c->intArg2 = argInt(a(1));
      return c;
    case DhSetValue:
    case DhOffset:
      // The joint goes to the second integer.
      c = make(ruleId == DhSetValue ? DH_SET_VALUE : DH_OFFSET);
      c->intArg2 = argInt(a(0));
      c->doubleArg = argReal(a(1));
      return c;
    case Save: return make(SAVE_AND_POWER_DOWN);
    case SetAll: return make(ZERO_ALL_JOINTS);
    case Zero:
      c = make(ZERO_JOINTS);
      c->intArg2 = argInt(a(0));
      return c;
    case Quit: return make(QUIT);
    case ReplyInteger:
      c = make(REPLY_INTEGER);
      c->intArg1 = argInt(a(0));
      c->intArg2 = argInt(a(1));
      return c;
    case ReplyBoolean:
      c = make(REPLY_BOOLEAN);
      c->intArg1 = argInt(a(0));
      // Only the exact word "True" sets the flag; "true", "1" or a missing argument gives false.
      c->boolArg = a(1) == "True";
      return c;
    case ReplyFloat:
      c = make(REPLY_FLOAT);
      c->intArg1 = argInt(a(0));
      c->doubleArg = argReal(a(1));
      return c;
    case ReplyString:
      // The reply text exactly as received, line end included.
      c = make(REPLY_STRING);
      c->intArg1 = argInt(a(0));
      // Goes to the node directly instead of through arg, so it has to repeat arg's checks for a
      // missing or null child. Without that child the text stays as constructed.
      if (command.children.size() > 1 && command.children[1]) c->text = nodeText(command.children[1]);
      return c;
    case ReplyPose:
    case ReplyJointvector:
      c = make(ruleId == ReplyPose ? REPLY_POSE : REPLY_JOINTVECTOR);
      c->intArg1 = argInt(a(0));
      c->values = sixReals(command, 1);
      return c;
    case ReplyPopup:
      c = make(REPLY_POPUP);
      c->intArg1 = argInt(a(0));
      return c;
    case SetTeach: return make(teachMode(a(0)));
    case SetFreedrive:
      c = make(SET_FREEDRIVE);
      // Unlike SetTeach, an unknown word does not become NO_EFFECT here: it counts as false.
      c->boolArg = a(0) == "True";
      return c;
    case SetUnlock: return make(UNLOCK_PROTECTIVE_STOP);
    case Dovetail: {
      const std::int32_t which = argInt(a(0));
      if (which != 2) {
        utility::log(utility::LOG_ERROR, "Dovetail fault, unknown argument type: %d", which);
        return nullptr;
      }
      return make(DOVETAIL_SAFETY_MISMATCH);
    }
    case Confirm: return make(CONFIRM_USER_SAFETY_PARAMETERS);
    case Restart: return make(RESTART_SCB);
    case SetOperational: return make(operationalMode(a(0)));
    case UploadFtCalibration:
    case UploadFtCompensation:
    case Verify:
    case SetFirmwarepath:
    case GetMotorConstants:
    case SetRobotarmSerial: {
      // Starts from the kind for UploadFtCalibration, the one rule id of this group that the chain
      // below does not test. A rule id added to these cases needs its own branch, or it would go
      // out as a calibration upload.
      std::int32_t kind = UPLOAD_FT_CALIBRATION;
      if (ruleId == UploadFtCompensation) kind = UPLOAD_FT_COMPENSATION;
      else if (ruleId == Verify) kind = VERIFY_FT_CALIBRATION;
      else if (ruleId == SetFirmwarepath) kind = SET_FIRMWARE_PATH;
      else if (ruleId == GetMotorConstants) kind = GET_MOTOR_CONSTANTS;
      else if (ruleId == SetRobotarmSerial) kind = SET_ROBOTARM_SERIAL;
      c = make(kind);
      c->text = argPlainText(a(0));
      return c;
    }
    case BreakpointAdd:
    case BreakpointRemove:
      // The label exactly as received.
      c = make(ruleId == BreakpointAdd ? BREAKPOINT_ADD : BREAKPOINT_REMOVE);
      c->intArg1 = argInt(a(0));
      c->text = a(1);
      return c;
    case BreakpointClear: return make(BREAKPOINT_CLEAR);
    case Step: return make(STEP);
    case Laf: return lockAxes(command);
    case ResetTpUsb: return make(RESET_TP_USB);
    case ClearFailedBrake:
      c = make(CLEAR_FAILED_BRAKE);
      c->intArg1 = argInt(a(0));
      return c;
    case DeleteBootloaderCertificate:
      c = make(DELETE_BOOTLOADER_CERTIFICATE);
      c->intArg1 = argIntOrHex(a(0));
      return c;
    case SetBootloaderCertificate:
      // Argument 1 is the node number and the file name; the number ends at
      // the blank.
      c = make(SET_BOOTLOADER_CERTIFICATE);
      c->intArg1 = argIntOrHex(a(0));
      c->text = argPlainText(a(1));
      return c;
    default:
      utility::log(utility::LOG_ERROR, "build_control_command() Error! %d", static_cast<int>(ruleId));
      return nullptr;
  }
}

std::unique_ptr<runtime::ControlCommand> parseControlCommand(const std::string& line) {
  VkLexerControlCommand lexer(line);
  VkCommandParser parser(lexer);
  std::unique_ptr<VkTreeNode> tree = parser.parseCommand();
  // Reads the first child without a check, so it relies on parseCommand giving a tree that has
  // one. The command must not refer into the tree, which is released before the command is
  // returned.
  std::unique_ptr<runtime::ControlCommand> command = build_control_command(*tree->children[0]);
  tree.reset();
  return command;
}

}  // namespace compiler
