/*
 * Checks the byte layout and checksums of messages and packages, the record that carries payloads,
 * and the reader for little-endian values. A message is a four-byte header, a payload padded to
 * whole words and a CRC word; a package puts four more header bytes in front. Finalizing fixes the
 * message's padding and CRC, and only then can the package's length be derived from it. Expected
 * checksums come from Boost and from a separate bitwise routine, so the code under test is not
 * compared with itself.
 */
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <stdexcept>

#include "driverH5/lowlevelinterface/BusAddress.h"
#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"

using namespace lowlevelinterface;
using llitest::Bytes;

namespace {

using BoostMpeg2 = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false>;

// Boost takes bytes in order, so each word is turned round first: 01 21 80 00 is fed as 00 80 21
// 01. Bytes that do not fill a word are left out.
uint32_t boostOverReversedWords(const Bytes& b) {
  Bytes r;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    for (int k = 3; k >= 0; --k) r.push_back(b[i + k]);
  BoostMpeg2 crc;
  crc.process_bytes(r.data(), r.size());
  return crc.checksum();
}

Bytes finalizedBytes(uint8_t dest, uint8_t src, uint8_t type, const Bytes& payload) {
  serdes::Package package;
  serdes::Message& m = package.getMessage();
  m.setDestinationAddress(dest);
  m.setSourceAddress(src);
  m.setType(type);
  if (!payload.empty()) m.append(payload.data(), static_cast<uint32_t>(payload.size()));
  m.finalize();
  // After finalize the position stands behind the CRC word, so this range is the complete message.
  return Bytes(m.getData(), m.getData() + m.getPosition());
}

class FixedMap : public INetworkMap {
 public:
  int8_t getNodeId(int) const override { return -1; }
  // Node 3 maps to a different number so that a translated address can be told from an
  // untranslated one; -1 means no mapping.
  int8_t getNetworkId(int node) const override { return node == 3 ? 5 : (node == 0 ? 0 : -1); }
};

}  // namespace

TEST(MessageCrc, FinalizeExamplesMatchTheWireAndBoost) {
  struct Case {
    uint8_t dest, src, type;
    Bytes payload;
    std::string expected;
  } cases[] = {
      {0x21, 0x80, 0x00, {0x01}, "01 21 80 00 01 AA AA AA 2D BD 2F 21"},
      {0x63, 0x80, 0xF0, {0x21}, "01 63 80 F0 21 AA AA AA 14 06 91 6A"},
  };
  for (const Case& c : cases) {
    const Bytes bytes = finalizedBytes(c.dest, c.src, c.type, c.payload);
    EXPECT_EQ(llitest::hex(bytes), c.expected);
    // The CRC word (little-endian) equals CRC-32/MPEG-2 of the word-reversed
    // header and payload.
    const Bytes body(bytes.begin(), bytes.end() - 4);
    // The last byte is cast before the shift because a promoted int would overflow into its sign
    // bit for values from 0x80. The first example, 2D BD 2F 21, gives 0x212FBD2D.
    const uint32_t stored = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (static_cast<uint32_t>(bytes[11]) << 24);
    EXPECT_EQ(stored, boostOverReversedWords(body));
    EXPECT_EQ(stored, llitest::messageCrc(body));
  }
}

TEST(MessageCrc, PaddingAndEmptyPayload) {
  // Payload lengths 0..4: 0, 3, 2, 1, 0 bytes of 0xAA.
  const size_t expectedSize[] = {8, 12, 12, 12, 12};
  // Header and CRC take 8 bytes and the payload is rounded up to 4: one byte gets three of padding
  // and makes 12 in total, while an empty payload stays at 8.
  for (size_t len = 0; len <= 4; ++len) {
    const Bytes bytes = finalizedBytes(0x21, 0x80, 7, Bytes(len, 0x11));
    ASSERT_EQ(bytes.size(), expectedSize[len]) << len;
    // The first byte counts payload words only, without the header and the CRC.
    EXPECT_EQ(bytes[0], len == 0 ? 0 : 1);
    for (size_t i = 4 + len; i < bytes.size() - 4; ++i) EXPECT_EQ(bytes[i], 0xAA) << len;
  }
  // With no words the register keeps its starting value, and the null pointer is not read.
  EXPECT_EQ(serdes::crc32Words(nullptr, 0), 0xFFFFFFFFu);
}

