/*
 * Formats single text lines and stacks finished lines into a panel; the views call formatPanelLine
 * for each line first, then boardPanel once.
 */
#include "armconsole/console/BoardPanel.h"

#include <cstdarg>
#include <cstdio>

namespace logger {

std::string formatPanelLine(const char* format, ...) {
  char line[kPanelLineSize] = {};
  va_list args;
  va_start(args, format);
  // Ends the text with a zero even when it cuts it.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return std::string(line);
}

tui::Element boardPanel(const std::vector<std::string>& lines, tui::Color color, int width) {
  tui::Elements rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines) rows.push_back(tui::hcenter(tui::text(line)));
  return tui::vbox(std::move(rows)) | tui::color(color) | tui::size(tui::WIDTH, tui::EQUAL, width);
}

}  // namespace logger
