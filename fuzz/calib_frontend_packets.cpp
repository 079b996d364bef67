// The calibration front end's packets on any byte stream: the value readers
// of the framing and the connection's dispatcher, reading one end of a
// socket pair that holds the input.
//
// Input: [mode][stream bytes]. Mode 0: the dispatcher, pass after pass until
// it ends the connection (the stream's writer then closed, so a read never
// waits). Modes 1 to 9: a chain of readers picked by the stream itself (one
// selector byte before each read), non-blocking, with the writer kept open,
// so a read that finds nothing fails at once; in mode 2 the writer is
// closed instead, so the reads meet the end of the stream.
//
// Promises: no read or write past a buffer, no huge allocation from a count
// or length on the wire (the sanitizers' allocation limit), every reader
// returns; each pass of the dispatcher consumes input or ends the
// connection, and its replies are whole packets (text messages, and the
// dual-robot protocol's messages); the log the reads write (counted on the
// standard output, where the log echoes) stays within a constant plus a
// multiple of the input's size, so a counted reader whose stream has ended
// does not log a line for each missing element.
// fuzz-deps: calibserver_server

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/ConnectionData.h"
#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/Framing.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Pair {
  Pair() {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    backEnd = fds[0];
    peer = fds[1];
    const int size = 1 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(backEnd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Pair() {
    ::close(backEnd);
    if (peer >= 0) ::close(peer);
  }
  int backEnd = -1;
  int peer = -1;
};

int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// The replies of the dispatcher: a sequence of whole packets. A text message
// is [int code][string]; the dual-robot protocol also sends its pop-ups
// [int 0x503][int kind][int id][string][string], coded messages
// [int 0x511][int code][string] and results [int 0x512][int kind][double...].
// An int is [00 00 00 04][value], a double [00 00 00 08][value], a string
// [byte count][bytes].
struct ReplyReader {
  const std::vector<uint8_t>& all;
  size_t at = 0;

  int32_t intValue() {
    FUZZ_CHECK(all.size() - at >= 8);
    FUZZ_CHECK(be32(&all[at]) == 4);
    const int32_t value = be32(&all[at + 4]);
    at += 8;
    return value;
  }
  void string() {
    FUZZ_CHECK(all.size() - at >= 4);
    const int32_t length = be32(&all[at]);
    FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) <= all.size() - at - 4);
    at += 4 + static_cast<size_t>(length);
  }
  bool doubleFollows() const { return all.size() - at >= 4 && be32(&all[at]) == 8; }
  void doubleValue() {
    FUZZ_CHECK(all.size() - at >= 12);
    at += 12;
  }
};

void checkReplies(const std::vector<uint8_t>& all) {
  ReplyReader r{all};
  while (r.at < all.size()) {
    switch (r.intValue()) {
      case 0x503:
        (void)r.intValue();
        (void)r.intValue();
        r.string();
        r.string();
        break;
      case 0x511:
        (void)r.intValue();
        r.string();
        break;
      case 0x512:
        (void)r.intValue();
        while (r.doubleFollows()) r.doubleValue();
        break;
      default:  // a text message's code
        r.string();
        break;
    }
  }
}

void readers(int& csock) {
  for (int step = 0; step < 64; ++step) {
    char selector = 0;
    if (::recv(csock, &selector, 1, MSG_DONTWAIT) != 1) return;
    const int flags = MSG_DONTWAIT;
    switch (static_cast<uint8_t>(selector) % 9) {
      case 0: {
        int v = 0;
        (void)comm::receiveInt(v, csock, flags);
        break;
      }
      case 1: {
        double v = 0;
        (void)comm::receiveDouble(v, csock, flags);
        break;
      }
      case 2: {
        char v = 0;
        (void)comm::receiveByte(v, csock, flags);
        break;
      }
      case 3: {
        std::string v;
        if (comm::receiveString(v, csock, flags)) FUZZ_CHECK(v.size() <= static_cast<size_t>(comm::kMaxStringLength));
        break;
      }
      case 4: {
        int* values = nullptr;
        int count = -1;
        (void)comm::receiveIntArray(values, count, csock, flags);
        FUZZ_CHECK(values != nullptr && count >= 0 && count <= comm::kMaxElementCount);
        delete[] values;
        break;
      }
      case 5: {
        double* values = nullptr;
        int count = -1;
        (void)comm::receiveDoubleArray(values, count, csock, flags);
        FUZZ_CHECK(values != nullptr && count >= 0 && count <= comm::kMaxElementCount);
        delete[] values;
        break;
      }
      case 6: {
        calibUtil::vector<int> v;
        (void)comm::receiveVector(v, csock, flags);
        FUZZ_CHECK(v.size <= static_cast<uint32_t>(comm::kMaxElementCount));
        break;
      }
      case 7: {
        calibUtil::vector<double> v;
        (void)comm::receiveVector(v, csock, flags);
        break;
      }
      default: {
        calibUtil::vector<calibUtil::vector<double>> v;
        (void)comm::receiveVector(v, csock, flags);
        break;
      }
    }
  }
}

// Counts what is written and ends the run once the bound is passed.
struct CountingBuffer : std::streambuf {
  size_t written = 0;
  size_t bound = 0;
  int overflow(int c) override {
    FUZZ_CHECK(++written <= bound);
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    written += static_cast<size_t>(n);
    FUZZ_CHECK(written <= bound);
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static const bool quiet = [] {
    // The log's folder does not exist and its echo goes nowhere: every value
    // costs a failed open only.
    ::setenv("VKCONTROL_VARDIR", (fuzz::workDir() + "/no-log").c_str(), 1);
    return true;
  }();
  (void)quiet;
  if (size == 0 || size > 65536) return 0;
  static CountingBuffer* const output = new CountingBuffer;
  output->written = 0;
  output->bound = 65536 + 64 * size;
  std::cout.rdbuf(output);
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8() % 10;
  const std::vector<uint8_t> stream = in.rest();
  Pair pair;
  if (!stream.empty()) FUZZ_CHECK(::send(pair.peer, stream.data(), stream.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(stream.size()));
  if (mode == 0) {
    ::shutdown(pair.peer, SHUT_WR);
    comm::terminationRequested = false;
    comm::connectionRecord record;
    record.csock = pair.backEnd;
    // The replies are read while the dispatcher writes them, so that it
    // never waits for room.
    std::vector<uint8_t> replies;
    std::thread reader([&] {
      uint8_t buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(pair.peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        replies.insert(replies.end(), buffer, buffer + n);
      }
    });
    {
      comm::connectionData connection(record);
      bool goOn = true;
      // As the connection's thread runs it; each pass consumes input or ends.
      for (size_t pass = 0; goOn && !comm::terminationRequested.load(); ++pass) {
        FUZZ_CHECK(pass <= stream.size());
        goOn = connection.receivePacket();
      }
    }
    ::shutdown(pair.backEnd, SHUT_WR);
    reader.join();
    checkReplies(replies);
    comm::terminationRequested = false;
  } else {
    if (mode == 2) ::shutdown(pair.peer, SHUT_WR);
    readers(pair.backEnd);
  }
  return 0;
}
