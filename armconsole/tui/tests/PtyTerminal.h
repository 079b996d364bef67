#pragma once
// A pseudo-terminal with an independent terminal emulator (libvterm) on its
// master side, for tests of what the terminal screen writes. The code under
// test gets the slave descriptor; a reader thread feeds everything that
// arrives on the master into the emulator. Keys are written to the master.
//
// The environment is set for a UTF-8 terminal: TERM (xterm-256color unless
// given) and LC_ALL=C.UTF-8.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "testsupport/TestEnvironment.h"

namespace tui::test {

class PtyTerminal {
 public:
  PtyTerminal(int cols, int rows, const char* term = "xterm-256color") : cols_(cols), rows_(rows) {
    ::setenv("TERM", term, 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("PtyTerminal: no pseudo-terminal");
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("PtyTerminal: cannot open the slave");
    setSize(cols, rows);
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &PtyTerminal::onProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    reader_ = std::thread([this] { pump(); });
  }

  ~PtyTerminal() {
    stop_ = true;
    reader_.join();
    closeSlave();
    if (master_ >= 0) ::close(master_);
    vterm_free(vt_);
  }

  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  int slave() const { return slave_; }
  int master() const { return master_; }

  void closeSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // A new window size for the terminal and the emulator.
  void setSize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cols_ = cols;
    rows_ = rows;
    if (vt_) vterm_set_size(vt_, rows, cols);
  }

  // Keys typed on the terminal.
  void type(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("PtyTerminal: write failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Bounded wait until the emulated screen satisfies pred (called under the
  // emulator's lock).
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return vktest::waitFor(
        [&] {
          std::lock_guard<std::recursive_mutex> lock(mutex_);
          return pred();
        },
        timeout);
  }

  // Everything the master received so far, and a wait for a text in it.
  std::string received() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_;
  }
  size_t receivedSize() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_.size();
  }

  // ---- Reads of the emulated screen; call inside waitFor or on their own.
  std::string row(int y) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return rowLocked(y);
  }
  std::string rowLocked(int y) const {
    std::string s;
    for (int x = 0; x < cols_; ++x) s += cellTextLocked(x, y);
    return s;
  }
  std::string cellTextLocked(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    if (cell.chars[0] == 0) return " ";
    return utf8(cell.chars[0]);
  }
  // Palette index, -1 for the default colour, -2 for a colour given as RGB.
  int foregroundLocked(int x, int y) const { return colorIndex(x, y, true); }
  int backgroundLocked(int x, int y) const { return colorIndex(x, y, false); }
  bool boldLocked(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    return cell.attrs.bold;
  }
  bool altScreenLocked() const { return altScreen_; }
  bool cursorVisibleLocked() const { return cursorVisible_; }
  VTermPos cursorLocked() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  static std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
  }

  int colorIndex(int x, int y, bool foreground) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    const VTermColor& c = foreground ? cell.fg : cell.bg;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
  }

  static int onProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean;
    return 1;
  }

  void pump() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (!(p.revents & POLLIN)) {
        // The slave side is closed: nothing more will arrive until it is
        // opened again; keep polling gently.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      received_.append(buffer, static_cast<size_t>(n));
      vterm_input_write(vt_, buffer, static_cast<size_t>(n));
    }
  }

  int cols_;
  int rows_;
  int master_ = -1;
  int slave_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  std::recursive_mutex mutex_;  // recursive: reads may be called inside waitFor
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace tui::test
