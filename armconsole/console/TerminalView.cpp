/*
 * Runs the drawing loop on its own thread: run builds a component whose renderer calls draw and
 * whose event catcher calls dispatchEvent, and steps it until running_ is cleared or the loop
 * quits. The screen pointers and flags are atomics, so other threads may register or switch
 * screens meanwhile. Escape raises a flag only; stop ends the loop.
 */
#include "armconsole/console/TerminalView.h"

#include <time.h>

#include "armconsole/tui/Component.h"
#include "armconsole/tui/Loop.h"
#include "utility/Log.h"

namespace logger {

namespace {

constexpr int32_t kStackSize = 0x100000;

void sleepMicroseconds(long us) {
  // The whole time goes into the nanosecond field, so us must stay below 1000000; 25000 gives
  // 25000000 ns.
  timespec t{0, us * 1000};
  // When a signal interrupts the sleep, nanosleep writes the remaining time back into t, so the
  // next pass sleeps just the rest.
  while (::nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

TerminalView::TerminalView() : TerminalView(STDIN_FILENO, STDOUT_FILENO) {}

TerminalView::TerminalView(int inputFd, int outputFd)
    : thread_(this, utility::PThread::SCHEDULER_OTHER, 0, "TerminalView", kStackSize),
      terminal_(inputFd, outputFd) {
  for (auto& s : screens_) s.store(nullptr);
}

TerminalView::~TerminalView() {
  // The thread uses this object's members, so it has to end before they are destroyed.
  running_.store(false, std::memory_order_release);
  thread_.join();
}

void TerminalView::setScreen(uint8_t id, Screen* screen, bool makeCurrent) {
  if (id >= kScreenCount) {
    utility::log(utility::LOG_INFO, "TerminalView::%s - Unsupported screen ID", "setScreen");
    return;
  }
  screens_[id].store(screen, std::memory_order_release);
  if (makeCurrent) current_.store(screen, std::memory_order_release);
}

void TerminalView::showScreen(uint8_t id) {
  Screen* screen = registeredScreen(id);
  if (!screen) {
    utility::log(utility::LOG_INFO, "No screen with ID:%i", static_cast<int>(id));
    return;
  }
  current_.store(screen, std::memory_order_release);
}

void TerminalView::start() {
  // Set here rather than by the thread, so that a stop right after start
  // cannot be overtaken by the thread setting it again.
  running_.store(true, std::memory_order_release);
  try {
    thread_.start();
  } catch (...) {
    // No thread is running after a failed start, so the flag is taken back before the exception
    // goes on.
    running_.store(false, std::memory_order_release);
    throw;
  }
}

void TerminalView::stop() {
  running_.store(false, std::memory_order_release);
  // The join comes first, so that the drawing thread no longer uses the terminal when it is reset.
  thread_.join();
  terminal_.stop();
}

void TerminalView::dispatchEvent(const tui::Event& event) {
  if (event == tui::Event::Escape) {
    quitRequested_.store(true, std::memory_order_release);
  } else if (event == tui::Event::F1) {
    showScreen(0);
  } else if (event == tui::Event::F2) {
    showScreen(1);
  } else if (event == tui::Event::F3) {
    showScreen(2);
  } else if (event == tui::Event::F4) {
    showScreen(3);
  } else if (Screen* screen = currentScreen()) {
    screen->handleKey(event);
  }
}

tui::Element TerminalView::draw() {
  // The pointer is loaded once, so a switch by another thread cannot fall between the test and the
  // call.
  if (Screen* screen = currentScreen()) return screen->render(terminal_);
  return tui::vbox({}) | tui::borderEmpty;
}

void* TerminalView::run() {
  auto renderer = tui::Renderer([this] { return draw(); });
  auto component = tui::CatchEvent(renderer, [this](const tui::Event& event) {
    dispatchEvent(event);
    // Reports every event as handled, also when the screen's handleKey returned false.
    return true;
  });
  terminal_.trackMouse(false);
  {
    tui::Loop loop(&terminal_, component);
    while (running_.load(std::memory_order_acquire)) {
      if (loop.hasQuit()) break;
      sleepMicroseconds(25000);
      loop.runOnce();
      terminal_.requestAnimationFrame();
    }
  }  // the loop closes the terminal
  // Also raised when the loop ended without Escape, so a thread polling the flag learns that
  // drawing is over.
  quitRequested_.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace logger
