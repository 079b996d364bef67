#pragma once
// datascope::IDataScopeSerializer: an object the data scope samples.
//
// The order of the operations is fixed.

#include <cstddef>
#include <cstdint>

namespace datascope {

class IDataScopeSerializer {
 public:
  // Bytes written, 0 when the buffer is too small.
  virtual size_t serialize(uint8_t* buffer, size_t capacity) const = 0;
  virtual int32_t getId() const = 0;
  virtual ~IDataScopeSerializer() = default;
};

}  // namespace datascope
