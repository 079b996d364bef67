#pragma once
// The kinematic calibration of the mounted arm: calibration status, the
// checksums of the joints it was made for and the DH corrections.
//
// The record is seventy 32-bit words in a fixed field order with every double
// on a 4-byte boundary; that sequence is also the content of the calibration
// copy kept in the joints. In memory it is a plain value (copied by value);
// serialise() / deserialise() convert it field by field, little-endian.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace configuration {

// The physical bounds of a DH parameter of an arm and of its correction: a
// length (a, d) of at most 5 m, an angle (alpha, theta) of at most two turns
// (4 pi rad), either way. A value beyond them (or not finite) is a fault of
// whoever sent it, never an arm.
constexpr double DH_LENGTH_BOUND = 5.0;
constexpr double DH_ANGLE_BOUND = 4.0 * 3.14159265358979323846;
inline bool isWithinDhLengthBound(double value) { return std::isfinite(value) && std::fabs(value) <= DH_LENGTH_BOUND; }
inline bool isWithinDhAngleBound(double value) { return std::isfinite(value) && std::fabs(value) <= DH_ANGLE_BOUND; }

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
