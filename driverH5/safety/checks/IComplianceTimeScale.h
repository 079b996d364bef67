#pragma once
// safety::IComplianceTimeScale: the face of the compliance checker through
// which the runtime machine and the braking handler set the time scale of
// the commanded motion (the current and the secondary result).

#include "driverH5/safety/checks/ComplianceResult.h"

namespace safety {

class IComplianceTimeScale {
 public:
  virtual ~IComplianceTimeScale() = default;
  virtual void setTimeScale(const ComplianceResult& result, const ComplianceResult& secondary) = 0;
};

}  // namespace safety
