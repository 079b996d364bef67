#pragma once
// A fake controller for the tests of controller connections: a real TCP
// server on a loopback address of its own choosing (all of 127.0.0.0/8 is
// local), port 30002 like a controller's secondary interface, so tests that
// run at the same time never share an address. It accepts one client at a
// time, records what the client sends, and sends what a test gives it:
// packages built field by field (the builders below), in parts, or nothing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/controller_sim/ControllerPackages.h"

namespace fakecontroller {

// The package layout lives once, in the controller stand-in; the builders
// below give the reader's tests their own values and odd shapes.
using controllerSim::Bytes;
using controllerSim::package;
using controllerSim::putF32;
using controllerSim::putF64;
using controllerSim::putU16;
using controllerSim::putU32;
using controllerSim::putU64;
using controllerSim::putU8;
using controllerSim::subPackage;

// A robot-state package (type 16) of the given sub-packages.
inline Bytes robotState(std::initializer_list<Bytes> subPackages) { return controllerSim::robotState(subPackages); }

// ---- Sub-packages of the robot state, field by field ----------------------
// Kind 0 (robot mode). Generation 3 adds a byte and a real; `tail` reals and
// bytes beyond (0: none, 1: a third real, 2: the real and a byte).
inline Bytes kind0(int generation, uint64_t timestamp, int tail = 2, uint8_t flags = 0, uint8_t lastByte = 9) {
  Bytes b;
  putU64(b, timestamp);
  for (int i = 0; i < 7; ++i) putU8(b, static_cast<uint8_t>(flags + i));
  putU8(b, 4);  // modeByte1
  if (generation == 3) putU8(b, 7);  // modeByte2
  putF64(b, 0.5);                    // modeReal1
  if (generation == 3) {
    putF64(b, 0.25);  // modeReal2
    if (tail >= 1) putF64(b, 0.125);
    if (tail >= 2) putU8(b, lastByte);
  }
  return subPackage(0, b);
}

// Kind 1: six joint blocks; joint i's position is base + i.
inline Bytes kind1(double base) {
  Bytes b;
  for (int i = 0; i < 6; ++i) {
    putF64(b, base + i);
    putF64(b, 10 + i);
    putF64(b, 20 + i);
    for (int f = 0; f < 4; ++f) putF32(b, static_cast<float>(f + 1));
    putU8(b, static_cast<uint8_t>(i));
  }
  return subPackage(1, b);
}

inline Bytes kind2() {
  Bytes b;
  putU8(b, 1);
  putU8(b, 2);
  putF64(b, 3.5);
  putF64(b, 4.5);
  putF32(b, 5.5f);
  putU8(b, 6);
  putF32(b, 7.5f);
  putF32(b, 8.5f);
  putU8(b, 9);
  return subPackage(2, b);
}

// Kind 3 (board). Generation 3: 32-bit words and the closing integer, then
// the three bytes when `tailBytes`; other generations: 16-bit words.
inline Bytes kind3(int generation, uint32_t bitsA, uint32_t bitsB, bool extension, bool tailBytes = true,
                   uint16_t extensionValue = 1000) {
  Bytes b;
  if (generation == 3) {
    putU32(b, bitsA);
    putU32(b, bitsB);
  } else {
    putU16(b, static_cast<uint16_t>(bitsA));
    putU16(b, static_cast<uint16_t>(bitsB));
  }
  putU8(b, 11);
  putU8(b, 12);
  putF64(b, 1.25);
  putF64(b, 2.25);
  putU8(b, 13);
  putU8(b, 14);
  putF64(b, 3.25);
  putF64(b, 4.25);
  for (int i = 0; i < 4; ++i) putF32(b, static_cast<float>(i) + 0.5f);
  putU8(b, 15);
  putU8(b, 16);
  putU8(b, extension ? 1 : 0);
  if (extension) {
    putU32(b, 21);
    putU32(b, 22);
    if (generation == 3) {
      putF32(b, 23.5f);
      putF32(b, 24.5f);
    } else {
      putU16(b, extensionValue);
      putU16(b, extensionValue);
    }
  }
  if (generation == 3) {
    putU32(b, 31);
    if (tailBytes) {
      putU8(b, 32);
      putU8(b, 33);
      putU8(b, 34);
    }
  }
  return subPackage(3, b);
}

// Kind 4: six reals 1..6 and `extra` bytes more.
inline Bytes kind4(size_t extra) {
  Bytes b;
  for (int i = 1; i <= 6; ++i) putF64(b, i);
  b.resize(b.size() + extra, 0xEE);
  return subPackage(4, b);
}

// Kind 5 (kinematics information): checksums 100 + i, DH values theta i,
// a 10 + i, d 20 + i, alpha 30 + i; the calibration status.
inline Bytes kind5(int32_t status = 2) {
  Bytes b;
  for (int i = 0; i < 6; ++i) putU32(b, 100u + static_cast<uint32_t>(i));
  for (int set = 0; set < 4; ++set) {
    for (int i = 0; i < 6; ++i) putF64(b, set * 10 + i);
  }
  putU32(b, static_cast<uint32_t>(status));
  return subPackage(5, b);
}

// Kind 6 (configuration information) with the controller version, robot
// type and sub-type; six more integers when `tail` (as generation 2 sends
// them). A length field may be given to mislabel it.
inline Bytes kind6(int32_t version, int32_t robotType, int32_t robotSubType, bool tail, int64_t lengthField = -1) {
  Bytes b;
  for (int i = 0; i < 12; ++i) {
    putF64(b, i);
    putF64(b, -i);
  }
  for (int i = 0; i < 5; ++i) putF64(b, 0.5 * i);
  for (int set = 0; set < 4; ++set) {
    for (int i = 0; i < 6; ++i) putF64(b, 100 + set * 10 + i);
  }
  putU32(b, static_cast<uint32_t>(version));
  putU32(b, 77);
  putU32(b, static_cast<uint32_t>(robotType));
  putU32(b, static_cast<uint32_t>(robotSubType));
  if (tail) {
    for (int i = 0; i < 6; ++i) putU32(b, 200u + static_cast<uint32_t>(i));
  }
  return subPackage(6, b, lengthField);
}

inline Bytes kind9(double base) {
  Bytes b;
  for (int i = 0; i < 6; ++i) putF64(b, base + i);
  return subPackage(9, b);
}

// A sub-package of a kind the reader passes over.
inline Bytes opaque(uint8_t kind, size_t length) { return subPackage(kind, Bytes(length - 5, 0xAB)); }

// ---- The server -------------------------------------------------------------
class FakeController {
 public:
  static constexpr uint16_t kPort = 30002;

