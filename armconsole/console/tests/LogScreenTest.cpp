// The log screens and the line colours, over a real ring behind a fake
// handler, drawn into an off-screen screen.
#include "armconsole/console/LogScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armconsole/console/LogLineDecorator.h"
#include "armconsole/log/tests/FakeLogHandler.h"
#include "armconsole/tui/Screen.h"

namespace {

using logger::LogScreen;
using logger::test::FakeLogHandler;
using tui::Color;
using tui::Event;
using tui::VirtualScreen;

// Draws the screen into a fresh off-screen screen of the given size.
VirtualScreen draw(LogScreen& screen, int width, int height) {
  VirtualScreen grid(width, height);
  // The grid serves twice: the log screen lays itself out for its size, and the result is then
  // painted into it.
  tui::render(grid, screen.render(grid));
  return grid;
}

// Renders for a console consoleWidth wide and draws the result into a grid
// twice as wide, so a line that is not cut to the console shows beyond it.
VirtualScreen drawWider(LogScreen& screen, int consoleWidth, int height) {
  // Only lends its size to the layout; nothing is painted into it.
  VirtualScreen console(consoleWidth, height);
  VirtualScreen grid(2 * consoleWidth, height);
  tui::render(grid, screen.render(console));
  return grid;
}

std::string trimmed(const VirtualScreen& grid, int y) {
  std::string row = grid.rowText(y);
  // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
  // erased and the result is empty.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// Rows 1 .. n of a drawn log screen name lines first .. first + n - 1.
void expectLines(const VirtualScreen& grid, int first, int n) {
  // Row 0 holds the title, so the first log line is in row 1.
  for (int i = 0; i < n; ++i) EXPECT_EQ(trimmed(grid, 1 + i), "L" + std::to_string(first + i)) << "row " << 1 + i;
}

TEST(LogScreen, ShowsTheNewestPageAndScrollsBackThroughTheKeptLines) {
  FakeLogHandler handler;
  handler.pushNumbered(100);
  logger::MessageScreen screen(&handler);

  // 30 rows: the title, 28 lines, the count line.
  VirtualScreen grid = draw(screen, 80, 30);
  EXPECT_EQ(trimmed(grid, 0), "----------- System Log -----------");
  // With 100 lines and room for 28, the newest page runs from 73 to 100. An offset of 5 moves both
  // ends back to 68 and 95.
  expectLines(grid, 73, 28);
  EXPECT_EQ(trimmed(grid, 29), "Message count: 100 -- Scroll Position: 0");
  EXPECT_EQ(grid.at(0, 0).foreground, Color::Red);
  EXPECT_EQ(grid.at(0, 29).foreground, Color::Green);

  for (int i = 0; i < 5; ++i) EXPECT_TRUE(screen.handleKey(Event::ArrowUp));
  grid = draw(screen, 80, 30);
  expectLines(grid, 68, 28);
  EXPECT_EQ(trimmed(grid, 29), "Message count: 100 -- Scroll Position: 5");

  // A key does not know the height of the page, so the offset may overshoot until the next drawing
  // limits it to 100 - 28 = 72.
  EXPECT_TRUE(screen.handleKey(Event::Home));
  EXPECT_EQ(screen.scrollOffset(), 100u) << "Home sets the line count; drawing brings it to the oldest page";
  grid = draw(screen, 80, 30);
  expectLines(grid, 1, 28);
  EXPECT_EQ(trimmed(grid, 29), "Message count: 100 -- Scroll Position: 72");

  EXPECT_TRUE(screen.handleKey(Event::End));
  grid = draw(screen, 80, 30);
  expectLines(grid, 73, 28);

  // New lines move a scrolled-back window up: it keeps its distance from
  // the newest line.
  for (int i = 0; i < 3; ++i) screen.handleKey(Event::ArrowUp);
  handler.push("L101");
  grid = draw(screen, 80, 30);
  expectLines(grid, 71, 28);
}

// Nothing is drawn here, so the offsets are the raw results of the keys. That is why Home gives
// 500, the full line count. Moving down stops at 0 and does not wrap, and a key that is already at
// the end still counts as used. Events the screen does not use return false and leave the offset
// alone.
TEST(LogScreen, KeysMoveTheOffset) {
  struct Case {
    const char* name;
    uint32_t from;
    Event key;
    uint32_t to;
    bool used;
  };
  const Event otherMouse = Event::Mouse(Event::MouseButton::Other, "\x1b[<0;1;1M");
  const std::vector<Case> cases = {
      {"arrow up", 3, Event::ArrowUp, 4, true},
      {"page up", 3, Event::PageUp, 13, true},
      {"arrow down", 3, Event::ArrowDown, 2, true},
      {"arrow down at 0", 0, Event::ArrowDown, 0, true},
      {"page down from 3", 3, Event::PageDown, 0, true},
      {"page down from 15", 15, Event::PageDown, 5, true},
      {"home", 3, Event::Home, 500, true},
      {"end", 3, Event::End, 0, true},
      {"wheel up", 3, Event::WheelUp, 4, true},
      {"wheel down", 3, Event::WheelDown, 2, true},
      {"wheel down at 0", 0, Event::WheelDown, 0, true},
      {"another mouse event", 3, otherMouse, 3, false},
      {"a character", 3, Event::Character('k'), 3, false},
      {"a function key", 3, Event::F2, 3, false},
      {"an Alt chord", 3, Event::Special(std::string("\x1b\x01", 2)), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLogHandler handler;
    handler.pushNumbered(500);
    logger::ControllerLogScreen screen(&handler);
    // The starting offset is reached with single steps, each adding one.
    for (uint32_t i = 0; i < c.from; ++i) screen.handleKey(Event::ArrowUp);
    EXPECT_EQ(screen.handleKey(c.key), c.used);
    EXPECT_EQ(screen.scrollOffset(), c.to);
  }
}

TEST(LogScreen, ShortAndEmptyLogs) {
  FakeLogHandler empty;
  logger::ControllerLogScreen screen(&empty);
  for (const Event& e : {Event::ArrowUp, Event::PageUp, Event::Home}) screen.handleKey(e);
  VirtualScreen grid = draw(screen, 60, 10);
  EXPECT_EQ(trimmed(grid, 0), "------- Internal Log --------");
  // The count line follows directly after the last log line and is not pinned to the bottom: row 1
  // for an empty log, row 6 for five lines.
  EXPECT_EQ(trimmed(grid, 1), "Message count: 0 -- Scroll Position: 0");
  EXPECT_EQ(screen.scrollOffset(), 0u);

  FakeLogHandler few;
  few.pushNumbered(5);
  logger::MessageScreen fewScreen(&few);
  // Four pages up ask for an offset of 40, but five lines fit into the eight rows available, so
  // drawing brings it back to 0.
  for (int i = 0; i < 4; ++i) fewScreen.handleKey(Event::PageUp);
  grid = draw(fewScreen, 60, 10);
  expectLines(grid, 1, 5);
  EXPECT_EQ(trimmed(grid, 6), "Message count: 5 -- Scroll Position: 0");

  // A screen of one or two rows has no room for lines and draws without
  // running the count below zero.
  grid = draw(fewScreen, 60, 1);
  EXPECT_EQ(trimmed(grid, 0), "----------- System Log -----------");
  EXPECT_EQ(fewScreen.scrollOffset(), 0u);

  // The count is the number of messages, not of the lines kept.
  FakeLogHandler many;
  many.pushNumbered(5000);
  logger::MessageScreen manyScreen(&many);
  grid = draw(manyScreen, 60, 10);
  EXPECT_EQ(trimmed(grid, 9), "Message count: 5000 -- Scroll Position: 0");
  manyScreen.handleKey(Event::Home);
  grid = draw(manyScreen, 60, 10);
  // Of 5000 messages the last 4095 are kept, so the oldest is 5000 - 4095 + 1 = 906.
  EXPECT_EQ(trimmed(grid, 1), "L906") << "the oldest of the 4095 lines kept";
  // Ten rows less the title and the count line leave eight, which puts the oldest page at 4095 - 8
  // = 4087.
  EXPECT_EQ(manyScreen.scrollOffset(), 4095u - 8u);
}

// The order of the keyword table decides, not the position in the line: "ERROR then WARN" is
// yellow because WARN is looked for before ERROR. CFAULT has to come before FAULT, since it
// contains that word and would otherwise be coloured as a plain FAULT. Matching is case-sensitive,
// and a line without a keyword is white.
TEST(LogScreen, LinesAreColouredByTheirFirstKeywordInTableOrder) {
  struct Case {
    std::string line;
    Color foreground;
    Color background;
  };
  const std::vector<Case> cases = {
      {"12:00 CFAULT joint 3", Color::Black, Color::Red},
      {"FAULT and CFAULT", Color::Black, Color::Red},
      {"board FAULT", Color::Red, Color::Default},
      {"INFO    - started", Color::Cyan, Color::Default},
      {"ERROR then WARN", Color::Yellow, Color::Default},
      {"ERROR only", Color::Red, Color::Default},
      {"VIOLATION", Color::Magenta, Color::Default},
      {"DEBUG  - x", Color::Blue, Color::Default},
      {"INFO beats ERROR", Color::Cyan, Color::Default},
      {"plain line", Color::White, Color::Default},
      {"lower case error", Color::White, Color::Default},
  };
  FakeLogHandler handler;
  for (const Case& c : cases) handler.push(c.line);
  logger::MessageScreen screen(&handler);
  // Two rows more than there are cases, for the title and the count line, so no line is scrolled
  // out of view.
  const VirtualScreen grid = draw(screen, 40, static_cast<int>(cases.size()) + 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    const int y = static_cast<int>(i) + 1;
    EXPECT_EQ(trimmed(grid, y), cases[i].line);
    EXPECT_EQ(grid.at(0, y).foreground, cases[i].foreground);
    EXPECT_EQ(grid.at(0, y).background, cases[i].background);
    // The column right after the text, where the coloured background must already have ended.
    const int after = static_cast<int>(cases[i].line.size());
    EXPECT_EQ(grid.at(after, y).background, Color::Default) << "the style covers the text only";
  }
}

TEST(LogScreen, CarriageReturnsAndLongLinesAndControlBytes) {
  FakeLogHandler handler;
  handler.push("in\rside");
  // The carriage return is dropped, but the line feed still splits the listing. It leaves an empty
  // row 3 and moves the long line down to row 4.
  handler.push("ends in crlf\r\n");
  handler.push(std::string(100, 'w'));
  handler.push("esc \x1b[2J here");
  logger::MessageScreen screen(&handler);
  const VirtualScreen grid = drawWider(screen, 20, 8);
  EXPECT_EQ(trimmed(grid, 1), "inside");
  EXPECT_EQ(trimmed(grid, 2), "ends in crlf");
  EXPECT_EQ(trimmed(grid, 3), "") << "the listing is split at every line feed";
  EXPECT_EQ(trimmed(grid, 4), std::string(20, 'w')) << "cut to the terminal's width";
  // The escape byte is drawn as a visible symbol, so a logged clear-screen sequence appears as
  // text and does not act on the terminal.
  EXPECT_EQ(trimmed(grid, 5), "esc ␛[2J here");
  // Searches the whole grid, not only the log rows, for raw control bytes that got through.
  EXPECT_EQ(grid.toString().find('\x1b'), std::string::npos);
  EXPECT_EQ(grid.toString().find('\r'), std::string::npos);
}

}  // namespace
