// safetycrc: prints the two checksums that a configuration folder must carry
// for the safety control board (and the simulated board) to accept it:
//   - the user CRC, the "safetyParameters" value of section [Checksum] in
//     "safety.conf";
//   - the robot CRC, the "Checksum" value of section [RobotConfig] in
//     "vkcontrol.conf".
// Neither value depends on the checksums already stored in the files.
//
// Usage: safetycrc [-b <robot-type byte>] <configuration folder>
// The robot-type byte is the first byte of the robot package; without -b the
// low byte of [Hardware] robot_type is used.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

#include "driverH5/safety/SafetyChecksums.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/Configuration.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: safetycrc [-b <robot-type byte 0-255>] <configuration folder>\n");
}

bool parseByte(const char* text, uint8_t& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 255) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the checksums alone: until they are printed it
  // goes to standard error, where the configuration load's log lines go.
  std::fflush(stdout);
  const int checksumsOut = ::dup(STDOUT_FILENO);
  if (checksumsOut >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  std::string folder;
  uint8_t robotTypeByte = 0;
  bool byteGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
      if (!parseByte(argv[++i], robotTypeByte)) {
        usage();
        return 2;
      }
      byteGiven = true;
    } else if (folder.empty() && argv[i][0] != '-') {
      folder = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (folder.empty()) {
    usage();
    return 2;
  }

  Configuration configuration;
  try {
    configuration.setConfigurationFolder(folder);
    configuration.loadMainConfiguration(folder + "/vkcontrol.conf");
    configuration.loadJoints();
  } catch (const std::exception& e) {
    utility::stopConsoleLogger();
    std::fprintf(stderr, "safetycrc: cannot read the configuration in %s: %s\n", folder.c_str(),
                 e.what());
    return 1;
  }
  if (!byteGiven) robotTypeByte = static_cast<uint8_t>(configuration.getRobotType() & 0xFF);

  safety::Setup setup(nullptr);
  const bool valid = setup.loadConfigurationFile(folder + "/safety.conf");

  const safety::safetypackages::ConfigurationChecksums crcs =
      safety::safetypackages::calculateConfigurationChecksums(
          safety::safetypackages::makeSafetyPackageSources(setup, configuration, robotTypeByte));

  utility::stopConsoleLogger();  // the load's log lines first, then the result
  if (!valid) {
    std::fprintf(stderr, "safetycrc: %s/safety.conf is not a valid safety configuration\n",
                 folder.c_str());
    return 1;
  }
  std::fprintf(stderr, "robot-type byte: %u\n", static_cast<unsigned>(robotTypeByte));
  std::fflush(stdout);
  if (checksumsOut >= 0) {
    ::dup2(checksumsOut, STDOUT_FILENO);
    ::close(checksumsOut);
  }
  std::printf("safety.conf    [Checksum]    safetyParameters = 0x%08X\n",
              static_cast<unsigned>(crcs.user));
  std::printf("vkcontrol.conf [RobotConfig] Checksum = 0x%08X\n", static_cast<unsigned>(crcs.robot));
  return 0;
}
