#pragma once
// dev::IArmStatus: the narrow view of the real arm that the safety status
// reads each cycle. Both operations answer what the device's joint
// accessors of the same names answer.

#include "math/FixedVector.h"
#include "math/Q.h"

namespace dev {

class IArmStatus {
 public:
  virtual ~IArmStatus() = default;
  // The joints' measured positions.
  virtual math::Q getActualJointPositions() = 0;
  // Target type 0 or 1; anything else throws std::invalid_argument
  // "Invalid target type".
  virtual math::Vector6d getTargetJointSpeeds(int targetType) = 0;
};

}  // namespace dev
