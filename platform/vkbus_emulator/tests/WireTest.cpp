/*
 * Pins down the exact bytes of the bus's wire format and how its decoders treat damaged input. The
 * layers nest: a payload sits in a message, a message in a package, a package in a data frame, and
 * a control frame carries such data frames behind a header. Literal byte strings stand beside the
 * round trips, because an encoder and a decoder that share a mistake would still agree with each
 * other. Byte order differs by layer: frame lengths and frame CRCs are big-endian, message CRCs
 * and the numbers inside payloads little-endian.
 */
#include "platform/vkbus_emulator/Wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform::vkbus;

namespace {

// Takes ints so that byte literals need no cast at each call; the cast keeps the low eight bits.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// One feed can complete several frames, so next() is called until it returns nothing.
std::vector<DecodedFrame> drain(FrameStreamDecoder& decoder) {
  std::vector<DecodedFrame> frames;
  while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
  return frames;
}

}  // namespace

TEST(VkBusWireTest, Crc32Mpeg2Vectors) {
  struct Case {
    Bytes input;
    uint32_t crc;
  };
  const std::string check = "123456789";
  const Case cases[] = {
      {Bytes(check.begin(), check.end()), 0x0376E6E7u},
      {Bytes{}, 0xFFFFFFFFu},
      // The two frame examples: the CRC over everything before it.
      {bytesOf({0x00, 0x00, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}), 0xF3581646u},
      {bytesOf({0x00, 0x00, 0x2F, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}), 0x3C6CC0A8u},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32Mpeg2(c.input.data(), c.input.size()), c.crc);

  // Continuing a CRC over a split input gives the CRC of the whole.
  const Bytes whole(check.begin(), check.end());
  // The third argument is the CRC so far: "1234" first, then "56789" continuing from it. This
  // works without undoing anything because this CRC has no final XOR, which is also why the empty
  // input above yields the start value 0xFFFFFFFF.
  EXPECT_EQ(crc32Mpeg2(whole.data() + 4, 5, crc32Mpeg2(whole.data(), 4)), 0x0376E6E7u);
}

TEST(VkBusWireTest, MessageExamplesComeOutByteForByte) {
  struct Case {
    BusMessage message;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x21, 0x80, 0x00, bytesOf({0x01})},
       bytesOf({0x01, 0x21, 0x80, 0x00, 0x01, 0xAA, 0xAA, 0xAA, 0x2D, 0xBD, 0x2F, 0x21})},
      // Special command 0x21 to node 3, device 6.
      {{0x63, 0x80, SPECIAL_COMMAND_TYPE, bytesOf({0x21})},
       bytesOf({0x01, 0x63, 0x80, 0xF0, 0x21, 0xAA, 0xAA, 0xAA, 0x14, 0x06, 0x91, 0x6A})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeMessage(c.message), c.expected);
    auto decoded = decodeMessage(c.expected.data(), c.expected.size());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->crcOk);
    EXPECT_EQ(decoded->message.destination, c.message.destination);
    EXPECT_EQ(decoded->message.type, c.message.type);
  }
  // The message CRC is the plain CRC-32/MPEG-2 over the word-reversed bytes.
  const Bytes reversed = bytesOf({0x00, 0x80, 0x21, 0x01, 0xAA, 0xAA, 0xAA, 0x01});
  // Each group of four bytes is turned round before the CRC: 01 21 80 00 is summed as 00 80 21 01.
  // The result 0x212FBD2D is stored low byte first, which gives the 2D BD 2F 21 that ends the
  // first example.
  EXPECT_EQ(crc32Mpeg2(reversed.data(), reversed.size()), 0x212FBD2Du);
}

