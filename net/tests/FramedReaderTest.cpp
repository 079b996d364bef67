// Framed readers over a real loopback connection: what they answer and
// exactly which bytes they leave unread.

#include <gtest/gtest.h>

#include "net/SocketUtilities.h"
#include "net/tests/SocketTestSupport.h"
#include "utility/Log.h"

namespace {

// One row for either reader: the client sends waiting, the reader is called once with start and
// end, and result is the payload's length, or -1 when no whole frame is there. The markers
// themselves are consumed but not put in out.
struct FrameCase {
  const char* waiting;
  const char* start;
  const char* end;
  int32_t result;
  const char* text;  // expected out (unchanged "untouched" when result < 0)
  const char* left;  // bytes still unread afterwards
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of FrameCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << '"' << c.waiting << "\" " << c.start << ' ' << c.end; }

class StringFixTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(StringFixTest, AnswersAndLeavesTheRightBytes) {
  const FrameCase& c = GetParam();
  nettest::LoopbackPair pair;
  pair.clientSends(c.waiting);
  net::SocketUtilities reader;
  // A value that no case yields as payload, so a reader that writes to out on failure is noticed.
  std::string out = "untouched";
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), c.start, c.end, out), c.result);
  EXPECT_EQ(out, c.text);
  EXPECT_EQ(pair.drainConnection(), c.left);
}

// Without a start marker, all but its length in bytes is dropped, since a marker may be half
// there: "ababa" with "abac" leaves the last four, "baba". Once the start is found, only what
// precedes it goes: "xx<ab" leaves "<ab" for a later call. An empty start means the frame begins
// at the first byte; an empty end means it takes what is waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFixTest,
    ::testing::Values(FrameCase{"xx<abc>yy", "<", ">", 3, "abc", "yy"},
                      FrameCase{"xx<ab", "<", ">", -1, "untouched", "<ab"},
                      FrameCase{"<ab", "<", ">", -1, "untouched", "<ab"},
                      FrameCase{"hello", "<", ">", -1, "untouched", "o"},
                      FrameCase{"hello", "<<<<<<", ">", -1, "untouched", "hello"},
                      FrameCase{"|abc|", "|", "|", 3, "abc", ""},
                      FrameCase{"<>rest", "<", ">", 0, "", "rest"},
                      FrameCase{"abc", "", "", 3, "abc", ""},
                      FrameCase{"ab>cd", "", ">", 2, "ab", "cd"},
                      FrameCase{"x<ab", "<", "", 2, "ab", ""},
                      FrameCase{"[[x]]]", "[[", "]]", 1, "x", "]"},
                      // Markers that begin inside a failed partial match, at the
                      // start, the middle and the end of what is waiting.
                      FrameCase{"aaabX", "aab", "X", 0, "", ""},
                      FrameCase{"zaabXy", "aab", "X", 0, "", "y"},
                      FrameCase{"[x]]]>y", "[", "]]>", 2, "x]", "y"},
                      FrameCase{"a---end", "", "--end", 2, "a-", ""},
                      FrameCase{"<ababac", "<", "abac", 2, "ab", ""},
                      FrameCase{"ababacT>", "abac", ">", 1, "T", ""},
                      FrameCase{"ababa", "abac", ">", -1, "untouched", "baba"}));

class CharFixTest : public ::testing::TestWithParam<FrameCase> {};

// Here start and end are sets of characters, not strings: in "x(12]z" the "(" opens and the "]"
// closes, though they are no pair.
TEST_P(CharFixTest, AnswersAndLeavesTheRightBytes) {
  const FrameCase& c = GetParam();
  nettest::LoopbackPair pair;
  pair.clientSends(c.waiting);
  net::SocketUtilities reader;
  std::string out = "untouched";
  EXPECT_EQ(reader.recv_char_fix(&pair.connection.getSocket(), c.start, c.end, out), c.result);
  EXPECT_EQ(out, c.text);
  EXPECT_EQ(pair.drainConnection(), c.left);
}

