#pragma once
// One complete kinematic calibration as the controller keeps it locally or a
// joint stores it: the calibration record, the file version a joint reported
// (0 for a set built locally), and the raw offsets and self-test CRCs of the
// joints it was made with.
//
// Two sets are equal when their raw offsets, self-test CRCs, joint checksums,
// the four DH correction lists and the save count are equal (doubles compared
// with ==, so a NaN equals nothing). The calibration status, the words the
// record carries for the arm (leadingWords, reportedChecksum,
// armComparisonDone, spareWord) and the version do not take part.

#include <array>
#include <cstdint>

#include "vkcontrol/configuration/KinematicCalibration.h"

namespace configuration {

struct KinematicCalibrationSet {
  // A record of zeros (reportedChecksum six times 0xFFFFFFFF), version 0 and
  // six zeros in each list.
  KinematicCalibrationSet();
  KinematicCalibrationSet(const KinematicCalibration& record, const std::array<double, 6>& rawOffsets,
                          const std::array<uint32_t, 6>& selftestCrcs);

  KinematicCalibration calibration;
  uint8_t version = 0;
  // Six entries, one per joint (fixed, so that a set is built on the control
  // cycle without allocating).
  std::array<double, 6> rawOffsets{};
  std::array<uint32_t, 6> selftestCrcs{};

  bool operator==(const KinematicCalibrationSet& other) const;
  bool operator!=(const KinematicCalibrationSet& other) const { return !(*this == other); }
};

// The same value under the name the device layer's file handler uses.
using KinematicCalibrationRecord = KinematicCalibrationSet;

}  // namespace configuration
