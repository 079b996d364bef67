/*
 * Sends robot-control commands and receives status through a test bus directory, comparing raw
 * bytes on the bus with the records in memory. Command frames are taken apart by a decoder written
 * separately from the code under test, and status frames are assembled by hand, some with
 * deliberate errors. The control channel must be opened before sending or receiving. Frame
 * markers, lengths and frame CRCs are big-endian, while message payloads and message CRCs are
 * little-endian, so the helpers for the two must not be mixed. The last test exercises the records
 * and mode predicates without a bus.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControl.h"
#include "driverH5/lowlevelinterface/tests/BusDirectory.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "utility/Log.h"

using namespace lowlevelinterface;
using llitest::Bytes;

namespace {

// The addresses come from the package around the message. The message keeps its 4-byte header, its
// payload and its 4-byte CRC.
struct DecodedPackage {
  uint8_t destination;
  uint8_t source;
  Bytes message;
};

// Independent decoder of a command frame: the control frame's CRC, then each
// nested data frame with its own CRC.
std::vector<DecodedPackage> decodeCommandFrame(const Bytes& f) {
  std::vector<DecodedPackage> out;
  EXPECT_EQ(llitest::getBe32(f, 0), 0x00002FFFu);
  // The length leaves out the marker, the length field itself and the closing CRC, 12 bytes
  // together.
  const uint32_t len = llitest::getBe32(f, 4);
  EXPECT_EQ(f.size(), len + 12u);
  EXPECT_EQ(llitest::getBe32(f, 8 + len), llitest::bitwiseCrc(Bytes(f.begin(), f.begin() + 8 + len)));
  const uint32_t n = llitest::getBe32(f, 8);
  // n bytes of header data follow their own length field at offset 8; the nested frames start
  // right after them and end where the outer CRC begins.
  size_t at = 12 + n;
  while (at < 8 + len) {
    EXPECT_EQ(llitest::getBe32(f, at), 0x00001FFFu);
    const uint32_t l = llitest::getBe32(f, at + 4);
    const Bytes nested(f.begin() + at, f.begin() + at + 8 + l);
    EXPECT_EQ(llitest::getBe32(f, at + 8 + l), llitest::bitwiseCrc(nested));
    // A 4-byte package header precedes the message. For a joint command of 48 bytes l is 52, and
    // the next nested frame starts 64 bytes on.
    out.push_back({f[at + 9], f[at + 10], Bytes(f.begin() + at + 12, f.begin() + at + 8 + l)});
    at += l + 12;
  }
  return out;
}

bool messageCrcOk(const Bytes& m) {
  const Bytes body(m.begin(), m.end() - 4);
  // Stored low byte first, unlike the frame CRCs. The last byte is widened to unsigned before the
  // shift by 24, which could otherwise run into the sign bit of int. The message must have at
  // least four bytes.
  const uint32_t stored = m[m.size() - 4] | (m[m.size() - 3] << 8) | (m[m.size() - 2] << 16) |
                          (static_cast<uint32_t>(m[m.size() - 1]) << 24);
  return stored == llitest::messageCrc(body);
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes leFloat(float f) {
  uint32_t v;
  // Copies the bit pattern rather than converting the value: 1.0f becomes 00 00 80 3F.
  std::memcpy(&v, &f, 4);
  return le32(v);
}

// Three bytes, one integer and 15 floats make 3 + 4 + 60 = 67 bytes. Seed 10 gives 10, 11, 12,
// then -3, then 10.0 to 17.0 in steps of 0.5, so each field can be told apart.
Bytes jointStatusPayload(uint8_t seed) {
  Bytes p{seed, uint8_t(seed + 1), uint8_t(seed + 2)};
  const Bytes rev = le32(static_cast<uint32_t>(-3));
  p.insert(p.end(), rev.begin(), rev.end());
  for (int k = 0; k < 15; ++k) {
    const Bytes f = leFloat(static_cast<float>(seed) + 0.5f * static_cast<float>(k));
    p.insert(p.end(), f.begin(), f.end());
  }
  return p;  // 67 bytes
}

class RobotControlTest : public ::testing::Test {
 protected:
  llitest::BusDirectory bus;
  llitest::TableMap map;
  // Declared last, so the bus directory and the map exist before it and outlive it. It consults
  // the same map object later, which lets a test change a mapping after construction.
  CommunicationControl control{bus.path(), map};
};

}  // namespace

TEST_F(RobotControlTest, DefaultCommandFrameWithUnaddressedJoints) {
  ASSERT_GE(control.openRobotControl(), 0);
  RobotControlDataTx tx;
  ASSERT_TRUE(control.sendRobotControl(tx));
  const auto packages = decodeCommandFrame(bus.drain("robot_ctrl_ds"));
  ASSERT_EQ(packages.size(), 7u);
  // Four bytes, eight zero words and a final 1.0f make 40 bytes; header and CRC bring the message
  // to the 48 checked below.
  Bytes defaultJoint = {4, 0, 0, 1};
  for (int k = 0; k < 8; ++k) defaultJoint.insert(defaultJoint.end(), 4, 0);
  const Bytes one = leFloat(1.0f);
  defaultJoint.insert(defaultJoint.end(), one.begin(), one.end());
  for (int i = 0; i < 6; ++i) {
    const DecodedPackage& p = packages[i];
    // An unaddressed joint is sent to 0x0E at package level, while the message inside still names
    // the joint by its node.
    EXPECT_EQ(p.destination, 0x0E) << i;
    EXPECT_EQ(p.source, 0x80);
    ASSERT_EQ(p.message.size(), 48u);
    EXPECT_EQ(p.message[1], 0x20 | (i + 1));
    EXPECT_EQ(p.message[2], 0x80);
    EXPECT_EQ(p.message[3], 0);
    EXPECT_EQ(Bytes(p.message.begin() + 4, p.message.begin() + 44), defaultJoint);
    EXPECT_TRUE(messageCrcOk(p.message));
  }
  const DecodedPackage& tool = packages[6];
  EXPECT_EQ(tool.destination, 0x48);  // device 4 at the tool's network id 8
  // The message carries node 7 where the package carries network id 8; the two address levels
  // differ on purpose.
  EXPECT_EQ(tool.message[1], 0x47);
  EXPECT_EQ(tool.message[3], 6);
  // Bytes 5 to 8 are the default 115200, 0x0001C200, low byte first.
  const Bytes toolPayload = {0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  EXPECT_EQ(Bytes(tool.message.begin() + 4, tool.message.begin() + 24), toolPayload);
  EXPECT_TRUE(messageCrcOk(tool.message));

  // Addressed joints go to their network ids; an unmapped joint is left out.
  tx.joints[0].setAddressed(true);
  tx.joints[1].setAddressed(true);
  // The index is the node id, so this unmaps joint 2, whose package disappears although it is
  // addressed. Joint 3 moves up to position 1 in the frame.
  map.nodeToNet[2] = -1;
  ASSERT_TRUE(control.sendRobotControl(tx));
  const auto addressed = decodeCommandFrame(bus.drain("robot_ctrl_ds"));
  ASSERT_EQ(addressed.size(), 6u);
  EXPECT_EQ(addressed[0].destination, 0x22);
  EXPECT_EQ(addressed[1].destination, 0x0E);
  EXPECT_EQ(addressed[1].message[1], 0x23);
}

TEST_F(RobotControlTest, ToolCommandPayloadLayout) {
  ToolCommandEntry tool;
  // Fills in defaults, which is why 115200 shows up as 00 C2 01 00 in the expected bytes without
  // being set here.
  tool.reset();
  tool.setByte(0, 0x11);
  tool.setByte(4, 0x22);
  tool.setByte(8, 1);
  tool.setByte(12, 1);
  tool.setByte(9, 0);
  tool.setByte(16, 1);
  tool.setWord(5, 1);
  tool.setWord(7, 1);
  tool.setWord(6, 2);
  tool.setByte(40, 0x33);
  tool.setFloat(11, 2.0f);
  uint8_t out[19];
  writeToolCommandPayload(tool, out);
  // The flag fields set above are packed into the three bytes 03 02 05, and 2.0f appears as 00 00
  // 00 40 from offset 11.
  EXPECT_EQ(llitest::hex(Bytes(out, out + 19)), "11 22 03 02 05 00 C2 01 00 33 01 00 00 00 40 00 00 00 00");
}

TEST_F(RobotControlTest, ReceiveParsesStatusAndFlagsBadMessages) {
  control.openRobotControl();
  utility::LogCapture capture;
  Bytes toolPayload(81);
  // Each byte holds its own offset, so a parsed word shows where it was read: 0x08070605 comes
  // from offsets 5 to 8.
  for (size_t i = 0; i < toolPayload.size(); ++i) toolPayload[i] = static_cast<uint8_t>(i);
  toolPayload[2] = 0x2D;  // flags bits 0, 2, 3, 5
  toolPayload[3] = 0x03;  // bits 8, 9
  toolPayload[4] = 0x05;
  Bytes badJoint3 = llitest::message(0x80, 0x23, 1, jointStatusPayload(30));
  // Flips a payload bit after the message CRC was computed. The outer CRCs are built later over
  // the altered bytes and match, so the message check alone has to catch it.
  badJoint3[10] ^= 0x40;
  // Good and bad messages are mixed: joint 1 is good, joint 3 is corrupted, node 9 is unknown,
  // joint 2 is too short, and the good tool status comes last to show that a rejected message does
  // not stop the parsing.
  const Bytes frame = llitest::controlFrame(
      le32(0x01020304),
      {llitest::dataFrame(llitest::package(0x80, 0x22, llitest::message(0x80, 0x21, 1, jointStatusPayload(10)))),
       llitest::dataFrame(llitest::package(0x80, 0x24, badJoint3)),
       llitest::dataFrame(llitest::package(0x80, 0x2A, llitest::message(0x80, 0x29, 1, jointStatusPayload(90)))),
       llitest::dataFrame(llitest::package(0x80, 0x23, llitest::message(0x80, 0x22, 1, Bytes(8, 1)))),
       llitest::dataFrame(llitest::package(0x80, 0x48, llitest::message(0x80, 0x47, 2, toolPayload)))});
  // Too short to be a frame; the single receive call below must still deliver the valid frame
  // behind it.
  bus.feed("robot_ctrl_us", {0xDE, 0xAD});
  bus.feed("robot_ctrl_us", frame);

  RobotControlDataRx rx;
  // A marker value, to show that a rejected message leaves the old contents alone.
  rx.joints[2].setWord(3, 77);
  EXPECT_EQ(control.receiveRobotControl(rx), 0);
  EXPECT_TRUE(rx.socReceived);
  EXPECT_EQ(rx.socCount, 0x01020304u);

  EXPECT_TRUE(rx.joints[0].isReceived());
  EXPECT_EQ(rx.joints[0].getByte(0), 10);
  EXPECT_EQ(rx.joints[0].getByte(1), 11);
  // The third payload byte is widened to a whole word, so the 67 payload bytes fill 18 words of
  // the record.
  EXPECT_EQ(rx.joints[0].getWord(1), 12u);
  EXPECT_EQ(rx.joints[0].getInt32(2), -3);
  EXPECT_EQ(rx.joints[0].getFloat(3), 10.0f);
  EXPECT_EQ(rx.joints[0].getFloat(17), 17.0f);
  EXPECT_FALSE(rx.joints[1].isReceived());  // payload shorter than the layout
  EXPECT_FALSE(rx.joints[2].isReceived());  // bad message CRC
  EXPECT_EQ(rx.joints[2].getWord(3), 77u);  // keeps its previous values
  EXPECT_TRUE(capture.contains("Ctrl CRC error (PkgSrc:0x24, MsgSrc:0x23)"));
  EXPECT_TRUE(capture.contains("Unknown node id = 9 (PkgSrc:0x2A, MsgSrc:0x29)"));
  EXPECT_TRUE(capture.contains("joint status of 8 bytes from node 2 is shorter than 67 bytes"));

  const ToolStatusEntry& tool = rx.tool;
  EXPECT_TRUE(tool.isReceived());
  EXPECT_EQ(tool.getByte(0), 0);
  EXPECT_EQ(tool.getWord(1), 1u);
  // The flag bits of the payload are unpacked from here on into separate fields holding 0 or 1.
  EXPECT_EQ(tool.getByte(20), 1);
  EXPECT_EQ(tool.getByte(21), 0);
  EXPECT_EQ(tool.getByte(22), 1);
  EXPECT_EQ(tool.getWord(6), 1u);
  EXPECT_EQ(tool.getByte(23), 1);
  EXPECT_EQ(tool.getWord(7), 0u);
  EXPECT_EQ(tool.getByte(52), 1);
  EXPECT_EQ(tool.getByte(112), 1);
  EXPECT_EQ(tool.getWord(8), 1u);
  EXPECT_EQ(tool.getWord(9), 0u);
  EXPECT_EQ(tool.getWord(10), 1u);
  EXPECT_EQ(tool.getWord(11), 0x08070605u);
  EXPECT_EQ(tool.getWord(12), 0x0C0B0A09u);
  // Continues at offset 13 right after word 12. Word 13 is passed over because its first byte, 52,
  // holds one of the flags.
  EXPECT_EQ(tool.getWord(14), 0x100F0E0Du);
  EXPECT_EQ(tool.getWord(19), 0x24232221u);
  EXPECT_EQ(tool.getWord(20), 0x28272625u);
  EXPECT_EQ(tool.getWord(27), 0x44434241u);
  // The last three payload words go to record words 4, 3 and 2, in falling order; the final one
  // ends at offset 80, the last of the 81 bytes.
  EXPECT_EQ(tool.getWord(4), 0x48474645u);
  EXPECT_EQ(tool.getWord(3), 0x4C4B4A49u);
  EXPECT_EQ(tool.getWord(2), 0x504F4E4Du);

  // A frame with header data only.
  bus.feed("robot_ctrl_us", llitest::controlFrame(le32(7), {}));
  EXPECT_EQ(control.receiveRobotControl(rx), 0);
  EXPECT_EQ(rx.socCount, 7u);
  // The received marks describe the latest frame, so those set by the previous one must be cleared
  // even if no status arrives.
  for (const auto& j : rx.joints) EXPECT_FALSE(j.isReceived());
  EXPECT_FALSE(rx.tool.isReceived());
}

TEST(RobotControlRecords, DirectionAndPredicates) {
  JointCommandEntry e;
  e.reset();
  for (size_t k = 2; k <= 9; ++k) e.setFloat(k, static_cast<float>(k));
  const JointCommandEntry original = e;
  applyDirection(e, 1.0);
  EXPECT_EQ(e.bytes, original.bytes);
  applyDirection(e, -1.0);
  EXPECT_EQ(e.getFloat(2), -2.0f);
  EXPECT_EQ(e.getFloat(7), -7.0f);
  // Words 8 and 9 are exchanged as well as negated: 8 and 9 become -9 and -8. Applying -1 twice
  // therefore restores the entry byte for byte.
  EXPECT_EQ(e.getFloat(8), -9.0f);
  EXPECT_EQ(e.getFloat(9), -8.0f);
  applyDirection(e, -1.0);
  EXPECT_EQ(e.bytes, original.bytes);

  using namespace robotcontrol;
  EXPECT_TRUE(isCommandValid(0, 7));
  EXPECT_FALSE(isCommandValid(-1, 7));
  EXPECT_FALSE(isCommandValid(0, 6));
  for (int mode : {-1, 1, 4}) EXPECT_TRUE(isCommandIdle(mode, 7));
  EXPECT_FALSE(isCommandIdle(2, 7));
  // Mode 2 is not idle with 7 as second argument, but is with 5.
  EXPECT_TRUE(isCommandIdle(2, 5));
  EXPECT_TRUE(isTorqueMode(0x88));
  EXPECT_TRUE(isEstimatedAccelerationMode(0x8B));
  EXPECT_TRUE(isAccelerationGiven(0x20));
  EXPECT_TRUE(isDirectMode(0x40));
  EXPECT_TRUE(isPositionOnly(8));
  // The bit 0x80 does not change the answer, while the low bits added in 0x8B do.
  EXPECT_TRUE(isPositionOnly(0x88));
  EXPECT_FALSE(isPositionOnly(0x8B));
  std::array<double, 6> v{};
  // This is 2 to the power -23, the float epsilon. The limit itself still counts as zero, and
  // 1.2e-7 lies just above it.
  v[3] = 1.1920928955078125e-7;
  EXPECT_TRUE(isZero(v));
  v[3] = 1.2e-7;
  EXPECT_FALSE(isZero(v));

  RobotControlDataTx tx;
  // No reset is called here, so construction alone must supply these defaults.
  EXPECT_EQ(tx.trailing, 11);
  EXPECT_EQ(tx.tool.getWord(8), 115200u);
  EXPECT_EQ(tx.tool.getWord(9), 1u);
  EXPECT_FALSE(tx.joints[0].isAddressed());
}