TEST(MessageCrc, AnyChangedByteFailsTheCheck) {
  serdes::Package package;
  serdes::Message& m = package.getMessage();
  m.setDestination(2, 1);
  m.setSource(8, 0);
  m.setType(9);
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7};
  m.append(payload.data(), 7);
  m.finalize();
  EXPECT_TRUE(m.checkCrc());
  // Seven payload bytes pad to eight, so 16 bytes are tried, including the CRC and the word count.
  // Flipping 0x10 in the count turns 2 into 18 words, more than the message has.
  for (uint32_t i = 0; i < m.getTotalSize(); ++i) {
    m.getData()[i] ^= 0x10;
    EXPECT_FALSE(m.checkCrc()) << "byte " << i;
    m.getData()[i] ^= 0x10;
  }
  EXPECT_TRUE(m.checkCrc());
}

TEST(MessageCrc, WordsFunctionReturnsTheSwappedRegister) {
  const uint32_t words[2] = {0x00802101u, 0xAAAAAA01u};  // the first example as words
  // The result is byte-swapped against the stored word: 0x212FBD2D becomes 0x2DBD2F21, which reads
  // in the order the bytes have on the wire.
  EXPECT_EQ(serdes::crc32Words(words, 2), 0x2DBD2F21u);
}

TEST(Message, HeaderClaimingMoreThanTheBufferFailsTheCheckSafely) {
  // A count of 200 words claims 800 payload bytes in a 16-byte buffer.
  uint8_t buf[16] = {200, 0x21, 0x80, 0};
  serdes::Message m;
  m.attach(buf, sizeof buf);
  EXPECT_FALSE(m.checkCrc());
  RobotDataData record;
  m.copyToRobotDataData(record);
  // Whatever the header claims, at most the 12 bytes behind it may be copied.
  EXPECT_LE(record.getLength(), 12u);
}

TEST(Package, LengthSizeAddressingAndCopies) {
  serdes::Package package;
  serdes::Message& m = package.getMessage();
  m.setDestination(2, 3);
  m.setSource(8, 0);
  m.setType(0);
  m.write<uint32_t>(0x01020304);
  m.finalize();
  package.updateLength();
  // Header, payload and CRC are one word each; the package's own header is not counted and brings
  // the size to 16.
  EXPECT_EQ(package.getWordCount(), 3);
  EXPECT_EQ(package.getSize(), 16u);

  FixedMap map;
  package.setDestination(m, map);
  package.setSource(m, map);
  // Only the node nibble is translated: device 2 on node 3 becomes 0x25, while the message inside
  // keeps 0x23.
  EXPECT_EQ(package.getDestinationAddress(), 0x25);
  EXPECT_EQ(package.getSourceAddress(), 0x80);

  m.setNodeId(3);
  serdes::Package copy(package);
  EXPECT_EQ(copy.getMessage().getData(), copy.getBuffer() + 4);  // own buffer, not the source's
  EXPECT_EQ(copy.getMessage().getNodeId(), 3);
  EXPECT_TRUE(copy.getMessage().checkCrc());
  serdes::Package assigned;
  assigned = package;
  package.clear();
  // The source was cleared after the assignment, so an intact CRC shows that the bytes were really
  // copied.
  EXPECT_TRUE(assigned.getMessage().checkCrc());
  EXPECT_EQ(assigned.getMessage().getDestination(), 0x23);

  serdes::Package moved;
  moved.assignMessage(assigned);
  // No updateLength call is needed here: assignMessage also sets the length.
  EXPECT_EQ(moved.getSize(), 16u);
  EXPECT_TRUE(moved.getMessage().checkCrc());
}

