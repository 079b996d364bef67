// The messages to the calibration front end on the wire, and their queue:
// posting order, failures, would-block, packets cut by a full socket and
// producers that post while a batch is written.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "calibserver/dual_robot_link/PopupHandler.h"

namespace {

using dualRobot::DualCalibMessageHandler;
using dualRobot::dualCalibMessageCode;
using dualRobot::dualCalibPopupMessage;

// Takes ints so that values above 127, such as 0xFF, can be written without a cast at each use.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string serialized(const dualRobot::dualCalibMessage& m) {
  std::string s;
  m.serialize(s);
  return s;
}

// Counts the messages freed.
std::atomic<int> g_freed{0};
// The destructor counts, so a test can tell a message that was freed from one that is still
// queued. The counter is global and keeps its value between tests; a test that checks it sets it
// to 0 first.
class CountedMessage : public dualCalibMessageCode {
 public:
  CountedMessage(int32_t code, std::string text) : dualCalibMessageCode(code, std::move(text)) {}
  ~CountedMessage() override { ++g_freed; }
};

// A connected pair of stream sockets; [0] writes, [1] reads.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    // A test that closes an end itself stores -1, so that the descriptor is not closed twice.
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // Everything readable now (the writer side must be done).
  std::string drain() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // Without waiting, recv() gives -1 once the buffer is empty and 0 after the writer has
      // closed; both end the loop.
      const ssize_t n = ::recv(fd[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  int fd[2] = {-1, -1};
};

TEST(DualCalibMessage, CodedMessageAndPopupsByteForByte) {
  // Code 4 from Robot1: 26 bytes.
  const std::string code4 = bytes({0, 0, 0, 4, 0, 0, 5, 0x11, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 6}) + "Robot1";
  // Eight bytes of packet type 0x511, eight of code, four of text length and the six letters make
  // 26. Later tests count with this size.
  EXPECT_EQ(serialized(dualCalibMessageCode(4, "Robot1")), code4);
  EXPECT_EQ(code4.size(), 26u);
  // An empty text ends with its length 0.
  EXPECT_EQ(serialized(dualCalibMessageCode(0x8001, "")),
            bytes({0, 0, 0, 4, 0, 0, 5, 0x11, 0, 0, 0, 4, 0, 0, 0x80, 0x01, 0, 0, 0, 0}));

  const std::string title = "Robots in wrong position";
  ASSERT_EQ(title.size(), 24u);
  // Packet type 0x503, then the two ints, then both strings with their lengths. The title's length
  // is 0x18, or 24, and the empty text is a bare length of 0.
  EXPECT_EQ(serialized(dualCalibPopupMessage(2, 0, title, "")),
            bytes({0, 0, 0, 4, 0, 0, 5, 3}) + bytes({0, 0, 0, 4, 0, 0, 0, 2}) + bytes({0, 0, 0, 4, 0, 0, 0, 0}) +
                bytes({0, 0, 0, 0x18}) + title + bytes({0, 0, 0, 0}));
  // A negative int goes out in two's complement, so -1 is four bytes of 0xFF.
  EXPECT_EQ(serialized(dualCalibPopupMessage(1, -1, "", "")),
            bytes({0, 0, 0, 4, 0, 0, 5, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,
                   0, 0, 0}));

  // The message's own send writes the same bytes.
  SocketPair pair;
  EXPECT_TRUE(dualCalibMessageCode(4, "Robot1").send(pair.fd[0], 0));
  EXPECT_EQ(pair.drain(), code4);
}

TEST(DualCalibMessageHandler, SendsInPostingOrderAndFreesEveryMessage) {
  SocketPair pair;
  g_freed = 0;
  {
    // The inner block ends the queue's life before the last count is checked.
    DualCalibMessageHandler queue;
    EXPECT_TRUE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));  // empty: true, nothing sent
    EXPECT_EQ(pair.drain(), "");

    queue.addMessage(new CountedMessage(1, "Robot1"));
    queue.addMessage(new CountedMessage(2, "Robot2"));
    // No socket: false, every message kept.
    EXPECT_FALSE(queue.sendMessages(nullptr, MSG_DONTWAIT));
    int closed = -1;
    // A descriptor of -1 is treated like a missing one: the messages stay queued for a later call
    // instead of being dropped as failed sends.
    EXPECT_FALSE(queue.sendMessages(&closed, MSG_DONTWAIT));
    EXPECT_EQ(queue.queuedCount(), 2u);
    EXPECT_EQ(g_freed.load(), 0);

    EXPECT_TRUE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
    EXPECT_EQ(pair.drain(), serialized(dualCalibMessageCode(1, "Robot1")) + serialized(dualCalibMessageCode(2, "Robot2")));
    EXPECT_EQ(g_freed.load(), 2);
    EXPECT_EQ(queue.queuedCount(), 0u);

    // Destroying the queue frees what is left, unsent.
    queue.addMessage(new CountedMessage(3, "Robot1"));
  }
  // Two messages were freed by sending and the third by the queue's destructor.
  EXPECT_EQ(g_freed.load(), 3);
  EXPECT_EQ(pair.drain(), "");
}