TEST(VkBusWireTest, MessagePaddingAndCrcDetectsEveryFlippedByte) {
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u}) {
    BusMessage message{0x47, 0x80, 6, Bytes(length, 0x11)};
    const Bytes encoded = encodeMessage(message);
    // Rounds up to whole words. Five payload bytes take 2 words, so the message has 4 + 8 + 4 = 16
    // bytes, three of them padding; an empty payload leaves just the header and the CRC, 8 bytes.
    const size_t words = (length + 3) / 4;
    ASSERT_EQ(encoded.size(), 8 + 4 * words) << length;
    EXPECT_EQ(encoded[0], words);
    for (size_t i = 4 + length; i < 4 + 4 * words; ++i) EXPECT_EQ(encoded[i], 0xAA) << length;
    for (size_t i = 0; i < encoded.size(); ++i) {
      Bytes broken = encoded;
      // One flipped bit per byte, in turn through header, payload, padding and the CRC itself: the
      // padding is covered by the CRC too.
      broken[i] ^= 0x40;
      auto decoded = decodeMessage(broken.data(), broken.size());
      // A flipped word count makes the message longer than the buffer.
      if (decoded) {
        EXPECT_FALSE(decoded->crcOk) << "length " << length << " byte " << i;
      }
    }
  }
  // The word count is a single byte, so 255 words or 1020 payload bytes are the limit; 1021 would
  // round up to 256 words.
  EXPECT_THROW(encodeMessage({0, 0x80, 0, Bytes(1021, 0)}), std::length_error);
  EXPECT_NO_THROW(encodeMessage({0, 0x80, 0, Bytes(1020, 0)}));
}

TEST(VkBusWireTest, PackageRoundTripAndBrokenWordCounts) {
  const Bytes message = encodeMessage({0x21, 0x80, 0, bytesOf({1, 2, 3, 4})});
  const Bytes package = encodePackage(0x23, 0x80, message);
  ASSERT_EQ(package.size(), 16u);  // one payload word: word count 3
  // The package counts the whole message after its own four header bytes: header word, one payload
  // word and CRC word.
  EXPECT_EQ(package[0], 3);
  auto decoded = decodePackage(package.data(), package.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->destination, 0x23);
  EXPECT_EQ(decoded->source, 0x80);
  EXPECT_TRUE(decoded->message.crcOk);
  EXPECT_EQ(decoded->message.message.payload, bytesOf({1, 2, 3, 4}));

  Bytes tooLong = package;
  tooLong[0] = 4;  // claims more words than there are
  EXPECT_FALSE(decodePackage(tooLong.data(), tooLong.size()));
  Bytes disagrees = package;
  // Byte 4 is the message's own word count, just behind the package header. With 0 the message
  // would end after 8 bytes while the package still carries 12.
  disagrees[4] = 0;  // the message claims fewer words than the package carries
  EXPECT_FALSE(decodePackage(disagrees.data(), disagrees.size()));
  // The smallest package has 12 bytes, a 4-byte header and an empty 8-byte message, so 11 can
  // never hold one.
  EXPECT_FALSE(decodePackage(package.data(), 11));
}

TEST(VkBusWireTest, FrameExamplesComeOutByteForByte) {
  // Sync word, payload length in bytes, payload, then the CRC over all of that.
  EXPECT_EQ(encodeDataFrame(bytesOf({1, 2, 3, 4})),
            bytesOf({0x00, 0x00, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0xF3, 0x58, 0x16, 0x46}));
  // An empty header still goes out as four zero bytes, hence the length of 4 with no packages.
  EXPECT_EQ(encodeControlFrame({}, {}),
            bytesOf({0x00, 0x00, 0x2F, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x6C, 0xC0, 0xA8}));
}

TEST(VkBusWireTest, ControlFrameRoundTrip) {
  const Bytes header = bytesOf({0x78, 0x56, 0x34, 0x12});
  const std::vector<Bytes> packages = {
      encodePackage(0x80, 0x22, encodeMessage({0x80, 0x21, 0, Bytes(67, 1)})),
      encodePackage(0x80, 0x48, encodeMessage({0x80, 0x47, 6, Bytes(81, 2)})),
  };
  const Bytes frame = encodeControlFrame(header, packages);
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  decoder.feed(frame.data(), frame.size());
  auto frames = drain(decoder);
  ASSERT_EQ(frames.size(), 1u);
  // The header alone comes back as the payload; the packages are returned separately, already
  // stripped of the data frames around them.
  EXPECT_EQ(frames[0].payload, header);
  EXPECT_EQ(frames[0].nested, packages);
  EXPECT_FALSE(frames[0].nestedMalformed);
  EXPECT_EQ(frames[0].nestedCrcErrors, 0u);
  EXPECT_EQ(decoder.skippedBytes(), 0u);
}

