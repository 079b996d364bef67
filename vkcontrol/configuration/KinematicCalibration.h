#pragma once
// The kinematic calibration of the mounted arm: calibration status, the
// checksums of the joints it was made for and the DH corrections.
//
// The record is seventy 32-bit words in a fixed field order with every double
// on a 4-byte boundary; that sequence is also the content of the calibration
// copy kept in the joints. In memory it is a plain value (copied by value);
// serialise() / deserialise() convert it field by field, little-endian.

#include <array>
#include <cstddef>
#include <cstdint>

namespace configuration {

struct KinematicCalibration {
  uint32_t leadingWords[6] = {};  // carried unchanged from the arm's copy
  // 0 not initialized, 1 not linearised, 2 linearised, 3 in memory only.
  int32_t calibration_status = 0;
  uint32_t joint_checksum[6] = {};
  uint32_t reportedChecksum[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                  0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  double delta_a[6] = {};
  double delta_d[6] = {};
  double delta_alpha[6] = {};
  double delta_theta[6] = {};
  uint32_t file_save_count = 0;
  int32_t armComparisonDone = 0;
  int32_t spareWord = 0;

  static constexpr std::size_t kWords = 70;
  static constexpr std::size_t kSerializedSize = kWords * 4;

  bool operator==(const KinematicCalibration&) const = default;
};

static_assert(6 + 1 + 6 + 6 + 4 * 6 * 2 + 3 == KinematicCalibration::kWords,
              "the calibration record is seventy 32-bit words");

using KinematicCalibrationBytes = std::array<uint8_t, KinematicCalibration::kSerializedSize>;

// Field by field, little-endian; doubles as their IEEE-754 bit patterns.
KinematicCalibrationBytes serialise(const KinematicCalibration& calibration);
KinematicCalibration deserialise(const KinematicCalibrationBytes& bytes);

}  // namespace configuration