// ---- Scripted send calls ---------------------------------------------------------

struct ScriptedSend {
  // Calls beyond the end of the list succeed, so an empty script accepts everything.
  std::vector<int> results;  // per call: 0 = whole, else the errno of a failure
  int calls = 0;
  std::string written;
  DualCalibMessageHandler* postDuringFirst = nullptr;  // posts a message from inside the first call
};
// The send function is a plain function with no argument for test state, so it finds its script
// through this pointer. Each test must set it before the queue sends.
ScriptedSend* g_script = nullptr;

ssize_t scriptedSend(int, const void* buffer, size_t length, int) {
  ScriptedSend& s = *g_script;
  const int index = s.calls++;
  // Posting from inside the send call would hang or fail if the queue held its lock while writing.
  // Only call 0 posts, so later batches stay as the test filled them.
  if (index == 0 && s.postDuringFirst != nullptr) s.postDuringFirst->addMessage(new CountedMessage(99, "late"));
  const int error = index < static_cast<int>(s.results.size()) ? s.results[static_cast<size_t>(index)] : 0;
  if (error != 0) {
    errno = error;
    return -1;
  }
  // Only a successful call records its bytes, and then the whole buffer; `written` is thus what a
  // receiver would have got.
  s.written.append(static_cast<const char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

TEST(DualCalibMessageHandler, AFailedSendIsFreedAndTheBatchGoesOn) {
  ScriptedSend script;
  // The second call fails for good, the others succeed. Message 2 is lost, yet message 3 still
  // goes out, and the batch answers false.
  script.results = {0, EPIPE, 0};
  g_script = &script;
  g_freed = 0;
  DualCalibMessageHandler queue(&scriptedSend);
  for (int code : {1, 2, 3}) queue.addMessage(new CountedMessage(code, "Robot1"));
  // The scripted call ignores the descriptor; it only must not be negative, which would count as
  // no socket.
  int socket = 7;
  EXPECT_FALSE(queue.sendMessages(&socket, MSG_DONTWAIT));
  EXPECT_EQ(script.calls, 3);  // all three attempted
  EXPECT_EQ(g_freed.load(), 3);
  EXPECT_EQ(queue.queuedCount(), 0u);
  EXPECT_EQ(script.written,
            serialized(dualCalibMessageCode(1, "Robot1")) + serialized(dualCalibMessageCode(3, "Robot1")));
}

TEST(DualCalibMessageHandler, WouldBlockKeepsTheRestForTheNextPollAheadOfLaterMessages) {
  ScriptedSend script;
  // EAGAIN comes before any byte of message 2 is written. Unlike after EPIPE, the message is kept
  // and the batch stops there, so message 3 cannot overtake it.
  script.results = {0, EAGAIN};
  g_script = &script;
  g_freed = 0;
  DualCalibMessageHandler queue(&scriptedSend);
  for (int code : {1, 2, 3}) queue.addMessage(new CountedMessage(code, "R"));
  int socket = 7;
  EXPECT_FALSE(queue.sendMessages(&socket, MSG_DONTWAIT));
  EXPECT_EQ(g_freed.load(), 1);
  EXPECT_EQ(queue.queuedCount(), 2u);

  queue.addMessage(new CountedMessage(4, "R"));
  // The script is used up, so these three calls succeed. Message 4 was posted after the refusal
  // and must follow 2 and 3.
  EXPECT_TRUE(queue.sendMessages(&socket, MSG_DONTWAIT));
  std::string expected;
  for (int code : {1, 2, 3, 4}) expected += serialized(dualCalibMessageCode(code, "R"));
  EXPECT_EQ(script.written, expected);
  EXPECT_EQ(g_freed.load(), 4);
}

TEST(DualCalibMessageHandler, MessagesPostedDuringASendGoOutInALaterBatch) {
  DualCalibMessageHandler queue(&scriptedSend);
  ScriptedSend script;
  script.postDuringFirst = &queue;
  g_script = &script;
  queue.addMessage(new CountedMessage(1, "a"));
  queue.addMessage(new CountedMessage(2, "b"));
  int socket = 7;
  // Message 99 arrives while message 1 is being written. It is not added to the running batch,
  // which ends after message 2, and stays as the one queued message.
  EXPECT_TRUE(queue.sendMessages(&socket, 0));  // the producer did not wait for the batch
  EXPECT_EQ(script.written, serialized(dualCalibMessageCode(1, "a")) + serialized(dualCalibMessageCode(2, "b")));
  EXPECT_EQ(queue.queuedCount(), 1u);
  script.written.clear();
  // This is no longer call 0 of the script, so nothing new is posted and only the late message
  // goes out.
  EXPECT_TRUE(queue.sendMessages(&socket, 0));
  EXPECT_EQ(script.written, serialized(dualCalibMessageCode(99, "late")));
}

// Writes at most seven bytes per call, and refuses the call after one that
// stopped inside a message; after `stallAfter` bytes it refuses for good.
struct Trickle {
  std::string written;
  bool refuseNext = false;
  size_t stallAfter = SIZE_MAX;
};
Trickle* g_trickle = nullptr;

ssize_t trickleSend(int, const void* buffer, size_t length, int) {
  Trickle& t = *g_trickle;
  // A stall lasts until the test raises `stallAfter`, while `refuseNext` is cleared here and
  // refuses a single call.
  if (t.written.size() >= t.stallAfter || t.refuseNext) {
    t.refuseNext = false;
    errno = EAGAIN;
    return -1;
  }
  // The subtraction cannot wrap, because the check above has already returned once `stallAfter` is
  // reached.
  const size_t n = std::min<size_t>({length, 7, t.stallAfter - t.written.size()});
  t.written.append(static_cast<const char*>(buffer), n);
  // A message of 26 bytes goes out in pieces of 7, 7, 7 and 5, with one refusal after each of the
  // first three. After the last piece nothing is refused, so the next message starts freely.
  t.refuseNext = n < length;  // a refusal only inside a message
  return static_cast<ssize_t>(n);
}

TEST(DualCalibMessageHandler, AStartedMessageIsFinishedWithinTheCall) {
  SocketPair pair;  // a real descriptor to wait on
  Trickle trickle;
  g_trickle = &trickle;
  DualCalibMessageHandler queue(&trickleSend);
  for (int code : {1, 2, 3}) queue.addMessage(new dualCalibMessageCode(code, "Robot2"));
  // True in spite of MSG_DONTWAIT and nine refusals, three in each message: once a message has
  // begun, the queue waits for room and goes on with it.
  EXPECT_TRUE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
  std::string expected;
  for (int code : {1, 2, 3}) expected += serialized(dualCalibMessageCode(code, "Robot2"));
  EXPECT_EQ(trickle.written, expected);
  EXPECT_EQ(queue.queuedCount(), 0u);
}

TEST(DualCalibMessageHandler, APacketCutByAFullSocketIsFinishedFirstOnTheNextPoll) {
  SocketPair pair;
  Trickle trickle;
  // The first message takes 26 bytes, so 4 bytes of the second go out and 22 remain.
  trickle.stallAfter = 30;  // inside the second message (26 bytes each)
  g_trickle = &trickle;
  g_freed = 0;
  DualCalibMessageHandler queue(&trickleSend, 50);
  for (int code : {1, 2, 3}) queue.addMessage(new CountedMessage(code, "Robot2"));
  EXPECT_FALSE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
  EXPECT_EQ(g_freed.load(), 2);           // the first, and the cut one whose bytes are kept
  EXPECT_EQ(queue.queuedCount(), 1u);     // the third waits
  EXPECT_EQ(queue.unfinishedBytes(), 22u);
  // Still full: nothing is lost and nothing jumps ahead of the cut packet.
  EXPECT_FALSE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
  EXPECT_EQ(queue.unfinishedBytes(), 22u);

  // Posted while the cut packet is pending, so the expected order is the 22 remaining bytes, then
  // message 3, then this one.
  queue.addMessage(new CountedMessage(4, "Robot2"));
  trickle.stallAfter = SIZE_MAX;  // room again
  EXPECT_TRUE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
  std::string expected;
  for (int code : {1, 2, 3, 4}) expected += serialized(dualCalibMessageCode(code, "Robot2"));
  EXPECT_EQ(trickle.written, expected);
  EXPECT_EQ(g_freed.load(), 4);
  EXPECT_EQ(queue.unfinishedBytes(), 0u);
  // The connection was not ended.
  char byte = 0;
  // -1 means an open stream with no data; a stream that had been shut down would give 0. Trickle
  // writes to memory, so no data is expected here.
  EXPECT_EQ(::recv(pair.fd[1], &byte, 1, MSG_DONTWAIT), -1);
}

// ---- A real stream ----------------------------------------------------------------

// Reads packets of coded messages off the stream and checks that each one is
// whole: [int 0x511][int code][string].
class PacketReader {
 public:
  // The thread starts inside the initialiser list. This works because `thread_` is declared last:
  // every member that run() uses is ready by then, and must stay declared before it.
  explicit PacketReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~PacketReader() { stop(); }
  // Waits for n bytes (bounded), ends the reader and parses what it read.
  std::vector<int> codesAfter(size_t n) {
    waitForBytes(n);
    // `data_` has no lock. Joining the reader first makes it free to parse, and the wait before it
    // matters because run() does not empty the socket once it is told to stop.
    stop();
    std::vector<int> out;
    size_t at = 0;
    // 20 bytes are the fixed part of a packet: type 8, code 8, text length 4.
    while (at + 20 <= data_.size()) {
      auto u32 = [&](size_t p) {
        // The step through uint8_t keeps a byte above 127 from being sign-extended and spoiling
        // the higher bits.
        return (uint32_t(uint8_t(data_[p])) << 24) | (uint32_t(uint8_t(data_[p + 1])) << 16) |
               (uint32_t(uint8_t(data_[p + 2])) << 8) | uint32_t(uint8_t(data_[p + 3]));
      };
      // Packets follow each other without a separator, so one cut packet shifts all that comes
      // after it and shows up here as a wrong header.
      if (u32(at) != 4 || u32(at + 4) != 0x511 || u32(at + 8) != 4) {
        malformed = true;
        break;
      }
      const uint32_t length = u32(at + 16);
      // An incomplete packet at the end is left out and not called malformed; the caller notices
      // it by the number of codes.
      if (at + 20 + length > data_.size()) break;
      out.push_back(static_cast<int>(u32(at + 12)));
      at += 20 + length;
    }
    return out;
  }
  void stop() {
    stop_ = true;
    // codesAfter() stops the reader and the destructor stops it again; joinable() is false the
    // second time.
    if (thread_.joinable()) thread_.join();
  }
  void waitForBytes(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline turns missing bytes into a failed check rather than a test that hangs.
    while (received_.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool malformed = false;

 private:
  void run() {
    char buffer[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout of 5 ms lets the loop look at `stop_` again even when nothing arrives.
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data_.append(buffer, static_cast<size_t>(n));
      received_ += static_cast<size_t>(n);
    }
  }
  int fd_;
  std::string data_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DualCalibMessageHandler, ASmallSendBufferNeverCutsAPacket) {
  SocketPair pair;
  const int small = 2048;
  // Each packet has 720 bytes and all 300 together 216000, far more than this buffer takes, so the
  // queue has to meet a full socket.
  ASSERT_EQ(::setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  DualCalibMessageHandler queue;
  const std::string text(700, 'x');
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) queue.addMessage(new dualCalibMessageCode(i, text));
  const size_t total = kMessages * (20 + text.size());

  PacketReader reader(pair.fd[1]);
  bool leftSome = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue.queuedCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    // False with messages still queued means the socket refused some; the loop simply polls again,
    // as the connection would.
    if (!queue.sendMessages(&pair.fd[0], MSG_DONTWAIT)) leftSome = leftSome || queue.queuedCount() > 0;
  }
  const std::vector<int> codes = reader.codesAfter(total);
  EXPECT_FALSE(reader.malformed);
  // Must hold before the loop below indexes the codes.
  ASSERT_EQ(codes.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(codes[static_cast<size_t>(i)], i);
  EXPECT_TRUE(leftSome);  // the socket did refuse some, and they waited for a later poll
}

TEST(DualCalibMessageHandler, ProducersPostWhileTheConnectionSends) {
  SocketPair pair;
  DualCalibMessageHandler queue;
  PacketReader reader(pair.fd[1]);
  constexpr int kProducers = 3;
  constexpr int kEach = 400;
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      // The code carries both the producer and its count: 200399 is message 399 of producer 2. The
      // counts stay below 400, so the two parts cannot mix.
      for (int i = 0; i < kEach; ++i) queue.addMessage(new dualCalibMessageCode(p * 100000 + i, "Robot1"));
    });
  }
  std::thread sender([&] {
    while (!done.load() || queue.queuedCount() > 0) queue.sendMessages(&pair.fd[0], MSG_DONTWAIT);
  });
  for (auto& t : producers) t.join();
  // Set after the producers are joined. Any earlier, the sender could find the queue empty for a
  // moment and leave while messages were still to come.
  done = true;
  sender.join();
  const std::vector<int> codes = reader.codesAfter(static_cast<size_t>(kProducers * kEach) * 26);
  EXPECT_FALSE(reader.malformed);
  ASSERT_EQ(codes.size(), static_cast<size_t>(kProducers * kEach));
  int next[kProducers] = {0, 0, 0};
  for (const int code : codes) {
    const int p = code / 100000;
    ASSERT_LT(p, kProducers);
    // Messages of different producers may interleave freely; only the order within each producer
    // is checked.
    EXPECT_EQ(code % 100000, next[p]++) << "producer " << p << " out of order";
  }
}

TEST(DualCalibMessageHandler, ASendToAClosedPeerFailsWithoutASignal) {
  SocketPair pair;
  ::close(pair.fd[1]);
  pair.fd[1] = -1;
  g_freed = 0;
  DualCalibMessageHandler queue;
  queue.addMessage(new CountedMessage(1, "Robot1"));
  queue.addMessage(new CountedMessage(2, "Robot1"));
  // Writing to a closed peer raises SIGPIPE by default, which would end the whole test program;
  // reaching the checks below shows that the queue suppresses it. Both messages are freed, as
  // after any failure other than would-block.
  EXPECT_FALSE(queue.sendMessages(&pair.fd[0], MSG_DONTWAIT));
  EXPECT_EQ(g_freed.load(), 2);
  EXPECT_EQ(queue.queuedCount(), 0u);
}

}  // namespace
