// The framed text readers of the client connections on any byte stream:
// SocketUtilities::recv_string_fix (start and end markers) and recv_char_fix
// (sets of start and end characters) reading a real loopback TCP connection
// that receives the stream in chunks.
//
// Input: [flags][start length][start bytes][end length][end bytes]
// [per chunk: length, repeat count, bytes]; flags bit 0 picks recv_char_fix.
// A chunk is sent (repeat count % 32 + 1 times, so that frames longer than
// the 4096-byte peek buffer occur), then the reader is called until it
// consumes nothing more.
//
// Promises checked against a model of the stream (what was sent and not yet
// consumed) and of the readers' documented decisions: each call's result,
// its text (untouched when it answers -1), and exactly how many bytes it
// consumed from the socket; no call reads or writes past its buffer
// (AddressSanitizer).
// fuzz-deps: net utility

#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "net/Socket.h"
#include "net/SocketUtilities.h"

namespace {

constexpr long kPeek = static_cast<long>(net::SocketUtilities::kBufferSize);

// One loopback connection for the whole run: a client that sends and the
// accepted end that the readers read, non-blocking.
struct Connection {
  net::Socket listener, client, reader;
  Connection() {
    FUZZ_CHECK(listener.create(false, false));
    FUZZ_CHECK(listener.bind(0, INADDR_LOOPBACK));
    FUZZ_CHECK(listener.listen());
    FUZZ_CHECK(client.create(true, false));
    FUZZ_CHECK(client.connect("127.0.0.1", listener.getLocalPort()));
    FUZZ_CHECK(listener.accept(reader));
    FUZZ_CHECK(reader.set_non_blocking(true) == 0);
  }
  long waiting() {
    int n = 0;
    FUZZ_CHECK(::ioctl(reader.getFd(), FIONREAD, &n) == 0);
    return n;
  }
  // Sends and waits, at most 5 s, until every byte sent has arrived (the
  // loopback may hand a large send over in parts).
  void send(const std::string& bytes, long expected) {
    FUZZ_CHECK(client.sendall(bytes.data(), bytes.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting() < expected && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    FUZZ_CHECK(waiting() == expected);
  }
  void drain() {
    char buffer[8192];
    while (waiting() > 0) FUZZ_CHECK(reader.recv(buffer, sizeof buffer, 0) > 0);
  }
};

// The marker search the readers document: the first occurrence of the
// marker at or after from. Index of the marker's first byte, or -1.
long firstOccurrence(const std::string& b, long from, const std::string& marker) {
  if (from >= static_cast<long>(b.size())) return -1;
  const size_t at = b.find(marker, static_cast<size_t>(from));
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

long firstOf(const std::string& b, long from, const std::string& chars) {
  for (long i = from; i < static_cast<long>(b.size()); ++i)
    if (chars.find(b[static_cast<size_t>(i)]) != std::string::npos) return i;
  return -1;
}

struct Expected {
  int32_t result = -1;
  long consumed = 0;
  std::string text;
};

// What recv_string_fix decides on the peeked bytes b.
Expected stringFix(const std::string& b, const std::string& s, const std::string& e) {
  Expected x;
  const long n = static_cast<long>(b.size());
  const long ls = static_cast<long>(s.size());
  const long start = s.empty() ? 0 : firstOccurrence(b, 0, s);
  if (start < 0) {
    if (ls < n) x.consumed = n - ls;
    return x;
  }
  const long textBegin = start + ls;
  const long endBegin = e.empty() ? n : firstOccurrence(b, textBegin, e);
  if (endBegin < 0) {
    if (start == 0) {
      if (n >= kPeek && ls < n) x.consumed = n - ls;
    } else {
      x.consumed = start;
    }
    return x;
  }
  const long endLast = e.empty() ? n - 1 : endBegin + static_cast<long>(e.size()) - 1;
  x.consumed = endLast + 1;
  x.text = b.substr(static_cast<size_t>(textBegin), static_cast<size_t>(endBegin - textBegin));
  x.result = static_cast<int32_t>(x.text.size());
  return x;
}

// What recv_char_fix decides on the peeked bytes b.
Expected charFix(const std::string& b, const std::string& starts, const std::string& ends) {
  Expected x;
  const long n = static_cast<long>(b.size());
  long start = -1;
  if (!starts.empty()) {
    start = firstOf(b, 0, starts);
    if (start < 0) {
      x.consumed = n;
      return x;
    }
  }
  const long textBegin = start + 1;
  const long end = ends.empty() ? n : firstOf(b, textBegin, ends);
  if (end < 0) {
    if (start > 0) {
      x.consumed = start;
    } else if (n >= kPeek) {
      x.consumed = n;
    }
    return x;
  }
  x.consumed = ends.empty() ? n : end + 1;
  x.text = b.substr(static_cast<size_t>(textBegin), static_cast<size_t>(end - textBegin));
  x.result = static_cast<int32_t>(x.text.size());
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static Connection connection;
  static net::SocketUtilities utilities;
  fuzz::Input in(data, size);
  const bool chars = in.u8() & 1;
  const std::vector<uint8_t> s = in.bytes(in.u8() % 8);
  const std::vector<uint8_t> e = in.bytes(in.u8() % 8);
  const std::string start(s.begin(), s.end()), end(e.begin(), e.end());

  std::string pending;  // sent, not yet consumed
  auto readAll = [&] {
    for (int call = 0; call < 64; ++call) {
      const std::string peeked = pending.substr(0, static_cast<size_t>(std::min<long>(kPeek, pending.size())));
      const Expected want = chars ? charFix(peeked, start, end) : stringFix(peeked, start, end);
      std::string out = "untouched";
      const int32_t got = chars ? utilities.recv_char_fix(&connection.reader, start, end, out)
                                : utilities.recv_string_fix(&connection.reader, start, end, out);
      if (pending.empty()) {
        // Nothing waiting: the non-blocking peek's would-block answer.
        FUZZ_CHECK(got < 0);
        FUZZ_CHECK(out == "untouched");
        return;
      }
      FUZZ_CHECK(got == want.result);
      FUZZ_CHECK(out == (want.result < 0 ? std::string("untouched") : want.text));
      FUZZ_CHECK(connection.waiting() == static_cast<long>(pending.size()) - want.consumed);
      pending.erase(0, static_cast<size_t>(want.consumed));
      if (want.consumed == 0) return;
    }
  };

  while (in.remaining() > 0) {
    const uint8_t length = in.u8();
    const int repeat = in.u8() % 32 + 1;
    const std::vector<uint8_t> bytes = in.bytes(length);
    std::string chunk;
    for (int r = 0; r < repeat; ++r) chunk.append(bytes.begin(), bytes.end());
    pending += chunk;
    connection.send(chunk, static_cast<long>(pending.size()));
    readAll();
  }
  connection.drain();
  return 0;
}
