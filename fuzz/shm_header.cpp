// Attaching to a shared-memory segment whose object a peer left with any
// content and length: any header bytes, any data size, a short object.
//
// Promises checked: attaching either throws std::runtime_error or gives an
// attachment whose views stay inside what was mapped and inside the object
// (a read past the object's end raises SIGBUS); without allowRecreate a wrong
// version, a wrong data size or a short object is refused; a peer changing
// the header's data size after the attach never widens the views; an index
// outside a view is std::range_error.
// fuzz-deps: shared_memory utility

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "shared_memory/SharedMemoryHeader.h"
#include "shared_memory/SharedMemoryResource.h"

namespace {

namespace hdr = shared_memory::header;

const std::string& segmentName() {
  static const std::string name = "vkfuzz_shm_" + std::to_string(::getpid());
  return name;
}

void removeSegment() {
  ::shm_unlink(("/" + segmentName()).c_str());
  ::sem_unlink(("/" + segmentName()).c_str());
}

// Sets the data size field of the object's header from outside, as a peer
// would.
void pokeDataSize(uint32_t value) {
  const int fd = ::shm_open(("/" + segmentName()).c_str(), O_RDWR, 0600);
  FUZZ_CHECK(fd >= 0);
  void* p = ::mmap(nullptr, hdr::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  FUZZ_CHECK(p != MAP_FAILED);
  hdr::store32(static_cast<uint8_t*>(p) + hdr::kDataSizeOffset, value);
  ::munmap(p, hdr::kSize);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool primary = flags & 1;
  const bool allowRecreate = flags & 2;
  const bool objectExists = !(flags & 4);
  const uint32_t requested = 1u + in.u16() % 4096u;
  const uint32_t laterDataSize = in.u32();
  const std::vector<uint8_t> content = in.bytes(8192);

  removeSegment();
  bool valid = false;
  if (objectExists) {
    const int fd = ::shm_open(("/" + segmentName()).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(content.size())) == 0);
    if (!content.empty()) FUZZ_CHECK(::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
    ::close(fd);
    valid = content.size() >= hdr::kSize + requested && content[hdr::kMajorOffset] == hdr::kMajorVersion &&
            content[hdr::kMinorOffset] == hdr::kMinorVersion &&
            hdr::load32(content.data() + hdr::kDataSizeOffset) == requested;
  }

  try {
    auto shm = shared_memory::SharedMemoryResource::create(segmentName(), requested, primary, allowRecreate, 1);
    // A segment that is not usable as it is must be refused or made anew.
    FUZZ_CHECK(valid || allowRecreate || !objectExists);
    FUZZ_CHECK((primary ? shm->getPrimaryAttachmentCount() : shm->getSecondaryAttachmentCount()) >= 1 ||
               (objectExists && valid));  // a peer's count may wrap
    {
      auto reader = shm->getReader(100000);
      FUZZ_CHECK(reader->size() <= requested);
      unsigned sum = 0;
      for (uint32_t i = 0; i < reader->size(); ++i) sum += *reader->at(i);
      (void)sum;
      bool refused = false;
      try {
        (void)reader->at(reader->size());
      } catch (const std::range_error&) {
        refused = true;
      }
      FUZZ_CHECK(refused);
    }
    pokeDataSize(laterDataSize);
    {
      auto writer = shm->getWriter(100000);
      FUZZ_CHECK(writer->size() <= requested);
      FUZZ_CHECK(writer->size() <= laterDataSize);
      for (uint32_t i = 0; i < writer->size(); ++i) *writer->at(i) = static_cast<uint8_t>(i);
      writer->incrementChangeCounter();
    }
  } catch (const std::runtime_error&) {
  }
  removeSegment();
  return 0;
}