TEST(VkBusWireTest, StreamDecoderResynchronises) {
  const Bytes a = encodeDataFrame(bytesOf({1, 2, 3, 4}));
  const Bytes b = encodeDataFrame(bytesOf({5, 6, 7, 8, 9}));
  Bytes badCrc = a;
  badCrc.back() ^= 0x01;
  // A sync word announcing more than the capacity.
  Bytes tooLong = bytesOf({0x00, 0x00, 0x1F, 0xFF, 0x00, 0x00, 0x00, 0x71});
  // A control frame on a data stream.
  const Bytes otherKind = encodeControlFrame({}, {});

  struct Case {
    const char* name;
    Bytes stream;
    size_t frames;
    uint64_t skipped;
  };
  // Rejected bytes count in full, sync word included: a bad CRC costs all 16 bytes of the frame.
  // The garbage ends in 00 00 1F, the beginning of a sync word, so the decoder must give up that
  // partial match and still catch the real one right behind it.
  const Case cases[] = {
      {"garbage before sync", concat(bytesOf({0xDE, 0xAD, 0x00, 0x00, 0x1F}), a), 1, 5},
      {"flipped CRC byte", concat(badCrc, b), 1, a.size()},
      {"two frames in one burst", concat(a, b), 2, 0},
      {"length above capacity", concat(tooLong, a), 1, tooLong.size()},
      {"frame of the other kind", concat(otherKind, a), 1, otherKind.size()},
  };
  for (const Case& c : cases) {
    // Frames and skip counts must not depend on how the stream is cut up, so the decoder has to
    // carry a half-read sync word, length or payload from one feed to the next.
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", fed byte by byte" : ", fed at once"));
      FrameStreamDecoder decoder(FrameKind::Data, PRIORITY_DATA_CAPACITY);
      std::vector<DecodedFrame> frames;
      if (byteByByte) {
        for (uint8_t byte : c.stream) {
          decoder.feed(&byte, 1);
          for (auto& f : drain(decoder)) frames.push_back(std::move(f));
        }
      } else {
        decoder.feed(c.stream.data(), c.stream.size());
        frames = drain(decoder);
      }
      ASSERT_EQ(frames.size(), c.frames);
      const long size = static_cast<long>(frames.back().payload.size());
      // Every stream ends in a good frame, so its payload lies directly before the last four CRC
      // bytes.
      EXPECT_EQ(frames.back().payload, Bytes(c.stream.end() - 4 - size, c.stream.end() - 4));
      EXPECT_EQ(decoder.skippedBytes(), c.skipped);
      EXPECT_FALSE(decoder.next());
    }
  }
}

TEST(VkBusWireTest, ControlFrameWithBrokenNestedContentIsFlagged) {
  const Bytes package = encodePackage(0x80, 0x22, encodeMessage({0x80, 0x21, 0, Bytes(4, 1)}));
  Bytes frame = encodeControlFrame({}, {package});
  // Flip a byte of the nested frame's CRC and fix the outer CRC.
  frame[frame.size() - 5] ^= 0x01;
  // Without a new outer CRC the whole frame would be skipped and the nested check never reached.
  putBe32(frame.data() + frame.size() - 4, crc32Mpeg2(frame.data(), frame.size() - 4));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  decoder.feed(frame.data(), frame.size());
  auto decoded = decoder.next();
  ASSERT_TRUE(decoded);
  // A bad nested CRC is only counted; the package is still delivered, so a caller has to look at
  // the count.
  EXPECT_EQ(decoded->nestedCrcErrors, 1u);
  ASSERT_EQ(decoded->nested.size(), 1u);

  // Trailing bytes that are no data frame.
  Bytes junk = encodeControlFrame({}, {package});
  junk.insert(junk.end() - 4, {0x01, 0x02, 0x03, 0x04});
  // The junk lies inside the payload, so the length grows by 4. This must come before the CRC is
  // computed, as the CRC covers the length field.
  putBe32(junk.data() + 4, getBe32(junk.data() + 4) + 4);
  putBe32(junk.data() + junk.size() - 4, crc32Mpeg2(junk.data(), junk.size() - 4));
  decoder.feed(junk.data(), junk.size());
  decoded = decoder.next();
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->nestedMalformed);
  // The good package ahead of the junk is kept.
  EXPECT_EQ(decoded->nested.size(), 1u);
}

