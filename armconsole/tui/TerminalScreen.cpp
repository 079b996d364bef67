/*
 * Shows a cell grid on a real terminal: ncurses does the output, while input is read straight from
 * the descriptor. open() either sets screen_ or marks the screen headless, and updateSize() and
 * present() do nothing while screen_ is null. present() compares the grid with previous_, the copy
 * of what was last written. pairFor hands out colour pairs on demand through pairTable_, and
 * g_openScreen tells the exit hook which terminal to restore.
 */
#include "armconsole/tui/TerminalScreen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "armconsole/tui/Glyphs.h"
#include "utility/Log.h"

// ncurses last: its headers define macros with common names.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>
#include <term.h>

namespace tui {

namespace {

// The terminal that the exit hook restores.
std::atomic<::SCREEN*> g_openScreen{nullptr};
std::once_flag g_exitHookOnce;

constexpr std::string_view kCleanup = "\x1b[?25h\x1b[2J\x1b[1;1H";

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal may interrupt the write before any byte is sent, so it is tried again; any other
    // failure gives up.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A glyph that can go to the terminal as it is: one complete UTF-8
// character that is no control.
bool isPlainGlyph(const std::string& glyph) {
  if (glyph.empty() || utf8SequenceLength(glyph) != static_cast<int>(glyph.size())) return false;
  const auto b0 = static_cast<uint8_t>(glyph[0]);
  if (b0 < 0x20 || b0 == 0x7F) return false;
  // glyph[1] exists here, because a valid sequence starting with C2 is two bytes long.
  if (b0 == 0xC2 && static_cast<uint8_t>(glyph[1]) < 0xA0) return false;
  return true;
}

}  // namespace

TerminalScreen::TerminalScreen(int inputFd, int outputFd) : Screen(0, 0), inputFd_(inputFd), outputFd_(outputFd) {
  // -1 marks a colour combination without a pair; 0 could not, being the default pair.
  pairTable_.fill(-1);
}

TerminalScreen::~TerminalScreen() { close(); }

bool TerminalScreen::open() {
  if (screen_) return true;
  // A failed open is final for this object: later calls return here without trying or logging
  // again.
  if (headless_) return false;

  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = codeset && std::strcmp(codeset, "UTF-8") == 0;

  const char* reason = nullptr;
  if (!::isatty(outputFd_)) {
    reason = "the output is not a terminal";
  } else {
    // ncurses gets streams on duplicates, so the fclose calls in close() leave the caller's
    // descriptors open and stop() can still write to outputFd_.
    const int outCopy = ::fcntl(outputFd_, F_DUPFD_CLOEXEC, 0);
    const int inCopy = ::fcntl(inputFd_, F_DUPFD_CLOEXEC, 0);
    out_ = outCopy >= 0 ? ::fdopen(outCopy, "w") : nullptr;
    in_ = inCopy >= 0 ? ::fdopen(inCopy, "r") : nullptr;
    // fdopen takes over the descriptor only when it succeeds, so after a failure the duplicate has
    // to be closed here.
    if (!out_ && outCopy >= 0) ::close(outCopy);
    if (!in_ && inCopy >= 0) ::close(inCopy);
    // The terminal description is looked up on its own first: newterm keeps
    // memory it never frees when the lookup fails, setupterm with an error
    // result does not.
    int lookup = 0;
    const bool known = ::setupterm(nullptr, outputFd_, &lookup) == OK;
    if (known) ::del_curterm(cur_term);
    if (known && out_ && in_) screen_ = ::newterm(nullptr, out_, in_);
    if (!screen_) {
      reason = "the terminal cannot be opened (TERM unset or unknown)";
      if (out_) std::fclose(out_);
      if (in_) std::fclose(in_);
      out_ = in_ = nullptr;
    }
  }
  if (!screen_) {
    headless_ = true;
    utility::log(utility::LOG_WARNING, "TerminalScreen::%s - Running headless: %s", "open", reason);
    return false;
  }

  ::set_term(screen_);
  colors_ = 0;
  pairs_ = 0;
  if (::has_colors() && ::start_color() == OK) {
    // When this fails, -1 is no valid colour for a pair, and pairFor puts white and black in its
    // place.
    defaultColors_ = ::use_default_colors() == OK;
    colors_ = COLORS;
    pairs_ = COLOR_PAIRS;
  }
  ::cbreak();
  ::noecho();
  ::nonl();
  ::curs_set(0);
  ::mousemask(trackMouse_ ? ALL_MOUSE_EVENTS : 0, nullptr);
  ::leaveok(stdscr, TRUE);
  ::typeahead(-1);
  ::intrflush(stdscr, FALSE);

  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  resize(cols, rows);
  previous_ = VirtualScreen(0, 0);
  repaintAll_ = true;
  pairTable_.fill(-1);
  // Pair 0 stands for the default colours in ncurses, so numbering starts at 1.
  nextPair_ = 1;
  inputClosed_ = false;
  wasOpened_ = true;
  g_openScreen.store(screen_);
  // An atexit registration cannot be withdrawn, so it is made once per process however often
  // screens are opened.
  std::call_once(g_exitHookOnce, [] { std::atexit(&TerminalScreen::exitHook); });
  return true;
}

void TerminalScreen::close() {
  if (!screen_) return;
  ::SCREEN* expected = screen_;
  // Clears the registration only if it is still this screen's; one opened later stays registered
  // for the exit hook.
  g_openScreen.compare_exchange_strong(expected, nullptr);
  ::set_term(screen_);
  ::endwin();
  ::delscreen(screen_);
  screen_ = nullptr;
  // The streams must outlive the ncurses screen that uses them, so they are closed after
  // delscreen.
  std::fclose(out_);
  std::fclose(in_);
  out_ = in_ = nullptr;
}

void TerminalScreen::stop() {
  close();
  // Written straight to the descriptor, since ncurses has released the terminal by now.
  if (wasOpened_) writeAll(outputFd_, kCleanup);
}

void TerminalScreen::exitHook() {
  if (::SCREEN* s = g_openScreen.exchange(nullptr)) {
    ::set_term(s);
    ::endwin();
  }
}

void TerminalScreen::readEvents(std::vector<Event>& out) {
  // One time serves the whole pass, so a sequence first kept by feed below has waited zero
  // milliseconds when expire runs.
  const auto now = InputDecoder::Clock::now();
  if (screen_ && !inputClosed_) {
    // A bounded number of reads per pass, so that a flood of input cannot
    // keep the loop from drawing.
    for (int i = 0; i < 16; ++i) {
      pollfd p{inputFd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      // Input is tested before hang-up, so bytes still waiting when the other side closed are read
      // first.
      if (p.revents & POLLIN) {
        // Sixteen reads of this size take at most 4096 bytes per call; the rest waits for the next
        // pass.
        char buffer[256];
        const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
        if (n > 0) {
          decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), now, out);
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        inputClosed_ = true;  // end of file, or EIO once the other side hung up
        break;
      }
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        inputClosed_ = true;
        break;
      }
    }
  }
  // Runs even when nothing was read, because a lone ESC becomes Escape through the passing of time
  // alone.
  decoder_.expire(now, out);
}

