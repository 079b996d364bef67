#pragma once
// dev::ITPInput: what the safety status reads of the teach pendant: its
// input type (2 = a pendant with a three-position enabling device) and its
// status flags (flag 2 is the enabling device's state).
//
// The order of the operations is fixed.

#include <cstdint>

namespace dev {

class ITPInput {
 public:
  virtual ~ITPInput() = default;
  virtual int32_t getInputType() const = 0;
  // Input type 2.
  virtual bool isThreePositionEnablingType() const = 0;
  virtual bool getStatusFlag0() const = 0;
  virtual bool getStatusFlag2() const = 0;
};

}  // namespace dev
