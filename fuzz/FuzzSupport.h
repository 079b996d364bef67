#pragma once
// Helpers shared by the fuzz targets.
//
// A target states what the code under test promises on bad input; anything
// else must end the run. FUZZ_CHECK(cond) aborts with the failed condition,
// so libFuzzer keeps the input as a crash. Exceptions a target does not catch
// escape LLVMFuzzerTestOneInput and abort the run in the same way.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utility/Log.h"

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// A private temporary folder for the process (removed at exit), with HOME and
// the controller's configuration and variable-data folders pointed into it,
// normal scheduling forced and the console logger silenced, so that a run
// prints only libFuzzer's own lines and touches no real configuration.
inline const std::string& workDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vkfuzz.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string d(buf.data());
    setenv("HOME", d.c_str(), 1);
    setenv("VKCONTROL_CONFDIR", d.c_str(), 1);
    setenv("VK_CONFDIR", d.c_str(), 1);
    setenv("VKCONTROL_VARDIR", d.c_str(), 1);
    setenv("VK_FORCE_SCHED_OTHER", "1", 1);
    utility::stopConsoleLogger();
    static std::string toRemove = d;
    std::atexit([] {
      std::string cmd = "rm -rf '" + toRemove + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
    return d;
  }();
  return dir;
}

// Writes the bytes to <workDir>/<name> (replacing it) and returns the path.
inline std::string writeFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = workDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// Consumes the input from the front: small fixed-width values, then the rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t remaining() const { return size_; }
  uint8_t u8() {
    if (!size_) return 0;
    const uint8_t v = *data_;
    ++data_;
    --size_;
    return v;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  std::vector<uint8_t> bytes(size_t n) {
    n = n < size_ ? n : size_;
    std::vector<uint8_t> v(data_, data_ + n);
    data_ += n;
    size_ -= n;
    return v;
  }
  std::vector<uint8_t> rest() { return bytes(size_); }
  std::string restText() {
    std::vector<uint8_t> v = rest();
    return std::string(v.begin(), v.end());
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
