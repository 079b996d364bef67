/*
 * Keeps eight planes in two forms, raw as read and derived for use, with one bit per plane for the
 * elbow and tool-flange restrictions; setFromRaw() fills both forms from one record.
 */
#include "driverH5/safety/TriggerPlanes.h"

#include <algorithm>

namespace safety {

TriggerPlanes::TriggerPlanes(std::string name)
    : name_(std::move(name)), planes_(kPlaneCount), rawPlanes_(kPlaneCount) {}

void TriggerPlanes::setFromRaw(const RawTriggerPlanes& raw) {
  // Planes past the eighth are ignored; with fewer than eight, the remaining slots keep what they
  // held before.
  const std::size_t n = std::min(raw.planes.size(), kPlaneCount);
  for (std::size_t j = 0; j < n; ++j) planes_[j] = LimitPlane::fromRaw(raw.planes[j]);
  restrictsElbow_ = planeFlagBits(raw.planes, &RawLimitPlane::restrictElbow);
  restrictsToolFlange_ = planeFlagBits(raw.planes, &RawLimitPlane::restrictToolFlange);
  toolFlangeRead_ = raw.toolFlangeRead;
  toolFlangeMask_ = raw.toolFlangeMask;
  // Element-wise copy: the vector keeps its eight elements and its storage.
  for (std::size_t j = 0; j < n; ++j) rawPlanes_[j] = raw.planes[j];
}

void TriggerPlanes::reset() {
  for (RawLimitPlane& p : rawPlanes_) p = RawLimitPlane();
  restrictsElbow_ = 0;
  restrictsToolFlange_ = 0xFF;
}

void TriggerPlanes::print(std::ostream& os) const {
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    // Each plane prints twice, first with its elbow flag and then with its tool-flange flag.
    os << "plane" << i << " = " << planes_[i]
       << (planeRestrictsElbow(i) ? " (TOOL+ELBOW)" : " (TOOL)") << "\n";
    os << "plane" << i << " = " << planes_[i]
       << (planeRestrictsToolFlange(i) ? " (TOOL+ToolFlange)" : " (TOOL)") << "\n";
  }
}

std::ostream& operator<<(std::ostream& os, const TriggerPlanes& planes) {
  planes.print(os);
  return os;
}

}  // namespace safety
