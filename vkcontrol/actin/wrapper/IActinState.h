#pragma once
// The arm's joint positions in the world model and what moves with the tool.

#include <string>

#include "math/Vector6d.h"

namespace actin::interfaces {

class IActinState {
 public:
  virtual ~IActinState() = default;
  virtual math::Vector6d getJointPositions() const = 0;
  virtual void setJointPositions(const math::Vector6d& q) = 0;
  // True when the named object hangs below "flange" (moves with the tool).
  virtual bool isBelowFlange(const std::string& name) const = 0;
};

}  // namespace actin::interfaces
