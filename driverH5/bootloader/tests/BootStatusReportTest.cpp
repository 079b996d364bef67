// The boot status report against golden texts: the header, the device rows
// of every group form, state words and version texts.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driverH5/bootloader/BootStatusReport.h"
#include "driverH5/bootloader/tests/StatusProviderFakes.h"

namespace {

using namespace boottest;
using bootloader::formatBootStateText;
using bootloader::formatBootStatus;

// Frames the title line. It breaks only between the column groups, whereas the separator further
// down also marks the single columns; both have the same width.
const std::string BORDER =
    "+------------------++---------------++---------------------------------------++-------------------------------"
    "--------++----------------------+";
const std::string TITLE =
    "|      Board       ||    Device     ||              Bootloader               ||              Application      "
    "        ||        Status        |";
const std::string SUBTITLE =
    "| Rev | Type | MCU || Node | ID | L || Type       | Version       | CRC      || Type       | Version       | "
    "CRC      ||                      |";
// Closes the header and is written again after each node, so it appears in the text even when
// there are no device rows.
const std::string SEPARATOR =
    "+-----+------+-----++------+----+---++------------+---------------+----------++------------+---------------+--"
    "--------++----------------------+";

// The text cut at "\r\n"; every line must end so.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find("\r\n", from);
    EXPECT_NE(at, std::string::npos) << "a line without \\r\\n at " << from;
    // An unterminated rest has already failed the expectation and ends the loop here. Without the
    // break, npos + 2 would wrap round to 1 and the search would start over without end.
    if (at == std::string::npos) break;
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return lines;
}

// Gives the eight lines that come before the first row; only the overall status differs between
// tests.
std::vector<std::string> header(const std::string& overall) {
  return {"------------ Bootstatus ------------", "Overall bootloader status: " + overall, "", BORDER, TITLE, BORDER,
          SUBTITLE, SEPARATOR};
}

}  // namespace

TEST(BootStatusReportTest, WithoutNodesTheHeaderAndOneSeparator) {
  FakeStatusProvider provider;
  std::vector<std::string> expected = header("Booted");
  // The header already ends with a separator, so an empty report shows two in a row.
  expected.push_back(SEPARATOR);
  const std::string text = formatBootStatus(provider);
  EXPECT_EQ(linesOf(text), expected);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // The overall line takes the overall progress.
  provider.state = bootloader::STATE_BOOTLOADING;
  // Progress is shown with one decimal, so 12.34 becomes 12.3, and it appears only because the
  // state is bootloading.
  provider.progress = 12.34;
  EXPECT_EQ(linesOf(formatBootStatus(provider))[1], "Overall bootloader status: Bootloading (12.3%)");
}

TEST(BootStatusReportTest, DeviceRowsOfEveryGroupAndASeparatorPerNode) {
  FakeStatusProvider provider;
  provider.state = bootloader::STATE_BOOTLOADING;
  provider.progress = 37.5;
  auto joint = std::make_shared<FakeBootNode>(2, 2);
  auto a = std::make_shared<FakeBootDevice>(2, 2, bootloader::STATE_BOOTLOADING);
  // The board values are type, MCU and revision, though the row prints the revision first. A
  // validated device gets the star in column L, 375 of 1000 bytes gives 37.5%, and the null main
  // version fills its whole group with Invalid.
  a->board(2, 0, 3).validated(true).progress(375, 1000).versions(version(0, 1, 2, 3, 0x1A2B), nullptr);
  // The slot is the position of the device: ids 1, 2 and 4 belong to slots 0, 1 and 2, so this is
  // device 2.
  joint->devices[1] = a;  // devices 1 and 4 absent: no rows
  auto scb = std::make_shared<FakeBootNode>(0, 8);
  auto b = std::make_shared<FakeBootDevice>(0, 4, bootloader::STATE_BOOTLOADING);
  b->board(8, 5, 1).progress(1000, 1000).versions(version(0, 0, 9, 12, 0xB007), version(1, 3, 10, 0, 0xDEADBEEF));
  // State 9 here and -1 below lie on either side of the known range, and both must print as
  // Unknown.
  auto tp = std::make_shared<FakeBootDevice>(13, 2, 9);
  tp->board(9, 0, 1).validated(true);
  auto unknown = std::make_shared<FakeBootDevice>(13, 4, -1);
  unknown->board(9, 0, 1);
  auto pendant = std::make_shared<FakeBootNode>(13, 9);
  pendant->devices[1] = tp;
  pendant->devices[2] = unknown;
  scb->devices[2] = b;
  auto empty = std::make_shared<FakeBootNode>(7, 10);
  // The rows follow the order of this list and not the node address: 2, 0, 13, then 7.
  provider.nodes = {joint, scb, pendant, empty};

  std::vector<std::string> expected = header("Bootloading (37.5%)");
  const std::vector<std::string> rows = {
      "|   3 |  KT2 |   0 ||    2 |  2 | * || Bootloader | 1.2.3         | 00001A2B || Invalid                        "
      "       || Bootloading (37.5%)  |",
      SEPARATOR,
      "|   1 | KTCB |   5 ||    0 |  4 |   || Bootloader | 0.9.12        | 0000B007 || Main       | 3.10.0        | "
      "DEADBEEF || Bootloading (100.0%) |",
      SEPARATOR,
      "|   1 |   TP |   0 ||   13 |  2 | * || Invalid                               || Invalid                        "
      "       || Unknown              |",
      "|   1 |   TP |   0 ||   13 |  4 |   || Invalid                               || Invalid                        "
      "       || Unknown              |",
      SEPARATOR,
      SEPARATOR,  // a node without devices
  };
  expected.insert(expected.end(), rows.begin(), rows.end());
  const std::vector<std::string> lines = linesOf(formatBootStatus(provider));
  EXPECT_EQ(lines, expected);
  // From the first border on, each line must be 143 characters wide, or the columns no longer line
  // up. The three lines above the table are free text and are left out.
  for (size_t i = 3; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 143u) << i;
}

TEST(BootStatusReportTest, StateWordsAndVersionTexts) {
  // The percentage belongs to state 6 alone. States 0 to 8 have a word, and a value outside that
  // range gives Unknown.
  const struct {
    int32_t state;
    float percent;
    const char* text;
  } cases[] = {{0, 0, "Initializing"}, {1, 0, "Idle"},       {2, 0, "Error"},
               {3, 0, "Done"},         {4, 0, "Booted"},     {5, 0, "Booting"},
               {6, 37.5f, "Bootloading (37.5%)"}, {6, 100.0f, "Bootloading (100.0%)"},
               {7, 0, "Updated"},      {8, 0, "Restarting"}, {9, 0, "Unknown"}, {-1, 0, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(formatBootStateText(c.state, c.percent), c.text) << c.state;

  EXPECT_EQ(bootloader::formatVersionText(nullptr), "Invalid");
  auto v = version(1, 3, 10, 0, 1);
  EXPECT_EQ(bootloader::formatVersionText(v), "3.10.0");
  // The numbers stay in the record; clearing the present mark alone is enough to make it Invalid.
  v->present = 0;
  EXPECT_EQ(bootloader::formatVersionText(v), "Invalid");
  // A value wider than its cell is written whole and shifts the row.
  auto wide = version(1, 65535, 65535, 65535, 0);
  const std::string cell = bootloader::formatVersionColumns(bootloader::StatusRowForm::Device, "Application", wide);
  EXPECT_EQ(cell, "| Main       | 65535.65535.65535| 00000000 |");
}
