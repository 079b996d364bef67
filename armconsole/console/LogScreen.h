#pragma once
// The log screens: a title, as many of a log's kept lines as the terminal
// has rows left (newest at the bottom, each coloured by logLineDecorator and
// cut to the terminal's width) and a count line with the message count and
// the scroll position.
//
// The scroll offset counts lines back from the newest one, so while the user
// has scrolled back every new line moves the window up by one; End returns
// to the newest lines. Arrow Up / Down and the mouse wheel move it by one,
// Page Up / Down by ten, Home to the oldest page. Its upper bound is applied
// by clampScroll on every render.

#include <cstdint>
#include <string>

#include "armconsole/console/Screen.h"
#include "armconsole/log/LogHandler.h"

namespace logger {

class LogScreen : public Screen {
 public:
  // The handler is not owned and outlives the screen.
  LogScreen(LogHandler* handler, std::string title);
  ~LogScreen() override = default;

  bool handleKey(tui::Event event) override;
  tui::Element render(tui::Screen& screen) override;
  // Limits the offset so that a window of visible lines never runs past the
  // oldest line; returns the new offset.
  virtual uint32_t clampScroll(uint32_t visible);

  uint32_t scrollOffset() const { return scrollOffset_; }
  const std::string& title() const { return title_; }

  // The text area the listing is written into: 50000 bytes, 49999 used.
  static constexpr size_t kTextAreaSize = 50000;

 private:
  LogHandler* handler_;
  uint32_t scrollOffset_ = 0;
  std::string title_;
};

// Screen 2 (F3): the driver messages the arm's boards report.
class MessageScreen : public LogScreen {
 public:
  static constexpr const char* kTitle = "----------- System Log -----------";
  explicit MessageScreen(LogHandler* driverMessageHandler) : LogScreen(driverMessageHandler, kTitle) {}
};

// Screen 3 (F4): the program's own log.
class ControllerLogScreen : public LogScreen {
 public:
  static constexpr const char* kTitle = "------- Internal Log --------";
  explicit ControllerLogScreen(LogHandler* loggerLogHandler) : LogScreen(loggerLogHandler, kTitle) {}
};

}  // namespace logger
