// Byte layout of the runtime's program-state messages: the key message, the
// break point hit, the thread-label chunks and the serialised package.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/BreakPointHitMessage.h"
#include "message/KeyMessage.h"
#include "message/SerializedMessage.h"
#include "message/ThreadLabelMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes serialized(const message::Message& m) {
  uint8_t buffer[message::Message::MAX_SIZE];
  const size_t n = m.serialize(buffer);
  return Bytes(buffer, buffer + n);
}

// Reads four bytes, highest first: 00 00 00 2A gives 42. There is no bounds check, so at + 3 must
// lie inside b; the tests assert the size before they call it.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

TEST(RuntimeMessagesTest, KeyMessage) {
  message::KeyMessage m;
  m.setTimestamp(0x0102030405060708ull);
  m.set("PROGRAM_XXX_STARTED", "main", 5, -2);
  const Bytes b = serialized(m);
  // 24 fixed bytes, 19 of title and 4 of text make 47. The title's length is stored at byte 23,
  // while the text has no length field and simply runs to the end of the package.
  ASSERT_EQ(b.size(), 24u + 19u + 4u);
  EXPECT_EQ(be32(b, 0), b.size());
  EXPECT_EQ(b[4], 20);
  // The timestamp fills bytes 5 to 12, highest byte first, so its first and last byte prove both
  // position and order.
  EXPECT_EQ(b[5], 0x01);
  EXPECT_EQ(b[12], 0x08);
  EXPECT_EQ(b[13], 253);
  EXPECT_EQ(b[14], 7);
  EXPECT_EQ(be32(b, 15), 5u);
  // -2 travels as its two's complement bit pattern.
  EXPECT_EQ(be32(b, 19), 0xFFFFFFFEu);
  EXPECT_EQ(b[23], 19);
  EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 43), "PROGRAM_XXX_STARTED");
  EXPECT_EQ(std::string(b.begin() + 43, b.end()), "main");
  EXPECT_EQ(m.toString(), "KeyMessage(\"PROGRAM_XXX_STARTED\", \"main\", 5, -2)");
}

TEST(RuntimeMessagesTest, KeyMessageCutsTitleAndText) {
  const std::string longText(200, 'a');
  message::KeyMessage m(longText.c_str());
  EXPECT_EQ(std::strlen(m.getTitle()), 63u);
  EXPECT_STREQ(m.getText(), "");
  // A null title counts as an empty one, so the package shrinks to the 24 fixed bytes plus the 63
  // characters kept of the text.
  m.set(nullptr, longText.c_str(), 0, 0);
  EXPECT_STREQ(m.getTitle(), "");
  EXPECT_EQ(std::strlen(m.getText()), 63u);
  EXPECT_EQ(serialized(m).size(), 24u + 63u);
}

TEST(RuntimeMessagesTest, BreakPointHit) {
  message::BreakPointHitMessage m;
  // -1 stands for no break point until set() is called.
  EXPECT_EQ(m.getIdentifier(), -1);
  m.set(42);
  const Bytes b = serialized(m);
  ASSERT_EQ(b.size(), message::BreakPointHitMessage::PACKAGE_LENGTH);
  EXPECT_EQ(b[14], 15);
  EXPECT_EQ(be32(b, 15), 42u);
  EXPECT_EQ(m.toString(), "BreakPointHitMessage: 42");
}

// Stub source of names: thread 1 is called "one", other threads have an empty name, and each label
// reads "L". The strings are members because the interface returns references, which must outlive
// the call.
class Names : public message::IThreadLabelMessageGenerator {
 public:
  int32_t labelPosition(int32_t) const override { return -1; }
  int32_t threadId(int32_t i) const override { return i; }
  const std::string& threadName(int32_t i) const override { return i == 1 ? one : none; }
  const std::string& labelText(int32_t) const override { return label; }
  int32_t currentLabel(int32_t) const override { return -1; }
  int32_t threadIdInSlot(int32_t) const override { return -1; }
  std::string one = "one", none, label = "L";
};

TEST(RuntimeMessagesTest, ThreadLabelChunksAndTheirPackage) {
  Names names;
  message::ThreadLabelMessages labels(&names);
  uint8_t scratch[message::Message::MAX_SIZE];
  // Labels go out in chunks through serializeFrom(), so the plain serialize() has to refuse.
  EXPECT_THROW(labels.serialize(scratch), std::logic_error);
  labels.setThread(2, 0, 1);
  labels.setThread(60, 0, 1);  // no such slot
  labels.setThread(5, -1, 1);  // no label: not sent
  const auto written = labels.serializeFrom(0, scratch);
  EXPECT_EQ(written.second, -1);
  const Bytes b(scratch, scratch + written.first);
  // Just slot 2 is sent: 15 header bytes, three 32-bit fields (thread id, name length, label
  // length), then "one" and "L", 31 in all. Each text directly follows its own length, which puts
  // the label's length at 26 and its character at 30.
  ASSERT_EQ(b.size(), 15u + 12u + 3u + 1u);
  EXPECT_EQ(b[14], 14);
  EXPECT_EQ(be32(b, 15), 1u);
  EXPECT_EQ(be32(b, 19), 3u);
  EXPECT_EQ(std::string(b.begin() + 23, b.begin() + 26), "one");
  EXPECT_EQ(be32(b, 26), 1u);
  EXPECT_EQ(b[30], 'L');

  message::SerializedMessage package;
  std::memcpy(package.buffer(), scratch, written.first);
  package.setLength(written.first);
  EXPECT_EQ(package.getRobotMessageType(), 14);
  // The source byte is read as signed, so 253 comes back as -3.
  EXPECT_EQ(package.getSource(), static_cast<int8_t>(253));
  EXPECT_EQ(serialized(package), b);
  EXPECT_EQ(package.toString(), "SerializedMessage(type: 20 length: 31)");
  labels.clear();
  EXPECT_EQ(labels.labelOf(2), -1);
  EXPECT_EQ(labels.threadOf(2), -1);
}

}  // namespace
