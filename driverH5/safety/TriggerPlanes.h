#pragma once
// A named set of eight planes with per-plane flags: the reduced-mode trigger
// planes and the planes with inputs and outputs.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driverH5/safety/LimitPlane.h"
#include "driverH5/safety/RawSafetyLimits.h"

namespace safety {

class TriggerPlanes {
 public:
  explicit TriggerPlanes(std::string name);
  virtual ~TriggerPlanes() = default;
  TriggerPlanes(const TriggerPlanes&) = default;
  TriggerPlanes& operator=(const TriggerPlanes&) = default;

  void setFromRaw(const RawTriggerPlanes& raw);
  // Raw planes back to their initial state, elbow bits clear, tool-flange
  // bits set; the derived planes and the tool-flange bytes stay.
  void reset();

  const std::string& getName() const { return name_; }
  // Index 0 to 7.
  const LimitPlane& getPlane(std::size_t index) const { return planes_[index]; }
  const std::vector<LimitPlane>& getPlanes() const { return planes_; }
  bool planeRestrictsElbow(std::size_t index) const { return (restrictsElbow_ >> index) & 1u; }
  bool planeRestrictsToolFlange(std::size_t index) const {
    return (restrictsToolFlange_ >> index) & 1u;
  }
  const std::vector<RawLimitPlane>& getRawPlanes() const { return rawPlanes_; }
  uint8_t getToolFlangeRead() const { return toolFlangeRead_; }
  uint8_t getToolFlangeMask() const { return toolFlangeMask_; }
  uint8_t getRestrictsElbowBits() const { return restrictsElbow_; }
  uint8_t getRestrictsToolFlangeBits() const { return restrictsToolFlange_; }

  void print(std::ostream& os) const;

 private:
  std::string name_;
  std::vector<LimitPlane> planes_;
  uint8_t toolFlangeRead_ = 0;
  uint8_t toolFlangeMask_ = 0;
  std::vector<RawLimitPlane> rawPlanes_;
  uint8_t restrictsElbow_ = 0;
  uint8_t restrictsToolFlange_ = 0xFF;
};

std::ostream& operator<<(std::ostream& os, const TriggerPlanes& planes);

}  // namespace safety
