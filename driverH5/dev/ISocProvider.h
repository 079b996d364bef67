#pragma once
// dev::ISocProvider: the start-of-cycle count of the last control frame
// received from the arm, with the controller time (µs) of its arrival. The
// control-data receiver implements it; the data scope stamps its samples
// with it. Ask hasSoc() first: before the first frame the count means
// nothing.

#include <cstdint>

namespace dev {

struct SocStamp {
  uint32_t count = 0;
  uint64_t timeUs = 0;
};

class ISocProvider {
 public:
  virtual ~ISocProvider() = default;
  virtual bool hasSoc() = 0;
  virtual SocStamp getSoc() = 0;
  // Other name used by callers.
  SocStamp getLastSoc() { return getSoc(); }
};

}  // namespace dev
