/*
 * Takes a snapshot of the arm for each drawing, formats its base filter board part into text lines
 * and hands them to boardPanel for layout.
 */
#include "armconsole/console/BFBView.h"

#include <string>
#include <vector>

#include "armconsole/console/BoardPanel.h"
#include "driverH5/dev/RobotModeHandler.h"

namespace logger {

tui::Element BFBView::render(tui::Screen&) {
  const arm::BaseFilterBoardSnapshot b = arm_.snapshot().baseFilterBoard;
  const uint32_t colour = b.lightColor.colour;
  std::vector<std::string> lines;
  lines.push_back(std::string("BFB - ") + dev::deviceModeToString(b.deviceMode));
  lines.push_back(formatPanelLine("Temp: %6.3f", static_cast<double>(b.status.temperature)));
  lines.push_back(formatPanelLine("Ring Current: %6.3fA - Length: %d", static_cast<double>(b.status.lightRingCurrent),
                                  static_cast<int>(b.status.lightRingLength)));
  // Red is the lowest byte of the colour, then green, then blue: 0x00FF8000 prints as R:0 - G:128
  // - B:255.
  lines.push_back(formatPanelLine("LightMode: %d - R:%d - G:%d - B:%d", static_cast<int>(b.status.lightMode),
                                  static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                                  static_cast<int>((colour >> 16) & 0xFF)));
  return boardPanel(lines, tui::Color::Cyan, kWidth);
}

}  // namespace logger