TEST(Package, UnmappedNodeThrowsWithTheNodeInQuotes) {
  serdes::Package package;
  package.getMessage().setDestination(2, 4);
  FixedMap map;
  try {
    package.setDestination(package.getMessage(), map);
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const BadAddressException& e) {
    EXPECT_STREQ(e.what(), "setDestination could not find the network id for node id \"4\"");
  }
}

TEST(Package, UnmappedNodeLeavesTheAddressWithoutThrowingOnTheCyclePath) {
  serdes::Package package;
  serdes::Message& m = package.getMessage();
  m.setDestination(2, 4);
  m.setSource(8, 0);
  package.setDestinationAddress(0x0E);
  FixedMap map;
  // Failure is reported by the return value and the earlier 0x0E stays in place, so a caller that
  // ignores the result would send to the old address.
  EXPECT_FALSE(package.trySetDestination(m, map));
  EXPECT_EQ(package.getDestinationAddress(), 0x0E);
  EXPECT_TRUE(package.trySetSource(m, map));
  EXPECT_EQ(package.getSourceAddress(), 0x80);
  m.setDestination(2, 3);
  EXPECT_TRUE(package.trySetDestination(m, map));
  EXPECT_EQ(package.getDestinationAddress(), 0x25);
}

TEST(Package, ReceivedMessageViewStaysWithinTheDeliveredBytes) {
  serdes::Package package;
  serdes::Message& m = package.getMessage();
  m.setDestination(8, 0);
  m.setSource(2, 3);
  m.write<uint32_t>(0x01020304);
  m.finalize();
  package.updateLength();
  // The argument counts all delivered bytes, package header included.
  EXPECT_TRUE(package.attachReceivedMessage(package.getSize()));
  EXPECT_TRUE(package.getMessage().checkCrc());
  EXPECT_EQ(package.getMessage().getPosition(), serdes::Message::HEADER_SIZE);
  // One byte short of the CRC word: the view does not reach it.
  EXPECT_TRUE(package.attachReceivedMessage(package.getSize() - 1));
  // Attaching succeeds with 15 bytes because both headers are there, so its true result does not
  // vouch for the content; the CRC check is still needed.
  EXPECT_FALSE(package.getMessage().checkCrc());
  EXPECT_FALSE(package.attachReceivedMessage(serdes::Package::HEADER_SIZE + serdes::Message::HEADER_SIZE - 1));
  EXPECT_FALSE(package.attachReceivedMessage(0));
}

TEST(Package, RecordLongerThanOnePackageIsRefused) {
  RobotDataData record;
  Bytes big(serdes::Package::MAX_PAYLOAD + 1, 1);
  record.writeBytes(big.data(), big.size());
  serdes::Package package;
  // The limit is tested on both sides: one byte over throws, and exactly MAX_PAYLOAD still leaves
  // room for padding and CRC.
  EXPECT_THROW(package.getMessage().copyFromRobotDataData(record), std::length_error);
  RobotDataData fits;
  fits.writeBytes(big.data(), serdes::Package::MAX_PAYLOAD);
  package.getMessage().copyFromRobotDataData(fits);
  EXPECT_NO_THROW(package.getMessage().finalize());
  EXPECT_TRUE(package.getMessage().checkCrc());
}

