#pragma once
// The drawing interface of the console's device views and status views:
// render gets the screen being drawn (its width and height in cells can be
// read from it) and returns the element of the view's block.

#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Screen.h"

namespace logger {

class ITerminalProvider {
 public:
  virtual tui::Element render(tui::Screen& screen) = 0;
  virtual ~ITerminalProvider() = default;
};

}  // namespace logger
