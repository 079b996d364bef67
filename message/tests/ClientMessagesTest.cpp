// Byte layouts of the client messages and their bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "message/ModbusInfoMessage.h"
#include "message/RequestValueMessage.h"
#include "message/RuntimeExceptionMessage.h"
#include "message/SafetyModeMessage.h"
#include "message/FirmwareUpdateMessage.h"
#include "message/SafetyVersionMessage.h"
#include "message/TextMessage.h"
#include "message/VADATextMessage.h"
#include "message/VarMessage.h"
#include "message/VersionMessage.h"
#include "message/VkControlInfoMessage.h"
#include "vkcontrol/modbuscomm/IModbusStatusReport.h"

namespace {

// Widens each shifted byte to unsigned first: a plain uint8_t would become int, and a top byte of
// 128 or more would be shifted into the sign bit.
int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// Member order matters here. bytes is declared first, so it is zeroed before the initializer of
// length calls serialize to fill it; with the two swapped, the zeroing would wipe the package.
struct Package {
  explicit Package(const message::Message& m) : length(m.serialize(bytes)) {}
  uint8_t bytes[message::Message::MAX_SIZE] = {};
  size_t length;
  // from must not exceed length, as the unsigned subtraction would wrap to a huge count.
  std::string text(size_t from) const { return std::string(reinterpret_cast<const char*>(bytes) + from, length - from); }
};

// The expected lengths start from the 15 byte frame of package type 20: "hello" gives 15 + 5 = 20,
// and the exception 15 + two int32 + 3 letters = 26.
TEST(ClientMessages, FramesLengthsAndTypes) {
  struct Case {
    const char* name;
    Package package;
    size_t length;
    uint8_t packageType;
    int8_t messageType;  // byte 14 for package type 20
  } cases[] = {
      {"empty text", Package(message::TextMessage("")), 15, 20, 0},
      {"text", Package(message::TextMessage("hello")), 20, 20, 0},
      {"safety version", Package(message::SafetyVersionMessage(3)), 24, 20, 12},
      {"runtime exception", Package(message::RuntimeExceptionMessage(4, 9, "bad")), 26, 20, 10},
      {"info, empty suffix", Package(message::VkControlInfoMessage(7, 8, 9, "", "2026", false)), 41, 20, 17},
      {"VADA text", Package(message::VADATextMessage("src", "hi", 2)), 23, 20, 13},
      {"modbus empty", Package(message::ModbusInfoMessage()), 9, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.package.length, c.length) << c.name;
    EXPECT_EQ(static_cast<size_t>(be32(c.package.bytes)), c.package.length) << c.name;
    EXPECT_EQ(c.package.bytes[4], c.packageType) << c.name;
    // The Modbus package has only 9 bytes, so byte 14 lies outside it and holds just the zero fill
    // of Package.
    if (c.packageType == 20) {
      EXPECT_EQ(static_cast<int8_t>(c.package.bytes[14]), c.messageType) << c.name;
    }
  }
}

TEST(ClientMessages, InfoVersionAndVariablePayloads) {
  Package info{message::VkControlInfoMessage(7, 8, 9, "", "2026-01", true)};
  EXPECT_EQ(info.bytes[27], 0);
  EXPECT_EQ(info.bytes[28], 0);
  // With an empty suffix the date length follows at once. The 7 letters then fill offsets 31 to
  // 37, which puts the constant 1 at 38 and the simulated flag at 39.
  EXPECT_EQ(info.bytes[29] * 256 + info.bytes[30], 7);  // date length at offset 29
  EXPECT_EQ(info.bytes[38], 1);
  EXPECT_EQ(info.bytes[39], 1);  // simulated

  Package version{message::VersionMessage("VkControl", 76, 20, 31, "Dec 19 2026")};
  // The name length 9 shifts all later fields: major at 16 + 9 = 25, minor at 26, patch at 27,
  // build number at 31 and the date at 35.
  EXPECT_EQ(version.bytes[15], 9);
  EXPECT_EQ(version.text(16).substr(0, 9), "VkControl");
  EXPECT_EQ(version.bytes[25], 76);
  EXPECT_EQ(version.bytes[26], 20);
  EXPECT_EQ(be32(version.bytes + 27), 31);
  EXPECT_EQ(be32(version.bytes + 31), 0);
  EXPECT_EQ(version.text(35), "Dec 19 2026");

  message::VarMessage var;
  var.set("speed", "0.5");
  Package v{var};
  EXPECT_EQ(v.bytes[4], 25);
  EXPECT_EQ(v.bytes[13], 2);
  // Only the name carries a length, 5 for "speed"; the value runs from there to the end of the
  // package.
  EXPECT_EQ(v.bytes[14], 5);
  EXPECT_EQ(v.text(15), "speed0.5");
}

TEST(ClientMessages, RequestIdsAreTheOnesSetReturned) {
  // Two requests made before either is sent keep their own ids.
  message::PopupMessage first;
  message::RequestValueMessage second;
  // Both ids are taken before either message is serialized, so an id drawn during serialize, or
  // one shared by the two messages, would fail below.
  const int32_t firstId = first.set("Continue?", "Title", true, false, true);
  const int32_t secondId = second.set("Value?", 1);
  EXPECT_NE(firstId, secondId);
  Package a{first};
  Package b{second};
  EXPECT_EQ(be32(a.bytes + 15), firstId);
  EXPECT_EQ(be32(a.bytes + 19), 8);
  EXPECT_EQ(a.bytes[23], 1);
  EXPECT_EQ(a.bytes[25], 1);
  // The title length, 5, is what separates title from question, as the two texts follow each other
  // without a delimiter.
  EXPECT_EQ(a.bytes[26], 5);
  EXPECT_EQ(a.text(27), "TitleContinue?");
  EXPECT_EQ(be32(b.bytes + 15), secondId);
  EXPECT_EQ(be32(b.bytes + 19), 1);

  // Ids taken on many threads at once are all different.
  std::vector<int32_t> ids(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own message and writes its own 1000 slots, thread 2 for example 2000
      // to 2999, so the vector needs no lock.
      message::RequestValueMessage m;
      for (int i = 0; i < 1000; ++i) ids[static_cast<size_t>(t * 1000 + i)] = m.set("q", 0);
    });
  for (auto& th : threads) th.join();
  std::sort(ids.begin(), ids.end());
  // Sorting puts equal ids side by side, so a single search for equal neighbours finds a duplicate
  // from whichever threads.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(ClientMessages, TextsAreCutToTheirBuffers) {
  const std::string longText(2000, 'x');
  EXPECT_EQ(Package(message::TextMessage(longText.c_str())).length, 15u + 255u);
  // A null text is replaced by a default one. It starts at 23, after the frame and two int32.
  EXPECT_EQ(Package(message::RuntimeExceptionMessage(0, 0, nullptr)).text(23), "Non-specified Error Message.");
  EXPECT_EQ(message::VADATextMessage::levelName(4), std::string("fault"));
  EXPECT_EQ(message::VADATextMessage::levelName(5), std::string("unknown_type"));
  EXPECT_EQ(message::VADATextMessage("s", "t", 3).toString(), "ContributedMessage(\"s\", \"t\", violation)");
}

