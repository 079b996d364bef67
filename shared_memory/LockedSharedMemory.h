#pragma once
// Lock-holding views over the data of a shared-memory segment. A view holds
// the segment's semaphore from its creation to its destruction; readers and
// writers exclude each other.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "shared_memory/SemaphoreGuard.h"

namespace shared_memory {

class SharedMemoryResource;

class ILockedShmReader {
 public:
  virtual ~ILockedShmReader() = default;
  // Address of data byte index; std::range_error "Index out of range" when
  // index is not below size().
  virtual const uint8_t* at(std::size_t index) const = 0;
  virtual uint32_t size() const = 0;
  virtual uint32_t getChangeCounter() const = 0;

  const uint8_t* address(std::size_t offset) const { return at(offset); }
};

class ILockedShmWriter {
 public:
  virtual ~ILockedShmWriter() = default;
  virtual uint8_t* at(std::size_t index) = 0;
  virtual uint32_t size() const = 0;
  virtual void incrementChangeCounter() = 0;

  uint8_t* address(std::size_t offset) { return at(offset); }
};

class LockedSharedMemoryReader : public ILockedShmReader {
 public:
  LockedSharedMemoryReader(uint8_t* data, uint8_t* changeCounter, uint32_t size, sem_t* sem, uint32_t timeoutUs,
                           std::shared_ptr<SharedMemoryResource> resource);
  ~LockedSharedMemoryReader() override;

  const uint8_t* at(std::size_t index) const override;
  uint32_t size() const override { return m_size; }
  uint32_t getChangeCounter() const override;
  bool holdsLock() const { return m_guard.holds(); }

 private:
  uint8_t* m_data;
  uint8_t* m_changeCounter;
  uint32_t m_size;
  SemaphoreGuard m_guard;
  std::shared_ptr<SharedMemoryResource> m_resource;
};

class LockedSharedMemoryWriter : public ILockedShmWriter {
 public:
  LockedSharedMemoryWriter(uint8_t* data, uint8_t* changeCounter, uint32_t size, sem_t* sem, uint32_t timeoutUs,
                           std::shared_ptr<SharedMemoryResource> resource);
  ~LockedSharedMemoryWriter() override;

  uint8_t* at(std::size_t index) override;
  uint32_t size() const override { return m_size; }
  void incrementChangeCounter() override;
  bool holdsLock() const { return m_guard.holds(); }

 private:
  uint8_t* m_data;
  uint8_t* m_changeCounter;
  uint32_t m_size;
  SemaphoreGuard m_guard;
  std::shared_ptr<SharedMemoryResource> m_resource;
};

}  // namespace shared_memory
