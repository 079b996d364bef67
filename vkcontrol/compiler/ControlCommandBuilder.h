#pragma once
// Control-command lines into runtime::ControlCommand objects.
//
// parseControlCommand lexes and parses one line (VkCommandParser) and builds
// the command of its tree. It shares nothing between calls and takes no lock,
// so receiver threads may call it at the same time. The texts it hands on
// (file names among them) are data for the runtime machine's operations,
// never for a shell.

#include <cstdint>
#include <memory>
#include <string>

#include "vkcontrol/compiler/VkTreeNode.h"
#include "vkcontrol/runtime/ControlCommand.h"

namespace compiler {

// The command of the line, owned by the caller, or empty when the line
// parses but its command cannot be built (a command that needs the rest of
// the line without one, "dovetail" with another number than 2, a "laf" with
// another number of arguments than 1, 8 or 13); each of these is logged. A
// line that is no command raises the front end's syntax or lexer errors,
// which pass through unchanged.
std::unique_ptr<runtime::ControlCommand> parseControlCommand(const std::string& line);

// The command of a command node (rule ids 1 to 50); an unknown rule id is
// logged ("build_control_command() Error! %d") and gives an empty result. A
// missing argument node reads as an empty text.
std::unique_ptr<runtime::ControlCommand> build_control_command(const VkTreeNode& command);

// The conversions of argument texts.
// A signed 32-bit decimal number as a stream reads it: leading white space,
// optional sign, digits up to the first other character; no digits give 0,
// a number out of range the type's limit.
std::int32_t argInt(const std::string& text);
// Hexadecimal when the text begins with "0x" (lower-case x only), else argInt.
std::int32_t argIntOrHex(const std::string& text);
// A double as a stream reads it; 0 when none can be read.
double argReal(const std::string& text);
// The text without any line feed or carriage return.
std::string argPlainText(const std::string& text);

}  // namespace compiler
