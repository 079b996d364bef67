/*
 * Attaches a process to a named shared-memory segment and detaches it again. The constructor takes
 * the named semaphore, creates the object or opens and checks the existing one, and finally counts
 * itself in the header; the destructor counts itself out and, when both counts are zero, removes
 * both names. Views made by getReader() and getWriter() use the same semaphore, so they and the
 * attach and detach steps exclude each other. The header lies in memory that peers can write,
 * which is why lengths for mapping and unmapping come from the size remembered in this object.
 */
#include "shared_memory/SharedMemoryResource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "shared_memory/SharedMemoryHeader.h"

namespace shared_memory {

namespace {
constexpr std::size_t kMaxNameLength = 254;
constexpr mode_t kMode = 0600;

// The header precedes the data in the same object: 32 data bytes need a mapping of 50.
std::size_t mappingLength(uint32_t dataSize) { return static_cast<std::size_t>(dataSize) + header::kSize; }
}  // namespace

std::shared_ptr<SharedMemoryResource> SharedMemoryResource::create(const std::string& name, uint32_t size,
                                                                   bool primary, bool allowRecreate,
                                                                   uint32_t timeoutS) {
  // Widened before the multiplication: 5000 s are 5,000,000,000 us, more than 32 bits can hold.
  return std::make_shared<SharedMemoryResource>(name, size, primary, allowRecreate,
                                                static_cast<uint64_t>(timeoutS) * 1000000u);
}

SharedMemoryResource::SharedMemoryResource(const std::string& name, uint32_t size, bool primary, bool allowRecreate,
                                           uint64_t timeoutUs)
    : m_primary(primary), m_name(name), m_timeoutUs(timeoutUs) {
  // The argument checks all come before sem_open, so a refused size or name leaves no semaphore
  // behind.
  if (size == 0 || size > header::kMaxDataSize)
    throw std::runtime_error("Fatal error, shared memory size zero or negative");
  if (name.empty() || name == "/") throw std::runtime_error("Fatal error, shared memory name cannot be empty");
  if (name.size() > kMaxNameLength)
    throw std::runtime_error("Fatal error, shared memory name cannot exceed 254 characters");
  // The name must stay one entry of /dev/shm: no '/' after an optional leading one.
  if (name.find('/', 1) != std::string::npos)
    throw std::runtime_error("Fatal error, shared memory name cannot contain '/' after its first character");
  // A NUL would cut the name short; control characters make no sane file name.
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast, names with such
    // bytes would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw std::runtime_error("Fatal error, shared memory name cannot contain control characters");
  }

  m_semName = "/" + name;
  // Without O_EXCL an existing semaphore is opened and the 1 is ignored. A new one starts with a
  // single token, which makes it a lock between processes.
  m_sem = ::sem_open(m_semName.c_str(), O_CREAT, kMode, 1);
  if (m_sem == SEM_FAILED) {
    // Saved at once, since building the message may change errno.
    const int e = errno;
    throw std::runtime_error("Failed to create named semaphore '" + m_semName + "' errno: " + std::to_string(e));
  }