TEST(RobotDataData, DefaultsWritersAndBounds) {
  RobotDataData r;
  EXPECT_EQ(r.getType(), 236u);
  EXPECT_EQ(r.getSourceAddress(), 0x80);
  EXPECT_EQ(r.getDestinationAddress(), 0x00);
  EXPECT_EQ(r.getLength(), 0u);

  // Writing through the base reference makes each call go through the interface's overloads.
  safety::safetypackages::IBufferWriter& w = r;
  w.write(uint8_t{1});
  w.write(int8_t{-2});
  w.write(uint16_t{0x0304});
  w.write(int16_t{-5});
  w.write(uint32_t{0x0A0B0C0D});
  w.write(int32_t{-7});
  w.write(true);
  w.write(1.5f);
  // 1 + 1 + 2 + 2 + 4 + 4 + 1 + 4 bytes, without alignment gaps: the uint32_t starts at 6, the
  // bool at 14 and the float at 15.
  EXPECT_EQ(r.getLength(), 19u);
  EXPECT_EQ(r.getWritePosition(), 19u);
  EXPECT_EQ(r.getData()[2], 0x04);
  EXPECT_EQ(r.readAt<uint32_t>(6), 0x0A0B0C0Du);
  EXPECT_EQ(r.getData()[14], 1);
  EXPECT_EQ(r.readAt<float>(15), 1.5f);
  r.rewind();
  EXPECT_EQ(r.getLength(), 19u);
  // Rewinding keeps the length, but the next write sets it to its own end, so the former 19 bytes
  // shrink to 8.
  r.write(uint64_t{1});
  EXPECT_EQ(r.getLength(), 8u);

  RobotDataData full;
  Bytes kb(1024, 0);
  full.writeBytes(kb.data(), kb.size());
  EXPECT_THROW(full.write(uint8_t{1}), std::length_error);
  // The refused write leaves the length unchanged.
  EXPECT_EQ(full.getLength(), 1024u);

  const RobotDataData sc = buildSpecialCommand(3, 6, 0x21);
  EXPECT_EQ(sc.getType(), 240u);
  // Node 3 and device 6 give 0x63, the device in the high nibble.
  EXPECT_EQ(sc.getDestinationAddress(), 0x63);
  EXPECT_EQ(sc.getLength(), 1u);
  EXPECT_EQ(sc.getData()[0], 0x21);
}

TEST(Deserializer, ReadsLittleEndianAndTheTwelveByteRecord) {
  const uint8_t bytes[] = {0x01, 0x02, 0x34, 0x12, 0x78, 0x56, 0x07, 0x08, 0xEF, 0xCD, 0xAB, 0x89, 0x02};
  const uint8_t* c = bytes;
  serdes::Deserializer::Record12 rec;
  // Each read moves the pointer on by the bytes it returns, so the flag is taken from byte 12.
  EXPECT_EQ(serdes::Deserializer::read(c, rec), 12u);
  EXPECT_EQ(rec.half2, 0x1234);
  EXPECT_EQ(rec.half4, 0x5678);
  EXPECT_EQ(rec.word8, 0x89ABCDEFu);
  bool flag = false;
  EXPECT_EQ(serdes::Deserializer::read(c, flag), 1u);
  EXPECT_TRUE(flag);
  // The explicit template form reads a bool the same way (a byte of 2 is true).
  c = bytes + 12;
  flag = false;
  EXPECT_EQ(serdes::Deserializer::read<bool>(c, flag), 1u);
  EXPECT_TRUE(flag);
  const uint8_t* u = bytes + 2;
  uint16_t half = 0;
  uint32_t word = 0;
  EXPECT_EQ(serdes::Deserializer::read<uint16_t>(u, half), 2u);
  EXPECT_EQ(serdes::Deserializer::read<uint32_t>(u, word), 4u);
  EXPECT_EQ(half, 0x1234);
  // Bytes 78 56 07 08, lowest first.
  EXPECT_EQ(word, 0x08075678u);
  EXPECT_EQ(u, bytes + 8);
}

TEST(NodeId, CheckedIncrement) {
  shared::node::NodeID_t n = shared::node::IMMI;
  ++n;
  EXPECT_EQ(n, shared::node::BROADCAST);
  try {
    // BROADCAST is the last value; stepping past it throws instead of wrapping round.
    ++n;
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "for NodeID_t& operator ++ (NodeID_t&)");
  }
}
