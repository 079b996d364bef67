#pragma once
// The status screen's block of the program's own log: the 10 newest lines,
// oldest first, each cut to the console's width and coloured by
// logLineDecorator, with no count line. Draws only; takes no keys.

#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/log/LogHandler.h"

namespace logger {

class LogStatusView : public ITerminalProvider {
 public:
  static constexpr uint32_t kLines = 10;
  static constexpr size_t kTextAreaSize = 20000;

  // The handler (the program's own log) is not owned.
  explicit LogStatusView(LogHandler* loggerLogHandler) : handler_(loggerLogHandler) {}
  ~LogStatusView() override = default;

  tui::Element render(tui::Screen& screen) override;

 private:
  LogHandler* handler_;
};

}  // namespace logger
