/*
 * Turns a calibration result into bytes appended to the caller's buffer, which grows by 2 * 8 + 8
 * * 12 = 112 bytes and is not cleared first.
 */
#include "calibserver/dual_robot_sequence/DualCalibResult.h"

#include <cstring>

namespace dualRobot {

void appendDouble(std::string& buffer, double value) {
  uint64_t bits = 0;
  // Shifting the copied bit pattern makes the output independent of the host's byte order.
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<char>((8u >> shift) & 0xFF));
  for (int shift = 56; shift >= 0; shift -= 8) buffer.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

void dualCalibResult::serialize(std::string& buffer) const {
  appendInt(buffer, kResultPacketType);
  appendInt(buffer, kind);
  for (double v : values) appendDouble(buffer, v);
}

}  // namespace dualRobot
