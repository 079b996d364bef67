/*
 * Turns the argument vector into one EmulatorCommandLine in a single pass from left to right. The
 * result starts as Error and becomes Run only when the whole scan succeeds and a directory was
 * given. The number helpers write their output only on success, so a rejected value leaves the
 * default in place. When a scalar option is repeated, the last one wins.
 */
#include "platform/vkbus_emulator/EmulatorOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "utility/SystemUtilities.h"

namespace platform {
namespace vkbus {

namespace {

// Six comma-separated finite numbers; the angles are written only when all
// six are good.
bool parseAngles(const char* text, std::array<double, 6>& angles) {
  std::array<double, 6> read{};
  const char* at = text;
  for (size_t i = 0; i < read.size(); ++i) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(at, &end);
    // end == at catches an empty field, as in "1,,2"; the finite check is needed because strtod
    // accepts "inf" and "nan".
    if (errno != 0 || end == at || !std::isfinite(v)) return false;
    read[i] = v;
    if (i + 1 < read.size()) {
      // With "1,2,3" the third number ends at the terminator instead of a comma, so too few angles
      // fail here; a seventh fails the terminator check below.
      if (*end != ',') return false;
      at = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  angles = read;
  return true;
}

// A whole decimal number in [min, max].
bool parseCount(const char* text, long min, long max, long& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // errno catches overflow, which strtol otherwise reports as a clamped value; the terminator
  // check refuses "12x".
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  value = v;
  return true;
}

}  // namespace

std::string EmulatorOptions::defaultFirmwareFolder() {
  return utility::getEnvOrDefault("VK_BINDIR", "/root") + "/firmware";
}

EmulatorCommandLine parseOptions(int argc, const char* const* argv) {
  EmulatorCommandLine result;
  EmulatorOptions& o = result.options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    // A missing or bad value makes its condition false, so the argument falls through to the final
    // else, which names the option. The extra ++i steps over a value that was used.
    if (arg == "--dir" && value) {
      o.directory = value;
      ++i;
    } else if (arg == "--lockstep") {
      o.lockstep = true;
    } else if (arg == "--answer-timeout" && value && parseCount(value, 1, 60000, o.answerTimeoutMs)) {
      ++i;
    } else if (arg == "--frame-period" && value && parseCount(value, 1, 1000000, o.framePeriodUs)) {
      ++i;
    } else if (arg == "--rescans" && value && parseCount(value, 0, 1000, o.rescans)) {
      ++i;
    } else if (arg == "--no-boards") {
      o.boards = false;
    } else if (arg == "--immi") {
      o.boardOptions.immi = true;
    } else if (arg == "--cable-extenders") {
      o.boardOptions.cableExtenders = true;
    } else if (arg == "--bootloader") {
      o.boardOptions.waitInBootloader = true;
    } else if (arg == "--joints-boot-loader") {
      o.boardOptions.jointsBootOnPowerUp = true;
    } else if (arg == "--firmware" && value) {
      o.boardOptions.firmwareFolder = value;
      ++i;
    } else if (arg == "--base-filter-board") {
      o.baseFilterBoard = true;
    } else if (arg == "--joint-positions" && value && parseAngles(value, o.boardOptions.initialPositions)) {
      ++i;
    } else if (arg == "--first-order") {
      o.boardOptions.joint.firstOrder = true;
    } else if (arg == "--energy-eater-type" && value && parseCount(value, 0, 1, number)) {
      o.boardOptions.safety.energyEaterType = static_cast<uint8_t>(number);
      ++i;
    } else if (arg == "--silent-board" && value && parseCount(value, 0, 15, number)) {
      // Repeated options accumulate here, duplicates included.
      o.silentBoards.push_back(number);
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      result.action = EmulatorCommandLine::Action::Help;
      return result;
    } else {
      result.error = "unknown or incomplete argument '" + arg + "'";
      return result;
    }
  }
  // The action is still Error here, with empty error text.
  if (o.directory.empty()) return result;
  result.action = EmulatorCommandLine::Action::Run;
  return result;
}

}  // namespace vkbus
}  // namespace platform
