// Byte layout of the robot messages the device layer produces: the frame,
// the driver message with each argument type, the safety mode and the
// firmware update messages, their log lines, and a send over a socket.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "message/FirmwareUpdateMessage.h"
#include "message/MessageTable.h"
#include "message/RobotDriverMessage.h"
#include "message/SafetyModeMessage.h"
#include "net/tests/SocketTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serializes into a buffer 64 bytes longer than the largest package and prefilled with 0xAA, so
// bytes written past the returned length are noticed.
Bytes serialized(const message::Message& m) {
  uint8_t buffer[message::Message::MAX_SIZE + 64];
  std::memset(buffer, 0xAA, sizeof buffer);
  const size_t length = m.serialize(buffer);
  EXPECT_LE(length, message::Message::MAX_SIZE);
  // Nothing is written past the reported length.
  for (size_t i = length; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
  return Bytes(buffer, buffer + length);
}

// High byte first, so 35 becomes 0, 0, 0, 35. The expected bytes are built here by hand, apart
// from the writer under test.
Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Length, package type 20, timestamp 0x0102030405060708, source, type.
Bytes frame(uint32_t length, uint8_t source, uint8_t type) {
  // 4 + 1 + 8 + 1 + 1 bytes make 15, so the payload appended by a test begins at offset 15.
  return cat({be32(length), {20, 1, 2, 3, 4, 5, 6, 7, 8, source, type}});
}

// Eight different bytes, so a swapped or shifted byte of the timestamp cannot go unnoticed.
constexpr uint64_t kStamp = 0x0102030405060708ull;

// Copies the bit pattern instead of converting the value: 1.5f gives 0x3FC00000, not 1.
uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

TEST(RobotMessagesTest, TableRowsAreDistinctClassesWithTheirTypeAndSource) {
  std::set<std::string> names;
  // insert reports false in second for a name already in the set, so a repeated table row fails
  // with its name.
  for (const message::MessageKind& k : message::kAllMessageKinds) EXPECT_TRUE(names.insert(k.name).second) << k.name;
  EXPECT_EQ(message::kind::RobotDriverMessage.type, 6);
  EXPECT_EQ(message::kind::RobotDriverMessage.source, -1);  // 255
  EXPECT_EQ(message::kind::SafetyModeMessage.type, 5);
  EXPECT_EQ(message::kind::SafetyModeMessage.source, -2);  // 254
  EXPECT_EQ(message::kind::FirmwareUpdateMessage.type, 11);
  EXPECT_EQ(message::kind::VADATextMessage.source, 8);
}

TEST(RobotMessagesTest, DriverMessageCarriesEachArgumentTypeAsA32BitWord) {
  struct Case {
    const char* what;
    errorcodes::ErrorBase error;
    uint32_t type;
    uint32_t argument;
  };
  const Case cases[] = {
      {"none", errorcodes::ErrorBase(271, 1), 0, 0},
      {"unsigned", errorcodes::ErrorBase(204, 3, uint32_t{0xDEADBEEF}), 1, 0xDEADBEEF},
      {"signed", errorcodes::ErrorBase(204, 4, int32_t{-7}), 2, 0xFFFFFFF9},
      {"float", errorcodes::ErrorBase(204, 5, 1.5f), 3, floatBits(1.5f)},
      {"hex", errorcodes::ErrorBase(204, 6, uint32_t{0x1234}, true), 4, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    message::RobotDriverMessage m(c.error, kStamp, 7, 2);
    // 35 is the frame of 15 plus five words of 4: code, sub code, report level, argument type and
    // argument. The word is sent even for type 0, so the length is the same for all rows.
    const Bytes expected = cat({frame(35, 7, 6), be32(c.error.getCode()), be32(c.error.getSubCode()), be32(2),
                                be32(c.type), be32(c.argument)});
    EXPECT_EQ(serialized(m), expected);
    // The error rebuilt from the stored fields must equal the one passed in, argument type
    // included.
    EXPECT_EQ(m.getError(), c.error);
  }
}

TEST(RobotMessagesTest, DriverMessageTextArgumentAndItsBound) {
  // static because the message keeps only the address of the characters, so the string has to
  // outlive it.
  static const std::string shortText = "joint 3";
  message::RobotDriverMessage m(errorcodes::ErrorBase(224, 1, shortText.c_str()), kStamp, -3, 4);
  // A text replaces the argument word by a two byte length and the letters: 15 + four words + 2 +
  // 7 = 40. Source -3 appears as 0xFD.
  Bytes expected = cat({frame(40, 0xFD, 6), be32(224), be32(1), be32(4), be32(5), {0, 7}});
  expected.insert(expected.end(), shortText.begin(), shortText.end());
  EXPECT_EQ(serialized(m), expected);
  EXPECT_EQ(m.getArgumentText(), shortText.c_str());  // held by address
  EXPECT_EQ(m.getArgument(), 0u);                     // never the address

  // The longest text fills the package; one byte more and the text is left
  // out with a length of 0.
  static const std::string longest(message::RobotDriverMessage::MAX_TEXT_LENGTH, 'x');
  static const std::string tooLong(message::RobotDriverMessage::MAX_TEXT_LENGTH + 1, 'x');
  m.setErrorWithData(kStamp, -1, 224, 1, 2, longest.c_str());
  EXPECT_EQ(serialized(m).size(), message::Message::MAX_SIZE);
  m.setErrorWithData(kStamp, -1, 224, 1, 2, tooLong.c_str());
  const Bytes cut = serialized(m);
  // 33 is the frame, four words and the length field at 31 and 32. The whole text is dropped
  // rather than shortened, and the frame length shrinks with it.
  ASSERT_EQ(cut.size(), 33u);
  EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 4), be32(33));
  EXPECT_EQ(cut[31], 0);
  EXPECT_EQ(cut[32], 0);
  // A null text is an empty text.
  m.setErrorWithData(kStamp, -1, 224, 1, 2, static_cast<const char*>(nullptr));
  EXPECT_EQ(serialized(m).size(), 33u);
}

