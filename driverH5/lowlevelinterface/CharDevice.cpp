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

constexpr auto kPipeReaderPoll = std::chrono::milliseconds(10);

// errno of a pipe opened for reading that has no writer.
constexpr int NO_WRITER = EPIPE;

// A reader of a pipe is opened at once also when nobody writes to it, and
// such a pipe never reports a hang-up: a folder left by a killed emulator (or
// the old pipe that a new emulator is about to replace) would hold the reader
// waiting for good. A pipe without a writer is therefore refused, so the
// reader tries again and finds the pipe the emulator serves. A non-blocking
// read tells the two apart: end of file without a writer, EAGAIN with one.
// A byte that arrived meanwhile is kept for the first read (-1 for none).
int checkPipeWriter(int fd, int& pending) {
  pending = -1;
  uint8_t byte = 0;
  const ssize_t n = ::read(fd, &byte, 1);
  if (n == 1) {
    pending = byte;
    return 0;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n == 0) errno = NO_WRITER;
  return -1;
}

// Opens a named pipe without waiting for its other end, then makes the
// descriptor blocking again. A reader (given `pending`) is refused while
// nobody writes; a writer is refused while nobody reads, which it tries
// again for up to `readerWait`. -1 with errno set.
int openNamedPipe(const std::string& path, int mode, std::chrono::milliseconds readerWait, int* pending) {
  const auto deadline = std::chrono::steady_clock::now() + readerWait;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPipeReaderPoll);
  }
  if (fd < 0) return -1;
  if (pending != nullptr && checkPipeWriter(fd, *pending) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string openError(int error, bool reader) {
  // No other end of a pipe: the bus is not served.
  if (error == ENXIO && !reader) return "nobody serves the bus (no reader on the other end)";
  if (error == NO_WRITER && reader) return "nobody serves the bus (no writer on the other end)";
  return std::strerror(error);
}

}  // namespace

// ---- reader ---------------------------------------------------------------

XillybusSyncReader::XillybusSyncReader(std::string path) : path_(std::move(path)) {}

XillybusSyncReader::~XillybusSyncReader() { close(); }

int XillybusSyncReader::open() {
  close();
  int pending = -1;
  const int fd = isNamedPipe(path_) ? openNamedPipe(path_, O_RDONLY, std::chrono::milliseconds(0), &pending)
                                    : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for read operation: " + openError(errno, true));
  }
  pending_.store(pending);
  fd_.store(fd);
  return fd;
}

int XillybusSyncReader::close() {
  pending_.store(-1);
  const int fd = fd_.exchange(-1);
  if (fd < 0) return fd;
  return ::close(fd);
}

bool XillybusSyncReader::isClosed() const { return fd_.load() < 0; }

size_t XillybusSyncReader::read(uint8_t* buffer, size_t size) {
  const int fd = fd_.load();
  if (fd < 0) throw DeviceException("Device '" + path_ + "' not open: " + std::strerror(errno));
  if (size == 0) return 0;
  const int pending = pending_.exchange(-1);
  if (pending >= 0) {
    buffer[0] = static_cast<uint8_t>(pending);
    return 1;
  }
  const ssize_t n = ::read(fd, buffer, size);
  if (n > 0) return static_cast<size_t>(n);
  if (n == 0) throw ReadErrorException("Failed reading from device: " + path_ + ". EOF is reached.");
  if (errno == EINTR) return 0;
  throw ReadErrorException(std::string("Failed reading from device: ") + std::strerror(errno));
}

int XillybusSyncReader::waitReadable(int timeoutMs) {
  const int fd = fd_.load();
  if (fd < 0) return -1;
  if (pending_.load() >= 0) return 1;
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, timeoutMs);
  if (rc < 0) return errno == EINTR ? 0 : 1;  // the read reports the error
  return rc;
}

// ---- writer ---------------------------------------------------------------

XillybusSyncWriter::XillybusSyncWriter(std::string path, std::chrono::milliseconds readerWait)
    : path_(std::move(path)), readerWait_(readerWait) {}

XillybusSyncWriter::~XillybusSyncWriter() { close(); }

int XillybusSyncWriter::open() {
  close();
  const int fd = isNamedPipe(path_) ? openNamedPipe(path_, O_WRONLY, readerWait_, nullptr)
                                    : ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for write operation: " + openError(errno, false));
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
