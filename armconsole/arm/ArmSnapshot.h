#pragma once
// The arm's state of one control cycle, as the console thread, the control
// socket's threads and the status message read it. The control thread fills
// it after each read and publishes it whole; readers on any thread take the
// newest complete copy and never see fields the cycle is writing.

#include <array>
#include <cstdint>
#include <type_traits>

#include "armconsole/arm/ArmInterfaces.h"
#include "math/Q.h"

namespace logger {
namespace arm {

struct JointsSnapshot {
  Modes modes{};
  // Target type 0: the joints' first targets.
  math::Q targetPositions;
  Array6 targetVelocities{};
  math::Q actualPositions;
  Array6 actualSpeeds{};
  Array6 actualCurrents{};
  Array6 targetCurrents{};
  Array6 motorTemperatures{};
};

struct SafetyBoardSnapshot {
  int32_t statusValue = 0;
  int32_t modeA = 0;
  int32_t modeB = 0;
  float inputVoltage = 0.0f;
  float temperature = 0.0f;
  float robotVoltage = 0.0f;
  float robotCurrent = 0.0f;
};

struct TeachPendantSnapshot {
  int32_t mode = 0;
  int32_t kind = 0;
  bool emergencyStopPressed = false;
  bool freedrivePressed = false;
  bool enablingDeviceActive = false;
  float temperature = 0.0f;
};

struct ToolSnapshot {
  int32_t deviceMode = 0;
  int32_t deviceModeA = 0;
  int32_t deviceModeB = 0;
  double voltage = 0.0;
  double current = 0.0;
  double temperature = 0.0;
  double coreTemperature = 0.0;
  std::array<bool, 2> digitalInputs{};
  std::array<bool, 2> digitalOutputs{};
  std::array<int32_t, 2> digitalOutputModes{};
  std::array<double, 2> analogInputs{};
  std::array<int32_t, 2> analogInputDomains{};
  int32_t communicationEnabled = 0;
  SerialSettings serialSettings;
  std::array<double, 3> accelerometer{};
};

struct ImmiSnapshot {
  int32_t deviceModeA = 0;
  int32_t deviceModeB = 0;
  uint32_t inputA = 0;
  uint32_t inputB = 0;
  bool emergencyStopActive = false;
  bool safeguardStopActive = false;
};

struct BaseFilterBoardSnapshot {
  int32_t deviceMode = 0;
  LightColor lightColor;
  BaseFilterBoardStatus status;
};

struct ArmSnapshot {
  // Number of the publish, from 1; 0 before the first one.
  uint64_t cycle = 0;
  int32_t robotMode = -1;
  bool powered = false;
  int32_t safetyMode = 0;
  SafetyBoardSnapshot safetyBoard;
  TeachPendantSnapshot teachPendant;
  JointsSnapshot joints;
  // Each joint's configured size class 0 to 7, -1 for no joint.
  std::array<int32_t, 6> jointSizes{{-1, -1, -1, -1, -1, -1}};
  ToolSnapshot tool;
  ImmiSnapshot immi;
  BaseFilterBoardSnapshot baseFilterBoard;
  CableModuleStatus cableExtenderNear;
  CableModuleStatus cableExtenderFar;
};

static_assert(std::is_trivially_copyable_v<ArmSnapshot>, "the snapshot is published as plain words");

// Reads every value of the devices into the snapshot (the control thread).
void captureSnapshot(const ArmDevices& devices, ArmSnapshot& out);

}  // namespace arm
}  // namespace logger
