#pragma once
// The status screen's block of the newest driver messages: the 15 newest
// lines, oldest first, each cut to the console's width and coloured by
// logLineDecorator, above the line "Message count: N" in green. Draws only;
// takes no keys.

#include "armconsole/console/ITerminalProvider.h"
#include "armconsole/log/LogHandler.h"

namespace logger {

class MessageStatusView : public ITerminalProvider {
 public:
  static constexpr uint32_t kLines = 15;
  static constexpr size_t kTextAreaSize = 20000;

  // The handler (the driver-message log) is not owned.
  explicit MessageStatusView(LogHandler* driverMessageHandler) : handler_(driverMessageHandler) {}
  ~MessageStatusView() override = default;

  tui::Element render(tui::Screen& screen) override;

 private:
  LogHandler* handler_;
};

}  // namespace logger
