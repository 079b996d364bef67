/*
 * Transfers blocks between memory and a device file by seeking to a register offset and looping
 * until the full size is done. The descriptor sits in an atomic, with -1 for closed, so its state
 * can be checked from another thread. When the file at the path has been replaced, refresh puts
 * the new one under the existing descriptor number. The writer holds its mutex over seek and
 * transfer; the reader has none, so its reads must come from one thread at a time.
 */
#include "driverH5/lowlevelinterface/RegisterChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/Log.h"

namespace lowlevelinterface {
namespace charinterface {

bool namesCurrentFile(int fd, const std::string& path) {
  if (fd < 0) return false;
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

// Opens `path` with `flags` over the descriptor in `fd` (or as a new one when
// closed). False when the path cannot be opened.
bool reopenOver(std::atomic<int>& fd, const std::string& path, int flags) {
  // The new file is opened before the old descriptor is touched, so a missing path leaves the old
  // one usable.
  const int fresh = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fresh < 0) return false;
  const int old = fd.load();
  if (old < 0) {
    fd.store(fresh);
    return true;
  }
  // dup3 swaps the file under the old number at once.
  const bool swapped = ::dup3(fresh, old, O_CLOEXEC) == old;
  ::close(fresh);
  // The duplicate keeps the file open by itself, so the temporary descriptor is closed either way.
  // If dup3 failed, the old number still refers to the old file.
  return swapped;
}

}  // namespace

// ---- reader ---------------------------------------------------------------

bool RegisterReader::refresh() {
  if (namesCurrentFile(fd_.load(), path_)) return true;
  return reopenOver(fd_, path_, O_RDONLY);
}

RegisterReader::RegisterReader(std::string path) : path_(std::move(path)) {}

RegisterReader::~RegisterReader() { close(); }

void RegisterReader::open() {
  // Closing first keeps a repeated open from leaking a descriptor, and leaves -1 in place when the
  // new open fails.
  close();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    utility::log(utility::LOG_ERROR, "RegisterReader::%s: Failed opening device '%s' for reading. Error: %s", "open",
                 path_.c_str(), std::strerror(errno));
    return;
  }
  fd_.store(fd);
}

void RegisterReader::close() {
  // The exchange hands the descriptor to one caller only, so a second close, or the destructor
  // after a close, does nothing.
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  if (::close(fd) != 0) {
    utility::log(utility::LOG_ERROR, "RegisterReader::%s: Failed closing device '%s'. Error: %s", "close",
                 path_.c_str(), std::strerror(errno));
  }
}

bool RegisterReader::readData(uint32_t offset, void* buffer, size_t size) {
  const int fd = fd_.load();
  if (fd < 0) return false;
  // The position is set anew on each call, so a read that stopped halfway does not shift the next
  // one.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    utility::log(utility::LOG_ERROR, "RegisterReader::%s: Failed to reposition the read offset for device '%s'. Error: %s",
                 "readData", path_.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  // A short read is continued: if 40 of 64 bytes arrive, the next call asks for 24 at buffer + 40.
  // On failure the buffer may already hold the first part.
  while (done < size) {
    const ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end was reached early; errno is not set then, hence the separate text.
    if (n <= 0) {
      utility::log(utility::LOG_ERROR, "RegisterReader::%s: Failed to read from device '%s'. Error: %s", "readData",
                   path_.c_str(), n == 0 ? "end of register space" : std::strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---- writer ---------------------------------------------------------------

bool RegisterWriter::refresh() {
  if (namesCurrentFile(fd_.load(), path_)) return true;
  // Without the lock the file could be swapped between the seek and the write in writeData, and
  // the data would land at the start of the new file.
  utility::AutoLock lock(mutex_);
  return reopenOver(fd_, path_, O_WRONLY);
}

RegisterWriter::RegisterWriter(std::string path)
    : path_(std::move(path)), mutex_("lowlevelinterface::charinterface::RegisterWriter::RegisterWriter()") {}

RegisterWriter::~RegisterWriter() { close(); }

void RegisterWriter::open() {
  close();
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    utility::log(utility::LOG_ERROR, "RegisterWriter::%s: Failed opening device '%s' for writing. Error: %s", "open",
                 path_.c_str(), std::strerror(errno));
    return;
  }
  fd_.store(fd);
}

void RegisterWriter::close() {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  if (::close(fd) != 0) {
    utility::log(utility::LOG_ERROR, "RegisterWriter::%s: Failed closing device '%s'. Error: %s", "close",
                 path_.c_str(), std::strerror(errno));
  }
}

bool RegisterWriter::writeData(uint32_t offset, const void* data, size_t size) {
  const int fd = fd_.load();
  if (fd < 0) return false;
  // The offset is checked first so that the subtraction cannot wrap, and no sum can overflow. At
  // offset 60, 4 bytes pass and 5 are refused; at offset 64 only an empty write passes.
  if (offset > REGISTER_SPACE_SIZE || size > REGISTER_SPACE_SIZE - offset) {
    utility::log(utility::LOG_ERROR,
                 "RegisterWriter::%s: Data buffer for write excides max device ('%s') capacity (%u bytes). Specified "
                 "buffer size = %zu",
                 "writeData", path_.c_str(), REGISTER_SPACE_SIZE, size);
    return false;
  }
  // The seek and the writes share one file position, so they must stay together under the lock.
  utility::AutoLock lock(mutex_);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    utility::log(utility::LOG_ERROR, "RegisterWriter::%s: Failed to reposition the read offset for device '%s'. Error: %s",
                 "writeData", path_.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, static_cast<const uint8_t*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, as retrying it could loop without progress.
    if (n <= 0) {
      utility::log(utility::LOG_ERROR, "RegisterWriter::%s: Failed to write to device '%s'. Error: %s", "writeData",
                   path_.c_str(), n == 0 ? "nothing written" : std::strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace charinterface
}  // namespace lowlevelinterface
