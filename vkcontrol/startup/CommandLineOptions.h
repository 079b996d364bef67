#pragma once
// The controller's process-wide command-line options, filled once by
// parseOpts before any thread starts and read directly afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Indexes of the eight client ports.
enum ClientPortIndex : int {
  PRIMARY_PORT = 0,
  SECONDARY_PORT = 1,
  INTERPRETER_PORT = 2,
  REALTIME_PORT = 3,
  VADA_PORT = 4,
  PRIMARY_READ_ONLY_PORT = 5,
  SECONDARY_READ_ONLY_PORT = 6,
  REALTIME_READ_ONLY_PORT = 7,
  CLIENT_PORT_COUNT = 8
};

struct CommandLineOptions {
  bool simulated = false;
  std::string scriptFile;
  std::array<int32_t, CLIENT_PORT_COUNT> clientPorts{30001, 30002, 30020, 30003, 30004, 30011, 30012, 30013};
  int32_t simCyclePeriod = 0;  // microseconds; 0 selects the default period
  std::string confFolder;
  std::string loadEabConfig;
  std::string saveEabConfig;
  uint32_t eabIdleTolerance = 0;
  int32_t exitRequest = 0;  // 1 after --help, 2 after an unknown option
  std::optional<bool> lockPages;
};

// The one options object of the process.
CommandLineOptions& getCommandLineOptions();

// True when the controller runs the simulated arm.
bool isRunningSimulated();

// Parses the command line into the options object. Ends the process for the
// version options (status 0) and invalid option values (status 1).
void parseOpts(int argc, char** argv);

// A client port is valid when it lies in 1..65535.
bool isValidClientPort(int32_t port);
