/*
 * Turns keys into requests posted to the arm, and draws whatever text the report source returns at
 * that moment.
 */
#include "armconsole/console/BootloaderScreen.h"

#include <algorithm>
#include <utility>

namespace logger {

BootloaderScreen::BootloaderScreen(arm::Arm& arm, ReportSource report) : arm_(arm), report_(std::move(report)) {}

bool BootloaderScreen::handleKey(tui::Event event) {
  // Guards the [0] below; false tells the caller that the key was not used.
  if (!event.is_character() || event.input().empty()) return false;
  switch (event.input()[0]) {
    case 'Q':
    case 'q':
      arm_.post(arm::ArmRequest::of(arm::RequestKind::LinkRequestAppInfo));
      return true;
    case 'R':
    case 'r':
      arm_.post(arm::ArmRequest::of(arm::RequestKind::LinkRebootBoards));
      return true;
    default:
      return false;
  }
}

std::vector<std::string> BootloaderScreen::reportLines(const std::string& report) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The piece after the last newline is kept even when empty: "a\r\nb\r\n" gives "a", "b" and "".
  for (;;) {
    const size_t end = report.find('\n', start);
    std::string line = report.substr(start, end == std::string::npos ? std::string::npos : end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

tui::Element BootloaderScreen::render(tui::Screen&) {
  tui::Elements rows;
  // Calling an empty std::function would throw, so without a source the report counts as empty and
  // draws one blank row.
  for (const std::string& line : reportLines(report_ ? report_() : std::string()))
    rows.push_back(tui::hbox({tui::text(line) | tui::color(tui::Color::White)}));
  return tui::vbox(std::move(rows));
}

}  // namespace logger
