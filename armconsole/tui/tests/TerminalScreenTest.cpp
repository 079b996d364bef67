// The terminal screen on a pseudo-terminal, read back through an independent
// terminal emulator.
#include "armconsole/tui/TerminalScreen.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Loop.h"
#include "armconsole/tui/tests/PtyTerminal.h"
#include "utility/Log.h"

namespace {

using namespace tui;
using tui::test::PtyTerminal;

// Runs TerminalScreen on the slave side of a PtyTerminal and reads the result back from the
// emulator as text, palette colours, cursor and screen state. For the comparison, the same tree is
// rendered into a VirtualScreen and into the terminal, and expectSameAsVirtual matches them cell
// by cell. Output reaches the emulator through a reader thread, so the tests wait for a state
// after present() before they check it. Other tests look at the raw bytes received, at headless
// operation, at input and resizing, and at a Loop driving the terminal until a hang-up.
Element sampleTree() {
  return vbox({
      hbox({text("mode") | color(Color::BlueLight) | size(WIDTH, EQUAL, 8), separator(),
            text("host") | color(Color::GreenLight), separator(), text("CFAULT") | color(Color::Black) | bgcolor(Color::Red)}),
      separator(),
      hbox({text("é€ab") | color(Color::Yellow), filler(), text("right") | color(Color::White)}),
      hcenter(text("centre") | color(Color::MagentaLight) | bgcolor(Color::CyanLight)),
  }) | border;
}

// What the emulator shows equals the off-screen screen's cells: glyph and
// palette indices of foreground and background.
void expectSameAsVirtual(PtyTerminal& pty, const Screen& expected, bool eightColours) {
  // The first and last rows stand for the whole frame here; the full comparison starts only once
  // both have arrived.
  const bool shown = pty.waitFor([&] { return pty.rowLocked(0) == expected.rowText(0) &&
                                              pty.rowLocked(expected.height() - 1) == expected.rowText(expected.height() - 1); });
  // A failed ASSERT leaves only this helper; the calling test goes on to its own clean-up.
  ASSERT_TRUE(shown) << "emulator row 0: " << pty.row(0);
  // waitFor is used here for its lock: the reader thread cannot change the emulated screen while
  // the cells are compared. The predicate returns true, so the comparison is not repeated.
  pty.waitFor([&] {
    for (int y = 0; y < expected.height(); ++y) {
      EXPECT_EQ(pty.rowLocked(y), expected.rowText(y)) << "row " << y;
      for (int x = 0; x < expected.width(); ++x) {
        const Cell& c = expected.at(x, y);
        int fg = paletteIndex(c.foreground);
        int bg = paletteIndex(c.background);
        bool bold = false;
        if (eightColours) {
          // With eight colours a bright foreground is expected as its base colour in bold: index
          // 12 becomes 4 with bold set. A default colour of -1 stays below 8 and passes unchanged.
          if (fg >= 8) {
            fg -= 8;
            bold = true;
          }
          // A bright background falls back to its base colour and sets no bold: 14 becomes 6.
          if (bg >= 8) bg -= 8;
        }
        EXPECT_EQ(pty.foregroundLocked(x, y), fg) << "foreground at " << x << "," << y;
        EXPECT_EQ(pty.backgroundLocked(x, y), bg) << "background at " << x << "," << y;
        if (eightColours) {
          EXPECT_EQ(pty.boldLocked(x, y), bold) << "bold at " << x << "," << y;
        }
      }
    }
    return true;
  });
}

TEST(TerminalScreen, TheEmulatorShowsTheTextAndColoursOfTheVirtualScreen) {
  struct Case {
    const char* term;
    bool eightColours;
  };
  for (const Case& c : {Case{"xterm-256color", false}, Case{"xterm", true}}) {
    SCOPED_TRACE(c.term);
    // The constructor sets TERM for the whole process, so it has to run before the terminal is
    // opened.
    PtyTerminal pty(40, 8, c.term);
    VirtualScreen expected(40, 8);
    render(expected, sampleTree());

    TerminalScreen terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(terminal.open());
    EXPECT_EQ(terminal.width(), 40);
    EXPECT_EQ(terminal.height(), 8);
    EXPECT_TRUE(pty.waitFor([&] { return pty.altScreenLocked() && !pty.cursorVisibleLocked(); }))
        << "alternate screen, cursor hidden";
    terminal.clear();
    render(terminal, sampleTree());
    terminal.present();
    expectSameAsVirtual(pty, expected, c.eightColours);
    terminal.stop();
  }
}

TEST(TerminalScreen, WithoutAUtf8LocaleFramesUseTheLineDrawingSet) {
  PtyTerminal pty(8, 3);
  ::setenv("LC_ALL", "C", 1);
  // LC_ALL is overridden after the PtyTerminal is built, because its constructor sets a UTF-8
  // locale, and before open().
  TerminalScreen terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.open());
  // The two bytes of the accented letter must come out as a single "?", or the right edge of the
  // frame would shift. The corners are square because the line-drawing set has no arcs.
  render(terminal, border(text("a\xc3\xa9")));
  terminal.present();
  EXPECT_TRUE(pty.waitFor([&] {
    return pty.rowLocked(0) == "┌──────┐" && pty.rowLocked(1) == "│a?    │" && pty.rowLocked(2) == "└──────┘";
  })) << pty.row(0) << "\n" << pty.row(1) << "\n" << pty.row(2);
  terminal.stop();
  ::setenv("LC_ALL", "C.UTF-8", 1);
}

