#pragma once
// The tool spheres as configured: the readers' tool-sphere record, the
// fixed-capacity sphere set and the setup's tool-sphere set with the tool
// direction.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driverH5/safety/SafetySphere.h"
#include "math/FixedVector.h"

namespace safety {

// One row of "toolSpheres" as read.
struct ToolSphereEntry {
  std::vector<float> center = std::vector<float>(3, 0.0f);
  float radius = 0.0f;
  uint8_t sphereModeRead = 0;
  uint8_t sphereMode = 0;  // 0 no sphere, 1 tool sphere, 2 tool sphere counting as tool flange
};

constexpr std::size_t kToolSphereCapacity = 3;

// The readers' record: three entries and the tool direction angles.
struct ToolSphereRecord {
  std::vector<ToolSphereEntry> entries = std::vector<ToolSphereEntry>(kToolSphereCapacity);
  float toolDirectionInclination = 0.0f;
  float toolDirectionAzimuth = 0.0f;
};

// Room for exactly three spheres; adding a fourth throws std::length_error.
class SafetySpheres {
 public:
  SafetySpheres();  // three default spheres, count 3
  virtual ~SafetySpheres() = default;
  SafetySpheres(const SafetySpheres&) = default;
  SafetySpheres& operator=(const SafetySpheres&) = default;

  virtual unsigned getCount() const { return count_; }
  // Unchecked: index below getCount().
  virtual const SafetySphere& getSphere(unsigned index) const { return spheres_[index]; }
  virtual SafetySphere& getSphere(unsigned index) { return spheres_[index]; }

  void clear() { count_ = 0; }
  void add(const SafetySphere& sphere);
  std::string toString() const;

 private:
  SafetySphere spheres_[kToolSphereCapacity];
  unsigned count_ = kToolSphereCapacity;
};

class ToolSphereSet {
 public:
  explicit ToolSphereSet(std::string name);
  ToolSphereSet(const ToolSphereSet&) = default;
  ToolSphereSet& operator=(const ToolSphereSet&) = default;

  // Count check, spheres rebuilt, tool direction from the angles, record kept.
  void applyToolSphereRecord(const ToolSphereRecord& record);
  // Count check and spheres rebuilt; direction and record unchanged.
  void applyToolSpheres(const ToolSphereRecord& record);
  void rebuild(const ToolSphereRecord& record);
  static bool isIncluded(const ToolSphereRecord& record, std::size_t k);
  static bool isDuplicate(const ToolSphereRecord& record, std::size_t k);
  // No spheres, zero tool direction (a failed load).
  void clear();

  const std::string& getName() const { return name_; }
  const SafetySpheres& getSpheres() const { return spheres_; }
  const math::Vector3d& getToolDirection() const { return toolDirection_; }
  const ToolSphereRecord& getToolSphereRecord() const { return record_; }

  std::string toString() const;

 private:
  static void checkCount(const ToolSphereRecord& record);

  std::string name_;
  SafetySpheres spheres_;
  math::Vector3d toolDirection_;
  ToolSphereRecord record_;
};

std::ostream& operator<<(std::ostream& os, const ToolSphereSet& set);

}  // namespace safety
