/*
 * Draws both cable modules from a single snapshot, with the static renderModule laying out each
 * one.
 */
#include "armconsole/console/CableExtenderView.h"

#include <string>
#include <vector>

#include "armconsole/console/BoardPanel.h"
#include "driverH5/dev/RobotModeHandler.h"

namespace logger {

tui::Element CableExtenderView::renderModule(const arm::CableModuleStatus& s, const char* title) {
  // The stored mode is unsigned but is looked up as a signed number. Values above the signed range
  // all become -1 rather than wrapping: 0xFFFFFF00 gives -1, not -256.
  const int32_t mode = s.mode > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(s.mode);
  std::vector<std::string> lines;
  lines.push_back(formatPanelLine("%s - %s", title, dev::deviceModeToString(mode)));
  lines.push_back(formatPanelLine("Supply: %.2f V", static_cast<double>(s.supplyVoltage)));
  // The percentage is taken in single precision, as the ratio is kept.
  lines.push_back(formatPanelLine("EE on ratio: %.0f %%", static_cast<double>(s.energyEaterOnRatio * 100.0f)));
  lines.push_back(formatPanelLine("House temperature: %.2f C", static_cast<double>(s.houseTemperature)));
  lines.push_back(formatPanelLine("EE temperature: %.2f C", static_cast<double>(s.energyEaterTemperature)));
  return boardPanel(lines, tui::Color::GreenLight, kModuleWidth);
}

tui::Element CableExtenderView::render(tui::Screen&) {
  const arm::ArmSnapshot s = arm_.snapshot();
  // kHeight matches the five lines renderModule produces; a sixth line there would need it raised
  // too.
  return tui::hbox({renderModule(s.cableExtenderNear, "Ext. Near"), tui::separator(),
                    renderModule(s.cableExtenderFar, "Ext. Far")}) |
         tui::size(tui::HEIGHT, tui::EQUAL, kHeight);
}

}  // namespace logger
