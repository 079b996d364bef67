#pragma once
// The screen shown on a terminal, through ncurses.
//
// open() sets the locale from the environment and opens the terminal with
// newterm on the given input and output descriptors (never initscr, which
// ends the process when there is no terminal); ncurses switches to the
// terminal's alternate screen where its description has one. When the
// output is not a terminal or newterm fails (no TERM, an unknown one), the
// screen is headless: it logs that once, draws nothing and reads nothing,
// and the program runs on.
//
// Set-up: colours with the terminal's default colours, cbreak (Ctrl-C still
// raises SIGINT), no echo, no newline translation, invisible cursor, no mouse
// tracking. Keys are not read through ncurses: readEvents() polls and reads
// the input descriptor and decodes the bytes itself (InputDecoder.h), so that
// events carry the terminal's own input texts.
//
// Colours: palette index i is ncurses colour i on a terminal with 16 colours
// or more; with 8, indices 8 to 15 are i - 8 and the foreground bold. Colour
// pairs are set up as the frames first use them.
//
// present() writes only the cells that differ from the last frame it wrote;
// a frame with nothing changed sends no byte to the terminal.
//
// Every call but stop() belongs on one thread; open() to close() is that
// thread's. An exit hook restores a terminal that is still open when the
// process exits.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

#include "armconsole/tui/Event.h"
#include "armconsole/tui/InputDecoder.h"
#include "armconsole/tui/Screen.h"

struct screen;

namespace tui {

class TerminalScreen : public Screen {
 public:
  explicit TerminalScreen(int inputFd = STDIN_FILENO, int outputFd = STDOUT_FILENO);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // True when the terminal is open; false when the screen runs headless.
  // Opening an open screen does nothing.
  bool open();
  // endwin and the release of ncurses' screen; nothing when not open.
  void close();
  // close(), then, when the terminal was ever opened, shows the cursor,
  // clears the screen and homes the cursor ("\x1b[?25h\x1b[2J\x1b[1;1H").
  void stop();

  bool isOpen() const { return screen_ != nullptr; }
  bool isHeadless() const { return headless_; }
  bool wasOpened() const { return wasOpened_; }

  // Mouse tracking asked of the terminal from the next open on (off unless
  // asked for). The decoder understands the reports either way.
  void trackMouse(bool enabled) { trackMouse_ = enabled; }

  // Every pass of the loop redraws, so there is nothing to request.
  void requestAnimationFrame() {}

  // Reads what is waiting on the input without blocking and appends the
  // decoded events, including an Escape whose window has passed.
  void readEvents(std::vector<Event>& out);
  // True after end of file, a hang-up or a read error on the input.
  bool inputClosed() const { return inputClosed_; }

  // Follows the terminal's size: true when it changed (the grid is then
  // blank at the new size and the next present() repaints everything).
  bool updateSize();
  // Writes the cells changed since the last present() and updates the terminal.
  void present();

  int inputFd() const { return inputFd_; }
  int outputFd() const { return outputFd_; }

 private:
  short pairFor(Color foreground, Color background, bool& bold);
  void writeCell(int x, int y, const Cell& cell);
  static void exitHook();

  int inputFd_;
  int outputFd_;
  ::screen* screen_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  bool headless_ = false;
  bool wasOpened_ = false;
  bool trackMouse_ = false;
  bool utf8_ = true;
  bool defaultColors_ = true;
  int colors_ = 0;
  int pairs_ = 0;
  short nextPair_ = 1;
  std::array<short, 17 * 17> pairTable_{};
  bool inputClosed_ = false;
  bool repaintAll_ = true;
  VirtualScreen previous_{0, 0};
  InputDecoder decoder_;
};

}  // namespace tui
