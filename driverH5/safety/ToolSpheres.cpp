/*
 * Turns the tool-sphere record read from the configuration into the spheres and the tool direction
 * that the safety checks use. On the full path, applyToolSphereRecord() checks the count, empties
 * the set, adds the accepted entries in record order, computes the direction from two angles and
 * keeps the record. Sphere indices therefore follow the accepted entries, not the rows of the
 * record.
 */
#include "driverH5/safety/ToolSpheres.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "utility/Log.h"

namespace safety {

SafetySpheres::SafetySpheres() = default;

void SafetySpheres::add(const SafetySphere& sphere) {
  // A default-constructed set already counts three spheres, so clear() has to come before the
  // first add().
  if (count_ >= kToolSphereCapacity) throw std::length_error("Exceed the FixedVector length.");
  spheres_[count_] = sphere;
  ++count_;
}

std::string SafetySpheres::toString() const {
  std::ostringstream os;
  for (unsigned i = 0; i < count_; ++i) {
    os << "spheres: " << i << "\n" << spheres_[i].toString() << "\n";
  }
  return os.str();
}

ToolSphereSet::ToolSphereSet(std::string name) : name_(std::move(name)) {
  record_.entries.clear();
}

void ToolSphereSet::checkCount(const ToolSphereRecord& record) {
  const std::size_t n = record.entries.size();
  // A bad count is only logged and the rebuild goes on: an empty record ends with no spheres.
  if (n == 0 || n > kToolSphereCapacity) {
    utility::log(utility::LOG_ERROR,
                 "Illegal number of tool spheres: %zu (must be between %d and %d)", n, 1,
                 static_cast<int>(kToolSphereCapacity));
  }
}

void ToolSphereSet::applyToolSphereRecord(const ToolSphereRecord& record) {
  applyToolSpheres(record);
  const double theta = record.toolDirectionInclination;
  const double phi = record.toolDirectionAzimuth;
  // Spherical angles in radians become a unit vector: inclination 0 gives (0, 0, 1) whatever the
  // azimuth.
  toolDirection_ = math::Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                  std::cos(theta));
  record_ = record;
}

void ToolSphereSet::applyToolSpheres(const ToolSphereRecord& record) {
  checkCount(record);
  spheres_.clear();
  rebuild(record);
}

void ToolSphereSet::rebuild(const ToolSphereRecord& record) {
  for (std::size_t k = 0; k < record.entries.size(); ++k) {
    if (!isIncluded(record, k)) continue;
    const ToolSphereEntry& e = record.entries[k];
    const auto at = [&e](std::size_t i) {
      // Coordinates missing from a short centre read as 0.
      return i < e.center.size() ? static_cast<double>(e.center[i]) : 0.0;
    };
    spheres_.add(SafetySphere(at(0), at(1), at(2), e.radius, e.sphereMode == 2));
  }
}

bool ToolSphereSet::isIncluded(const ToolSphereRecord& record, std::size_t k) {
  return record.entries[k].sphereMode != 0 && !isDuplicate(record, k);
}

bool ToolSphereSet::isDuplicate(const ToolSphereRecord& record, std::size_t k) {
  const ToolSphereEntry& mine = record.entries[k];
  for (std::size_t i = 0; i < record.entries.size(); ++i) {
    if (i == k) continue;
    const ToolSphereEntry& other = record.entries[i];
    // Only real tool spheres (mode 1) hide another entry: an empty entry
    // (mode 0) holds no sphere, and tool-flange spheres (mode 2) never count.
    if (other.sphereMode != 1) continue;
    if (other.center != mine.center) continue;
    // The index test keeps two equal entries from hiding each other. With entries 0 and 1 both in
    // mode 1, at the same centre and with radius 0.05, entry 0 stays and entry 1 is hidden.
    if (other.radius > mine.radius || (other.radius == mine.radius && i < k)) return true;
  }
  return false;
}

void ToolSphereSet::clear() {
  spheres_.clear();
  toolDirection_ = math::Vector3d();
}

std::string ToolSphereSet::toString() const {
  std::ostringstream os;
  os.precision(6);
  os << "toolSpheres = [ ";
  for (unsigned i = 0; i < spheres_.getCount(); ++i) {
    if (i != 0) os << ", ";
    os << spheres_.getSphere(i).toString();
  }
  os << " ]\n";
  os << std::showpoint << "toolDirection = [" << toolDirection_[0] << ", " << toolDirection_[1]
     << ", " << toolDirection_[2] << "]\n";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ToolSphereSet& set) {
  return os << set.toString();
}

}  // namespace safety