  // Binds a free loopback address of its own choosing (127.a.b.c, random) on
  // port 30002; listens only when `listenNow`.
  explicit FakeController(bool listenNow = true) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200 && listener_ < 0; ++attempt) {
      const uint32_t a = 1 + random() % 254, b = random() % 256, c = 2 + random() % 252;
      address_ = "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(kPort);
      ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        listener_ = fd;
      } else {
        ::close(fd);
      }
    }
    if (listenNow) listen();
  }
  ~FakeController() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    closeClient();
    if (listener_ >= 0) ::close(listener_);
  }
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  // The address; nothing listens there until listen() (connections are
  // refused).
  const std::string& address() const { return address_; }
  bool bound() const { return listener_ >= 0; }

  void listen() {
    if (listening_) return;
    ::listen(listener_, 4);
    listening_ = true;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  bool hasClient() const { return client_.load() >= 0; }
  int accepted() const { return accepted_.load(); }

  // What the current and earlier clients sent, in order.
  std::string received() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }

  // Sends to the current client; false when there is none or the send fails.
  bool send(const Bytes& bytes) const {
    const int fd = client_.load();
    if (fd < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Drops the current client.
  void closeClient() {
    const int fd = client_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {client_.load(), POLLIN, 0}};
      if (::poll(p, p[1].fd >= 0 ? 2 : 1, 10) <= 0) continue;
      if ((p[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          closeClient();
          client_ = fd;
          ++accepted_;
        }
      }
      if (p[1].fd >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(p[1].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          std::lock_guard<std::mutex> guard(mutex_);
          received_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 && client_.load() == p[1].fd) {
          closeClient();
        }
      }
    }
  }

  std::string address_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread acceptor_;
};

// Open descriptors of this process.
inline int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

}  // namespace fakecontroller
