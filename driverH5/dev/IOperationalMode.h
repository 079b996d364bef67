#pragma once
// dev::IOperationalMode: the arm's operational mode, 0 DISABLED,
// 1 AUTOMATIC, 2 MANUAL.
//
// The order of the operations is fixed.

#include <cstdint>

namespace dev {

class IOperationalMode {
 public:
  virtual ~IOperationalMode() = default;
  virtual int32_t getOperationalMode() const = 0;
  virtual void setOperationalMode(int32_t mode) = 0;
  // The code the clients see: 0 automatic, 1 manual, 2 otherwise.
  virtual int32_t getClientOperationalMode() const = 0;
};

}  // namespace dev