TEST(ClientMessages, ModbusReportAndItsEmptyForm) {
  // Writes four bytes whatever count says, so the test can claim a size without filling it.
  struct Report : modbuscomm::IModbusStatusReport {
    int buildSignalStatus(uint8_t* buffer, int capacity) override {
      EXPECT_EQ(capacity, 1411);
      std::memset(buffer, 0xAB, 4);
      return count;
    }
    int count = 4;
  } report;
  message::ModbusInfoMessage info;
  info.update(&report);
  Package empty{info};
  EXPECT_EQ(empty.length, 9u);
  // A count of 4 is treated as empty: the word reads 0 and not the 0xAB bytes the report wrote.
  // With 6 the report is kept, and 5 + 6 gives length 11.
  EXPECT_EQ(be32(empty.bytes + 5), 0);
  report.count = 6;
  info.update(&report);
  EXPECT_EQ(Package(info).length, 11u);
  report.count = 5000;  // a report that claims more than its room counts as empty
  info.update(&report);
  EXPECT_EQ(Package(info).length, 9u);
}

TEST(ClientMessages, SafetyModeComparisonAndFirmwareProgress) {
  message::SafetyModeMessage a;
  message::SafetyModeMessage b;
  a.set(1, -2, 3, 200, 1);
  // Only the timestamps differ, 1 against 999; the later call changes the last argument alone,
  // which must break the equality.
  b.set(999, -2, 3, 200, 1);
  EXPECT_TRUE(a.sameButTimestamp(b));
  b.set(999, -2, 3, 200, 2);
  EXPECT_FALSE(a.sameButTimestamp(b));
  message::FirmwareUpdateMessage f;
  EXPECT_TRUE(f.isValid());
  f.clear();
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(f.getProgress(), 0);
}

}  // namespace

#include <stdexcept>

#include "message/GlobalVariablesSetupMessage.h"

namespace {

TEST(GlobalVariablesSetup, NamesAreChunkedAndAnOverlongNameIsCut) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("variable_" + std::to_string(i));
  names.push_back(std::string(3000, 'n'));  // cannot fit an empty package
  names.push_back("last");
  message::GlobalVariablesSetupMessage setup(&names, 77);
  uint8_t buffer[message::Message::MAX_SIZE] = {};
  size_t index = 0;
  std::vector<std::string> seen;
  int packages = 0;
  while (index < names.size()) {
    const auto [next, length] = setup.serializeFrom(index, buffer);
    ASSERT_GT(next, index);  // every call makes progress
    ASSERT_LE(length, 1415u);
    EXPECT_EQ(static_cast<size_t>(be32(buffer)), length);
    EXPECT_EQ(buffer[4], 25);
    EXPECT_EQ(buffer[13], 0);
    // Bytes 14 and 15 hold the index of the package's first name, high byte first.
    EXPECT_EQ(size_t(buffer[14]) * 256 + buffer[15], index);
    std::string body(reinterpret_cast<const char*>(buffer) + 16, length - 16);
    // Only names closed by a line feed are collected, so an unterminated one would leave seen too
    // short for the size check below.
    for (size_t at = 0, feed; (feed = body.find('\n', at)) != std::string::npos; at = feed + 1)
      seen.push_back(body.substr(at, feed - at));
    index = next;
    ++packages;
  }
  ASSERT_EQ(seen.size(), names.size());  // indices stay aligned
  // The cut name fills a package alone: 1415 less the 16 byte header and its line feed leaves 1398
  // letters.
  EXPECT_EQ(seen[200].size(), 1415u - 17u);
  EXPECT_EQ(seen.back(), "last");
  // The 200 short names need 2490 bytes with their feeds, more than the 1399 one package can take,
  // and the cut name needs a package of its own.
  EXPECT_GE(packages, 3);
  EXPECT_EQ(setup.serializeFrom(names.size(), buffer).second, 16u);
  EXPECT_THROW(setup.serialize(buffer), std::runtime_error);
}

}  // namespace
