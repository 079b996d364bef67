#pragma once
// Register channels on the status (read) and config (write) devices: each
// exposes a 64-byte register space addressed by offset. Failures are logged
// and reported as false or a closed descriptor; nothing is thrown.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/Mutex.h"

namespace lowlevelinterface {
namespace charinterface {

constexpr uint32_t REGISTER_SPACE_SIZE = 64;

// True when the open descriptor `fd` still names the file at `path`; false
// for a closed descriptor, a path that is gone or names another file.
bool namesCurrentFile(int fd, const std::string& path);

class AdvancedInputsRWInterface {
 public:
  virtual void open() = 0;
  virtual void close() = 0;
  virtual ~AdvancedInputsRWInterface() = default;
  virtual int getFileDescriptor() const = 0;
};

class RegisterReader : public AdvancedInputsRWInterface {
 public:
  explicit RegisterReader(std::string path);
  ~RegisterReader() override;
  RegisterReader(const RegisterReader&) = delete;
  RegisterReader& operator=(const RegisterReader&) = delete;

  void open() override;
  void close() override;
  int getFileDescriptor() const override { return fd_.load(); }
  bool isClosed() const { return fd_.load() < 0; }
  // Reopens the device when the path names another file than the open
  // descriptor (a bus emulator started again creates new register files);
  // the new file takes the old descriptor's number, so a read on another
  // thread never sees a closed descriptor. True when the descriptor names
  // the file at the path afterwards; false (nothing logged) while it is gone.
  bool refresh();
  // Reads `size` bytes at a register offset; false when closed or failed.
  bool readData(uint32_t offset, void* buffer, size_t size);
  const std::string& getPath() const { return path_; }

 private:
  std::string path_;
  std::atomic<int> fd_{-1};
};

class RegisterWriter : public AdvancedInputsRWInterface {
 public:
  explicit RegisterWriter(std::string path);
  ~RegisterWriter() override;
  RegisterWriter(const RegisterWriter&) = delete;
  RegisterWriter& operator=(const RegisterWriter&) = delete;

  void open() override;
  void close() override;
  int getFileDescriptor() const override { return fd_.load(); }
  bool isClosed() const { return fd_.load() < 0; }
  // As the reader's refresh.
  bool refresh();
  // Writes at a register offset under the writer's lock; refuses writes
  // beyond the 64-byte register space.
  bool writeData(uint32_t offset, const void* data, size_t size);
  const std::string& getPath() const { return path_; }

 private:
  std::string path_;
  std::atomic<int> fd_{-1};
  utility::Mutex mutex_;
};

}  // namespace charinterface
}  // namespace lowlevelinterface
