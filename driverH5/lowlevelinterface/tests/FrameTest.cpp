#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "driverH5/lowlevelinterface/FrameCrc.h"
#include "driverH5/lowlevelinterface/XillyProtocol.h"
#include "driverH5/lowlevelinterface/tests/FakeDevices.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "utility/Log.h"

using namespace lowlevelinterface::charinterface;
using lowlevelinterface::TransmitErrorException;
using llitest::Bytes;

namespace {

Bytes hexBytes(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size() + 1; i += 3) b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

struct Parsed {
  int result;
  uint32_t length;
  int kind;
  Bytes payload;
};

Parsed parse(XillyProtocolReader& reader, uint32_t destinationSize = 1024) {
  Bytes dest(destinationSize + 8, 0xEE);  // guard bytes behind the destination
  uint32_t length = 0;
  int kind = -1;
  const int r = reader.parseFrame(dest.data(), destinationSize, length, kind);
  for (size_t i = destinationSize; i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xEE) << "written past destination";
  return {r, length, kind, r == 1 ? Bytes(dest.begin(), dest.begin() + length) : Bytes{}};
}

}  // namespace

TEST(FrameCrcTest, ExamplesMatchBoostAndTheWriter) {
  const Bytes dataExample = hexBytes("00 00 1F FF 00 00 00 04 01 02 03 04 F3 58 16 46");
  const Bytes controlExample = hexBytes("00 00 2F FF 00 00 00 04 00 00 00 00 3C 6C C0 A8");
  for (const Bytes* example : {&dataExample, &controlExample}) {
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> boostCrc;
    boostCrc.process_bytes(example->data(), example->size() - 4);
    EXPECT_EQ(boostCrc.checksum(), llitest::getBe32(*example, example->size() - 4));
    EXPECT_EQ(FrameCrc::mpeg2().compute(example->data(), example->size() - 4), boostCrc.checksum());
  }

  llitest::MemoryWriter device;
  XillyProtocolWriter writer(device, 64);
  const uint8_t payload[] = {1, 2, 3, 4};
  writer.push(payload, 4, FRAME_KIND_DATA);
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(llitest::hex(device.written), llitest::hex(dataExample));

  device.written.clear();
  writer.push(nullptr, 0, FRAME_KIND_CONTROL);
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(llitest::hex(device.written), llitest::hex(controlExample));
}

TEST(FrameWriter, CapacityLimitsAndEmptyFlush) {
  llitest::MemoryWriter device;
  XillyProtocolWriter writer(device, 100);
  EXPECT_FALSE(writer.flush());
  writer.push(nullptr, 0, FRAME_KIND_CONTROL);  // count 12
  EXPECT_NO_THROW(writer.push(nullptr, 88, FRAME_KIND_DATA));
  try {
    writer.push(nullptr, 1, FRAME_KIND_DATA);
    FAIL();
  } catch (const TransmitErrorException& e) {
    EXPECT_STREQ(e.what(), "Attempted to push payload length 1 that was larger than free space 0");
  }
  XillyProtocolWriter fresh(device, 100);
  fresh.push(nullptr, 0, FRAME_KIND_CONTROL);
  try {
    fresh.push(nullptr, 89, FRAME_KIND_DATA);
    FAIL();
  } catch (const TransmitErrorException& e) {
    EXPECT_STREQ(e.what(), "Attempted to push payload length 89 that was larger than free space 88");
  }
  EXPECT_THROW(fresh.push(nullptr, 101, FRAME_KIND_CONTROL), TransmitErrorException);
  // A control frame whose header data fills the capacity leaves no room.
  fresh.push(nullptr, 100, FRAME_KIND_CONTROL);
  EXPECT_THROW(fresh.push(nullptr, 0, FRAME_KIND_DATA), TransmitErrorException);
}

