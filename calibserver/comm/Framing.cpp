#include "calibserver/comm/Framing.h"

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "calibserver/comm/CalibrationFileHandler.h"

namespace comm {
namespace {

ssize_t systemReceive(int fd, void* buffer, size_t length, int flags) { return ::recv(fd, buffer, length, flags); }
ssize_t systemSend(int fd, const void* buffer, size_t length, int flags) { return ::send(fd, buffer, length, flags); }

// The send call of the writers: the system's, or a test's.
std::atomic<SendCall> g_sendCall{&systemSend};
SendCall writerSend() { return g_sendCall.load(); }

// One receive of length bytes as the framing counts it: the number of bytes
// received (fewer when the stream ended), or -1 on failure. A call
// interrupted by a signal is made again; a waiting-for-all receive that a
// signal cut short goes on for the rest.
// When ended is given it is set once a receive returned zero bytes: the
// peer has closed and nothing more will arrive.
ssize_t receiveAll(int fd, char* buffer, size_t length, int flags, ReceiveCall call, bool* ended = nullptr) {
  size_t got = 0;
  while (got < length) {
    const ssize_t r = call(fd, buffer + got, length - got, flags);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {  // end of the stream
      if (ended != nullptr) *ended = true;
      break;
    }
    got += static_cast<size_t>(r);
    if ((flags & MSG_WAITALL) == 0) break;
  }
  return static_cast<ssize_t>(got);
}

// Sends the whole buffer, or fails. Nothing sent and no room under
// MSG_DONTWAIT is a plain failure; a value cut in half is finished within the
// time-out, else the connection is shut down.
bool sendAll(int fd, const char* buffer, size_t length, int flags, SendCall call) {
  flags |= MSG_NOSIGNAL;
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::time_point::max();
  while (sent < length) {
    const ssize_t r = call(fd, buffer + sent, length - sent, flags);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    const int error = r < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if ((error == EAGAIN || error == EWOULDBLOCK) && sent > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (deadline == std::chrono::steady_clock::time_point::max()) {
        deadline = now + std::chrono::milliseconds(kPartialSendTimeoutMs);
      }
      if (now < deadline) {
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        (void)::poll(&p, 1, static_cast<int>(left) + 1);
        continue;
      }
    }
    if (sent > 0) ::shutdown(fd, SHUT_RDWR);
    errno = error;
    return false;
  }
  return true;
}

void logUnexpectedLength(const char* reader, int length) {
  calibLog() << timeOfDay() << " " << reader << " - Packet have unexpected length of " << length << "\n";
}

// A count from the wire that is negative or above what the read can need:
// logged, and the read fails before anything is allocated.
bool countInRange(const char* reader, int count, int maxCount) {
  if (count >= 0 && count <= maxCount && count <= kMaxElementCount) return true;
  calibLog() << timeOfDay() << " " << reader << " - Element count out of range: " << count << "\n";
  return false;
}

// Replaces the vector's array by count value-initialised elements.
template <class T>
void replaceElements(calibUtil::vector<T>& v, int count) {
  T* fresh = new T[static_cast<uint32_t>(count)]();
  delete[] v.data;
  v.data = fresh;
  v.size = static_cast<uint32_t>(count);
}

// The count of a counted reader: 0 and false when its read fails or it is
// out of range.
bool receiveCount(const char* reader, int& count, int& csock, int flags, int maxCount) {
  count = 0;
  bool ok = receiveInt(count, csock, flags);
  if (!countInRange(reader, count, maxCount)) {
    count = 0;
    ok = false;
  }
  return ok;
}

}  // namespace

PeerState peekPeer(int& csock) {
  for (;;) {
    char scratch = 0;
    const ssize_t r = ::recv(csock, &scratch, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return PeerState::dataWaiting;
    if (r == 0) return PeerState::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PeerState::idle;
    return PeerState::closed;
  }
}

bool dataAvailable(int& csock) {
  char scratch = 0;
  return ::recv(csock, &scratch, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool readRawByte(char& value, int& csock, int flags) {
  return receiveAll(csock, &value, 1, flags, &systemReceive) >= 0;
}

bool writeRawByte(char value, int& csock, int flags) { return sendAll(csock, &value, 1, flags, writerSend()); }

bool readRawInt(int& value, int& csock, int flags, ReceiveCall call) {
  uint32_t wire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&wire), sizeof wire, flags, call) < 0) return false;
  value = static_cast<int>(be32toh(wire));
  return true;
}

bool writeRawInt(int value, int& csock, int flags, SendCall call) {
  const uint32_t wire = htobe32(static_cast<uint32_t>(value));
  return sendAll(csock, reinterpret_cast<const char*>(&wire), sizeof wire, flags, call);
}

bool readRawDouble(double& value, int& csock, int flags, ReceiveCall call) {
  uint64_t wire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&wire), sizeof wire, flags, call) < 0) return false;
  const uint64_t bits = be64toh(wire);
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

