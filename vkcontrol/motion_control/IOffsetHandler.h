#pragma once
// The runtime environment's path-offset handler, as the runtime machine's
// per-cycle steps reach it: whether a path offset is applied to the
// commanded motion, and the cycle's joint target computed from the offset
// pose. Header-only; the handler itself lives with the force and offset
// control.

#include <cstdint>

#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}

namespace motion_control {

class IOffsetHandler {
 public:
  virtual ~IOffsetHandler() = default;
  // True while a path offset is applied to the commanded motion.
  virtual bool hasOffset() const = 0;
  // A complete joint target for this cycle from the offset pose, with the
  // command kind in `targetCode` and `value` in `index` copied into it, the
  // target-type code 37 and the valid flag set; `factor` scales the
  // commanded TCP velocity.
  virtual runtime::Setpoint extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value,
                                        double factor) = 0;
};

}  // namespace motion_control
