#include "driverH5/lowlevelinterface/CharDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "driverH5/lowlevelinterface/Exceptions.h"

namespace lowlevelinterface {
namespace charinterface {

namespace {

// A bus folder served by the bus emulator holds named pipes in place of the
// FPGA's character devices. A blocking open of a pipe waits for its other
// end without limit: on a folder that no emulator serves (one left behind by
// an emulator that was killed) the link would hang in its open without a
// word. Pipes are therefore opened without blocking; the real devices keep
// their blocking open.
bool isNamedPipe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// How long a writer waits for the reader of a named pipe to appear.
constexpr auto kPipeReaderWait = std::chrono::milliseconds(500);
constexpr auto kPipeReaderPoll = std::chrono::milliseconds(10);

// Opens a named pipe without waiting for its other end, then makes the
// descriptor blocking again. A reader opens at once (it sees end of file
// while no writer has the pipe open); a writer is refused while nobody
// reads, which it tries again for a bounded time. -1 with errno set.
int openNamedPipe(const std::string& path, int mode) {
  const auto deadline = std::chrono::steady_clock::now() + kPipeReaderWait;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPipeReaderPoll);
  }
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string openError(int error) {
  // No reader on the other end of a pipe: the bus is not served.
  if (error == ENXIO) return "nobody serves the bus (no reader on the other end)";
  return std::strerror(error);
}

}  // namespace

// ---- reader ---------------------------------------------------------------

XillybusSyncReader::XillybusSyncReader(std::string path) : path_(std::move(path)) {}

XillybusSyncReader::~XillybusSyncReader() { close(); }

int XillybusSyncReader::open() {
  close();
  const int fd = isNamedPipe(path_) ? openNamedPipe(path_, O_RDONLY) : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for read operation: " + openError(errno));
  }
  fd_.store(fd);
  return fd;
}

int XillybusSyncReader::close() {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return fd;
  return ::close(fd);
}

bool XillybusSyncReader::isClosed() const { return fd_.load() < 0; }

size_t XillybusSyncReader::read(uint8_t* buffer, size_t size) {
  const int fd = fd_.load();
  if (fd < 0) throw DeviceException("Device '" + path_ + "' not open: " + std::strerror(errno));
  if (size == 0) return 0;
  const ssize_t n = ::read(fd, buffer, size);
  if (n > 0) return static_cast<size_t>(n);
  if (n == 0) throw ReadErrorException("Failed reading from device: " + path_ + ". EOF is reached.");
  if (errno == EINTR) return 0;
  throw ReadErrorException(std::string("Failed reading from device: ") + std::strerror(errno));
}

int XillybusSyncReader::waitReadable(int timeoutMs) {
  const int fd = fd_.load();
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, timeoutMs);
  if (rc < 0) return errno == EINTR ? 0 : 1;  // the read reports the error
  return rc;
}

// ---- writer ---------------------------------------------------------------

XillybusSyncWriter::XillybusSyncWriter(std::string path) : path_(std::move(path)) {}

XillybusSyncWriter::~XillybusSyncWriter() { close(); }

int XillybusSyncWriter::open() {
  close();
  const int fd = isNamedPipe(path_) ? openNamedPipe(path_, O_WRONLY) : ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for write operation: " + openError(errno));
  }
  fd_.store(fd);
  return fd;
}

int XillybusSyncWriter::close() {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return fd;
  return ::close(fd);
}

bool XillybusSyncWriter::isClosed() const { return fd_.load() < 0; }

size_t XillybusSyncWriter::write(const uint8_t* data, size_t size) {
  const int fd = fd_.load();
  if (fd < 0) throw DeviceException("Device '" + path_ + "' not open for write operation");
  if (size == 0) return 0;
  const ssize_t n = ::write(fd, data, size);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR) return 0;
  throw WriteErrorException(std::string("Failed writing to device: ") + std::strerror(errno));
}

}  // namespace charinterface
}  // namespace lowlevelinterface
