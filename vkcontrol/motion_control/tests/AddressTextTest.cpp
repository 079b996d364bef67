/*
 * Runs the address validators and the port parsers over tables of texts and compares each answer
 * with the expected one. The pointer forms get every table text from an allocation with nothing
 * behind its last character, so a memory checker can report a read too far. One table covers
 * addresses, host names and hosts with a port, a second the port alone. The last test passes
 * lengths shorter than the array, where the extra characters would change the answer if they
 * counted.
 */
#include "vkcontrol/motion_control/AddressText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A copy of the text in a buffer of exactly its length, with no terminating
// zero, so that a read past the end is a read past the allocation.
std::unique_ptr<char[]> unterminated(const std::string& text) {
  // An empty text still gets one byte, so the functions see length 0 with a usable pointer; length
  // 0 with a null pointer is checked separately below.
  auto buffer = std::make_unique<char[]>(text.size() == 0 ? 1 : text.size());
  std::memcpy(buffer.get(), text.data(), text.size());
  return buffer;
}

struct Case {
  const char* text;
  bool ipv4;
  bool hostName;
  bool hostAddress;
};

const std::string kLabel63(63, 'a');
const std::string kLabel64(64, 'a');

TEST(AddressText, CheckTable) {
  // 4294967296 is 2^32 and 4294967297 is 2^32 + 1: a 32-bit sum would wrap them to 0 and 1, both
  // acceptable values, so the range has to hold before the digits overflow.
  const Case cases[] = {
      {"10.0.0.1", true, false, true},
      {"010.000.000.001", true, false, true},
      {"255.255.255.255", true, false, true},
      {"10.0.0", false, false, false},         // two dots
      {"1..2.3", false, false, false},         // empty part
      {"256.1.1.1", false, false, false},
      {"1.2.3.4.5", false, false, false},
      {"1.2.3", false, false, false},          // digits and dots only
      {"4294967296.1.1.1", false, false, false},
      {"0010.000.000.001", false, false, false},  // 16 characters
      {"cell-7.line2", false, true, true},
      {"plc", false, true, true},
      {"-cell.line2", false, false, false},
      {"cell-.line2", false, false, false},
      {"cell..line2", false, false, false},
      {"cell.line2.", false, false, false},
      {"cell_7", false, false, false},
      {"10.0.0.2:502", false, false, true},
      {"cell-plc:65535", false, false, true},
      {"cell-plc:00502", false, false, true},
      {"10.0.0.2:0", false, false, false},
      {"10.0.0.2:65536", false, false, false},
      {"10.0.0.2:", false, false, false},      // empty port
      {":502", false, false, false},           // empty host
      {"10.0.0.2:502:1", false, false, false},
      {"10.0.0.2:+502", false, false, false},
      {"10.0.0.2:4294967297", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    const auto buffer = unterminated(text);
    EXPECT_EQ(net::isValidIpv4Address(text.size(), buffer.get()), c.ipv4) << text;
    EXPECT_EQ(net::isValidHostName(text.size(), buffer.get()), c.hostName) << text;
    EXPECT_EQ(net::isValidHostAddress(text.size(), buffer.get()), c.hostAddress) << text;
    EXPECT_EQ(modbuscomm::isValidHostAddress(text), c.hostAddress) << text;
  }
  // Label and name lengths.
  EXPECT_TRUE(net::isValidHostName(kLabel63 + ".x"));
  EXPECT_FALSE(net::isValidHostName(kLabel64 + ".x"));
  // The name grows from "a" by two characters a round, 1, 3, 5 up to 253, which is 127 labels of
  // one character. The extra "b" only turns the last label into "ab", so the refusal at 254 can
  // come from the total length alone.
  std::string longName;
  while (longName.size() < 253) longName += longName.empty() ? "a" : ".a";
  EXPECT_EQ(longName.size(), 253u);
  EXPECT_TRUE(net::isValidHostName(longName));
  EXPECT_FALSE(net::isValidHostName(longName + "b"));
  EXPECT_FALSE(net::isValidHostName(0, nullptr));
  EXPECT_FALSE(net::isValidHostAddress(0, nullptr));
}

TEST(AddressText, PortTexts) {
  struct PortCase {
    const char* text;
    int port;  // -1: no port
  };
  // Leading zeros are read as decimal, so "080" is 80, and up to five characters may be used.
  const PortCase cases[] = {{"080", 80},     {"1", 1},       {"65535", 65535}, {"00001", 1}, {"123456", -1},
                            {"0", -1},       {"65536", -1},  {"", -1},         {"-1", -1},   {"12a", -1},
                            {" 502", -1},    {"99999", -1}};
  for (const PortCase& c : cases) {
    const std::string text = c.text;
    const auto buffer = unterminated(text);
    const std::optional<uint16_t> port = net::parsePort(text.size(), buffer.get());
    EXPECT_EQ(port.has_value(), c.port >= 0) << text;
    if (port) {
      EXPECT_EQ(*port, c.port) << text;
    }
    EXPECT_EQ(net::isValidPortText(text.size(), buffer.get()), c.port >= 0) << text;
    EXPECT_EQ(net::parsePortNumber(text.size(), buffer.get()), port) << text;
  }
}

// Only `length` characters count, whatever follows them.
TEST(AddressText, ReadsOnlyTheGivenLength) {
  // Fourteen characters end in port 65535, the largest allowed; the fifteenth makes it 655359.
  const char text[] = "cell-plc:655359";  // 15 characters, the last one outside
  EXPECT_TRUE(net::isValidHostAddress(14, text));
  EXPECT_FALSE(net::isValidHostAddress(15, text));
  const char address[] = {'1', '0', '.', '0', '.', '0', '.', '1', '9', '9', '9'};  // no terminating zero
  EXPECT_TRUE(net::isValidIpv4Address(8, address));
  EXPECT_FALSE(net::isValidIpv4Address(sizeof address, address));
  const char port[] = {'5', '0', '2', '7'};
  EXPECT_EQ(net::parsePort(3, port), std::optional<uint16_t>(502));
  EXPECT_EQ(net::parsePort(4, port), std::optional<uint16_t>(5027));
}

}  // namespace