bool TerminalScreen::updateSize() {
  if (!screen_) return false;
  winsize ws{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  if (ws.ws_col == width() && ws.ws_row == height()) return false;
  ::set_term(screen_);
  ::resizeterm(ws.ws_row, ws.ws_col);
  ::clearok(curscr, TRUE);
  // The grid follows the size just given to ncurses. This blanks it, so the frame has to be drawn
  // between this call and present().
  resize(ws.ws_col, ws.ws_row);
  repaintAll_ = true;
  return true;
}

short TerminalScreen::pairFor(Color foreground, Color background, bool& bold) {
  bold = false;
  if (colors_ < 8 || pairs_ < 2) return 0;
  int fg = paletteIndex(foreground);
  int bg = paletteIndex(background);
  if (colors_ < 16) {
    // With 8 colours, foreground 9 becomes 1 in bold, while background 12 becomes plain 4, as bold
    // applies to the foreground.
    if (fg >= 8) {
      fg -= 8;
      bold = true;
    }
    if (bg >= 8) bg -= 8;
  }
  if (!defaultColors_) {
    if (fg < 0) fg = COLOR_WHITE;
    if (bg < 0) bg = COLOR_BLACK;
  }
  if (fg < 0 && bg < 0) return 0;
  // Each side has room for -1 to 15, shifted up by one: 1 on 4 gives 2 * 17 + 5 = 39, and 15 on 15
  // gives 288, the last slot.
  const size_t key = static_cast<size_t>((fg + 1) * 17 + (bg + 1));
  if (pairTable_[key] >= 0) return pairTable_[key];
  if (nextPair_ >= pairs_) {
    return 0;  // out of pairs: the terminal's default colours
  }
  const short pair = nextPair_++;
  ::init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
  pairTable_[key] = pair;
  return pair;
}

void TerminalScreen::writeCell(int x, int y, const Cell& cell) {
  bool bold = false;
  const short pair = pairFor(cell.foreground, cell.background, bold);
  ::wattr_set(stdscr, bold ? A_BOLD : A_NORMAL, pair, nullptr);
  const std::string& g = cell.glyph;
  if (utf8_) {
    // A glyph that is empty, a control or more than one character is replaced here, whatever the
    // drawing code put in the cell.
    mvwaddstr(stdscr, y, x, isPlainGlyph(g) ? g.c_str() : "?");
    return;
  }
  // Without a UTF-8 locale: ASCII as it is, the frame glyphs from the
  // terminal's line-drawing set, anything else as '?'.
  chtype ch = '?';
  if (g.size() == 1 && static_cast<uint8_t>(g[0]) >= 0x20 && static_cast<uint8_t>(g[0]) < 0x7F) {
    ch = static_cast<chtype>(static_cast<uint8_t>(g[0]));
  } else if (g == "─") {
    ch = ACS_HLINE;
  } else if (g == "│") {
    ch = ACS_VLINE;
  } else if (g == "╭") {
    ch = ACS_ULCORNER;
  } else if (g == "╮") {
    ch = ACS_URCORNER;
  } else if (g == "╰") {
    ch = ACS_LLCORNER;
  } else if (g == "╯") {
    ch = ACS_LRCORNER;
  }
  mvwaddch(stdscr, y, x, ch);
}

void TerminalScreen::present() {
  if (!screen_) return;
  ::set_term(screen_);
  bool changed = false;
  if (repaintAll_ || previous_.width() != width() || previous_.height() != height()) {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) writeCell(x, y, at(x, y));
    // Viewing both sides as Screen copies just the size and the cells, not the terminal state.
    static_cast<Screen&>(previous_) = static_cast<const Screen&>(*this);
    repaintAll_ = false;
    changed = true;
  } else {
    forEachChangedCell(previous_, *this, [&](int x, int y, const Cell& cell) {
      writeCell(x, y, cell);
      // Recording the cell as written keeps it from being sent again with the next frame.
      previous_.at(x, y) = cell;
      changed = true;
    });
  }
  if (!changed) return;
  ::wattr_set(stdscr, A_NORMAL, 0, nullptr);
  ::wnoutrefresh(stdscr);
  ::doupdate();
}

}  // namespace tui