TEST(FrameWriter, InterruptedFlushResumesWithoutRecomputingTheFrame) {
  llitest::MemoryWriter device;
  device.budget = 0;  // the first write is interrupted before any byte
  XillyProtocolWriter writer(device, 64);
  writer.push(nullptr, 0, FRAME_KIND_CONTROL);
  const uint8_t p[] = {1, 2, 3, 4};
  writer.push(p, 4, FRAME_KIND_DATA);
  EXPECT_FALSE(writer.flush());
  device.budget = 10;
  EXPECT_FALSE(writer.flush());
  device.budget = -1;
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(device.written, llitest::controlFrame({}, {llitest::dataFrame({1, 2, 3, 4})}));
}

TEST(FrameReader, ResynchronisesOverGarbageAndBadCrcThenReturnsBurstFrames) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 1032);
  Bytes bad = llitest::dataFrame({9, 9, 9, 9});
  bad[bad.size() - 1] ^= 0x01;  // flipped CRC byte
  device.feed({0x12, 0x00, 0x00, 0x1F, 0x34, 0x00});
  device.feed(bad);
  // Two good frames in one burst.
  Bytes burst = llitest::dataFrame({1, 2, 3});
  const Bytes second = llitest::dataFrame({4, 5, 6, 7, 8});
  burst.insert(burst.end(), second.begin(), second.end());
  device.feed(burst);

  ASSERT_EQ(reader.readFrame(true), 1);
  Parsed p = parse(reader);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.kind, FRAME_KIND_DATA);
  EXPECT_EQ(p.payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(parse(reader).result, 0);

  ASSERT_EQ(reader.readFrame(true), 1);
  p = parse(reader);
  EXPECT_EQ(p.payload, (Bytes{4, 5, 6, 7, 8}));
  EXPECT_EQ(parse(reader).result, 0);
  // Nothing more: the device read returns 0 (interrupted) and so does readFrame.
  EXPECT_EQ(reader.readFrame(true), 0);
  EXPECT_TRUE(device.data.empty());
}

// A resynchronisation can leave more than the accepted frame in the buffer:
// here a frame with a bad CRC whose announced length spans two good frames,
// all in one device read. Both good frames come out of two parseFrame calls.
TEST(FrameReader, TwoFramesHeldAfterOneReadComeOutOfTwoParseCalls) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 1032);
  const Bytes first = llitest::dataFrame({1, 2, 3});
  const Bytes second = llitest::dataFrame({4, 5, 6, 7, 8});
  Bytes inner = first;
  inner.insert(inner.end(), second.begin(), second.end());
  Bytes spanning = llitest::dataFrame(inner);
  spanning.back() ^= 0x01;  // its CRC fails
  device.feed(spanning);

  ASSERT_EQ(reader.readFrame(true), 1);
  EXPECT_EQ(parse(reader).payload, (Bytes{1, 2, 3}));
  const Parsed p = parse(reader);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.kind, FRAME_KIND_DATA);
  EXPECT_EQ(p.payload, (Bytes{4, 5, 6, 7, 8}));
  EXPECT_EQ(parse(reader).result, 0);  // the 4 bytes left are no frame yet
  EXPECT_TRUE(device.data.empty());
}

// Frames held after the one readFrame accepted are checked too: a data frame
// with a bad CRC, or a control frame (whose CRC and nested frames no one
// checked), is not handed out, and the next readFrame resynchronises past it
// to the good frame behind it.
TEST(FrameReader, HeldFrameThatIsNotAGoodDataFrameIsNotHandedOut) {
  Bytes badCrc = llitest::dataFrame({6, 6});
  badCrc.back() ^= 0x01;
  const Bytes control = llitest::controlFrame({9, 9, 9, 9}, {});
  for (const Bytes& notGood : {badCrc, control}) {
    llitest::ScriptedReader device;
    XillyProtocolReader reader(device, 1032);
    Bytes burst = llitest::dataFrame({1, 2, 3});
    const Bytes good = llitest::dataFrame({7, 8});
    burst.insert(burst.end(), notGood.begin(), notGood.end());
    burst.insert(burst.end(), good.begin(), good.end());
    device.feed(burst);

    ASSERT_EQ(reader.readFrame(true), 1);
    EXPECT_EQ(parse(reader).payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(parse(reader).result, 0);
    ASSERT_EQ(reader.readFrame(true), 1);
    const Parsed p = parse(reader);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.kind, FRAME_KIND_DATA);
    EXPECT_EQ(p.payload, (Bytes{7, 8}));
  }
}

