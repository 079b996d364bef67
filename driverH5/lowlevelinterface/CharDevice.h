#pragma once
// Blocking byte channels on the bus's character devices.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <string>

namespace lowlevelinterface {
namespace charinterface {

// The path of a device in a bus directory given with or without its
// trailing '/'.
inline std::string devicePath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual int open() = 0;
  virtual int close() = 0;
  virtual bool isClosed() const = 0;
  // Bytes read (> 0), or 0 for an interrupted read or a request of 0 bytes.
  // End of file and errors throw.
  virtual size_t read(uint8_t* buffer, size_t size) = 0;
  // Waits up to timeoutMs for bytes to read: > 0 readable (or end of file
  // or an error, which the next read reports), 0 time-out, < 0 not open.
  // Readers that cannot wait answer readable at once.
  virtual int waitReadable(int timeoutMs) {
    (void)timeoutMs;
    return 1;
  }
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual int open() = 0;
  virtual int close() = 0;
  virtual bool isClosed() const = 0;
  // Bytes written (possibly fewer than asked), 0 for an interrupted write.
  // Errors throw.
  virtual size_t write(const uint8_t* data, size_t size) = 0;
};

// Upstream device: opened read-only in blocking mode. A named pipe (the bus
// emulator's stand-in for a device) is refused while nobody writes to it.
class XillybusSyncReader : public ByteReader {
 public:
  explicit XillybusSyncReader(std::string path);
  ~XillybusSyncReader() override;
  XillybusSyncReader(const XillybusSyncReader&) = delete;
  XillybusSyncReader& operator=(const XillybusSyncReader&) = delete;

  // Closes a previous descriptor first; throws DeviceException on failure.
  int open() override;
  int close() override;
  bool isClosed() const override;
  size_t read(uint8_t* buffer, size_t size) override;
  int waitReadable(int timeoutMs) override;
  const std::string& getPath() const { return path_; }

 private:
  std::string path_;
  std::atomic<int> fd_{-1};  // closed by the link while a reader thread may use it
  // A byte the open's check of a pipe's writer read, -1 for none.
  std::atomic<int> pending_{-1};
};

// How long a writer waits by default for the reader of a named pipe.
constexpr std::chrono::milliseconds PIPE_READER_WAIT{500};

// Downstream device: opened write-only in blocking mode. A named pipe is
// opened once its reader is there, waiting at most `readerWait` for it.
class XillybusSyncWriter : public ByteWriter {
 public:
  explicit XillybusSyncWriter(std::string path, std::chrono::milliseconds readerWait = PIPE_READER_WAIT);
  ~XillybusSyncWriter() override;
  XillybusSyncWriter(const XillybusSyncWriter&) = delete;
  XillybusSyncWriter& operator=(const XillybusSyncWriter&) = delete;

  int open() override;
  int close() override;
  bool isClosed() const override;
  size_t write(const uint8_t* data, size_t size) override;
  const std::string& getPath() const { return path_; }

 private:
  std::string path_;
  std::chrono::milliseconds readerWait_;
  std::atomic<int> fd_{-1};  // closed by the link while a reader thread may use it
};

}  // namespace charinterface
}  // namespace lowlevelinterface