  try {
    // Held until the attachment is counted, so a peer waiting for the semaphore does not meet a
    // half-written header. A single try is made here, against three for a view.
    SemaphoreGuard guard =
        takeOrReset(m_sem, m_timeoutUs, 1,
                    "Semaphore seems invalid during shared memory creation. It will be reset forcefully.\n",
                    "Fatal error during acquisition of semaphore.", true);

    // O_EXCL tells the creator from those who come later: whoever creates the object sizes it and
    // writes the header, and EEXIST leads to the checks of an existing one.
    int fd = ::shm_open(m_name.c_str(), O_CREAT | O_EXCL | O_RDWR, kMode);
    if (fd >= 0) {
      m_fd = fd;
      sizeAndMapNewObject(guard, size, "Failed to map the shared memory errno: ");
    } else if (errno == EEXIST) {
      fd = ::shm_open(m_name.c_str(), O_RDWR, kMode);
      if (fd < 0) throw std::runtime_error("Fatal error during shared memory initialization for shared memory");
      m_fd = fd;
      // Never map past the end of the object: touching such pages raises SIGBUS.
      struct stat st {};
      if (::fstat(m_fd, &st) != 0 || st.st_size < static_cast<off_t>(header::kSize))
        throw std::runtime_error("Fatal error, shared memory '" + m_name + "' is shorter than its header");
      // The peer is trusted only as the same user: a segment someone else
      // made (root can open any) is refused.
      if (st.st_uid != ::geteuid())
        throw std::runtime_error("Fatal error, shared memory '" + m_name + "' belongs to another user");
      // The mapping has the requested length, though so far only the 18 header bytes are known to
      // exist. Nothing behind them may be touched until the length has been compared below.
      map(guard, size, "Failed to map the shared memory errno: ");

      bool mustRecreate = false;
      // Without allowRecreate the text is thrown; with it, it is announced.
      const auto refuseOrRecreate = [&](const std::string& text) {
        if (!allowRecreate) throw std::runtime_error(text);
        std::cout << text << ". Shared memory will be recreated.\n";
        mustRecreate = true;
      };
      const unsigned major = m_header[header::kMajorOffset];
      const unsigned minor = m_header[header::kMinorOffset];
      if (major != header::kMajorVersion || minor != header::kMinorVersion) {
        refuseOrRecreate("Inconsistent protocol usage. Shared memory has major: " + std::to_string(major) +
                         " minor: " + std::to_string(minor) + ", but handler has major: " +
                         std::to_string(header::kMajorVersion) + " minor: " + std::to_string(header::kMinorVersion));
      }
      const uint32_t headerSize = header::load32(m_header + header::kDataSizeOffset);
      // Reached after an accepted version mismatch too, so a segment wrong in version and size is
      // announced twice but recreated once.
      if (headerSize != size) {
        refuseOrRecreate("Shared memory has size " + std::to_string(headerSize) +
                         " which does not match requested size " + std::to_string(size));
      } else if (!mustRecreate && st.st_size < static_cast<off_t>(mappingLength(size))) {
        // The header may claim more than the object holds: size 4096 needs 4114 bytes, so an
        // object of 26 is turned down although its size field matches.
        refuseOrRecreate("Shared memory has length " + std::to_string(st.st_size) +
                         " which is too short for requested size " + std::to_string(size));
      }
      if (mustRecreate) recreate(guard);
    } else {
      failAndRemoveSemaphore(guard, "Fatal error during shared memory initialization for shared memory");
    }

    // Computed only now because recreate() replaces the mapping and with it m_header.
    uint8_t* count = m_header + (m_primary ? header::kPrimaryCountOffset : header::kSecondaryCountOffset);
    // The count is raised as the last step, so an attach that throws earlier leaves the counts of
    // an existing segment as they were.
    header::store32(count, header::load32(count) + 1);
    guard.release();
  } catch (...) {
    // The guard has posted the semaphore by now.
    unmap();
    // Closed but not unlinked, since other attachments may be using the name. After
    // removeSemaphore() m_sem is SEM_FAILED already and must not be closed twice.
    if (m_sem != SEM_FAILED) ::sem_close(m_sem);
    m_sem = SEM_FAILED;
    throw;
  }
}

