// The console view on a pseudo-terminal read back through a terminal
// emulator, and its screen table and key dispatch on their own.
#include "armconsole/console/TerminalView.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "armconsole/tui/tests/PtyTerminal.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using logger::TerminalView;
using tui::Color;
using tui::Event;
using tui::test::PtyTerminal;

// A screen that draws its name and records the keys it is given.
class FakeScreen : public logger::Screen {
 public:
  FakeScreen(std::string name, Color colour) : name_(std::move(name)), colour_(colour) {}

  bool handleKey(Event event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back(event.input());
    return true;
  }

  tui::Element render(tui::Screen& screen) override {
    return tui::vbox({tui::text(name_) | tui::color(colour_),
                      tui::hbox({tui::text("size " + std::to_string(screen.width()) + "x" + std::to_string(screen.height())),
                                 tui::separator(), tui::text("ok") | tui::bgcolor(Color::Blue)}),
                      tui::filler(), tui::hcenter(tui::text("bottom"))}) |
           tui::border;
  }

  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  std::string name_;
  Color colour_;
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

constexpr int kCols = 50;
constexpr int kRows = 10;

bool showsScreen(PtyTerminal& pty, const std::string& name) {
  return pty.waitFor([&] { return pty.rowLocked(1).rfind("│" + name + " ", 0) == 0; });
}

TEST(TerminalView, DrawsTheCurrentScreenAsTheVirtualScreenDoesAndSwitchesWithFunctionKeys) {
  PtyTerminal pty(kCols, kRows);
  FakeScreen s0("status", Color::GreenLight), s1("boot", Color::White), s2("system", Color::Red),
      s3("internal", Color::Cyan);
  TerminalView view(pty.slave(), pty.slave());
  view.setScreen(0, &s0, true);
  view.setScreen(1, &s1, false);
  view.setScreen(2, &s2, false);
  view.setScreen(3, &s3, false);
  view.start();
  ASSERT_TRUE(showsScreen(pty, "status"));

  // The emulator shows what the same tree draws off-screen, cell by cell.
  tui::VirtualScreen expected(kCols, kRows);
  tui::render(expected, s0.render(expected));
  EXPECT_TRUE(pty.waitFor([&] { return pty.rowLocked(kRows - 1) == expected.rowText(kRows - 1); }));
  pty.waitFor([&] {
    for (int y = 0; y < kRows; ++y) {
      EXPECT_EQ(pty.rowLocked(y), expected.rowText(y)) << "row " << y;
      for (int x = 0; x < kCols; ++x) {
        EXPECT_EQ(pty.foregroundLocked(x, y), tui::paletteIndex(expected.at(x, y).foreground)) << x << "," << y;
        EXPECT_EQ(pty.backgroundLocked(x, y), tui::paletteIndex(expected.at(x, y).background)) << x << "," << y;
      }
    }
    return true;
  });

  pty.type("\x1bOQ");  // F2
  EXPECT_TRUE(showsScreen(pty, "boot"));
  EXPECT_EQ(view.currentScreen(), &s1);
  pty.type("\x1b[14~");  // F4 as some terminals send it
  EXPECT_TRUE(showsScreen(pty, "internal"));
  pty.type("\x1bOR");  // F3
  EXPECT_TRUE(showsScreen(pty, "system"));

  // Other keys go to the current screen.
  pty.type("x\x1b[A\x1b\x09");
  EXPECT_TRUE(vktest::waitFor([&] { return s2.keys().size() == 3; }));
  EXPECT_EQ(s2.keys(), (std::vector<std::string>{"x", "\x1b[A", "\x1b\x09"}));
  EXPECT_TRUE(s0.keys().empty());

  pty.type("\x1bOP");
  EXPECT_TRUE(showsScreen(pty, "status"));
  EXPECT_FALSE(view.isQuitRequested());

  // Escape: the quit flag; the drawing goes on until stop.
  pty.type("\x1b");
  EXPECT_TRUE(vktest::waitFor([&] { return view.isQuitRequested(); }));
  pty.type("\x1b");
  pty.type("\x1bOQ");
  EXPECT_TRUE(showsScreen(pty, "boot"));
  EXPECT_TRUE(view.isQuitRequested());

  view.stop();
  EXPECT_TRUE(pty.waitFor([&] {
    const VTermPos pos = pty.cursorLocked();
    return !pty.altScreenLocked() && pty.cursorVisibleLocked() && pos.row == 0 && pos.col == 0;
  }));
  const std::string cleanup = "\x1b[?25h\x1b[2J\x1b[1;1H";
  ASSERT_TRUE(vktest::waitFor([&] { return pty.received().find(cleanup) != std::string::npos; }));
  pty.waitFor([&] {
    for (int y = 0; y < kRows; ++y) EXPECT_EQ(pty.rowLocked(y), std::string(kCols, ' ')) << "row " << y;
    return true;
  });
}

TEST(TerminalView, AnUnregisteredScreenIsLoggedAndTheCurrentOneKept) {
  utility::LogCapture capture;
  PtyTerminal pty(kCols, kRows);
  FakeScreen s0("status", Color::GreenLight);
  TerminalView view(pty.slave(), pty.slave());
  view.setScreen(0, &s0, true);
  view.start();
  ASSERT_TRUE(showsScreen(pty, "status"));
  pty.type("\x1bOQ");  // F2: nothing under id 1
  EXPECT_TRUE(vktest::waitFor([&] { return capture.contains("No screen with ID:1"); }));
  pty.type("z");  // still the status screen that gets keys
  EXPECT_TRUE(vktest::waitFor([&] { return !s0.keys().empty(); }));
  EXPECT_EQ(view.currentScreen(), &s0);
  EXPECT_TRUE(showsScreen(pty, "status"));
  view.stop();
}

TEST(TerminalView, WithoutACurrentScreenItDrawsBlankAndOnlyItsOwnKeysAct) {
  PtyTerminal pty(kCols, kRows);
  FakeScreen s0("status", Color::GreenLight);
  TerminalView view(pty.slave(), pty.slave());
  view.setScreen(0, &s0, false);
  view.start();
  ASSERT_TRUE(pty.waitFor([&] { return pty.altScreenLocked(); }));
  pty.type("abc\x1b[B");
  pty.type("\x1bOP");
  EXPECT_TRUE(showsScreen(pty, "status"));
  EXPECT_TRUE(s0.keys().empty()) << "the keys before F1 reached no screen";
  view.stop();

  // The same through the dispatch alone.
  TerminalView idle(pty.slave(), pty.slave());
  idle.setScreen(2, &s0, false);
  idle.dispatchEvent(Event::Character('q'));
  idle.dispatchEvent(Event::PageUp);
  EXPECT_EQ(idle.currentScreen(), nullptr);
  idle.dispatchEvent(Event::F3);
  EXPECT_EQ(idle.currentScreen(), &s0);
  idle.dispatchEvent(Event::Escape);
  EXPECT_TRUE(idle.isQuitRequested());
  idle.dispatchEvent(Event::Escape);
  EXPECT_TRUE(idle.isQuitRequested());
  EXPECT_TRUE(s0.keys().empty());
}

TEST(TerminalView, TheScreenTableTakesIdsZeroToThree) {
  utility::LogCapture capture;
  FakeScreen a("a", Color::Red), b("b", Color::Red);
  TerminalView view;
  view.setScreen(1, &a, true);
  view.setScreen(4, &b, true);
  EXPECT_EQ(capture.count("TerminalView::setScreen - Unsupported screen ID"), 1u);
  view.setScreen(255, &b, false);
  EXPECT_EQ(capture.count("TerminalView::setScreen - Unsupported screen ID"), 2u);
  EXPECT_EQ(view.currentScreen(), &a);
  for (uint8_t id = 0; id < 4; ++id) EXPECT_EQ(view.registeredScreen(id), id == 1 ? &a : nullptr);
  view.showScreen(7);
  EXPECT_TRUE(capture.contains("No screen with ID:7"));
  EXPECT_EQ(view.currentScreen(), &a);
}

TEST(TerminalView, WithoutATerminalItRunsHeadless) {
  utility::LogCapture capture;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  FakeScreen s0("status", Color::GreenLight);
  {
    TerminalView view(STDIN_FILENO, pipeFds[1]);
    view.setScreen(0, &s0, true);
    view.start();
    EXPECT_TRUE(vktest::waitFor([&] { return capture.contains("Running headless"); }));
    EXPECT_FALSE(view.isQuitRequested());
    view.stop();
    EXPECT_TRUE(view.isQuitRequested()) << "raised when the loop ends";
  }
  ::close(pipeFds[1]);
  char byte;
  EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0) << "nothing was written";
  ::close(pipeFds[0]);
  EXPECT_EQ(capture.count("Running headless"), 1u);
}

TEST(TerminalView, StopRightAfterStartReturns) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  for (int i = 0; i < 20; ++i) {
    TerminalView view(STDIN_FILENO, pipeFds[1]);
    view.start();
    view.stop();
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
