#pragma once
// The layout of a board panel on the status screen (tool, cable extender
// module, IMMI, base filter board): each line formatted into a zero-filled
// 128-byte buffer (output longer than 127 characters is cut), centred; the
// lines stacked, title first; the stack in one colour and exactly the given
// width.

#include <string>
#include <vector>

#include "armconsole/tui/Color.h"
#include "armconsole/tui/Elements.h"

namespace logger {

constexpr size_t kPanelLineSize = 128;

std::string formatPanelLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

tui::Element boardPanel(const std::vector<std::string>& lines, tui::Color color, int width);

}  // namespace logger