TEST(VkBusWireTest, RobotControlPayloadsRoundTrip) {
  // The default joint command: 04 00 00 01, eight zero floats, 1.0.
  JointCommand joint;
  joint.bytes = {4, 0, 0, 1};
  joint.values[8] = 1.0f;
  Bytes expected = bytesOf({4, 0, 0, 1});
  // Four bytes plus eight zero floats of four bytes make 36; the ninth float, 1.0 in little-endian
  // order, brings the command to 40.
  expected.resize(36, 0);
  expected.insert(expected.end(), {0x00, 0x00, 0x80, 0x3F});
  EXPECT_EQ(encodeJointCommand(joint), expected);
  joint.values[0] = -1.5f;
  auto jointBack = decodeJointCommand(encodeJointCommand(joint));
  ASSERT_TRUE(jointBack);
  EXPECT_EQ(jointBack->bytes, joint.bytes);
  EXPECT_EQ(jointBack->values, joint.values);
  // One byte short of the 40 is refused.
  EXPECT_FALSE(decodeJointCommand(Bytes(39, 0)));

  ToolCommand tool;
  tool.byte0 = 3;
  tool.byte4 = 9;
  tool.byte8 = 1;
  tool.byte16 = 1;
  tool.word6 = true;
  tool.word8 = 115200;
  tool.byte36 = 0x24;
  tool.byte40 = 0x12;
  tool.word11 = 24.0f;
  tool.word12 = -0.25f;
  const Bytes toolBytes = encodeToolCommand(tool);
  ASSERT_EQ(toolBytes.size(), 19u);
  EXPECT_EQ(toolBytes[2], 0x01);
  EXPECT_EQ(toolBytes[3], 0x02);
  EXPECT_EQ(toolBytes[4], 0x02);
  EXPECT_EQ(getLe32(toolBytes.data() + 5), 115200u);
  // byte40 travels ahead of byte36, the reverse of what their names suggest.
  EXPECT_EQ(toolBytes[9], 0x12);
  EXPECT_EQ(toolBytes[10], 0x24);
  auto toolBack = decodeToolCommand(toolBytes);
  ASSERT_TRUE(toolBack);
  EXPECT_EQ(toolBack->byte16, 1);
  // byte12 was never set, so it must stay 0 while byte16 returns as 1; the decoder may not mix
  // them up.
  EXPECT_EQ(toolBack->byte12, 0);
  EXPECT_TRUE(toolBack->word6);
  EXPECT_EQ(toolBack->word12, -0.25f);

  JointStatus js;
  js.byte0 = 253;
  js.byte1 = 7;
  js.word1 = 42;
  js.word2 = -123456;
  // A different value in each slot makes swapped floats show, and halves are exact in binary, so
  // the comparisons below can be exact.
  for (size_t i = 0; i < js.words3to17.size(); ++i) js.words3to17[i] = static_cast<float>(i) * 0.5f;
  const Bytes jsBytes = encodeJointStatus(js);
  ASSERT_EQ(jsBytes.size(), 67u);
  EXPECT_EQ(static_cast<int32_t>(getLe32(jsBytes.data() + 3)), -123456);
  // The 15 floats start at offset 7, so the last one is at 7 + 14 * 4 = 63 and holds 14 * 0.5 =
  // 7.0. Such offsets are not aligned for a float.
  EXPECT_EQ(getLeFloat(jsBytes.data() + 63), 7.0f);  // the last float, at an odd offset
  auto jsBack = decodeJointStatus(jsBytes);
  ASSERT_TRUE(jsBack);
  EXPECT_EQ(jsBack->word2, js.word2);
  EXPECT_EQ(jsBack->words3to17, js.words3to17);

  ToolStatus ts;
  ts.byte0 = 253;
  ts.flags = 0x0301;
  ts.flags2 = 5;
  ts.floats[7] = 3.25f;
  ts.words20to23[0] = 0xA1B2C3D4u;
  ts.words24to27[3] = 77;
  ts.words4_3_2 = {4, 3, 2};
  const Bytes tsBytes = encodeToolStatus(ts);
  ASSERT_EQ(tsBytes.size(), 81u);
  EXPECT_EQ(getLe16(tsBytes.data() + 2), 0x0301);
  // The three words go out in array order at the end, so the last one, 2, fills bytes 77 to 80.
  EXPECT_EQ(getLe32(tsBytes.data() + 77), 2u);
  auto tsBack = decodeToolStatus(tsBytes);
  ASSERT_TRUE(tsBack);
  EXPECT_EQ(tsBack->floats, ts.floats);
  EXPECT_EQ(tsBack->words20to23, ts.words20to23);
  EXPECT_EQ(tsBack->words24to27, ts.words24to27);
  EXPECT_EQ(tsBack->words4_3_2, ts.words4_3_2);
}
