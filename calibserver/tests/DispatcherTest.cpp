// The packet dispatcher of one front-end connection over a socket pair, with
// recording protocols: who gets which packet, the texts and their echoes,
// the failure reply, the termination request, closed peers, and the order in
// which the context builds and destroys its protocols.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "calibserver/ConnectionData.h"
#include "calibserver/comm/CalibFlags.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/dual_robot_link/protocol/DualRobotProtocol.h"
#include "calibserver/dual_robot_link/tests/FakeControllerLink.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/ProgramCorrectionProtocol.h"
#include "calibserver/tests/RecordingProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes go out most significant first. The cast to unsigned makes the shifts plain for
// negative values too: 515 gives 0, 0, 2, 3 and -1 gives four bytes of 255.
Bytes be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}
// An integer on the wire is its length, 4, and then its value, so 515 takes eight bytes: 0 0 0 4 0
// 0 2 3.
Bytes intValue(int32_t v) {
  Bytes b = be32(4);
  const Bytes x = be32(v);
  b.insert(b.end(), x.begin(), x.end());
  return b;
}
// The length prefix counts the characters alone and no terminator follows, so an empty text is
// just four zero bytes.
Bytes stringValue(const std::string& s) {
  Bytes b = be32(static_cast<int32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The form of a text packet in both directions: its type, then the text. The tests expect type 3
// for echoes and type 1 for the failure reply.
Bytes textMessage(int code, const std::string& s) { return cat({intValue(code), stringValue(s)}); }
const std::string kFailure = "PacketReceiveHandler not successful";

// Tests build their connectionData as a local on `record`, so the protocols are gone before
// TearDown closes the descriptors.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is global and outlives a test, so it is cleared here and again in TearDown; the
    // termination test leaves it set.
    comm::terminationRequested = false;
    calibtest::restartLog();
    freshPair();
  }
  // A new socket pair for the next case of a table.
  void freshPair() {
    // Closing the old pair also drops bytes left over from the previous case. Call this only while
    // no connectionData lives, since the descriptor in `record` changes under it.
    if (record.csock >= 0) ::close(record.csock);
    if (peer >= 0) ::close(peer);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    record.csock = fds[0];
    peer = fds[1];
  }
  void TearDown() override {
    if (record.csock >= 0) ::close(record.csock);
    if (peer >= 0) ::close(peer);
    comm::terminationRequested = false;
  }
  // The packets are small enough for a single send to take them whole. MSG_NOSIGNAL turns a closed
  // connection into a failed check instead of a SIGPIPE that ends the test program.
  void feed(const Bytes& b) {
    ASSERT_EQ(::send(peer, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Collects what has been sent so far without blocking, so call it after receivePacket has
  // returned. An empty result means that no reply was sent.
  Bytes reply() {
    Bytes all;
    uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      all.insert(all.end(), buffer, buffer + n);
    }
    return all;
  }
  // Counts the bytes still unread at the dispatcher's end, up to 4096. MSG_PEEK leaves them in
  // place, and an empty or closed socket counts as 0.
  size_t waiting() {
    uint8_t buffer[4096];
    const ssize_t n = ::recv(record.csock, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  comm::connectionRecord record;
  int peer = -1;
  // Shared with the protocols, so that even their destruction can be noted and read afterwards.
  std::shared_ptr<calibtest::Journal> journal = std::make_shared<calibtest::Journal>();
  calibtest::CoutCapture out;
};

// The type holds the group in its second lowest byte and the sub-type in the lowest: 515 is 2 *
// 256 + 3, 1281 is 5 * 256 + 1. 66051 is 65536 + 515 and must reach the same handler, so higher
// bits do not count.
TEST_F(Dispatcher, GroupPacketsReachTheirProtocolOnly) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  struct Case {
    int type;
    std::string handledBy;
  };
  const Case cases[] = {{515, "plate handle 3"}, {66051, "plate handle 3"}, {1281, "dual handle 1"},
                        {1024 + 200, "correction handle 200"}};
  for (const Case& c : cases) {
    // One connection serves all cases, so the notes of earlier ones must go before the counts
    // below.
    journal->clear();
    feed(intValue(c.type));
    EXPECT_TRUE(data.receivePacket()) << c.type;
    const std::vector<std::string> events = journal->events();
    size_t handles = 0;
    // Matches a handled packet of whichever protocol, so a second receiver would raise the count
    // above one.
    for (const std::string& e : events) handles += e.find(" handle ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handles, 1u) << c.type;
    EXPECT_EQ(journal->count(c.handledBy), 1u) << c.type;
    // Takes the name before the first blank: "plate handle 3" becomes "plate start". The second
    // plate case expects a start again, although the protocol has already had a packet.
    EXPECT_EQ(journal->count(c.handledBy.substr(0, c.handledBy.find(' ')) + " start"), 1u) << c.type;
  }
  EXPECT_EQ(reply(), Bytes());
}

TEST_F(Dispatcher, OnlyActiveProtocolsArePolledEachPass) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  EXPECT_TRUE(data.receivePacket());  // idle
  EXPECT_EQ(journal->count("plate poll " + std::to_string(MSG_DONTWAIT)), 0u);
  feed(intValue(515));
  EXPECT_TRUE(data.receivePacket());
  // Drops whatever the packet's own pass noted, so that the count of two belongs to the two idle
  // passes below.
  journal->clear();
  EXPECT_TRUE(data.receivePacket());  // idle again: the plate protocol is polled
  EXPECT_TRUE(data.receivePacket());
  EXPECT_EQ(journal->count("plate poll " + std::to_string(MSG_DONTWAIT)), 2u);
  EXPECT_EQ(journal->count("dual poll " + std::to_string(MSG_DONTWAIT)), 0u);
  EXPECT_EQ(journal->count("correction poll " + std::to_string(MSG_DONTWAIT)), 0u);
}

// The echo has type 3 whatever type came in. With an empty text the line still ends in the blank
// after the colon.
TEST_F(Dispatcher, TextPacketsAreLoggedAndEchoed) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  const struct {
    int type;
    std::string text;
    std::string line;
  } cases[] = {{2, "x", "Warning message: x"}, {1, "", "Error message: "}, {3, "done", "Status message: done"}};
  for (const auto& c : cases) {
    feed(cat({intValue(c.type), stringValue(c.text)}));
    EXPECT_TRUE(data.receivePacket()) << c.type;
    EXPECT_EQ(reply(), textMessage(3, c.line)) << c.type;
    EXPECT_TRUE(calibtest::hasLine(c.line)) << c.line;
  }
}

TEST_F(Dispatcher, UnknownPacketsGetTheFailureReplyAndEndTheConnection) {
  struct Case {
    int type;
    bool plateAnswer;
  };
  // 7 and 0 fall in group 0 and -1 in group 255, which no protocol has. 515 and 1033 (group 4,
  // sub-type 9) do reach a protocol, but it answers false, which must end the same way.
  const Case cases[] = {{7, true}, {0, true}, {-1, true}, {515, false}, {1024 + 9, true}};
  for (const Case& c : cases) {
    freshPair();
    comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal, c.plateAnswer, true,
                                                                    false));
    feed(cat({intValue(c.type), Bytes{1, 2, 3}}));  // the bytes after it are waiting already
    EXPECT_FALSE(data.receivePacket()) << c.type;
    EXPECT_TRUE(calibtest::hasLine("Unknown packet type " + std::to_string(c.type))) << c.type;
    EXPECT_EQ(reply(), textMessage(1, kFailure)) << c.type;
    // The three stray bytes must have been taken off the socket too, not just the packet type.
    EXPECT_EQ(waiting(), 0u) << c.type;
  }
}

