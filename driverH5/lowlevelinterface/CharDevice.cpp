#include "driverH5/lowlevelinterface/CharDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driverH5/lowlevelinterface/Exceptions.h"

namespace lowlevelinterface {
namespace charinterface {

// ---- reader ---------------------------------------------------------------

XillybusSyncReader::XillybusSyncReader(std::string path) : path_(std::move(path)) {}

XillybusSyncReader::~XillybusSyncReader() { close(); }

int XillybusSyncReader::open() {
  close();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for read operation: " + std::strerror(errno));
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
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    throw DeviceException("Failed opening device '" + path_ + "' for write operation: " + std::strerror(errno));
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