bool writeRawDouble(double value, int& csock, int flags, SendCall call) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t wire = htobe64(bits);
  return sendAll(csock, reinterpret_cast<const char*>(&wire), sizeof wire, flags, call);
}

bool sendBytes(const char* buffer, size_t length, int& csock, int flags) {
  if (sendAll(csock, buffer, length, flags, writerSend())) return true;
  const int error = errno;
  calibLog() << timeOfDay() << " " << "Error sending data " << error << "\n";
  return false;
}

bool receiveBytes(char* buffer, size_t length, int& csock, int flags) {
  if (receiveAll(csock, buffer, length, flags, &systemReceive) >= 0) return true;
  const int error = errno;
  calibLog() << timeOfDay() << " " << "Error receiving data " << error << "\n";
  return false;
}

bool sendByte(char value, int& csock, int flags) {
  if (!writeRawInt(1, csock, flags, writerSend())) return false;
  return writeRawByte(value, csock, flags);
}

bool sendInt(int value, int& csock, int flags) {
  if (!writeRawInt(4, csock, flags, writerSend())) return false;
  return writeRawInt(value, csock, flags, writerSend());
}

bool sendDouble(double value, int& csock, int flags) {
  if (!writeRawInt(8, csock, flags, writerSend())) return false;
  return writeRawDouble(value, csock, flags, writerSend());
}

bool sendString(const std::string& text, int& csock, int flags) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int length = static_cast<int>(text.size());
  if (!writeRawInt(length, csock, flags, writerSend())) return false;
  if (length == 0) return true;
  return sendBytes(text.data(), text.size(), csock, flags);
}

bool sendTextMessage(int code, const std::string& text, int& csock, int flags) {
  if (!sendInt(code, csock, flags)) return false;
  return sendString(text, csock, flags);
}

namespace {
bool sendCountHeader(uint32_t count, int& csock, int flags) {
  if (!writeRawInt(4, csock, flags, writerSend())) return false;
  return writeRawInt(static_cast<int>(count), csock, flags, writerSend());
}
}  // namespace

bool sendVector(const calibUtil::vector<double>& values, int& csock, int flags) {
  bool ok = sendCountHeader(values.size, csock, flags);
  for (uint32_t i = 0; i < values.size; ++i) {
    const bool element =
        writeRawInt(8, csock, flags, writerSend()) && writeRawDouble(values.data[i], csock, flags, writerSend());
    ok = ok && element;
  }
  return ok;
}

bool sendVector(const calibUtil::vector<const std::string*>& texts, int& csock, int flags) {
  bool ok = sendCountHeader(texts.size, csock, flags);
  for (uint32_t i = 0; i < texts.size; ++i) {
    const std::string* text = texts.data[i];
    const size_t length = text != nullptr ? text->size() : 0;
    bool element = length <= static_cast<size_t>(INT32_MAX) &&
                   writeRawInt(static_cast<int>(length), csock, flags, writerSend());
    if (element && length > 0) element = sendBytes(text->data(), length, csock, flags);
    ok = ok && element;
  }
  return ok;
}

bool receiveByte(char& value, int& csock, int flags) {
  int length = 0;
  if (!readRawInt(length, csock, flags, &systemReceive)) return false;
  if (length != 1) logUnexpectedLength("receiveByte", length);
  return readRawByte(value, csock, flags);
}

bool receiveInt(int& value, int& csock, int flags) {
  int length = 0;
  if (!readRawInt(length, csock, flags, &systemReceive)) return false;
  if (length == 0) return false;
  if (length != 4) logUnexpectedLength("receiveInt", length);
  return readRawInt(value, csock, flags, &systemReceive);
}

bool receiveDouble(double& value, int& csock, int flags) {
  int length = 0;
  if (!readRawInt(length, csock, flags, &systemReceive)) return false;
  if (length != 8) logUnexpectedLength("receiveDouble", length);
  return readRawDouble(value, csock, flags, &systemReceive);
}

bool receiveString(std::string& text, int& csock, int flags) {
  int length = 0;
  if (!readRawInt(length, csock, flags, &systemReceive)) return false;
  if (length == 0) {
    text.clear();
    return true;
  }
  if (length < 0 || length > kMaxStringLength) {
    calibLog() << timeOfDay() << " " << "receiveString - Packet length out of range: " << length << "\n";
    return false;
  }
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  if (!receiveBytes(buffer.data(), static_cast<size_t>(length), csock, flags)) return false;
  buffer.resize(std::strlen(buffer.c_str()));
  text = std::move(buffer);
  return true;
}