TEST_F(Dispatcher, UnreadablePacketTypeEndsWithoutReply) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  // A length of 0 where an integer needs 4, so no type can be read, and the log gets the failed
  // condition itself.
  feed(be32(0));
  EXPECT_FALSE(data.receivePacket());
  EXPECT_TRUE(calibtest::hasLine("!receiveInt(packetType, data.csock, MSG_WAITALL)"));
  EXPECT_EQ(reply(), Bytes());
}

TEST_F(Dispatcher, UnreadableTextGetsTheFailureReply) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  // The type is readable but the text's length is not valid. The failure reply is still due,
  // without the line about an unknown type.
  feed(cat({intValue(2), be32(-1)}));
  EXPECT_FALSE(data.receivePacket());
  EXPECT_EQ(reply(), textMessage(1, kFailure));
  EXPECT_FALSE(calibtest::hasLine("Unknown packet type 2"));
}

TEST_F(Dispatcher, TerminationRequestSetsTheStopFlagWithoutReply) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  feed(intValue(16));
  // The pass itself succeeds; the stop is signalled through the flag alone.
  EXPECT_TRUE(data.receivePacket());
  EXPECT_TRUE(comm::terminationRequested.load());
  EXPECT_TRUE(calibtest::hasLine("Calibration backend receive termination request"));
  EXPECT_EQ(reply(), Bytes());
}

