#pragma once
// POSIX shared-memory segment with a versioned 18-byte header, guarded by the
// named semaphore "/" + name. Each attachment is counted in the header by its
// role (primary or secondary); the last one to detach removes the segment and
// the semaphore. Failures throw std::runtime_error.

#include <semaphore.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shared_memory/IMemoryResource.h"

namespace shared_memory {

class SharedMemoryResource : public IMemoryResource, public std::enable_shared_from_this<SharedMemoryResource> {
 public:
  // Waits for the semaphore at most timeoutS seconds during attach and detach.
  static std::shared_ptr<SharedMemoryResource> create(const std::string& name, uint32_t size, bool primary,
                                                      bool allowRecreate, uint32_t timeoutS);

  // Attaches to the segment, creating it when absent. Prefer create(): views
  // keep the resource alive only when it is held by a shared_ptr.
  SharedMemoryResource(const std::string& name, uint32_t size, bool primary, bool allowRecreate,
                       uint64_t timeoutUs);
  ~SharedMemoryResource() override;

  SharedMemoryResource(const SharedMemoryResource&) = delete;
  SharedMemoryResource& operator=(const SharedMemoryResource&) = delete;

  std::unique_ptr<ILockedShmReader> getReader() override { return getReader(0); }
  std::unique_ptr<ILockedShmReader> getReader(uint32_t timeoutUs) override;
  std::unique_ptr<ILockedShmWriter> getWriter() override { return getWriter(0); }
  std::unique_ptr<ILockedShmWriter> getWriter(uint32_t timeoutUs) override;
  uint32_t getSecondaryAttachmentCount() override;
  uint32_t getPrimaryAttachmentCount() override;

  const std::string& getName() const { return m_name; }

 private:
  // Unmaps and closes this attachment's mapping and descriptor.
  void unmap();
  // Closes and removes the named semaphore.
  void removeSemaphore();
  void initialiseHeader();
  // Unlinks the object and makes it anew (the semaphore is held).
  void recreate(SemaphoreGuard& guard);
  void sizeAndMapNewObject(SemaphoreGuard& guard, uint32_t size, const char* mapErrorPrefix);
  // Maps size + header bytes of m_fd; a failure unmaps, removes the
  // semaphore and throws mapErrorPrefix + the error number.
  void map(SemaphoreGuard& guard, uint32_t size, const char* mapErrorPrefix);
  // Data size this attachment may touch: the header's value, but never more
  // than was mapped at attach.
  uint32_t viewSize() const;
  [[noreturn]] void failAndRemoveSemaphore(SemaphoreGuard& guard, const std::string& text);

  sem_t* m_sem = SEM_FAILED;
  uint8_t* m_base = nullptr;
  uint8_t* m_header = nullptr;
  bool m_primary;
  std::string m_name;
  int m_fd = -1;
  uint64_t m_timeoutUs;
  uint32_t m_mappedDataSize = 0;
  std::string m_semName;
};

}  // namespace shared_memory
