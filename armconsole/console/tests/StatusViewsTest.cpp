// The message and log status views of the status screen.
#include <gtest/gtest.h>

#include <string>

#include "armconsole/console/LogStatusView.h"
#include "armconsole/console/MessageStatusView.h"
#include "armconsole/log/tests/FakeLogHandler.h"
#include "armconsole/tui/Screen.h"

namespace {

using logger::test::FakeLogHandler;
using tui::Color;
using tui::VirtualScreen;

template <class View>
VirtualScreen draw(View& view, int width, int height) {
  VirtualScreen grid(width, height);
  tui::render(grid, view.render(grid));
  return grid;
}

// Renders for a console consoleWidth wide and draws the result into a grid
// twice as wide, so a row that is not cut to the console shows beyond it.
template <class View>
VirtualScreen drawWider(View& view, int consoleWidth, int height) {
  VirtualScreen console(consoleWidth, height);
  VirtualScreen grid(2 * consoleWidth, height);
  tui::render(grid, view.render(console));
  return grid;
}

std::string trimmed(const VirtualScreen& grid, int y) {
  std::string row = grid.rowText(y);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST(StatusViews, TheMessageViewShowsTheFifteenNewestAndTheCount) {
  FakeLogHandler handler;
  logger::MessageStatusView view(&handler);
  VirtualScreen grid = draw(view, 80, 20);
  EXPECT_EQ(trimmed(grid, 0), "Message count: 0") << "no rows before the first message";
  EXPECT_EQ(grid.at(0, 0).foreground, Color::Green);

  handler.pushNumbered(20);
  handler.push("12:00:00:000: joint ERROR");
  grid = draw(view, 80, 20);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(trimmed(grid, i), "L" + std::to_string(7 + i)) << "row " << i;
  EXPECT_EQ(trimmed(grid, 14), "12:00:00:000: joint ERROR");
  EXPECT_EQ(grid.at(0, 14).foreground, Color::Red);
  EXPECT_EQ(grid.at(0, 0).foreground, Color::White);
  EXPECT_EQ(trimmed(grid, 15), "Message count: 21");
  EXPECT_EQ(trimmed(grid, 16), "");
}

TEST(StatusViews, TheLogViewShowsTheTenNewestWithoutACount) {
  FakeLogHandler handler;
  logger::LogStatusView view(&handler);
  handler.pushNumbered(3);
  VirtualScreen grid = draw(view, 80, 12);
  EXPECT_EQ(trimmed(grid, 0), "L1");
  EXPECT_EQ(trimmed(grid, 2), "L3");
  EXPECT_EQ(trimmed(grid, 3), "");

  handler.pushNumbered(30, "M");
  grid = draw(view, 80, 12);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(trimmed(grid, i), "M" + std::to_string(21 + i));
  EXPECT_EQ(trimmed(grid, 10), "") << "no count line";
}

TEST(StatusViews, RowsAreCutToTheConsoleWidthAndLoseTheirCarriageReturns) {
  FakeLogHandler handler;
  handler.push(std::string(60, 'a') + "\r");
  handler.push("mid\rdle\r");
  logger::MessageStatusView messages(&handler);
  logger::LogStatusView log(&handler);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "message view" : "log view");
    const VirtualScreen grid = which == 0 ? drawWider(messages, 40, 5) : drawWider(log, 40, 5);
    EXPECT_EQ(trimmed(grid, 0), std::string(40, 'a'));
    EXPECT_EQ(trimmed(grid, 1), "middle");
    EXPECT_EQ(grid.toString().find('\r'), std::string::npos);
  }
}

}  // namespace
