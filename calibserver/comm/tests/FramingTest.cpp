// The front-end value framing over socket pairs: the bytes and sends of the
// writers, one table of readers and what they leave in the stream, the
// bounds on lengths and counts, closed peers, signals and partial sends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/comm/Framing.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "testsupport/TestEnvironment.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two connected ends: the back end's socket and the test's peer.
struct Pair {
  // On a stream pair, sends run together; with SOCK_SEQPACKET each send stays a record of its own,
  // which is what lets a test count them. A failure is only noted with EXPECT, as the ASSERT forms
  // cannot be used in a constructor.
  explicit Pair(int type = SOCK_STREAM) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
    backEnd = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    if (backEnd >= 0) ::close(backEnd);
    if (peer >= 0) ::close(peer);
  }
  void closePeer() {
    ::close(peer);
    // Marks the end as closed, so the destructor does not close a descriptor number that may by
    // then belong to something else.
    peer = -1;
  }
  void feed(const Bytes& bytes) const {
    // Nobody is reading yet when most tests feed their input, so it has to fit in the socket's
    // buffer. The ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What has arrived at the peer so far, each send its own record on a
  // sequenced-packet pair.
  std::vector<Bytes> records() const {
    std::vector<Bytes> out;
    for (;;) {
      uint8_t buffer[65536];
      // MSG_DONTWAIT ends the loop with -1 once everything has been taken. A result of 0 is kept
      // as an empty record before the loop stops.
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(buffer, buffer + n);
      if (n == 0) break;
    }
    return out;
  }
  Bytes received() const {
    Bytes all;
    for (const Bytes& r : records()) all.insert(all.end(), r.begin(), r.end());
    return all;
  }
  // Bytes still waiting at the back end.
  size_t waiting() const {
    uint8_t buffer[65536];
    // MSG_PEEK leaves the bytes in place, so the count can be taken without disturbing later
    // reads. It is capped at the buffer size, far above the inputs used here.
    const ssize_t n = ::recv(backEnd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  int backEnd = -1;
  int peer = -1;
};

// Builds expected wire bytes without using the code under test. The shifts work on the unsigned
// bit pattern: 513 gives 00 00 02 01 and -1 gives FF FF FF FF.
Bytes be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
const Bytes kOne = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};  // 1.0

std::string hex(const Bytes& b) {
  std::ostringstream s;
  // The cast to int is needed, since a stream prints a uint8_t as a character. The added "0" keeps
  // two digits per byte.
  for (uint8_t c : b) s << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c) << ' ';
  return s.str();
}

