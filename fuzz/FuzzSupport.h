#pragma once
// Helpers shared by the fuzz targets.
//
// A target states what the code under test promises on bad input; anything
// else must end the run. FUZZ_CHECK(cond) aborts with the failed condition,
// so libFuzzer keeps the input as a crash. Exceptions a target does not catch
// escape LLVMFuzzerTestOneInput and abort the run in the same way.

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "utility/Log.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_FUZZ_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_FUZZ_HAS_LSAN 1
#endif
#endif
#ifdef VK_FUZZ_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// Leak checking off and on around code whose allocations are knowingly left
// behind; nothing in a build without the leak checker.
inline void disableLeakChecks() {
#ifdef VK_FUZZ_HAS_LSAN
  __lsan_disable();
#endif
}
inline void enableLeakChecks() {
#ifdef VK_FUZZ_HAS_LSAN
  __lsan_enable();
#endif
}

// A private temporary folder for the process (removed at exit), with HOME and
// the controller's configuration and variable-data folders pointed into it,
// normal scheduling forced and the console logger silenced, so that a run
// prints only libFuzzer's own lines and touches no real configuration.
// Warnings written to std::cerr are dropped; the sanitizers and libFuzzer
// write to the file descriptor, which stays open.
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
    // Never destroyed: the standard streams are flushed at exit after the
    // function-local statics are gone.
    struct NullBuffer : std::streambuf {
      int overflow(int c) override { return c; }
    };
    static NullBuffer* const nullBuffer = new NullBuffer;
    std::cerr.rdbuf(nullBuffer);
    static std::string toRemove = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(toRemove, ignored);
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

// The text of a file of the repository's sample configuration folder.
inline std::string sampleFile(const std::string& name) {
  std::string root = __FILE__;
  root = root.substr(0, root.rfind("/fuzz/"));
  const std::string path = root + "/config/" + name;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

inline std::string writeFile(const std::string& name, const std::string& text) {
  return writeFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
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

// Runs job(arg) on a thread of its own with a 1 MiB stack, the stack the
// client receivers compile and run scripts on, and waits for it: a script
// that nests deeper than that stack holds fails here as it would there.
template <class Job>
void runOnClientStack(void (*job)(const Job&), const Job& arg) {
  struct Call {
    void (*job)(const Job&);
    const Job* arg;
  } call{job, &arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    const Call& c = *static_cast<const Call*>(p);
    c.job(*c.arg);
    return nullptr;
  };
  FUZZ_CHECK(pthread_create(&thread, &attr, body, &call) == 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace fuzz
