#pragma once
// dev::ISpecialCommandDevice: a board that holds one pending special
// command (type 240) and sends it at most once per spacing interval of the
// controller clock. A later setCommand replaces an unsent command; callers
// that must get a command through repeat setCommand and sendCommand until
// sendCommand returns true.
//
// The order of the operations is fixed.

#include <cstdint>

namespace lowlevelinterface {
class DataSender;
}

namespace dev {

class ISpecialCommandDevice {
 public:
  virtual ~ISpecialCommandDevice() = default;
  // True when the pending command went out in this call.
  virtual bool sendCommand(lowlevelinterface::DataSender& sender) = 0;
  virtual void setCommand(int32_t command) = 0;
};

}  // namespace dev
