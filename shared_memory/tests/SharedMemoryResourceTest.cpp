// Shared-memory segments: checks of size and name, attachment between two
// processes, mismatch handling, removal by the last detach, and views that
// stay inside the mapping whatever the peer writes into the header.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "shared_memory/SharedMemoryHeader.h"
#include "shared_memory/SharedMemoryResource.h"
#include "testsupport/TestEnvironment.h"

namespace {

using shared_memory::SharedMemoryResource;

// In seconds, as create() expects. The views and the constructor take microseconds, hence the
// 1000000 in the calls below.
constexpr uint32_t kTimeoutS = 2;

// The process id keeps parallel test runs apart and the serial number keeps calls within one run
// apart, since the names are visible system-wide.
std::string uniqueName(const std::string& tag) {
  static int serial = 0;
  return "vktest_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
}

bool shmEntryExists(const std::string& name) { return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0; }
// On Linux, glibc keeps a named semaphore as a file in /dev/shm with "sem." before its name.
bool semEntryExists(const std::string& name) { return ::access(("/dev/shm/sem." + name).c_str(), F_OK) == 0; }

// Removes both entries of a segment when a test leaves them behind.
struct SegmentCleanup {
  // Declared before the resources in a test, so it is destroyed after them. Unlinking a name that
  // is already gone merely fails.
  explicit SegmentCleanup(std::string n) : name(std::move(n)) {}
  ~SegmentCleanup() {
    ::shm_unlink(name.c_str());
    ::sem_unlink(("/" + name).c_str());
  }
  std::string name;
};

std::string errorText(const std::function<void()>& f) { return vktest::thrownText<std::exception>(f); }

// Runs body in a child process; the child's exit status is body's result.
int inChild(const std::function<int()>& body) {
  // The child leaves through _exit, so objects inherited from the parent, such as an attached
  // resource, are not destroyed there and do not count themselves out. Locals of body are
  // destroyed normally when it returns.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 98 reports an exception and 200, below, a child that did not exit by itself, for example one
    // killed by SIGBUS. Bodies return small numbers, so the cause can be told from the status.
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Writes bytes into the segment's object directly, as a foreign peer would.
void pokeObject(const std::string& name, std::size_t offset, const void* bytes, std::size_t length) {
  const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // mmap accepts only page-aligned file offsets, so the mapping starts at 0 and reaches just past
  // the bytes to be written.
  void* p = ::mmap(nullptr, offset + length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::memcpy(static_cast<uint8_t*>(p) + offset, bytes, length);
  ::munmap(p, offset + length);
  ::close(fd);
}

TEST(SharedMemoryResource, RefusesBadSizesAndNames) {
  const std::string name = uniqueName("checks");
  SegmentCleanup cleanup(name);
  struct Case {
    std::string name;
    uint32_t size;
    std::string text;
  };
  // Each row breaks one rule and expects that rule's text. 0x4B400001 is one above the largest
  // size, "../x" has its '/' at index 2, and the name with a NUL gets an explicit length because
  // the literal would otherwise end there.
  const Case cases[] = {
      {name, 0, "Fatal error, shared memory size zero or negative"},
      {name, 0x4B400001u, "Fatal error, shared memory size zero or negative"},
      {"", 8, "Fatal error, shared memory name cannot be empty"},
      {"/", 8, "Fatal error, shared memory name cannot be empty"},
      {std::string(255, 'n'), 8, "Fatal error, shared memory name cannot exceed 254 characters"},
      {"a/b", 8, "Fatal error, shared memory name cannot contain '/' after its first character"},
      {"/a/b", 8, "Fatal error, shared memory name cannot contain '/' after its first character"},
      {"../x", 8, "Fatal error, shared memory name cannot contain '/' after its first character"},
      {"a\nb", 8, "Fatal error, shared memory name cannot contain control characters"},
      {std::string("a\0b", 3), 8, "Fatal error, shared memory name cannot contain control characters"},
      // Passes the length check, but the semaphore's file name "sem." + name is too long.
      {std::string(254, 'n'), 8, "Failed to create named semaphore '/" + std::string(254, 'n') + "' errno: 36"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorText([&] { SharedMemoryResource::create(c.name, c.size, true, false, kTimeoutS); }), c.text)
        << c.name.substr(0, 20) << " " << c.size;
  // The two refused sizes used this valid name, so an entry here would mean that the object was
  // created before the size check.
  EXPECT_FALSE(shmEntryExists(name));
}

TEST(SharedMemoryResource, LongestNameAndLargestSizeAttach) {
  const std::string prefix = uniqueName("l");
  // 251 characters plus the four of "sem." give 255, the longest file name Linux allows. The
  // semaphore therefore limits the name before the 254-character check does.
  const std::string longName = prefix + std::string(251 - prefix.size(), 'x');
  ASSERT_EQ(longName.size(), 251u);
  SegmentCleanup c1(longName);
  { EXPECT_NO_THROW(SharedMemoryResource::create(longName, 16, true, false, kTimeoutS)); }

  const std::string big = uniqueName("big");
  SegmentCleanup c2(big);
  // Creating the largest segment writes only its header; the data pages take no memory until they
  // are touched, so the test stays cheap.
  auto resource = SharedMemoryResource::create("/" + big, 0x4B400000u, true, false, kTimeoutS);
  EXPECT_EQ(resource->getWriter(1000000)->size(), 0x4B400000u);
  EXPECT_TRUE(shmEntryExists(big));  // a leading '/' names the same entry
}

TEST(SharedMemoryResource, TwoProcessesShareDataCountsAndChangeCounter) {
  const std::string name = uniqueName("share");
  SegmentCleanup cleanup(name);
  auto primary = SharedMemoryResource::create(name, 32, true, false, kTimeoutS);
  EXPECT_EQ(primary->getPrimaryAttachmentCount(), 1u);
  EXPECT_EQ(primary->getSecondaryAttachmentCount(), 0u);
  {
    // The block ends the view and posts the semaphore. Otherwise the child's attach would wait out
    // its two seconds and then force a reset.
    auto writer = primary->getWriter(1000000);
    *writer->at(0) = 0x11;
    *writer->at(31) = 0x22;
    writer->incrementChangeCounter();
  }

  // The child inherits a copy of primary without attaching again, so the primary count stays 1
  // while its own attachment raises the secondary count to 1.
  const int child = inChild([&] {
    auto secondary = SharedMemoryResource::create(name, 32, false, false, kTimeoutS);
    if (secondary->getPrimaryAttachmentCount() != 1 || secondary->getSecondaryAttachmentCount() != 1) return 1;
    {
      auto reader = secondary->getReader(1000000);
      if (*reader->at(0) != 0x11 || *reader->at(31) != 0x22 || reader->getChangeCounter() != 1) return 2;
    }
    {
      auto writer = secondary->getWriter(1000000);
      *writer->at(5) = 0x55;
      writer->incrementChangeCounter();
    }
    // A further attachment from the same process is counted separately. The writer above had to go
    // first, because attaching takes the semaphore.
    auto again = SharedMemoryResource::create(name, 32, false, false, kTimeoutS);
    if (again->getSecondaryAttachmentCount() != 2) return 3;
    return 0;
  });
  EXPECT_EQ(child, 0);
  // The child's attachments are gone, the segment stays for the primary.
  EXPECT_EQ(primary->getSecondaryAttachmentCount(), 0u);
  // Both attachments were locals of the child's body, so their destructors counted them out before
  // the child exited.
  auto reader = primary->getReader(1000000);
  EXPECT_EQ(*reader->at(5), 0x55);
  // One increment from the parent and one from the child.
  EXPECT_EQ(reader->getChangeCounter(), 2u);
}

TEST(SharedMemoryResource, LastDetachRemovesBothEntries) {
  const std::string name = uniqueName("remove");
  SegmentCleanup cleanup(name);
  auto first = SharedMemoryResource::create(name, 8, true, false, kTimeoutS);
  auto second = SharedMemoryResource::create(name, 8, false, false, kTimeoutS);
  EXPECT_TRUE(shmEntryExists(name));
  EXPECT_TRUE(semEntryExists(name));
  auto reader = first->getReader(1000000);
  // Drops one of two owners. The view holds the other, so the resource's destructor does not run
  // yet and the primary count stays 1.
  first.reset();
  // The view keeps its resource attached until the view goes.
  EXPECT_EQ(second->getPrimaryAttachmentCount(), 1u);
  // The view posts the semaphore before it lets go of the resource, whose destructor then takes it
  // again to count itself out. In the other order the detach would wait for its own view.
  reader.reset();
  EXPECT_EQ(second->getPrimaryAttachmentCount(), 0u);
  EXPECT_TRUE(shmEntryExists(name));
  // Both counts are now zero, so this detach removes the object and the semaphore.
  second.reset();
  EXPECT_FALSE(shmEntryExists(name));
  EXPECT_FALSE(semEntryExists(name));
}

// Only the owner may open the segment: with no umask in the way, the object
// and its semaphore are created with mode 0600 exactly.
TEST(SharedMemoryResource, ObjectAndSemaphoreAreCreatedOwnerOnly) {
  const std::string name = uniqueName("mode");
  SegmentCleanup cleanup(name);
  // The umask would clear bits from the mode passed at creation and so could hide a mode that is
  // too wide. It is put back before the checks, as an early return would skip that.
  const mode_t oldMask = ::umask(0);
  auto segment = SharedMemoryResource::create(name, 8, true, false, kTimeoutS);
  ::umask(oldMask);
  for (const std::string& file : {"/dev/shm/" + name, "/dev/shm/sem." + name}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

TEST(SharedMemoryResource, SizeMismatchIsRefusedOrRecreated) {
  const std::string name = uniqueName("size");
  SegmentCleanup cleanup(name);
  auto first = SharedMemoryResource::create(name, 16, true, false, kTimeoutS);
  { *first->getWriter(1000000)->at(0) = 7; }
  EXPECT_EQ(errorText([&] { SharedMemoryResource::create(name, 24, false, false, kTimeoutS); }),
            "Shared memory has size 16 which does not match requested size 24");
  // The refusal is thrown before the attachment is counted, so the failed attempt leaves no trace
  // in the header.
  EXPECT_EQ(first->getSecondaryAttachmentCount(), 0u);

  testing::internal::CaptureStdout();
  // The object is replaced under the same name while first keeps the old one mapped; that is why
  // second sees no primary attachment.
  auto second = SharedMemoryResource::create(name, 24, false, true, kTimeoutS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Shared memory has size 16 which does not match requested size 24. Shared memory will be recreated.\n");
  // A new segment: the earlier attachment is not counted, the data is zero.
  EXPECT_EQ(second->getPrimaryAttachmentCount(), 0u);
  EXPECT_EQ(second->getSecondaryAttachmentCount(), 1u);
  auto reader = second->getReader(1000000);
  EXPECT_EQ(reader->size(), 24u);
  // Byte 0 was 7 in the old object. Zero shows that the data comes from a fresh object and was not
  // carried over.
  EXPECT_EQ(*reader->at(0), 0);
}

TEST(SharedMemoryResource, VersionMismatchIsRefusedOrRecreated) {
  const std::string name = uniqueName("version");
  SegmentCleanup cleanup(name);
  auto first = SharedMemoryResource::create(name, 16, true, false, kTimeoutS);
  // Major 3 and minor 1 go to offsets 0 and 1. The size field stays at 16, so the version is the
  // only mismatch and one message is expected.
  const uint8_t version[2] = {3, 1};
  pokeObject(name, 0, version, sizeof(version));
  EXPECT_EQ(errorText([&] { SharedMemoryResource::create(name, 16, false, false, kTimeoutS); }),
            "Inconsistent protocol usage. Shared memory has major: 3 minor: 1, but handler has major: 2 minor: 0");

  testing::internal::CaptureStdout();
  auto second = SharedMemoryResource::create(name, 16, false, true, kTimeoutS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Inconsistent protocol usage. Shared memory has major: 3 minor: 1, but handler has major: 2 minor: 0. "
            "Shared memory will be recreated.\n");
  EXPECT_EQ(second->getSecondaryAttachmentCount(), 1u);
  EXPECT_EQ(second->getPrimaryAttachmentCount(), 0u);
}

TEST(SharedMemoryResource, ViewsStayInsideTheMapping) {
  const std::string name = uniqueName("bounds");
  SegmentCleanup cleanup(name);
  auto resource = SharedMemoryResource::create(name, 64, true, false, kTimeoutS);
  {
    auto writer = resource->getWriter(1000000);
    EXPECT_EQ(writer->size(), 64u);
    *writer->at(63) = 0xAB;
    EXPECT_EQ(writer->address(63), writer->at(63));
    // Valid indices run from 0 to 63, so 64 is the first one refused.
    EXPECT_THROW(writer->at(64), std::range_error);
  }
  // A peer process enlarges the header's size field afterwards.
  EXPECT_EQ(inChild([&] {
              uint8_t size[4];
              // 1 << 30 is below the largest allowed size, so what limits the view afterwards is
              // the mapped size and not that maximum.
              shared_memory::header::store32(size, 1u << 30);
              const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
              void* p = ::mmap(nullptr, 18, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
              // Offset 10 is the header's data size field; the 18 mapped bytes are the header
              // alone.
              std::memcpy(static_cast<uint8_t*>(p) + 10, size, 4);
              return 0;
            }),
            0);
  auto reader = resource->getReader(1000000);
  // The smaller of the header's 1073741824 and the mapped 64 is used.
  EXPECT_EQ(reader->size(), 64u);
  EXPECT_EQ(*reader->at(63), 0xAB);
  try {
    reader->at(64);
    ADD_FAILURE() << "no exception";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "Index out of range");
  }
}

TEST(SharedMemoryResource, ObjectsShorterThanTheyClaimAreRefused) {
  const std::string name = uniqueName("short");
  SegmentCleanup cleanup(name);
  const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // Five bytes cannot hold the 18-byte header, so the attach must give up before it reads a field.
  ASSERT_EQ(::ftruncate(fd, 5), 0);
  EXPECT_EQ(errorText([&] { SharedMemoryResource::create(name, 4096, true, false, kTimeoutS); }),
            "Fatal error, shared memory '" + name + "' is shorter than its header");

  // A valid header that claims 4096 bytes in an object of 18 + 8.
  uint8_t header[18] = {2, 0};
  // Version 2.0 and the matching size get past the earlier checks, which leaves the object's real
  // length as the only thing to refuse.
  shared_memory::header::store32(header + 10, 4096);
  ASSERT_EQ(::ftruncate(fd, 26), 0);
  ASSERT_EQ(::pwrite(fd, header, sizeof(header), 0), 18);
  ::close(fd);
  EXPECT_EQ(errorText([&] { SharedMemoryResource::create(name, 4096, true, false, kTimeoutS); }),
            "Shared memory has length 26 which is too short for requested size 4096");
  testing::internal::CaptureStdout();
  // With allowRecreate the short object is replaced by one of 4114 bytes, so the last data byte,
  // index 4095, exists.
  auto recreated = SharedMemoryResource::create(name, 4096, true, true, kTimeoutS);
  testing::internal::GetCapturedStdout();
  auto writer = recreated->getWriter(1000000);
  *writer->at(4095) = 1;  // backed by the object: no SIGBUS
  EXPECT_EQ(writer->size(), 4096u);
}

TEST(SharedMemoryResource, ReaderWaitsForWriter) {
  const std::string name = uniqueName("wait");
  SegmentCleanup cleanup(name);
  auto resource = SharedMemoryResource::create(name, 8, true, false, kTimeoutS);
  auto writer = resource->getWriter(1000000);
  // 1 means that the thread is about to ask for the view, 2 that it saw the writer's increment, 3
  // that it got in without seeing it.
  std::atomic<int> stage{0};
  std::thread readerThread([&] {
    stage = 1;
    auto reader = resource->getReader();  // no time limit
    stage = reader->getChangeCounter() == 1 ? 2 : 3;
  });
  ASSERT_TRUE(vktest::waitFor([&] { return stage.load() == 1; }));
  writer->incrementChangeCounter();
  // The writer still holds the only token, so the reader cannot have moved on, however the threads
  // are scheduled.
  EXPECT_EQ(stage.load(), 1);
  // Destroying the view posts the semaphore and lets the reader in; only then can join() return.
  writer.reset();
  readerThread.join();
  EXPECT_EQ(stage.load(), 2);
}

}  // namespace

namespace {

TEST(SharedMemoryResource, AbandonedSemaphoreIsResetForcefully) {
  const std::string name = uniqueName("abandoned");
  SegmentCleanup cleanup(name);
  // A holder that died with the token: nobody will ever post it.
  sem_t* sem = ::sem_open(("/" + name).c_str(), O_CREAT, 0600, 1);
  ASSERT_NE(sem, SEM_FAILED);
  // Takes the single token and never posts it, which leaves the state a dead holder would leave.
  ASSERT_EQ(::sem_wait(sem), 0);

  testing::internal::CaptureStderr();
  // Built without create(), whose shortest limited wait is a whole second; here the limit is 1000
  // us. make_shared still lets the views own the resource.
  auto resource = std::make_shared<SharedMemoryResource>(name, 8, true, false, 1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Semaphore seems invalid during shared memory creation. It will be reset forcefully.\n");
  // The single try timed out, the forced post supplied a token, and the second wait took it, so
  // the attach ran to its end.
  EXPECT_EQ(resource->getPrimaryAttachmentCount(), 1u);

  // This live view plays the stuck holder for the reader below.
  auto writer = resource->getWriter(1000);
  testing::internal::CaptureStderr();
  {
    // About 3 ms pass in the tries; the reset then posts a token and the fourth wait takes it.
    auto reader = resource->getReader(1000);  // three tries, then the reset
    EXPECT_EQ(reader->size(), 8u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reader Semaphore seems invalid. It will be reset forcefully.\n");
  ::sem_close(sem);
}

TEST(SharedMemoryResource, ASegmentOfAnotherUserIsRefused) {
  const std::string name = uniqueName("owner");
  SegmentCleanup cleanup(name);
  const int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // A well-formed segment of 8 data bytes, so that only its owner is wrong.
  bool handedOver = ::ftruncate(fd, 8 + shared_memory::header::kSize) == 0;
  void* p = ::mmap(nullptr, shared_memory::header::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* header = static_cast<uint8_t*>(p);
  header[shared_memory::header::kMajorOffset] = shared_memory::header::kMajorVersion;
  header[shared_memory::header::kMinorOffset] = shared_memory::header::kMinorVersion;
  shared_memory::header::store32(header + shared_memory::header::kDataSizeOffset, 8);
  ::munmap(p, shared_memory::header::kSize);
  // Giving a file to another user needs privileges. Without them the flag turns false and the test
  // is skipped; the cleanup object still removes the entry.
  handedOver = handedOver && ::fchown(fd, 65534, 65534) == 0;
  ::close(fd);
  if (!handedOver) GTEST_SKIP() << "changing the owner needs root";
  // Size, version and length all match, so the refusal can come only from the owner check.
  EXPECT_EQ(errorText([&] { SharedMemoryResource::create(name, 8, true, false, kTimeoutS); }),
            "Fatal error, shared memory '" + name + "' belongs to another user");
}

}  // namespace
