#pragma once
// A bus directory for tests: six named pipes for the byte streams and two
// 64-byte regular files for the register spaces. The fixture holds the far
// end of every pipe open read-write, so the controller's blocking opens
// return at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "testsupport/TestEnvironment.h"

namespace llitest {

class BusDirectory {
 public:
  BusDirectory() : dir_(vktest::testDir() + "/vkbus/") {
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(dir_.c_str(), 0700);
    for (const char* name : {"robot_ctrl_us", "robot_ctrl_ds", "data_us", "data_ds", "pdata_us", "pdata_ds"}) {
      const std::string path = dir_ + name;
      ::mkfifo(path.c_str(), 0600);
      fds_[name] = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    for (const char* name : {"status", "config"}) vktest::writeFile(dir_ + name, std::string(64, '\0'));
  }
  ~BusDirectory() {
    for (auto& [name, fd] : fds_) ::close(fd);
  }
  const std::string& path() const { return dir_; }

  // Bytes the controller wrote to a downstream pipe so far.
  Bytes drain(const std::string& name) {
    Bytes out;
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds_.at(name), buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  // Feeds bytes into an upstream pipe.
  void feed(const std::string& name, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds_.at(name), bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  void remove(const std::string& name) { ::unlink((dir_ + name).c_str()); }

 private:
  std::string dir_;
  std::map<std::string, int> fds_;
};

}  // namespace llitest