TEST(RobotMessagesTest, DriverMessageSettersAndCopies) {
  message::RobotDriverMessage m;
  EXPECT_EQ(m.getRobotMessageType(), 6);
  EXPECT_EQ(m.getSource(), -1);
  // A message that was never set is still a full package of 35 bytes, with type 6 and source 255
  // in place.
  EXPECT_EQ(serialized(m), cat({be32(35), {20, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 6}, be32(0), be32(0), be32(0),
                                be32(0), be32(0)}));

  // The order of arguments here is timestamp, source, code, sub code, report level, argument type
  // and argument; setError puts the code fourth instead.
  m.setErrorWithData(kStamp, 5, 300, 2, 3, 2, 0xFFFFFFFF);
  m.setSequenceNumber(9);
  const message::RobotDriverMessage copy(m);
  const auto f = copy.getFields();
  EXPECT_EQ(f.timestamp, kStamp);
  EXPECT_EQ(f.source, 5);
  EXPECT_EQ(f.code, 300u);
  EXPECT_EQ(f.subCode, 2u);
  EXPECT_EQ(f.reportLevel, 3);
  EXPECT_EQ(f.argumentType, 2);
  EXPECT_EQ(f.argument, 0xFFFFFFFFu);
  EXPECT_EQ(f.text, nullptr);
  // The copy takes the sequence number too, although it is not part of the serialized bytes.
  EXPECT_EQ(copy.getSequenceNumber(), 9);
  EXPECT_EQ(serialized(copy), serialized(m));

  // setError drops an earlier argument.
  m.setError(kStamp, 5, 4, 301, 0);
  EXPECT_EQ(m.getArgumentType(), 0);
  EXPECT_EQ(m.getArgument(), 0u);

  // The other robot message type of the second constructor.
  message::RobotDriverMessage other(12, errorcodes::ErrorBase(1, 2), kStamp, 3, 1);
  // Byte 14 is the robot message type, here the 12 given to the constructor in place of the usual
  // 6.
  EXPECT_EQ(serialized(other)[14], 12);
}

