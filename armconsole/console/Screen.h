#pragma once
// The base of the console's four full-screen screens (status, boot loader,
// system log, internal log). The console view draws the current screen's
// render of the terminal screen and hands it every key that is not one of
// the view's own (Escape, F1 to F4).

#include "armconsole/console/IKeyHandler.h"
#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Event.h"
#include "armconsole/tui/Screen.h"

namespace logger {

class Screen : public IKeyHandler {
 public:
  bool handleKey(tui::Event event) override = 0;
  ~Screen() override = default;
  virtual tui::Element render(tui::Screen& screen) = 0;
};

}  // namespace logger