namespace {

// The element reads of the counted readers. Alone, a read after the end of
// the stream succeeds with zeros; inside a count it would do so for every
// remaining element (up to a million log lines for a peer that announced a
// long vector and closed). These report the end of the stream, and the
// counted readers stop there and fail.
bool elementInt(int& value, int& csock, int flags, bool& ended) {
  int length = 0;
  uint32_t wire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&wire), sizeof wire, flags, &systemReceive, &ended) < 0) return false;
  if (ended) return false;
  length = static_cast<int>(be32toh(wire));
  if (length == 0) return false;
  if (length != 4) logUnexpectedLength("receiveInt", length);
  wire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&wire), sizeof wire, flags, &systemReceive, &ended) < 0) return false;
  value = static_cast<int>(be32toh(wire));
  return !ended;
}

bool elementDouble(double& value, int& csock, int flags, bool& ended) {
  uint32_t lengthWire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&lengthWire), sizeof lengthWire, flags, &systemReceive, &ended) < 0) {
    return false;
  }
  if (ended) return false;
  const int length = static_cast<int>(be32toh(lengthWire));
  if (length != 8) logUnexpectedLength("receiveDouble", length);
  uint64_t wire = 0;
  if (receiveAll(csock, reinterpret_cast<char*>(&wire), sizeof wire, flags, &systemReceive, &ended) < 0) return false;
  const uint64_t bits = be64toh(wire);
  std::memcpy(&value, &bits, sizeof value);
  return !ended;
}

// Reads count elements with read(i, ended); the AND of all reads, stopping
// (false) once the stream has ended.
template <class Read>
bool readElements(int count, bool ok, Read read) {
  for (int i = 0; i < count; ++i) {
    bool ended = false;
    const bool element = read(i, ended);
    ok = ok && element;
    if (ended) return false;
  }
  return ok;
}

// A count that fails (the end of the stream, a receive error or a count out
// of range) sets ended as well: the bytes after it are no longer values of
// this vector, so a list of vectors stops there instead of reading its
// remaining counts from a closed stream, one empty receive each.
bool receiveDoubles(calibUtil::vector<double>& values, int& csock, int flags, int maxCount, bool& ended) {
  int count = 0;
  bool ok = receiveCount("receiveVector", count, csock, flags, maxCount);
  replaceElements(values, count);
  if (!ok) {
    ended = true;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const bool element = elementDouble(values.data[i], csock, flags, ended);
    ok = ok && element;
    if (ended) return false;
  }
  return ok;
}

}  // namespace

bool receiveIntArray(int*& values, int& count, int& csock, int flags) {
  bool ok = receiveCount("receiveIntArray", count, csock, flags, kMaxElementCount);
  values = new int[static_cast<uint32_t>(count)]();
  int* out = values;
  return readElements(count, ok, [&](int i, bool& ended) { return elementInt(out[i], csock, flags, ended); });
}

bool receiveDoubleArray(double*& values, int& count, int& csock, int flags) {
  bool ok = receiveCount("receiveDoubleArray", count, csock, flags, kMaxElementCount);
  values = new double[static_cast<uint32_t>(count)]();
  double* out = values;
  return readElements(count, ok, [&](int i, bool& ended) { return elementDouble(out[i], csock, flags, ended); });
}

bool receiveVector(calibUtil::vector<int>& values, int& csock, int flags, int maxCount) {
  int count = 0;
  bool ok = receiveCount("receiveVector", count, csock, flags, maxCount);
  replaceElements(values, count);
  return readElements(count, ok,
                      [&](int i, bool& ended) { return elementInt(values.data[i], csock, flags, ended); });
}

bool receiveVector(calibUtil::vector<double>& values, int& csock, int flags, int maxCount) {
  bool ended = false;
  return receiveDoubles(values, csock, flags, maxCount, ended);
}

bool receiveVector(calibUtil::vector<calibUtil::vector<double>>& values, int& csock, int flags, int maxCount,
                   int maxInnerCount) {
  int count = 0;
  bool ok = receiveCount("receiveVector", count, csock, flags, maxCount);
  // The inner vectors are gathered as they arrive rather than made for the
  // announced count at once: a list cut short keeps only the vectors that
  // arrived, so a caller that goes on with what was read does not work
  // through the places of vectors that never came.
  std::vector<calibUtil::vector<double>> read;
  for (int i = 0; i < count; ++i) {
    bool ended = false;
    calibUtil::vector<double> inner;
    const bool element = receiveDoubles(inner, csock, flags, maxInnerCount, ended);
    ok = ok && element;
    if (ended) {
      ok = false;
      break;
    }
    read.push_back(std::move(inner));
  }
  calibUtil::vector<calibUtil::vector<double>> result(static_cast<uint32_t>(read.size()));
  for (size_t i = 0; i < read.size(); ++i) result.data[i] = read[i];
  values = result;
  return ok;
}

void setSendCallForTest(SendCall call) { g_sendCall.store(call != nullptr ? call : &systemSend); }

}  // namespace comm