TEST(RobotMessagesTest, SafetyModeMessageLayout) {
  message::SafetyModeMessage m;
  m.setTimestamp(kStamp);
  // Nothing set yet: safety mode 11 (undefined).
  EXPECT_EQ(serialized(m), cat({frame(32, 0xFE, 5), be32(0), be32(0), {11}, be32(0), be32(0)}));

  m.setFromError(kStamp, -2, 3, errorcodes::ErrorBase(209, 1, int32_t{-2}));
  // 32 is the frame, two words, the mode byte 3 and two more words. The signed argument -2 travels
  // as 0xFFFFFFFE under type 2.
  EXPECT_EQ(serialized(m), cat({frame(32, 0xFE, 5), be32(209), be32(1), {3}, be32(2), be32(0xFFFFFFFE)}));

  // A text argument is not sent as an address; set() drops the argument.
  static const char text[] = "text";
  m.setFromError(kStamp, -2, 9, errorcodes::ErrorBase(209, 2, text));
  EXPECT_EQ(m.getArgumentType(), 5);
  // The type still says text, but the argument word is 0, so no address of this process reaches a
  // client.
  EXPECT_EQ(m.getArgument(), 0u);
  m.set(kStamp, 7, 1, 0, 0);
  // set leaves nothing of the earlier error: the argument type 5 from the text is back to 0.
  EXPECT_EQ(serialized(m), cat({frame(32, 7, 5), be32(0), be32(0), {1}, be32(0), be32(0)}));
}

TEST(RobotMessagesTest, FirmwareUpdateMessageLayout) {
  message::FirmwareUpdateMessage m;
  m.setTimestamp(kStamp);
  // The payload is two bytes, the valid flag and the progress, so the length is 17. A new message
  // starts out valid with progress 0.
  EXPECT_EQ(serialized(m), cat({frame(17, 0xFE, 11), {1, 0}}));
  m.setProgress(0, 100);
  EXPECT_EQ(serialized(m), cat({frame(17, 0xFE, 11), {0, 100}}));
}

TEST(RobotMessagesTest, LogLines) {
  message::RobotDriverMessage driver(errorcodes::ErrorBase(271, 3), 0, -1, 2);
  message::SafetyModeMessage safety;
  safety.setTimestamp(123456);
  message::FirmwareUpdateMessage firmware;
  firmware.setProgress(1, 42);
  EXPECT_EQ(driver.toString(), "RobotDriverMessage: Code: 271 .. Argument: 3");
  EXPECT_EQ(safety.toString(), "SafetyModeMessage(\"123456");
  EXPECT_EQ(firmware.toString(), "FirmwareUpdateMessage(42");
}

TEST(RobotMessagesTest, SendWritesThePackageToTheSocket) {
  nettest::LoopbackPair pair;
  message::FirmwareUpdateMessage m;
  m.setTimestamp(kStamp);
  m.setProgress(1, 50);
  uint8_t scratch[message::Message::MAX_SIZE];
  int32_t retries = 3;
  ASSERT_TRUE(m.send(pair.client, scratch, retries, 1000));
  // TCP may deliver the bytes later or in pieces, so the test waits for all 17 before draining the
  // connection.
  ASSERT_TRUE(vktest::waitFor([&] { return pair.waitingAtConnection() >= 17; }));
  const std::string received = pair.drainConnection();
  // Built from iterators, since the package contains zero bytes that would end a C string.
  EXPECT_EQ(Bytes(received.begin(), received.end()), cat({frame(17, 0xFE, 11), {1, 50}}));
}

}  // namespace
