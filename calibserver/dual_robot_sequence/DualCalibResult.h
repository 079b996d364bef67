#pragma once
// The calibration result to the front end: the error statistics of the
// calibration set (kind 1) or of the verification set (kind 2), the
// reference distance error and its limit.
//   [int 0x512][int kind][double v0] .. [double v7]
// every value with its own 4-byte big-endian length (4 or 8), a double as
// its eight bytes, most significant first.

#include <array>
#include <cstdint>
#include <string>

#include "calibserver/dual_robot_link/DualCalibMessage.h"

namespace dualRobot {

class dualCalibResult : public dualCalibMessage {
 public:
  static constexpr size_t kSerializedSize = 2 * 8 + 8 * 12;

  dualCalibResult(int32_t kind, const std::array<double, 8>& values) : kind(kind), values(values) {}
  ~dualCalibResult() override = default;
  void serialize(std::string& buffer) const override;

  const int32_t kind;
  const std::array<double, 8> values;
};

// [00 00 00 08][the double's eight bytes, big-endian].
void appendDouble(std::string& buffer, double value);

}  // namespace dualRobot