TEST_F(Dispatcher, ClosedPeerEndsTheConnection) {
  comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal));
  // An open but silent peer keeps the connection going, so the false below comes from the close.
  EXPECT_TRUE(data.receivePacket());
  ::close(peer);
  // Keeps TearDown from closing the same number twice.
  peer = -1;
  EXPECT_FALSE(data.receivePacket());
}

TEST_F(Dispatcher, ProtocolsAreBuiltInOrderAndDestroyedLastFirst) {
  { comm::connectionData data(record, calibtest::recordingProtocols(record.csock, journal)); }
  // Comparing the whole list also shows that nothing is started or polled without a receivePacket
  // call.
  EXPECT_EQ(journal->events(), (std::vector<std::string>{"plate built", "dual built", "correction built",
                                                         "correction destroyed", "dual destroyed",
                                                         "plate destroyed"}));
}

// The back end's own three protocols, the plate protocol's controller link a
// fake: a real one's thread would try 127.0.0.1:30002 and write its failure
// into the log while the test reads it (log values of two threads may
// interleave).
comm::ProtocolSet ownProtocols(int& csock) {
  // Same slots and groups as recordingProtocols: 2, 5, then 4.
  comm::ProtocolSet set;
  set[0] = std::make_unique<plateCalib::plateCalibrationProtocol>(
      csock, 2, [] { return std::make_unique<dualrobottest::FakeControllerLink>("127.0.0.1"); });
  set[1] = std::make_unique<dualRobot::dualRobotProtocol>(csock, 5);
  set[2] = std::make_unique<programCorrection::programCorrectionProtocol>(csock, 4);
  return set;
}

// A sub-type that the back end's own protocols do not know is answered as
// an unknown packet after the protocol's own line.
TEST_F(Dispatcher, BuiltInProtocolsAnswerTheirPacketsAsUnknown) {
  const struct {
    int type;
    std::string line;
  } cases[] = {{0x2FF, "plate calibration - unknown packet type received"},
               {0x5FF, "Dual robot calibration - unknown packet type received"},
               {0x4FF, ""}};
  // Each type is a group with sub-type 255. The empty line marks the program correction, whose
  // message is looked for in the captured output after the loop.
  for (const auto& c : cases) {
    freshPair();
    comm::connectionData data(record, ownProtocols(record.csock));
    feed(intValue(c.type));
    EXPECT_FALSE(data.receivePacket()) << c.type;
    if (!c.line.empty()) {
      EXPECT_TRUE(calibtest::hasLine(c.line)) << c.type;
    }
    EXPECT_TRUE(calibtest::hasLine("Unknown packet type " + std::to_string(c.type))) << c.type;
    EXPECT_EQ(reply(), textMessage(1, kFailure)) << c.type;
  }
  EXPECT_NE(out.text().find("program correction - unknown packet type received\n"), std::string::npos);
}

}  // namespace