TEST(FrontEndFraming, WritersGoldenBytesOneSendPerLengthAndValue) {
  std::string ab = "ab";
  calibUtil::vector<const std::string*> texts(2);
  // The vector holds pointers, not texts, so the string must live until the writers have run.
  texts.data[0] = &ab;
  texts.data[1] = nullptr;
  calibUtil::vector<double> one(1);
  one.data[0] = 1.0;
  struct Case {
    const char* name;
    std::function<bool(int&)> write;
    std::vector<Bytes> sends;
  };
  // Each inner list is one expected send. An empty string is its length alone, with no second
  // send. A text message is the int's two sends followed by the string's two, and 35 is the number
  // of characters in the failure text. The double -2.5 is -1.25 times 2, which gives the leading
  // bytes C0 04.
  const Case cases[] = {
      {"int 513", [](int& s) { return comm::sendInt(513, s, 0); }, {be32(4), {0, 0, 2, 1}}},
      {"double -2.5", [](int& s) { return comm::sendDouble(-2.5, s, 0); },
       {be32(8), {0xC0, 0x04, 0, 0, 0, 0, 0, 0}}},
      {"byte 7", [](int& s) { return comm::sendByte(7, s, 0); }, {be32(1), {7}}},
      {"empty string", [](int& s) { return comm::sendString("", s, 0); }, {be32(0)}},
      {"text message 3 abc", [](int& s) { return comm::sendTextMessage(3, "abc", s, 0); },
       {be32(4), be32(3), be32(3), text("abc")}},
      {"failure reply", [](int& s) { return comm::sendTextMessage(1, "PacketReceiveHandler not successful", s, 0); },
       {be32(4), be32(1), be32(35), text("PacketReceiveHandler not successful")}},
      {"doubles [1]", [&](int& s) { return comm::sendVector(one, s, 0); }, {be32(4), be32(1), be32(8), kOne}},
      {"strings [ab, null]", [&](int& s) { return comm::sendVector(texts, s, 0); },
       {be32(4), be32(2), be32(2), text("ab"), be32(0)}},
  };
  for (const Case& c : cases) {
    Pair pair(SOCK_SEQPACKET);
    EXPECT_TRUE(c.write(pair.backEnd)) << c.name;
    const std::vector<Bytes> got = pair.records();
    // Checked before the loop indexes both lists. A length and its value joined in one send would
    // already show here as too few records.
    ASSERT_EQ(got.size(), c.sends.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(hex(got[i]), hex(c.sends[i])) << c.name << " send " << i;
  }
}

// One reader on one input: its result, the value it gives, its log line and
// how many input bytes it leaves in the stream.
TEST(FrontEndFraming, ReadersTable) {
  // The log lines checked below go to this test's own log folder.
  calibtest::restartLog();
  auto intValue = [](int& s, std::string& v) {
    // The starting value shows what a failed read leaves behind: the case of length 0 expects
    // "-1", so the variable was not touched.
    int x = -1;
    const bool ok = comm::receiveInt(x, s, MSG_WAITALL);
    v = std::to_string(x);
    return ok;
  };
  auto doubleValue = [](int& s, std::string& v) {
    double x = -1;
    const bool ok = comm::receiveDouble(x, s, MSG_WAITALL);
    std::ostringstream o;
    o << x;
    v = o.str();
    return ok;
  };
  auto byteValue = [](int& s, std::string& v) {
    char x = 'z';
    const bool ok = comm::receiveByte(x, s, MSG_WAITALL);
    v = std::to_string(static_cast<int>(x));
    return ok;
  };
  auto stringValue = [](int& s, std::string& v) {
    // "old" must survive a failed read, and must be gone after a successful read of an empty
    // string.
    v = "old";
    return comm::receiveString(v, s, MSG_WAITALL);
  };
  auto print = [](const auto& vec) {
    std::ostringstream o;
    o << '[';
    for (uint32_t i = 0; i < vec.size; ++i) o << (i ? "," : "") << vec.data[i];
    o << ']';
    return o.str();
  };
  auto intVector = [&](int& s, std::string& v) {
    // Starts with three elements, so an expected "[]" proves that the old content was replaced
    // even when the count was refused.
    calibUtil::vector<int> x(3);
    const bool ok = comm::receiveVector(x, s, MSG_WAITALL);
    v = print(x);
    return ok;
  };
  auto doubleVector = [&](int& s, std::string& v) {
    calibUtil::vector<double> x(3);
    const bool ok = comm::receiveVector(x, s, MSG_WAITALL);
    v = print(x);
    return ok;
  };
  auto vectorList = [&](int& s, std::string& v) {
    calibUtil::vector<calibUtil::vector<double>> x;
    const bool ok = comm::receiveVector(x, s, MSG_WAITALL);
    v = "[";
    for (uint32_t i = 0; i < x.size; ++i) v += (i ? "," : "") + print(x.data[i]);
    v += "]";
    return ok;
  };
  auto intArray = [](int& s, std::string& v) {
    int* values = nullptr;
    int count = -1;
    const bool ok = comm::receiveIntArray(values, count, s, MSG_WAITALL);
    v = std::to_string(count) + ":";
    for (int i = 0; i < count; ++i) v += std::to_string(values[i]) + ";";
    // The array belongs to the caller. On a refused count the pointer may still be null, which
    // delete[] accepts.
    delete[] values;
    return ok;
  };
  auto doubleArray = [](int& s, std::string& v) {
    double* values = nullptr;
    int count = -1;
    const bool ok = comm::receiveDoubleArray(values, count, s, MSG_WAITALL);
    // Tells an empty array from none at all: a count of 0 must still give an array to release.
    v = std::to_string(count) + (values != nullptr ? ":array" : ":null");
    delete[] values;
    return ok;
  };
  using Reader = std::function<bool(int&, std::string&)>;
  struct Case {
    const char* name;
    Reader read;
    Bytes input;
    bool result;
    std::string value;
    std::string logLine;  // "" = nothing logged
    size_t left;
  };
  const Bytes d15 = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // 1.5
  // In "int length 8" the wrong length is logged, four bytes are read as 513 and the last four
  // stay in the stream. In the case with a first element of length 0, that element consumes only
  // its length and stays 0, then 9 is read normally, giving [0,9] and false. A refused inner count
  // of -1 drops that vector and leaves the 8 bytes of the third one unread.
  const Case cases[] = {
      {"int length 8", intValue, cat({be32(8), be32(513), be32(-1)}), true, "513",
       "receiveInt - Packet have unexpected length of 8", 4},
      {"int length 0", intValue, cat({be32(0), be32(5)}), false, "-1", "", 4},
      {"int length -3", intValue, cat({be32(-3), be32(5)}), true, "5", "receiveInt - Packet have unexpected length of -3",
       0},
      {"double length 4", doubleValue, cat({be32(4), kOne}), true, "1",
       "receiveDouble - Packet have unexpected length of 4", 0},
      {"byte", byteValue, {0, 0, 0, 1, 7}, true, "7", "", 0},
      {"byte length 2", byteValue, {0, 0, 0, 2, 7, 8}, true, "7", "receiveByte - Packet have unexpected length of 2",
       1},
      {"string cut at zero", stringValue, {0, 0, 0, 5, 'a', 'b', 0, 'c', 'd'}, true, "ab", "", 0},
      {"string empty", stringValue, be32(0), true, "", "", 0},
      {"string length -1", stringValue, cat({be32(-1), text("abcd")}), false, "old",
       "receiveString - Packet length out of range: -1", 4},
      {"string above 1 MiB", stringValue, cat({be32((1 << 20) + 1), text("ab")}), false, "old",
       "receiveString - Packet length out of range: 1048577", 2},
      {"string of 2 GiB", stringValue, be32(0x7FFFFFFF), false, "old",
       "receiveString - Packet length out of range: 2147483647", 0},
      {"doubles count 0", doubleVector, cat({be32(4), be32(0), be32(4)}), true, "[]", "", 4},
      {"ints, first element length 0", intVector, cat({be32(4), be32(2), be32(0), be32(4), be32(9)}), false,
       "[0,9]", "", 0},
      {"ints count -1", intVector, cat({be32(4), be32(-1), be32(4)}), false, "[]",
       "receiveVector - Element count out of range: -1", 4},
      {"doubles count above the bound", doubleVector, cat({be32(4), be32(1000001)}), false, "[]",
       "receiveVector - Element count out of range: 1000001", 0},
      {"double vectors", vectorList,
       cat({be32(4), be32(2), be32(4), be32(1), be32(8), d15, be32(4), be32(0)}), true, "[[1.5],[]]", "", 0},
      {"double vectors, an inner count out of range ends the list", vectorList,
       cat({be32(4), be32(3), be32(4), be32(1), be32(8), d15, be32(4), be32(-1), be32(4), be32(0)}), false, "[[1.5]]",
       "receiveVector - Element count out of range: -1", 8},
      {"int array", intArray, cat({be32(4), be32(2), be32(4), be32(5), be32(4), be32(6)}), true, "2:5;6;", "", 0},
      {"double array count 0", doubleArray, cat({be32(4), be32(0)}), true, "0:array", "", 0},
      {"int array count -5", intArray, cat({be32(4), be32(-5)}), false, "0:",
       "receiveIntArray - Element count out of range: -5", 0},
  };
  for (const Case& c : cases) {
    // The peer stays open during the read, so a reader that asked for more than the input holds
    // would wait rather than fail. The case of a 2 GiB length therefore also shows that the string
    // is refused before its bytes are asked for.
    Pair pair;
    pair.feed(c.input);
    calibtest::CoutCapture out;
    std::string value;
    EXPECT_EQ(c.read(pair.backEnd, value), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    if (c.logLine.empty()) {
      EXPECT_EQ(out.text(), "") << c.name;
    } else {
      // The blank in front is the one that ends the time stamp, so the text must begin right after
      // the stamp and fill the rest of the line.
      EXPECT_NE(out.text().find(" " + c.logLine + "\n"), std::string::npos) << c.name << ": " << out.text();
    }
    // Shows where the next read would start, which the result and the value alone do not reveal.
    EXPECT_EQ(pair.waiting(), c.left) << c.name;
  }
}

TEST(FrontEndFraming, AfterThePeerClosedReadsSeeZeros) {
  calibtest::restartLog();
  Pair pair;
  pair.closePeer();
  calibtest::CoutCapture out;
  int i = 7;
  EXPECT_FALSE(comm::receiveInt(i, pair.backEnd, MSG_WAITALL));
  EXPECT_EQ(out.text(), "");
  std::string s = "old";
  EXPECT_TRUE(comm::receiveString(s, pair.backEnd, MSG_WAITALL));
  EXPECT_EQ(s, "");
  double d = 3.0;
  EXPECT_TRUE(comm::receiveDouble(d, pair.backEnd, MSG_WAITALL));
  EXPECT_EQ(d, 0.0);
  // The missing length reads as 0, which differs from 8 and is logged; the eight value bytes then
  // read as zeros. The int read above failed on the same 0 without a log line.
  EXPECT_NE(out.text().find(" receiveDouble - Packet have unexpected length of 0\n"), std::string::npos);
  EXPECT_FALSE(comm::dataAvailable(pair.backEnd));
  // dataAvailable gives false both for a quiet peer and for a closed one; only peekPeer tells them
  // apart.
  EXPECT_EQ(comm::peekPeer(pair.backEnd), comm::PeerState::closed);
}

TEST(FrontEndFraming, AListOfVectorsCutShortByTheCloseEndsAtTheFirstMissingCount) {
  // A million vectors announced, three sent, then the peer closes: the read
  // fails at the first count that does not arrive and keeps the three.
  calibtest::restartLog();
  Pair pair;
  Bytes input = cat({be32(4), be32(1000000)});
  // Each vector takes 24 bytes: its count with length (8), then one double with length (16). With
  // the header that makes 80 bytes.
  for (int k = 0; k < 3; ++k) input = cat({input, be32(4), be32(1), be32(8), kOne});
  pair.feed(input);
  // Bytes sent before the close are still delivered, so the reader gets the three vectors before
  // it meets the end of the stream.
  pair.closePeer();
  calibtest::CoutCapture out;
  calibUtil::vector<calibUtil::vector<double>> x;
  EXPECT_FALSE(comm::receiveVector(x, pair.backEnd, MSG_WAITALL));
  // The size must be what arrived, not the million announced. The fourth count fails as a length
  // of 0, which explains why nothing is logged.
  ASSERT_EQ(x.size, 3u);
  for (uint32_t i = 0; i < x.size; ++i) EXPECT_EQ(x.data[i].size, 1u);
  EXPECT_EQ(out.text(), "");
}

TEST(FrontEndFraming, DataAvailableNeverConsumes) {
  Pair pair;
  EXPECT_FALSE(comm::dataAvailable(pair.backEnd));
  EXPECT_EQ(comm::peekPeer(pair.backEnd), comm::PeerState::idle);
  pair.feed({1, 2, 3});
  EXPECT_TRUE(comm::dataAvailable(pair.backEnd));
  EXPECT_EQ(comm::peekPeer(pair.backEnd), comm::PeerState::dataWaiting);
  // All three bytes are still there after both looks.
  EXPECT_EQ(pair.waiting(), 3u);
}

TEST(FrontEndFraming, WritesToAClosedPeerFailAndTheProcessLives) {
  Pair pair;
  pair.closePeer();
  calibtest::CoutCapture out;
  // Without MSG_NOSIGNAL such a write raises SIGPIPE, whose default action ends the process. The
  // three calls pass different flags, so the bit must be added to whatever the caller gives.
  EXPECT_FALSE(comm::sendInt(1, pair.backEnd, 0));
  EXPECT_FALSE(comm::sendString("abc", pair.backEnd, MSG_DONTWAIT));
  EXPECT_FALSE(comm::sendTextMessage(1, "x", pair.backEnd, MSG_WAITALL));
}

// A recording send call: fails the calls whose numbers are listed, records
// every call's flags and sends the others for real.
struct SendRecorder {
  // The members are static because a SendCall is a plain function pointer and cannot carry an
  // object. They keep their content between uses, so a test sets both before installing the call.
  static inline std::vector<int> failing;
  static inline std::vector<int> flags;
  static ssize_t call(int fd, const void* buffer, size_t length, int f) {
    // Recorded before the comparison, so the calls are numbered from 1 and a failed call is
    // counted as well.
    flags.push_back(f);
    for (int n : failing) {
      if (n == static_cast<int>(flags.size())) {
        errno = EIO;
        return -1;
      }
    }
    return ::send(fd, buffer, length, f);
  }
};

TEST(FrontEndFraming, VectorHeaderFailureStillWritesEveryElementAndSendsCarryNoSignal) {
  calibUtil::vector<double> values(2);
  values.data[0] = 1.0;
  values.data[1] = 1.0;
  SendRecorder::failing = {1};  // the header's length
  SendRecorder::flags.clear();
  comm::setSendCallForTest(&SendRecorder::call);
  Pair pair;
  const bool ok = comm::sendVector(values, pair.backEnd, MSG_DONTWAIT);
  // Restored before the checks, since a failing ASSERT returns from the test and would leave the
  // recorder installed for the tests that follow.
  comm::setSendCallForTest(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(hex(pair.received()), hex(cat({be32(8), kOne, be32(8), kOne})));
  // One failed call for the header's length, then a length and a value for each of the two
  // elements: 1 + 4 = 5.
  ASSERT_EQ(SendRecorder::flags.size(), 5u);  // no count after the failed length
  for (int f : SendRecorder::flags) EXPECT_EQ(f, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A value the socket takes only in parts is finished, never left half sent.
TEST(FrontEndFraming, PartialSendIsFinished) {
  Pair pair;
  // 4 MiB, more than the socket is expected to take at once. It is also above kMaxStringLength,
  // which limits the readers and not sendString.
  const std::string big(4 << 20, 'q');
  std::string got;
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (got.size() < big.size() + 4) {
      const ssize_t n = ::recv(pair.peer, buffer.data(), buffer.size(), 0);
      // If the writer gives up and shuts the connection down, the receive returns 0 and the thread
      // ends, so the join below does not hang.
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<size_t>(n));
    }
  });
  // With MSG_DONTWAIT a send takes only what fits now, so a true result means that the rest was
  // sent after waiting for room.
  EXPECT_TRUE(comm::sendString(big, pair.backEnd, MSG_DONTWAIT));
  reader.join();
  ASSERT_EQ(got.size(), big.size() + 4);
  // 4 MiB is 0x00400000. The explicit size of 4 is needed because the literal contains zero bytes,
  // at which the string would otherwise end.
  EXPECT_EQ(got.substr(0, 4), std::string("\x00\x40\x00\x00", 4));
  EXPECT_TRUE(got.substr(4) == big);
}

// A signal that interrupts a read waiting for all bytes does not cut the
// value: the read goes on.
TEST(FrontEndFraming, ReadInterruptedBySignalResumes) {
  struct sigaction quiet {};
  // An empty handler is enough to interrupt a system call; with the default action SIGUSR1 would
  // end the process.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no restart: the receive returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);

  Pair pair;
  std::atomic<bool> done{false};
  int value = 0;
  bool ok = false;
  pthread_t readerThread{};
  std::atomic<bool> started{false};
  std::thread reader([&] {
    // Stored before started is set, so the main thread, which waits for that atomic flag, sees a
    // valid thread id when it begins to signal.
    readerThread = pthread_self();
    started = true;
    ok = comm::receiveInt(value, pair.backEnd, MSG_WAITALL);
    done = true;
  });
  while (!started) std::this_thread::yield();
  pair.feed({0, 0});  // half of the length
  // Repeated because a single signal could arrive before the reader is waiting in its receive. The
  // loop stops early if the read returns too soon.
  for (int i = 0; i < 50 && !done; ++i) {
    pthread_kill(readerThread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Completes the length 00 00 00 04 and adds the first half of the value, so the next signals hit
  // the second receive in mid-value. The final 02 01 makes the value 0x0201, which is 513.
  pair.feed({0, 4, 0, 0});
  for (int i = 0; i < 20 && !done; ++i) {
    pthread_kill(readerThread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pair.feed({2, 1});
  // ok and value are plain variables, readable here only after the join. The old signal action
  // also comes back only once no more signals are sent.
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 513);
}

}  // namespace