TEST(FrameReader, LengthAboveCapacityResynchronisesSilently) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 16);
  utility::LogCapture capture;
  Bytes oversize;
  llitest::putBe32(oversize, 0x00001FFF);
  llitest::putBe32(oversize, 17);
  device.feed(oversize);
  device.feed(llitest::dataFrame({7}));
  ASSERT_EQ(reader.readFrame(true), 1);
  EXPECT_EQ(parse(reader).payload, (Bytes{7}));
  EXPECT_TRUE(capture.lines().empty());
  // A control frame of the other kind is skipped when data is wanted.
  device.feed(llitest::controlFrame({1, 2, 3, 4}, {}));
  device.feed(llitest::dataFrame({8}));
  ASSERT_EQ(reader.readFrame(true), 1);
  EXPECT_EQ(parse(reader).payload, (Bytes{8}));
}

TEST(FrameReader, PayloadLongerThanDestinationIsDroppedWithALog) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 1032);
  utility::LogCapture capture;
  device.feed(llitest::dataFrame(Bytes(1030, 0x5A)));
  ASSERT_EQ(reader.readFrame(true), 1);
  EXPECT_EQ(parse(reader, 1024).result, 0);
  EXPECT_TRUE(capture.contains("does not fit the destination of 1024 bytes"));
}

TEST(FrameReader, ControlFrameWithNestedFrames) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 2688);
  device.feed({0xFF, 0x00});  // garbage first
  device.feed(llitest::controlFrame({0x10, 0x20, 0x30, 0x40},
                                    {llitest::dataFrame({1, 1, 1, 1}), llitest::dataFrame({2, 2})}));
  ASSERT_EQ(reader.readFrame(false), 1);
  Parsed p = parse(reader);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.kind, FRAME_KIND_CONTROL);
  EXPECT_EQ(p.payload, (Bytes{0x10, 0x20, 0x30, 0x40}));
  p = parse(reader);
  EXPECT_EQ(p.kind, FRAME_KIND_DATA);
  EXPECT_EQ(p.payload, (Bytes{1, 1, 1, 1}));
  p = parse(reader);
  EXPECT_EQ(p.kind, FRAME_KIND_DATA);
  EXPECT_EQ(p.payload, (Bytes{2, 2}));
  EXPECT_EQ(parse(reader).result, 0);  // the outer CRC is not a frame
}

TEST(FrameReader, MalformedControlContentIsDiscarded) {
  llitest::ScriptedReader device;
  XillyProtocolReader reader(device, 2688);
  // Header data length larger than the frame, but a correct outer CRC.
  Bytes f;
  llitest::putBe32(f, 0x00002FFF);
  llitest::putBe32(f, 8);
  llitest::putBe32(f, 200);
  llitest::putBe32(f, 0);
  llitest::putBe32(f, llitest::bitwiseCrc(f));
  device.feed(f);
  ASSERT_EQ(reader.readFrame(false), 1);
  EXPECT_EQ(parse(reader).result, -1);
  // Nested bytes that are not a frame.
  device.feed(llitest::controlFrame({}, {Bytes{1, 2, 3, 4, 5, 6, 7, 8}}));
  ASSERT_EQ(reader.readFrame(false), 1);
  EXPECT_EQ(parse(reader).kind, FRAME_KIND_CONTROL);
  EXPECT_EQ(parse(reader).result, -1);
}
