#pragma once
// The status message of one control cycle: robot mode, safety state and,
// per joint, its mode, target and measured position and speed, motor
// temperature, configured size and target and measured current.
//
// Wire body (353 bytes; doubles IEEE 754 big-endian; 8-bit fields are the
// low byte of the value):
//   0 the constant 1, 1 robot mode, 2 safety control board status,
//   3 safety mode, 4 + 58*i joint block i (i = 0..5), 352 pendant mode.
// Joint block (58 bytes):
//   0 mode, 1 target position (angle part), 9 target speed,
//   17 actual position (angle part), 25 actual speed, 33 motor temperature,
//   41 size (255 for a joint marked -1), 42 target current,
//   50 actual current.
// On the wire the body follows its length plus 4 (357) as a 32-bit
// big-endian number. The record is written field by field, never copied as
// memory.

#include <array>
#include <cstddef>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"

namespace logger {
namespace netcontrol {

struct ControlDataMessage {
  int32_t robotMode = 0;
  int32_t safetyBoardStatus = 0;
  int32_t safetyMode = 0;
  int32_t teachPendantMode = 0;
  std::array<int32_t, 6> jointModes{};
  math::Q targetPositions;
  math::Vector6d targetSpeeds{};
  math::Q actualPositions;
  math::Vector6d actualSpeeds{};
  math::Vector6d motorTemperatures{};
  std::array<uint8_t, 6> jointSizes{};
  math::Vector6d targetCurrents{};
  math::Vector6d actualCurrents{};
};

constexpr size_t kJointBlockSize = 58;
constexpr size_t kControlDataBodySize = 4 + 6 * kJointBlockSize + 1;
static_assert(kControlDataBodySize == 353, "the status body is 353 bytes");
constexpr uint32_t kControlDataWireSize = kControlDataBodySize + 4;
// The capacity the transmitter offers serialize.
constexpr size_t kControlDataBufferCapacity = 2044;

// A configured size class as the message's byte: 0..7 as they are, -1 (no
// joint) as 255.
inline uint8_t jointSizeByte(int32_t sizeClass) { return static_cast<uint8_t>(sizeClass & 0xFF); }

// Writes the body into buffer and returns 353; 0 when the capacity is
// smaller than the body (nothing written).
size_t serializeControlData(const ControlDataMessage& message, uint8_t* buffer, size_t capacity);

}  // namespace netcontrol
}  // namespace logger
