/*
 * Builds calibration sets and compares them by the joints they belong to and the corrections they
 * hold. Inequality is the negation of this comparison, so a set with a NaN among the compared
 * doubles differs even from itself.
 */
#include "vkcontrol/configuration/KinematicCalibrationSet.h"

#include <iterator>

namespace configuration {
namespace {

// Both arguments share one type and therefore one length, so a's size serves for b too. 0.0 and
// -0.0 count as equal.
template <class Range>
bool sameDoubles(const Range& a, const Range& b) {
  for (std::size_t i = 0; i < std::size(a); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

KinematicCalibrationSet::KinematicCalibrationSet() = default;

// The version stays at its default of 0.
KinematicCalibrationSet::KinematicCalibrationSet(const KinematicCalibration& record,
                                                 const std::array<double, 6>& rawOffsets_,
                                                 const std::array<uint32_t, 6>& selftestCrcs_)
    : calibration(record), rawOffsets(rawOffsets_), selftestCrcs(selftestCrcs_) {}

bool KinematicCalibrationSet::operator==(const KinematicCalibrationSet& other) const {
  const KinematicCalibration& a = calibration;
  const KinematicCalibration& b = other.calibration;
  // Fields are picked one by one because the record's own == would also compare the status and the
  // words carried for the arm.
  for (int i = 0; i < 6; ++i)
    if (a.joint_checksum[i] != b.joint_checksum[i]) return false;
  return sameDoubles(rawOffsets, other.rawOffsets) && selftestCrcs == other.selftestCrcs &&
         sameDoubles(a.delta_a, b.delta_a) && sameDoubles(a.delta_d, b.delta_d) &&
         sameDoubles(a.delta_alpha, b.delta_alpha) && sameDoubles(a.delta_theta, b.delta_theta) &&
         a.file_save_count == b.file_save_count;
}

}  // namespace configuration
