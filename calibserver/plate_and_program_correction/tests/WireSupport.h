#pragma once
// Front-end wire values for the tests and fuzz targets of the plate and
// program-correction protocols: a builder of request bytes, a reader of the
// replies, and a socket pair whose one end a protocol serves.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace wiretest {

// Request bytes, value by value, each with its length prefix.
class Builder {
 public:
  Builder& raw32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>(v >> s));
    return *this;
  }
  Builder& i(int32_t v) { return raw32(4).raw32(static_cast<uint32_t>(v)); }
  Builder& byte(uint8_t v) {
    raw32(1);
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  Builder& d(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    raw32(8).raw32(static_cast<uint32_t>(u >> 32)).raw32(static_cast<uint32_t>(u));
    return *this;
  }
  Builder& s(const std::string& text) {
    raw32(static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Builder& dv(const std::vector<double>& v) {
    i(static_cast<int32_t>(v.size()));
    for (double x : v) d(x);
    return *this;
  }
  Builder& iv(const std::vector<int>& v) {
    i(static_cast<int32_t>(v.size()));
    for (int x : v) i(x);
    return *this;
  }
  std::vector<char> bytes;
};

// The replies, read value by value; a value of another shape throws.
class Reader {
 public:
  explicit Reader(std::vector<char> data) : bytes(std::move(data)) {}
  bool atEnd() const { return at == bytes.size(); }
  size_t remaining() const { return bytes.size() - at; }
  uint32_t raw32() {
    need(4);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[at++]);
    return v;
  }
  int32_t i() {
    if (raw32() != 4) throw std::runtime_error("not an int");
    return static_cast<int32_t>(raw32());
  }
  double d() {
    if (raw32() != 8) throw std::runtime_error("not a double");
    const uint64_t hi = raw32(), lo = raw32();
    const uint64_t u = (hi << 32) | lo;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
  std::string s() {
    const uint32_t n = raw32();
    need(n);
    std::string text(bytes.data() + at, n);
    at += n;
    return text;
  }
  std::vector<double> dv() {
    std::vector<double> v(static_cast<size_t>(i()));
    for (double& x : v) x = d();
    return v;
  }
  std::vector<int> iv() {
    std::vector<int> v(static_cast<size_t>(i()));
    for (int& x : v) x = i();
    return v;
  }
  std::vector<std::string> sv() {
    std::vector<std::string> v(static_cast<size_t>(i()));
    for (std::string& x : v) x = s();
    return v;
  }

 private:
  void need(size_t n) const {
    if (bytes.size() - at < n) throw std::runtime_error("reply too short");
  }
  std::vector<char> bytes;
  size_t at = 0;
};

// A connected pair: `served` is the protocol's end, `peer` the front end's.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    served = fds[0];
    peer = fds[1];
    const int size = 4 << 20;
    ::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~SocketPair() {
    if (served >= 0) ::close(served);
    if (peer >= 0) ::close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  void send(const Builder& b) const {
    size_t done = 0;
    while (done < b.bytes.size()) {
      const ssize_t n = ::send(peer, b.bytes.data() + done, b.bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<size_t>(n);
    }
  }
  // The front end stops sending: further reads of the protocol end.
  void closePeerWrite() const { ::shutdown(peer, SHUT_WR); }
  // Everything the protocol has sent so far.
  std::vector<char> drain() const {
    std::vector<char> out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  Reader replies() const { return Reader(drain()); }

  int served = -1;
  int peer = -1;
};

}  // namespace wiretest
