/*
 * Drives a terminal screen through a raw pointer, opening it on construction and closing it on
 * destruction, with input handled before drawing in each pass.
 */
#include "armconsole/tui/Loop.h"

#include <utility>

namespace tui {

Loop::Loop(TerminalScreen* screen, Component component) : screen_(screen), component_(std::move(component)) {
  if (screen_) screen_->open();
}

Loop::~Loop() {
  if (screen_) screen_->close();
}

void Loop::runOnce() {
  if (!screen_ || !screen_->isOpen()) return;
  screen_->updateSize();
  events_.clear();
  screen_->readEvents(events_);
  if (component_) {
    for (const Event& e : events_) component_->onEvent(e);
  }
  // Drawing starts from blank cells, so the component need not erase its previous frame.
  screen_->clear();
  if (component_) render(*screen_, component_->render());
  screen_->present();
}

bool Loop::hasQuit() const { return screen_ && screen_->inputClosed(); }

}  // namespace tui
