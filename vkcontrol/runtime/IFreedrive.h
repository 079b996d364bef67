#pragma once
// runtime::IFreedrive: the freedrive settings that control commands change
// from client threads (the teach-enable flag and the freedrive request of
// the control commands); the runtime thread reads them at its next update.

#include <cstdint>

namespace runtime {

class IFreedrive {
 public:
  virtual ~IFreedrive() = default;
  // Any value other than 0 requests freedrive.
  virtual void setCommandRequest(std::int32_t request) = 0;
  virtual void setTeachEnabled(bool enabled) = 0;
};

}  // namespace runtime
