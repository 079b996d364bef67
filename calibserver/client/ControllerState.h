#pragma once
// What a controller connection keeps: the controller's address, the values
// the robot-state reader takes from the controller's type-16 packages (by
// sub-package kind, in stream order), and the text queued for the
// controller. Every value is a guardedValue of its own; users poll them.
// The values keep their last contents across packages and reconnections.
//
// Bytes are stored as received, flags as 0 or 1, 32-bit integers signed
// unless said, reals as doubles and floats as received.

#include <array>
#include <cstdint>
#include <string>

#include "calibserver/client/GuardedValue.h"
#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace client {

// A calibUtil::vector of six doubles, all 0.
inline calibUtil::vector<double> sixZeros() {
  calibUtil::vector<double> v(6);
  for (uint32_t i = 0; i < 6; ++i) v.data[i] = 0.0;
  return v;
}

template <class T, size_t N>
using guardedArray = std::array<guardedValue<T>, N>;

struct controllerState {
  controllerState() = default;
  controllerState(const controllerState&) = delete;
  controllerState& operator=(const controllerState&) = delete;

  guardedValue<std::string> host{"127.0.0.1"};
  guardedValue<int> port{30002};

  // Kind 0: robot mode.
  guardedValue<uint64_t> stateTimestamp{0};
  guardedValue<uint8_t> modeFlag1{0}, modeFlag2{0}, modeFlag3{0}, modeFlag4{0}, modeFlag5{0};
  guardedValue<uint8_t> modeFlag6{0};  // program running
  guardedValue<uint8_t> modeFlag7{0};  // program paused
  guardedValue<uint8_t> modeByte1{0};
  guardedValue<uint8_t> modeByte2{255};  // generation 3 only
  guardedValue<double> modeReal1{1.0};
  guardedValue<double> modeReal2{1.0};
  guardedValue<double> modeReal3{0.0};
  guardedValue<uint8_t> modeByte3{0};

  // Kind 1: six joints.
  guardedValue<calibUtil::vector<double>> actualJointPositions{sixZeros()};
  guardedValue<calibUtil::vector<double>> jointVector2{sixZeros()};
  guardedValue<calibUtil::vector<double>> jointVector3{sixZeros()};
  guardedArray<float, 6> jointFloat1, jointFloat2, jointFloat3, jointFloat4;
  guardedArray<uint8_t, 6> jointBytes;

  // Kinds 2 and 3 share two arrays: boardByte1, boardByte2, toolByte1,
  // toolByte2, and boardReal1, boardReal2, toolReal1, toolReal2.
  guardedArray<uint8_t, 4> boardAndToolBytes;
  guardedArray<double, 4> boardAndToolReals;

  // Kind 2: tool.
  guardedValue<uint8_t>& toolByte1 = boardAndToolBytes[2];
  guardedValue<uint8_t>& toolByte2 = boardAndToolBytes[3];
  guardedValue<double>& toolReal1 = boardAndToolReals[2];
  guardedValue<double>& toolReal2 = boardAndToolReals[3];
  guardedValue<float> toolFloat1{0.0f}, toolFloat2{0.0f}, toolFloat3{0.0f};
  guardedValue<uint8_t> toolByte3{0}, toolByte4{0};

  // Kind 3: board.
  guardedArray<uint8_t, 32> bitsA, bitsB;
  guardedValue<uint8_t>& boardByte1 = boardAndToolBytes[0];
  guardedValue<uint8_t>& boardByte2 = boardAndToolBytes[1];
  guardedValue<uint8_t> boardByte3{0}, boardByte4{0}, boardByte5{0}, boardByte6{0};
  guardedValue<double>& boardReal1 = boardAndToolReals[0];
  guardedValue<double>& boardReal2 = boardAndToolReals[1];
  guardedValue<double> boardReal3{0.0}, boardReal4{0.0};
  guardedValue<float> boardFloat1{0.0f}, boardFloat2{0.0f}, boardFloat3{0.0f}, boardFloat4{0.0f};
  guardedValue<uint8_t> extensionPresent{0};  // 1 announces the extension block
  guardedValue<int32_t> extensionWord1{0}, extensionWord2{0};
  guardedValue<float> extensionFloat1{0.0f}, extensionFloat2{0.0f};
  guardedValue<int32_t> boardWord{0};
  guardedValue<uint8_t> boardByte8{0}, boardByte9{0};
  guardedValue<uint8_t> boardByte10{0};  // generation 3: 1 while not stopped by safety

  // Kind 4.
  guardedValue<std::array<double, 3>> kind4Triple1{{0.0, 0.0, 0.0}};
  guardedValue<std::array<double, 3>> kind4Triple2{{0.0, 0.0, 0.0}};

  // Kind 5: kinematics information.
  guardedArray<uint32_t, 6> jointChecksums;
  guardedArray<double, 6> calibratedTheta, calibratedA, calibratedD, calibratedAlpha;
  guardedValue<int32_t> calibrationStatus{0};
  // The stateTimestamp at the last kinematics information; all bits set
  // before the first one. A user may overwrite it.
  guardedValue<uint64_t> kinematicsId{UINT64_MAX};

  // Kind 6: configuration information.
  struct pairArrays {
    guardedArray<double, 6> first, second;  // per joint: first and second member
  };
  pairArrays configPairs1, configPairs2;
  guardedArray<double, 5> configReals;
  guardedArray<double, 6> nominalA, nominalD, nominalAlpha, nominalTheta;
  // 0 none yet; 1 to 5 the older generation (2); above 5 or negative generation 3.
  guardedValue<int32_t> controllerVersion{0};
  guardedValue<int32_t> configurationInt2{0};
  guardedValue<int32_t> robotType{0};
  guardedValue<int32_t> robotSubType{0};
  guardedArray<int32_t, 6> configurationTail;  // generation 2 only

  // Kind 9.
  guardedValue<calibUtil::vector<double>> kind9Values{sixZeros()};

  // Text queued by users and not sent yet.
  guardedValue<std::string> outgoingBuffer{""};
};

// The controller generation of a controllerVersion: -1 for 0 (no
// configuration information yet), 2 for 1 to 5, 3 above 5 or negative.
inline int controllerGenerationOf(int32_t controllerVersion) {
  if (controllerVersion == 0) return -1;
  if (controllerVersion >= 1 && controllerVersion <= 5) return 2;
  return 3;
}

}  // namespace client
