#pragma once
// A block of memory shared with other processes, reached only through
// lock-holding views.

#include <cstdint>
#include <memory>

#include "shared_memory/LockedSharedMemory.h"

namespace shared_memory {

class IMemoryResource {
 public:
  virtual ~IMemoryResource() = default;
  // The forms without argument wait without limit.
  virtual std::unique_ptr<ILockedShmReader> getReader() = 0;
  virtual std::unique_ptr<ILockedShmReader> getReader(uint32_t timeoutUs) = 0;
  virtual std::unique_ptr<ILockedShmWriter> getWriter() = 0;
  virtual std::unique_ptr<ILockedShmWriter> getWriter(uint32_t timeoutUs) = 0;
  virtual uint32_t getSecondaryAttachmentCount() = 0;
  virtual uint32_t getPrimaryAttachmentCount() = 0;
};

}  // namespace shared_memory