SharedMemoryResource::~SharedMemoryResource() {
  SemaphoreGuard guard;
  try {
    // A failed post is written out instead of thrown, and the catch below takes a failing clock:
    // an exception leaving a destructor would end the process.
    guard = takeOrReset(m_sem, m_timeoutUs, 1,
                        "Semaphore seems invalid during shared memory removal. It will be reset forcefully.\n",
                        "Fatal error during removing semaphore. Manual cleanup required.\n", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  uint8_t* count = m_header + (m_primary ? header::kPrimaryCountOffset : header::kSecondaryCountOffset);
  const uint32_t value = header::load32(count);
  // The count lies in shared memory and may have been changed by a peer; at 0 a decrement would
  // wrap to 4294967295 and the segment would never look unused.
  if (value > 0) header::store32(count, value - 1);
  // Must be read before unmap(), which takes the header away. Both roles have to be at zero.
  const bool last = header::load32(m_header + header::kPrimaryCountOffset) == 0 &&
                    header::load32(m_header + header::kSecondaryCountOffset) == 0;
  unmap();
  guard.release();
  // The post comes before this close because it needs the open semaphore. The names go only with
  // the last attachment.
  if (::sem_close(m_sem) == 0 && last) ::sem_unlink(m_semName.c_str());
  if (last) ::shm_unlink(m_name.c_str());
}

void SharedMemoryResource::unmap() {
  // Uses the length given to mmap, not the header's size field, which a peer can change.
  if (m_base != nullptr) ::munmap(m_base, mappingLength(m_mappedDataSize));
  // Resetting the pointers and the descriptor makes a second call harmless: failure paths call
  // unmap() and the constructor's catch calls it again.
  m_base = nullptr;
  m_header = nullptr;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void SharedMemoryResource::removeSemaphore() {
  if (m_sem == SEM_FAILED) return;
  ::sem_close(m_sem);
  ::sem_unlink(m_semName.c_str());
  m_sem = SEM_FAILED;
}

void SharedMemoryResource::failAndRemoveSemaphore(SemaphoreGuard& guard, const std::string& text) {
  // Post first: the guard's pointer is no longer valid once removeSemaphore() has closed the
  // semaphore.
  guard.release();
  removeSemaphore();
  throw std::runtime_error(text);
}

void SharedMemoryResource::initialiseHeader() {
  m_header[header::kMajorOffset] = header::kMajorVersion;
  m_header[header::kMinorOffset] = header::kMinorVersion;
  header::store32(m_header + header::kPrimaryCountOffset, 0);
  header::store32(m_header + header::kSecondaryCountOffset, 0);
  header::store32(m_header + header::kDataSizeOffset, m_mappedDataSize);
  header::store32(m_header + header::kChangeCounterOffset, 0);
  // The data area is zero already: the object was just created and sized,
  // and new file space reads as zero. Not writing it keeps a large segment
  // from being backed by memory before it is used.
}

// Unlinking removes just the name. Earlier attachments keep the old object mapped and stay counted
// there, while the new object starts with both counts at zero.
void SharedMemoryResource::recreate(SemaphoreGuard& guard) {
  const uint32_t size = m_mappedDataSize;
  unmap();
  ::shm_unlink(m_name.c_str());
  m_fd = ::shm_open(m_name.c_str(), O_CREAT | O_EXCL | O_RDWR, kMode);
  if (m_fd < 0) failAndRemoveSemaphore(guard, "Fatal error during shared memory recreation");
  sizeAndMapNewObject(guard, size, "Failed to map the shared memory during recreation errno: ");
}

// Gives the freshly created object in m_fd its length, maps it and writes a
// new header; any failure removes the semaphore and throws.
void SharedMemoryResource::sizeAndMapNewObject(SemaphoreGuard& guard, uint32_t size, const char* mapErrorPrefix) {
  if (::ftruncate(m_fd, static_cast<off_t>(mappingLength(size))) != 0) {
    unmap();
    failAndRemoveSemaphore(guard, "Failed to set size of the shared memory");
  }
  map(guard, size, mapErrorPrefix);
  initialiseHeader();
}

void SharedMemoryResource::map(SemaphoreGuard& guard, uint32_t size, const char* mapErrorPrefix) {
  void* base = ::mmap(nullptr, mappingLength(size), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (base == MAP_FAILED) {
    // Saved before unmap(), whose system calls may overwrite errno.
    const int e = errno;
    unmap();
    failAndRemoveSemaphore(guard, mapErrorPrefix + std::to_string(e));
  }
  m_base = static_cast<uint8_t*>(base);
  m_header = m_base;
  m_mappedDataSize = size;
}

uint32_t SharedMemoryResource::viewSize() const {
  const uint32_t headerSize = header::load32(m_header + header::kDataSizeOffset);
  // A peer that writes 1 << 30 into the field of a segment mapped with 64 data bytes still gets
  // this side a view of 64; a smaller value shrinks the view.
  return headerSize < m_mappedDataSize ? headerSize : m_mappedDataSize;
}

std::unique_ptr<ILockedShmReader> SharedMemoryResource::getReader(uint32_t timeoutUs) {
  // lock() yields a null pointer when no shared_ptr owns this object, where shared_from_this()
  // would throw; the view then does not keep the resource alive.
  return std::make_unique<LockedSharedMemoryReader>(m_base + header::kSize, m_header + header::kChangeCounterOffset,
                                                    viewSize(), m_sem, timeoutUs, weak_from_this().lock());
}

std::unique_ptr<ILockedShmWriter> SharedMemoryResource::getWriter(uint32_t timeoutUs) {
  return std::make_unique<LockedSharedMemoryWriter>(m_base + header::kSize, m_header + header::kChangeCounterOffset,
                                                    viewSize(), m_sem, timeoutUs, weak_from_this().lock());
}

uint32_t SharedMemoryResource::getSecondaryAttachmentCount() {
  // Read without taking the semaphore, so it also works while a view is held; the value may be
  // outdated as soon as it is returned.
  return header::load32(m_header + header::kSecondaryCountOffset);
}

uint32_t SharedMemoryResource::getPrimaryAttachmentCount() {
  return header::load32(m_header + header::kPrimaryCountOffset);
}

}  // namespace shared_memory
