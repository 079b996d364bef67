#pragma once
// The event loop over a terminal screen and a component, run one pass at a
// time by its owner.
//
// The constructor opens the terminal (or leaves the screen headless), the
// destructor closes it (endwin). runOnce: follow a resize, decode the waiting
// input, hand each event to the component, draw the component and write the
// changed cells. A headless screen does nothing. hasQuit turns true when the
// input ended (end of file, hang-up).

#include <vector>

#include "armconsole/tui/Component.h"
#include "armconsole/tui/TerminalScreen.h"

namespace tui {

class Loop {
 public:
  Loop(TerminalScreen* screen, Component component);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void runOnce();
  bool hasQuit() const;

 private:
  TerminalScreen* screen_;
  Component component_;
  std::vector<Event> events_;
};

}  // namespace tui
