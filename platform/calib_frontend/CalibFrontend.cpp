/*
 * Builds requests as byte strings and writes them to one socket, while a reader thread started by
 * the constructor decodes what comes back, field by field. Each complete message is recorded under
 * the mutex and the waiters are woken; the action and answer of a matching rule then run outside
 * that lock. The stream offers no way to find the next message after an error, so the first bad
 * field or unknown type ends the reading for good.
 */
#include "platform/calib_frontend/CalibFrontend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace calibFrontend {

namespace {

// The value's length, 4, goes before its four bytes: 0x513 becomes 00 00 00 04 00 00 05 13. The
// cast to unsigned keeps the shifts well defined for negative values.
void appendInt(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char bytes[8] = {0, 0, 0, 4, static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                         static_cast<char>(u)};
  out.append(bytes, 8);
}

void appendString(std::string& out, const std::string& s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
  out.append(bytes, 4);
  out += s;
}

// Each byte passes through uint8_t first. Where char is signed, 0xff would otherwise widen to
// 0xffffffff and overwrite the higher bytes.
uint32_t be32(const char* p) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

// Limits what readString allocates when the length field is garbage.
constexpr uint32_t kMaxText = 1u << 20;

}  // namespace

std::string requestBytes(int subType, const std::vector<int32_t>& ints) {
  std::string out;
  appendInt(out, 0x500 + subType);
  for (int32_t v : ints) appendInt(out, v);
  return out;
}

std::string hostBytes(const std::string& host1, const std::string& host2) {
  std::string out = requestBytes(1);
  appendString(out, host1);
  appendString(out, host2);
  return out;
}

frontEnd::frontEnd(int socketFd) : fd(socketFd) { reader = std::thread([this] { readLoop(); }); }

std::unique_ptr<frontEnd> frontEnd::connectTo(const std::string& host, uint16_t port, int timeoutMs) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Accepts dotted IPv4 addresses only; a host name gives null at once, without a retry.
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Each attempt gets a new socket, as POSIX leaves a socket's state unspecified after a failed
    // connect. The time is checked after a failure, so even a limit of 0 allows one attempt.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return nullptr;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return std::make_unique<frontEnd>(s);
    ::close(s);
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

frontEnd::~frontEnd() {
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown before this wakes a reader blocked in recv, without which the join could wait
  // forever. Closing comes last, so the descriptor cannot be reused while the reader still holds
  // it.
  if (reader.joinable()) reader.join();
  ::close(fd);
}

bool frontEnd::send(const std::string& bytes) {
  // Held for the whole loop, since one message may take several partial sends and the other
  // thread's bytes must not land in between.
  std::lock_guard<std::mutex> guard(sendMutex);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool frontEnd::answer(int32_t dialogId, int32_t response) { return sendRequest(19, {dialogId, response}); }

void frontEnd::onQuestion(const std::string& part, std::function<void()> action, int32_t response) {
  std::lock_guard<std::mutex> guard(mutex);
  rules.push_back({part, std::move(action), response});
}

std::vector<message> frontEnd::messages() const {
  std::lock_guard<std::mutex> guard(mutex);
  return recorded;
}

bool frontEnd::waitFor(const std::function<bool(const std::vector<message>&)>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate runs with the mutex held, so it must not call messages() or onQuestion().
  return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(recorded); });
}

bool frontEnd::waitForCode(int32_t code, const std::string& text, int timeoutMs) const {
  return waitFor(
      [&](const std::vector<message>& all) {
        for (const message& m : all) {
          if (m.type == 0x511 && m.code == code && m.text == text) return true;
        }
        return false;
      },
      timeoutMs);
}

bool frontEnd::readExact(char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool frontEnd::readInt(int32_t& v) {
  char b[8];
  if (!readExact(b, 8) || be32(b) != 4) return false;
  v = static_cast<int32_t>(be32(b + 4));
  return true;
}

bool frontEnd::readDouble(double& v) {
  char b[12];
  if (!readExact(b, 12) || be32(b) != 8) return false;
  // The high word comes first; memcpy then reinterprets the bits without breaking the aliasing
  // rules.
  const uint64_t bits = (static_cast<uint64_t>(be32(b + 4)) << 32) | be32(b + 8);
  std::memcpy(&v, &bits, sizeof v);
  return true;
}

bool frontEnd::readString(std::string& s) {
  char b[4];
  if (!readExact(b, 4)) return false;
  const uint32_t n = be32(b);
  if (n > kMaxText) return false;
  s.assign(n, '\0');
  return n == 0 || readExact(s.data(), n);
}

void frontEnd::readLoop() {
  for (;;) {
    message m;
    if (!readInt(m.type)) break;
    bool ok = true;
    switch (m.type) {
      case 0x503:
        ok = readInt(m.kind) && readInt(m.id) && readString(m.title) && readString(m.text);
        break;
      case 0x511:
        ok = readInt(m.code) && readString(m.text);
        break;
      case 0x512:
        ok = readInt(m.kind);
        for (double& v : m.values) ok = ok && readDouble(v);
        break;
      case 1:
      case 2:
      case 3:
        ok = readString(m.text);
        break;
      default:
        // The length of an unknown type is unknown too, so the start of the next message cannot be
        // found.
        desynchronised.store(true);
        ok = false;
        break;
    }
    if (!ok) break;
    // The rule is copied out so that its action runs unlocked and may call messages() or
    // onQuestion(). Only the first matching rule, in the order they were added, is used.
    std::vector<rule> matching;
    {
      std::lock_guard<std::mutex> guard(mutex);
      recorded.push_back(m);
      if (m.type == 0x503) {
        for (const rule& r : rules) {
          if (m.title.find(r.part) != std::string::npos || m.text.find(r.part) != std::string::npos) {
            matching.push_back(r);
            break;
          }
        }
      }
    }
    changed.notify_all();
    for (const rule& r : matching) {
      if (r.action) r.action();
      (void)answer(m.id, r.response);
    }
  }
  ended.store(true);
  changed.notify_all();
}

}  // namespace calibFrontend
