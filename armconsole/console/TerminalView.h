#pragma once
// The console: owns the terminal, draws the current screen on its own thread
// ("TerminalView", normal scheduling, 1 MiB stack) about every 25 ms, switches
// screens with F1 to F4 (ids 0 to 3), hands every other key to the current
// screen, and raises the quit flag on Escape.
//
// Calling order: construct, setScreen for the ids, start; isQuitRequested
// from any thread; stop once; destroy. Every render and handleKey of every
// screen runs on the view's thread.
//
// The terminal is opened when the thread starts and closed (endwin) when its
// loop ends; without a terminal the view runs headless (one log line, nothing
// drawn) until stop. The quit flag is never cleared: a second Escape changes
// nothing, and the drawing goes on until stop.

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "armconsole/console/Screen.h"
#include "armconsole/tui/Event.h"
#include "armconsole/tui/TerminalScreen.h"
#include "utility/PThread.h"

namespace logger {

class TerminalView : public utility::Runnable {
 public:
  static constexpr uint8_t kScreenCount = 4;

  // On standard input and output.
  TerminalView();
  // On the given descriptors (tests: a pseudo-terminal). Not owned.
  TerminalView(int inputFd, int outputFd);
  // Stops the loop and joins the thread if it still runs.
  ~TerminalView() override;

  // Registers the screen (not owned) under id 0 .. 3, and with makeCurrent
  // makes it the current screen. Another id is logged and ignored.
  void setScreen(uint8_t id, Screen* screen, bool makeCurrent);
  // Makes the screen registered under id current; an id without a screen is
  // logged and the current screen kept.
  void showScreen(uint8_t id);

  // Starts the thread; throws std::runtime_error when it cannot.
  void start();
  // Ends the drawing loop, joins the thread and leaves the terminal clean:
  // primary screen, cursor shown, cleared, cursor home.
  void stop();

  bool isQuitRequested() const { return quitRequested_.load(std::memory_order_acquire); }

  void* run() override;

  // The key dispatch for one event (what the view's thread does with each):
  // Escape raises the quit flag, F1 to F4 show screens 0 to 3, any other
  // event goes to the current screen, if there is one.
  void dispatchEvent(const tui::Event& event);

  Screen* currentScreen() const { return current_.load(std::memory_order_acquire); }
  Screen* registeredScreen(uint8_t id) const {
    return id < kScreenCount ? screens_[id].load(std::memory_order_acquire) : nullptr;
  }
  const tui::TerminalScreen& terminal() const { return terminal_; }

 private:
  tui::Element draw();

  std::atomic<bool> running_{false};
  utility::PThread thread_;
  std::array<std::atomic<Screen*>, kScreenCount> screens_{};
  std::atomic<Screen*> current_{nullptr};
  std::atomic<bool> quitRequested_{false};
  tui::TerminalScreen terminal_;
};

}  // namespace logger