TEST(TerminalScreen, AFrameWithNothingChangedWritesNoByte) {
  PtyTerminal pty(30, 5);
  TerminalScreen terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.open());
  // Each frame is cleared and drawn in full, so any saving must come from present() comparing it
  // with what is already shown.
  auto frame = [&](const std::string& s) {
    terminal.clear();
    render(terminal, vbox({text(s) | color(Color::Red), text("fixed")}));
    terminal.present();
  };
  frame("first");
  ASSERT_TRUE(pty.waitFor([&] { return pty.rowLocked(0).rfind("first", 0) == 0; }));
  frame("second");
  ASSERT_TRUE(pty.waitFor([&] { return pty.rowLocked(0).rfind("second", 0) == 0; }));

  // The same frame again, then a marker written past ncurses: the marker must
  // be the first byte that arrives.
  const size_t before = pty.receivedSize();
  frame("second");
  // Silence cannot be waited for, so the marker gives the wait an end. It goes through the same
  // descriptor after the frame, so any byte of the frame would arrive ahead of it.
  ASSERT_EQ(::write(pty.slave(), "#", 1), 1);
  ASSERT_TRUE(vktest::waitFor([&] { return pty.receivedSize() > before; }));
  EXPECT_EQ(pty.received().substr(before), "#");
  terminal.close();
}

TEST(TerminalScreen, StopLeavesTheAlternateScreenWithACursorOnAClearedScreen) {
  PtyTerminal pty(30, 5);
  // Text on the primary screen before, which the clean-up must clear.
  ASSERT_EQ(::write(pty.slave(), "before", 6), 6);
  ASSERT_TRUE(pty.waitFor([&] { return pty.rowLocked(0).rfind("before", 0) == 0; }));
  TerminalScreen terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.open());
  render(terminal, text("drawn"));
  terminal.present();
  ASSERT_TRUE(pty.waitFor([&] { return pty.rowLocked(0).rfind("drawn", 0) == 0; }));
  terminal.stop();
  EXPECT_FALSE(terminal.isOpen());
  // The row must be blank as well: leaving the alternate screen alone would bring "before" back.
  EXPECT_TRUE(pty.waitFor([&] {
    const VTermPos pos = pty.cursorLocked();
    return !pty.altScreenLocked() && pty.cursorVisibleLocked() && pos.row == 0 && pos.col == 0 &&
           pty.rowLocked(0) == std::string(30, ' ');
  })) << "row 0: '" << pty.row(0) << "'";
  // Show the cursor, erase the display, move to the top left corner.
  const std::string cleanup = "\x1b[?25h\x1b[2J\x1b[1;1H";
  ASSERT_TRUE(vktest::waitFor([&] { return pty.received().find(cleanup) != std::string::npos; }));
  const std::string all = pty.received();
  // Keeps the unsigned subtraction below from wrapping.
  ASSERT_GE(all.size(), cleanup.size());
  EXPECT_EQ(all.substr(all.size() - cleanup.size()), cleanup) << "the last bytes written";
}