// "hello" without a start is dropped whole, where the string reader keeps "o" for a one-byte
// marker: a single character can't be split between two calls.
INSTANTIATE_TEST_SUITE_P(Cases, CharFixTest,
                         ::testing::Values(FrameCase{"x(12]z", "[(", ")]", 2, "12", "z"},
                                           FrameCase{"hello", "(", ")", -1, "untouched", ""},
                                           FrameCase{"ab(cd", "(", ")", -1, "untouched", "(cd"},
                                           FrameCase{"(cd", "(", ")", -1, "untouched", "(cd"},
                                           FrameCase{"abc)d", "", ")", 3, "abc", "d"},
                                           FrameCase{"x(ab", "(", "", 2, "ab", ""},
                                           FrameCase{"()", "(", ")", 0, "", ""}));

TEST(FramedReader, LaterCallCompletesAFrame) {
  nettest::LoopbackPair pair;
  net::SocketUtilities reader;
  std::string out;
  pair.clientSends("xx<ab");
  // Drops "xx" and leaves "<ab" in the socket, so the next call sees "<abc>tail". The unfinished
  // frame is kept by the socket, not by the reader.
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), "<", ">", out), -1);
  pair.clientSends("c>tail");
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), "<", ">", out), 3);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(pair.drainConnection(), "tail");
}

// An unfinished frame is kept only while it is shorter than the 4096-byte buffer. Here the buffer
// is full without an end, so 4096 - 1 bytes go, the "<" among them, and a frame must therefore fit
// in one buffer with its markers.
TEST(FramedReader, FullBufferWithoutEndIsDroppedButTheLastStartLength) {
  nettest::LoopbackPair pair;
  net::SocketUtilities reader;
  std::string out;
  pair.clientSends("<" + std::string(5000, 'a'));
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), "<", ">", out), -1);
  // 4096 peeked, 4095 consumed.
  EXPECT_EQ(pair.drainConnection().size(), 5001u - 4095u);
}

TEST(FramedReader, EmptyMarkersTakeAtMostOneBuffer) {
  nettest::LoopbackPair pair;
  net::SocketUtilities reader;
  std::string out;
  pair.clientSends(std::string(5000, 'b'));
  // With no end to look for, the call takes what one peek shows: 4096 of the 5000 bytes, leaving
  // 904 for the next call.
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), "", "", out), 4096);
  EXPECT_EQ(out, std::string(4096, 'b'));
  EXPECT_EQ(pair.drainConnection().size(), 5000u - 4096u);
}

TEST(FramedReader, ClosedPeerAndNothingWaiting) {
  nettest::LoopbackPair pair;
  net::SocketUtilities reader;
  std::string out = "kept";
  utility::LogCapture capture;
  // Without this the next call would block, as nothing has been sent.
  pair.connection.getSocket().set_non_blocking(true);
  EXPECT_LT(reader.recv_string_fix(&pair.connection.getSocket(), "<", ">", out), 0);
  EXPECT_FALSE(capture.contains("peek failed"));  // would-block is not an error

  pair.client.close();
  // The close reaches the other end a moment later. A peek that returns 0 marks the end of the
  // stream and consumes nothing.
  ASSERT_TRUE(vktest::waitFor([&] {
    char c;
    return ::recv(pair.connection.getSocket().getFd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
  // 0 is also the answer for an empty frame such as "<>". The two differ in out: an empty frame
  // clears it, a closed peer leaves it as it was.
  EXPECT_EQ(reader.recv_string_fix(&pair.connection.getSocket(), "<", ">", out), 0);
  EXPECT_EQ(reader.recv_char_fix(&pair.connection.getSocket(), "<", ">", out), 0);
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(capture.count("SocketUtilities::recv_string_fix socket closed by remote"), 2u);
}

}  // namespace
