/*
 * Gives out bounds-checked addresses into a segment's data while its semaphore is held. Both views
 * take the semaphore in their constructor, through takeOrReset(), and post it in their destructor.
 * They also keep the shared_ptr they are given, because the raw pointers lead into that resource's
 * mapping.
 */
#include "shared_memory/LockedSharedMemory.h"

#include <stdexcept>

#include "shared_memory/SharedMemoryHeader.h"
#include "shared_memory/SharedMemoryResource.h"

namespace shared_memory {

namespace {
// Three tries; then the holder is presumed dead: post once and try again.
constexpr int kViewAttempts = 3;
}  // namespace

// With timeoutUs 1000 the three tries end after about 3 ms; then come the forced post and a fourth
// wait. With 0 the first try blocks until the token comes.
LockedSharedMemoryReader::LockedSharedMemoryReader(uint8_t* data, uint8_t* changeCounter, uint32_t size, sem_t* sem,
                                                   uint32_t timeoutUs, std::shared_ptr<SharedMemoryResource> resource)
    : m_data(data),
      m_changeCounter(changeCounter),
      m_size(size),
      m_guard(takeOrReset(sem, timeoutUs, kViewAttempts,
                          "Reader Semaphore seems invalid. It will be reset forcefully.\n",
                          "Fatal error during acquisition of Reader semaphore.", true)),
      m_resource(std::move(resource)) {}

LockedSharedMemoryReader::~LockedSharedMemoryReader() {
  // Post before the resource may go (it closes the semaphore).
  m_guard.release();
}

const uint8_t* LockedSharedMemoryReader::at(std::size_t index) const {
  // With m_size 8, index 7 passes and 8 throws. One byte is checked, so a caller that uses several
  // must check the last one too.
  if (index >= m_size) throw std::range_error("Index out of range");
  return m_data + index;
}

uint32_t LockedSharedMemoryReader::getChangeCounter() const { return header::load32(m_changeCounter); }

LockedSharedMemoryWriter::LockedSharedMemoryWriter(uint8_t* data, uint8_t* changeCounter, uint32_t size, sem_t* sem,
                                                   uint32_t timeoutUs, std::shared_ptr<SharedMemoryResource> resource)
    : m_data(data),
      m_changeCounter(changeCounter),
      m_size(size),
      m_guard(takeOrReset(sem, timeoutUs, kViewAttempts,
                          "Writer Semaphore seems invalid. It will be reset forcefully.\n",
                          "Fatal error during acquisition of Writer semaphore.", true)),
      m_resource(std::move(resource)) {}

// Members die in reverse order, m_resource before m_guard, so the post has to happen here, while
// the semaphore is still open.
LockedSharedMemoryWriter::~LockedSharedMemoryWriter() { m_guard.release(); }

uint8_t* LockedSharedMemoryWriter::at(std::size_t index) {
  if (index >= m_size) throw std::range_error("Index out of range");
  return m_data + index;
}

void LockedSharedMemoryWriter::incrementChangeCounter() {
  // Load and store are separate steps, so two writers without the semaphore could lose a count.
  // 0xFFFFFFFF wraps to 0.
  header::store32(m_changeCounter, header::load32(m_changeCounter) + 1);
}

}  // namespace shared_memory
