#pragma once
// dev::safetymode::ISafetyLimitAccessor: which limit state the safety
// control board reports at the time of the call.
//
// The order of the operations is fixed.

namespace dev {
namespace safetymode {

class ISafetyLimitAccessor {
 public:
  virtual ~ISafetyLimitAccessor() = default;
  virtual bool isNormal() const = 0;
  virtual bool isRecovery() const = 0;
  virtual bool isReduced() const = 0;
  virtual bool isValidateJointId() const = 0;
};

}  // namespace safetymode
}  // namespace dev
