#pragma once
// The bus emulator program's command line, parsed into one record. The
// parser neither prints nor ends the process; the program prints the usage
// or the error and chooses the exit status.

#include <string>
#include <vector>

#include "platform/vkbus_emulator/BoardModels.h"

namespace platform {
namespace vkbus {

struct EmulatorOptions {
  static constexpr long DEFAULT_ANSWER_TIMEOUT_MS = 100;

  std::string directory;        // the bus directory to create; never empty in a run
  bool lockstep = false;
  bool boards = true;           // false: no board models
  long answerTimeoutMs = DEFAULT_ANSWER_TIMEOUT_MS;  // 1..60000
  long framePeriodUs = 1000;    // 1..1000000
  long rescans = 1;             // 0..1000
  std::vector<long> silentBoards;  // nodes 0..15, in the order given
  bool baseFilterBoard = false;
  ArmBoards::Options boardOptions;  // initial positions finite, energy eater type 0 or 1
  // The boards' firmware folder (boardOptions.firmwareFolder) when no
  // --firmware is given: the controller's, "$VK_BINDIR/firmware" (VK_BINDIR
  // "/root" when unset).
  static std::string defaultFirmwareFolder();
};

struct EmulatorCommandLine {
  enum class Action { Run, Help, Error };
  Action action = Action::Error;
  EmulatorOptions options;
  // With Error: what was wrong, without the program's name; empty when only
  // the bus directory is missing (the usage alone says it).
  std::string error;
};

// Parses argv[1..argc-1]. "--help" or "-h" ends the scan with Help; the
// first unknown option, or a known one with a missing or bad value, ends it
// with Error naming that argument.
EmulatorCommandLine parseOptions(int argc, const char* const* argv);

}  // namespace vkbus
}  // namespace platform