TEST(TerminalScreen, WithoutATerminalItRunsHeadless) {
  // The output is a pipe; on a terminal, TERM is unset or unknown: each is
  // headless with one log line, and nothing is written.
  utility::LogCapture capture;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    TerminalScreen terminal(STDIN_FILENO, pipeFds[1]);
    EXPECT_FALSE(terminal.open());
    // A second open() fails again but must not log again; the count below stays at 1.
    EXPECT_FALSE(terminal.open());
    EXPECT_TRUE(terminal.isHeadless());
    std::vector<Event> events;
    terminal.readEvents(events);
    terminal.present();
    terminal.stop();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(terminal.inputClosed());
  }
  ::close(pipeFds[1]);
  char byte;
  // read returns 0 at end of file, which a pipe reports only once its write end is closed. With
  // that end still open, the call would block.
  EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0) << "nothing was written to the output";
  ::close(pipeFds[0]);
  EXPECT_EQ(capture.count("TerminalScreen::open - Running headless"), 1u);

  PtyTerminal pty(20, 4);
  ::unsetenv("TERM");
  // TERM is removed after the PtyTerminal is built, because the constructor sets it. The log
  // counts run on from the pipe case, hence 2 here and 3 below.
  TerminalScreen unset(pty.slave(), pty.slave());
  EXPECT_FALSE(unset.open());
  EXPECT_EQ(capture.count("TerminalScreen::open - Running headless"), 2u);
  ::setenv("TERM", "no-such-terminal", 1);
  TerminalScreen unknown(pty.slave(), pty.slave());
  EXPECT_FALSE(unknown.open());
  EXPECT_EQ(capture.count("TerminalScreen::open - Running headless"), 3u);
  EXPECT_EQ(pty.receivedSize(), 0u) << "nothing reached the terminal";
}

TEST(TerminalScreen, ReadsKeysFollowsResizesAndSeesTheHangUp) {
  PtyTerminal pty(30, 5);
  TerminalScreen terminal(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.open());
  ASSERT_TRUE(pty.waitFor([&] { return pty.altScreenLocked(); }));
  // Keys one by one, without echo, and Ctrl-C still raises SIGINT.
  termios modes{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &modes), 0);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  EXPECT_EQ(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
  // Three keys in one write: F2, the letter x and Page Down. The decoder has to find the borders
  // between them.
  pty.type("\x1bOQx\x1b[6~");
  std::vector<Event> events;
  // The bytes may arrive in pieces, so events collect in one vector over several calls.
  ASSERT_TRUE(vktest::waitFor([&] {
    terminal.readEvents(events);
    return events.size() >= 3;
  }));
  // The wait ends at three or more; this catches a surplus event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Event::F2);
  EXPECT_EQ(events[1], Event::Character('x'));
  EXPECT_EQ(events[2], Event::PageDown);

  pty.setSize(50, 7);
  // The new window size is already set on the pseudo-terminal, so no wait is needed. The second
  // call below finds no change and returns false.
  EXPECT_TRUE(terminal.updateSize());
  EXPECT_EQ(terminal.width(), 50);
  EXPECT_EQ(terminal.height(), 7);
  EXPECT_FALSE(terminal.updateSize());
  render(terminal, hbox({filler(), text("end")}));
  terminal.present();
  // The filler takes 50 - 3 = 47 columns, which shows that layout uses the new width.
  EXPECT_TRUE(pty.waitFor([&] { return pty.rowLocked(0) == std::string(47, ' ') + "end"; }));
  terminal.close();
}

TEST(Loop, RunsPassesUntilTheInputEnds) {
  // Held by pointer so that the test can destroy the terminal's other side midway.
  auto pty = std::make_unique<PtyTerminal>(20, 3);
  // The screen gets a descriptor of its own, which stays open when the
  // emulator's side goes away.
  const int slaveCopy = ::dup(pty->slave());
  TerminalScreen terminal(slaveCopy, slaveCopy);
  std::vector<std::string> seen;
  int renders = 0;
  // The renderer numbers its passes on screen, and the handler records each event's bytes and
  // reports it as handled.
  auto component = CatchEvent(Renderer([&] {
                                ++renders;
                                return text("pass " + std::to_string(renders));
                              }),
                              [&](const Event& e) {
                                seen.push_back(e.input());
                                return true;
                              });
  {
    // The inner scope ends the loop's life before the check that the terminal is closed.
    Loop loop(&terminal, component);
    EXPECT_TRUE(terminal.isOpen());
    loop.runOnce();
    ASSERT_TRUE(pty->waitFor([&] { return pty->rowLocked(0).rfind("pass 1", 0) == 0; }));
    pty->type("q");
    // The key takes a moment to arrive, so passes are repeated until the handler has seen it.
    ASSERT_TRUE(vktest::waitFor([&] {
      loop.runOnce();
      return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"q"});
    EXPECT_FALSE(loop.hasQuit());
    // The other side of the terminal goes away: a hang-up.
    pty.reset();
    // With the master closed, the loop must notice the end of input by itself; no quit is
    // requested here.
    ASSERT_TRUE(vktest::waitFor([&] {
      loop.runOnce();
      return loop.hasQuit();
    }));
  }
  EXPECT_FALSE(terminal.isOpen()) << "the loop closes the terminal";
  ::close(slaveCopy);
}

}  // namespace
