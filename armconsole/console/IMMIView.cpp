/*
 * Draws the board's three lines from one snapshot copy, so the modes, stops and inputs in a frame
 * belong together.
 */
#include "armconsole/console/IMMIView.h"

#include <string>
#include <vector>

#include "armconsole/console/BoardPanel.h"
#include "driverH5/dev/RobotModeHandler.h"

namespace logger {

tui::Element IMMIView::render(tui::Screen&) {
  const arm::ImmiSnapshot m = arm_.snapshot().immi;
  std::vector<std::string> lines;
  lines.push_back(std::string("IMMI - A: ") + dev::deviceModeToString(m.deviceModeA) + " - B: " +
                  dev::deviceModeToString(m.deviceModeB));
  lines.push_back(std::string("Emergency Stop: ") + (m.emergencyStopActive ? "STOP" : "GO") +
                  " Safeguard stop: " + (m.safeguardStopActive ? "STOP" : "GO"));
  // Inputs are padded to five hex digits: 0x1A shows as 0x0001A.
  lines.push_back(formatPanelLine("INPUT A: 0x%05X INPUT B: 0x%05X", m.inputA, m.inputB));
  return boardPanel(lines, tui::Color::Magenta, kWidth);
}

}  // namespace logger
